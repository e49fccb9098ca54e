// The library's immersion mode: every collection's poster in one endlessly scrolling row over the
// whole document, with a speed slider, pause, a drag mode after a window resize, and a click that
// opens the collection.
import { useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import type { LibraryEntry } from '../../lib/commands/library';
import { resolveImageUrl } from '../../lib/media/images';
import { startWindowDrag } from '../../lib/platform/chrome-drag';
import { loopSeconds, type ImmersionPoster } from './library-view';

const CONTROLS_MS = 2200;
const BUBBLE_MS = 900;
const EAGER = 5;

export function LibraryImmersion({
  posters,
  onOpen,
  onClose,
}: {
  posters: ImmersionPoster[];
  onOpen: (entry: LibraryEntry) => void;
  onClose: () => void;
}) {
  const [speed, setSpeed] = useState(1);
  const [paused, setPaused] = useState(false);
  const [dragMode, setDragMode] = useState(false);
  const [controls, setControls] = useState(0);
  const [shown, setShown] = useState(true);
  const [bubble, setBubble] = useState(false);
  const [invalid, setInvalid] = useState<ReadonlySet<string>>(new Set());
  const bubbleTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  // The controls hide 2.2 s after the last pointer move or key press, and after opening.
  useEffect(() => {
    const timer = setTimeout(() => setShown(false), CONTROLS_MS);
    return () => clearTimeout(timer);
  }, [controls]);

  useEffect(() => {
    const wake = () => {
      setShown(true);
      setControls((n) => n + 1);
    };
    const onKey = (event: KeyboardEvent) => {
      wake();
      if (event.key === 'Escape') onClose();
      if (event.key === ' ') {
        event.preventDefault();
        setPaused((value) => !value);
      }
    };
    const onResize = () => {
      setPaused(true);
      setDragMode(true);
    };
    window.addEventListener('pointermove', wake);
    window.addEventListener('keydown', onKey);
    window.addEventListener('resize', onResize);
    return () => {
      window.removeEventListener('pointermove', wake);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('resize', onResize);
      clearTimeout(bubbleTimer.current);
    };
  }, [onClose]);

  const changeSpeed = (value: number) => {
    setSpeed(value);
    setBubble(true);
    clearTimeout(bubbleTimer.current);
    bubbleTimer.current = setTimeout(() => setBubble(false), BUBBLE_MS);
  };

  const moving = posters.length >= 2;
  const row = useMemo(() => (moving ? [...posters, ...posters] : posters), [posters, moving]);
  const style = moving
    ? { animationDuration: loopSeconds(posters.length, speed) + 's', animationPlayState: paused ? 'paused' : 'running' }
    : undefined;

  return createPortal(
    <div
      className={'library-immersion' + (shown ? ' is-controls' : '')}
      role="dialog"
      aria-modal="true"
      aria-label="沉浸海报展示"
    >
      <div className="library-immersion-drag" aria-label="拖动窗口" onMouseDown={startWindowDrag} />
      <div className={'library-immersion-row' + (moving ? ' is-moving' : '')} style={style}>
        {row.map((poster, index) => {
          const title = poster.entry.title || poster.entry.fileName;
          return (
            <button
              key={poster.url + index}
              type="button"
              className={'library-immersion-poster' + (invalid.has(poster.url) ? ' is-invalid' : '')}
              aria-label={'打开影集 ' + title}
              aria-hidden={index >= posters.length || undefined}
              tabIndex={index >= posters.length ? -1 : undefined}
              onClick={() => {
                onClose();
                onOpen(poster.entry);
              }}
            >
              <img
                src={resolveImageUrl(poster.url)}
                alt=""
                loading={index < EAGER ? 'eager' : 'lazy'}
                onError={() => setInvalid((set) => new Set(set).add(poster.url))}
              />
            </button>
          );
        })}
      </div>
      <div className="library-immersion-controls">
        <label className="library-immersion-speed">
          <input
            type="range"
            min={0.5}
            max={3}
            step={0.25}
            value={speed}
            aria-label="海报播放倍速"
            data-tooltip="调整海报播放倍速"
            onChange={(event) => changeSpeed(Number(event.target.value))}
          />
          {bubble && <span className="library-immersion-bubble">{speed}X</span>}
        </label>
        <button
          type="button"
          className="ghost-button"
          data-tooltip={paused ? '继续' : '暂停'}
          onClick={() => setPaused(!paused)}
        >
          {paused ? '继续播放海报' : '暂停海报播放'}
        </button>
        <button type="button" className="ghost-button" data-tooltip="退出" onClick={onClose}>
          退出沉浸模式
        </button>
      </div>
      {dragMode && (
        <div className="library-immersion-dragmode">
          <strong>进入拖拽模式</strong>
          <button
            type="button"
            className="primary-button"
            onClick={() => {
              setDragMode(false);
              setPaused(false);
            }}
          >
            继续播放
          </button>
        </div>
      )}
    </div>,
    document.body,
  );
}
