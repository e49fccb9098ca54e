// A player window until its media is known.
import { WindowsWindowControls } from '../components/WindowsWindowControls';
import { pageFlags } from '../lib/platform/flags';

export function PlayerWindowLoading() {
  return (
    <div className={'app-shell player-shell playback-window-loading' + (pageFlags.isWindowsAgent ? ' is-windows' : '')}>
      <WindowsWindowControls />
      <div className="playback-window-loading-card">
        <span className="spinner" aria-hidden="true" />
        <strong>正在准备播放窗口</strong>
        <span>正在连接 Ovidra Core</span>
      </div>
    </div>
  );
}
