// The local media page: watched folders, their scans and their files, with filters, search,
// sorting, posters, favourites and watch state. Every change goes through a local-media command
// whose answer replaces the catalog.
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { AppIcon } from '../../components/AppIcon';
import { listenEvent } from '../../lib/bridge/bridge';
import { chooseDirectory } from '../../lib/bridge/window-ops';
import { localMediaErrorText } from '../../lib/commands/errors';
import {
  addLocalSource,
  getCachedImageColor,
  getLocalCatalog,
  getLocalMediaPoster,
  removeLocalEntry,
  removeLocalSources,
  scanLocalSource,
  type LocalCatalog,
  type LocalMediaEntry,
  type LocalSource,
} from '../../lib/commands/local';
import { formatBytes, formatDuration } from '../../lib/media/format';
import { placeholderPoster, resolveImageUrl } from '../../lib/media/images';
import type { MediaItem } from '../../lib/media/media-item';
import type { RecentEntry } from '../../lib/storage/recent-entry';
import {
  entryItem,
  entryPlaylist,
  flippedMenu,
  isWatched,
  listedEntries,
  managerStateText,
  MEDIA_TABS,
  recentByPath,
  removeQuestion,
  SECTION_TITLES,
  sourceName,
  sourceStateText,
  SORTS,
  watchFraction,
  type LocalSort,
  type MediaFilter,
} from './local-view';
import './LocalDialogs.css';
import './LocalMediaPage.css';

interface Props {
  recent: readonly RecentEntry[];
  viewMode: 'list' | 'grid';
  onViewMode: (mode: 'list' | 'grid') => void;
  onOpenFile: () => void;
  onPlay: (item: MediaItem, playlist: MediaItem[]) => void;
  onReveal: (path: string) => void;
  onFavorite: (path: string, favorite: boolean) => void;
  onWatched: (item: MediaItem, watched: boolean) => void;
}

const EMPTY_CATALOG: LocalCatalog = { sources: [], entries: [] };

function LocalPoster({ entry }: { entry: LocalMediaEntry }) {
  const kind = entry.mediaType === 'audio' ? '音乐' : '视频';
  const [poster, setPoster] = useState<string | null>(null);
  const frame = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const element = frame.current;
    let live = true;
    const ask = () =>
      getLocalMediaPoster(entry.path).then(
        (found) => {
          if (!live || !found) return;
          setPoster(found);
          getCachedImageColor(found).then(
            (rgb) => live && rgb && element?.setAttribute('data-ambient-rgb', `${rgb.r},${rgb.g},${rgb.b}`),
            () => {},
          );
        },
        () => {},
      );
    if (!element || typeof IntersectionObserver === 'undefined') {
      void ask();
      return () => {
        live = false;
      };
    }
    const observer = new IntersectionObserver(
      (seen) => {
        if (!seen.some((record) => record.isIntersecting)) return;
        observer.disconnect();
        void ask();
      },
      { rootMargin: '240px' },
    );
    observer.observe(element);
    return () => {
      live = false;
      observer.disconnect();
    };
  }, [entry.path]);
  return (
    <div ref={frame} className={'local-poster local-poster-' + entry.mediaType}>
      <img src={poster ? resolveImageUrl(poster) : placeholderPoster(kind)} alt="" loading="lazy" />
      <span className="local-poster-badge">{kind}</span>
    </div>
  );
}

export function LocalMediaPage(props: Props) {
  const [catalog, setCatalog] = useState<LocalCatalog>(EMPTY_CATALOG);
  const [source, setSource] = useState('all');
  const [filter, setFilter] = useState<MediaFilter>('all');
  const [sort, setSort] = useState<LocalSort>('recent');
  const [search, setSearch] = useState('');
  const [busy, setBusy] = useState('');
  const [error, setError] = useState('');
  const [progress, setProgress] = useState<{ sourceId: string; scanned: number } | null>(null);
  const [managerOpen, setManagerOpen] = useState(false);
  const [managed, setManaged] = useState<ReadonlySet<string>>(new Set());
  const [menu, setMenu] = useState<{ entry: LocalMediaEntry; x: number; y: number } | null>(null);

  useEffect(() => {
    let live = true;
    getLocalCatalog().then(
      (loaded) => live && setCatalog(loaded),
      (failure) => live && setError(localMediaErrorText(failure, '本地媒体目录读取失败')),
    );
    const stop = listenEvent<{ sourceId: string; scanned: number }>(
      'local:scan-progress',
      (event) => live && setProgress(event.payload),
    );
    return () => {
      live = false;
      void stop.then((unsubscribe) => unsubscribe());
    };
  }, []);

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && close();
    window.addEventListener('pointerdown', close);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('pointerdown', close);
      window.removeEventListener('keydown', onKey);
    };
  }, [menu]);

  const played = recentByPath(props.recent);
  const listed = listedEntries(catalog.entries, played, { source, filter, sort, search });
  const selectedSource = catalog.sources.find((item) => item.id === source);
  const hasFolders = catalog.sources.length > 0;

  // An operation: busy text, cleared error, the command, and its catalog replacing the shown one.
  const run = async (
    text: string,
    fallback: string,
    work: () => Promise<LocalCatalog>,
  ): Promise<LocalCatalog | null> => {
    setBusy(text);
    setError('');
    try {
      const next = await work();
      setCatalog(next);
      setManaged((current) => new Set([...current].filter((id) => next.sources.some((item) => item.id === id))));
      return next;
    } catch (failure) {
      setError(localMediaErrorText(failure, fallback));
      return null;
    } finally {
      setBusy('');
    }
  };
  const scan = (item: LocalSource) =>
    run(`正在扫描 ${item.name}`, `扫描 ${item.name} 失败`, () => scanLocalSource(item.id));

  const addFolder = async () => {
    const chosen = await chooseDirectory().catch(() => null);
    if (typeof chosen !== 'string' || !chosen) return;
    const next = await run('正在添加本地目录', '本地媒体操作失败', () => addLocalSource(chosen));
    const added = next?.sources.find((item) => item.root === chosen) ?? next?.sources.at(-1);
    if (!added) return;
    setSource('all');
    await scan(added);
  };
  const rescan = async () => {
    const targets = selectedSource ? [selectedSource] : catalog.sources;
    for (const item of targets) if (!(await scan(item))) return;
  };
  const removeFolders = async (ids: readonly string[]) => {
    const targets = catalog.sources.filter((item) => ids.includes(item.id));
    if (targets.length === 0 || !window.confirm(removeQuestion(targets))) return;
    const next = await run('正在移除目录', '本地媒体操作失败', () =>
      removeLocalSources(targets.map((item) => item.id)),
    );
    if (!next) return;
    setManaged((current) => new Set([...current].filter((id) => !ids.includes(id))));
    if (ids.includes(source)) setSource('all');
    if (next.sources.length === 0) setManagerOpen(false);
  };
  const removeEntry = (entry: LocalMediaEntry) => {
    if (!window.confirm(`从本地媒体中移除“${entry.fileName}”？不会删除原文件。`)) return;
    setMenu(null);
    void run('正在移除媒体', '本地媒体移除失败', () => removeLocalEntry(entry.id));
  };
  const copyPath = (entry: LocalMediaEntry) => {
    const clipboard = navigator.clipboard as Clipboard | undefined;
    const fail = () => setError('文件路径复制失败，请检查系统剪贴板权限');
    if (!clipboard) return fail();
    clipboard.writeText(entry.path).catch(fail);
  };
  const play = (entry: LocalMediaEntry) =>
    props.onPlay(
      entryItem(entry, sourceName(catalog, entry.sourceId), played),
      entryPlaylist(entry, listed, catalog, played),
    );
  const openMenu = (event: MouseEvent, entry: LocalMediaEntry) => {
    event.preventDefault();
    event.stopPropagation();
    setMenu({
      entry,
      ...flippedMenu(
        event.clientX,
        event.clientY,
        { width: 190, height: 242 },
        { width: window.innerWidth, height: window.innerHeight },
      ),
    });
  };

  const head = selectedSource
    ? selectedSource.root
    : hasFolders
      ? `全部文件夹 · ${catalog.sources.length} 个目录`
      : '管理已添加的本地目录';
  const stateText = busy
    ? busy + (progress && progress.sourceId === source ? ` · 已找到 ${progress.scanned} 项` : '')
    : selectedSource
      ? sourceStateText(selectedSource)
      : `${catalog.sources.length} 个目录 · ${catalog.entries.length} 项`;

  const statusLine = (entry: LocalMediaEntry, grid: boolean) => {
    const record = played.get(entry.path);
    if (isWatched(record)) return '已观看';
    const fraction = watchFraction(record);
    if (grid) {
      if (record && record.position > 0) return '继续观看 ' + formatDuration(record.position);
      return `${formatBytes(entry.size)} · ${sourceName(catalog, entry.sourceId)}`;
    }
    return fraction > 0 ? `已播放 ${Math.round(fraction * 100)}%` : sourceName(catalog, entry.sourceId);
  };
  const more = (entry: LocalMediaEntry) => (
    <button
      type="button"
      className="local-more"
      aria-label="更多操作"
      data-tooltip="更多操作"
      onClick={(event) => openMenu(event, entry)}
    >
      <AppIcon name="more" />
    </button>
  );
  const cardProps = (entry: LocalMediaEntry) => ({
    tabIndex: 0,
    onClick: () => play(entry),
    onContextMenu: (event: MouseEvent) => openMenu(event, entry),
    onKeyDown: (event: React.KeyboardEvent) => {
      if (event.target !== event.currentTarget || (event.key !== 'Enter' && event.key !== ' ')) return;
      event.preventDefault();
      play(entry);
    },
  });

  const menuEntry = menu?.entry;
  const menuRecord = menuEntry ? played.get(menuEntry.path) : undefined;
  return (
    <div className="content-page local-library-page">
      <header className="content-head">
        <div>
          <h1>本地媒体</h1>
          <p className="content-summary">{head + (hasFolders ? ` · ${listed.length} 项` : '')}</p>
        </div>
        <div className="content-actions">
          <button type="button" className="ghost-button" onClick={props.onOpenFile}>
            <AppIcon name="file-play" />
            打开文件
          </button>
          <button type="button" className="primary-button" onClick={() => void addFolder()}>
            <AppIcon name="folder" />
            添加文件夹
          </button>
        </div>
      </header>

      <div className="local-toolbar">
        <select aria-label="选择本地来源" value={source} onChange={(event) => setSource(event.target.value)}>
          <option value="all">全部文件夹 · {catalog.entries.length} 项</option>
          {catalog.sources.map((item) => (
            <option key={item.id} value={item.id}>
              {item.name} · {item.itemCount ?? 0} 项
            </option>
          ))}
        </select>
        <button type="button" className="ghost-button" disabled={!hasFolders} onClick={() => setManagerOpen(true)}>
          管理文件夹 {catalog.sources.length}
        </button>
        <div className="local-tabs" role="tablist" aria-label="本地媒体筛选">
          {MEDIA_TABS.map((tab) => (
            <button
              key={tab.value}
              type="button"
              role="tab"
              aria-selected={filter === tab.value}
              className={filter === tab.value ? 'is-active' : ''}
              onClick={() => setFilter(tab.value)}
            >
              {tab.label}
            </button>
          ))}
        </div>
        <select aria-label="排序" value={sort} onChange={(event) => setSort(event.target.value as LocalSort)}>
          {SORTS.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
        <div className="local-view-switch">
          <button
            type="button"
            aria-label="列表视图"
            data-tooltip="列表视图"
            aria-pressed={props.viewMode === 'list'}
            className={props.viewMode === 'list' ? 'is-active' : ''}
            onClick={() => props.onViewMode('list')}
          >
            <AppIcon name="list" />
          </button>
          <button
            type="button"
            aria-label="网格视图"
            data-tooltip="网格视图"
            aria-pressed={props.viewMode === 'grid'}
            className={props.viewMode === 'grid' ? 'is-active' : ''}
            onClick={() => props.onViewMode('grid')}
          >
            <AppIcon name="grid" />
          </button>
        </div>
      </div>

      <div className="local-subbar">
        <input
          className="local-search"
          aria-label="搜索本地媒体"
          placeholder="搜索本地媒体"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <span className="local-state">
          {busy && <span className="local-busy-dot" aria-hidden="true" />}
          {stateText}
        </span>
        {selectedSource && (
          <button
            type="button"
            className="ghost-button"
            disabled={Boolean(busy)}
            onClick={() => void removeFolders([selectedSource.id])}
          >
            移除目录
          </button>
        )}
        <button
          type="button"
          className="ghost-button"
          disabled={Boolean(busy) || !hasFolders}
          onClick={() => void rescan()}
        >
          重新扫描
        </button>
      </div>

      {error && (
        <div className="local-error" role="alert">
          <span>{error}</span>
          <button type="button" className="ghost-button" onClick={() => setError('')}>
            关闭
          </button>
        </div>
      )}

      {!hasFolders ? (
        <div className="empty-state local-onboarding">
          <strong>还没有本地媒体</strong>
          <span>打开单个文件立即播放，或添加一个文件夹建立本地媒体库。</span>
          <div className="content-actions">
            <button type="button" className="ghost-button" onClick={props.onOpenFile}>
              打开文件
            </button>
            <button type="button" className="primary-button" onClick={() => void addFolder()}>
              添加文件夹
            </button>
          </div>
        </div>
      ) : (
        <section className="local-section">
          <h2>
            {SECTION_TITLES[filter]} <small>{listed.length} 项</small>
          </h2>
          {listed.length === 0 && !busy && !error ? (
            <div className="empty-state">
              <strong>没有匹配的本地媒体</strong>
              <span>换一个关键词或调整筛选条件。</span>
            </div>
          ) : props.viewMode === 'grid' ? (
            <div className="local-media-grid">
              {listed.map((entry) => {
                const record = played.get(entry.path);
                const fraction = watchFraction(record);
                return (
                  <div
                    key={entry.id}
                    className="local-media-card"
                    role="button"
                    aria-label={entry.fileName}
                    {...cardProps(entry)}
                  >
                    <LocalPoster entry={entry} />
                    {record?.favorite && <span className="local-favorite-badge">收藏</span>}
                    {fraction > 0 && <span className="local-progress" style={{ width: `${fraction * 100}%` }} />}
                    <div className="local-card-text">
                      <strong>{entry.fileName}</strong>
                      <small>{statusLine(entry, true)}</small>
                    </div>
                    {more(entry)}
                  </div>
                );
              })}
            </div>
          ) : (
            <div className="local-media-list">
              {listed.map((entry) => (
                <div
                  key={entry.id}
                  className="local-media-row"
                  role="button"
                  aria-label={entry.fileName}
                  {...cardProps(entry)}
                >
                  <LocalPoster entry={entry} />
                  <span className="local-row-name">
                    <strong>{entry.fileName}</strong>
                    <small>{entry.relativePath}</small>
                  </span>
                  <span>{entry.mediaType === 'audio' ? '音乐' : '视频'}</span>
                  <span>{formatBytes(entry.size)}</span>
                  <span>{statusLine(entry, false)}</span>
                  {more(entry)}
                </div>
              ))}
            </div>
          )}
        </section>
      )}

      {menu && menuEntry && (
        <div
          className="local-media-menu"
          role="menu"
          aria-label={`${menuEntry.fileName} 更多操作`}
          style={{ left: menu.x, top: menu.y }}
          onPointerDown={(event) => event.stopPropagation()}
        >
          <button type="button" role="menuitem" onClick={() => (setMenu(null), play(menuEntry))}>
            播放
          </button>
          <button
            type="button"
            role="menuitem"
            onClick={() => (setMenu(null), props.onFavorite(menuEntry.path, !menuRecord?.favorite))}
          >
            {menuRecord?.favorite ? '取消收藏' : '添加到收藏夹'}
          </button>
          <button
            type="button"
            role="menuitem"
            onClick={() => (
              setMenu(null),
              props.onWatched(
                entryItem(menuEntry, sourceName(catalog, menuEntry.sourceId), played),
                !isWatched(menuRecord),
              )
            )}
          >
            {isWatched(menuRecord) ? '标记为未观看' : '标记为已观看'}
          </button>
          <button type="button" role="menuitem" onClick={() => (setMenu(null), props.onReveal(menuEntry.path))}>
            打开所在目录
          </button>
          <button type="button" role="menuitem" onClick={() => (setMenu(null), copyPath(menuEntry))}>
            复制文件路径
          </button>
          <button type="button" role="menuitem" className="is-danger" onClick={() => removeEntry(menuEntry)}>
            从本地媒体中移除
          </button>
        </div>
      )}

      {managerOpen && (
        <div
          className="modal-backdrop"
          onMouseDown={(event) => event.target === event.currentTarget && setManagerOpen(false)}
        >
          <div className="local-folder-manager local-modal" role="dialog" aria-modal="true" aria-label="管理文件夹">
            <header className="local-modal-head">
              <div>
                <small>本地媒体</small>
                <h2>管理文件夹</h2>
                <p>已添加 {catalog.sources.length} 个目录 · 移除只删除播放器索引，不会删除原文件。</p>
              </div>
              <button
                type="button"
                className="modal-close"
                aria-label="关闭文件夹管理"
                onClick={() => setManagerOpen(false)}
              >
                ×
              </button>
            </header>
            <div className="local-manager-bar">
              <button
                type="button"
                className="ghost-button"
                onClick={() =>
                  setManaged(
                    managed.size === catalog.sources.length
                      ? new Set()
                      : new Set(catalog.sources.map((item) => item.id)),
                  )
                }
              >
                全选文件夹
              </button>
              <span>{managed.size > 0 ? `已选择 ${managed.size} 个` : '选择后可批量移除'}</span>
              <button
                type="button"
                className="ghost-button is-danger"
                disabled={managed.size === 0 || Boolean(busy)}
                onClick={() => void removeFolders([...managed])}
              >
                移除所选
              </button>
            </div>
            <div className="local-manager-rows">
              {catalog.sources.map((item) => (
                <div key={item.id} className="local-manager-row">
                  <input
                    type="checkbox"
                    aria-label={'选择 ' + item.name}
                    checked={managed.has(item.id)}
                    onChange={() => {
                      const next = new Set(managed);
                      if (next.has(item.id)) next.delete(item.id);
                      else next.add(item.id);
                      setManaged(next);
                    }}
                  />
                  <span className="local-row-name">
                    <strong>{item.name}</strong>
                    <small>{item.root}</small>
                    <small>
                      {item.itemCount ?? 0} 项 · {managerStateText(item)}
                    </small>
                    {item.scanError && <small className="local-scan-error">{item.scanError}</small>}
                  </span>
                  <button
                    type="button"
                    className="ghost-button"
                    disabled={Boolean(busy)}
                    onClick={() => void scan(item)}
                  >
                    重新扫描
                  </button>
                  <button
                    type="button"
                    className="ghost-button is-danger"
                    aria-label={'移除 ' + item.name}
                    disabled={Boolean(busy)}
                    onClick={() => void removeFolders([item.id])}
                  >
                    移除
                  </button>
                </div>
              ))}
            </div>
            <footer className="local-modal-foot">
              <span className="local-manager-note">当前视图可选择“全部文件夹”查看所有目录内容。</span>
              <button
                type="button"
                className="primary-button"
                onClick={() => {
                  setManagerOpen(false);
                  setManaged(new Set());
                }}
              >
                完成
              </button>
            </footer>
          </div>
        </div>
      )}
    </div>
  );
}
