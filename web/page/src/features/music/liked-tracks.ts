// The liked list: favourite recent entries of music, newest favourite first, each turned into the
// index track it names (or one built from the entry when the index lacks it).
import type { TrackRow } from '../../lib/commands/music';
import { stripMediaExtension } from '../../lib/media/titles';
import type { RecentEntry } from '../../lib/storage/recent-entry';
import { trackMediaKey } from './music-tracks';

export function recentMusicKey(entry: RecentEntry): string {
  if (entry.path) return 'local:' + entry.path;
  if (entry.cloudPickCode) return 'cloud:' + entry.cloudPickCode;
  if (entry.musicFileId) return 'cloud:' + entry.musicFileId;
  return '';
}

const iso = (ms: number) => new Date(ms).toISOString();

function entryTrack(entry: RecentEntry): TrackRow | null {
  const fileId = entry.musicFileId || entry.cloudPickCode || entry.path || entry.title;
  if (!fileId) return null;
  const dot = entry.title.lastIndexOf('.');
  return {
    fileId,
    pickCode: entry.cloudPickCode || '',
    name: entry.title,
    title: stripMediaExtension(entry.title),
    artist: entry.musicArtist ?? null,
    album: entry.musicAlbum ?? null,
    cover: entry.poster || null,
    albumCover: null,
    durationMs: entry.duration > 0 ? Math.round(entry.duration * 1000) : null,
    format: dot >= 0 ? entry.title.slice(dot + 1) : null,
    trackNo: null,
    state: 'tagged',
    size: 0,
    artistDisplay: entry.musicArtist ?? null,
    parentId: entry.cloudParentId ?? null,
    path: entry.path ?? null,
    sourceType: entry.path ? 'local' : 'cloud115',
    sourceId: null,
    updatedAt: iso(entry.updatedAt),
    artistImage: null,
    lyric: entry.musicLyric ?? null,
    lyricSource: entry.musicLyricSource ?? null,
  };
}

export function likedMusic(
  recent: readonly RecentEntry[],
  tracks: readonly TrackRow[],
): { keys: Set<string>; list: TrackRow[] } {
  const favourites = recent.filter((entry) => entry.favorite && entry.kind === '音乐');
  const keys = new Set(favourites.map(recentMusicKey).filter(Boolean));
  const byKey = new Map(tracks.map((track) => [trackMediaKey(track), track]));
  const byFile = new Map(tracks.map((track) => [track.fileId, track]));
  const when = (entry: RecentEntry) => entry.favoriteUpdatedAt || entry.updatedAt;
  const seen = new Set<string>();
  const list: TrackRow[] = [];
  for (const entry of [...favourites].sort((a, b) => when(b) - when(a))) {
    const key = recentMusicKey(entry);
    if (seen.has(key)) continue;
    const found = byKey.get(key) ?? (entry.musicFileId ? byFile.get(entry.musicFileId) : undefined);
    const track = found
      ? {
          ...found,
          updatedAt: (entry.favoriteUpdatedAt ?? 0) > 0 ? iso(entry.favoriteUpdatedAt as number) : found.updatedAt,
        }
      : entryTrack(entry);
    if (!track) continue;
    seen.add(key);
    list.push(track);
  }
  return { keys, list };
}
