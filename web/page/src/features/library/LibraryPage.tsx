// The film and TV library page: the head with the sources button and the index refresh, the
// navigation filters, 30 poster cards per page in the saved order with their menu, the pager, a
// collection's detail, and the dialogs of the source and edit sides. Titles and overviews from
// TMDB are shown as text.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type PointerEvent } from 'react';
import { AppIcon } from '../../components/AppIcon';
import type { SessionSnapshot } from '../../lib/commands/cloud';
import { commandErrorText } from '../../lib/commands/errors';
import { refreshLibraryIndex, rematchLibraryEntry, removeLibraryEntries, type LibraryEntry, type LibrarySnapshot, type LibrarySource } from '../../lib/commands/library';
import { resolveImageUrl, VIDEO_PLACEHOLDER } from '../../lib/media/images';
import { isExtra } from './library-detail-view';
import { facetCollections, facetGroups, facetLabel, facetStillOffered, type Facet, type FacetCategory } from './library-facets';
import { LibraryDetail } from './LibraryDetail';
import { LibraryFailedDialog, LibraryHistoryDialog, LibraryMetadataDialog } from './LibraryEditDialogs';
import { filteredCollections, matchedEntries, NAV_FILTERS, type NavFilter } from './library-filters';
import { LibraryImmersion } from './LibraryImmersion';
import { LibraryMatchDialog } from './LibraryMatchDialog';
import { AddSourceDialog, scanSource, SourceEntryButton, SourceManager, TmdbConfigPanel } from './LibrarySources';
import { refreshSummary } from './library-sources-view';
import { readFavorites, readProgress, writeFavorites, writeProgress } from './library-store';
import { applySavedOrder, displayKind, episodeToken, groupCollections, immersionPosters, isManualOrder, pageCount, PAGE_SIZE, pagerItems, type Collection } from './library-view';
import { useCollectionOrder } from './useCollectionOrder';
import { useLibraryState } from './useLibraryState';
import { useLocalAccent } from './useLocalAccent';
import './LibraryPage.css';

interface Props {
  session: SessionSnapshot;
  showProgress: boolean;
  detailId: string | null;
  onDetail: (entryId: string | null) => void;
  onLogin: () => void;
  onEntries: (entries: LibraryEntry[]) => void;
  onPlay: (entry: LibraryEntry, list?: LibraryEntry[]) => Promise<void>;
}

type DialogState =
  | { type: 'sources' }
  | { type: 'add' }
  | { type: 'failed'; sourceId: string }
  | { type: 'match'; entry: LibraryEntry; batch: LibraryEntry[]; error?: string }
  | { type: 'metadata' }
  | { type: 'history' }
  | null;

function PosterImage({ entry }: { entry: LibraryEntry }) {
  const candidates = [entry.posterUrl, entry.thumbnail].filter((url): url is string => Boolean(url));
  const [failed, setFailed] = useState(0);
  const url = candidates[failed];
  return <img src={url ? resolveImageUrl(url) : VIDEO_PLACEHOLDER} alt="" loading="lazy" onError={() => url && setFailed(failed + 1)} />;
}

// Distinct episodes of a series, extras left out; files without a token count one each.
function episodeCount(collection: Collection): number {
  return new Set(collection.entries.filter((entry) => !isExtra(entry)).map((entry) => episodeToken(entry.fileName)?.text ?? entry.id)).size;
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

function PosterCard({ collection, progress, preparing, onOpen, onPlay, onMenu, sortState, onGripDown, onGripKey }: CardProps) {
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
    <article className={'library-poster-card' + sortState} data-key={collection.key} data-ambient-rgb={accent} onClick={onOpen} onContextMenu={menu}>
      <div className="library-poster">
        <button type="button" className="library-poster-grip" aria-label={'拖动排序：' + title} onPointerDown={onGripDown} onKeyDown={onGripKey} onClick={(event) => event.stopPropagation()}>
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
        <small>{[entry.year ? String(entry.year) : '未匹配年份', kind, episodes > 1 ? `${episodes} 集` : ''].filter(Boolean).join(' · ')}</small>
        <small>{entry.sourceType === 'local' ? '本地文件' : '115生活'}</small>
      </div>
    </article>
  );
}

const MENU_WIDTH = 190;
const MENU_HEIGHT = 284;

function menuPlace(x: number, y: number) {
  const left = x + MENU_WIDTH > window.innerWidth ? x - MENU_WIDTH : x;
  const top = y + MENU_HEIGHT > window.innerHeight ? y - MENU_HEIGHT : y;
  return { left: Math.max(0, Math.min(left, window.innerWidth - MENU_WIDTH)), top: Math.max(0, Math.min(top, window.innerHeight - MENU_HEIGHT)) };
}

export function LibraryPage({ session, showProgress, detailId, onDetail, onLogin, onEntries, onPlay }: Props) {
  const state = useLibraryState(onEntries);
  const { snapshot } = state;
  const [filter, setFilter] = useState<NavFilter | 'genres'>('recent');
  const [page, setPage] = useState(1);
  const [favorites, setFavorites] = useState(() => readFavorites());
  const [progress, setProgress] = useState(() => readProgress());
  const [preparing, setPreparing] = useState<string | null>(null);
  const [dialog, setDialog] = useState<DialogState>(null);
  const [pageScanId, setPageScanId] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ collection: Collection; left: number; top: number } | null>(null);
  const [assetNotice, setAssetNotice] = useState('');
  const [immersion, setImmersion] = useState(false);
  const [facet, setFacet] = useState<Facet | null>(null);
  const [facetPanel, setFacetPanel] = useState(false);
  const [facetMenu, setFacetMenu] = useState<FacetCategory | null>(null);
  const sectionTitle = useRef<HTMLHeadingElement>(null);

  const favoriteSet = useMemo(() => new Set(favorites), [favorites]);
  const watch = useMemo(() => ({ favorites: favoriteSet, progress }), [favoriteSet, progress]);
  // Grouping and counts are recomputed only when the snapshot, the filter or the watch state change.
  const view = useMemo(() => {
    if (!snapshot) return null;
    const matched = matchedEntries(snapshot.entries);
    const grouped = filteredCollections(matched, 'recent', watch);
    const all = applySavedOrder(grouped, snapshot.groupOrder);
    const counts = new Map(NAV_FILTERS.map((option) => [option.value, option.value === 'recent' ? all.length : filteredCollections(matched, option.value, watch).length]));
    const facets = facetGroups(grouped);
    const chosen = facet && facetStillOffered(facets, facet) ? facet : null;
    const kept = filter === 'genres' ? facetCollections(matched, chosen) : filter === 'recent' ? grouped : filteredCollections(matched, filter, watch);
    return { matched, all, counts, facets, facet: chosen, listed: applySavedOrder(kept, snapshot.groupOrder), manual: isManualOrder(all, snapshot.groupOrder) };
  }, [snapshot, filter, watch, facet]);
  const order = useCollectionOrder(state, view?.all ?? [], view?.listed ?? []);

  useEffect(() => {
    if (!facetMenu) return;
    const onKey = (event: globalThis.KeyboardEvent) => event.key === 'Escape' && setFacetMenu(null);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [facetMenu]);

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    window.addEventListener('pointerdown', close);
    return () => window.removeEventListener('pointerdown', close);
  }, [menu]);

  const changeFavorites = (next: string[]) => {
    setFavorites(next);
    writeFavorites(next);
  };
  const changeProgress = (next: Record<string, number>) => {
    setProgress(next);
    writeProgress(next);
  };
  const toggleFavorite = (collection: Collection) => {
    const ids = collection.entries.map((entry) => entry.id);
    if (ids.some((id) => favoriteSet.has(id))) changeFavorites(favorites.filter((id) => !ids.includes(id)));
    else changeFavorites([...favorites, collection.entry.id]);
  };
  const markWatched = (collection: Collection, watched: boolean) => {
    const next = { ...progress };
    for (const entry of collection.entries) next[entry.id] = watched ? 1 : 0;
    changeProgress(next);
  };

  const play = useCallback(
    async (entry: LibraryEntry, list?: LibraryEntry[]) => {
      if (preparing) return;
      setPreparing(entry.id);
      setProgress((current) => {
        const next = { ...current, [entry.id]: Math.max(current[entry.id] ?? 0, 0.01) };
        writeProgress(next);
        return next;
      });
      try {
        await onPlay(entry, list);
      } finally {
        setPreparing(null);
      }
    },
    [preparing, onPlay],
  );

  const collectionOf = (entry: LibraryEntry): Collection => {
    const matched = view?.matched ?? [];
    return groupCollections(matched).find((collection) => collection.entries.some((item) => item.id === entry.id)) ?? { key: 'entry:' + entry.id, entries: [entry], entry, addedAt: 0 };
  };

  const scan = async (sourceId: string, label: string) => {
    setPageScanId(sourceId);
    await scanSource(state, sourceId, label);
    setPageScanId(null);
  };
  const refresh = async () => {
    if (state.busy) return;
    state.setBusy('正在刷新影库');
    state.setError('');
    state.showNotice('正在刷新影库', '正在核对索引、本地文件和 sidecar 资产…', true);
    try {
      const { snapshot: next, report } = await refreshLibraryIndex();
      state.setSnapshot(next);
      state.showNotice('影库刷新完成', refreshSummary(report, groupCollections(matchedEntries(next.entries)).length));
    } catch (failure) {
      const message = commandErrorText(failure, '影库刷新失败');
      state.setError(message);
      state.showNotice('影库刷新失败', message);
    }
    state.setBusy('');
  };
  const sourceAdded = (added: LibrarySnapshot, sourceId: string | null) => {
    state.setSnapshot(added);
    if (!sourceId) return setDialog(null);
    setDialog({ type: 'sources' });
    state.setScrape(null);
    void scan(sourceId, '正在扫描新文件源');
  };

  const remove = async (collection: Collection) => {
    const title = collection.entry.title || collection.entry.fileName;
    const ids = collection.entries.map((entry) => entry.id);
    if (!window.confirm(`从影库中移除“${title}”及其 ${ids.length} 个文件？原始文件不会被删除。`)) return;
    if (!(await state.run(() => removeLibraryEntries(ids), '正在移除影集'))) return;
    changeFavorites(favorites.filter((id) => !ids.includes(id)));
    changeProgress(Object.fromEntries(Object.entries(progress).filter(([id]) => !ids.includes(id))));
    if (detailId && ids.includes(detailId)) onDetail(null);
  };

  const rescrape = async (collection: Collection) => {
    if (state.busy) return;
    const first = collection.entries[0];
    const object = displayKind(first) === '电视剧' ? '当前影集' : '当前影片';
    if (typeof first.tmdbId !== 'number') {
      setDialog({ type: 'match', entry: first, batch: collection.entries, error: `${object}没有可复用的 TMDB 匹配，请先选择正确候选。` });
      return;
    }
    const count = collection.entries.length;
    if (!window.confirm(`仅重新刮削${object}的 ${count} 个文件，不会扫描或处理整个媒体源。是否继续？`)) return;
    const label = '正在重新刮削' + object;
    state.setBusy(label);
    state.showNotice(label, `共 ${count} 个文件，将按顺序更新，不会扫描整个媒体源`, true);
    const failures: string[] = [];
    let done = 0;
    for (const entry of collection.entries) {
      try {
        const matchName = first.matchName || first.title || entry.matchName || entry.title || '';
        state.setSnapshot(await rematchLibraryEntry({ entryId: entry.id, matchName, fileName: null, renameOriginal: false, tmdbId: first.tmdbId, tmdbKind: displayKind(first) }));
        done += 1;
      } catch (failure) {
        failures.push(`${entry.fileName}：${commandErrorText(failure, '重新刮削失败')}`);
      }
    }
    if (failures.length > 0) {
      state.showNotice(`${object}重新刮削完成`, `成功 ${done}/${count}，失败 ${failures.length}；可通过“编辑匹配”继续补救`);
      state.setError(failures.slice(0, 2).join('；'));
    } else {
      state.showNotice(`${object}重新刮削完成`, `${count} 个文件已更新，整个媒体源未被重新扫描`);
    }
    state.setBusy('');
  };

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

  const { matched, counts, listed, manual, all } = view;
  const detailEntry = detailId ? snapshot.entries.find((entry) => entry.id === detailId) : undefined;
  const detailCollection = detailEntry ? collectionOf(detailEntry) : null;
  const detailHeadline = detailEntry && detailCollection ? (detailCollection.entries.find((entry) => entry.id === detailEntry.id) ?? detailCollection.entries[0]) : null;
  const failedOf = (sourceId: string) => snapshot.entries.filter((entry) => entry.sourceId === sourceId && (entry.scrapeState === 'unmatched' || entry.scrapeState === 'error'));
  const closeImmersion = () => setImmersion(false);
  const openDetail = (entry: LibraryEntry) => {
    setAssetNotice('');
    onDetail(entry.id);
  };

  const notice = state.notice && (
    <div className="library-refresh-notice" role="status">
      <span className={state.notice.busy ? 'library-spinner' : 'library-check-mark'} aria-hidden="true" />
      <span>
        <strong>{state.notice.title}</strong>
        <small>{state.notice.detail}</small>
      </span>
    </div>
  );

  const dialogs = (
    <>
      {dialog?.type === 'sources' && snapshot.tmdb.verified && (
        <SourceManager
          state={state}
          pageScanId={pageScanId}
          onScan={(source: LibrarySource) => void scan(source.id, '正在扫描 ' + source.name)}
          onAdd={() => setDialog({ type: 'add' })}
          onRefresh={() => void refresh()}
          onFailures={(source) => setDialog({ type: 'failed', sourceId: source.id })}
          onRemoved={() => onDetail(null)}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog?.type === 'add' && <AddSourceDialog session={session} onLogin={onLogin} onAdded={sourceAdded} onClose={() => setDialog(null)} />}
      {dialog?.type === 'failed' && (
        <LibraryFailedDialog entries={failedOf(dialog.sourceId)} onEdit={(entry, batch) => setDialog({ type: 'match', entry, batch })} onClose={() => setDialog(null)} />
      )}
      {dialog?.type === 'match' && (
        <LibraryMatchDialog
          key={dialog.entry.id}
          state={state}
          entry={dialog.entry}
          batch={dialog.batch}
          initialError={dialog.error}
          progress={state.rematch}
          onDone={() => {
            setDialog(null);
            onDetail(null);
          }}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog?.type === 'metadata' && detailCollection && detailHeadline && (
        <LibraryMetadataDialog
          state={state}
          headline={detailHeadline}
          entries={detailCollection.entries}
          onSaved={() => {
            setDialog(null);
            setAssetNotice('元数据与字段锁定已保存。');
          }}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog?.type === 'history' && detailCollection && (
        <LibraryHistoryDialog state={state} entryIds={detailCollection.entries.map((entry) => entry.id)} onRolledBack={() => setAssetNotice('真实文件名与影库索引已回滚。')} onClose={() => setDialog(null)} />
      )}
    </>
  );

  if (detailCollection && detailHeadline) {
    const at = all.findIndex((collection) => collection.key === detailCollection.key);
    return (
      <div className="content-page library-react">
        {state.error && (
          <p className="library-error" role="alert">
            {state.error}
          </p>
        )}
        <LibraryDetail
          state={state}
          collection={detailCollection}
          headline={detailHeadline}
          previous={at > 0 ? all[at - 1] : null}
          next={at >= 0 && at < all.length - 1 ? all[at + 1] : null}
          preparing={preparing}
          favorite={detailCollection.entries.some((entry) => favoriteSet.has(entry.id))}
          assetNotice={assetNotice}
          onAssetNotice={setAssetNotice}
          onOpen={openDetail}
          onPlay={(entry, list) => void play(entry, list)}
          onFavorite={() => toggleFavorite(detailCollection)}
          onEditMatch={() => setDialog({ type: 'match', entry: detailHeadline, batch: detailCollection.entries })}
          onEditMetadata={() => setDialog({ type: 'metadata' })}
          onRescrape={() => void rescrape(detailCollection)}
          onHistory={() => setDialog({ type: 'history' })}
          dialogOpen={dialog !== null}
        />
        {notice}
        {dialogs}
      </div>
    );
  }

  const count = pageCount(listed.length);
  const current = Math.min(page, count);
  const shown = listed.slice((current - 1) * PAGE_SIZE, current * PAGE_SIZE);
  const line = listed.length === 0 ? `${listed.length} 部 · 暂无匹配内容` : `${listed.length} 部 · ${manual ? '手动排序' : '最新入库在前'} · 每页 30 部`;
  const goTo = (next: number) => {
    setPage(next);
    sectionTitle.current?.scrollIntoView({ behavior: 'smooth', block: 'start' });
  };
  const choose = (next: NavFilter | 'genres') => {
    if (next === 'genres') {
      setFilter('genres');
      setFacetPanel(!facetPanel);
      return;
    }
    setFilter(next);
    setFacet(null);
    setFacetPanel(false);
    setFacetMenu(null);
    setPage(1);
  };
  const chooseFacet = (next: Facet | null) => {
    setFacet(next);
    setFacetMenu(null);
    setPage(1);
  };
  const sectionName =
    filter === 'genres' ? (view.facet ? facetLabel(view.facet.category) + '：' + view.facet.value : '影库内容') : NAV_FILTERS.find((option) => option.value === filter)?.label;
  const openFacetGroup = view.facets.find((group) => group.category === facetMenu);
  const posters = immersionPosters(all);
  const busy = Boolean(state.busy);
  const highest = (collection: Collection) => Math.max(0, ...collection.entries.map((entry) => progress[entry.id] ?? 0));
  const menuCollection = menu?.collection;
  const menuItem = (label: string, action: () => void, extra: { danger?: boolean; title?: string } = {}) => (
    <button
      type="button"
      role="menuitem"
      className={extra.danger ? 'is-danger' : ''}
      title={extra.title}
      onClick={() => {
        setMenu(null);
        action();
      }}
    >
      {label}
    </button>
  );

  return (
    <div className="content-page library-react">
      <header className="content-head library-head">
        <div>
          <h1>影库</h1>
          <p className="content-summary">从本地目录或 115 网络目录读取媒体，并使用 TMDB 自动匹配影片信息。</p>
        </div>
        <div className="library-head-actions">
          <SourceEntryButton sources={snapshot.sources} progress={{ scan: state.scan, scrape: state.scrape, pageScanId }} onOpen={() => snapshot.tmdb.verified && setDialog({ type: 'sources' })} />
          <button type="button" className="ghost-button" disabled={busy} title="核对索引、本地文件和 sidecar 资产，不会扫描 115 目录或重新刮削" onClick={() => void refresh()}>
            {state.busy === '正在刷新影库' ? (
              <>
                <span className="library-spinner" aria-hidden="true" />
                核对中
              </>
            ) : (
              '刷新影库'
            )}
          </button>
          <button type="button" className="ghost-button" disabled={posters.length === 0} title={posters.length === 0 ? '暂无可展示海报' : '沉浸欣赏已刮削海报'} onClick={() => setImmersion(true)}>
            沉浸模式
          </button>
        </div>
      </header>
      {state.error && (
        <p className="library-error" role="alert">
          {state.error}
        </p>
      )}
      {!snapshot.tmdb.verified ? (
        <TmdbConfigPanel state={state} />
      ) : (
        <>
          <nav className="library-filter-bar" aria-label="影库筛选">
            {NAV_FILTERS.map((option) => (
              <button key={option.value} type="button" className={filter === option.value ? 'is-active' : ''} aria-pressed={filter === option.value} onClick={() => choose(option.value)}>
                {option.label}
                {(counts.get(option.value) ?? 0) > 0 && <small>{counts.get(option.value)}</small>}
              </button>
            ))}
            <button type="button" className={filter === 'genres' ? 'is-active' : ''} aria-pressed={filter === 'genres'} aria-expanded={facetPanel} onClick={() => choose('genres')}>
              类型
            </button>
          </nav>
          {facetPanel && (
            <div className="library-facet-filter" role="group" aria-label="按类型筛选">
              <button type="button" className={view.facet ? '' : 'is-active'} onClick={() => chooseFacet(null)}>
                全部类型
              </button>
              {view.facets.map((group) => (
                <button
                  key={group.category}
                  type="button"
                  className={view.facet?.category === group.category ? 'is-active' : ''}
                  aria-expanded={facetMenu === group.category}
                  onClick={() => setFacetMenu(facetMenu === group.category ? null : group.category)}
                >
                  {group.label}
                  {view.facet?.category === group.category && <small>{view.facet.value}</small>}
                </button>
              ))}
              {openFacetGroup && (
                <div className="library-facet-menu">
                  <div className="library-facet-menu-head">
                    <strong>{openFacetGroup.label}</strong>
                    <small>{openFacetGroup.options.length} 个选项</small>
                  </div>
                  <ul aria-label={'选择' + openFacetGroup.label}>
                    {openFacetGroup.options.map((option) => (
                      <li key={option.value}>
                        <button type="button" onClick={() => chooseFacet({ category: openFacetGroup.category, value: option.value })}>
                          <span>{option.value}</span>
                          <small>{option.count}</small>
                        </button>
                      </li>
                    ))}
                  </ul>
                </div>
              )}
            </div>
          )}
          <section className="library-section">
            <div className="library-section-head">
              <div>
                <h2 ref={sectionTitle}>{sectionName}</h2>
                <p className="library-section-line">{line}</p>
              </div>
              {manual && (
                <button type="button" className="ghost-button" disabled={order.saving} onClick={order.reset}>
                  恢复最新入库排序
                </button>
              )}
            </div>
            {matched.length === 0 ? (
              <div className="empty-state library-empty">
                <AppIcon name="film" />
                <strong>暂无已刮削内容</strong>
                <span>
                  {snapshot.sources.length > 0
                    ? '请在对应文件源上点击“扫描”，扫描完成后再点击“开始刮削”。已完成的其他文件源不会被重复处理。'
                    : '先添加本地或 115 文件源，影库会在扫描后生成影片列表。'}
                </span>
                <button type="button" className="primary-button" onClick={() => setDialog({ type: 'add' })}>
                  添加文件源
                </button>
              </div>
            ) : (
              <div className="library-poster-grid">
                {shown.map((collection) => (
                  <PosterCard
                    key={collection.key}
                    collection={collection}
                    progress={showProgress ? highest(collection) : 0}
                    preparing={preparing === collection.entry.id}
                    onOpen={() => openDetail(collection.entry)}
                    onPlay={() => void play(collection.entry)}
                    onMenu={(x, y) => setMenu({ collection, ...menuPlace(x, y) })}
                    sortState={order.dragging === collection.key ? ' is-dragging' : order.drop?.key === collection.key ? ' is-drop-' + order.drop.side : ''}
                    onGripDown={(event) => order.gripDown(collection.key, event)}
                    onGripKey={(event) => order.gripKey(collection.key, event)}
                  />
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
        </>
      )}
      {menu && menuCollection && (
        <div className="library-card-menu" role="menu" style={{ left: menu.left, top: menu.top }} onPointerDown={(event) => event.stopPropagation()}>
          {menuItem('播放', () => void play(menuCollection.entry))}
          {menuItem(menuCollection.entries.some((entry) => favoriteSet.has(entry.id)) ? '取消收藏' : '添加到收藏夹', () => toggleFavorite(menuCollection))}
          {menuItem('标记为已观看', () => markWatched(menuCollection, true))}
          {menuItem('标记为未观看', () => markWatched(menuCollection, false))}
          <hr />
          {menuItem('编辑匹配', () => setDialog({ type: 'match', entry: menuCollection.entry, batch: menuCollection.entries }))}
          {menuItem('重新刮削当前内容', () => void rescrape(menuCollection), { title: '只重新刮削当前影集或影片，不扫描整个媒体源' })}
          <hr />
          {menuItem('从影库中移除', () => void remove(menuCollection), { danger: true })}
        </div>
      )}
      {immersion && <LibraryImmersion posters={posters} onOpen={openDetail} onClose={closeImmersion} />}
      {notice}
      {dialogs}
    </div>
  );
}
