// Fetching a track's lyric with a few spaced retries: services often fail once and answer on the
// next try. Each attempt checks that the panel still wants this track's lyric.
import {
  dropMusicSnapshot,
  musicApplyLyric,
  musicFetchLyric,
  musicImportLyric,
  musicLyricCandidates,
  type MusicLyricSong,
} from '../../lib/commands/music';
import { isUsableLyric } from './lyrics';
import { musicCacheKey, timedCache } from './music-caches';

export const RETRY_DELAYS_MS = [0, 450, 900, 1800];
const FETCH_CACHE_MS = 60_000;
const CANDIDATE_CACHE_MS = 300_000;

const fetches = timedCache<MusicLyricSong | null>();
const candidates = timedCache<MusicLyricSong[]>();
const usable = (song: MusicLyricSong | null) => !!song && isUsableLyric(song.lyric, song.title);

export function fetchTrackLyric(
  fileId: string,
  title: string,
  artist: string,
  durationMs: number | null,
  force = false,
): Promise<MusicLyricSong | null> {
  const key = musicCacheKey(fileId, title, artist);
  if (force) fetches.drop(key);
  return fetches
    .get(
      key,
      FETCH_CACHE_MS,
      () => musicFetchLyric(fileId, title, artist, durationMs ?? undefined, force),
      (song) => !!song && isUsableLyric(song.lyric, title),
    )
    .then((song) => (song && isUsableLyric(song.lyric, title) ? song : null));
}

export function searchLyricCandidates(
  title: string,
  artist: string,
  durationMs: number | null,
  force = false,
): Promise<MusicLyricSong[]> {
  const key = musicCacheKey('candidates', title, artist);
  if (force) candidates.drop(key);
  return candidates.get(
    key,
    CANDIDATE_CACHE_MS,
    () => musicLyricCandidates(title, artist, durationMs ?? undefined).then((list) => list.filter(usable)),
    (list) => list.length > 0,
  );
}

export async function applyLyricChoice(fileId: string, song: MusicLyricSong): Promise<MusicLyricSong> {
  const result = await musicApplyLyric(fileId, song);
  dropMusicSnapshot();
  const prefix = fileId.trim().toLocaleLowerCase() + '\u001f';
  for (const key of fetches.keys()) if (key.startsWith(prefix)) fetches.put(key, result);
  return result;
}

export interface RetryHooks {
  attempt: (index: number) => Promise<MusicLyricSong | null>;
  stillWanted: () => boolean;
  onRetrying: () => void;
  sleep: (ms: number) => Promise<void>;
}

export async function fetchWithRetries(hooks: RetryHooks): Promise<MusicLyricSong | null> {
  let failure: { error: unknown } | null = null;
  for (const [index, delay] of RETRY_DELAYS_MS.entries()) {
    if (delay > 0) {
      hooks.onRetrying();
      await hooks.sleep(delay);
    }
    if (!hooks.stillWanted()) return null;
    try {
      const song = await hooks.attempt(index);
      if (song) return song;
    } catch (error) {
      failure = { error };
    }
  }
  if (failure) throw failure.error;
  return null;
}

export async function importLyricFile(
  fileId: string,
  path: string,
  title: string,
  artist: string,
  durationMs: number | null,
): Promise<MusicLyricSong> {
  const result = await musicImportLyric(fileId, path, title, artist, durationMs ?? undefined);
  dropMusicSnapshot();
  fetches.put(musicCacheKey(fileId, title, artist), result);
  return result;
}
