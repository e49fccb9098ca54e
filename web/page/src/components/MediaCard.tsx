// The media card of the home, recent and local pages. It shows the kind's placeholder until the
// item's own poster has loaded in the background, and publishes its image (and, for a poster the
// program extracted, the cached accent colour) for the ambient colour.
import { useEffect, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { getCachedImageColor } from '../lib/commands/local';
import { formatDuration } from '../lib/media/format';
import { isPlaceholderPoster, placeholderPoster, resolveImageUrl } from '../lib/media/images';
import type { MediaItem } from '../lib/media/media-item';
import { AppIcon } from './AppIcon';
import './MediaCard.css';

export interface MediaCardProps {
  media: MediaItem;
  recent?: boolean;
  favorite?: boolean;
  showProgress?: boolean;
  selectionMode?: boolean;
  selected?: boolean;
  onOpen: () => void;
  onSelect?: () => void;
  onMore?: (event: MouseEvent) => void;
}

const isAbsolutePath = (value: string) => value.startsWith('/') || /^[a-z]:[\\/]/i.test(value);

function useCardImage(media: MediaItem): {
  shown: string;
  isPlaceholder: boolean;
  accent: string | null;
  failed: () => void;
} {
  const placeholder = resolveImageUrl(placeholderPoster(media.kind));
  const wanted = media.poster && !isPlaceholderPoster(media.poster) ? resolveImageUrl(media.poster) : null;
  const [loaded, setLoaded] = useState<string | null>(null);
  const [accent, setAccent] = useState<string | null>(null);

  useEffect(() => {
    if (!wanted) return;
    let alive = true;
    const probe = new Image();
    probe.onload = () => alive && setLoaded(wanted);
    probe.src = wanted;
    return () => {
      alive = false;
    };
  }, [wanted]);

  useEffect(() => {
    if (media.posterOrigin !== 'local-native' || !media.poster || !isAbsolutePath(media.poster)) return;
    let alive = true;
    getCachedImageColor(media.poster)
      .then((colour) => alive && colour && setAccent(`${colour.r},${colour.g},${colour.b}`))
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, [media.poster, media.posterOrigin]);

  const shown = loaded && loaded === wanted ? loaded : placeholder;
  return { shown, isPlaceholder: shown === placeholder, accent, failed: () => setLoaded(null) };
}

export function MediaCard(props: MediaCardProps) {
  const {
    media,
    recent = false,
    favorite = false,
    showProgress = true,
    selectionMode = false,
    selected = false,
  } = props;
  const image = useCardImage(media);
  const music = media.kind === '音乐';
  const position = media.position ?? 0;
  const duration = media.duration ?? 0;
  const progress = duration > 0 ? Math.min(1, position / duration) : 0;
  const line = showProgress && position > 0 ? '上次播放 ' + formatDuration(position) : '来自 ' + media.source;

  const activate = () => (selectionMode ? props.onSelect?.() : props.onOpen());
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      activate();
    }
  };

  const className = ['media-card', recent && 'local-media-card', favorite && 'is-favorite', selected && 'is-selected']
    .filter(Boolean)
    .join(' ');
  const img = (
    <img
      className={'poster' + (image.isPlaceholder ? ' is-fallback' : '')}
      src={image.shown}
      alt=""
      onError={image.failed}
      draggable={false}
    />
  );

  return (
    <article
      className={className}
      role="button"
      tabIndex={0}
      data-recent-card={recent ? 'true' : undefined}
      data-ambient-src={image.isPlaceholder ? undefined : image.shown}
      data-ambient-rgb={image.accent ?? undefined}
      data-context-menu={props.onMore ? 'true' : undefined}
      onClick={activate}
      onKeyDown={onKeyDown}
      onContextMenu={(event) => {
        if (!props.onMore) return;
        event.preventDefault();
        props.onMore(event);
      }}
    >
      {recent ? (
        <div className={'local-poster local-poster-' + (music ? 'audio' : 'video')}>
          {img}
          <span className="local-poster-type">
            <AppIcon name={music ? 'music' : 'video'} />
            {media.kind}
          </span>
          {progress > 0 && (
            <div className="local-progress">
              <span style={{ width: `${progress * 100}%` }} />
            </div>
          )}
          {favorite && <span className="card-favorite-badge">已收藏</span>}
        </div>
      ) : (
        <div className="cover-shell">
          {img}
          <span className={'media-kind ' + (music ? 'media-kind-music' : 'media-kind-video')}>{media.kind}</span>
          {favorite && <span className="card-favorite-badge">已收藏</span>}
        </div>
      )}
      <div className={recent ? 'local-media-copy' : 'media-copy'}>
        <strong data-tooltip={media.title}>{media.title}</strong>
        <span>{line}</span>
      </div>
      {selectionMode && (
        <button
          type="button"
          className={'card-select' + (selected ? ' is-selected' : '')}
          aria-label={(selected ? '取消选择 ' : '选择 ') + media.title}
          onClick={(event) => {
            event.stopPropagation();
            props.onSelect?.();
          }}
        >
          {selected ? '✓' : ''}
        </button>
      )}
      {props.onMore && (
        <button
          type="button"
          className={recent ? 'local-card-more card-more' : 'card-more'}
          aria-label={media.title + ' 更多操作'}
          data-tooltip="更多操作"
          onClick={(event) => {
            event.stopPropagation();
            props.onMore?.(event);
          }}
        >
          <AppIcon name="more" />
        </button>
      )}
    </article>
  );
}
