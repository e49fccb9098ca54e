// The cloud view's stored record (the series skip rules are the player's own,
// features/player/playlist-rules.ts; the lyrics preferences the lyric panel's,
// features/music/lyric-preferences.ts).
import { isRecord, oneOf, pageStorage, readJson, type StorageLike } from './local-store';

export const CLOUD_VIEW_KEY = 'ovidra.cloudViewPreferences';

export const CLOUD_SORT_MODES = [
  'name-asc',
  'name-desc',
  'updated-desc',
  'updated-asc',
  'size-desc',
  'size-asc',
] as const;
export const CLOUD_FILE_FILTERS = [
  'all',
  'video',
  'audio',
  'image',
  'document',
  'software',
  'archive',
  'book',
  'other',
] as const;

export interface CloudViewPreferences {
  sortMode: (typeof CLOUD_SORT_MODES)[number];
  fileFilter: (typeof CLOUD_FILE_FILTERS)[number];
  folderFirst: boolean;
  showCovers: boolean;
  suffix: string;
}

export function readCloudViewPreferences(storage: StorageLike | null = pageStorage()): CloudViewPreferences {
  const read = readJson(storage, CLOUD_VIEW_KEY);
  const stored = isRecord(read) ? read : {};
  return {
    sortMode: oneOf(stored.sortMode, CLOUD_SORT_MODES, 'updated-desc'),
    fileFilter: oneOf(stored.fileFilter, CLOUD_FILE_FILTERS, 'all'),
    folderFirst: typeof stored.folderFirst === 'boolean' ? stored.folderFirst : true,
    showCovers: typeof stored.showCovers === 'boolean' ? stored.showCovers : true,
    suffix: typeof stored.suffix === 'string' ? stored.suffix.replace(/^\.+/, '').slice(0, 16) : '',
  };
}
