// The music sources: their list (the "文件夹" tab and the sources panel) and the add-source dialog,
// which adds a local folder or the current folder of the cloud drive. The page scans what was added.
import { useEffect, useState } from 'react';
import { AppIcon } from '../../components/AppIcon';
import { listCloudFolder, type CloudFileItem } from '../../lib/commands/cloud';
import { commandErrorText } from '../../lib/commands/errors';
import type { MusicFolder } from '../../lib/commands/music';
import { Paged } from './MusicViews';

interface RowsProps {
  folders: readonly MusicFolder[];
  scanning: boolean;
  scanSource: string | null;
  onScan: (cid: string) => void;
  /** The panel's rows also say which source is being scanned and can be removed. */
  onRemove?: (cid: string) => void;
}

export function SourceRows({ folders, scanning, scanSource, onScan, onRemove }: RowsProps) {
  return (
    <Paged items={folders} unit="个" label="音乐来源">
      {(rows) => (
        <ul className="music-folder-list">
          {rows.map((folder) => {
            const local = folder.sourceType === 'local';
            return (
              <li key={folder.cid}>
                <AppIcon name={local ? 'drive' : 'cloud'} />
                <strong>{folder.label}</strong>
                <span>
                  {(local ? '本地目录' : '115 网盘目录') +
                    ' · ' +
                    (local ? folder.root || folder.label : '音频仍保留在 115，不会下载到本机')}
                </span>
                {onRemove && scanSource === folder.cid && <em>正在扫描音频文件…</em>}
                <button type="button" disabled={scanning} onClick={() => onScan(folder.cid)}>
                  {scanSource === folder.cid ? '扫描中' : '扫描'}
                </button>
                {onRemove && (
                  <button
                    type="button"
                    aria-label={`移除 ${folder.label}`}
                    disabled={scanning}
                    onClick={() => onRemove(folder.cid)}
                  >
                    移除
                  </button>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </Paged>
  );
}

export function SourcesPanel(props: RowsProps & { onAdd: () => void; onRefresh: () => void; onClose: () => void }) {
  return (
    <div
      className="music-modal-backdrop"
      onPointerDown={(event) => event.target === event.currentTarget && props.onClose()}
    >
      <section className="music-source-panel" role="dialog" aria-modal="true" aria-label="已添加的存储">
        <header>
          <small>媒体来源</small>
          <h2>已添加的存储</h2>
          <p>每个文件源独立扫描和整理，添加新目录不会触发其他源重复处理。</p>
          <div className="music-source-actions">
            <button type="button" onClick={props.onAdd}>
              添加存储
            </button>
            <button type="button" onClick={props.onRefresh}>
              刷新
            </button>
          </div>
          <button type="button" className="music-dialog-close" aria-label="关闭媒体来源" onClick={props.onClose}>
            ×
          </button>
        </header>
        {props.folders.length === 0 ? (
          <p className="music-empty">
            <strong>还没有添加文件源</strong> 添加目录后会自动扫描音频，也可以在这里重新扫描。
          </p>
        ) : (
          <SourceRows {...props} />
        )}
      </section>
    </div>
  );
}

export type PickerTab = 'local' | 'cloud';
interface FolderStep {
  id: string;
  name: string;
}

interface PickerProps {
  signedIn: boolean;
  onLogin: () => void;
  /** Each rejects with the failure the dialog shows. */
  onAddLocal: () => Promise<void>;
  onAddCloud: (cid: string, label: string) => Promise<void>;
  onClose: () => void;
}

export function AddSourceDialog({ signedIn, onLogin, onAddLocal, onAddCloud, onClose }: PickerProps) {
  const [tab, setTab] = useState<PickerTab>('local');
  const [path, setPath] = useState<FolderStep[]>([]);
  const [listing, setListing] = useState<{ key: string; folders: CloudFileItem[] } | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState('');
  const current = path.at(-1);
  const listKey = tab + ':' + (path.map((step) => step.id || 'root').join('/') || 'root');
  useEffect(() => {
    if (tab !== 'cloud' || !signedIn) return;
    let live = true;
    listCloudFolder(current?.id).then(
      (items) => live && setListing({ key: listKey, folders: items.filter((item) => item.itemType === 'folder') }),
      (failure: unknown) => {
        if (!live) return;
        setListing({ key: listKey, folders: [] });
        setError(commandErrorText(failure, '115 目录读取失败'));
      },
    );
    return () => {
      live = false;
    };
  }, [tab, signedIn, current?.id, listKey]);
  const folders = listing?.key === listKey ? listing.folders : null;
  const run = async (add: () => Promise<void>, fallback: string) => {
    setLoading(true);
    setError('');
    try {
      await add();
    } catch (failure) {
      setError(commandErrorText(failure, fallback));
    } finally {
      setLoading(false);
    }
  };
  const goTo = (next: FolderStep[]) => {
    setError('');
    setPath(next);
  };
  const addLocal = () => void run(onAddLocal, '本地音乐目录添加失败');
  const addCloud = () =>
    void run(() => onAddCloud(current?.id || 'root', current?.name || '115 音乐根目录'), '115 音乐目录添加失败');
  return (
    <div className="music-modal-backdrop" onPointerDown={(event) => event.target === event.currentTarget && onClose()}>
      <section className="music-picker-panel" role="dialog" aria-modal="true" aria-label="添加存储">
        <header>
          <small>音乐库来源</small>
          <h2>添加存储</h2>
          <button type="button" className="music-dialog-close" aria-label="关闭" onClick={onClose}>
            ×
          </button>
        </header>
        <div className="music-picker-tabs" role="tablist">
          {(
            [
              ['local', '本地目录'],
              ['cloud', '115 网盘目录'],
            ] as const
          ).map(([id, label]) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              onClick={() => {
                setError('');
                setTab(id);
              }}
            >
              {label}
            </button>
          ))}
        </div>
        {error && (
          <p className="music-error" role="alert">
            {error}
          </p>
        )}
        {tab === 'local' && (
          <>
            <p>选择一个包含音频文件的本地目录，音乐库会递归扫描子目录，只识别音频文件。</p>
            {/* One button: a second one with the same words and the same action only puzzles. */}
            <button type="button" className="music-primary" disabled={loading} onClick={addLocal}>
              <AppIcon name="drive" /> {loading ? '正在添加目录' : '选择并添加本地目录'}
            </button>
          </>
        )}
        {tab === 'cloud' && !signedIn && (
          <div className="music-empty">
            <strong>请先登录 115 生活</strong>
            <p>登录后可以浏览网盘目录并将当前目录加入音乐库。</p>
            <button type="button" className="music-primary" onClick={onLogin}>
              登录 115 生活
            </button>
          </div>
        )}
        {tab === 'cloud' && signedIn && (
          <>
            <nav className="music-picker-crumbs" aria-label="音乐目录路径">
              <button type="button" onClick={() => goTo([])}>
                根目录
              </button>
              {path.map((step, index) => (
                <button key={step.id + ':' + index} type="button" onClick={() => goTo(path.slice(0, index + 1))}>
                  {step.name}
                </button>
              ))}
            </nav>
            {folders === null ? (
              <p className="music-empty">正在读取云端目录</p>
            ) : folders.length === 0 ? (
              <p className="music-empty">当前目录没有可进入的子目录，可以直接添加当前目录。</p>
            ) : (
              <Paged items={folders} unit="个" label="云端文件夹" resetKey={listKey}>
                {(rows) => (
                  <ul className="music-picker-folders">
                    {rows.map((folder) => (
                      <li key={folder.id}>
                        <button type="button" onClick={() => goTo([...path, { id: folder.id, name: folder.name }])}>
                          <AppIcon name="folder" /> {folder.name}
                        </button>
                      </li>
                    ))}
                  </ul>
                )}
              </Paged>
            )}
            <button type="button" className="music-primary" disabled={loading} onClick={addCloud}>
              {loading ? '正在添加目录' : `添加当前目录：${current?.name || '根目录'}`}
            </button>
          </>
        )}
      </section>
    </div>
  );
}
