// The library's source side: the TMDB configuration panel, the sources button with the live
// scan and scrape status, the source manager and the dialog that adds a local or cloud source.
// Names of folders and files from the drive or the disk are shown as text.
import { useEffect, useState } from 'react';
import { AppIcon } from '../../components/AppIcon';
import { chooseDirectory } from '../../lib/bridge/window-ops';
import { listCloudFolder, type CloudFileItem, type SessionSnapshot } from '../../lib/commands/cloud';
import { commandErrorText } from '../../lib/commands/errors';
import {
  addCloudLibrarySource,
  addLocalLibrarySource,
  cancelScrapeLibrary,
  loadLibrarySnapshot,
  scanLibrarySource,
  scrapeLibrarySource,
  removeLibrarySource,
  testTmdbApiKey,
  type LibrarySnapshot,
  type LibrarySource,
} from '../../lib/commands/library';
import { headStatus, sourceRow, sourcesInOrder, type SourceProgress } from './library-sources-view';
import type { LibraryState } from './useLibraryState';

export function TmdbConfigPanel({ state }: { state: LibraryState }) {
  const [key, setKey] = useState('');
  const { busy, snapshot } = state;
  const submit = (label: string) => {
    const apiKey = key.trim();
    if (!apiKey) return state.setError('请先填写 TMDB API Key 或 Read Access Token');
    void state.run(async () => {
      await testTmdbApiKey(apiKey);
      return loadLibrarySnapshot();
    }, label);
  };
  return (
    <section className="library-config-panel">
      <span className="library-eyebrow">首次使用</span>
      <h2>配置 TMDB 刮削</h2>
      <p>
        影库支持 TMDB v3 API Key 和 v4 Read Access
        Token，会自动识别认证方式，从文件名匹配影片、海报、简介和演员信息。凭证只保存在当前客户端本机。
      </p>
      <div className="library-config-row">
        <input
          type="password"
          value={key}
          placeholder="填写 TMDB API Key 或 Read Access Token"
          aria-label="TMDB 凭证"
          onChange={(event) => setKey(event.target.value)}
        />
        <button
          type="button"
          className="ghost-button"
          disabled={Boolean(busy)}
          onClick={() => submit('正在测试 TMDB 连接')}
        >
          测试连接
        </button>
        <button
          type="button"
          className="primary-button"
          disabled={Boolean(busy)}
          onClick={() => submit('正在验证并保存 TMDB 配置')}
        >
          保存配置
        </button>
      </div>
      <p className="library-config-status">{snapshot?.tmdb.message || '尚未配置'}</p>
    </section>
  );
}

export function SourceEntryButton({
  sources,
  progress,
  onOpen,
}: {
  sources: readonly LibrarySource[];
  progress: SourceProgress;
  onOpen: () => void;
}) {
  const status = headStatus(sources, progress);
  return (
    <button
      type="button"
      className="ghost-button library-source-entry"
      data-tooltip={status.detail || undefined}
      onClick={onOpen}
    >
      {status.percent !== null ? (
        <span
          className="library-progress-ring"
          style={{ ['--percent' as string]: status.percent }}
          aria-hidden="true"
        />
      ) : (
        <AppIcon name="drive" />
      )}
      <span className="library-source-entry-text">
        <strong>{status.title}</strong>
        {status.detail && <small>{status.detail}</small>}
      </span>
      {status.percent !== null && <span className="library-source-entry-percent">{status.percent}%</span>}
    </button>
  );
}

interface ManagerProps {
  state: LibraryState;
  pageScanId: string | null;
  onScan: (source: LibrarySource) => void;
  onAdd: () => void;
  onRefresh: () => void;
  onFailures: (source: LibrarySource) => void;
  onRemoved: () => void;
  onClose: () => void;
}

export function SourceManager({
  state,
  pageScanId,
  onScan,
  onAdd,
  onRefresh,
  onFailures,
  onRemoved,
  onClose,
}: ManagerProps) {
  const [stopping, setStopping] = useState<string | null>(null);
  const snapshot = state.snapshot;
  if (!snapshot) return null;
  const progress: SourceProgress = { scan: state.scan, scrape: state.scrape, pageScanId };
  const busy = Boolean(state.busy);
  const scrape = (source: LibrarySource) => {
    state.setScrape(null);
    void state.run(() => scrapeLibrarySource(source.id), '正在刮削 ' + source.name);
  };
  const stop = async (source: LibrarySource) => {
    setStopping(source.id);
    state.showNotice('正在停止刮削', '当前文件处理完成后停止，已处理内容会保留');
    try {
      await cancelScrapeLibrary();
    } catch (failure) {
      state.setError(commandErrorText(failure, '停止刮削失败'));
    }
    setStopping(null);
  };
  const remove = async (source: LibrarySource) => {
    if (!window.confirm(`确定移除“${source.name}”吗？影库中的刮削记录也会一起移除。`)) return;
    if (await state.run(() => removeLibrarySource(source.id), '正在移除文件源')) onRemoved();
  };
  const sources = sourcesInOrder(snapshot.sources);
  return (
    <div className="modal-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <section className="library-dialog library-source-manager" role="dialog" aria-modal="true" aria-label="媒体来源">
        <header className="library-dialog-head">
          <div>
            <span className="library-eyebrow">媒体来源</span>
            <h2>已添加的存储</h2>
            <p>每个文件源独立扫描和刮削，新目录不会触发其他源重复处理。</p>
          </div>
          <div className="library-dialog-tools">
            <button type="button" className="primary-button" onClick={onAdd}>
              添加存储
            </button>
            <button
              type="button"
              className="ghost-button"
              disabled={busy}
              data-tooltip="重新读取文件源状态，不会扫描目录或重新刮削"
              onClick={onRefresh}
            >
              {state.busy === '正在刷新影库' ? '读取中' : '刷新'}
            </button>
            <button type="button" className="modal-close" aria-label="关闭媒体来源" onClick={onClose}>
              ×
            </button>
          </div>
        </header>
        {sources.length === 0 ? (
          <div className="empty-state">
            <strong>还没有添加文件源</strong>
            <span>添加目录后点击对应源的“扫描”，再点击“开始刮削”。</span>
          </div>
        ) : (
          <ul className="library-source-list">
            {sources.map((source) => {
              const row = sourceRow(source, snapshot.entries, progress, busy, snapshot.tmdb.verified);
              const live = state.scan?.sourceId === source.id && state.scan.state === 'running' ? state.scan : null;
              return (
                <li key={source.id} className="library-source-row" data-source={source.id}>
                  <div className="library-source-line">
                    <AppIcon name={source.sourceType === 'local' ? 'folder' : 'cloud'} />
                    <strong>{source.name}</strong>
                    <span className="library-source-state">{row.stateLabel}</span>
                    <span>·</span>
                    <span>{row.matched} 部已匹配</span>
                    {row.total > 0 && !row.scraping && (
                      <span>
                        · 已处理 {row.done}/{row.total}
                      </span>
                    )}
                    {row.missingTitles > 0 && <span>· {row.missingTitles} 集待补标题</span>}
                  </div>
                  {row.scanNote && (
                    <p className={row.scanNote.failed ? 'library-source-error' : 'library-source-note'}>
                      {row.scanNote.text}
                    </p>
                  )}
                  {source.scrapeError && <p className="library-source-error">刮削失败：{source.scrapeError}</p>}
                  {row.scanning && (
                    <p className="library-source-note">
                      {live
                        ? `已读取 ${live.directoriesVisited ?? 0} 个目录 · 发现 ${live.mediaFound ?? 0} 个视频`
                        : '正在扫描目录，完成后可开始刮削'}
                    </p>
                  )}
                  {row.scraping && state.scrape && (
                    <div className="library-scrape-progress">
                      <span>正在处理：{state.scrape.currentFile || '准备中'}</span>
                      <span>
                        {row.done}/{row.total}
                      </span>
                      <div className="library-bar">
                        <i style={{ width: row.percent + '%' }} />
                      </div>
                      <span>
                        已匹配 {state.scrape.matched ?? 0} · 失败 {state.scrape.failed ?? 0}
                      </span>
                    </div>
                  )}
                  <div className="library-source-actions">
                    <button
                      type="button"
                      className="ghost-button"
                      disabled={busy || row.scanning || row.scraping}
                      onClick={() => onScan(source)}
                    >
                      {row.scanning && <span className="library-spinner" aria-hidden="true" />}
                      {row.scanLabel}
                    </button>
                    {row.scraping ? (
                      <button
                        type="button"
                        className="ghost-button"
                        disabled={stopping === source.id}
                        onClick={() => void stop(source)}
                      >
                        {stopping === source.id ? '停止中' : '停止刮削'}
                      </button>
                    ) : (
                      <button
                        type="button"
                        className="primary-button"
                        disabled={row.scrapeDisabled}
                        onClick={() => scrape(source)}
                      >
                        {row.scrapeLabel}
                      </button>
                    )}
                    {row.failures > 0 && (
                      <button type="button" className="ghost-button is-danger" onClick={() => onFailures(source)}>
                        处理失败 {row.failures}
                      </button>
                    )}
                    <button
                      type="button"
                      className="ghost-button"
                      aria-label={'移除 ' + source.name}
                      onClick={() => void remove(source)}
                    >
                      ×
                    </button>
                  </div>
                </li>
              );
            })}
          </ul>
        )}
      </section>
    </div>
  );
}

interface Step {
  id: string | null;
  name: string;
}

function CloudFolderPicker({ onAdded }: { onAdded: (snapshot: LibrarySnapshot, sourceId: string) => void }) {
  const [trail, setTrail] = useState<Step[]>([{ id: null, name: '根目录' }]);
  const [listing, setListing] = useState<{ key: string; folders: CloudFileItem[]; failure: string } | null>(null);
  const [adding, setAdding] = useState(false);
  const [addError, setAddError] = useState('');
  const [retry, setRetry] = useState(0);
  const current = trail[trail.length - 1];
  const listingKey = (current.id ?? '') + '\n' + retry;
  // A listing belongs to the folder and retry it was asked for; a newer request voids an older answer.
  const loaded = listing?.key === listingKey ? listing : null;
  const loading = loaded === null;
  const folders = loaded?.folders ?? [];
  const failure = loaded?.failure ?? '';

  useEffect(() => {
    let live = true;
    listCloudFolder(current.id, retry > 0).then(
      (items) =>
        live &&
        setListing({ key: listingKey, folders: items.filter((item) => item.itemType === 'folder'), failure: '' }),
      (error) =>
        live && setListing({ key: listingKey, folders: [], failure: commandErrorText(error, '115 云端目录读取失败') }),
    );
    return () => {
      live = false;
    };
  }, [current.id, retry, listingKey]);

  const add = async () => {
    setAdding(true);
    setAddError('');
    try {
      const name = current.id ? current.name : '115生活根目录';
      onAdded(await addCloudLibrarySource(name, current.id ?? undefined), 'cloud115:' + (current.id ?? 'root'));
    } catch (error) {
      setAddError(commandErrorText(error, '115 文件源添加失败'));
    }
    setAdding(false);
  };

  return (
    <div className="library-cloud-picker">
      <nav className="library-breadcrumb" aria-label="云端目录">
        {trail.map((step, index) => (
          <span key={(step.id ?? 'root') + index}>
            {index > 0 && <span aria-hidden="true"> › </span>}
            <button
              type="button"
              onClick={() => {
                setRetry(0);
                setTrail(trail.slice(0, index + 1));
              }}
            >
              {step.name}
            </button>
          </span>
        ))}
      </nav>
      {loading ? (
        <div className="empty-state">
          <strong>正在读取当前云端目录</strong>
          <span>目录较大时可能需要一些时间，请勿重复点击</span>
        </div>
      ) : failure ? (
        <div className="empty-state">
          <strong>云端目录读取失败</strong>
          <span>{failure}</span>
          <button type="button" className="ghost-button" onClick={() => setRetry(retry + 1)}>
            重试读取
          </button>
        </div>
      ) : folders.length === 0 ? (
        <p className="library-source-note">当前目录没有可添加的子目录，可以直接添加当前目录。</p>
      ) : (
        <ul className="library-folder-list">
          {folders.map((folder) => (
            <li key={folder.id}>
              <button
                type="button"
                onClick={() => {
                  setRetry(0);
                  setTrail([...trail, { id: folder.id, name: folder.name }]);
                }}
              >
                <AppIcon name="folder" />
                <span>{folder.name}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
      {addError && (
        <p className="library-error" role="alert">
          {addError}
        </p>
      )}
      <button
        type="button"
        className="primary-button"
        disabled={loading || Boolean(failure) || adding}
        onClick={() => void add()}
      >
        {adding ? '正在添加并准备扫描' : '添加当前目录：' + (current.id ? current.name : '根目录')}
      </button>
    </div>
  );
}

function LocalFolderPicker({ onAdded }: { onAdded: (snapshot: LibrarySnapshot, sourceId: string | null) => void }) {
  const [path, setPath] = useState('');
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState('');
  const choose = async () => {
    const chosen = await chooseDirectory().catch(() => null);
    if (chosen) setPath(chosen);
  };
  const add = async () => {
    setAdding(true);
    setError('');
    try {
      const snapshot = await addLocalLibrarySource(path);
      const locals = snapshot.sources.filter((source) => source.sourceType === 'local');
      onAdded(snapshot, (locals.find((source) => source.root === path) ?? locals.at(-1))?.id ?? null);
    } catch (failure) {
      setError(commandErrorText(failure, '本地文件源添加失败'));
    }
    setAdding(false);
  };
  return (
    <div className="library-local-picker">
      <p>选择一个包含视频文件的本地目录，影库会递归扫描子目录。</p>
      <div className="library-config-row">
        <input readOnly value={path} placeholder="尚未选择本地目录" aria-label="本地目录" />
        <button type="button" className="ghost-button" onClick={() => void choose()}>
          选择目录
        </button>
      </div>
      {error && (
        <p className="library-error" role="alert">
          {error}
        </p>
      )}
      <button type="button" className="primary-button" disabled={!path || adding} onClick={() => void add()}>
        {adding ? '正在添加目录' : '添加本地目录'}
      </button>
    </div>
  );
}

export function AddSourceDialog({
  session,
  onLogin,
  onAdded,
  onClose,
}: {
  session: SessionSnapshot;
  onLogin: () => void;
  onAdded: (snapshot: LibrarySnapshot, sourceId: string | null) => void;
  onClose: () => void;
}) {
  const [tab, setTab] = useState<'local' | 'cloud'>('local');
  return (
    <div className="modal-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <section className="library-dialog library-source-picker" role="dialog" aria-modal="true" aria-label="添加存储">
        <header className="library-dialog-head">
          <div>
            <span className="library-eyebrow">影库来源</span>
            <h2>添加存储</h2>
          </div>
          <button type="button" className="modal-close" aria-label="关闭" onClick={onClose}>
            ×
          </button>
        </header>
        <div className="library-tabs" role="tablist">
          <button type="button" role="tab" aria-selected={tab === 'local'} onClick={() => setTab('local')}>
            本地目录
          </button>
          <button type="button" role="tab" aria-selected={tab === 'cloud'} onClick={() => setTab('cloud')}>
            115 网盘目录
          </button>
        </div>
        {tab === 'local' ? (
          <LocalFolderPicker onAdded={onAdded} />
        ) : session.state !== 'signedIn' ? (
          <div className="empty-state">
            <strong>请先登录 115 生活</strong>
            <span>登录后可以浏览网盘目录并将当前目录加入影库。</span>
            <button type="button" className="primary-button" onClick={onLogin}>
              登录 115 生活
            </button>
          </div>
        ) : (
          <CloudFolderPicker onAdded={onAdded} />
        )}
      </section>
    </div>
  );
}

export const scanSource = (state: LibraryState, sourceId: string, label: string) =>
  state.run(() => scanLibrarySource(sourceId), label);
