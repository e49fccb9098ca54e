import { describe, expect, it } from 'vitest';
import {
  DEFAULT_SETTINGS,
  mergeDefaultPlaybackRate,
  mergeMusicWindowCloseAction,
  readGeneralSettings,
  readHardwareAcceleration,
  SETTINGS_KEY,
} from './general-settings';
import type { StorageLike } from './local-store';
import { memoryStorage } from './memory-storage';
import { mergePlayerPreferences, PLAYER_PREFERENCES_KEY, readPlayerPreferences } from './player-preferences';
import {
  PROVIDERS_KEY,
  LEGACY_PROVIDERS_KEY,
  readProviderCredentials,
  writeProviderCredentials,
  type CredentialStore,
} from './providers';
import type { SubtitleProviderKeys } from '../commands/subtitles';
import { CLOUD_VIEW_KEY, readCloudViewPreferences } from './small-preferences';

const settingsWith = (stored: unknown) =>
  readGeneralSettings(memoryStorage({ [SETTINGS_KEY]: JSON.stringify(stored) }));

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
    const throwing: StorageLike = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {},
      removeItem: () => {},
    };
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
    const read = settingsWith({
      musicWindowCloseAction: 'close',
      windowMode: 'fit-video',
      hardwareAcceleration: 'yes',
      clearHistoryOnExit: true,
      cacheLimit: '3 GB',
    });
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
  const read = (stored: unknown) =>
    readPlayerPreferences(memoryStorage({ [PLAYER_PREFERENCES_KEY]: JSON.stringify(stored) }));

  it('reads values outside their lists as defaults and renames older styles', () => {
    const prefs = read({
      fitMode: '拉伸',
      subtitleColor: 'red',
      subtitleOffset: 0.86,
      volume: 3,
      immersiveStyle: '氛围',
    });
    expect(prefs.fitMode).toBe('拉伸');
    expect(prefs.subtitleColor).toBe('#ffffff');
    expect(prefs.subtitleOffset).toBe(0.9);
    expect(prefs.volume).toBe(1);
    expect(prefs.immersiveStyle).toBe('极光轨道');
    expect(read({ immersiveStyle: '丝绸声纹' }).immersiveStyle).toBe('唱片声纹');
    expect(read({ immersiveStyle: 'x' }).immersiveStyle).toBe('唱片');
  });

  it.each([
    [
      'older equalizer with a shape',
      { equalizer: { bass: 20, mid: 1, treble: -2 } },
      { equalizerEnabled: true, equalizerPreset: 'custom', bands: [12, 12, 12, 12, 1, 1, 1, -2, -2, -2] },
    ],
    [
      'older flat equalizer',
      { equalizer: { bass: 0.001, mid: 0, treble: 0 } },
      { equalizerEnabled: false, equalizerPreset: 'flat' },
    ],
    [
      'nothing stored',
      {},
      { mode: 'original', equalizerEnabled: false, equalizerPreset: 'flat', bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0] },
    ],
    [
      'older bands that are all but zero',
      { equalizer: { bass: 0.001, mid: 'x', treble: null } },
      { equalizerEnabled: false, equalizerPreset: 'flat', bands: [0.001, 0.001, 0.001, 0.001, 0, 0, 0, 0, 0, 0] },
    ],
    [
      "bands of the wrong length read as the preset's",
      { audioProcessing: { equalizerPreset: 'bass', bands: [1, 2, 3, 4, 5, 6, 7, 8, 9], equalizerEnabled: 'yes' } },
      { equalizerEnabled: false, equalizerPreset: 'bass', bands: [5, 4, 3, 2, 1, 0, 0, 0, 0, 0] },
    ],
    [
      "eleven bands read as the preset's too",
      {
        audioProcessing: {
          equalizerPreset: 'headphones',
          bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
          equalizerEnabled: true,
        },
      },
      { equalizerEnabled: true, equalizerPreset: 'headphones', bands: [1, 1, 0, -1, 0, 1, 2, 1, 0, 0] },
    ],
    [
      "bands that are not a list read as the preset's",
      { audioProcessing: { equalizerPreset: 'bright', bands: 'loud' } },
      { equalizerPreset: 'bright', bands: [0, 0, 0, 0, 0, 0, 1, 2, 3, 2] },
    ],
    [
      'a current record wins over the older one, its bands clamped',
      {
        audioProcessing: {
          mode: 'night',
          equalizerEnabled: true,
          equalizerPreset: 'bass',
          bands: [5, 4, 3, 2, 1, 0, 0, 0, 0, 30],
        },
        equalizer: { bass: 9 },
      },
      { mode: 'night', equalizerEnabled: true, equalizerPreset: 'bass', bands: [5, 4, 3, 2, 1, 0, 0, 0, 0, 12] },
    ],
    [
      'unknown values of a current record read as defaults',
      {
        audioProcessing: { mode: 'loud', equalizerEnabled: 'yes', equalizerPreset: 'rock', bands: [1, 2] },
        equalizer: { bass: 9 },
      },
      { mode: 'original', equalizerEnabled: false, equalizerPreset: 'flat', bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0] },
    ],
    [
      'an unknown preset reads flat',
      { audioProcessing: { equalizerPreset: 'rock', mode: 'night', equalizerEnabled: true } },
      { equalizerPreset: 'flat', mode: 'night', equalizerEnabled: true },
    ],
  ])('%s', (_name, stored, expected) => {
    expect(read(stored).audioProcessing).toMatchObject(expected);
  });

  it('merges a change into the record as stored now, keeping what another writer set since', () => {
    const storage = memoryStorage({ [PLAYER_PREFERENCES_KEY]: JSON.stringify({ volume: 0.4, fitMode: '填充' }) });
    const opened = readPlayerPreferences(storage);
    const sound = {
      mode: 'night',
      equalizerEnabled: true,
      equalizerPreset: 'bass',
      bands: [5, 4, 3, 2, 1, 0, 0, 0, 0, 0],
    };
    storage.setItem(
      PLAYER_PREFERENCES_KEY,
      JSON.stringify({
        ...JSON.parse(storage.getItem(PLAYER_PREFERENCES_KEY) ?? '{}'),
        audioProcessing: sound,
        immersiveStyle: '光环封面',
      }),
    );
    const merged = mergePlayerPreferences({ volume: 0.7 }, storage);
    expect(opened.audioProcessing.mode).toBe('original');
    expect(merged).toMatchObject({ volume: 0.7, fitMode: '填充', audioProcessing: sound, immersiveStyle: '光环封面' });
    expect(readPlayerPreferences(storage)).toEqual(merged);
  });
});

describe('smaller records', () => {
  it('cloud view preferences fall back field by field', () => {
    const storage = memoryStorage({
      [CLOUD_VIEW_KEY]: JSON.stringify({
        sortMode: 'size-asc',
        fileFilter: 'movies',
        showCovers: false,
        suffix: '..mkv.extra-long-suffix',
      }),
    });
    expect(readCloudViewPreferences(storage)).toEqual({
      sortMode: 'size-asc',
      fileFilter: 'all',
      folderFirst: true,
      showCovers: false,
      suffix: 'mkv.extra-long-s',
    });
  });
});

describe('subtitle provider credentials', () => {
  // A store that records what it was given and answers when told to.
  function recordingStore(initial: SubtitleProviderKeys = { assrt: '', opensubtitles: '' }) {
    let kept = { ...initial };
    const written: SubtitleProviderKeys[] = [];
    const held: Array<() => void> = [];
    let failing = false;
    let holding = false;
    const store: CredentialStore = {
      read: async () => {
        if (failing) throw { code: 'subtitle_key_store_unavailable', message: '无法连接系统钥匙串', retryable: true };
        return { ...kept };
      },
      write: (keys) =>
        new Promise<void>((resolve, reject) => {
          const finish = () => {
            if (failing)
              return reject({ code: 'subtitle_key_store_unavailable', message: '无法连接系统钥匙串', retryable: true });
            written.push({ ...keys });
            kept = { ...keys };
            resolve();
          };
          if (holding) held.push(finish);
          else finish();
        }),
    };
    return {
      store,
      written,
      fail: (on: boolean) => (failing = on),
      hold: (on: boolean) => (holding = on),
      releaseOne: () => held.shift()?.(),
    };
  }

  it('a record without a provider gives it the default; a blank stored key reads disabled', async () => {
    const local = memoryStorage({ [PROVIDERS_KEY]: JSON.stringify({ assrt: { enabled: true } }) });
    const { store } = recordingStore({ assrt: '  ', opensubtitles: 'ignored: no record for it' });
    const read = await readProviderCredentials(store, local, memoryStorage());
    expect(read.assrt).toEqual({ enabled: false, key: '  ' });
    expect(read.opensubtitles).toEqual({ enabled: false, key: '' }); // the built-in key of the tests is empty
  });

  it('reads the key text from the store, the enable flag from the record', async () => {
    const local = memoryStorage({
      [PROVIDERS_KEY]: JSON.stringify({ assrt: { enabled: false }, opensubtitles: { enabled: true } }),
    });
    const { store } = recordingStore({ assrt: 'a-token', opensubtitles: 'os-key' });
    expect(await readProviderCredentials(store, local, memoryStorage())).toEqual({
      assrt: { enabled: false, key: 'a-token' },
      opensubtitles: { enabled: true, key: 'os-key' },
    });
  });

  it.each([
    [
      'local storage',
      (record: string) => ({ local: memoryStorage({ [PROVIDERS_KEY]: record }), session: memoryStorage() }),
    ],
    [
      'session storage',
      (record: string) => ({ local: memoryStorage(), session: memoryStorage({ [LEGACY_PROVIDERS_KEY]: record }) }),
    ],
  ])('moves a key carried in %s into the store and then writes the record without it', async (_where, place) => {
    const { local, session } = place(
      JSON.stringify({ assrt: { enabled: true }, opensubtitles: { enabled: true, key: 'Wd4H' } }),
    );
    const recorder = recordingStore({ assrt: 'kept-token', opensubtitles: '' });
    expect(await readProviderCredentials(recorder.store, local, session)).toEqual({
      assrt: { enabled: true, key: 'kept-token' },
      opensubtitles: { enabled: true, key: 'Wd4H' },
    });
    expect(recorder.written).toEqual([{ assrt: 'kept-token', opensubtitles: 'Wd4H' }]);
    expect(JSON.parse(local.dump()[PROVIDERS_KEY])).toEqual({
      assrt: { enabled: true },
      opensubtitles: { enabled: true },
    });
    // A later read (another window, a restart) finds the key in the store alone.
    expect((await readProviderCredentials(recorder.store, local, memoryStorage())).opensubtitles).toEqual({
      enabled: true,
      key: 'Wd4H',
    });
  });

  it('keeps a carried key in its record while the store cannot take it', async () => {
    const record = JSON.stringify({ opensubtitles: { enabled: true, key: 'Wd4H' } });
    const local = memoryStorage({ [PROVIDERS_KEY]: record });
    const recorder = recordingStore();
    recorder.store.write = () => Promise.reject(new Error('store refused'));
    expect((await readProviderCredentials(recorder.store, local, memoryStorage())).opensubtitles).toEqual({
      enabled: true,
      key: 'Wd4H',
    });
    expect(local.dump()[PROVIDERS_KEY]).toBe(record);
  });

  it('an unreadable store rejects the read and changes nothing', async () => {
    const record = JSON.stringify({ opensubtitles: { enabled: true, key: 'Wd4H' } });
    const local = memoryStorage({ [PROVIDERS_KEY]: record });
    const recorder = recordingStore();
    recorder.fail(true);
    await expect(readProviderCredentials(recorder.store, local, memoryStorage())).rejects.toMatchObject({
      code: 'subtitle_key_store_unavailable',
    });
    expect(local.dump()[PROVIDERS_KEY]).toBe(record);
  });

  it('writing a switched-on provider with a blank key leaves it off and keeps no key text in storage', async () => {
    const local = memoryStorage();
    const recorder = recordingStore();
    await writeProviderCredentials(
      { assrt: { enabled: true, key: '' }, opensubtitles: { enabled: true, key: 'k' } },
      recorder.store,
      local,
    );
    expect(JSON.parse(local.dump()[PROVIDERS_KEY])).toEqual({
      assrt: { enabled: false },
      opensubtitles: { enabled: true },
    });
    expect(recorder.written).toEqual([{ assrt: '', opensubtitles: 'k' }]);
    expect(await readProviderCredentials(recorder.store, local, memoryStorage())).toEqual({
      assrt: { enabled: false, key: '' },
      opensubtitles: { enabled: true, key: 'k' },
    });
  });

  it('writes one at a time, the latest waiting text replacing the older ones, the flags after the keys', async () => {
    const local = memoryStorage();
    const recorder = recordingStore();
    recorder.hold(true);
    const typed = (key: string) => ({ assrt: { enabled: false, key: '' }, opensubtitles: { enabled: true, key } });
    const first = writeProviderCredentials(typed('a'), recorder.store, local);
    const second = writeProviderCredentials(typed('ab'), recorder.store, local);
    const third = writeProviderCredentials(typed('abc'), recorder.store, local);
    expect(local.dump()[PROVIDERS_KEY]).toBeUndefined();
    recorder.releaseOne();
    await first;
    expect(JSON.parse(local.dump()[PROVIDERS_KEY]).opensubtitles).toEqual({ enabled: true });
    await Promise.resolve();
    recorder.releaseOne();
    await Promise.all([second, third]);
    expect(recorder.written.map((keys) => keys.opensubtitles)).toEqual(['a', 'abc']);
  });

  it('a refused write rejects with the store error and still writes the flags', async () => {
    const local = memoryStorage();
    const recorder = recordingStore();
    recorder.fail(true);
    await expect(
      writeProviderCredentials(
        { assrt: { enabled: true, key: 't' }, opensubtitles: { enabled: false, key: '' } },
        recorder.store,
        local,
      ),
    ).rejects.toMatchObject({
      code: 'subtitle_key_store_unavailable',
    });
    expect(JSON.parse(local.dump()[PROVIDERS_KEY]).assrt).toEqual({ enabled: true });
  });
});
