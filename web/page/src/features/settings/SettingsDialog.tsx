// The settings dialog: general, playback, library, subtitle and about panes. Every change is
// stored at once; backend failures only change the pane's message.
import { useEffect, useState, type CSSProperties, type ReactNode } from 'react';
import { AppIcon } from '../../components/AppIcon';
import { applicationVersion } from '../../lib/bridge/window-ops';
import { commandErrorText } from '../../lib/commands/errors';
import { loadLibrarySnapshot, testTmdbApiKey, type TmdbStatus } from '../../lib/commands/library';
import type { CacheCategory } from '../../lib/commands/local';
import { HARDWARE_UNAVAILABLE_TEXT, setHardwareAccelerationEnabled } from '../../lib/commands/playback';
import { formatBytes } from '../../lib/media/format';
import {
  normalizePlaybackRate,
  readGeneralSettings,
  SETTINGS_KEY,
  writeGeneralSettings,
  writeHardwareAcceleration,
  type GeneralSettings,
  type WindowMode,
} from '../../lib/storage/general-settings';
import {
  EMPTY_CREDENTIALS,
  PROVIDERS,
  readProviderCredentials,
  writeProviderCredentials,
  type ProviderCredentials,
  type ProviderId,
} from '../../lib/storage/providers';
import { CacheConfirmDialog } from './CacheConfirmDialog';
import { CACHE_CATEGORIES, categoryBytes, rateText, sizeText } from './cache-plan';
import { useCacheStatistics } from './useCacheStatistics';
import './SettingsDialog.css';

interface Props {
  setRate: (rate: number) => void;
  onProgressVisibilityChange: (visible: boolean) => void;
  onClose: () => void;
}

type Tab = 'general' | 'playback' | 'library' | 'subtitle' | 'about';
const TABS: readonly { id: Tab; label: string; icon: string }[] = [
  { id: 'general', label: '常规', icon: 'settings' },
  { id: 'playback', label: '播放', icon: 'play' },
  { id: 'library', label: '影库', icon: 'film' },
  { id: 'subtitle', label: '字幕', icon: 'subtitle' },
  { id: 'about', label: '关于', icon: 'info' },
];

const TMDB_SETTINGS_URL = 'https://www.themoviedb.org/settings/api';

const FORMATS: readonly [string, string][] = [
  [
    '视频容器 / 文件入口',
    'AVI、ASF/WMV、FLV、MKV/WebM、MOV/MP4、MPEG-TS（TS/MTS/M2TS/M2T）、MPEG-PS（MPG/MPEG/VOB）、RM/RMVB',
  ],
  ['音频容器 / 文件入口', 'WAV、OGG、FLAC、AAC、MP3、IFF/AIFF、WMA、WavPack（WV）、DSD/DSDIFF（DSF/DFF）'],
  ['流媒体与光盘', 'HLS（M3U8）、DASH（MPD）、ISO 9660/UDF（DVD-Video、Blu-ray、SACD 自动识别）'],
  ['视频解码器', 'H.264、HEVC/H.265、VP9、VP8、AV1、MPEG-2、MPEG-1/4、WMV 1/2/3、VC-1、RV10/20/30/40、FLV/H.263'],
  [
    '音频解码器',
    'AAC、MP3、AC3/EAC3、DTS、WMA 1/2、Vorbis、Opus、Cook、FLAC、ALAC、PCM 16/24/32-bit、WavPack、TrueHD、DTS-HD MA、DSD/DST',
  ],
];

function Section({
  title,
  description,
  aside,
  children,
}: {
  title: string;
  description: string;
  aside?: ReactNode;
  children: ReactNode;
}) {
  return (
    <section className="settings-section">
      <header className="settings-section-head">
        <div>
          <h3>{title}</h3>
          <p>{description}</p>
        </div>
        {aside}
      </header>
      <div className="settings-rows">{children}</div>
    </section>
  );
}

function ToggleRow({
  title,
  description,
  checked,
  disabled = false,
  onChange,
}: {
  title: string;
  description: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (value: boolean) => void;
}) {
  return (
    <label className="settings-row settings-toggle">
      <span className="settings-row-copy">
        <strong>{title}</strong>
        <small>{description}</small>
      </span>
      <input
        type="checkbox"
        className="switch"
        checked={checked}
        disabled={disabled}
        onChange={(event) => onChange(event.target.checked)}
      />
    </label>
  );
}

function FieldRow({ title, description, children }: { title: string; description?: string; children: ReactNode }) {
  return (
    <div className="settings-row">
      <span className="settings-row-copy">
        <strong>{title}</strong>
        {description && <small>{description}</small>}
      </span>
      <div className="settings-control">{children}</div>
    </div>
  );
}

type CacheStatistics = ReturnType<typeof useCacheStatistics>;

function GeneralPane({
  settings,
  update,
  cache,
}: {
  settings: GeneralSettings;
  update: (change: Partial<GeneralSettings>) => void;
  cache: CacheStatistics;
}) {
  const [confirming, setConfirming] = useState<CacheCategory | null>(null);
  const disabled = cache.loading || !cache.info || cache.clearing !== null;
  const total = cache.loading
    ? '读取中'
    : cache.info && Number.isFinite(cache.info.totalBytes)
      ? formatBytes(cache.info.totalBytes)
      : '不可用';
  return (
    <>
      <Section title="应用行为" description="控制应用退出和显示方式。">
        <ToggleRow
          title="退出时清理播放记录"
          description="关闭应用时删除最近播放列表和播放进度。"
          checked={settings.clearHistoryOnExit}
          onChange={(value) => update({ clearHistoryOnExit: value })}
        />
      </Section>
      <Section
        title="缓存管理"
        description="缓存只占用应用数据目录，不会删除视频、音频或原始字幕文件。"
        aside={<span className="settings-aside">{total}</span>}
      >
        <FieldRow title="缓存目录" description="当前使用应用数据目录；自定义目录迁移待接入。">
          <span className="settings-value">{settings.cacheDirectory}</span>
          <button type="button" className="ghost-button" disabled data-tooltip="缓存目录迁移待接入">
            选择目录
          </button>
        </FieldRow>
        <FieldRow title="缓存大小" description="缓存上限策略待接入，当前由客户端按分类自动维护。">
          <select aria-label="缓存大小（待接入）" value={settings.cacheLimit} disabled onChange={() => {}}>
            {['512 MB', '1 GB', '2 GB', '不限制'].map((limit) => (
              <option key={limit}>{limit}</option>
            ))}
          </select>
        </FieldRow>
        {CACHE_CATEGORIES.map((category) => (
          <div key={category.id} className="settings-row settings-cache-row">
            <span className="settings-row-copy">
              <strong>{category.label}</strong>
              <small>{category.description}</small>
            </span>
            <span className="settings-value">
              {cache.loading
                ? '读取中'
                : sizeText(cache.info, cache.info ? categoryBytes(cache.info, category.id) : undefined)}
            </span>
            <button
              type="button"
              className="ghost-button"
              disabled={disabled}
              onClick={() => setConfirming(category.id)}
            >
              清理
            </button>
          </div>
        ))}
        <div className="settings-cache-foot">
          <span>{cache.message ?? '仅清理可重新生成的缓存内容。'}</span>
          <button type="button" className="ghost-button" disabled={disabled} onClick={() => setConfirming('all')}>
            <AppIcon name="trash" />
            {cache.clearing === 'all' ? '清理中' : '一键清理'}
          </button>
        </div>
      </Section>
      <Section title="隐私保护" description="应用锁功能接入后，可在启动和切换账号时验证身份。">
        <ToggleRow
          title="应用加锁"
          description="暂未接入，当前不可用。"
          checked={settings.appLock}
          disabled
          onChange={() => {}}
        />
      </Section>
      <Section title="联系我们" description="产品反馈和版本公告将统一在 Telegram 发布。">
        <FieldRow title="Telegram 群组" description="群组链接待配置">
          <span className="settings-value">待接入</span>
        </FieldRow>
      </Section>
      {confirming && (
        <CacheConfirmDialog
          category={confirming}
          onClose={() => setConfirming(null)}
          onConfirm={(options) => {
            setConfirming(null);
            void cache.clear(confirming, options);
          }}
        />
      )}
    </>
  );
}

const CLOSE_ACTION_TEXT = {
  stop: '已记住：关闭窗口时停止音乐播放。',
  mini: '已记住：关闭窗口时切换到迷你模式继续播放。',
  ask: '每次关闭音乐播放窗口时都会询问。',
};

const WINDOW_MODE_BUTTONS: readonly [WindowMode, string][] = [
  ['adaptive', '自适应窗口'],
  ['fit-video', '窗口适应视频'],
  ['fullscreen', '自动全屏'],
];

function PlaybackPane({
  settings,
  update,
  setRate,
  hardwareRefused,
}: {
  settings: GeneralSettings;
  /** The host answered that video cannot decode in hardware on this machine. */
  hardwareRefused: boolean;
  update: (change: Partial<GeneralSettings>) => void;
  setRate: (rate: number) => void;
}) {
  const rate = settings.defaultPlaybackRate;
  return (
    <>
      <Section title="播放进度" description="播放进度会同步到当前客户端的应用数据中。">
        <ToggleRow
          title="显示播放进度"
          description="在影库和最近播放中显示已观看进度。"
          checked={settings.rememberProgress}
          onChange={(value) => update({ rememberProgress: value })}
        />
        <ToggleRow
          title="记录播放位置"
          description="下次打开同一媒体时，从上次停止的位置继续。"
          checked={settings.recordPosition}
          onChange={(value) => update({ recordPosition: value })}
        />
      </Section>
      <Section title="音乐播放窗口" description="管理关闭独立音乐播放窗口时的默认行为。">
        <FieldRow title="关闭窗口确认" description={CLOSE_ACTION_TEXT[settings.musicWindowCloseAction]}>
          <button
            type="button"
            className="ghost-button"
            disabled={settings.musicWindowCloseAction === 'ask'}
            onClick={() => update({ musicWindowCloseAction: 'ask' })}
          >
            {settings.musicWindowCloseAction === 'ask' ? '每次询问' : '恢复关闭确认'}
          </button>
        </FieldRow>
      </Section>
      <Section title="默认播放" description="新打开的视频将使用这些默认值。">
        <FieldRow title="默认播放速度">
          <div className="rate-slider">
            <input
              type="range"
              min={0.5}
              max={3}
              step={0.05}
              value={rate}
              aria-label="默认播放速度"
              style={{ '--rate-fill': `${((rate - 0.5) / 2.5) * 100}%` } as CSSProperties}
              onChange={(event) => {
                const next = normalizePlaybackRate(Number(event.target.value));
                update({ defaultPlaybackRate: next });
                setRate(next);
              }}
            />
            <output>{rateText(rate)}</output>
            <div className="rate-ticks">
              {[0.5, 1, 2, 3].map((tick) => (
                <span key={tick} style={{ left: `${((tick - 0.5) / 2.5) * 100}%` }}>
                  {tick}x
                </span>
              ))}
            </div>
          </div>
        </FieldRow>
        <ToggleRow
          title="启用硬件加速"
          description="使用 macOS VideoToolbox 进行硬件解码；不支持的编码会自动回退到软件解码。修改后新打开播放窗口生效。"
          checked={settings.hardwareAcceleration && !hardwareRefused}
          disabled={hardwareRefused}
          onChange={(value) => update({ hardwareAcceleration: value })}
        />
        {hardwareRefused && <p className="settings-help">{HARDWARE_UNAVAILABLE_TEXT}</p>}
        <FieldRow title="视频默认窗口" description="三种模式都会保持视频原始比例，不会拉伸变形。">
          <div className="segmented">
            {WINDOW_MODE_BUTTONS.map(([mode, label]) => (
              <button
                key={mode}
                type="button"
                className={settings.windowMode === mode ? 'is-active' : ''}
                aria-pressed={settings.windowMode === mode}
                onClick={() => update({ windowMode: mode })}
              >
                {label}
              </button>
            ))}
          </div>
        </FieldRow>
      </Section>
      <Section title="截图" description="截图保存为 PNG，不影响视频播放。">
        <FieldRow title="截图保存目录" description="当前保存到系统下载位置；自定义目录待接入。">
          <span className="settings-value">{settings.screenshotDirectory}</span>
          <button type="button" className="ghost-button" disabled data-tooltip="截图目录设置待接入">
            选择目录
          </button>
        </FieldRow>
      </Section>
    </>
  );
}

// The TMDB status shown by the library pane, read once when the dialog opens.
function useTmdbStatus() {
  const [status, setStatus] = useState<TmdbStatus | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    loadLibrarySnapshot().then(
      (snapshot) => alive && setStatus(snapshot.tmdb),
      () => alive && setMessage('影库配置暂时无法读取，请检查应用权限'),
    );
    return () => {
      alive = false;
    };
  }, []);
  return { status, setStatus, message, setMessage };
}

function LibraryPane({ tmdb }: { tmdb: ReturnType<typeof useTmdbStatus> }) {
  const { status, setStatus, message, setMessage } = tmdb;
  const [key, setKey] = useState('');
  const [testing, setTesting] = useState(false);
  const verify = () => {
    const trimmed = key.trim();
    if (!trimmed) {
      setMessage('请填写 TMDB API Key 或 Read Access Token');
      return;
    }
    setTesting(true);
    testTmdbApiKey(trimmed)
      .then(
        (next) => {
          setStatus(next);
          if (next.verified) {
            setMessage('TMDB 配置已验证并保存');
            setKey('');
          } else {
            setMessage(next.message);
          }
        },
        () => setMessage('TMDB 连接失败，请检查 Key 是否正确或网络是否可用'),
      )
      .finally(() => setTesting(false));
  };
  const state = status?.verified ? '已验证' : status?.configured ? '已配置' : '未配置';
  return (
    <Section
      title="TMDB 配置"
      description="用于影库刮削海报、简介、演员和类型信息。"
      aside={<span className={'settings-status' + (status?.verified ? ' is-success' : '')}>{state}</span>}
    >
      <div className="settings-row settings-tmdb">
        <input
          id="tmdb-api-key"
          type="password"
          autoComplete="off"
          aria-label="API Key / Read Access Token"
          placeholder={status?.configured ? '已保存配置，重新输入可更新' : '输入 TMDB API Key 或 Read Access Token'}
          value={key}
          onChange={(event) => setKey(event.target.value)}
        />
        <button type="button" className="primary-button" disabled={testing} onClick={verify}>
          {testing ? '验证中' : '验证并保存'}
        </button>
      </div>
      {message && <p className="settings-message">{message}</p>}
      <p className="settings-help">
        可在{' '}
        <a href={TMDB_SETTINGS_URL} target="_blank" rel="noreferrer">
          TMDB API 设置
        </a>{' '}
        获取凭据。Key 会交由影库配置服务保存，设置页不会回显已保存内容。
      </p>
    </Section>
  );
}

// The keys come from the program's secret store; until they have arrived the rows show the flags
// only and cannot be edited, so that nothing typed is overwritten by the late answer.
function useProviderCredentials() {
  const [providers, setProviders] = useState<ProviderCredentials | null>(null);
  const [message, setMessage] = useState('');
  useEffect(() => {
    let live = true;
    readProviderCredentials().then(
      (read) => live && setProviders(read),
      (error) => live && setMessage(commandErrorText(error, '字幕源凭据暂时无法读取')),
    );
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => {
    if (!providers) return;
    writeProviderCredentials(providers).then(
      () => setMessage(''),
      (error) => setMessage(commandErrorText(error, '字幕源凭据保存失败')),
    );
  }, [providers]);
  return { providers, setProviders, message };
}

function SubtitlePane({ credentials }: { credentials: ReturnType<typeof useProviderCredentials> }) {
  const loaded = credentials.providers !== null;
  const providers = credentials.providers ?? EMPTY_CREDENTIALS;
  const change = (id: ProviderId, fields: Partial<ProviderCredentials[ProviderId]>) => {
    const next = { ...providers[id], ...fields };
    credentials.setProviders({ ...providers, [id]: { ...next, enabled: next.enabled && next.key.trim() !== '' } });
  };
  return (
    <Section
      title="字幕搜索源"
      description="启用后会同步到独立播放窗口的在线字幕搜索。"
      aside={<span className="settings-status">真实 API</span>}
    >
      {PROVIDERS.map((provider) => {
        const setting = providers[provider.id];
        const blank = setting.key.trim() === '';
        return (
          <div key={provider.id} className="settings-provider">
            <div className="settings-provider-head">
              <strong>字幕搜索 · {provider.label}</strong>
              <span className="settings-badge">{provider.badge}</span>
              <input
                type="checkbox"
                className="switch"
                aria-label={provider.label}
                checked={setting.enabled}
                disabled={!loaded}
                onChange={(event) => change(provider.id, { enabled: event.target.checked })}
              />
            </div>
            <p>{provider.description}</p>
            <p className="settings-help">
              {provider.quota}。到{' '}
              <a href={provider.siteUrl} target="_blank" rel="noreferrer">
                {provider.siteName}
              </a>{' '}
              获取凭据，留空则不启用该源。
            </p>
            <div className="settings-row settings-tmdb">
              <input
                type="password"
                autoComplete="off"
                placeholder={provider.credentialPlaceholder}
                aria-label={provider.label + ' ' + provider.credentialLabel}
                value={setting.key}
                disabled={!loaded}
                onChange={(event) => change(provider.id, { key: event.target.value })}
              />
              <button
                type="button"
                className="primary-button"
                disabled={blank || !loaded}
                onClick={() => change(provider.id, { enabled: true })}
              >
                {setting.enabled ? '更新凭据' : '保存并启用'}
              </button>
            </div>
          </div>
        );
      })}
      {credentials.message && <p className="settings-message">{credentials.message}</p>}
    </Section>
  );
}

function AboutPane() {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    applicationVersion().then(
      (value) => alive && setVersion(value),
      () => alive && setVersion('未知'),
    );
    return () => {
      alive = false;
    };
  }, []);
  const shown = version === null ? '读取中' : 'v' + version;
  return (
    <>
      <div className="settings-brand">
        <span className="settings-brand-icon">
          <AppIcon name="film" />
        </span>
        <div>
          <span className="settings-kicker">Ovidra桌面端</span>
          <h3>Ovidra</h3>
          <span>{shown}</span>
        </div>
      </div>
      <div className="settings-about-note">
        <p>Ovidra 是基于 115 开放平台构建的非官方第三方客户端，与 115 所属公司没有隶属关系。</p>
        <p>感谢 115 开放平台提供的开放接口与云存储服务。</p>
      </div>
      <Section
        title="Ovidra Core 支持格式"
        description="扩展名只负责打开入口，实际编码能力以当前媒体的 Core capability matrix 为准。"
        aside={<span className="settings-badge">SDK</span>}
      >
        {FORMATS.map(([title, formats]) => (
          <FieldRow key={title} title={title} description={formats}>
            {null}
          </FieldRow>
        ))}
        <p className="settings-help">
          硬件加速优先使用 VideoToolbox，不支持的编码会自动回退到软件解码；ISO 内部内容由 Core 自动识别。
        </p>
      </Section>
      <dl className="settings-facts">
        <dt>版本</dt>
        <dd>{shown}</dd>
        <dt>产品定位</dt>
        <dd>115 开放平台第三方桌面客户端</dd>
      </dl>
    </>
  );
}

export function SettingsDialog({ setRate, onProgressVisibilityChange, onClose }: Props) {
  const [tab, setTab] = useState<Tab>('general');
  const [settings, setSettings] = useState(readGeneralSettings);
  const credentials = useProviderCredentials();
  const update = (change: Partial<GeneralSettings>) => setSettings((current) => ({ ...current, ...change }));
  const cache = useCacheStatistics();
  const tmdb = useTmdbStatus();

  useEffect(() => {
    writeGeneralSettings(settings);
    writeHardwareAcceleration(settings.hardwareAcceleration);
  }, [settings]);
  // A player window stores the rate it plays at as the default: the open dialog shows it, and a
  // later change here does not write the old rate back.
  useEffect(() => {
    const reread = (event: StorageEvent) => {
      if (event.key === SETTINGS_KEY) setSettings(readGeneralSettings());
    };
    window.addEventListener('storage', reread);
    return () => window.removeEventListener('storage', reread);
  }, []);
  // Switched on but answered off: this machine has no hardware decoder.
  const [hardwareRefused, setHardwareRefused] = useState(false);
  useEffect(() => {
    const wanted = settings.hardwareAcceleration;
    setHardwareAccelerationEnabled(wanted).then(
      (enabled) => setHardwareRefused(wanted && enabled === false),
      () => {},
    );
  }, [settings.hardwareAcceleration]);
  useEffect(
    () => onProgressVisibilityChange(settings.rememberProgress),
    [settings.rememberProgress, onProgressVisibilityChange],
  );

  return (
    <div className="modal-backdrop settings-backdrop" onClick={onClose}>
      <section
        className="settings-modal settings-shell"
        role="dialog"
        aria-modal="true"
        aria-labelledby="settings-title"
        onClick={(event) => event.stopPropagation()}
      >
        <header className="settings-head">
          <div>
            <span className="settings-kicker">OVIDRA PREFERENCES</span>
            <h2 id="settings-title">设置</h2>
          </div>
          <button type="button" className="modal-close" aria-label="关闭设置" onClick={onClose}>
            ×
          </button>
        </header>
        <div className="settings-body">
          <nav className="settings-tabs" role="tablist" aria-label="设置分类">
            {TABS.map((entry) => (
              <button
                key={entry.id}
                type="button"
                role="tab"
                aria-selected={tab === entry.id}
                className={tab === entry.id ? 'is-active' : ''}
                onClick={() => setTab(entry.id)}
              >
                <AppIcon name={entry.icon} />
                {entry.label}
              </button>
            ))}
          </nav>
          <div className="settings-pane" role="tabpanel">
            {tab === 'general' && <GeneralPane settings={settings} update={update} cache={cache} />}
            {tab === 'playback' && (
              <PlaybackPane settings={settings} update={update} setRate={setRate} hardwareRefused={hardwareRefused} />
            )}
            {tab === 'library' && <LibraryPane tmdb={tmdb} />}
            {tab === 'subtitle' && <SubtitlePane credentials={credentials} />}
            {tab === 'about' && <AboutPane />}
          </div>
        </div>
        <footer className="settings-foot">
          <span>偏好设置会自动保存</span>
          <button type="button" className="primary-button" onClick={onClose}>
            完成
          </button>
        </footer>
      </section>
    </div>
  );
}
