// The player's side panels: the playlist drawer with its item menu, the subtitle view with the
// source switch, the AI subtitle panel, and the series skip prompt and controls. Every service
// text (titles, subtitle names, messages) is rendered as text.
import { useEffect, useRef, useState, type CSSProperties, type MouseEvent as ReactMouseEvent } from 'react';
import type { PlayerRuntimePreferences } from '../../lib/storage/player-preferences';
import { revealInFolder } from '../../lib/bridge/window-ops';
import { formatDuration } from '../../lib/media/format';
import { isPlaceholderPoster, resolveImageUrl } from '../../lib/media/images';
import { recentKey, type MediaItem } from '../../lib/media/media-item';
import { AI_ENGINES, AI_WINDOWS, BUSY_STATES } from './ai-subtitles';
import type { AiSettings, AiSubtitleController, AiView } from './ai-subtitle-controller';
import type { PlaylistItemActions } from './playlist-item-actions';
import { filterRows, type PlayMode, type PlaylistRow, type ProgressFilter } from './playlist-rules';
import { isEmbeddedTrack, type PlayerSubtitles, type SubtitleSource, type SubtitleState } from './subtitle-sources';
import type { SeriesSkip } from './useSeriesSkip';
import type { BitmapCue } from './usePlayerSubtitles';
import './PlayerPanels.css';

interface MenuAt {
  id: string;
  left: number;
  top: number;
}

// The menu opens towards the room the window has, and never leaves it.
function menuPlace(x: number, y: number, music: boolean): { left: number; top: number } {
  const [width, height] = music ? [232, 276] : [190, 174];
  const left = x + width > window.innerWidth ? x - width : x;
  const top = y + height > window.innerHeight ? y - height : y;
  return {
    left: Math.max(0, Math.min(left, window.innerWidth - width)),
    top: Math.max(0, Math.min(top, window.innerHeight - height)),
  };
}

export function PlaylistDrawer(props: {
  open: boolean;
  rows: PlaylistRow[];
  currentId: string;
  title: string;
  music: boolean;
  liveDuration: number;
  playMode: PlayMode;
  onTogglePlayMode: () => void;
  onPlay: (item: MediaItem) => void;
  onRemove: (ids: string[]) => void;
  onError: (text: string) => void;
  onClose: () => void;
  /** Bulk management mode; the screen shows it too. */
  bulk: boolean;
  onBulk: (bulk: boolean) => void;
  /** The `recentKey`s of favourite items. */
  favoriteKeys: ReadonlySet<string>;
  onFavorite: (items: MediaItem[], favorite: boolean) => void;
  actions: PlaylistItemActions;
}) {
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<ProgressFilter>('all');
  const { bulk, onBulk: setBulk } = props;
  const [picked, setPicked] = useState<ReadonlySet<string>>(() => new Set());
  const [menu, setMenu] = useState<MenuAt | null>(null);
  const panel = useRef<HTMLElement>(null);
  const { open, onClose } = props;
  useEffect(() => {
    if (!open) return;
    // A press outside the panel closes it, unless it lands on a control (the playlist buttons among them).
    const onPress = (event: PointerEvent) => {
      const target = event.target as Element | null;
      if (
        !target ||
        panel.current?.contains(target) ||
        target.closest(
          '.playlist-menu-backdrop, button, input, select, textarea, a, [contenteditable=""], [contenteditable="true"]',
        )
      )
        return;
      onClose();
    };
    document.addEventListener('pointerdown', onPress);
    return () => document.removeEventListener('pointerdown', onPress);
  }, [open, onClose]);
  const shown = filterRows(props.rows, search, filter);
  const selected = [...picked].filter((id) => props.rows.some((row) => row.id === id));
  const allPicked = shown.length > 0 && shown.every((row) => picked.has(row.id));
  const menuRow = menu ? props.rows.find((row) => row.id === menu.id) : undefined;
  const isFavorite = (item: MediaItem) => props.favoriteKeys.has(recentKey(item));
  const pickedItems = props.rows.filter((row) => picked.has(row.id)).map((row) => row.item);
  const allFavorite = pickedItems.length > 0 && pickedItems.every(isFavorite);
  const toggleBulk = () => {
    setBulk(!bulk);
    setPicked(new Set());
    setMenu(null);
  };
  const openMenu = (id: string, event: ReactMouseEvent<HTMLElement>) => {
    event.preventDefault();
    const box = event.currentTarget.getBoundingClientRect();
    // A keyboard activation has no pointer position: the menu opens at the button's corner.
    const [x, y] =
      event.detail === 0 && event.type === 'click' ? [box.right, box.bottom] : [event.clientX, event.clientY];
    setMenu({ id, ...menuPlace(x, y, props.music) });
  };
  const filters: [ProgressFilter, string][] = [
    ['all', '全部'],
    ['unwatched', props.music ? '未播放' : '未看完'],
    ['finished', props.music ? '已播完' : '已看完'],
  ];
  return (
    <aside
      ref={panel}
      className={'playlist-panel' + (props.open ? ' is-open' : '') + (bulk ? ' is-bulk' : '')}
      aria-label="播放列表"
      inert={!props.open}
    >
      <header className="playlist-head">
        <strong>{props.title}</strong>
        <span className="playlist-count">{`${props.rows.length} ${props.music ? '首歌曲' : '个文件'} · ${props.playMode}`}</span>
        <button type="button" aria-pressed={bulk} onClick={toggleBulk}>
          批量管理
        </button>
        <button type="button" aria-pressed={props.playMode === '列表循环'} onClick={props.onTogglePlayMode}>
          {props.playMode === '列表循环' ? '切换为顺序播放' : '切换为列表循环'}
        </button>
        <button type="button" aria-label="关闭播放列表" onClick={props.onClose}>
          ×
        </button>
      </header>
      <div className="playlist-toolbar">
        <input
          type="search"
          aria-label="搜索播放列表"
          placeholder={props.music ? '搜索歌曲、艺人或专辑' : '搜索集数或文件名'}
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <div role="group" aria-label="播放列表筛选" className="playlist-filters">
          {filters.map(([id, label]) => (
            <button key={id} type="button" aria-pressed={filter === id} onClick={() => setFilter(id)}>
              {label}
            </button>
          ))}
        </div>
        {bulk && (
          <div role="toolbar" aria-label="批量管理播放列表" className="playlist-bulk">
            <button
              type="button"
              onClick={() => setPicked(allPicked ? new Set() : new Set(shown.map((row) => row.id)))}
            >
              {allPicked ? '取消全选' : '全选'}
            </button>
            <button
              type="button"
              disabled={pickedItems.length === 0}
              onClick={() => props.onFavorite(pickedItems, !allFavorite)}
            >
              {props.music ? (allFavorite ? '取消喜欢' : '设为喜欢') : allFavorite ? '取消收藏' : '设为收藏'}
            </button>
            <button
              type="button"
              disabled={selected.length === 0}
              onClick={() => {
                props.onRemove(selected);
                setPicked(new Set());
                setBulk(false);
              }}
            >
              {selected.length ? `删除所选 ${selected.length}` : '删除所选'}
            </button>
          </div>
        )}
      </div>
      <ol className="playlist-rows">
        {shown.map((row) => {
          const playing = row.id === props.currentId;
          const duration = playing && props.liveDuration > 0 ? props.liveDuration : row.duration;
          const classes = [
            'playlist-item',
            playing && 'is-playing',
            picked.has(row.id) && 'is-selected',
            menu?.id === row.id && 'is-context-open',
          ]
            .filter(Boolean)
            .join(' ');
          return (
            <li key={row.id} className={classes} onContextMenu={(event) => openMenu(row.id, event)}>
              {bulk && (
                <button
                  type="button"
                  className="playlist-pick"
                  aria-pressed={picked.has(row.id)}
                  onClick={() =>
                    setPicked((current) =>
                      current.has(row.id)
                        ? new Set([...current].filter((id) => id !== row.id))
                        : new Set([...current, row.id]),
                    )
                  }
                >
                  {picked.has(row.id) ? '取消选择' : '选择文件'}
                </button>
              )}
              <button
                type="button"
                className="playlist-play"
                aria-label={'播放 ' + row.item.title}
                onClick={() => props.onPlay(row.item)}
              >
                <MiniThumb poster={row.item.poster} />
                <span className="playlist-primary">{row.display.primary}</span>
                <span className="playlist-secondary">{row.display.secondary}</span>
                <span className="playlist-meta">{`${row.item.kind} · ${row.item.source}${isFavorite(row.item) ? (props.music ? ' · 已喜欢' : ' · 已收藏') : ''}`}</span>
                {duration > 0 && <span className="playlist-duration">{formatDuration(duration)}</span>}
                <span className="playlist-progress" style={{ width: `${row.progress}%` }} />
              </button>
              <button
                type="button"
                className="playlist-more"
                aria-label={row.item.title + ' 更多操作'}
                onClick={(event) => openMenu(row.id, event)}
              >
                ⋯
              </button>
            </li>
          );
        })}
        {shown.length === 0 && <li className="playlist-empty">没有匹配的播放项目</li>}
      </ol>
      {menu && menuRow && (
        <PlaylistItemMenu
          row={menuRow}
          at={menu}
          playing={menuRow.id === props.currentId}
          music={props.music}
          favorite={isFavorite(menuRow.item)}
          actions={props.actions}
          onClose={() => setMenu(null)}
          onPlay={() => props.onPlay(menuRow.item)}
          onRemove={() => props.onRemove([menuRow.id])}
          onError={props.onError}
        />
      )}
    </aside>
  );
}

// A row's poster, shown once it has loaded and dropped when it fails.
function MiniThumb({ poster }: { poster: string }) {
  const [state, setState] = useState<'loading' | 'ready' | 'failed'>('loading');
  if (isPlaceholderPoster(poster) || state === 'failed') return null;
  return (
    <img
      className={'mini-thumb' + (state === 'ready' ? ' is-ready' : '')}
      src={resolveImageUrl(poster)}
      alt=""
      onLoad={() => setState('ready')}
      onError={() => setState('failed')}
    />
  );
}

interface ItemMenuProps {
  row: PlaylistRow;
  at: MenuAt;
  playing: boolean;
  music: boolean;
  favorite: boolean;
  actions: PlaylistItemActions;
  onClose: () => void;
  onPlay: () => void;
  onRemove: () => void;
  onError: (text: string) => void;
}

function PlaylistItemMenu(props: ItemMenuProps) {
  const { item } = props.row;
  const { actions, favorite, onClose } = props;
  const act = (action: () => void) => () => {
    onClose();
    action();
  };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && onClose();
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onClose]);
  const reveal = () =>
    item.path && revealInFolder(item.path).catch(() => props.onError('无法打开该文件所在目录，请确认文件仍然存在。'));
  const entry = (label: string, action: () => void, disabled = false) => (
    <button type="button" role="menuitem" disabled={disabled} onClick={act(action)}>
      {label}
    </button>
  );
  const indexed = !!item.musicFileId;
  return (
    <div
      className="playlist-menu-backdrop"
      onPointerDown={(event) => event.target === event.currentTarget && onClose()}
    >
      <div
        className="playlist-context-menu"
        role="menu"
        aria-label={item.title + ' 操作'}
        style={{ left: props.at.left, top: props.at.top }}
      >
        {entry(props.playing ? '正在播放' : '播放', props.onPlay, props.playing)}
        {props.music ? (
          <>
            {entry(
              isPlaceholderPoster(item.poster) ? '补全歌曲封面' : '更换歌曲封面',
              () => void actions.cover(item),
              !indexed,
            )}
            {entry(favorite ? '取消喜欢' : '喜欢这首音乐', () => actions.favorite(item, !favorite))}
            {entry('加入精选', () => void actions.feature(item), !indexed)}
            {entry('修改文件名称', () => actions.rename(item), !indexed)}
          </>
        ) : (
          <>
            {entry(favorite ? '取消收藏' : '设为收藏', () => actions.favorite(item, !favorite))}
            {item.path && entry('打开所在目录', () => void reveal())}
          </>
        )}
        <hr />
        {entry(props.music ? '从列表移除' : '从播放列表移除', props.onRemove)}
      </div>
    </div>
  );
}

const SOURCES: SubtitleSource[] = ['内嵌', '云端', '本地', '搜索', 'AI字幕'];

/** The subtitle view: the source switch and what each source offers. */
export function SubtitleView(props: {
  state: SubtitleState;
  subtitles: PlayerSubtitles;
  cloudItem: boolean;
  providerLabel: string | null;
  onSearch: () => void;
  onAi: () => void;
  ai: AiView;
  aiController: AiSubtitleController;
  music: boolean;
  preferences: PlayerRuntimePreferences;
  onPreferences: (change: Partial<PlayerRuntimePreferences>) => void;
}) {
  const { state, subtitles } = props;
  const sources = SOURCES.filter((source) => source !== '云端' || props.cloudItem);
  const embedded = state.tracks.filter(isEmbeddedTrack);
  const choose = (source: SubtitleSource) => {
    if (source === '搜索') return props.onSearch();
    if (source === 'AI字幕') return props.onAi();
    void subtitles.chooseSource(source);
  };
  return (
    <section className="player-subtitle-view" aria-label="字幕">
      <div className="player-segmented" role="group" aria-label="字幕轨道来源">
        {sources.map((source) => (
          <button key={source} type="button" aria-pressed={state.source === source} onClick={() => choose(source)}>
            {source}
          </button>
        ))}
      </div>
      <button
        type="button"
        className="player-subtitle-toggle"
        aria-pressed={state.display}
        onClick={() => void subtitles.setSubtitleVisible(!state.display)}
      >
        字幕显示 <span>{state.display ? '开' : '关'}</span>
      </button>
      {state.source === '内嵌' &&
        (embedded.length ? (
          <div className="player-segmented is-list" role="group" aria-label="内嵌轨道">
            {embedded.map((track) => {
              const label = subtitles.labelOf(track);
              return (
                <button
                  key={track.trackIndex}
                  type="button"
                  aria-pressed={label === state.label}
                  onClick={() => void subtitles.chooseEmbedded(track)}
                >
                  {label}
                </button>
              );
            })}
          </div>
        ) : (
          <p className="player-subtitle-note">当前媒体没有内嵌字幕轨道</p>
        ))}
      {state.source === '云端' && <CloudSubtitleList state={state} subtitles={subtitles} />}
      {state.source === '本地' && (
        <div className="player-subtitle-note">
          <strong>{state.externalPath && state.label === '本地字幕' ? '已加载本地字幕' : '尚未加载本地字幕'}</strong>
          <span>支持 SRT、ASS、SSA、SUB、VTT 和 LRC</span>
          <button type="button" onClick={() => void subtitles.chooseLocal()}>
            重新选择文件
          </button>
        </div>
      )}
      {state.source === '搜索' && (
        <div className="player-subtitle-note">
          <strong>在线字幕搜索</strong>
          <span>{props.providerLabel ? props.providerLabel + ' 已配置' : '配置字幕源后即可搜索'}</span>
          <button type="button" onClick={props.onSearch}>
            打开字幕搜索
          </button>
        </div>
      )}
      {state.source === 'AI字幕' && (
        <AiSubtitlePanel view={props.ai} controller={props.aiController} music={props.music} />
      )}
      <SubtitleStyle preferences={props.preferences} onChange={props.onPreferences} />
    </section>
  );
}

const SIZE_SCALE: Record<PlayerRuntimePreferences['subtitleSize'], number> = { 小: 0.86, 标准: 1, 大: 1.16 };
const POSITION_BOTTOM: Record<PlayerRuntimePreferences['subtitlePosition'], string> = {
  底部: 'clamp(96px, 12vh, 142px)',
  偏上: '24%',
  顶部: '72%',
};
const COLORS: [PlayerRuntimePreferences['subtitleColor'], string][] = [
  ['#ffffff', '白色'],
  ['#ffe36e', '黄色'],
  ['#7ee7ff', '青色'],
];
const offsetText = (offset: number) => (offset > 0 ? '+' : '') + offset.toFixed(1) + 's';
const stepOffset = (offset: number, step: number) => Math.round(Math.min(1, Math.max(-1, offset + step)) * 10) / 10;

/** The subtitle line: one element per line, sized, coloured and placed by the preferences. */
export function SubtitleLine({ text, preferences }: { text: string; preferences: PlayerRuntimePreferences }) {
  if (!text) return null;
  const style: CSSProperties = {
    fontSize: `calc(clamp(18px, 2.1vw, 32px) * ${SIZE_SCALE[preferences.subtitleSize]})`,
    color: preferences.subtitleColor,
    bottom: POSITION_BOTTOM[preferences.subtitlePosition],
  };
  return (
    <div className="player-subtitle player-subtitles" aria-live="polite" style={style}>
      {text.split('\n').map((line, index) => (
        <div key={index}>{line}</div>
      ))}
    </div>
  );
}

const ASPECT: Record<PlayerRuntimePreferences['fitMode'], string> = {
  适应: 'xMidYMid meet',
  填充: 'xMidYMid slice',
  拉伸: 'none',
};

/** A picture cue drawn over the video in its own coordinates, scaled like the video. */
export function BitmapSubtitle({
  cue,
  fitMode,
}: {
  cue: BitmapCue | null;
  fitMode: PlayerRuntimePreferences['fitMode'];
}) {
  if (!cue || !(cue.videoWidth > 0) || !(cue.videoHeight > 0)) return null;
  return (
    <svg
      className="player-bitmap-subtitle"
      role="img"
      aria-label="蓝光位图字幕"
      viewBox={`0 0 ${cue.videoWidth} ${cue.videoHeight}`}
      preserveAspectRatio={ASPECT[fitMode]}
    >
      <image
        href={cue.bitmapDataUrl}
        x={cue.bitmapX}
        y={cue.bitmapY}
        width={cue.bitmapWidth}
        height={cue.bitmapHeight}
      />
    </svg>
  );
}

function SubtitleStyle({
  preferences,
  onChange,
}: {
  preferences: PlayerRuntimePreferences;
  onChange: (change: Partial<PlayerRuntimePreferences>) => void;
}) {
  const offset = preferences.subtitleOffset;
  const group = <K extends 'subtitleSize' | 'subtitlePosition'>(
    key: K,
    label: string,
    values: PlayerRuntimePreferences[K][],
  ) => (
    <div className="subtitle-style-row">
      <span>{label}</span>
      <div className="player-segmented" role="group" aria-label={label}>
        {values.map((value) => (
          <button
            key={value}
            type="button"
            aria-pressed={preferences[key] === value}
            onClick={() => onChange({ [key]: value })}
          >
            {value}
          </button>
        ))}
      </div>
    </div>
  );
  return (
    <div className="subtitle-style">
      {group('subtitleSize', '字幕大小', ['小', '标准', '大'])}
      {group('subtitlePosition', '字幕位置', ['底部', '偏上', '顶部'])}
      <div className="subtitle-style-row">
        <span>字幕同步</span>
        <strong>{offsetText(offset)}</strong>
        <button
          type="button"
          aria-label="字幕提前 0.1 秒"
          disabled={offset <= -1}
          onClick={() => onChange({ subtitleOffset: stepOffset(offset, -0.1) })}
        >
          -
        </button>
        <input
          type="range"
          aria-label="字幕时间偏移"
          min={-1}
          max={1}
          step={0.1}
          value={offset}
          onChange={(event) => onChange({ subtitleOffset: stepOffset(Number(event.target.value), 0) })}
        />
        <button
          type="button"
          aria-label="字幕延后 0.1 秒"
          disabled={offset >= 1}
          onClick={() => onChange({ subtitleOffset: stepOffset(offset, 0.1) })}
        >
          +
        </button>
      </div>
      <p className="player-subtitle-note">负值提前，正值延后</p>
      <div className="subtitle-style-row">
        <span>字幕颜色</span>
        {COLORS.map(([color, label]) => (
          <button
            key={color}
            type="button"
            className="subtitle-swatch"
            aria-label={label}
            aria-pressed={preferences.subtitleColor === color}
            style={{ background: color }}
            onClick={() => onChange({ subtitleColor: color })}
          />
        ))}
      </div>
    </div>
  );
}

function CloudSubtitleList({ state, subtitles }: { state: SubtitleState; subtitles: PlayerSubtitles }) {
  const { cloud } = state;
  if (cloud.loading) {
    return (
      <p className="player-subtitle-note">
        <strong>正在读取同目录字幕</strong>
        <span>视频播放不会等待字幕检索</span>
      </p>
    );
  }
  if (cloud.items.length === 0) {
    return (
      <div className="player-subtitle-note">
        <strong>{cloud.error ? '云端字幕暂不可用' : '未找到云端字幕'}</strong>
        <span>{cloud.error || '当前视频同目录中没有匹配的字幕文件'}</span>
        <button type="button" onClick={() => subtitles.reloadCloud()}>
          重新读取
        </button>
      </div>
    );
  }
  return (
    <div className="player-segmented is-list" role="group" aria-label="云端字幕">
      {cloud.items.map((item) => (
        <button
          key={item.id}
          type="button"
          aria-pressed={item.label === state.label}
          onClick={() => void subtitles.chooseCloud(item)}
        >
          <span>{item.label}</span>
          <small>{`${item.language} · ${item.format}`}</small>
        </button>
      ))}
    </div>
  );
}

const AI_LANGUAGES: Record<AiSettings['language'], string> = {
  auto: '自动检测',
  zh: '中文',
  en: 'English',
  ja: '日本語',
  ko: '한국어',
};
const AI_SUBTITLE_LANGUAGES: Record<AiSettings['subtitleLanguage'], string> = {
  'zh-cn': '简体中文',
  bilingual: '中文 + 原文',
  original: '原文',
};
const AI_TRANSLATORS: Record<AiSettings['translator'], string> = { bing: '免费翻译（自动）', llm: 'LLM 高质量翻译' };

function aiTitle(view: AiView): string {
  const { state } = view.status;
  if (state === 'ready') return 'AI字幕已启用';
  if (state === 'degraded') return '已显示原文字幕';
  if (BUSY_STATES.has(state)) return '正在生成AI字幕，请稍候';
  if (state === 'failed') return view.capability?.available ? 'AI字幕生成失败' : 'AI字幕暂不可用';
  return '流式AI字幕';
}

function mainAiLabel(view: AiView): string {
  const { state } = view.status;
  if (state === 'degraded') return '重试翻译';
  if (state === 'ready') return '生成当前位置';
  if (state === 'failed' && view.capability?.available) return '重试此片段';
  return '开始生成';
}

export function AiSubtitlePanel({
  view,
  controller,
  music,
}: {
  view: AiView;
  controller: AiSubtitleController;
  music: boolean;
}) {
  const { status, settings, capability } = view;
  const busy = BUSY_STATES.has(status.state);
  const [copied, setCopied] = useState('');
  const select = <K extends Exclude<keyof AiSettings, 'window'>>(
    key: K,
    label: string,
    options: Record<string, string>,
  ) => (
    <label>
      {label}
      <select
        value={settings[key]}
        disabled={busy}
        onChange={(event) => controller.change(key, event.target.value as AiSettings[K])}
      >
        {Object.entries(options).map(([id, text]) => (
          <option key={id} value={id}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
  const copy = () =>
    navigator.clipboard.writeText(controller.diagnosticText()).then(
      () => setCopied('诊断已复制 · 可直接粘贴给 AI 排查'),
      () => setCopied('复制失败 · 系统剪贴板当前不可用'),
    );
  return (
    <section className="ai-subtitle-panel" aria-label="AI字幕">
      <div className="ai-subtitle-status" data-state={status.state} aria-live="polite">
        <strong>{aiTitle(view)}</strong>
        <span>{status.message}</span>
        {status.windowEnd > status.windowStart && (
          <span className="ai-window">{`${formatDuration(status.windowStart)}–${formatDuration(status.windowEnd)}`}</span>
        )}
      </div>
      {select('engine', '识别方式', AI_ENGINES)}
      {select('language', '原声语言', AI_LANGUAGES)}
      {select('subtitleLanguage', '字幕语言', AI_SUBTITLE_LANGUAGES)}
      {settings.subtitleLanguage !== 'original' && select('translator', '翻译方式', AI_TRANSLATORS)}
      <div className="ai-window-row">
        <span>片段时长</span>
        <div role="group" aria-label="AI字幕片段时长" className="ai-windows">
          {AI_WINDOWS.map((seconds) => (
            <button
              key={seconds}
              type="button"
              disabled={busy}
              aria-pressed={settings.window === seconds}
              onClick={() => controller.change('window', seconds)}
            >
              {`${seconds / 60}分钟`}
            </button>
          ))}
        </div>
      </div>
      <div className="ai-actions">
        {busy ? (
          <button type="button" onClick={() => void controller.cancel()}>
            取消生成
          </button>
        ) : (
          <button
            type="button"
            className="primary"
            disabled={!capability?.available || music || status.state === 'checking'}
            onClick={() => void controller.retry()}
          >
            {mainAiLabel(view)}
          </button>
        )}
        {capability && !capability.available && (
          <button type="button" onClick={() => void controller.checkCapability()}>
            重新检测
          </button>
        )}
        {(status.state !== 'idle' || view.cues.length > 0) && (
          <button
            type="button"
            data-tooltip="删除当前影片全部 AI 字幕缓存"
            disabled={status.state === 'checking'}
            onClick={() => void controller.clear()}
          >
            清除AI字幕
          </button>
        )}
      </div>
      {status.state === 'failed' && status.diagnostic && (
        <details className="ai-diagnostic">
          <summary>AI诊断信息</summary>
          <pre>{status.diagnostic}</pre>
          <button type="button" data-tooltip="复制脱敏后的完整错误信息" onClick={() => void copy()}>
            复制诊断
          </button>
          {copied && <span>{copied}</span>}
        </details>
      )}
    </section>
  );
}

// A card in a corner, not a modal: the video plays on under the page and every control stays usable.
export function SeriesSkipPrompt({ episodes, offer, skip }: { episodes: number; offer: number; skip: SeriesSkip }) {
  return (
    <section className="series-skip-prompt" role="dialog" aria-label="这是一个影集吗？">
      <strong>这是一个影集吗？</strong>
      <p>{`已识别到同目录中的 ${episodes} 个媒体文件。启用后默认跳过 ${offer} 秒片头和 ${offer} 秒片尾，可随时在“设置 → 播放”中调整或取消。`}</p>
      <footer>
        <button type="button" onClick={() => skip.store({ enabled: false })}>
          暂不启用
        </button>
        <button
          type="button"
          className="primary"
          onClick={() => skip.store({ enabled: true, introSeconds: offer, outroSeconds: offer })}
        >
          启用
        </button>
      </footer>
    </section>
  );
}

function SkipDuration({
  label,
  seconds,
  onChange,
}: {
  label: string;
  seconds: number;
  onChange: (seconds: number) => void;
}) {
  const minutes = Math.floor(seconds / 60);
  const rest = seconds % 60;
  const field = (value: number, name: string, next: (value: number) => number) => (
    <input
      type="number"
      min={0}
      max={59}
      aria-label={label + name}
      value={value}
      onChange={(event) => onChange(next(Math.max(0, Math.min(59, Math.round(Number(event.target.value) || 0)))))}
    />
  );
  return (
    <div className="series-skip-duration">
      <span>{label}</span>
      <button
        type="button"
        aria-label={label + '减少 1 秒'}
        disabled={seconds <= 0}
        onClick={() => onChange(seconds - 1)}
      >
        -
      </button>
      {field(minutes, '分钟', (value) => value * 60 + rest)}
      {field(rest, '秒', (value) => minutes * 60 + value)}
      <button
        type="button"
        aria-label={label + '增加 1 秒'}
        disabled={seconds >= 3599}
        onClick={() => onChange(seconds + 1)}
      >
        +
      </button>
    </div>
  );
}

/** The playback view's series skip switch and the intro and outro lengths. */
export function SeriesSkipControls({
  skip,
  inSeries,
  seriesTitle,
  offer,
}: {
  skip: SeriesSkip;
  inSeries: boolean;
  seriesTitle: string | null | undefined;
  /** The length a first switch-on stores (a third of the episode at most); 0: the usual 90 s. */
  offer: number;
}) {
  const enabled = !!skip.rule?.enabled;
  // Switched on for the first time, the lengths are the ones the episode allows.
  const first = skip.rule || offer <= 0 ? {} : { introSeconds: offer, outroSeconds: offer };
  return (
    <section className="series-skip-controls" aria-label="片头片尾">
      <button
        type="button"
        disabled={!inSeries}
        aria-pressed={enabled}
        onClick={() => skip.store({ enabled: !enabled, ...first })}
      >
        跳过片头片尾 <span>{inSeries ? (enabled ? '开' : '关') : '需要影集'}</span>
      </button>
      {inSeries && enabled && skip.rule && (
        <>
          <SkipDuration
            label="片头"
            seconds={skip.rule.introSeconds}
            onChange={(introSeconds) => skip.store({ introSeconds })}
          />
          <SkipDuration
            label="片尾"
            seconds={skip.rule.outroSeconds}
            onChange={(outroSeconds) => skip.store({ outroSeconds })}
          />
          <button type="button" onClick={() => skip.store({ enabled: false })}>
            取消本影集跳过设置
          </button>
        </>
      )}
      <p className="player-subtitle-note">
        {inSeries ? `片头片尾设置按“${seriesTitle || '当前影集'}”保存` : '加载同一目录中的多个媒体后可启用片头片尾跳过'}
      </p>
    </section>
  );
}
