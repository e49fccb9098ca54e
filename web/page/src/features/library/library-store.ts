// The library's own stored state: favourite entry ids and watch progress per entry id.
import { isRecord, pageStorage, readJson, writeJson, type StorageLike } from '../../lib/storage/local-store';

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
  for (const [id, fraction] of Object.entries(value)) if (typeof fraction === 'number' && fraction >= 0 && fraction <= 1) progress[id] = fraction;
  return progress;
}

export const writeFavorites = (ids: readonly string[], storage: StorageLike | null = pageStorage()) => writeJson(storage, FAVORITES_KEY, ids);
export const writeProgress = (progress: Record<string, number>, storage: StorageLike | null = pageStorage()) => writeJson(storage, PROGRESS_KEY, progress);
