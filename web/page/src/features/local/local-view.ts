// The local media page's rules: which catalog entries are listed and in what order, the watch
// state read from the recent list, the playlist of a play and the sub-bar's state text. Pure.
import type { LocalCatalog, LocalMediaEntry, LocalSource } from '../../lib/commands/local';
import { toAssetUrl } from '../../lib/bridge/bridge';
import { placeholderPoster } from '../../lib/media/images';
import { folderSeriesKey, folderTitle, type MediaItem } from '../../lib/media/media-item';
import { sortPlaylist } from '../../lib/media/playlist';
import type { RecentEntry } from '../../lib/storage/recent-entry';

export type MediaFilter = 'all' | 'video' | 'audio' | 'unplayed';
export type LocalSort = 'recent' | 'modified' | 'name' | 'size';

export const MEDIA_TABS: readonly { value: MediaFilter; label: string }[] = [
  { value: 'all', label: '全部' },
  { value: 'video', label: '视频' },
  { value: 'audio', label: '音乐' },
  { value: 'unplayed', label: '未播放' },
];
export const SECTION_TITLES: Record<MediaFilter, string> = {
  all: '全部媒体',
  video: '视频',
  audio: '音乐',
  unplayed: '未播放',
};
export const SORTS: readonly { value: LocalSort; label: string }[] = [
  { value: 'recent', label: '最近播放' },
  { value: 'modified', label: '最近修改' },
  { value: 'name', label: '文件名' },
  { value: 'size', label: '文件大小' },
];

export const PLAYLIST_LIMIT = 120;
const collator = new Intl.Collator('zh-CN');

export function recentByPath(recent: readonly RecentEntry[]): Map<string, RecentEntry> {
  const map = new Map<string, RecentEntry>();
  for (const entry of recent) if (entry.path && !map.has(entry.path)) map.set(entry.path, entry);
  return map;
}

export const isWatched = (entry: RecentEntry | undefined) =>
  Boolean(entry && entry.duration > 0 && entry.position >= entry.duration * 0.95);
export const watchFraction = (entry: RecentEntry | undefined) =>
  entry && entry.duration > 0 ? Math.min(1, entry.position / entry.duration) : 0;

export interface ListingQuery {
  source: string;
  filter: MediaFilter;
  sort: LocalSort;
  search: string;
}

export function listedEntries(
  entries: readonly LocalMediaEntry[],
  played: ReadonlyMap<string, RecentEntry>,
  query: ListingQuery,
): LocalMediaEntry[] {
  const text = query.search.trim().toLowerCase();
  const kept = entries.filter((entry) => {
    if (!entry.isAvailable) return false;
    if (query.source !== 'all' && entry.sourceId !== query.source) return false;
    if (query.filter === 'video' && entry.mediaType !== 'video') return false;
    if (query.filter === 'audio' && entry.mediaType !== 'audio') return false;
    if (query.filter === 'unplayed' && (played.get(entry.path)?.position ?? 0) > 0) return false;
    return !text || (entry.fileName + ' ' + entry.relativePath).toLowerCase().includes(text);
  });
  const recentKey = (entry: LocalMediaEntry) => played.get(entry.path)?.updatedAt ?? entry.modifiedAt;
  const order: Record<LocalSort, (a: LocalMediaEntry, b: LocalMediaEntry) => number> = {
    name: (a, b) => collator.compare(a.fileName, b.fileName),
    size: (a, b) => b.size - a.size,
    modified: (a, b) => b.modifiedAt - a.modifiedAt,
    recent: (a, b) => recentKey(b) - recentKey(a),
  };
  return kept.sort(order[query.sort]);
}

const MISSING_SOURCE = '本地目录';

export function sourceName(catalog: LocalCatalog, sourceId: string): string {
  return catalog.sources.find((source) => source.id === sourceId)?.name ?? MISSING_SOURCE;
}

export function entryItem(entry: LocalMediaEntry, source: string, played: ReadonlyMap<string, RecentEntry>): MediaItem {
  const kind = entry.mediaType === 'audio' ? '音乐' : '视频';
  return {
    title: entry.fileName,
    kind,
    source: '本地文件 / ' + source,
    path: entry.path,
    src: toAssetUrl(entry.path),
    poster: placeholderPoster(kind),
    posterOrigin: 'fallback',
    seriesKey: folderSeriesKey(entry.path),
    seriesTitle: folderTitle(entry.path),
    position: played.get(entry.path)?.position ?? 0,
  };
}

// The first 120 listed entries in playlist order, cut to the played entry's folder.
export function entryPlaylist(
  entry: LocalMediaEntry,
  listed: readonly LocalMediaEntry[],
  catalog: LocalCatalog,
  played: ReadonlyMap<string, RecentEntry>,
): MediaItem[] {
  const items = sortPlaylist(
    listed.slice(0, PLAYLIST_LIMIT).map((item) => entryItem(item, sourceName(catalog, item.sourceId), played)),
  );
  const folder = folderSeriesKey(entry.path);
  return folder ? items.filter((item) => item.seriesKey === folder) : items;
}

export function scanDate(seconds: number | null | undefined): string {
  if (!seconds) return '尚未扫描';
  return new Date(seconds * 1000)
    .toLocaleDateString('zh-CN', { year: 'numeric', month: '2-digit', day: '2-digit' })
    .replace(/\//g, '-');
}

export function sourceStateText(source: LocalSource): string {
  const state = source.scanState === 'ready' ? '已扫描' : source.scanState === 'error' ? '扫描失败' : '等待扫描';
  return state + ' · ' + scanDate(source.lastScanAt);
}

export function managerStateText(source: LocalSource): string {
  if (source.scanState === 'ready') return '已扫描 · ' + scanDate(source.lastScanAt);
  if (source.scanState === 'error') return '扫描失败';
  if (source.scanState === 'running') return '扫描中';
  return '等待扫描';
}

export function removeQuestion(sources: readonly LocalSource[]): string {
  return sources.length === 1
    ? `从本地媒体中移除“${sources[0].name}”？不会删除原文件。`
    : `从本地媒体中移除已选择的 ${sources.length} 个文件夹？不会删除原文件。`;
}

// A menu of the given size at the pointer, flipped left of or above it near the window's edges.
export function flippedMenu(
  x: number,
  y: number,
  size: { width: number; height: number },
  viewport: { width: number; height: number },
) {
  const left = x + size.width > viewport.width ? x - size.width : x;
  const top = y + size.height > viewport.height ? y - size.height : y;
  return {
    x: Math.max(0, Math.min(left, viewport.width - size.width)),
    y: Math.max(0, Math.min(top, viewport.height - size.height)),
  };
}
