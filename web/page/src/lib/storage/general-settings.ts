// The general settings ("ovidra.settings.v2") and the hardware-decode choice.
import {
  clamp,
  isRecord,
  oneOf,
  pageStorage,
  readJson,
  readText,
  roundTo,
  writeJson,
  writeText,
  type StorageLike,
} from './local-store';

export const SETTINGS_KEY = 'ovidra.settings.v2';
export const HARDWARE_ACCELERATION_KEY = 'ovidra.hardwareAcceleration';

export const MUSIC_CLOSE_ACTIONS = ['ask', 'stop', 'mini'] as const;
export const WINDOW_MODES = ['adaptive', 'fit-video', 'fullscreen'] as const;
export const CACHE_LIMITS = ['512 MB', '1 GB', '2 GB', '不限制'] as const;

export type MusicWindowCloseAction = (typeof MUSIC_CLOSE_ACTIONS)[number];
export type WindowMode = (typeof WINDOW_MODES)[number];
export type CacheLimit = (typeof CACHE_LIMITS)[number];

export interface GeneralSettings {
  clearHistoryOnExit: boolean;
  rememberProgress: boolean;
  recordPosition: boolean;
  musicWindowCloseAction: MusicWindowCloseAction;
  hardwareAcceleration: boolean;
  defaultPlaybackRate: number;
  windowMode: WindowMode;
  cacheDirectory: string;
  screenshotDirectory: string;
  cacheLimit: CacheLimit;
  appLock: boolean;
}

export const DEFAULT_SETTINGS: GeneralSettings = {
  clearHistoryOnExit: false,
  rememberProgress: true,
  recordPosition: true,
  musicWindowCloseAction: 'ask',
  hardwareAcceleration: true,
  defaultPlaybackRate: 1,
  windowMode: 'adaptive',
  cacheDirectory: '系统默认',
  screenshotDirectory: '系统默认',
  cacheLimit: '1 GB',
  appLock: false,
};

const bool = (value: unknown, fallback: boolean) => (typeof value === 'boolean' ? value : fallback);
const text = (value: unknown, fallback: string) => (typeof value === 'string' ? value : fallback);

export function normalizePlaybackRate(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 1;
  return roundTo(clamp(value, 0.5, 3), 0.05);
}

export function readGeneralSettings(storage: StorageLike | null = pageStorage()): GeneralSettings {
  const stored = readJson(storage, SETTINGS_KEY);
  if (!isRecord(stored)) return { ...DEFAULT_SETTINGS };
  const d = DEFAULT_SETTINGS;
  return {
    clearHistoryOnExit: bool(stored.clearHistoryOnExit, d.clearHistoryOnExit),
    rememberProgress: bool(stored.rememberProgress, d.rememberProgress),
    recordPosition: bool(stored.recordPosition, d.recordPosition),
    musicWindowCloseAction: oneOf(stored.musicWindowCloseAction, MUSIC_CLOSE_ACTIONS, d.musicWindowCloseAction),
    hardwareAcceleration: bool(stored.hardwareAcceleration, d.hardwareAcceleration),
    defaultPlaybackRate: normalizePlaybackRate(stored.defaultPlaybackRate),
    windowMode: oneOf(stored.windowMode, WINDOW_MODES, d.windowMode),
    cacheDirectory: text(stored.cacheDirectory, d.cacheDirectory),
    screenshotDirectory: text(stored.screenshotDirectory, d.screenshotDirectory),
    cacheLimit: oneOf(stored.cacheLimit, CACHE_LIMITS, d.cacheLimit),
    appLock: bool(stored.appLock, d.appLock),
  };
}

export function writeGeneralSettings(settings: GeneralSettings, storage: StorageLike | null = pageStorage()): void {
  writeJson(storage, SETTINGS_KEY, settings);
}

// The player's rate change keeps every other stored field; an unparseable record is replaced.
export function mergeDefaultPlaybackRate(rate: number, storage: StorageLike | null = pageStorage()): void {
  const stored = readJson(storage, SETTINGS_KEY);
  const base = readText(storage, SETTINGS_KEY) !== null && isRecord(stored) ? stored : {};
  writeJson(storage, SETTINGS_KEY, { ...base, defaultPlaybackRate: rate });
}

// The music window's remembered choice; gives up silently on an unparseable record.
export function mergeMusicWindowCloseAction(
  action: MusicWindowCloseAction,
  storage: StorageLike | null = pageStorage(),
): void {
  const textValue = readText(storage, SETTINGS_KEY);
  const stored = readJson(storage, SETTINGS_KEY);
  if (textValue !== null && !isRecord(stored)) return;
  writeJson(storage, SETTINGS_KEY, { ...(isRecord(stored) ? stored : {}), musicWindowCloseAction: action });
}

export function readHardwareAcceleration(storage: StorageLike | null = pageStorage()): boolean {
  return readText(storage, HARDWARE_ACCELERATION_KEY) !== 'false';
}

export function writeHardwareAcceleration(enabled: boolean, storage: StorageLike | null = pageStorage()): void {
  writeText(storage, HARDWARE_ACCELERATION_KEY, enabled ? 'true' : 'false');
}
