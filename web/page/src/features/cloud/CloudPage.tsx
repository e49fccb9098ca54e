// The cloud drive page: the guest gate, or one folder (or search page) at a time with its
// selection toolbar, context menu and dialogs. Changes on the drive run only on the user's action.
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { AppIcon } from '../../components/AppIcon';
import { openExternalUrl } from '../../lib/bridge/window-ops';
import {
  copy115Files,
  create115Folder,
  create115Share,
  delete115Files,
  move115Files,
  rename115File,
  resolve115FileUrl,
  set115FilesStar,
  type CloudFileItem,
  type SessionSnapshot,
} from '../../lib/commands/cloud';
import type { MigrationStatus } from '../../lib/commands/shell';
import { fileTypeIcon, fileTypeLabel } from '../../lib/media/file-types';
import { isMediaPath } from '../../lib/media/extensions';
import { formatBytes, formatDateTime } from '../../lib/media/format';
import {
  breadcrumb,
  deleteGroups,
  deleteQuestion,
  menuPosition,
  parentIdsOf,
  searchPager,
  selectedInOrder,
} from './cloud-view';
import { CloudViewSettings } from './CloudViewSettings';
import { CreateFolderDialog, FolderPicker, RenameDialog, ShareDialog } from './CloudDialogs';
import { useCloudBrowser } from './useCloudBrowser';
import './CloudPage.css';

interface Props {
  session: SessionSnapshot;
  // The program's report of its cloud part, read at start (null until read or when it failed).
  migration?: MigrationStatus | null;
  viewMode: 'list' | 'grid';
  onViewMode: (mode: 'list' | 'grid') => void;
  query: string;
  onQuery: (query: string) => void;
  searchRequest: number;
  scope: 'all' | 'current';
  onLogin: () => void;
  onSession: (session: SessionSnapshot) => void;
  onOpenFile: (item: CloudFileItem, list: readonly CloudFileItem[]) => void;
}

type DialogState =
  | { kind: 'rename'; item: CloudFileItem; error: string }
  | { kind: 'create'; error: string }
  | { kind: 'picker'; mode: 'move' | 'copy'; error: string }
  | { kind: 'share'; items: CloudFileItem[] }
  | null;

const GATE_COLUMNS = [
  ['video file', 'Audio File', 'picture file', 'text file'],
  ['Compressed file', 'video file', 'Link file', 'Audio File'],
  ['picture file', 'Unknown file', 'video file', 'text file'],
  ['Audio File', 'video file', 'Compressed file', 'picture file'],
  ['text file', 'Link file', 'Audio File', 'video file'],
  ['video file', 'picture file', 'Unknown file', 'Audio File'],
];

function GuestGate({ session, onLogin }: { session: SessionSnapshot; onLogin: () => void }) {
  const authorizing = session.state === 'authorizing';
  return (
    <div className="cloud-directory-gate">
      <div className="cloud-gate-columns" aria-hidden="true">
        {GATE_COLUMNS.map((column, index) => (
          <div key={index} className={'cloud-gate-column' + (index % 2 ? ' is-down' : '')}>
            {[...column, ...column].map((icon, at) => (
              <img key={at} src={`/assets/File%20Type/${encodeURIComponent(icon)}.svg`} alt="" />
            ))}
          </div>
        ))}
      </div>
      <div className="cloud-gate-text">
        <h2>{authorizing ? '等待 115 扫码确认' : '查阅你的云端影音'}</h2>
        <p>{authorizing ? session.message : '请在账号窗口完成扫码，登录成功后即可读取云端目录。'}</p>
        <p>登录后可搜索、播放和管理网盘文件；只有你主动点击操作时才会执行对应的云端变更。</p>
        <button type="button" className="primary-button" onClick={onLogin}>
          {authorizing ? '重新获取二维码' : '登录 115 生活'}
        </button>
      </div>
    </div>
  );
}

function ItemPicture({ item, showCovers }: { item: CloudFileItem; showCovers: boolean }) {
  const [failed, setFailed] = useState('');
  // Turning covers back on tries a failed thumbnail again.
  const [seenCovers, setSeenCovers] = useState(showCovers);
  if (seenCovers !== showCovers) {
    setSeenCovers(showCovers);
    setFailed('');
  }
  const thumb = item.itemType === 'file' && showCovers ? (item.thumbnail ?? '') : '';
  if (thumb && failed !== thumb)
    return (
      <img className="cloud-item-picture is-thumb" src={thumb} alt="" loading="lazy" onError={() => setFailed(thumb)} />
    );
  return (
    <img
      className="cloud-item-picture"
      src={fileTypeIcon(item.name, item.itemType)}
      alt=""
      data-ambient-rgb={item.itemType === 'folder' ? '255,202,40' : undefined}
    />
  );
}

function HiddenBadge() {
  return (
    <span className="cloud-hidden-badge" data-tooltip="115 隐藏内容">
      <AppIcon name="lock" />
      隐藏
    </span>
  );
}

function ContentState({
  title,
  text,
  action,
}: {
  title: string;
  text?: string;
  action?: { label: string; run: () => void };
}) {
  return (
    <div className="empty-state cloud-content-state">
      <strong>{title}</strong>
      {text && <span>{text}</span>}
      {action && (
        <button type="button" className="ghost-button" onClick={action.run}>
          {action.label}
        </button>
      )}
    </div>
  );
}

export function CloudPage(props: Props) {
  const browser = useCloudBrowser(props);
  const { shown, selected, busy, prefs } = browser;
  const [dialog, setDialog] = useState<DialogState>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; item: CloudFileItem } | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const settingsButton = useRef<HTMLButtonElement>(null);
  const chosen = selectedInOrder(shown, selected);
  const currentFolder = browser.folderId;
  const offset = browser.searchPage?.offset;

  // The menu closes on any press, Escape, blur, resize or scroll, and when what is listed changes.
  const [menuScope, setMenuScope] = useState({ currentFolder, offset, viewMode: props.viewMode });
  if (
    menuScope.currentFolder !== currentFolder ||
    menuScope.offset !== offset ||
    menuScope.viewMode !== props.viewMode
  ) {
    setMenuScope({ currentFolder, offset, viewMode: props.viewMode });
    setMenu(null);
  }
  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && close();
    window.addEventListener('pointerdown', close);
    window.addEventListener('keydown', onKey);
    window.addEventListener('blur', close);
    window.addEventListener('resize', close);
    window.addEventListener('scroll', close, true);
    return () => {
      window.removeEventListener('pointerdown', close);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('blur', close);
      window.removeEventListener('resize', close);
      window.removeEventListener('scroll', close, true);
    };
  }, [menu]);

  if (!browser.signedIn) {
    return (
      <div className="content-page cloud-page is-guest">
        <GuestGate session={props.session} onLogin={props.onLogin} />
      </div>
    );
  }

  const toggle = (item: CloudFileItem) => {
    const next = new Set(selected);
    if (next.has(item.id)) next.delete(item.id);
    else next.add(item.id);
    browser.setSelected(next);
  };
  const allSelected = shown.length > 0 && shown.every((item) => selected.has(item.id));
  const selectAll = () => browser.setSelected(allSelected ? new Set() : new Set(shown.map((item) => item.id)));

  const openMenu = (event: MouseEvent, item: CloudFileItem) => {
    event.preventDefault();
    if (!selected.has(item.id)) browser.setSelected(new Set([item.id]));
    const at =
      event.clientX || event.clientY
        ? { x: event.clientX, y: event.clientY }
        : (event.currentTarget as HTMLElement).getBoundingClientRect();
    setMenu({ ...menuPosition(at, { width: window.innerWidth, height: window.innerHeight }), item });
  };

  const open = (item: CloudFileItem) => {
    if (item.itemType === 'folder') return browser.enter(item);
    if (isMediaPath(item.name)) props.onOpenFile(item, shown);
  };

  const download = () => {
    const files = chosen.filter((item) => item.itemType === 'file' && item.pickCode);
    if (files.length === 0) return browser.setNotice('所选项目没有可下载的文件');
    void browser.runAction('准备下载', async () => {
      for (const file of files) {
        const { url } = await resolve115FileUrl(file.pickCode ?? '', file.name);
        await openExternalUrl(url);
      }
      return `已打开 ${files.length} 个下载地址`;
    });
  };
  const star = () => {
    const starred = !chosen.every((item) => item.isStarred);
    void browser.runAction(starred ? '添加星标' : '取消星标', async () => {
      await set115FilesStar(
        chosen.map((item) => item.id),
        starred,
        parentIdsOf(chosen),
      );
      return starred ? '已添加星标' : '已取消星标';
    });
  };
  const remove = () => {
    if (!window.confirm(deleteQuestion(chosen))) return;
    void browser.runAction('删除', async () => {
      for (const group of deleteGroups(chosen, currentFolder)) await delete115Files(group.fileIds, group.parentId);
      return '已移入 115 回收站';
    });
  };
  const transfer = (mode: 'move' | 'copy', target: string) => {
    const items = chosen;
    void browser
      .runAction(
        mode === 'move' ? '移动' : '复制',
        async () => {
          const send = mode === 'move' ? move115Files : copy115Files;
          await send(
            items.map((item) => item.id),
            target,
            parentIdsOf(items),
          );
          return mode === 'move' ? '文件已移动' : '文件已复制';
        },
        (error) => setDialog({ kind: 'picker', mode, error }),
      )
      .then((done) => done && setDialog(null));
  };
  const rename = (item: CloudFileItem, newName: string) => {
    void browser
      .runAction(
        '重命名',
        async () => {
          await rename115File(item.id, newName, item.parentId ?? undefined);
          return '重命名已完成';
        },
        (error) => setDialog({ kind: 'rename', item, error }),
      )
      .then((done) => done && setDialog(null));
  };
  const createFolder = (name: string) => {
    void browser
      .runAction(
        '新建文件夹',
        async () => {
          await create115Folder(name, currentFolder);
          return '文件夹已创建';
        },
        (error) => setDialog({ kind: 'create', error }),
      )
      .then((done) => done && setDialog(null));
  };

  const actions = [
    {
      label: '重命名',
      icon: 'edit',
      run: () => chosen.length === 1 && setDialog({ kind: 'rename', item: chosen[0], error: '' }),
      single: true,
    },
    { label: '下载', icon: 'download', run: download },
    { label: '移动', icon: 'move', run: () => setDialog({ kind: 'picker', mode: 'move', error: '' }) },
    { label: '复制', icon: 'copy', run: () => setDialog({ kind: 'picker', mode: 'copy', error: '' }) },
    { label: '分享', icon: 'share', run: () => setDialog({ kind: 'share', items: chosen }) },
    { label: '星标', icon: 'star', run: star },
    { label: '删除', icon: 'trash', run: remove, danger: true },
  ];
  const actionButtons = (count: number, role?: 'menuitem') =>
    actions.map((action, index) => {
      const blocked = action.single && count !== 1;
      return (
        <button
          key={action.label}
          type="button"
          role={role}
          className={'cloud-action' + (action.danger ? ' is-danger' : '')}
          disabled={Boolean(busy) || blocked}
          data-tooltip={blocked ? '只能重命名一个项目' : action.label}
          onClick={() => {
            setMenu(null);
            action.run();
          }}
        >
          <AppIcon name={action.icon} />
          {index === 0 && busy && !role ? busy : action.label}
        </button>
      );
    });

  const pager = browser.searchPage
    ? searchPager(browser.searchPage.total, browser.searchPage.offset, browser.searchPage.limit)
    : null;
  const summary = browser.searching
    ? '正在搜索网盘…'
    : browser.searchPage
      ? `找到 ${browser.searchPage.total} 个结果`
      : browser.searchError
        ? '搜索失败'
        : '输入关键词后开始搜索';
  const content = () => {
    if (browser.searchError)
      return (
        <ContentState
          title={browser.searchError}
          action={{ label: '重试搜索', run: () => browser.runSearch(offset ?? 0) }}
        />
      );
    if (browser.searching) return <ContentState title="正在搜索网盘文件" text="正在从 115 获取匹配结果，请稍候。" />;
    if (browser.searchMode && !browser.searchPage)
      return <ContentState title="输入关键词后开始搜索" text="点击搜索按钮，或在顶部搜索框按回车提交。" />;
    if (!browser.searchMode && browser.loading)
      return <ContentState title="正在读取云端目录" text="正在从 115 获取当前目录内容，请稍候。" />;
    if (!browser.searchMode && browser.listError)
      return <ContentState title={browser.listError} action={{ label: '重试', run: browser.refresh }} />;
    if (shown.length === 0) {
      return browser.searchMode ? (
        <ContentState title="没有找到匹配文件" text="可以换个关键词，或切换搜索范围。" />
      ) : (
        <ContentState title="当前目录为空" text="可以返回上一级，或刷新目录后重试。" />
      );
    }
    return props.viewMode === 'list' ? listView() : gridView();
  };

  // A file that is not media cannot be opened (it can still be selected).
  const dimmed = (item: CloudFileItem) => item.itemType === 'file' && !isMediaPath(item.name);
  const itemProps = (item: CloudFileItem) => {
    return {
      'data-tooltip': dimmed(item) ? '该文件不是视频或音乐' : undefined,
      onContextMenu: (event: MouseEvent) => openMenu(event, item),
      onClick: () => open(item),
      onKeyDown: (event: React.KeyboardEvent) => {
        if (event.key === 'Enter') open(item);
        if (event.key === 'ContextMenu' || (event.shiftKey && event.key === 'F10')) {
          event.preventDefault();
          if (!selected.has(item.id)) browser.setSelected(new Set([item.id]));
          const box = (event.currentTarget as HTMLElement).getBoundingClientRect();
          setMenu({ ...menuPosition(box, { width: window.innerWidth, height: window.innerHeight }), item });
        }
      },
      tabIndex: 0,
      className: dimmed(item) ? 'is-dimmed' : '',
    };
  };
  const checkbox = (item: CloudFileItem) => (
    <input
      type="checkbox"
      className="cloud-check"
      aria-label={'选择 ' + item.name}
      checked={selected.has(item.id)}
      onClick={(event) => event.stopPropagation()}
      onChange={() => toggle(item)}
    />
  );

  const listView = () => (
    <div className="cloud-directory-list" role="list">
      <div className="cloud-directory-head">
        <input
          type="checkbox"
          className="cloud-check"
          aria-label="选择全部文件"
          checked={allSelected}
          onChange={selectAll}
        />
        <span>名称</span>
        <span className="cloud-col-size">大小</span>
        <span className="cloud-col-type">类型</span>
        <span className="cloud-col-time">修改时间</span>
      </div>
      {shown.map((item) => {
        const own = itemProps(item);
        return (
          <div
            key={item.id}
            role="listitem"
            {...own}
            className={'cloud-directory-row ' + own.className + (selected.has(item.id) ? ' is-selected' : '')}
          >
            {checkbox(item)}
            <span className="cloud-row-name" aria-disabled={dimmed(item) || undefined}>
              <ItemPicture item={item} showCovers={prefs.showCovers} />
              <span className="cloud-row-text">
                <strong>{item.name}</strong>
                {item.isHidden && <HiddenBadge />}
                {browser.searchMode && item.path && <small className="cloud-item-path">{item.path}</small>}
                <small className="cloud-row-compact">
                  {formatBytes(item.size)} · {formatDateTime(item.updatedAt)}
                </small>
              </span>
            </span>
            <span className="cloud-col-size">{formatBytes(item.size)}</span>
            <span className="cloud-col-type">{fileTypeLabel(item.name, item.itemType)}</span>
            <span className="cloud-col-time">{formatDateTime(item.updatedAt)}</span>
          </div>
        );
      })}
    </div>
  );

  const gridView = () => (
    <div className="cloud-directory-grid" role="list">
      {shown.map((item) => {
        const own = itemProps(item);
        return (
          <div
            key={item.id}
            role="listitem"
            {...own}
            className={'cloud-directory-card ' + own.className + (selected.has(item.id) ? ' is-selected' : '')}
          >
            {checkbox(item)}
            {item.isStarred && (
              <span className="cloud-star-mark" aria-label="已星标">
                <AppIcon name="star" />
              </span>
            )}
            <ItemPicture item={item} showCovers={prefs.showCovers} />
            <strong aria-disabled={dimmed(item) || undefined}>{item.name}</strong>
            {item.isHidden && <HiddenBadge />}
            <small>
              {[fileTypeLabel(item.name, item.itemType), item.itemType === 'file' ? formatBytes(item.size) : '']
                .filter(Boolean)
                .join(' · ')}
            </small>
            {browser.searchMode && item.path && <small className="cloud-item-path">{item.path}</small>}
          </div>
        );
      })}
    </div>
  );

  const crumbs = breadcrumb(browser.path);
  const refreshBlocked = browser.loading || browser.searching || Boolean(busy);
  return (
    <div className="content-page cloud-page">
      <header className="content-head">
        <div>
          <h1>115生活</h1>
          <p className="content-summary">搜索、管理和播放网盘中的媒体文件。</p>
          {props.migration?.features?.cloud115?.state && (
            <small className="cloud-service-state">{props.migration.features.cloud115.state}</small>
          )}
        </div>
        <div className="cloud-page-actions" role="toolbar" aria-label="云端目录操作">
          <button
            type="button"
            className="ghost-button"
            disabled={Boolean(busy)}
            onClick={() => setDialog({ kind: 'create', error: '' })}
          >
            <AppIcon name="folder" />
            新建文件夹
          </button>
          <div className="cloud-view-switch" role="group">
            {(['list', 'grid'] as const).map((mode) => (
              <button
                key={mode}
                type="button"
                className={props.viewMode === mode ? 'is-active' : ''}
                aria-pressed={props.viewMode === mode}
                aria-label={mode === 'list' ? '列表模式' : '缩略图模式'}
                data-tooltip={mode === 'list' ? '列表模式' : '缩略图模式'}
                onClick={() => props.onViewMode(mode)}
              >
                <AppIcon name={mode} />
              </button>
            ))}
          </div>
          <button
            type="button"
            className="ghost-button"
            aria-label="刷新列表"
            data-tooltip="刷新列表"
            disabled={refreshBlocked}
            onClick={browser.refresh}
          >
            <AppIcon name="refresh" />
          </button>
          <button
            ref={settingsButton}
            type="button"
            className="ghost-button"
            aria-label="视图设置"
            data-tooltip="视图设置"
            aria-expanded={settingsOpen}
            onClick={() => setSettingsOpen(!settingsOpen)}
          >
            <AppIcon name="sliders" />
          </button>
        </div>
      </header>

      {browser.searchMode ? (
        <div className="cloud-search-summary">
          <span>{summary}</span>
          {pager && (
            <div className="cloud-search-pager">
              <button
                type="button"
                className="ghost-button"
                disabled={!pager.hasPrevious || browser.searching}
                onClick={() => browser.runSearch(pager.previous)}
              >
                上一页
              </button>
              <span>
                {pager.page} / {pager.pages}
              </span>
              <button
                type="button"
                className="ghost-button"
                disabled={!pager.hasNext || browser.searching}
                onClick={() => browser.runSearch(pager.next)}
              >
                下一页
              </button>
            </div>
          )}
        </div>
      ) : (
        <nav className="cloud-breadcrumb" aria-label="目录路径">
          <button
            type="button"
            className="cloud-crumb-back"
            aria-label="返回上一级"
            data-tooltip="返回上一级"
            disabled={browser.path.length === 0}
            onClick={() => browser.cutPath(browser.path.length - 1)}
          >
            <AppIcon name="back" />
          </button>
          <button
            type="button"
            className={'cloud-crumb' + (browser.path.length === 0 ? ' is-current' : '')}
            aria-current={browser.path.length === 0 ? 'page' : undefined}
            onClick={() => browser.cutPath(0)}
          >
            根目录
          </button>
          {crumbs.map((crumb, index) =>
            crumb.kind === 'ellipsis' ? (
              <span key={'gap' + index} className="cloud-crumb-gap" aria-label="中间目录已省略">
                …
              </span>
            ) : (
              <button
                key={crumb.step.id}
                type="button"
                className={'cloud-crumb' + (crumb.current ? ' is-current' : '')}
                aria-current={crumb.current ? 'page' : undefined}
                onClick={() => browser.cutPath(crumb.index + 1)}
              >
                {crumb.step.name}
              </button>
            ),
          )}
        </nav>
      )}

      {selected.size > 0 && (
        <div className="cloud-selection-toolbar" role="toolbar" aria-label="所选项目操作">
          <span>已选 {selected.size} 项</span>
          <div className="cloud-selection-actions">{actionButtons(chosen.length)}</div>
          <button type="button" className="ghost-button" onClick={() => browser.setSelected(new Set())}>
            取消
          </button>
        </div>
      )}

      {browser.notice && (
        <p className="cloud-action-notice" role="status">
          {browser.notice}
        </p>
      )}

      <div className="cloud-content">{content()}</div>

      {menu && (
        <div
          className="cloud-context-menu"
          role="menu"
          aria-label={`${menu.item.name} 的文件操作，已选 ${selected.has(menu.item.id) ? selected.size : 1} 项`}
          style={{ left: menu.x, top: menu.y }}
          onPointerDown={(event) => event.stopPropagation()}
        >
          {actionButtons(selected.has(menu.item.id) ? chosen.length : 1, 'menuitem')}
        </div>
      )}

      {settingsOpen && (
        <CloudViewSettings
          anchor={settingsButton}
          prefs={prefs}
          viewMode={props.viewMode}
          onViewMode={props.onViewMode}
          onPrefs={browser.setPrefs}
          onClose={() => setSettingsOpen(false)}
        />
      )}
      {dialog?.kind === 'rename' && (
        <RenameDialog
          key={dialog.item.id}
          item={dialog.item}
          busy={Boolean(busy)}
          error={dialog.error}
          onConfirm={(name) => rename(dialog.item, name)}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog?.kind === 'create' && (
        <CreateFolderDialog
          busy={Boolean(busy)}
          error={dialog.error}
          onConfirm={createFolder}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog?.kind === 'picker' && (
        <FolderPicker
          mode={dialog.mode}
          signedIn={browser.signedIn}
          busy={Boolean(busy)}
          error={dialog.error}
          onConfirm={(target) => transfer(dialog.mode, target)}
          onClose={() => setDialog(null)}
        />
      )}
      {dialog?.kind === 'share' && (
        <ShareDialog items={dialog.items} create={create115Share} onClose={() => setDialog(null)} />
      )}
    </div>
  );
}
