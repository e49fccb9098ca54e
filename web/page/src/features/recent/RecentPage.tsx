// The recent page: played entries of the last 30 days by day, with favourites, deletion, bulk
// management and an item menu.
import { useEffect, useMemo, useState, type MouseEvent } from 'react';
import { AppIcon } from '../../components/AppIcon';
import { MediaCard } from '../../components/MediaCard';
import { QuickActions } from '../../components/QuickActions';
import type { MediaItem } from '../../lib/media/media-item';
import type { RecentEntry } from '../../lib/storage/recent-entry';
import { dayGroups, menuPosition, musicDirectoryKind, recentRows, type RecentRow } from './recent-rows';
import './RecentPage.css';

interface Props {
  recent: readonly RecentEntry[];
  showProgress: boolean;
  onOpenMedia: (item: MediaItem) => void;
  onSetFavorite: (keys: string[], favorite: boolean) => void;
  onDelete: (keys: string[]) => void;
  onClear: () => void;
  onReveal: (path: string) => void;
  onOpenMusicDirectory: (entry: RecentEntry) => void;
  onOpenFile: () => void;
  onOpenUrl: () => void;
}

interface OpenMenu {
  key: string;
  left: number;
  top: number;
}

function RecentMenu({ row, menu, props, close }: { row: RecentRow; menu: OpenMenu; props: Props; close: () => void }) {
  useEffect(() => {
    const onPress = (event: globalThis.MouseEvent) => {
      if (!(event.target instanceof Element) || !event.target.closest('.recent-menu')) close();
    };
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && close();
    document.addEventListener('mousedown', onPress);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('keydown', onKey);
    };
  }, [close]);
  const choose = (action: () => void) => () => {
    close();
    action();
  };
  const directory = musicDirectoryKind(row.entry);
  const favorite = row.entry.favorite === true;
  return (
    <div
      className="recent-menu is-open"
      role="menu"
      aria-label="最近播放操作"
      style={{ left: menu.left, top: menu.top }}
    >
      {directory ? (
        <button type="button" role="menuitem" onClick={choose(() => props.onOpenMusicDirectory(row.entry))}>
          {directory === 'artist' ? '打开艺人' : '打开专辑'}
        </button>
      ) : (
        <button
          type="button"
          role="menuitem"
          disabled={!row.entry.path}
          onClick={choose(() => row.entry.path && props.onReveal(row.entry.path))}
        >
          打开目录
        </button>
      )}
      <button type="button" role="menuitem" onClick={choose(() => props.onSetFavorite([row.key], !favorite))}>
        {favorite ? '取消收藏' : '设为收藏'}
      </button>
      <button type="button" role="menuitem" onClick={choose(() => props.onDelete([row.key]))}>
        删除当前记录
      </button>
      <button type="button" role="menuitem" onClick={choose(props.onClear)}>
        清空所有记录
      </button>
    </div>
  );
}

export function RecentPage(props: Props) {
  const { recent, showProgress } = props;
  const [managing, setManaging] = useState(false);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const [now] = useState(() => Date.now());
  const rows = useMemo(() => recentRows(recent, now), [recent, now]);
  const groups = useMemo(() => dayGroups(rows, now), [rows, now]);
  const keys = useMemo(() => new Set(rows.map((row) => row.key)), [rows]);

  // Selections and the menu follow the rows that still exist.
  const liveSelection = [...selected].filter((key) => keys.has(key));
  const liveMenu = menu && keys.has(menu.key) ? menu : null;
  const isManaging = managing && rows.length > 0;

  const toggle = (key: string) =>
    setSelected((current) => {
      const next = new Set([...current].filter((k) => keys.has(k)));
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
  const allSelected = rows.length > 0 && liveSelection.length === rows.length;
  const selectedRows = rows.filter((row) => liveSelection.includes(row.key));
  const allFavourite = selectedRows.length > 0 && selectedRows.every((row) => row.entry.favorite === true);
  const openMenu = (key: string) => (event: MouseEvent) =>
    setMenu({
      key,
      ...menuPosition(event.clientX, event.clientY, { width: window.innerWidth, height: window.innerHeight }),
    });

  return (
    <div className="content-page recent-page">
      <header className="content-head">
        <div>
          <h1>最近播放</h1>
          {rows.length > 0 && <p className="content-summary">仅展示最近 30 天 · {rows.length} 条播放记录</p>}
        </div>
        <div className="content-actions">
          {rows.length > 0 && (
            <button
              type="button"
              className="ghost-button"
              onClick={() => {
                setManaging((value) => !value);
                setSelected(new Set());
              }}
            >
              <AppIcon name="list" />
              {isManaging ? '退出管理' : '批量管理'}
            </button>
          )}
          <button
            type="button"
            className="ghost-button"
            disabled={recent.length === 0 && rows.length === 0}
            onClick={props.onClear}
          >
            清空最近播放
          </button>
        </div>
      </header>
      {isManaging && (
        <div className="recent-manage-bar" role="toolbar" aria-label="批量管理最近播放">
          <span>{liveSelection.length > 0 ? `已选择 ${liveSelection.length} 条` : '选择要管理的播放记录'}</span>
          <button
            type="button"
            className="ghost-button"
            onClick={() => setSelected(allSelected ? new Set() : new Set(keys))}
          >
            {allSelected ? '取消全选' : '全选'}
          </button>
          <button
            type="button"
            className="ghost-button"
            disabled={liveSelection.length === 0}
            onClick={() => props.onSetFavorite(liveSelection, !allFavourite)}
          >
            {allFavourite ? '取消收藏' : '设为收藏'}
          </button>
          <button
            type="button"
            className="ghost-button is-danger"
            disabled={liveSelection.length === 0}
            onClick={() => {
              props.onDelete(liveSelection);
              setSelected(new Set());
            }}
          >
            {liveSelection.length > 0 ? `删除所选 ${liveSelection.length}` : '删除所选'}
          </button>
        </div>
      )}
      {rows.length === 0 ? (
        <div className="empty-state">
          <strong>暂无最近播放记录</strong>
          <span>打开本机文件或 URL 后，播放记录会显示在这里。</span>
          <QuickActions onOpenFile={props.onOpenFile} onOpenUrl={props.onOpenUrl} />
        </div>
      ) : (
        <>
          {groups.map((group) => (
            <section key={group.label} className="recent-group" aria-labelledby={'recent-group-' + group.label}>
              <h2 id={'recent-group-' + group.label}>{group.label}</h2>
              <div className="recent-grid">
                {group.rows.map((row) => (
                  <MediaCard
                    key={row.key}
                    media={row.media}
                    recent
                    favorite={row.entry.favorite === true}
                    showProgress={showProgress}
                    selectionMode={isManaging}
                    selected={liveSelection.includes(row.key)}
                    onOpen={() => props.onOpenMedia(row.media)}
                    onSelect={() => toggle(row.key)}
                    onMore={openMenu(row.key)}
                  />
                ))}
              </div>
            </section>
          ))}
          <p className="content-footnote">仅展示最近 30 天的播放记录</p>
        </>
      )}
      {liveMenu && !isManaging && (
        <RecentMenu
          row={rows.find((row) => row.key === liveMenu.key) as RecentRow}
          menu={liveMenu}
          props={props}
          close={() => setMenu(null)}
        />
      )}
    </div>
  );
}
