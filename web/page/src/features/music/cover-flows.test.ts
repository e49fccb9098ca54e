import { describe, expect, it } from 'vitest';
import type { AlbumRow, ArtistRow, TrackRow } from '../../lib/commands/music';
import {
  applyCover,
  AUTO_MISS,
  autoComplete,
  batchSongCovers,
  batchStatus,
  searchCovers,
  targetImage,
  type BatchProgress,
  type CoverCommands,
} from './cover-flows';

const album: AlbumRow = {
  id: 7,
  title: '叶惠美',
  artist: '周杰伦',
  trackCount: 3,
  cover: null,
  fallbackCover: 'https://img/track-cover.jpg',
};
const artist: ArtistRow = { id: 9, name: '周杰伦', albumCount: 1, trackCount: 3, image: null, fallbackCover: null };
const track = (fileId: string, more: Partial<TrackRow> = {}): TrackRow => ({
  fileId,
  pickCode: '',
  name: fileId + '.flac',
  state: 'tagged',
  size: 0,
  sourceType: 'cloud115',
  ...more,
});

function fakeCommands(auto: Record<string, string | null | Error> = {}) {
  const calls: string[] = [];
  const log = (text: string) => calls.push(text);
  const answer = (key: string) => {
    const value = auto[key];
    if (value instanceof Error) return Promise.reject(value);
    return Promise.resolve(value ?? null);
  };
  const commands: CoverCommands = {
    albumCandidates: async (name, by) => (log(`album-search ${name}|${by}`), []),
    artistCandidates: async (name) => (log(`artist-search ${name}`), []),
    trackCandidates: async (name, by) => (log(`track-search ${name}|${by}`), []),
    setAlbumCover: async (id, url) => log(`set-album ${id} ${url}`),
    setArtistImage: async (id, url) => log(`set-artist ${id} ${url}`),
    setTrackCover: async (id, url) => log(`set-track ${id} ${url}`),
    autoAlbumCover: (id) => (log(`auto-album ${id}`), answer('album')),
    autoArtistImage: (id) => (log(`auto-artist ${id}`), answer('artist')),
    autoTrackCover: (id, force) => (log(`auto-track ${id} ${force}`), answer(id)),
  };
  return { commands, calls };
}

describe('the cover dialog flows', () => {
  it('searches and applies through the command of each target', async () => {
    const { commands, calls } = fakeCommands();
    await searchCovers(commands, { type: 'album', album }, ' 叶惠美 ');
    await searchCovers(commands, { type: 'artist', artist }, '周杰伦');
    await searchCovers(commands, { type: 'track', track: track('t1', { artist: null }) }, '晴天');
    await applyCover(commands, { type: 'album', album }, ' https://a.jpg ');
    await applyCover(commands, { type: 'artist', artist }, 'https://b.jpg');
    await applyCover(commands, { type: 'track', track: track('t1') }, 'https://c.jpg');
    expect(calls).toEqual([
      'album-search 叶惠美|周杰伦',
      'artist-search 周杰伦',
      'track-search 晴天|',
      'set-album 7 https://a.jpg',
      'set-artist 9 https://b.jpg',
      'set-track t1 https://c.jpg',
    ]);
  });

  it('reads the image of a target from its fallbacks', () => {
    expect(targetImage({ type: 'album', album })).toBe('https://img/track-cover.jpg');
    expect(targetImage({ type: 'artist', artist })).toBe('');
    expect(targetImage({ type: 'track', track: track('t', { cover: ' ', albumCover: ' https://x ' }) })).toBe(
      'https://x',
    );
  });

  it('completes automatically or falls back to the dialog with the reason', async () => {
    expect(await autoComplete(fakeCommands({ album: 'https://found.jpg' }).commands, { type: 'album', album })).toEqual(
      { url: 'https://found.jpg' },
    );
    expect(await autoComplete(fakeCommands().commands, { type: 'artist', artist })).toEqual({ dialogError: AUTO_MISS });
    const failing = fakeCommands({ t1: Object.assign(new Error(), { message: '服务不可用' }) });
    expect(await autoComplete(failing.commands, { type: 'track', track: track('t1') })).toEqual({
      dialogError: '服务不可用',
    });
    expect(failing.calls).toEqual(['auto-track t1 false']);
  });
});

describe('the batch of song covers', () => {
  it('stores the album image first, counts matches and misses, and reports each step', async () => {
    const { commands, calls } = fakeCommands({ a: 'https://a.jpg', b: new Error('down'), c: 'https://c.jpg' });
    const steps: BatchProgress[] = [];
    const covers: string[] = [];
    const result = await batchSongCovers(
      commands,
      album,
      [track('a', { title: '甲' }), track('b', { title: null, name: '乙.flac' }), track('c')],
      (p) => steps.push(p),
      (row, url) => covers.push(row.fileId + ' ' + url),
    );
    expect(result).toEqual({ matched: 2, failed: 1 });
    expect(batchStatus(result)).toBe('歌曲封面补全完成：匹配 2 首，未匹配 1 首');
    expect(batchStatus({ matched: 3, failed: 0 })).toBe('歌曲封面补全完成：匹配 3 首');
    expect(calls).toEqual([
      'set-album 7 https://img/track-cover.jpg',
      'auto-track a true',
      'auto-track b true',
      'auto-track c true',
    ]);
    expect(covers).toEqual(['a https://a.jpg', 'c https://c.jpg']);
    expect(steps.map((p) => `${p.current}/${p.total} ${p.matched}:${p.failed} ${p.title}`)).toEqual([
      '0/3 0:0 正在准备歌曲封面检索',
      '0/3 0:0 正在检索：甲',
      '1/3 1:0 已处理：甲',
      '1/3 1:0 正在检索：乙',
      '2/3 1:1 已处理：乙',
      '2/3 1:1 正在检索：c',
      '3/3 2:1 已处理：c',
    ]);
  });
});
