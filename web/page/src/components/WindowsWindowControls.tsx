// Window controls and resize handles drawn by the page on Windows agents, where the window has no
// system title bar buttons; nothing elsewhere.
import { useEffect, useState, type MouseEvent } from 'react';
import { listenEvent } from '../lib/bridge/bridge';
import { currentWindow, type ResizeDirection } from '../lib/bridge/window-ops';
import { pageFlags } from '../lib/platform/flags';
import './WindowsWindowControls.css';

const DIRECTIONS: ResizeDirection[] = [
  'North',
  'East',
  'South',
  'West',
  'NorthEast',
  'SouthEast',
  'SouthWest',
  'NorthWest',
];
const ignore = () => {};

export function WindowsWindowControls({ hidden = false }: { hidden?: boolean }) {
  const shown = pageFlags.isWindowsAgent && !pageFlags.isTvLayout && !hidden;
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    if (!shown) return;
    let alive = true;
    const read = () => currentWindow.isMaximized().then((value) => alive && setMaximized(value), ignore);
    read();
    const subscription = listenEvent('window:resized', read);
    return () => {
      alive = false;
      subscription.then((unsubscribe) => unsubscribe(), ignore);
    };
  }, [shown]);

  if (!shown) return null;
  const resize = (direction: ResizeDirection) => (event: MouseEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    currentWindow.startResizeDragging(direction).catch(ignore);
  };
  const maximizeLabel = maximized ? '还原' : '最大化';
  return (
    <>
      {!maximized && (
        <div className="windows-resize-handles" aria-hidden="true">
          {DIRECTIONS.map((direction) => (
            <div
              key={direction}
              className={'windows-resize-handle is-' + direction.toLowerCase()}
              onMouseDown={resize(direction)}
            />
          ))}
        </div>
      )}
      <div
        className="windows-window-controls"
        role="group"
        aria-label="窗口控制"
        onMouseDown={(event) => event.stopPropagation()}
      >
        <button
          type="button"
          className="windows-window-button"
          aria-label="最小化"
          data-tooltip="最小化"
          onClick={() => currentWindow.minimize().catch(ignore)}
        >
          <svg viewBox="0 0 10 10" aria-hidden="true">
            <path d="M0 5h10" stroke="currentColor" />
          </svg>
        </button>
        <button
          type="button"
          className="windows-window-button"
          aria-label={maximizeLabel}
          data-tooltip={maximizeLabel}
          onClick={() => currentWindow.toggleMaximize().then(() => setMaximized((value) => !value), ignore)}
        >
          <svg viewBox="0 0 10 10" aria-hidden="true">
            <rect x="0.5" y="0.5" width="9" height="9" fill="none" stroke="currentColor" />
          </svg>
        </button>
        <button
          type="button"
          className="windows-window-button windows-close-button"
          aria-label="关闭"
          data-tooltip="关闭"
          onClick={() => currentWindow.close().catch(ignore)}
        >
          <svg viewBox="0 0 10 10" aria-hidden="true">
            <path d="M0 0l10 10M10 0 0 10" stroke="currentColor" />
          </svg>
        </button>
      </div>
    </>
  );
}
