// Media items of local paths and of the open arguments handed to the program.
import { parseMediaUrl } from '../features/local/open-url';
import { toAssetUrl } from '../lib/bridge/bridge';
import { isLocalPlaybackMediaAvailable, listLocalMediaSiblings } from '../lib/commands/local';
import { isAudioPath, isMediaPath } from '../lib/media/extensions';
import { placeholderPoster } from '../lib/media/images';
import { folderSeriesKey, folderTitle, type MediaItem } from '../lib/media/media-item';
import { isWebUrl } from '../lib/media/web-url';
import { readGeneralSettings } from '../lib/storage/general-settings';
import type { RecentEntry } from '../lib/storage/recent-entry';

export function lastPathComponent(path: string): string {
  return path.replace(/\\/g, '/').split('/').filter(Boolean).at(-1) ?? '';
}

export function localItem(
  path: string,
  recent: readonly RecentEntry[],
  recordPosition: boolean,
  folder?: string,
): MediaItem {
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

export const LOCAL_MISSING = '本地媒体文件不存在或当前不可读取';

// A folder (the program marks one with a closing slash) does not play; a Blu-ray folder's disc
// image or its streams do.
export const folderRefusal = (path: string) =>
  `无法直接打开文件夹“${lastPathComponent(path) || path}”。请打开其中的媒体文件；蓝光目录请打开它的 ISO 映像，或 BDMV/STREAM 中的 .m2ts 文件。`;
export const URL_UNPLAYABLE = '网络媒体地址无法播放';

// A local file to play with the media of its folder (the given siblings, else the folder's listing):
// null when the path is not media, "missing" when it cannot be read.
export async function localPathPlay(
  rawPath: string,
  siblings: readonly string[],
  recent: readonly RecentEntry[],
): Promise<{ item: MediaItem; list: MediaItem[] } | 'missing' | null> {
  const path = rawPath.trim();
  if (!isMediaPath(path)) return null;
  const available = await isLocalPlaybackMediaAvailable(path).catch(() => false);
  if (!available) return 'missing';
  const { recordPosition } = readGeneralSettings();
  const paths = siblings.filter(isMediaPath);
  const listed =
    paths.length > 0 ? paths : (await listLocalMediaSiblings(path).catch(() => [])).map((sibling) => sibling.path);
  const list = listed.map((sibling) => localItem(sibling, recent, recordPosition));
  const item = list.find((candidate) => candidate.path === path) ?? localItem(path, recent, recordPosition, '');
  return { item, list };
}

// What one batch of open arguments or dropped files opens: the first web address alone when there
// is one (or the reason it cannot play), else the local media paths (the first plays, all of them
// as its playlist), else the reason a folder among them does not open.
export type OpenRequest = { media: MediaItem } | { refusal: string } | { paths: string[] } | null;

export function openRequestOf(texts: readonly string[]): OpenRequest {
  const normalized = [...new Set(texts.map(normalizeOpenArgument).filter((text): text is string => text !== null))];
  const url = normalized.find(isWebUrl);
  if (url) {
    const parsed = parseMediaUrl(url);
    return 'item' in parsed ? { media: parsed.item } : { refusal: parsed.error || URL_UNPLAYABLE };
  }
  const paths = normalized.filter(isMediaPath);
  if (paths.length > 0) return { paths };
  const folder = normalized.find((text) => /[\\/]$/.test(text));
  return folder ? { refusal: folderRefusal(folder) } : null;
}
