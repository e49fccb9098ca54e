import { describe, expect, it } from 'vitest';
import {
  DEFAULT_SETTINGS, mergeDefaultPlaybackRate, mergeMusicWindowCloseAction, readGeneralSettings, readHardwareAcceleration, SETTINGS_KEY,
} from './general-settings';
import type { StorageLike } from './local-store';
import { memoryStorage } from './memory-storage';
import { mergePlayerPreferences, PLAYER_PREFERENCES_KEY, readPlayerPreferences } from './player-preferences';
import { memoryCredentialStore, PROVIDERS_KEY, LEGACY_PROVIDERS_KEY, readProviderCredentials, writeProviderCredentials } from './providers';
import { CLOUD_VIEW_KEY, readCloudViewPreferences, readSkipRules, SKIP_RULES_KEY, writeSkipRule } from './small-preferences';

const settingsWith = (stored: unknown) => readGeneralSettings(memoryStorage({ [SETTINGS_KEY]: JSON.stringify(stored) }));

describe('general settings', () => {
  it.each([
    ['absent', memoryStorage()],
    ['unparseable', memoryStorage({ [SETTINGS_KEY]: '{not json' })],
    ['an array', memoryStorage({ [SETTINGS_KEY]: '[]' })],
    ['no storage at all', null],
  ])('%s reads as all defaults', (_name, storage) => {
    expect(readGeneralSettings(storage)).toEqual(DEFAULT_SETTINGS);
  });

  it('a storage that throws reads as defaults', () => {
    const throwing: StorageLike = { getItem: () => { throw new Error('denied'); }, setItem: () => {}, removeItem: () => {} };
    expect(readGeneralSettings(throwing)).toEqual(DEFAULT_SETTINGS);
  });

  it.each([
    [2.26, 2.25],
    [7, 3],
    ['fast', 1],
    [0.1, 0.5],
    [1.02, 1],
    [1.03, 1.05],
  ])('defaultPlaybackRate %j reads as %s', (stored, rate) => {
    expect(settingsWith({ defaultPlaybackRate: stored }).defaultPlaybackRate).toBe(rate);
  });

  it('reads each bad field as its default and keeps the good ones', () => {
    const read = settingsWith({ musicWindowCloseAction: 'close', windowMode: 'fit-video', hardwareAcceleration: 'yes', clearHistoryOnExit: true, cacheLimit: '3 GB' });
    expect(read.musicWindowCloseAction).toBe('ask');
    expect(read.windowMode).toBe('fit-video');
    expect(read.hardwareAcceleration).toBe(true);
    expect(read.clearHistoryOnExit).toBe(true);
    expect(read.cacheLimit).toBe('1 GB');
  });

  it('the rate writer keeps other fields, and replaces an unparseable record', () => {
    const storage = memoryStorage({ [SETTINGS_KEY]: JSON.stringify({ recordPosition: false }) });
    mergeDefaultPlaybackRate(1.5, storage);
    expect(JSON.parse(storage.dump()[SETTINGS_KEY])).toEqual({ recordPosition: false, defaultPlaybackRate: 1.5 });
    const broken = memoryStorage({ [SETTINGS_KEY]: '{' });
    mergeDefaultPlaybackRate(2, broken);
    expect(JSON.parse(broken.dump()[SETTINGS_KEY])).toEqual({ defaultPlaybackRate: 2 });
  });

  it('the close-action writer gives up on an unparseable record', () => {
    const broken = memoryStorage({ [SETTINGS_KEY]: '{' });
    mergeMusicWindowCloseAction('mini', broken);
    expect(broken.dump()[SETTINGS_KEY]).toBe('{');
    const empty = memoryStorage();
    mergeMusicWindowCloseAction('stop', empty);
    expect(JSON.parse(empty.dump()[SETTINGS_KEY])).toEqual({ musicWindowCloseAction: 'stop' });
  });

  it.each([
    [undefined, true],
    ['false', false],
    ['true', true],
    ['0', true],
  ])('hardware acceleration %j reads as %s', (stored, enabled) => {
    const storage = memoryStorage(stored === undefined ? {} : { 'ovidra.hardwareAcceleration': stored });
    expect(readHardwareAcceleration(storage)).toBe(enabled);
  });
});

describe('player preferences', () => {
  const read = (stored: unknown) => readPlayerPreferences(memoryStorage({ [PLAYER_PREFERENCES_KEY]: JSON.stringify(stored) }));

  it('reads values outside their lists as defaults and renames older styles', () => {
    const prefs = read({ fitMode: '拉伸', subtitleColor: 'red', subtitleOffset: 0.86, volume: 3, immersiveStyle: '氛围' });
    expect(prefs.fitMode).toBe('拉伸');
    expect(prefs.subtitleColor).toBe('#ffffff');
    expect(prefs.subtitleOffset).toBe(0.9);
    expect(prefs.volume).toBe(1);
    expect(prefs.immersiveStyle).toBe('极光轨道');
    expect(read({ immersiveStyle: '丝绸声纹' }).immersiveStyle).toBe('唱片声纹');
    expect(read({ immersiveStyle: 'x' }).immersiveStyle).toBe('唱片');
  });

  it.each([
    ['older equalizer with a shape', { equalizer: { bass: 20, mid: 1, treble: -2 } }, { equalizerEnabled: true, equalizerPreset: 'custom', bands: [12, 12, 12, 12, 1, 1, 1, -2, -2, -2] }],
    ['older flat equalizer', { equalizer: { bass: 0.001, mid: 0, treble: 0 } }, { equalizerEnabled: false, equalizerPreset: 'flat' }],
    ['nothing stored', {}, { mode: 'original', equalizerEnabled: false, equalizerPreset: 'flat', bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0] }],
    ['older bands that are all but zero', { equalizer: { bass: 0.001, mid: 'x', treble: null } }, { equalizerEnabled: false, equalizerPreset: 'flat', bands: [0.001, 0.001, 0.001, 0.001, 0, 0, 0, 0, 0, 0] }],
    ['bands of the wrong length read flat', { audioProcessing: { equalizerPreset: 'bass', bands: [1, 2, 3, 4, 5, 6, 7, 8, 9], equalizerEnabled: 'yes' } }, { equalizerEnabled: false, equalizerPreset: 'bass', bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0] }],
    [
      'a current record wins over the older one, its bands clamped',
      { audioProcessing: { mode: 'night', equalizerEnabled: true, equalizerPreset: 'bass', bands: [5, 4, 3, 2, 1, 0, 0, 0, 0, 30] }, equalizer: { bass: 9 } },
      { mode: 'night', equalizerEnabled: true, equalizerPreset: 'bass', bands: [5, 4, 3, 2, 1, 0, 0, 0, 0, 12] },
    ],
    [
      'unknown values of a current record read as defaults',
      { audioProcessing: { mode: 'loud', equalizerEnabled: 'yes', equalizerPreset: 'rock', bands: [1, 2] }, equalizer: { bass: 9 } },
      { mode: 'original', equalizerEnabled: false, equalizerPreset: 'flat', bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0] },
    ],
    ['an unknown preset reads flat', { audioProcessing: { equalizerPreset: 'rock', mode: 'night', equalizerEnabled: true } }, { equalizerPreset: 'flat', mode: 'night', equalizerEnabled: true }],
  ])('%s', (_name, stored, expected) => {
    expect(read(stored).audioProcessing).toMatchObject(expected);
  });

  it('merges a change into the record as stored now, keeping what another writer set since', () => {
    const storage = memoryStorage({ [PLAYER_PREFERENCES_KEY]: JSON.stringify({ volume: 0.4, fitMode: '填充' }) });
    const opened = readPlayerPreferences(storage);
    const sound = { mode: 'night', equalizerEnabled: true, equalizerPreset: 'bass', bands: [5, 4, 3, 2, 1, 0, 0, 0, 0, 0] };
    storage.setItem(PLAYER_PREFERENCES_KEY, JSON.stringify({ ...JSON.parse(storage.getItem(PLAYER_PREFERENCES_KEY) ?? '{}'), audioProcessing: sound, immersiveStyle: '光环封面' }));
    const merged = mergePlayerPreferences({ volume: 0.7 }, storage);
    expect(opened.audioProcessing.mode).toBe('original');
    expect(merged).toMatchObject({ volume: 0.7, fitMode: '填充', audioProcessing: sound, immersiveStyle: '光环封面' });
    expect(readPlayerPreferences(storage)).toEqual(merged);
  });
});

describe('smaller records', () => {
  it('skip rules are normalised and written one key at a time', () => {
    const storage = memoryStorage({ [SKIP_RULES_KEY]: JSON.stringify({ a: { enabled: 'yes', introSeconds: 90.6, outroSeconds: 5000, updatedAt: 'x' } }) });
    expect(readSkipRules(storage).a).toEqual({ enabled: false, introSeconds: 91, outroSeconds: 3599, updatedAt: 0 });
    writeSkipRule('b', { enabled: true, introSeconds: 10, outroSeconds: 20, updatedAt: 5 }, storage);
    expect(Object.keys(readSkipRules(storage))).toEqual(['a', 'b']);
  });

  it('cloud view preferences fall back field by field', () => {
    const storage = memoryStorage({ [CLOUD_VIEW_KEY]: JSON.stringify({ sortMode: 'size-asc', fileFilter: 'movies', showCovers: false, suffix: '..mkv.extra-long-suffix' }) });
    expect(readCloudViewPreferences(storage)).toEqual({ sortMode: 'size-asc', fileFilter: 'all', folderFirst: true, showCovers: false, suffix: 'mkv.extra-long-s' });
  });
});

describe('subtitle provider credentials', () => {
  it('a record without a provider gives it the default, a blank key reads disabled', () => {
    const local = memoryStorage({ [PROVIDERS_KEY]: JSON.stringify({ assrt: { enabled: true, key: '  ' } }) });
    const store = memoryCredentialStore();
    const read = readProviderCredentials(store, local, memoryStorage());
    expect(read.assrt).toEqual({ enabled: false, key: '  ' });
    expect(read.opensubtitles).toEqual({ enabled: false, key: '' });
  });

  it('moves a carried key into the credential store and writes the record back without it', () => {
    const local = memoryStorage();
    const session = memoryStorage({ [LEGACY_PROVIDERS_KEY]: JSON.stringify({ opensubtitles: { enabled: true, key: 'Wd4H' } }) });
    const store = memoryCredentialStore();
    expect(readProviderCredentials(store, local, session).opensubtitles).toEqual({ enabled: true, key: 'Wd4H' });
    expect(store.get('opensubtitles')).toBe('Wd4H');
    expect(local.dump()[PROVIDERS_KEY]).not.toContain('Wd4H');
  });

  it('writing a switched-on provider with a blank key leaves it off and keeps no key text in storage', () => {
    const local = memoryStorage();
    const store = memoryCredentialStore();
    writeProviderCredentials({ assrt: { enabled: true, key: '' }, opensubtitles: { enabled: true, key: 'k' } }, store, local);
    expect(JSON.parse(local.dump()[PROVIDERS_KEY])).toEqual({ assrt: { enabled: false }, opensubtitles: { enabled: true } });
    expect(readProviderCredentials(store, local, memoryStorage())).toEqual({ assrt: { enabled: false, key: '' }, opensubtitles: { enabled: true, key: 'k' } });
  });
});
