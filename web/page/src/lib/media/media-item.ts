// The media item every page hands to the root, its identities and the series it belongs to.
import { toAssetUrl } from '../bridge/bridge';

export type MediaKind = '视频' | '音乐';
export type PosterOrigin = 'fallback' | 'remote' | 'metadata' | 'local-native' | 'core-frame' | 'video-frame';

// What an item is and where it comes from; a recent entry keeps the same facts.
export interface MediaFacts {
  title: string;
  kind: MediaKind;
  poster: string;
  posterOrigin?: PosterOrigin;
  source: string;
  path?: string | null;
  cloudPickCode?: string | null;
  cloudFileName?: string | null;
  cloudParentId?: string | null;
  musicFileId?: string | null;
  musicArtist?: string | null;
  musicAlbum?: string | null;
  musicCollectionType?: 'album' | 'artist' | null;
  musicCollectionId?: number | null;
  musicCollectionTitle?: string | null;
  musicLyric?: string | null;
  musicLyricSource?: string | null;
  seriesKey?: string | null;
  seriesTitle?: string | null;
}

export interface MediaItem extends MediaFacts {
  src: string;
  position?: number;
  duration?: number;
  privacyMode?: boolean;
}

export interface WindowMediaRecord extends MediaItem {
  playlist: MediaItem[];
}

type Identified = Pick<MediaItem, 'path' | 'cloudPickCode' | 'src' | 'title'>;
type Keyed = Pick<MediaItem, 'cloudPickCode' | 'path' | 'kind' | 'musicFileId' | 'source' | 'title'>;

export function mediaIdentity(item: Identified): string {
  return (item.path || item.cloudPickCode || item.src || '') + ':' + item.title;
}

export function recentKey(item: Keyed): string {
  if (item.cloudPickCode) return 'cloud:' + item.cloudPickCode;
  if (item.path) return 'local:' + item.path;
  if (item.kind === '音乐' && item.musicFileId) return 'music:' + item.musicFileId;
  return item.kind + ':' + item.source + ':' + item.title;
}

export function adjacentMedia<T extends Identified>(
  list: readonly T[],
  current: Identified,
  step: number,
  wrap: boolean,
): T | null {
  if (list.length < 2) return null;
  const identity = mediaIdentity(current);
  const index = list.findIndex((item) => mediaIdentity(item) === identity);
  if (index < 0) return null;
  let target = index + step;
  if (wrap) target = ((target % list.length) + list.length) % list.length;
  else if (target < 0 || target >= list.length) return null;
  const found = list[target];
  return mediaIdentity(found) === identity ? null : found;
}

export function folderSeriesKey(path: string): string | null {
  const normalized = path.replace(/\\/g, '/');
  const slash = normalized.lastIndexOf('/');
  return slash > 0 ? 'local:' + normalized.slice(0, slash) : null;
}

export function folderTitle(path: string): string {
  const parts = path.replace(/\\/g, '/').split('/').filter(Boolean);
  return parts.length >= 2 ? parts[parts.length - 2] : '本地播放列表';
}

export function seriesKeyOf(item: Pick<MediaItem, 'seriesKey' | 'cloudParentId' | 'path'>): string | null {
  if (item.seriesKey) return item.seriesKey;
  if (item.cloudParentId) return 'cloud:' + item.cloudParentId;
  if (item.path) return folderSeriesKey(item.path);
  return null;
}

/** A recent entry (its facts and where it was left) as an item to play. */
export function recentToMedia(entry: MediaFacts & { position: number; duration: number }): MediaItem {
  const src = entry.path
    ? toAssetUrl(entry.path)
    : entry.cloudPickCode
      ? 'ovra-cloud://' + encodeURIComponent(entry.cloudPickCode)
      : '/assets/movie-posters/' + entry.poster;
  const seriesTitle =
    entry.seriesTitle || (entry.path ? folderTitle(entry.path) : entry.cloudParentId ? '云端播放列表' : null);
  return {
    title: entry.title,
    kind: entry.kind,
    poster: entry.poster,
    posterOrigin: entry.posterOrigin,
    source: entry.source,
    src,
    path: entry.path,
    cloudPickCode: entry.cloudPickCode,
    cloudFileName: entry.cloudFileName,
    cloudParentId: entry.cloudParentId,
    musicFileId: entry.musicFileId,
    musicArtist: entry.musicArtist,
    musicAlbum: entry.musicAlbum,
    musicCollectionType: entry.musicCollectionType,
    musicCollectionId: entry.musicCollectionId,
    musicCollectionTitle: entry.musicCollectionTitle,
    musicLyric: entry.musicLyric,
    musicLyricSource: entry.musicLyricSource,
    seriesKey:
      entry.seriesKey ||
      (entry.cloudParentId ? 'cloud:' + entry.cloudParentId : entry.path ? folderSeriesKey(entry.path) : null),
    seriesTitle,
    position: entry.position,
    duration: entry.duration,
  };
}
