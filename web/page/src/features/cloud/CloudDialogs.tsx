// The cloud browser's dialogs: rename, create folder, the target-folder picker and share. Names
// from the drive are always shown as text.
import { useEffect, useState, type ReactNode } from 'react';
import { listCloudFolder, type CloudFileItem, type ShareResult } from '../../lib/commands/cloud';
import { commandErrorText } from '../../lib/commands/errors';
import { NAME_LIMIT, renameProblem, shareText, splitName, type FolderStep } from './cloud-view';

interface FrameProps {
  className: string;
  title: string;
  sub?: string;
  busy: boolean;
  onClose: () => void;
  footer: ReactNode;
  children: ReactNode;
}

function DialogFrame({ className, title, sub, busy, onClose, footer, children }: FrameProps) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && !busy && onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [busy, onClose]);
  return (
    <div
      className="modal-backdrop cloud-dialog-backdrop"
      onMouseDown={(event) => event.target === event.currentTarget && !busy && onClose()}
    >
      <div className={'cloud-dialog ' + className} role="dialog" aria-modal="true" aria-label={title}>
        <header className="cloud-dialog-head">
          <div>
            <h2>{title}</h2>
            {sub && <p>{sub}</p>}
          </div>
          <button type="button" className="modal-close" aria-label="关闭" disabled={busy} onClick={onClose}>
            ×
          </button>
        </header>
        <div className="cloud-dialog-body">{children}</div>
        <footer className="cloud-dialog-foot">{footer}</footer>
      </div>
    </div>
  );
}

export function RenameDialog({
  item,
  busy,
  error,
  onConfirm,
  onClose,
}: {
  item: CloudFileItem;
  busy: boolean;
  error: string;
  onConfirm: (name: string) => void;
  onClose: () => void;
}) {
  const { stem, extension } = splitName(item);
  const [input, setInput] = useState(stem);
  const problem = renameProblem(input, extension, item.name);
  const shown = error || (input !== stem ? problem : null);
  return (
    <DialogFrame
      className="cloud-rename-dialog"
      title="重命名"
      busy={busy}
      onClose={onClose}
      footer={
        <>
          <span className="cloud-dialog-note">确认后将更新 115 云端文件名称</span>
          <button type="button" className="ghost-button" disabled={busy} onClick={onClose}>
            取消
          </button>
          <button
            type="button"
            className="primary-button"
            disabled={busy || problem !== null}
            onClick={() => onConfirm(input.trim() + extension)}
          >
            {busy ? '重命名中…' : '确认重命名'}
          </button>
        </>
      }
    >
      <p className="cloud-dialog-current">
        当前名称：<span>{item.name}</span>
      </p>
      <div className="cloud-rename-field">
        <input
          autoFocus
          value={input}
          maxLength={NAME_LIMIT}
          aria-label="新名称"
          onFocus={(event) => event.currentTarget.select()}
          onChange={(event) => setInput(event.target.value)}
        />
        {extension && <span data-tooltip="文件扩展名将保持不变">{extension}</span>}
      </div>
      <p className="cloud-dialog-hint">
        {item.itemType === 'file' ? '文件扩展名保持不变。' : '名称最多 255 个字符，不能包含斜杠。'}
      </p>
      {shown && (
        <p className="cloud-dialog-error" role="alert">
          {shown}
        </p>
      )}
    </DialogFrame>
  );
}

export function CreateFolderDialog({
  busy,
  error,
  onConfirm,
  onClose,
}: {
  busy: boolean;
  error: string;
  onConfirm: (name: string) => void;
  onClose: () => void;
}) {
  const [name, setName] = useState('');
  return (
    <DialogFrame
      className="cloud-create-folder-dialog"
      title="新建文件夹"
      sub="将在当前目录中创建文件夹"
      busy={busy}
      onClose={onClose}
      footer={
        <>
          <span className="cloud-dialog-note">当前目录中的新文件夹</span>
          <button
            type="button"
            className="primary-button"
            disabled={busy || !name.trim()}
            onClick={() => onConfirm(name.trim())}
          >
            {busy ? '创建中…' : '创建文件夹'}
          </button>
        </>
      }
    >
      <label className="cloud-dialog-field">
        <span>文件夹名称</span>
        <input
          autoFocus
          value={name}
          maxLength={NAME_LIMIT}
          placeholder="输入文件夹名称"
          onChange={(event) => setName(event.target.value)}
        />
      </label>
      <p className="cloud-dialog-hint">名称最多 255 个字符，不能包含斜杠。</p>
      {error && (
        <p className="cloud-dialog-error" role="alert">
          {error}
        </p>
      )}
    </DialogFrame>
  );
}

export function FolderPicker({
  mode,
  signedIn,
  busy,
  error,
  onConfirm,
  onClose,
}: {
  mode: 'move' | 'copy';
  signedIn: boolean;
  busy: boolean;
  /** Why the move or copy it started failed. */
  error: string;
  onConfirm: (target: string) => void;
  onClose: () => void;
}) {
  const [path, setPath] = useState<FolderStep[]>([]);
  const [listing, setListing] = useState<{ key: string; folders: CloudFileItem[]; error: string } | null>(null);
  const target = path.at(-1);
  const key = target?.id ?? 'root';
  useEffect(() => {
    let live = true;
    listCloudFolder(target?.id).then(
      (items) => live && setListing({ key, folders: items.filter((item) => item.itemType === 'folder'), error: '' }),
      (error) => live && setListing({ key, folders: [], error: commandErrorText(error, '目标目录读取失败') }),
    );
    return () => {
      live = false;
    };
  }, [key, target?.id]);
  const loading = listing?.key !== key;
  return (
    <DialogFrame
      className="cloud-folder-picker"
      title={mode === 'move' ? '选择移动到的文件夹' : '选择复制到的文件夹'}
      sub="移动和复制只能选择已有目录"
      busy={busy}
      onClose={onClose}
      footer={
        <>
          <span className="cloud-dialog-note">
            当前目标：<strong>{target?.name ?? '根目录'}</strong>
          </span>
          <button
            type="button"
            className="primary-button"
            disabled={loading || !signedIn || busy}
            onClick={() => onConfirm(target?.id ?? '0')}
          >
            选择此目录
          </button>
        </>
      }
    >
      <nav className="cloud-picker-path" aria-label="目标目录路径">
        <button type="button" onClick={() => setPath([])}>
          根目录
        </button>
        {path.map((step, index) => (
          <button key={step.id} type="button" onClick={() => setPath(path.slice(0, index + 1))}>
            {step.name}
          </button>
        ))}
      </nav>
      <div className="cloud-picker-list">
        {loading ? (
          <p className="empty-note">正在读取文件夹…</p>
        ) : listing.error ? (
          <p className="empty-note">{listing.error}</p>
        ) : listing.folders.length === 0 ? (
          <p className="empty-note">当前目录没有子文件夹</p>
        ) : (
          listing.folders.map((folder) => (
            <button
              key={folder.id}
              type="button"
              className="cloud-picker-row"
              onClick={() => setPath([...path, { id: folder.id, name: folder.name }])}
            >
              <img src="/assets/folder.svg" alt="" />
              <span>{folder.name}</span>
            </button>
          ))
        )}
      </div>
      {error && (
        <p className="cloud-dialog-error" role="alert">
          {error}
        </p>
      )}
    </DialogFrame>
  );
}

export function ShareDialog({
  items,
  create,
  onClose,
}: {
  items: CloudFileItem[];
  create: (ids: string[]) => Promise<ShareResult>;
  onClose: () => void;
}) {
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<ShareResult | null>(null);
  const [error, setError] = useState('');
  const generate = async () => {
    setBusy(true);
    setError('');
    try {
      setResult(await create(items.map((item) => item.id)));
    } catch (failure) {
      setError(commandErrorText(failure, '生成分享失败'));
    } finally {
      setBusy(false);
    }
  };
  const copy = (text: string) => {
    const failed = () => setError('复制失败，请手动选择分享内容');
    // A web view may offer no clipboard at all.
    const clipboard = navigator.clipboard as Clipboard | undefined;
    if (!clipboard) return failed();
    clipboard.writeText(text).catch(failed);
  };
  const fields: [string, string][] = [];
  if (result?.shareUrl) fields.push(['分享链接', result.shareUrl]);
  if (result?.receiveCode) fields.push(['提取码', result.receiveCode]);
  if (result?.shareCommand) fields.push(['分享口令', result.shareCommand]);
  return (
    <DialogFrame
      className="cloud-share-dialog"
      title="分享文件"
      sub="由 115 云端服务生成分享信息，结果留在客户端"
      busy={busy}
      onClose={onClose}
      footer={
        <>
          <span className="cloud-dialog-note">分享信息只在客户端中显示，不会打开任何网页。</span>
          <button type="button" className="ghost-button" disabled={busy} onClick={onClose}>
            关闭
          </button>
        </>
      }
    >
      <p className="cloud-share-count">已选择 {items.length} 项</p>
      <ul className="cloud-share-items">
        {items.map((item) => (
          <li key={item.id}>{item.name}</li>
        ))}
      </ul>
      {!result && <p className="cloud-dialog-hint">点击“生成分享”后，客户端会显示 115 返回的分享链接和口令。</p>}
      {fields.map(([label, value]) => (
        <label key={label} className="cloud-share-field">
          <span>{label}</span>
          <input readOnly value={value} aria-label={label} />
          <button type="button" className="ghost-button" onClick={() => copy(value)}>
            复制
          </button>
        </label>
      ))}
      {error && (
        <p className="cloud-dialog-error" role="alert">
          {error}
        </p>
      )}
      <div className="cloud-share-actions">
        {result && (
          <button type="button" className="ghost-button" onClick={() => copy(shareText(result))}>
            复制分享信息
          </button>
        )}
        <button type="button" className="primary-button" disabled={busy} onClick={() => void generate()}>
          {busy ? '生成中…' : result ? '重新生成' : '生成分享'}
        </button>
      </div>
    </DialogFrame>
  );
}
