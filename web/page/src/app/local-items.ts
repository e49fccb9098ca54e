// Media items of local paths and of the open arguments handed to the program.
import { toAssetUrl } from '../lib/bridge/bridge';
import { isAudioPath, isMediaPath } from '../lib/media/extensions';
import { placeholderPoster } from '../lib/media/images';
import { folderSeriesKey, folderTitle, type MediaItem } from '../lib/media/media-item';
import type { RecentEntry } from '../lib/storage/recent-entry';

export function lastPathComponent(path: string): string {
  return path.replace(/\\/g, '/').split('/').filter(Boolean).at(-1) ?? '';
}

export function localItem(path: string, recent: readonly RecentEntry[], recordPosition: boolean, folder?: string): MediaItem {
  const kind = isAudioPath(path) ? '音乐' : '视频';
  const shownFolder = folder ?? folderTitle(path);
  const stored = recent.find((entry) => entry.path === path);
  return {
    title: lastPathComponent(path) || '本地媒体文件',
    kind,
    source: shownFolder ? '本地文件 / ' + shownFolder : '本地文件',
    path,
    src: toAssetUrl(path),
    poster: placeholderPoster(kind),
    posterOrigin: 'fallback',
    musicFileId: kind === '音乐' ? 'local:' + path : null,
    seriesKey: folderSeriesKey(path),
    seriesTitle: folderTitle(path),
    position: recordPosition ? (stored?.position ?? 0) : 0,
    duration: stored?.duration ?? 0,
  };
}

// The file name an item is judged by: its path, else its cloud file name, else a cloud item's title.
export function itemFileName(item: Pick<MediaItem, 'path' | 'cloudFileName' | 'cloudPickCode' | 'title'>): string {
  return item.path || item.cloudFileName || (item.cloudPickCode ? item.title : '');
}

export function isSupportedItem(item: Pick<MediaItem, 'path' | 'cloudFileName' | 'cloudPickCode' | 'title'>): boolean {
  const name = itemFileName(item);
  return !name || isMediaPath(name);
}

// Open arguments and dropped files: trimmed texts; file URLs become their decoded paths.
export function normalizeOpenArgument(text: string): string | null {
  const trimmed = text.trim();
  if (!trimmed) return null;
  if (!/^file:\/\//i.test(trimmed)) return trimmed;
  try {
    const path = decodeURIComponent(new URL(trimmed).pathname);
    return /^\/[a-z]:\//i.test(path) ? path.slice(1).replace(/\//g, '\\') : path;
  } catch {
    return null;
  }
}

export const isWebUrl = (text: string) => /^https?:\/\//i.test(text);
