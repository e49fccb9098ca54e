// The library's own stored state: favourite entry ids, watch progress per entry id, the chosen
// version per episode token and the episode view.
import {
  isRecord,
  pageStorage,
  readJson,
  readText,
  writeJson,
  writeText,
  type StorageLike,
} from '../../lib/storage/local-store';

export const FAVORITES_KEY = 'ovidra.library.favorites';
export const PROGRESS_KEY = 'ovidra.library.progress';

export function readFavorites(storage: StorageLike | null = pageStorage()): string[] {
  const value = readJson(storage, FAVORITES_KEY);
  return Array.isArray(value) ? value.filter((id): id is string => typeof id === 'string') : [];
}

export function readProgress(storage: StorageLike | null = pageStorage()): Record<string, number> {
  const value = readJson(storage, PROGRESS_KEY);
  if (!isRecord(value)) return {};
  const progress: Record<string, number> = {};
  for (const [id, fraction] of Object.entries(value))
    if (typeof fraction === 'number' && fraction >= 0 && fraction <= 1) progress[id] = fraction;
  return progress;
}

export const writeFavorites = (ids: readonly string[], storage: StorageLike | null = pageStorage()) =>
  writeJson(storage, FAVORITES_KEY, ids);
export const writeProgress = (progress: Record<string, number>, storage: StorageLike | null = pageStorage()) =>
  writeJson(storage, PROGRESS_KEY, progress);

export const VARIANTS_KEY = 'ovidra.library.episodeVariants';
export const EPISODE_VIEW_KEY = 'ovidra.library.episodeView';

export function readVariants(storage: StorageLike | null = pageStorage()): Record<string, string> {
  const value = readJson(storage, VARIANTS_KEY);
  if (!isRecord(value)) return {};
  return Object.fromEntries(
    Object.entries(value).filter((pair): pair is [string, string] => typeof pair[1] === 'string'),
  );
}

export const writeVariants = (variants: Record<string, string>, storage: StorageLike | null = pageStorage()) =>
  writeJson(storage, VARIANTS_KEY, variants);

export type EpisodeView = 'thumbnails' | 'list';
export const readEpisodeView = (storage: StorageLike | null = pageStorage()): EpisodeView =>
  readText(storage, EPISODE_VIEW_KEY) === 'thumbnails' ? 'thumbnails' : 'list';
export const writeEpisodeView = (view: EpisodeView, storage: StorageLike | null = pageStorage()) =>
  writeText(storage, EPISODE_VIEW_KEY, view);
