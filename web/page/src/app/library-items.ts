// Media items of library entries: a cloud entry plays by its pick code, a local one by its path;
// an entry with neither has no item. An entry plays with the other files of its group: the same
// source and cloud folder (or directory), or the same local folder.
import { toAssetUrl } from '../lib/bridge/bridge';
import type { LibraryEntry } from '../lib/commands/library';
import { isAudioPath } from '../lib/media/extensions';
import { placeholderPoster } from '../lib/media/images';
import { folderSeriesKey, type MediaItem } from '../lib/media/media-item';
import type { RecentEntry } from '../lib/storage/recent-entry';

const withDirectory = (source: string, directory: string) => (directory ? `${source} / ${directory}` : source);

export function libraryItem(entry: LibraryEntry, recent: readonly RecentEntry[]): MediaItem | null {
  const kind = isAudioPath(entry.fileName) ? '音乐' : '视频';
  const artwork = entry.backdropUrl || entry.posterUrl || entry.thumbnail || '';
  const directory = entry.directory ?? '';
  const base = {
    title: entry.fileName,
    kind,
    poster: artwork || placeholderPoster(kind),
    seriesTitle: directory,
  } as const;
  if (entry.sourceType === 'cloud115') {
    const pickCode = entry.pickCode || entry.cloudPickCode || '';
    if (!pickCode) return null;
    const stored = recent.find((known) => known.cloudPickCode === pickCode);
    return {
      ...base,
      source: withDirectory('115生活', directory),
      src: 'ovra-cloud://' + encodeURIComponent(pickCode),
      cloudPickCode: pickCode,
      cloudFileName: entry.fileName,
      cloudParentId: entry.cloudParentId ?? null,
      musicFileId: kind === '音乐' ? pickCode : null,
      seriesKey: 'cloud:' + (entry.cloudParentId ?? ''),
      posterOrigin: artwork ? 'remote' : 'fallback',
      position: stored?.position ?? 0,
      duration: stored?.duration ?? 0,
    };
  }
  const path = entry.sourcePath;
  if (!path) return null;
  const stored = recent.find((known) => known.path === path);
  return {
    ...base,
    source: withDirectory('本地文件', directory),
    path,
    src: toAssetUrl(path),
    musicFileId: kind === '音乐' ? 'local:' + path : null,
    seriesKey: folderSeriesKey(path),
    posterOrigin: entry.backdropUrl || entry.posterUrl ? 'metadata' : 'fallback',
    position: stored?.position ?? 0,
    duration: stored?.duration ?? 0,
  };
}

export function libraryGroupKey(entry: LibraryEntry): string {
  const directory = (entry.directory ?? '').trim().toLowerCase();
  if (entry.sourceType === 'cloud115') return `cloud:${entry.sourceId}:` + (entry.cloudParentId || 'path:' + directory);
  return `local:${entry.sourceId}:` + ((entry.sourcePath && folderSeriesKey(entry.sourcePath)) || directory);
}

// The entries played together with an entry: the given list, else the entries of its group.
export function libraryGroup(
  entry: LibraryEntry,
  entries: readonly LibraryEntry[],
  list?: readonly LibraryEntry[],
): LibraryEntry[] {
  if (list && list.length > 0) return [...list];
  const key = libraryGroupKey(entry);
  return entries.filter((item) => item.sourceType === entry.sourceType && libraryGroupKey(item) === key);
}
