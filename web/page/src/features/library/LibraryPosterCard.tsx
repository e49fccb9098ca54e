// A poster card of the library's grid: its poster (the thumbnail when the poster fails, the product
// logo when no picture loads), the kind and episode count, the play and menu buttons, the grip that
// sorts it and the watch progress.
import { useState, type KeyboardEvent, type MouseEvent, type PointerEvent } from 'react';
import { AppIcon } from '../../components/AppIcon';
import type { LibraryEntry } from '../../lib/commands/library';
import { PRODUCT_LOGO, resolveImageUrl } from '../../lib/media/images';
import { isExtra } from './library-detail-view';
import { displayKind, episodeToken, type Collection } from './library-view';
import { useLocalAccent } from './useLocalAccent';

function PosterImage({ entry }: { entry: LibraryEntry }) {
  const candidates = [entry.posterUrl, entry.thumbnail].filter((url): url is string => Boolean(url));
  const [failed, setFailed] = useState(0);
  const url = candidates[failed];
  return (
    <img
      src={url ? resolveImageUrl(url) : PRODUCT_LOGO}
      alt=""
      loading="lazy"
      onError={() => url && setFailed(failed + 1)}
    />
  );
}

// Distinct episodes of a series, extras left out; files without a token count one each.
function episodeCount(collection: Collection): number {
  return new Set(
    collection.entries
      .filter((entry) => !isExtra(entry))
      .map((entry) => episodeToken(entry.fileName)?.text ?? entry.id),
  ).size;
}

interface CardProps {
  collection: Collection;
  progress: number;
  preparing: boolean;
  onOpen: () => void;
  onPlay: () => void;
  onMenu: (x: number, y: number) => void;
  sortState: string;
  onGripDown: (event: PointerEvent) => void;
  onGripKey: (event: KeyboardEvent) => void;
}

export function PosterCard({
  collection,
  progress,
  preparing,
  onOpen,
  onPlay,
  onMenu,
  sortState,
  onGripDown,
  onGripKey,
}: CardProps) {
  const { entry } = collection;
  const title = entry.title || entry.fileName;
  const kind = displayKind(entry);
  const episodes = kind === '电视剧' ? episodeCount(collection) : 0;
  const accent = useLocalAccent(entry.posterUrl || entry.thumbnail);
  const menu = (event: MouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    onMenu(event.clientX, event.clientY);
  };
  return (
    <article
      className={'library-poster-card' + sortState}
      data-key={collection.key}
      data-ambient-rgb={accent}
      onClick={onOpen}
      onContextMenu={menu}
    >
      <div className="library-poster">
        <button
          type="button"
          className="library-poster-grip"
          aria-label={'拖动排序：' + title}
          onPointerDown={onGripDown}
          onKeyDown={onGripKey}
          onClick={(event) => event.stopPropagation()}
        >
          <AppIcon name="grip" />
        </button>
        <PosterImage entry={entry} />
        <span className="library-poster-kind">{kind}</span>
        {episodes > 1 && <span className="library-poster-count">{episodes} 集</span>}
        <button
          type="button"
          className="library-poster-play"
          aria-label={(preparing ? '正在准备 ' : '播放 ') + title}
          disabled={preparing}
          onClick={(event) => {
            event.stopPropagation();
            onPlay();
          }}
        >
          <AppIcon name="play" />
        </button>
        <button type="button" className="library-poster-more" aria-label={title + ' 更多操作'} onClick={menu}>
          <AppIcon name="more" />
        </button>
        {progress > 0 && progress < 1 && (
          <span className="library-poster-progress" aria-hidden="true">
            <i style={{ width: progress * 100 + '%' }} />
          </span>
        )}
      </div>
      <div className="library-poster-caption">
        <strong>{title}</strong>
        <small>
          {[entry.year ? String(entry.year) : '未匹配年份', kind, episodes > 1 ? `${episodes} 集` : '']
            .filter(Boolean)
            .join(' · ')}
        </small>
        <small>{entry.sourceType === 'local' ? '本地文件' : '115生活'}</small>
      </div>
    </article>
  );
}
