// The lyric panel's remembered font scale and per-track timing offsets.
import { isRecord, pageStorage, readJson, writeJson, type StorageLike } from '../../lib/storage/local-store';

export const LYRIC_PREFERENCES_KEY = 'ovidra.music-lyrics.preferences.v2';
const OLDER_KEY = 'ovidra.music-lyrics.preferences.v1';

export interface LyricPreferences {
  fontScale: number;
  timingOffsets: Record<string, number>;
}

export const clampFontScale = (scale: number) => Math.round(Math.min(1.18, Math.max(0.86, scale)) * 100) / 100;
export const clampOffset = (offset: number) => Math.round(Math.min(10_000, Math.max(-10_000, offset)) / 500) * 500;

export function lyricTrackKey(
  fileId: string | null | undefined,
  title: string,
  artist: string | null | undefined,
): string {
  return [fileId ?? '', title.trim().toLocaleLowerCase(), (artist ?? '').trim().toLocaleLowerCase()].join('\u001f');
}

export function readLyricsPreferences(storage: StorageLike | null = pageStorage()): LyricPreferences {
  const current = readJson(storage, LYRIC_PREFERENCES_KEY);
  const older = readJson(storage, OLDER_KEY);
  const scaleOf = (record: unknown) =>
    isRecord(record) && typeof record.fontScale === 'number' && Number.isFinite(record.fontScale)
      ? clampFontScale(record.fontScale)
      : null;
  const offsets = isRecord(current) && isRecord(current.timingOffsets) ? current.timingOffsets : {};
  const timingOffsets: Record<string, number> = {};
  for (const [key, value] of Object.entries(offsets))
    if (typeof value === 'number' && Number.isFinite(value)) timingOffsets[key] = clampOffset(value);
  return { fontScale: scaleOf(current) ?? scaleOf(older) ?? 1, timingOffsets };
}

export function writeLyricsPreferences(
  preferences: LyricPreferences,
  storage: StorageLike | null = pageStorage(),
): void {
  writeJson(storage, LYRIC_PREFERENCES_KEY, preferences);
}

export const formatOffset = (offsetMs: number) => `${offsetMs > 0 ? '+' : ''}${(offsetMs / 1000).toFixed(1)}s`;

// The compact band: up to five timed lines around the active one, or the first five plain lines.
export function compactLines(timed: number, active: number, plain: number): { index: number; offset: number }[] {
  if (timed > 0) {
    const centre = Math.max(0, active);
    const lines = [];
    for (let index = Math.max(0, centre - 2); index <= Math.min(timed - 1, centre + 2); index++)
      lines.push({ index, offset: (index - centre) * 34 });
    return lines;
  }
  const count = Math.min(5, plain);
  return Array.from({ length: count }, (_, index) => ({ index, offset: (index - Math.floor(count / 2)) * 34 }));
}
