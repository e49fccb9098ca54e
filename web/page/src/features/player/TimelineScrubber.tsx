// The seek bar: drag, keys and hover thumbnails; chapters are marked on the track. While playing,
// the position moves through CSS variables, without re-rendering, by whole pixels: a timer paints
// it when the next pixel is due (at most four times a second, timeline-pace.ts) instead of a
// callback on every animation frame. Drags and new values paint at once.
import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { formatDuration } from '../../lib/media/format';
import { previewKey, snapPreview, ThumbnailCache } from './thumbnail-cache';
import { LOCAL_THUMBNAIL_DELAY_MS, REMOTE_THUMBNAIL_DELAY_MS, ThumbnailRequests } from './thumbnail-requests';
import { nextPaintDelay } from './timeline-pace';

export interface Chapter {
  index: number;
  start: number;
  title: string;
}

interface Props {
  value: number;
  duration: number;
  playing: boolean;
  playbackRate: number;
  bufferedUntil: number | null;
  isAudio: boolean;
  mediaKey: string;
  // A local file's path: its thumbnails come from the file and are asked sooner.
  mediaPath: string | null;
  chapters: Chapter[];
  onChapter: (chapter: Chapter) => void;
  fetchThumbnail: (position: number) => Promise<string | null>;
  onScrubStart: (position: number) => void;
  onScrub: (position: number) => void;
  onCommit: (position: number) => void;
  onInteraction: () => void;
}

interface Preview {
  mediaKey: string;
  key: string;
  position: number;
  ratio: number;
  image: string | null;
  status: 'loading' | 'ready' | 'unavailable';
}

const clamp = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);

export function TimelineScrubber(props: Props) {
  const {
    value,
    duration,
    playing,
    playbackRate,
    bufferedUntil,
    isAudio,
    mediaKey,
    mediaPath,
    chapters,
    fetchThumbnail,
  } = props;
  const track = useRef<HTMLDivElement>(null);
  const dragging = useRef<number | null>(null);
  // Set by the effect below before anything reads it.
  const arrived = useRef({ value, at: 0 });
  const [cache] = useState(() => new ThumbnailCache());
  const [preview, setPreview] = useState<Preview | null>(null);
  const [thumbnails] = useState(
    () =>
      new ThumbnailRequests(cache, (key, image) =>
        setPreview((current) =>
          current?.key === key ? { ...current, image, status: image ? 'ready' : 'unavailable' } : current,
        ),
      ),
  );
  const [shown, setShown] = useState(value);
  const [scrubbing, setScrubbing] = useState(false);

  const trackWidth = useRef(0);
  const painted = useRef({ ratio: -1, buffer: -1 });
  useEffect(() => {
    const element = track.current;
    if (!element) return;
    const observer = new ResizeObserver(([entry]) => {
      trackWidth.current = entry?.contentRect.width ?? 0;
      painted.current = { ratio: -1, buffer: -1 };
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  const paint = (position: number) => {
    const element = track.current;
    if (!element) return;
    // Whole pixels of the track; an unknown width paints every change.
    const steps = trackWidth.current > 0 ? Math.round(trackWidth.current) : 0;
    const snap = (ratio: number) => (steps > 0 ? Math.round(ratio * steps) / steps : ratio);
    const ratio = snap(duration > 0 ? clamp(position / duration, 0, 1) : 0);
    const buffer = snap(
      duration > 0 && bufferedUntil !== null && Number.isFinite(bufferedUntil)
        ? clamp(Math.max(value, bufferedUntil), 0, duration) / duration
        : 0,
    );
    if (ratio !== painted.current.ratio) {
      element.style.setProperty('--timeline-ratio', String(ratio));
      element.style.setProperty('--timeline-left', `${ratio * 100}%`);
    }
    if (buffer !== painted.current.buffer) element.style.setProperty('--timeline-buffer-ratio', String(buffer));
    painted.current = { ratio, buffer };
  };

  useEffect(() => {
    arrived.current = { value, at: performance.now() };
    if (dragging.current === null) paint(value);
    if (!playing || duration <= 0) return;
    let pending: ReturnType<typeof setTimeout> | undefined;
    const step = (from: number) => {
      const delay = nextPaintDelay(from, duration, playbackRate, Math.round(trackWidth.current));
      if (delay === null) return;
      pending = setTimeout(() => {
        const position = clamp(
          arrived.current.value + ((performance.now() - arrived.current.at) / 1000) * playbackRate,
          0,
          duration,
        );
        if (dragging.current === null) paint(position);
        step(position);
      }, delay);
    };
    step(value);
    return () => clearTimeout(pending);
    // paint reads only the values listed here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [value, playing, duration, playbackRate, bufferedUntil]);

  // A new item starts with an empty cache; its preview (kept for the old key) is no longer shown.
  useEffect(() => () => thumbnails.reset(), [mediaKey, thumbnails]);

  const positionAt = (clientX: number) => {
    const rect = track.current?.getBoundingClientRect();
    const ratio = rect ? clamp((clientX - rect.left) / Math.max(1, rect.width), 0, 1) : 0;
    return { ratio, position: ratio * Math.max(0, duration) };
  };

  const hover = (ratio: number, position: number) => {
    if (isAudio || duration <= 0) return;
    const snapped = snapPreview(position, duration);
    const key = previewKey(mediaKey, snapped);
    const cached = cache.get(key);
    setPreview({
      mediaKey,
      key,
      position: snapped,
      ratio,
      image: cached ?? null,
      status: cached ? 'ready' : 'loading',
    });
    if (cached) return thumbnails.cancel();
    thumbnails.request(
      { key, position: snapped, fetch: fetchThumbnail },
      mediaPath ? LOCAL_THUMBNAIL_DELAY_MS : REMOTE_THUMBNAIL_DELAY_MS,
    );
  };

  const down = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || duration <= 0) return;
    event.preventDefault();
    props.onInteraction();
    event.currentTarget.setPointerCapture(event.pointerId);
    const { ratio, position } = positionAt(event.clientX);
    dragging.current = position;
    setScrubbing(true);
    setShown(position);
    paint(position);
    hover(ratio, position);
    props.onScrubStart(position);
    props.onScrub(position);
  };
  const move = (event: PointerEvent<HTMLDivElement>) => {
    const { ratio, position } = positionAt(event.clientX);
    hover(ratio, position);
    if (dragging.current === null) return;
    dragging.current = position;
    setShown(position);
    paint(position);
    props.onScrub(position);
  };
  const up = (event: PointerEvent<HTMLDivElement>, cancelled: boolean) => {
    if (dragging.current === null) return;
    const position = cancelled ? dragging.current : positionAt(event.clientX).position;
    dragging.current = null;
    setScrubbing(false);
    event.currentTarget.releasePointerCapture(event.pointerId);
    paint(position);
    props.onCommit(position);
  };
  const key = (event: KeyboardEvent<HTMLDivElement>) => {
    if (duration <= 0) return;
    const moves: Record<string, number> = {
      ArrowLeft: -(event.shiftKey ? 10 : 5),
      ArrowRight: event.shiftKey ? 10 : 5,
    };
    let target: number;
    if (event.key in moves) target = value + (moves[event.key] ?? 0);
    else if (event.key === 'Home') target = 0;
    else if (event.key === 'End') target = duration;
    else return;
    event.preventDefault();
    target = clamp(target, 0, duration);
    props.onInteraction();
    props.onScrubStart(target);
    props.onScrub(target);
    props.onCommit(target);
  };

  const current = scrubbing ? shown : value;
  const shownPreview = preview?.mediaKey === mediaKey ? preview : null;
  return (
    <div
      ref={track}
      className={'timeline-scrubber' + (scrubbing ? ' is-scrubbing' : '')}
      role="slider"
      tabIndex={0}
      aria-label="播放进度"
      aria-valuemin={0}
      aria-valuemax={Math.max(0, duration)}
      aria-valuenow={Math.round(current * 10) / 10}
      aria-valuetext={`${formatDuration(current)} / ${formatDuration(duration)}`}
      style={shownPreview ? ({ '--preview-left': `${shownPreview.ratio * 100}%` } as React.CSSProperties) : undefined}
      onPointerEnter={(event) => hover(positionAt(event.clientX).ratio, positionAt(event.clientX).position)}
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={(event) => up(event, false)}
      onPointerCancel={(event) => up(event, true)}
      onPointerLeave={() => {
        if (dragging.current !== null) return;
        thumbnails.cancel();
        setPreview(null);
      }}
      onKeyDown={key}
    >
      <div className="timeline-track">
        <div className="timeline-buffer" />
        <div className="timeline-fill" />
        {duration > 0 &&
          chapters
            .filter((chapter) => chapter.start > 0 && chapter.start < duration)
            .map((chapter) => (
              <button
                key={chapter.index}
                type="button"
                tabIndex={-1}
                className="timeline-chapter"
                style={{ left: `${(chapter.start / duration) * 100}%` }}
                data-tooltip={chapter.title}
                aria-label={'跳到章节 ' + (chapter.title || String(chapter.index + 1))}
                // The mark is its own target: the track under it does not start a drag.
                onPointerDown={(event) => event.stopPropagation()}
                onClick={(event) => {
                  event.stopPropagation();
                  props.onInteraction();
                  props.onChapter(chapter);
                }}
              />
            ))}
        <div className="timeline-thumb" />
      </div>
      {shownPreview && (
        <div className={`timeline-preview is-${shownPreview.status}`} aria-hidden="true">
          {shownPreview.image ? (
            <img src={shownPreview.image} alt="" />
          ) : shownPreview.status === 'loading' ? (
            <span className="spinner" />
          ) : (
            <span className="timeline-preview-empty">当前格式暂无帧预览</span>
          )}
          <span className="timeline-preview-time">{formatDuration(shownPreview.position)}</span>
          {chapterAt(chapters, shownPreview.position) && (
            <span className="timeline-preview-chapter">{chapterAt(chapters, shownPreview.position)}</span>
          )}
        </div>
      )}
    </div>
  );
}

function chapterAt(chapters: Chapter[], position: number): string {
  let title = '';
  for (const chapter of chapters) if (chapter.start <= position) title = chapter.title;
  return title;
}
