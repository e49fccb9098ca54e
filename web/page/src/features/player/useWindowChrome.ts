// The player window's chrome: the fullscreen flag (read at start and after every resize, the
// window's own title-bar buttons hidden while it is set) and the window geometry for a new video.
// The television layout has no chrome and counts as fullscreen.
import { useCallback, useEffect, useState } from 'react';
import { useLatest } from '../../hooks/useLatest';
import { currentWindow } from '../../lib/bridge/window-ops';
import { configurePlaybackWindow, setPlaybackWindowControlsVisible } from '../../lib/commands/playback';
import { readGeneralSettings } from '../../lib/storage/general-settings';
import { geometrySteps } from './window-geometry';

// The aspect last configured belongs to the window, which keeps its page across items.
let configuredAspect: number | null = null;

export function useWindowChrome(tv: boolean, onError: (text: string) => void) {
  const [fullscreen, setFullscreenFlag] = useState(tv);
  const latest = useLatest({ fullscreen, onError });

  useEffect(() => {
    if (tv) return;
    const read = () =>
      void currentWindow.isFullscreen().then(
        (value) => setFullscreenFlag(value === true),
        () => {},
      );
    read();
    const subscription = currentWindow.onResized(read);
    return () => {
      void subscription.then(
        (stop) => stop(),
        () => {},
      );
      void setPlaybackWindowControlsVisible(true).catch(() => {});
    };
  }, [tv]);

  useEffect(() => {
    if (!tv) void setPlaybackWindowControlsVisible(!fullscreen).catch(() => {});
  }, [tv, fullscreen]);

  const setFullscreen = useCallback(
    async (value: boolean, failure: string) => {
      if (tv) return;
      try {
        await currentWindow.setFullscreen(value);
        setFullscreenFlag(value);
      } catch {
        latest.current.onError(failure);
      }
    },
    [tv, latest],
  );
  const toggleFullscreen = useCallback(
    () => setFullscreen(!latest.current.fullscreen, '切换全屏失败'),
    [setFullscreen, latest],
  );
  const leaveFullscreen = useCallback(() => setFullscreen(false, '退出全屏失败'), [setFullscreen]);

  /** A video size from the media info: aspect (and, the first time, size or fullscreen) follow it. */
  const applyVideoSize = useCallback(
    async (width: number, height: number) => {
      if (tv) return;
      const mode = readGeneralSettings().windowMode;
      const steps = geometrySteps(configuredAspect, width, height, mode, latest.current.fullscreen);
      if (!steps) return;
      configuredAspect = width / height;
      try {
        for (const step of steps) {
          if (step === 'leave-fullscreen') await setFullscreen(false, '退出全屏失败');
          else if (step === 'enter-fullscreen') await setFullscreen(true, '切换全屏失败');
          else await configurePlaybackWindow(width, height, step === 'configure-resize');
        }
      } catch {
        latest.current.onError('同步播放窗口比例失败');
      }
    },
    [tv, latest, setFullscreen],
  );

  return { fullscreen, toggleFullscreen, leaveFullscreen, applyVideoSize };
}
