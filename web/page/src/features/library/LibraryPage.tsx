// The film and TV library's main view: matched entries grouped into collections, the navigation
// filters, 30 poster cards per page in the saved order, and the pager. Overviews and titles from
// TMDB are shown as text.
import { useEffect, useMemo, useRef, useState } from 'react';
import { AppIcon } from '../../components/AppIcon';
import type { SessionSnapshot } from '../../lib/commands/cloud';
import { commandErrorText } from '../../lib/commands/errors';
import { loadLibrarySnapshot, type LibraryEntry, type LibrarySnapshot } from '../../lib/commands/library';
import { resolveImageUrl, VIDEO_PLACEHOLDER } from '../../lib/media/images';
import { filteredCollections, matchedEntries, NAV_FILTERS, type NavFilter } from './library-filters';
import { readFavorites, readProgress } from './library-store';
import { applySavedOrder, displayKind, episodeToken, isManualOrder, pageCount, PAGE_SIZE, pagerItems, type Collection } from './library-view';
import './LibraryPage.css';

interface Props {
  session: SessionSnapshot;
  onLogin: () => void;
  onEntries: (entries: LibraryEntry[]) => void;
}

function PosterImage({ entry }: { entry: LibraryEntry }) {
  const candidates = [entry.posterUrl, entry.thumbnail].filter((url): url is string => Boolean(url));
  const [failed, setFailed] = useState(0);
  const url = candidates[failed];
  return <img src={url ? resolveImageUrl(url) : VIDEO_PLACEHOLDER} alt="" loading="lazy" onError={() => url && setFailed(failed + 1)} />;
}

const isExtra = (entry: LibraryEntry) => (entry.metadata as { mediaRole?: string } | null | undefined)?.mediaRole === 'extra';

// Distinct episodes of a series, extras left out; files without a token count one each.
function episodeCount(collection: Collection): number {
  return new Set(collection.entries.filter((entry) => !isExtra(entry)).map((entry) => episodeToken(entry.fileName)?.text ?? entry.id)).size;
}

function PosterCard({ collection }: { collection: Collection }) {
  const { entry } = collection;
  const title = entry.title || entry.fileName;
  const kind = displayKind(entry);
  const episodes = kind === '电视剧' ? episodeCount(collection) : 0;
  return (
    <article className="library-poster-card">
      <div className="library-poster">
        <PosterImage entry={entry} />
        <span className="library-poster-kind">{kind}</span>
        {episodes > 1 && <span className="library-poster-count">{episodes} 集</span>}
      </div>
      <div className="library-poster-caption">
        <strong>{title}</strong>
        <small>{[entry.year ? String(entry.year) : '未匹配年份', kind, episodes > 1 ? `${episodes} 集` : ''].filter(Boolean).join(' · ')}</small>
        <small>{entry.sourceType === 'local' ? '本地文件' : '115生活'}</small>
      </div>
    </article>
  );
}

export function LibraryPage({ session, onLogin, onEntries }: Props) {
  const [snapshot, setSnapshot] = useState<LibrarySnapshot | null>(null);
  const [error, setError] = useState('');
  const [filter, setFilter] = useState<NavFilter>('recent');
  const [page, setPage] = useState(1);
  const [watch] = useState(() => ({ favorites: new Set(readFavorites()), progress: readProgress() }));
  const sectionTitle = useRef<HTMLHeadingElement>(null);
  // Grouping and counts are recomputed only when the snapshot, the filter or the watch state change.
  const view = useMemo(() => {
    if (!snapshot) return null;
    const matched = matchedEntries(snapshot.entries);
    const all = filteredCollections(matched, 'recent', watch);
    const counts = new Map(NAV_FILTERS.map((option) => [option.value, option.value === 'recent' ? all.length : filteredCollections(matched, option.value, watch).length]));
    const listed = applySavedOrder(filter === 'recent' ? all : filteredCollections(matched, filter, watch), snapshot.groupOrder);
    return { matched, counts, listed, manual: isManualOrder(all, snapshot.groupOrder) };
  }, [snapshot, filter, watch]);

  useEffect(() => {
    let live = true;
    loadLibrarySnapshot().then(
      (loaded) => {
        if (!live) return;
        setSnapshot(loaded);
        onEntries(loaded.entries);
      },
      (failure) => {
        if (!live) return;
        setError(commandErrorText(failure, '影库配置读取失败'));
        setSnapshot({ sources: [], entries: [], tmdb: { configured: false, verified: false, message: '' }, groupOrder: [] });
      },
    );
    return () => {
      live = false;
    };
  }, [onEntries]);

  if (!snapshot || !view) {
    return (
      <div className="content-page library-react">
        <div className="empty-state">
          <strong>正在读取影库</strong>
          <span>加载 TMDB 配置和已添加的文件源</span>
        </div>
      </div>
    );
  }
  if (session.state !== 'signedIn') {
    return (
      <div className="content-page library-react">
        <section className="library-unauthenticated" aria-label="影库登录引导">
          <h2>你的电影，现在有了专属影库</h2>
          <p>登录后可手动匹配并打造自己的专属影库</p>
          <button type="button" className="primary-button" onClick={onLogin}>
            登录 115 生活
          </button>
        </section>
      </div>
    );
  }

  const { matched, counts, listed, manual } = view;
  const count = pageCount(listed.length);
  const current = Math.min(page, count);
  const shown = listed.slice((current - 1) * PAGE_SIZE, current * PAGE_SIZE);
  const line = listed.length === 0 ? `${listed.length} 部 · 暂无匹配内容` : `${listed.length} 部 · ${manual ? '手动排序' : '最新入库在前'} · 每页 30 部`;
  const goTo = (next: number) => {
    setPage(next);
    sectionTitle.current?.scrollIntoView({ behavior: 'smooth', block: 'start' });
  };
  const choose = (next: NavFilter) => {
    setFilter(next);
    setPage(1);
  };

  return (
    <div className="content-page library-react">
      <header className="content-head">
        <div>
          <h1>影库</h1>
          <p className="content-summary">从本地目录或 115 网络目录读取媒体，并使用 TMDB 自动匹配影片信息。</p>
        </div>
      </header>
      {error && (
        <p className="library-error" role="alert">
          {error}
        </p>
      )}
      <nav className="library-filter-bar" aria-label="影库筛选">
        {NAV_FILTERS.map((option) => (
          <button key={option.value} type="button" className={filter === option.value ? 'is-active' : ''} aria-pressed={filter === option.value} onClick={() => choose(option.value)}>
            {option.label}
            {(counts.get(option.value) ?? 0) > 0 && <small>{counts.get(option.value)}</small>}
          </button>
        ))}
      </nav>
      <section className="library-section">
        <h2 ref={sectionTitle}>{NAV_FILTERS.find((option) => option.value === filter)?.label}</h2>
        <p className="library-section-line">{line}</p>
        {matched.length === 0 ? (
          <div className="empty-state library-empty">
            <AppIcon name="film" />
            <strong>暂无已刮削内容</strong>
            <span>
              {snapshot.sources.length > 0
                ? '请在对应文件源上点击“扫描”，扫描完成后再点击“刮削未匹配”。已完成的其他文件源不会被重复处理。'
                : '先添加本地或 115 文件源，影库会在扫描后生成影片列表。'}
            </span>
          </div>
        ) : (
          <div className="library-poster-grid">
            {shown.map((collection) => (
              <PosterCard key={collection.key} collection={collection} />
            ))}
          </div>
        )}
        {count > 1 && (
          <nav className="library-pagination" aria-label="影集分页">
            <span>共 {listed.length} 部</span>
            <button type="button" className="ghost-button" disabled={current === 1} onClick={() => goTo(current - 1)}>
              上一页
            </button>
            {pagerItems(current, count).map((item, index) =>
              item === 'gap' ? (
                <span key={'gap' + index} className="library-page-gap">
                  …
                </span>
              ) : (
                <button key={item} type="button" className={'library-page' + (item === current ? ' is-current' : '')} aria-current={item === current ? 'page' : undefined} onClick={() => goTo(item)}>
                  {item}
                </button>
              ),
            )}
            <button type="button" className="ghost-button" disabled={current === count} onClick={() => goTo(current + 1)}>
              下一页
            </button>
            <span>
              第 {current} / {count} 页
            </span>
          </nav>
        )}
      </section>
    </div>
  );
}
