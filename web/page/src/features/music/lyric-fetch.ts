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
// Every service request has a time limit of its own, but on a network that drops them one attempt
// waits out each service in turn (about a minute) and the four would keep the panel retrying for
// minutes: past this the lookup ends and says why.
export const LOOKUP_BUDGET_MS = 25_000;
export const LOOKUP_TIMEOUT_TEXT = '歌词获取超时，请检查网络后点击“重新匹配”重试';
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
  /** Once, when the lookup outlasts its budget; no attempt starts after it, the running one may still bring a lyric. */
  onTimedOut: () => void;
}

export async function fetchWithRetries(hooks: RetryHooks): Promise<MusicLyricSong | null> {
  let failure: { error: unknown } | null = null;
  let timedOut = false;
  const budget = setTimeout(() => {
    timedOut = true;
    hooks.onTimedOut();
  }, LOOKUP_BUDGET_MS);
  try {
    for (const [index, delay] of RETRY_DELAYS_MS.entries()) {
      if (timedOut) return null;
      if (delay > 0) {
        hooks.onRetrying();
        await hooks.sleep(delay);
      }
      if (!hooks.stillWanted() || timedOut) return null;
      try {
        const song = await hooks.attempt(index);
        if (song) return song;
      } catch (error) {
        failure = { error };
      }
    }
  } finally {
    clearTimeout(budget);
  }
  if (failure && !timedOut) throw failure.error;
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
