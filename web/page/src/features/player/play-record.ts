// What a player window records when its item has played: the recent-play entry (poster and
// favourite kept from the stored entry) and, for cloud items, the position reported to the drive.
// Also the rule for when the status poll reports progress.
import { isPlaceholderPoster } from '../../lib/media/images';
import type { MediaItem } from '../../lib/media/media-item';
import type { MusicMediaUpdate } from '../../lib/media/music-stage';
import type { RecentEntry } from '../../lib/storage/recent-entry';

/** The item's facts an entry keeps (no address, no privacy flag) and its poster: a placeholder keeps the stored picture. */
function entryBase(item: MediaItem, existing: RecentEntry | undefined, newOrigin: RecentEntry['posterOrigin']) {
  const facts: Partial<MediaItem> = { ...item };
  delete facts.src;
  delete facts.privacyMode;
  const keepPoster = !!existing && isPlaceholderPoster(item.poster);
  return {
    ...(facts as Omit<MediaItem, 'src' | 'privacyMode'>),
    poster: keepPoster ? existing.poster : item.poster,
    posterOrigin: keepPoster ? (existing.posterOrigin ?? 'fallback') : (item.posterOrigin ?? newOrigin),
  };
}

export function playedEntry(
  item: MediaItem,
  existing: RecentEntry | undefined,
  played: { position: number; duration: number },
  recordPosition: boolean,
  now: number,
): RecentEntry {
  return {
    ...entryBase(item, existing, 'video-frame'),
    position: recordPosition ? played.position : 0,
    duration: played.duration,
    updatedAt: now,
    played: true,
    favorite: existing?.favorite,
  };
}

/** The drive's history takes whole seconds; a video within 5 s of its end counts as watched. */
export function cloudHistoryReport(
  kind: string,
  position: number,
  duration: number,
): { time: number; watchEnd: boolean } {
  const time = Math.floor(Math.max(0, position));
  return { time, watchEnd: kind === '视频' && duration > 0 && position >= Math.max(0, duration - 5) };
}

export interface ProgressMark {
  at: number;
  position: number;
}

export const PROGRESS_EVERY_MS = 5000;

/**
 * Whether a poll reports progress: near the end of a known duration, after a move of at least
 * 0.25 s while not playing (a seek while paused), or every 5 s.
 */
export function progressDue(
  mark: ProgressMark,
  position: number,
  duration: number,
  playing: boolean,
  now: number,
): boolean {
  if (!(position > 0 || duration > 0)) return false;
  if (duration > 0 && duration - position <= 0.75) return true;
  if (!playing && Math.abs(position - mark.position) >= 0.25) return true;
  return now - mark.at >= PROGRESS_EVERY_MS;
}

/**
 * A favourite mark from the player: the stored entry is the base; an item without one is marked
 * only when it is a song of the music index. Position, duration and the played flag stay as
 * stored; a placeholder poster keeps the stored picture.
 */
export function favoriteEntry(
  item: MediaItem,
  existing: RecentEntry | undefined,
  favorite: boolean,
  now: number,
): RecentEntry | null {
  if (!existing && !(item.kind === '音乐' && item.musicFileId)) return null;
  return {
    ...entryBase(item, existing, isPlaceholderPoster(item.poster) ? 'fallback' : 'remote'),
    position: existing?.position ?? item.position ?? 0,
    duration: existing?.duration ?? item.duration ?? 0,
    updatedAt: existing?.updatedAt ?? 0,
    played: existing?.played ?? false,
    favorite,
    favoriteUpdatedAt: favorite ? now : existing?.favoriteUpdatedAt,
  };
}

const RECENT_UPDATE_FIELDS = [
  'title',
  'poster',
  'posterOrigin',
  'path',
  'cloudFileName',
  'musicFileId',
  'musicArtist',
  'musicAlbum',
] as const;

/** A media item of the song takes the whole update; other items stay as they are. */
export const withMusicUpdate = <T extends MediaItem>(item: T, fileId: string, update: MusicMediaUpdate): T =>
  item.musicFileId === fileId ? { ...item, ...update } : item;

/** A recent entry of the song takes only the fields the entry keeps. */
export function recentWithMusicUpdate(entry: RecentEntry, fileId: string, update: MusicMediaUpdate): RecentEntry {
  if (entry.musicFileId !== fileId) return entry;
  const kept = Object.fromEntries(
    RECENT_UPDATE_FIELDS.filter((field) => update[field] !== undefined).map((field) => [field, update[field]]),
  );
  return { ...entry, ...kept };
}
