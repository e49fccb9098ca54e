// The film and TV library page: the head with the sources button and the index refresh, the
// navigation filters, 30 poster cards per page in the saved order with their menu, the pager, a
// collection's detail, and the dialogs of the source and edit sides. Titles and overviews from
// TMDB are shown as text.
import { useEffect, useRef, useState } from 'react';
import { AppIcon } from '../../components/AppIcon';
import type { SessionSnapshot } from '../../lib/commands/cloud';
import type { LibraryEntry, LibrarySource } from '../../lib/commands/library';
import { facetLabel } from './library-facets';
import { LibraryDetail } from './LibraryDetail';
import { LibraryFailedDialog, LibraryHistoryDialog, LibraryMetadataDialog } from './LibraryEditDialogs';
import { NAV_FILTERS } from './library-filters';
import { LibraryImmersion } from './LibraryImmersion';
import { LibraryIntroPosters } from './LibraryIntroPosters';
import { LibraryMatchDialog } from './LibraryMatchDialog';
import { PosterCard } from './LibraryPosterCard';
import { AddSourceDialog, SourceEntryButton, SourceManager, TmdbConfigPanel } from './LibrarySources';
import { groupCollections, immersionPosters, pageCount, PAGE_SIZE, pagerItems, type Collection } from './library-view';
import { useLibraryActions, type DialogState } from './useLibraryActions';
import { useCollectionOrder } from './useCollectionOrder';
import { useLibraryState } from './useLibraryState';
import { isFailedEntry } from './library-sources-view';
import { useLibraryView } from './useLibraryView';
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

// The library needs a 115 sign-in and a verified TMDB credential; these say so and what to do.
const LOCAL_ONLY_NOTE = '不登录也能看本地文件：在左侧“本地”页选择目录，即可直接浏览和播放。';
const SOURCES_NEED_TMDB =
  '媒体来源需要先配置 TMDB：请在下方填写 TMDB API Key 或 Read Access Token 并保存，验证通过后即可添加本地或 115 目录。';
const MENU_WIDTH = 190;
const MENU_HEIGHT = 284;

function menuPlace(x: number, y: number) {
  const left = x + MENU_WIDTH > window.innerWidth ? x - MENU_WIDTH : x;
  const top = y + MENU_HEIGHT > window.innerHeight ? y - MENU_HEIGHT : y;
  return {
    left: Math.max(0, Math.min(left, window.innerWidth - MENU_WIDTH)),
    top: Math.max(0, Math.min(top, window.innerHeight - MENU_HEIGHT)),
  };
}

export function LibraryPage({ session, showProgress, detailId, onDetail, onLogin, onEntries, onPlay }: Props) {
  const state = useLibraryState(onEntries);
  const { snapshot } = state;
  const [dialog, setDialog] = useState<DialogState>(null);
  const [menu, setMenu] = useState<{ collection: Collection; left: number; top: number } | null>(null);
  const [assetNotice, setAssetNotice] = useState('');
  const [immersion, setImmersion] = useState(false);
  const sectionTitle = useRef<HTMLHeadingElement>(null);
  const actions = useLibraryActions({ state, detailId, onDetail, onPlay, setDialog });
  const {
    favoriteSet,
    progress,
    preparing,
    pageScanId,
    toggleFavorite,
    markWatched,
    play,
    scan,
    refresh,
    sourceAdded,
    remove,
    rescrape,
  } = actions;
  const { view, filter, page, setPage, facetPanel, facetMenu, setFacetMenu, choose, chooseFacet } = useLibraryView(
    snapshot,
    actions.watch,
  );
  const order = useCollectionOrder(state, view?.all ?? [], view?.listed ?? []);

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    window.addEventListener('pointerdown', close);
    return () => window.removeEventListener('pointerdown', close);
  }, [menu]);

  const collectionOf = (entry: LibraryEntry): Collection => {
    const matched = view?.matched ?? [];
    return (
      groupCollections(matched).find((collection) => collection.entries.some((item) => item.id === entry.id)) ?? {
        key: 'entry:' + entry.id,
        entries: [entry],
        entry,
        addedAt: 0,
      }
    );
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
          <LibraryIntroPosters />
          <h2>你的电影，现在有了专属影库</h2>
          <p>登录后可手动匹配并打造自己的专属影库</p>
          <button type="button" className="primary-button" onClick={onLogin}>
            登录 115 生活
          </button>
          <p className="library-intro-note">{LOCAL_ONLY_NOTE}</p>
        </section>
      </div>
    );
  }

  const { matched, counts, listed, manual, all } = view;
  const detailEntry = detailId ? snapshot.entries.find((entry) => entry.id === detailId) : undefined;
  const detailCollection = detailEntry ? collectionOf(detailEntry) : null;
  const detailHeadline =
    detailEntry && detailCollection
      ? (detailCollection.entries.find((entry) => entry.id === detailEntry.id) ?? detailCollection.entries[0])
      : null;
  const failedEntries = snapshot.entries.filter(isFailedEntry);
  const unmatchedCount = failedEntries.length;
  // From one source the rescue opens at once; from several, the source manager lists each.
  const failedSources = [...new Set(failedEntries.map((entry) => entry.sourceId))];
  const failedOf = (sourceId: string) => failedEntries.filter((entry) => entry.sourceId === sourceId);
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
      {dialog?.type === 'add' && (
        <AddSourceDialog session={session} onLogin={onLogin} onAdded={sourceAdded} onClose={() => setDialog(null)} />
      )}
      {dialog?.type === 'failed' && (
        <LibraryFailedDialog
          entries={failedOf(dialog.sourceId)}
          onEdit={(entry, batch) => setDialog({ type: 'match', entry, batch })}
          onClose={() => setDialog(null)}
        />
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
        <LibraryHistoryDialog
          state={state}
          entryIds={detailCollection.entries.map((entry) => entry.id)}
          onRolledBack={() => setAssetNotice('真实文件名与影库索引已回滚。')}
          onClose={() => setDialog(null)}
        />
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
  const line =
    listed.length === 0
      ? `${listed.length} 部 · 暂无匹配内容`
      : `${listed.length} 部 · ${manual ? '手动排序' : '最新入库在前'} · 每页 30 部`;
  const goTo = (next: number) => {
    setPage(next);
    sectionTitle.current?.scrollIntoView({ behavior: 'smooth', block: 'start' });
  };
  const sectionName =
    filter === 'genres'
      ? view.facet
        ? facetLabel(view.facet.category) + '：' + view.facet.value
        : '影库内容'
      : NAV_FILTERS.find((option) => option.value === filter)?.label;
  const openFacetGroup = view.facets.find((group) => group.category === facetMenu);
  const posters = immersionPosters(all);
  const busy = Boolean(state.busy);
  const highest = (collection: Collection) =>
    Math.max(0, ...collection.entries.map((entry) => progress[entry.id] ?? 0));
  const menuCollection = menu?.collection;
  const menuItem = (label: string, action: () => void, extra: { danger?: boolean; title?: string } = {}) => (
    <button
      type="button"
      role="menuitem"
      className={extra.danger ? 'is-danger' : ''}
      data-tooltip={extra.title}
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
          <SourceEntryButton
            sources={snapshot.sources}
            progress={{ scan: state.scan, scrape: state.scrape, pageScanId }}
            onOpen={() => (snapshot.tmdb.verified ? setDialog({ type: 'sources' }) : state.setError(SOURCES_NEED_TMDB))}
          />
          <button
            type="button"
            className="ghost-button"
            disabled={busy}
            data-tooltip="核对索引、本地文件和 sidecar 资产，不会扫描 115 目录或重新刮削"
            onClick={() => void refresh()}
          >
            {state.busy === '正在刷新影库' ? (
              <>
                <span className="library-spinner" aria-hidden="true" />
                核对中
              </>
            ) : (
              '刷新影库'
            )}
          </button>
          <button
            type="button"
            className="ghost-button"
            disabled={posters.length === 0}
            data-tooltip={posters.length === 0 ? '暂无可展示海报' : '沉浸欣赏已刮削海报'}
            onClick={() => setImmersion(true)}
          >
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
              <button
                key={option.value}
                type="button"
                className={filter === option.value ? 'is-active' : ''}
                aria-pressed={filter === option.value}
                onClick={() => choose(option.value)}
              >
                {option.label}
                {(counts.get(option.value) ?? 0) > 0 && <small>{counts.get(option.value)}</small>}
              </button>
            ))}
            <button
              type="button"
              className={filter === 'genres' ? 'is-active' : ''}
              aria-pressed={filter === 'genres'}
              aria-expanded={facetPanel}
              onClick={() => choose('genres')}
            >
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
                        <button
                          type="button"
                          onClick={() => chooseFacet({ category: openFacetGroup.category, value: option.value })}
                        >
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
            {unmatchedCount > 0 && (
              <p className="library-unmatched-note" role="note">
                {`${unmatchedCount} 个文件没有在 TMDB 找到匹配，暂不列在影库中；可以手动匹配。`}
                <button
                  type="button"
                  className="ghost-button"
                  onClick={() =>
                    setDialog(
                      failedSources.length === 1 ? { type: 'failed', sourceId: failedSources[0] } : { type: 'sources' },
                    )
                  }
                >
                  处理未匹配文件
                </button>
              </p>
            )}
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
                    sortState={
                      order.dragging === collection.key
                        ? ' is-dragging'
                        : order.drop?.key === collection.key
                          ? ' is-drop-' + order.drop.side
                          : ''
                    }
                    onGripDown={(event) => order.gripDown(collection.key, event)}
                    onGripKey={(event) => order.gripKey(collection.key, event)}
                  />
                ))}
              </div>
            )}
            {count > 1 && (
              <nav className="library-pagination" aria-label="影集分页">
                <span>共 {listed.length} 部</span>
                <button
                  type="button"
                  className="ghost-button"
                  disabled={current === 1}
                  onClick={() => goTo(current - 1)}
                >
                  上一页
                </button>
                {pagerItems(current, count).map((item, index) =>
                  item === 'gap' ? (
                    <span key={'gap' + index} className="library-page-gap">
                      …
                    </span>
                  ) : (
                    <button
                      key={item}
                      type="button"
                      className={'library-page' + (item === current ? ' is-current' : '')}
                      aria-current={item === current ? 'page' : undefined}
                      onClick={() => goTo(item)}
                    >
                      {item}
                    </button>
                  ),
                )}
                <button
                  type="button"
                  className="ghost-button"
                  disabled={current === count}
                  onClick={() => goTo(current + 1)}
                >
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
        <div
          className="library-card-menu"
          role="menu"
          style={{ left: menu.left, top: menu.top }}
          onPointerDown={(event) => event.stopPropagation()}
        >
          {menuItem('播放', () => void play(menuCollection.entry))}
          {menuItem(
            menuCollection.entries.some((entry) => favoriteSet.has(entry.id)) ? '取消收藏' : '添加到收藏夹',
            () => toggleFavorite(menuCollection),
          )}
          {menuItem('标记为已观看', () => markWatched(menuCollection, true))}
          {menuItem('标记为未观看', () => markWatched(menuCollection, false))}
          <hr />
          {menuItem('编辑匹配', () =>
            setDialog({ type: 'match', entry: menuCollection.entry, batch: menuCollection.entries }),
          )}
          {menuItem('重新刮削当前内容', () => void rescrape(menuCollection), {
            title: '只重新刮削当前影集或影片，不扫描整个媒体源',
          })}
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
