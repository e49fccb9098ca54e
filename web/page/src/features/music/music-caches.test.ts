import { describe, expect, it } from 'vitest';
import { musicSnapshotCache, type MusicSnapshot } from '../../lib/commands/music';
import type { Invoke } from '../../lib/commands/invoke';
import { musicCacheKey, timedCache } from './music-caches';

function deferredBackend() {
  const pending: ((value: MusicSnapshot) => void)[] = [];
  const invoke: Invoke = <T>() => new Promise<T>((resolve) => pending.push(resolve as (value: MusicSnapshot) => void));
  const answer = (tag: string) =>
    pending.shift()?.({
      library: { folders: [] },
      tracks: [],
      albums: [],
      artists: [],
      featured: { albums: [], tracks: [{ fileId: tag } as never] },
    });
  return { invoke, pending, answer };
}

const tagOf = (snapshot: MusicSnapshot | null) => snapshot?.featured.tracks[0]?.fileId ?? null;

describe('the music snapshot cache', () => {
  it('shares one read, then answers from the cache', async () => {
    const backend = deferredBackend();
    const cache = musicSnapshotCache(backend.invoke);
    const first = cache.load();
    const second = cache.load();
    expect(backend.pending).toHaveLength(1);
    backend.answer('a');
    expect(tagOf(await first)).toBe('a');
    expect(await second).toBe(await first);
    expect(tagOf(await cache.load())).toBe('a');
    expect(backend.pending).toHaveLength(0);
  });

  it('does not cache an answer that arrives after a drop', async () => {
    const backend = deferredBackend();
    const cache = musicSnapshotCache(backend.invoke);
    const stale = cache.load();
    cache.drop();
    const fresh = cache.load();
    expect(backend.pending).toHaveLength(2);
    backend.answer('stale');
    expect(tagOf(await stale)).toBe('stale');
    expect(cache.peek()).toBeNull();
    backend.answer('fresh');
    await fresh;
    expect(tagOf(cache.peek())).toBe('fresh');
  });

  it('forces a new read and forgets a failed one', async () => {
    let reads = 0;
    const invoke: Invoke = async <T>() => {
      reads += 1;
      if (reads === 1) throw { message: '读取失败' };
      return {
        library: { folders: [] },
        tracks: [],
        albums: [],
        artists: [],
        featured: { albums: [], tracks: [] },
      } as T;
    };
    const cache = musicSnapshotCache(invoke);
    await expect(cache.load()).rejects.toEqual({ message: '读取失败' });
    await cache.load();
    await cache.load(true);
    expect(reads).toBe(3);
  });
});

describe('the search caches', () => {
  it('builds keys trimmed and lower-cased', () => {
    expect(musicCacheKey('album-name', '  Fantasy ', null, 'ÉTÉ')).toBe('album-name\u001ffantasy\u001f\u001fété');
  });

  it('keeps an answer for its lifetime and shares requests in flight', async () => {
    let clock = 0;
    let requests = 0;
    const cache = timedCache<string[]>(() => clock);
    const request = () => Promise.resolve([`r${++requests}`]);
    const [a, b] = await Promise.all([cache.get('k', 1000, request), cache.get('k', 1000, request)]);
    expect(a).toBe(b);
    clock = 999;
    expect(await cache.get('k', 1000, request)).toEqual(['r1']);
    clock = 1000;
    expect(await cache.get('k', 1000, request)).toEqual(['r2']);
  });

  it('keeps nothing that fails or that the caller refuses', async () => {
    const cache = timedCache<string[]>(() => 0);
    await expect(cache.get('k', 1000, () => Promise.reject(new Error('x')))).rejects.toThrow('x');
    await cache.get(
      'k',
      1000,
      () => Promise.resolve([]),
      (list) => list.length > 0,
    );
    expect(cache.keys()).toEqual([]);
  });
});
