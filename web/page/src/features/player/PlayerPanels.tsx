// The player's side panels: the playlist drawer, the online subtitle search and the AI subtitle
// panel. Every service text (titles, subtitle names, messages) is rendered as text.
import { useState } from 'react';
import { formatDuration } from '../../lib/media/format';
import { mediaIdentity, type MediaItem } from '../../lib/media/media-item';
import { AI_ENGINES, AI_WINDOWS, BUSY_STATES } from './ai-subtitles';
import { fuzzyQuery } from './subtitle-rules';
import type { PlayMode } from './playlist-rules';

export function PlaylistDrawer(props: {
  open: boolean;
  rows: MediaItem[];
  current: MediaItem;
  title: string;
  playMode: PlayMode;
  onTogglePlayMode: () => void;
  onPlay: (item: MediaItem) => void;
  onClose: () => void;
}) {
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<'all' | 'unwatched' | 'finished'>('all');
  const progress = (item: MediaItem) => (item.position && item.duration ? Math.min(100, (item.position / item.duration) * 100) : 0);
  const needle = search.trim().toLowerCase();
  const shown = props.rows.filter((item) => {
    const text = [item.title, item.source, item.kind].join(' ').toLowerCase();
    if (needle && !text.includes(needle)) return false;
    if (filter === 'unwatched') return progress(item) < 95;
    if (filter === 'finished') return progress(item) >= 95;
    return true;
  });
  const currentId = mediaIdentity(props.current);
  return (
    <aside className={'playlist-panel' + (props.open ? ' is-open' : '')} aria-label="播放列表" inert={!props.open}>
      <header className="playlist-head">
        <strong>{props.title}</strong>
        <span className="playlist-count">{`${props.rows.length} 个文件 · ${props.playMode}`}</span>
        <button type="button" aria-pressed={props.playMode === '列表循环'} onClick={props.onTogglePlayMode}>
          {props.playMode === '列表循环' ? '切换为顺序播放' : '切换为列表循环'}
        </button>
        <button type="button" aria-label="关闭播放列表" onClick={props.onClose}>
          ×
        </button>
      </header>
      <div className="playlist-toolbar">
        <input type="search" aria-label="搜索播放列表" placeholder="搜索集数或文件名" value={search} onChange={(event) => setSearch(event.target.value)} />
        <div role="group" aria-label="播放列表筛选" className="playlist-filters">
          {(
            [
              ['all', '全部'],
              ['unwatched', '未看完'],
              ['finished', '已看完'],
            ] as const
          ).map(([id, label]) => (
            <button key={id} type="button" aria-pressed={filter === id} onClick={() => setFilter(id)}>
              {label}
            </button>
          ))}
        </div>
      </div>
      <ol className="playlist-rows">
        {shown.map((item) => (
          <li key={mediaIdentity(item)} className={'playlist-item' + (mediaIdentity(item) === currentId ? ' is-playing' : '')}>
            <button type="button" aria-label={'播放 ' + item.title} onClick={() => props.onPlay(item)}>
              <span className="playlist-primary">{item.title}</span>
              <span className="playlist-meta">{`${item.kind} · ${item.source}`}</span>
              {item.duration ? <span className="playlist-duration">{formatDuration(item.duration)}</span> : null}
              <span className="playlist-progress" style={{ width: `${progress(item)}%` }} />
            </button>
          </li>
        ))}
        {shown.length === 0 && <li className="playlist-empty">没有匹配的播放项目</li>}
      </ol>
    </aside>
  );
}

export function SubtitleSearchPanel(props: { title: string; providerLabel: string | null; onClose: () => void }) {
  const [query, setQuery] = useState(() => props.title.replace(/\.[^.]*$/, ''));
  const [fuzzy, setFuzzy] = useState(false);
  const [language, setLanguage] = useState('简体中文');
  const [status, setStatus] = useState(props.providerLabel ? `${props.providerLabel} · 等待搜索` : '尚未启用字幕源');
  const search = () => {
    if (!props.providerLabel) return setStatus('请先配置并启用字幕源');
    if (!query.trim()) return setStatus('请输入影片名称后再搜索');
    setStatus(`正在通过 ${props.providerLabel} 搜索“${fuzzy ? fuzzyQuery(query) : query}”`);
  };
  return (
    <div className="player-dialog-backdrop" onPointerDown={(event) => event.target === event.currentTarget && props.onClose()}>
      <section className="subtitle-search-panel" role="dialog" aria-label="在线字幕搜索">
        <header>
          <strong>在线字幕搜索</strong>
          <button type="button" aria-label="关闭字幕搜索" onClick={props.onClose}>
            ×
          </button>
        </header>
        <div className="subtitle-search-form">
          <input aria-label="字幕搜索关键词" value={query} onChange={(event) => setQuery(event.target.value)} onKeyDown={(event) => event.key === 'Enter' && search()} />
          <select aria-label="字幕语言" value={language} onChange={(event) => setLanguage(event.target.value)}>
            {['简体中文', '全部语言', '中英双语', 'English'].map((name) => (
              <option key={name}>{name}</option>
            ))}
          </select>
          <div role="group" aria-label="匹配方式">
            <button type="button" aria-pressed={!fuzzy} onClick={() => setFuzzy(false)}>
              精准搜索
            </button>
            <button type="button" aria-pressed={fuzzy} onClick={() => setFuzzy(true)}>
              模糊搜索
            </button>
          </div>
          <button type="button" className="primary" onClick={search}>
            搜索
          </button>
        </div>
        <p className="subtitle-search-status" aria-live="polite">
          {status}
        </p>
      </section>
    </div>
  );
}

export interface AiPanelState {
  state: string;
  message: string;
  windowStart: number;
  windowEnd: number;
  engine: string;
  window: number;
  available: boolean | null;
}

const aiTitle = (panel: AiPanelState) => {
  if (panel.state === 'ready') return 'AI字幕已启用';
  if (panel.state === 'degraded') return '已显示原文字幕';
  if (BUSY_STATES.has(panel.state)) return '正在生成AI字幕，请稍候';
  if (panel.state === 'failed') return panel.available ? 'AI字幕生成失败' : 'AI字幕暂不可用';
  return '流式AI字幕';
};

export function AiSubtitlePanel(props: {
  panel: AiPanelState;
  onEngine: (engine: string) => void;
  onWindow: (seconds: number) => void;
  onGenerate: () => void;
  onCancel: () => void;
}) {
  const { panel } = props;
  const busy = BUSY_STATES.has(panel.state);
  const mainLabel = panel.state === 'degraded' ? '重试翻译' : panel.state === 'ready' ? '生成当前位置' : panel.state === 'failed' && panel.available ? '重试此片段' : '开始生成';
  return (
    <section className="ai-subtitle-panel" aria-label="AI字幕">
      <div className="ai-subtitle-status" data-state={panel.state} aria-live="polite">
        <strong>{aiTitle(panel)}</strong>
        <span>{panel.message}</span>
        {panel.windowEnd > panel.windowStart && <span className="ai-window">{`${formatDuration(panel.windowStart)}–${formatDuration(panel.windowEnd)}`}</span>}
      </div>
      <label>
        识别方式
        <select value={panel.engine} disabled={busy} onChange={(event) => props.onEngine(event.target.value)}>
          {Object.entries(AI_ENGINES).map(([id, label]) => (
            <option key={id} value={id}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <div role="group" aria-label="AI字幕片段时长" className="ai-windows">
        {AI_WINDOWS.map((seconds) => (
          <button key={seconds} type="button" disabled={busy} aria-pressed={panel.window === seconds} onClick={() => props.onWindow(seconds)}>
            {`${seconds / 60}分钟`}
          </button>
        ))}
      </div>
      {busy ? (
        <button type="button" onClick={props.onCancel}>
          取消生成
        </button>
      ) : (
        <button type="button" className="primary" disabled={!panel.available || panel.state === 'checking'} onClick={props.onGenerate}>
          {mainLabel}
        </button>
      )}
    </section>
  );
}
