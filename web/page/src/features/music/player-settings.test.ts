import { afterEach, describe, expect, it, vi } from 'vitest';
import { memoryStorage } from '../../lib/storage/memory-storage';
import { renameUpdate } from './MusicItemDialog';
import { readImmersiveStyle } from '../../lib/storage/player-preferences';
import { loadMusicPlayerSettings, storeMusicPlayerSetting } from './player-settings';
import { coverCrossOrigin, imagePalette } from './visualizer-palette';

afterEach(() => vi.unstubAllGlobals());

describe('the music player settings', () => {
  it.each([
    ['唱片声纹', '唱片声纹'],
    ['氛围', '极光轨道'],
    ['极光帷幕', '极光轨道'],
    ['丝绸声纹', '唱片声纹'],
    ['霓虹', '唱片'],
    [7, '唱片'],
  ])('reads the stored style %s as %s', (stored, style) => {
    expect(readImmersiveStyle(stored)).toBe(style);
  });

  it('merges its fields into the player record and leaves the others alone', () => {
    const storage = memoryStorage({
      'ovidra.player-runtime.v1': JSON.stringify({ volume: 0.4, equalizer: { bass: 3, mid: 0, treble: 0 } }),
    });
    vi.stubGlobal('localStorage', storage);
    expect(loadMusicPlayerSettings().audio).toMatchObject({
      equalizerEnabled: true,
      equalizerPreset: 'custom',
      bands: [3, 3, 3, 3, 0, 0, 0, 0, 0, 0],
    });
    storeMusicPlayerSetting('immersiveStyle', '光环封面');
    expect(JSON.parse(storage.dump()['ovidra.player-runtime.v1'])).toEqual({
      volume: 0.4,
      equalizer: { bass: 3, mid: 0, treble: 0 },
      immersiveStyle: '光环封面',
    });
    expect(loadMusicPlayerSettings().style).toBe('光环封面');
  });
});

describe('covers of other origins', () => {
  it('give no palette instead of an exception when their pixels cannot be read', () => {
    const context = {
      drawImage: () => {},
      getImageData: () => {
        throw new DOMException('The canvas has been tainted by cross-origin data.', 'SecurityError');
      },
    };
    vi.stubGlobal('document', { createElement: () => ({ width: 0, height: 0, getContext: () => context }) });
    expect(imagePalette({ complete: true, naturalWidth: 120, crossOrigin: 'anonymous' } as HTMLImageElement)).toEqual(
      [],
    );
  });
  it.each([
    ['a program file in CORS mode', { crossOrigin: 'anonymous', src: 'asset://localhost/%2Fm%2Fcover.jpg' }, true],
    ['a page asset', { crossOrigin: null, src: 'app://localhost/assets/music-cover-placeholder.svg' }, true],
    ['an inline picture', { crossOrigin: null, src: 'data:image/png;base64,AAAA' }, true],
    ['a remote cover loaded plainly', { crossOrigin: null, src: 'https://covers.example/a.jpg' }, false],
  ])('read %s for colours only when the engine allows it', (_name, image, read) => {
    const drawImage = vi.fn();
    const context = { drawImage, getImageData: () => ({ data: new Uint8ClampedArray(32 * 32 * 4) }) };
    vi.stubGlobal('document', { createElement: () => ({ width: 0, height: 0, getContext: () => context }) });
    vi.stubGlobal('location', { href: 'app://localhost/', protocol: 'app:', host: 'localhost' });
    imagePalette({ complete: true, naturalWidth: 120, currentSrc: '', ...image } as unknown as HTMLImageElement);
    expect(drawImage).toHaveBeenCalledTimes(read ? 1 : 0);
  });
  it.each([
    ['asset://localhost/%2Fm%2Fcover.jpg', 'anonymous'],
    ['https://covers.example/a.jpg', undefined],
    ['/assets/music-cover-placeholder.svg', undefined],
  ])('load the cover %s with cross-origin mode %s', (url, mode) => {
    expect(coverCrossOrigin(url)).toBe(mode);
  });
});

describe('the renamed track in the bar', () => {
  const track = {
    fileId: 'f2',
    pickCode: 'p',
    name: '晴天 (Live).flac',
    title: null,
    artist: '周杰伦',
    album: '',
    state: 'tagged',
    size: 1,
    sourceType: 'cloud115',
  };
  it('takes the new name, the file id and the cloud file name; empty fields stay out', () => {
    expect(renameUpdate(track)).toEqual({
      title: '晴天 (Live)',
      musicFileId: 'f2',
      musicArtist: '周杰伦',
      cloudFileName: '晴天 (Live).flac',
    });
  });
  it('moves a local track to its new path', () => {
    expect(renameUpdate({ ...track, sourceType: 'local', title: '晴天', path: '/m/晴天.flac' })).toMatchObject({
      title: '晴天',
      path: '/m/晴天.flac',
      src: expect.stringContaining('asset'),
    });
  });
});
