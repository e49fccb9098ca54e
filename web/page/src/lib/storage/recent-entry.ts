// The recent-play entry: its validation, normalisation and the merge every change goes through.
import { isMediaPath } from '../media/extensions';
import { isPlaceholderPoster, placeholderPoster } from '../media/images';
import { recentKey, type MediaFacts, type PosterOrigin } from '../media/media-item';
import { isRecord } from './local-store';

export const RECENT_LIMIT = 100;
const MAX_DATA_POSTER = 240_000;

export interface RecentEntry extends MediaFacts {
  position: number;
  duration: number;
  updatedAt: number;
  played: boolean;
  favorite?: boolean;
  favoriteUpdatedAt?: number;
}

const OPTIONAL_TEXTS = [
  'path',
  'cloudPickCode',
  'cloudFileName',
  'cloudParentId',
  'musicFileId',
  'musicArtist',
  'musicAlbum',
  'musicCollectionTitle',
  'musicLyric',
  'musicLyricSource',
  'seriesKey',
  'seriesTitle',
] as const;
const ORIGINS: readonly PosterOrigin[] = [
  'fallback',
  'remote',
  'metadata',
  'local-native',
  'core-frame',
  'video-frame',
];

const nonNegative = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : 0);

// The entry as stored, or null when it is not one: required fields, something to play, and a
// media file name when it has one.
export function parseRecentEntry(value: unknown): RecentEntry | null {
  if (!isRecord(value)) return null;
  const { title, kind, source } = value;
  if (typeof title !== 'string' || !title.trim()) return null;
  if (kind !== '视频' && kind !== '音乐') return null;
  if (typeof source !== 'string') return null;
  const entry: RecentEntry = {
    title,
    kind,
    source,
    poster: typeof value.poster === 'string' ? value.poster : '',
    position: nonNegative(value.position),
    duration: nonNegative(value.duration),
    updatedAt: nonNegative(value.updatedAt),
    played: value.played !== false,
  };
  if (typeof value.posterOrigin === 'string' && (ORIGINS as readonly string[]).includes(value.posterOrigin)) {
    entry.posterOrigin = value.posterOrigin as PosterOrigin;
  }
  for (const field of OPTIONAL_TEXTS) {
    const text = value[field];
    if (text !== undefined && text !== null && typeof text !== 'string') return null;
    if (typeof text === 'string') entry[field] = text;
  }
  if (value.musicCollectionType === 'album' || value.musicCollectionType === 'artist') {
    entry.musicCollectionType = value.musicCollectionType;
  }
  if (typeof value.musicCollectionId === 'number' && value.musicCollectionId >= 0)
    entry.musicCollectionId = value.musicCollectionId;
  if (typeof value.favorite === 'boolean') entry.favorite = value.favorite;
  if (typeof value.favoriteUpdatedAt === 'number' && value.favoriteUpdatedAt >= 0)
    entry.favoriteUpdatedAt = value.favoriteUpdatedAt;
  if (!entry.path && !entry.cloudPickCode && !entry.musicFileId) return null;
  const fileName = entry.path || entry.cloudFileName || (entry.cloudPickCode ? entry.title : '');
  if (fileName && !isMediaPath(fileName)) return null;
  return entry;
}

export function parseRecentList(value: unknown): RecentEntry[] {
  if (!Array.isArray(value)) return [];
  return value.map(parseRecentEntry).filter((entry): entry is RecentEntry => entry !== null);
}

export function normalizeRecentEntry(entry: RecentEntry): RecentEntry {
  const origin = entry.posterOrigin ?? (entry.path ? 'fallback' : 'remote');
  const dataPoster = entry.poster.startsWith('data:');
  const replace =
    (dataPoster && entry.poster.length > MAX_DATA_POSTER) ||
    (entry.path && (!entry.posterOrigin || dataPoster)) ||
    isPlaceholderPoster(entry.poster);
  if (replace) return { ...entry, poster: placeholderPoster(entry.kind), posterOrigin: 'fallback' };
  return { ...entry, posterOrigin: origin };
}

export function mergeRecentEntry(list: readonly RecentEntry[], incoming: RecentEntry): RecentEntry[] {
  const entry = normalizeRecentEntry(incoming);
  const key = recentKey(entry);
  const existing = list.find((item) => recentKey(item) === key);
  let merged: RecentEntry;
  if (existing && existing.updatedAt > entry.updatedAt) {
    const newerFavourite =
      entry.favorite !== undefined && (entry.favoriteUpdatedAt ?? 0) >= (existing.favoriteUpdatedAt ?? 0);
    if (!newerFavourite) return [...list];
    merged = normalizeRecentEntry({
      ...existing,
      favorite: entry.favorite,
      favoriteUpdatedAt: entry.favoriteUpdatedAt,
    });
  } else {
    merged = { ...entry };
    if (existing && isPlaceholderPoster(entry.poster) && existing.poster) {
      merged.poster = existing.poster;
      merged.posterOrigin = existing.posterOrigin;
    }
    if (existing && merged.favorite === undefined) merged.favorite = existing.favorite;
    if (existing && merged.favoriteUpdatedAt === undefined) merged.favoriteUpdatedAt = existing.favoriteUpdatedAt;
    merged = normalizeRecentEntry(merged);
  }
  const others = list.filter((item) => recentKey(item) !== key);
  const sorted = [merged, ...others].map((item, index) => ({ item, index }));
  sorted.sort((a, b) => b.item.updatedAt - a.item.updatedAt || a.index - b.index);
  return sorted.slice(0, RECENT_LIMIT).map(({ item }) => item);
}
