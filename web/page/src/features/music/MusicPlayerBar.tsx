// The music bar of the main window: the current song with its controls and a position that moves
// on between the player window's reports, the queue popover with a menu per song, and the rename
// and cover dialogs of a queued song.
import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type MouseEvent as ReactMouseEvent,
} from 'react';
import { createPortal } from 'react-dom';
import { emitToWindow, isInsideApp } from '../../lib/bridge/bridge';
import { commandErrorText } from '../../lib/commands/errors';
import { musicAutoTrackCover } from '../../lib/commands/music';
import { isPlaceholderPoster, resolveImageUrl } from '../../lib/media/images';
import { mediaIdentity, type MediaItem } from '../../lib/media/media-item';
import { stripMediaExtension } from '../../lib/media/titles';
import { barDuration, formatBarTime, interpolatedPosition, reportedPosition, type Anchor } from './bar-progress';
import { MusicItemDialog } from './MusicItemDialog';
import { TrackCoverDialog } from './TrackCoverDialog';
import type { MusicBar } from './useMusicBar';
import './MusicPlayerBar.css';
import './music-dialogs.css';

const MENU = { width: 232, height: 276 };
const ICONS = {
  previous: 'M6 5v14M18 5 9 12l9 7z',
  next: 'M18 5v14M6 5l9 7-9 7z',
  play: 'M8 5v14l11-7z',
  pause: 'M8 5v14M16 5v14',
  queue: 'M4 6h12M4 12h12M4 18h8M18 14v6l4-3z',
  heart: 'M12 20s-7-4.4-7-10a4 4 0 0 1 7-2.6A4 4 0 0 1 19 10c0 5.6-7 10-7 10z',
  hide: 'M6 9l6 6 6-6',
};
function BarIcon({ name, filled = false }: { name: keyof typeof ICONS; filled?: boolean }) {
  return (
    <svg
      viewBox="0 0 24 24"
      width={18}
      height={18}
      fill={filled ? 'currentColor' : 'none'}
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d={ICONS[name]} />
    </svg>
  );
}
const fitMenu = (at: number, size: number, room: number) =>
  at + size <= room ? at : Math.max(0, Math.min(room - size, at - size));
const libraryUpdated = (reason: 'featured' | 'rename') => {
  if (isInsideApp()) emitToWindow('main', 'ovidra:music-library-updated', { reason }).catch(() => {});
};

function useShownPosition(position: number, playing: boolean, duration: number) {
  const report = `${position}|${playing}|${duration}`;
  const anchor = useRef<Anchor>({ position, at: 0 });
  const [shown, setShown] = useState({ report, value: position });
  const [seeking, setSeeking] = useState<number | null>(null);
  useEffect(() => {
    if (seeking === null) anchor.current = { position, at: Date.now() };
    // Only a new report moves the anchor, not the end of a seek.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [report]);
  useEffect(() => {
    if (!playing || duration <= 0 || seeking !== null) return;
    const timer = setInterval(
      () => setShown({ report, value: interpolatedPosition(anchor.current, Date.now(), duration) }),
      120,
    );
    return () => clearInterval(timer);
  }, [playing, duration, seeking, report]);
  // Only a held pointer makes a seek that lasts; a change from the keyboard lands at once, so the
  // next report moves the position on again.
  const pointerHeld = useRef(false);
  const current = shown.report === report ? shown.value : position;
  const land = (value: number) => {
    anchor.current = { position: value, at: Date.now() };
    setShown({ report, value });
    setSeeking(null);
  };
  return {
    value: seeking ?? current,
    begin: () => {
      pointerHeld.current = true;
      setSeeking(current);
    },
    change: (value: number) => (pointerHeld.current ? setSeeking(value) : land(value)),
    end: () => {
      pointerHeld.current = false;
      if (seeking !== null) land(seeking);
    },
    cancel: () => {
      pointerHeld.current = false;
      land(position);
    },
  };
}

// The shown position, the slider and the two times: the only part of the bar that the smooth
// position renders again every 120 ms.
function BarProgress({
  reported,
  playing,
  duration,
  onSeek,
}: {
  reported: number;
  playing: boolean;
  duration: number;
  onSeek: (value: number) => void;
}) {
  const position = useShownPosition(reported, playing, duration);
  const max = duration > 0 ? duration : 1;
  const value = Math.min(max, position.value);
  const fill = duration > 0 ? (value / duration) * 100 : 0;
  return (
    <div className="music-player-progress">
      <span className="music-player-time">{formatBarTime(value)}</span>
      <input
        type="range"
        aria-label="播放进度"
        min={0}
        max={max}
        step={0.1}
        value={value}
        style={{ '--progress': `${fill}%` } as CSSProperties}
        onPointerDown={position.begin}
        onPointerUp={position.end}
        onPointerCancel={position.cancel}
        onChange={(event) => {
          const next = Number(event.target.value);
          position.change(next);
          onSeek(next);
        }}
      />
      <span className="music-player-time">{formatBarTime(duration)}</span>
    </div>
  );
}

export function MusicPlayerBar({ bar }: { bar: MusicBar }) {
  const media = bar.nowPlaying;
  const duration = barDuration(bar.state.duration, media);
  const [queueOpen, setQueueOpen] = useState(false);
  const [coverItem, setCoverItem] = useState<MediaItem | null>(null);
  const [renameItem, setRenameItem] = useState<MediaItem | null>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  if (!media) return null;

  const liked = bar.isLiked(media);
  return (
    <>
      <section className="music-player-bar" aria-label="音乐播放控制">
        <button
          type="button"
          className={'music-player-cover' + (bar.state.playing ? ' is-playing' : '')}
          aria-label="打开音乐播放窗口"
          data-tooltip="打开音乐播放窗口"
          onClick={bar.openPlayer}
        >
          <img src={resolveImageUrl(media.poster)} alt="" referrerPolicy="no-referrer" />
        </button>
        <div className="music-player-title">
          <strong data-tooltip={media.title}>{stripMediaExtension(media.title)}</strong>
          <span>{media.musicArtist || media.source}</span>
        </div>
        <button
          ref={trigger}
          type="button"
          className="music-player-queue-trigger"
          aria-label={`播放列表，共 ${bar.queue.length} 首歌曲`}
          data-tooltip="播放列表"
          aria-expanded={queueOpen}
          onKeyDown={(event) => event.stopPropagation()}
          onClick={() => setQueueOpen(!queueOpen)}
        >
          <BarIcon name="queue" />
        </button>
        <button
          type="button"
          className="music-player-like"
          aria-pressed={liked}
          aria-label={liked ? '取消喜欢' : '喜欢这首音乐'}
          data-tooltip={liked ? '取消喜欢' : '喜欢这首音乐'}
          onClick={() => bar.setLiked([media], !liked)}
        >
          <BarIcon name="heart" filled={liked} />
        </button>
        <div className="music-player-controls">
          <button type="button" aria-label="上一首" data-tooltip="上一首" onClick={() => bar.control('previous')}>
            <BarIcon name="previous" filled />
          </button>
          <button
            type="button"
            className="music-player-toggle"
            aria-label={bar.state.playing ? '暂停' : '播放'}
            data-tooltip={bar.state.playing ? '暂停' : '播放'}
            onClick={() => bar.control('toggle')}
          >
            <BarIcon name={bar.state.playing ? 'pause' : 'play'} filled />
          </button>
          <button type="button" aria-label="下一首" data-tooltip="下一首" onClick={() => bar.control('next')}>
            <BarIcon name="next" filled />
          </button>
        </div>
        <BarProgress
          reported={reportedPosition(bar.state.currentTime, duration)}
          playing={bar.state.playing}
          duration={duration}
          onSeek={(next) => bar.control('seek', next)}
        />
        <button
          type="button"
          className="music-player-expand"
          aria-label="隐藏播放条"
          data-tooltip="隐藏播放条"
          onClick={bar.hide}
        >
          <BarIcon name="hide" />
        </button>
      </section>
      {queueOpen && (
        <QueuePopover
          bar={bar}
          duration={duration}
          trigger={trigger}
          onClose={() => setQueueOpen(false)}
          onCover={(item) => {
            setQueueOpen(false);
            setCoverItem(item);
          }}
          onRename={(item) => {
            setQueueOpen(false);
            setRenameItem(item);
          }}
        />
      )}
      {coverItem && (
        <TrackCoverDialog
          key={(coverItem.musicFileId ?? '') + coverItem.title}
          item={coverItem}
          onApplied={(url) => {
            if (coverItem.musicFileId) bar.applyUpdate(coverItem.musicFileId, { poster: url, posterOrigin: 'remote' });
            setCoverItem(null);
          }}
          onClose={() => setCoverItem(null)}
        />
      )}
      {renameItem && (
        <MusicItemDialog
          item={renameItem}
          mode="rename"
          onCover={() => {}}
          onRenamed={(update) => {
            if (renameItem.musicFileId) bar.applyUpdate(renameItem.musicFileId, update);
            libraryUpdated('rename');
            setRenameItem(null);
          }}
          onClose={() => setRenameItem(null)}
        />
      )}
    </>
  );
}

interface QueueProps {
  bar: MusicBar;
  duration: number;
  trigger: React.RefObject<HTMLButtonElement | null>;
  onClose: () => void;
  onCover: (item: MediaItem) => void;
  onRename: (item: MediaItem) => void;
}

function QueuePopover({ bar, duration, trigger, onClose, onCover, onRename }: QueueProps) {
  const [place, setPlace] = useState({ left: 18, bottom: 96, width: 520 });
  const [menu, setMenu] = useState<{ key: string; left: number; top: number } | null>(null);
  const popover = useRef<HTMLElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const current = bar.nowPlaying;
  const currentKey = current ? mediaIdentity(current) : '';

  useLayoutEffect(() => {
    const measure = () => {
      const box = trigger.current?.getBoundingClientRect();
      const width = Math.min(520, Math.max(280, window.innerWidth - 36));
      const left = Math.min(Math.max(18, (box?.left ?? 18) - 12), Math.max(18, window.innerWidth - width - 18));
      const bottom = Math.max(18, window.innerHeight - (box?.top ?? window.innerHeight - 96) + 22);
      setPlace({ left, bottom, width });
    };
    measure();
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, [trigger]);

  useEffect(() => {
    const press = (event: PointerEvent) => {
      const target = event.target as Node;
      if (menuRef.current?.contains(target)) return;
      setMenu(null);
      if (!popover.current?.contains(target) && !trigger.current?.contains(target)) onClose();
    };
    const key = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      if (menuRef.current) setMenu(null);
      else onClose();
    };
    document.addEventListener('pointerdown', press);
    document.addEventListener('keydown', key);
    return () => {
      document.removeEventListener('pointerdown', press);
      document.removeEventListener('keydown', key);
    };
  }, [onClose, trigger]);

  useEffect(() => {
    menuRef.current?.querySelector<HTMLButtonElement>('button:not(:disabled)')?.focus();
  }, [menu]);

  const openMenu = (item: MediaItem, x: number, y: number) =>
    setMenu({
      key: mediaIdentity(item),
      left: fitMenu(x, MENU.width, window.innerWidth),
      top: fitMenu(y, MENU.height, window.innerHeight),
    });
  const allLiked = bar.queue.length > 0 && bar.queue.every(bar.isLiked);
  const menuItem = menu ? bar.queue.find((item) => mediaIdentity(item) === menu.key) : undefined;
  const host = document.querySelector('.app-shell') ?? document.body;

  return createPortal(
    <>
      <section
        ref={popover}
        className="music-player-queue"
        aria-label="播放列表"
        style={{ left: place.left, bottom: place.bottom, width: place.width }}
      >
        <header>
          <strong>播放列表</strong>
          <span>{`${bar.queue.length} 首`}</span>
          <button
            type="button"
            aria-pressed={allLiked}
            disabled={bar.queue.length === 0}
            onClick={() =>
              bar.setLiked(
                bar.queue.filter((item) => bar.isLiked(item) === allLiked),
                !allLiked,
              )
            }
          >
            {allLiked ? '取消全部喜欢' : '全部喜欢'}
          </button>
          <button
            type="button"
            data-tooltip="保留当前歌曲并清空待播歌曲"
            disabled={bar.queue.length <= 1}
            onClick={bar.clearQueue}
          >
            清空
          </button>
          <button type="button" aria-label="关闭播放列表" data-tooltip="关闭播放列表" onClick={onClose}>
            ×
          </button>
        </header>
        <div className="music-player-queue-pref">
          <span className="music-player-queue-mark">循</span>
          <div>
            <strong>列表循环播放</strong>
            <small>播放到列表末尾后从第一首继续</small>
          </div>
          <button
            type="button"
            role="switch"
            aria-checked={bar.looping}
            aria-label="列表循环播放"
            onClick={bar.toggleLooping}
          />
        </div>
        {bar.queue.length === 0 ? (
          <div className="music-player-queue-empty">
            <strong>播放列表为空</strong>
            <span>从专辑或艺人目录点击“播放全部”即可加入歌曲。</span>
          </div>
        ) : (
          <ol aria-label="播放队列歌曲">
            {bar.queue.map((item, index) => {
              const key = mediaIdentity(item);
              const isCurrent = key === currentKey;
              const title = stripMediaExtension(item.title);
              const liked = bar.isLiked(item);
              const shownDuration = isCurrent ? duration : (item.duration ?? 0);
              const details = [item.musicArtist, item.musicAlbum].filter(Boolean).join(' · ') || item.source;
              return (
                <li
                  key={key}
                  className={isCurrent ? 'is-current' : undefined}
                  onContextMenu={(event) => {
                    event.preventDefault();
                    openMenu(item, event.clientX, event.clientY);
                  }}
                >
                  <button
                    type="button"
                    className="music-player-queue-main"
                    aria-label={(isCurrent ? '正在播放 ' : '播放 ') + title}
                    onClick={() => !isCurrent && bar.select(item)}
                  >
                    <span className="music-player-queue-index">
                      {isCurrent && bar.state.playing ? '♫' : String(index + 1).padStart(2, '0')}
                    </span>
                    <span className="music-player-queue-cover">
                      <img src={resolveImageUrl(item.poster)} alt="" loading="lazy" referrerPolicy="no-referrer" />
                      {isCurrent && (
                        <span
                          className={'music-player-queue-cover-mark' + (bar.state.playing ? ' is-playing' : '')}
                          aria-hidden="true"
                        >
                          <BarIcon name={bar.state.playing ? 'pause' : 'play'} filled />
                        </span>
                      )}
                    </span>
                    <span className="music-player-queue-text">
                      <strong>{title}</strong>
                      <small>{details}</small>
                    </span>
                    <span className="music-player-queue-duration">
                      {shownDuration > 0 ? formatBarTime(shownDuration) : ''}
                    </span>
                  </button>
                  <button
                    type="button"
                    aria-pressed={liked}
                    aria-label={(liked ? '取消喜欢 ' : '喜欢 ') + title}
                    data-tooltip={liked ? '取消喜欢' : '喜欢这首音乐'}
                    onClick={() => bar.setLiked([item], !liked)}
                  >
                    <BarIcon name="heart" filled={liked} />
                  </button>
                  <button
                    type="button"
                    className="music-player-queue-more"
                    aria-label={`${title} 更多操作`}
                    data-tooltip="更多操作"
                    onClick={(event: ReactMouseEvent<HTMLButtonElement>) => {
                      if (menu?.key === key) return setMenu(null);
                      const box = event.currentTarget.getBoundingClientRect();
                      const fromKeyboard = event.detail === 0;
                      openMenu(
                        item,
                        fromKeyboard ? box.right : event.clientX,
                        fromKeyboard ? box.bottom : event.clientY,
                      );
                    }}
                  >
                    ⋯
                  </button>
                </li>
              );
            })}
          </ol>
        )}
      </section>
      {menu && menuItem && (
        <QueueItemMenu
          ref={menuRef}
          item={menuItem}
          isCurrent={mediaIdentity(menuItem) === currentKey}
          left={menu.left}
          top={menu.top}
          bar={bar}
          onDone={() => setMenu(null)}
          onCover={onCover}
          onRename={onRename}
        />
      )}
    </>,
    host,
  );
}

interface MenuProps {
  ref: React.Ref<HTMLDivElement>;
  item: MediaItem;
  isCurrent: boolean;
  left: number;
  top: number;
  bar: MusicBar;
  onDone: () => void;
  onCover: (item: MediaItem) => void;
  onRename: (item: MediaItem) => void;
}

function QueueItemMenu({ ref, item, isCurrent, left, top, bar, onDone, onCover, onRename }: MenuProps) {
  const title = stripMediaExtension(item.title);
  const realPoster = !isPlaceholderPoster(item.poster);
  const liked = bar.isLiked(item);
  const fileId = item.musicFileId;
  const run = (action: () => void) => () => {
    onDone();
    action();
  };
  const cover = async () => {
    if (!fileId) return;
    if (realPoster) return onCover(item);
    const url = await musicAutoTrackCover(fileId, false).catch(() => null);
    if (url) bar.applyUpdate(fileId, { poster: url, posterOrigin: 'remote' });
    else onCover(item);
  };
  const recommend = async () => {
    try {
      await bar.recommend(item);
      libraryUpdated('featured');
    } catch (error) {
      window.alert(commandErrorText(error, '加入精选失败'));
    }
  };
  return (
    <div
      ref={ref}
      className="music-player-queue-context-menu"
      role="menu"
      aria-label={`${title} 操作`}
      style={{ left, top }}
    >
      <button type="button" role="menuitem" disabled={isCurrent} onClick={run(() => bar.select(item))}>
        {isCurrent ? '正在播放' : '播放'}
      </button>
      <button type="button" role="menuitem" disabled={!fileId} onClick={run(() => void cover())}>
        {realPoster ? '更换歌曲封面' : '补全歌曲封面'}
      </button>
      <button type="button" role="menuitem" onClick={run(() => bar.setLiked([item], !liked))}>
        {liked ? '取消喜欢' : '喜欢这首音乐'}
      </button>
      <button type="button" role="menuitem" disabled={!fileId} onClick={run(() => void recommend())}>
        加入精选
      </button>
      <button type="button" role="menuitem" disabled={!fileId} onClick={run(() => onRename(item))}>
        修改文件名称
      </button>
      <hr />
      <button type="button" role="menuitem" className="is-danger" onClick={run(() => bar.removeFromQueue(item))}>
        从列表移除
      </button>
    </div>
  );
}
