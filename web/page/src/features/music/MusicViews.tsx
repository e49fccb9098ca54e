// The music page's building blocks: paged lists, album and artist cards, and the track list.
// Service text (titles, artists, albums) is always rendered as text.
import { useEffect, useRef, useState, type DragEvent, type ReactNode } from 'react';
import { AppIcon } from '../../components/AppIcon';
import { CoverImage } from '../../components/CoverImage';
import type { AlbumRow, ArtistRow, TrackRow } from '../../lib/commands/music';
import {
  albumImage,
  artistImage,
  carouselStep,
  formatSize,
  formatTrackDate,
  pageWindow,
  PAGE_SIZE,
  trackCover,
  trackTitle,
} from './music-tracks';

interface PagedProps<T> {
  items: readonly T[];
  unit: string;
  label: string;
  resetKey?: string;
  page?: number;
  onPage?: (page: number) => void;
  children: (pageItems: T[], offset: number) => ReactNode;
}

export function Paged<T>({ items, unit, label, resetKey = '', page: controlled, onPage, children }: PagedProps<T>) {
  const [own, setOwn] = useState(1);
  const region = useRef<HTMLDivElement>(null);
  const page = controlled ?? own;
  const setPage = onPage ?? setOwn;
  const count = Math.max(1, Math.ceil(items.length / PAGE_SIZE));
  const shown = Math.min(page, count);
  const lastReset = useRef(resetKey);
  useEffect(() => {
    if (lastReset.current === resetKey) return;
    lastReset.current = resetKey;
    setPage(1);
  }, [resetKey, setPage]);
  const go = (next: number) => {
    setPage(next);
    region.current?.closest('.music-paginated-region')?.scrollTo?.({ top: 0, behavior: 'smooth' });
  };
  const offset = (shown - 1) * PAGE_SIZE;
  return (
    <div ref={region}>
      {children(items.slice(offset, offset + PAGE_SIZE), offset)}
      {count > 1 && (
        <nav className="music-pagination" aria-label={label + '分页'}>
          <span>{`共 ${items.length} ${unit} · 每页 30`}</span>
          <button type="button" disabled={shown <= 1} onClick={() => go(shown - 1)}>
            上一页
          </button>
          {pageWindow(shown, count).map((entry, index) =>
            entry === null ? (
              <span key={'gap' + index}>…</span>
            ) : (
              <button
                type="button"
                key={entry}
                className={entry === shown ? 'is-current' : ''}
                aria-current={entry === shown ? 'page' : undefined}
                onClick={() => go(entry)}
              >
                {entry}
              </button>
            ),
          )}
          <button type="button" disabled={shown >= count} onClick={() => go(shown + 1)}>
            下一页
          </button>
          <span>{`第 ${shown} / ${count} 页`}</span>
        </nav>
      )}
    </div>
  );
}

interface AlbumCardProps {
  album: AlbumRow;
  featured: boolean;
  sortKind: string;
  onOpen: () => void;
  onFeature: () => void;
  onCover?: () => void;
}

export function AlbumCard({ album, featured, sortKind, onOpen, onFeature, onCover }: AlbumCardProps) {
  return (
    <article
      className="music-entity-card"
      data-album-id={album.id}
      data-sort-kind={sortKind || undefined}
      data-sort-id={sortKind ? String(album.id) : undefined}
    >
      <button type="button" className="music-entity-open" onClick={onOpen}>
        <CoverImage src={albumImage(album)} alt="" className="music-entity-image" />
        <strong>{album.title}</strong>
        <span>{`${album.artist || '未知艺人'} · ${album.trackCount} 首`}</span>
      </button>
      {onCover && (
        <button
          type="button"
          className="music-card-cover"
          data-tooltip="补全封面（搜索或粘贴地址）"
          aria-label={'补全封面：' + album.title}
          onClick={onCover}
        >
          <AppIcon name="cover" />
        </button>
      )}
      <button
        type="button"
        className={'music-card-feature' + (featured ? ' is-active' : '')}
        data-tooltip={featured ? '移出精选' : '加入精选'}
        aria-label={(featured ? '移出精选：' : '加入精选：') + album.title}
        aria-pressed={featured}
        onClick={onFeature}
      >
        <AppIcon name="star" />
      </button>
    </article>
  );
}

export function ArtistCard({
  artist,
  onOpen,
  onCover,
}: {
  artist: ArtistRow;
  onOpen: () => void;
  onCover: () => void;
}) {
  return (
    <article
      className="music-entity-card is-artist"
      data-artist-id={artist.id}
      data-sort-kind="artist"
      data-sort-id={String(artist.id)}
    >
      <button type="button" className="music-entity-open" onClick={onOpen}>
        <CoverImage src={artistImage(artist)} alt="" className="music-entity-image is-round" />
        <strong>{artist.name}</strong>
        <span>{`${artist.albumCount} 张专辑 · ${artist.trackCount} 首`}</span>
      </button>
      <button
        type="button"
        className="music-card-cover"
        data-tooltip="补全或更换艺人图片"
        aria-label={'补全艺人图片：' + artist.name}
        onClick={onCover}
      >
        <AppIcon name="cover" />
      </button>
    </article>
  );
}

interface TrackListProps {
  tracks: readonly TrackRow[];
  label?: string;
  onPlay: (track: TrackRow) => void;
  liked?: (track: TrackRow) => boolean;
  onLike?: (track: TrackRow, liked: boolean) => void;
  featured?: (track: TrackRow) => boolean;
  onFeature?: (track: TrackRow) => void;
  // Featured rows are dragged into a personal order.
  onReorder?: (fileId: string, beforeId: string) => void;
  resetKey?: string;
}

export function TrackList({
  tracks,
  label = '曲目',
  onPlay,
  liked,
  onLike,
  featured,
  onFeature,
  onReorder,
  resetKey,
}: TrackListProps) {
  const [dropTarget, setDropTarget] = useState<string | null>(null);
  const drag = onReorder
    ? (track: TrackRow) => ({
        draggable: true,
        onDragStart: (event: DragEvent) => {
          event.dataTransfer.setData('text/plain', track.fileId);
          event.dataTransfer.effectAllowed = 'move';
        },
        onDragOver: (event: DragEvent) => {
          event.preventDefault();
          setDropTarget(track.fileId);
        },
        onDragLeave: () => setDropTarget(null),
        onDrop: (event: DragEvent) => {
          event.preventDefault();
          setDropTarget(null);
          const dragged = event.dataTransfer.getData('text/plain');
          if (dragged && dragged !== track.fileId) onReorder(dragged, track.fileId);
        },
      })
    : () => ({});
  return (
    <Paged items={tracks} unit="首" label={label} resetKey={resetKey}>
      {(rows, offset) => (
        <div className="music-track-list" role="table" aria-label={label}>
          <div className="music-track-head" role="row">
            {['#', '曲目', '艺人', '专辑', '格式', '添加日期', '大小', ''].map((text, index) => (
              <span key={index} role="columnheader">
                {text}
              </span>
            ))}
          </div>
          {rows.map((track, index) => {
            const isLiked = liked?.(track) ?? false;
            const isFeatured = featured?.(track) ?? false;
            return (
              <div
                key={track.fileId}
                role="row"
                className={
                  'music-track-row' +
                  (onReorder ? ' featured-track' : '') +
                  (dropTarget === track.fileId ? ' is-drop-target' : '')
                }
                data-file-id={track.fileId}
                {...drag(track)}
              >
                <span className="music-track-index">{String(offset + index + 1).padStart(2, '0')}</span>
                <button
                  type="button"
                  className="music-track-play"
                  aria-label={'播放 ' + trackTitle(track)}
                  onClick={() => onPlay(track)}
                >
                  <CoverImage src={trackCover(track)} alt="" className="music-track-cover" />
                  <span className="music-track-name">
                    <strong>{trackTitle(track)}</strong>
                    <small>{track.name}</small>
                  </span>
                </button>
                <span>{track.artist || '未识别艺人'}</span>
                <span>{track.album || '未分类专辑'}</span>
                <span className={'music-state-badge' + (track.state === 'tagged' ? ' is-tagged' : '')}>
                  {track.state === 'tagged' ? '已识别' : '未识别'} {track.format ? track.format.toUpperCase() : '--'}
                </span>
                <span>{formatTrackDate(track.updatedAt)}</span>
                <span>{formatSize(track.size)}</span>
                <span className="music-track-actions">
                  {onLike && (
                    <button
                      type="button"
                      className={'music-track-like' + (isLiked ? ' is-active' : '')}
                      aria-pressed={isLiked}
                      aria-label={isLiked ? '取消喜欢' : '喜欢这首音乐'}
                      data-tooltip={isLiked ? '取消喜欢' : '喜欢这首音乐'}
                      onClick={() => onLike(track, !isLiked)}
                    >
                      <AppIcon name="heart" />
                    </button>
                  )}
                  {onFeature && (
                    <button
                      type="button"
                      className={'music-card-feature' + (isFeatured ? ' is-active' : '')}
                      aria-pressed={isFeatured}
                      aria-label={(isFeatured ? '移出精选：' : '加入精选：') + trackTitle(track)}
                      data-tooltip={isFeatured ? '移出精选' : '加入精选'}
                      onClick={() => onFeature(track)}
                    >
                      <AppIcon name="star" />
                    </button>
                  )}
                </span>
              </div>
            );
          })}
        </div>
      )}
    </Paged>
  );
}

export function FeaturedCarousel({ children, gridProps }: { children: ReactNode; gridProps: object }) {
  const track = useRef<HTMLDivElement>(null);
  const scroll = (direction: -1 | 1) => {
    const element = track.current;
    if (!element) return;
    const card = element.querySelector<HTMLElement>('.music-entity-card');
    const gap = parseFloat(getComputedStyle(element).columnGap) || 14;
    element.scrollBy({
      left: direction * carouselStep(element.clientWidth, card?.offsetWidth ?? null, gap),
      behavior: 'smooth',
    });
  };
  return (
    <div className="music-featured-strip">
      <button type="button" className="music-carousel-arrow" aria-label="向左浏览专辑" onClick={() => scroll(-1)}>
        ‹
      </button>
      <div ref={track} className="music-featured-carousel" {...gridProps}>
        {children}
      </div>
      <button type="button" className="music-carousel-arrow" aria-label="向右浏览专辑" onClick={() => scroll(1)}>
        ›
      </button>
    </div>
  );
}
