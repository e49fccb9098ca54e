// The smaller stored records: series skip rules and the cloud view (the lyrics preferences are the
// lyric panel's own, features/music/lyric-preferences.ts).
import { clamp, isRecord, oneOf, pageStorage, readJson, writeJson, type StorageLike } from './local-store';

export const SKIP_RULES_KEY = 'ovidra.series-skip-rules.v1';
export const CLOUD_VIEW_KEY = 'ovidra.cloudViewPreferences';

export interface SkipRule {
  enabled: boolean;
  introSeconds: number;
  outroSeconds: number;
  updatedAt: number;
}

const seconds = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? clamp(Math.round(value), 0, 3599) : 0);

function normalizeSkipRule(value: unknown): SkipRule {
  const rule = isRecord(value) ? value : {};
  return {
    enabled: rule.enabled === true,
    introSeconds: seconds(rule.introSeconds),
    outroSeconds: seconds(rule.outroSeconds),
    updatedAt: typeof rule.updatedAt === 'number' && Number.isFinite(rule.updatedAt) ? rule.updatedAt : 0,
  };
}

export function readSkipRules(storage: StorageLike | null = pageStorage()): Record<string, SkipRule> {
  const stored = readJson(storage, SKIP_RULES_KEY);
  if (!isRecord(stored)) return {};
  return Object.fromEntries(Object.entries(stored).map(([key, rule]) => [key, normalizeSkipRule(rule)]));
}

export function writeSkipRule(seriesKey: string, rule: SkipRule, storage: StorageLike | null = pageStorage()): void {
  writeJson(storage, SKIP_RULES_KEY, { ...readSkipRules(storage), [seriesKey]: normalizeSkipRule(rule) });
}

export const CLOUD_SORT_MODES = ['name-asc', 'name-desc', 'updated-desc', 'updated-asc', 'size-desc', 'size-asc'] as const;
export const CLOUD_FILE_FILTERS = ['all', 'video', 'audio', 'image', 'document', 'software', 'archive', 'book', 'other'] as const;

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
