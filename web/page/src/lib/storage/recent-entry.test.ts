import { describe, expect, it } from 'vitest';
import {
  mergeRecentEntry,
  normalizeRecentEntry,
  parseRecentEntry,
  parseRecentList,
  type RecentEntry,
} from './recent-entry';

const entry = (fields: Partial<RecentEntry> = {}): RecentEntry => ({
  title: 'Film.mkv',
  kind: '视频',
  source: '本地文件 / Films',
  poster: '/cache/poster.jpg',
  posterOrigin: 'local-native',
  path: '/films/Film.mkv',
  position: 10,
  duration: 100,
  updatedAt: 1000,
  played: true,
  ...fields,
});

describe('which stored entries are valid', () => {
  it.each([
    ['a full local entry', entry(), true],
    ['nothing to play', { ...entry(), path: undefined }, false],
    ['a text file', entry({ path: '/notes/readme.txt' }), false],
    ['a blank title', entry({ title: '  ' }), false],
    ['an unknown kind', { ...entry(), kind: '图片' }, false],
    ['a numeric path', { ...entry(), path: 5 }, false],
    ['a cloud entry named by its title', entry({ path: null, cloudPickCode: 'pc', title: 'Film.mp4' }), true],
    ['a cloud entry whose title is no media name', entry({ path: null, cloudPickCode: 'pc', title: '电影' }), false],
    ['a music entry by file id', entry({ path: undefined, kind: '音乐', musicFileId: '9', title: '歌' }), true],
    ['not an object', 'entry', false],
  ])('%s', (_name, value, valid) => {
    expect(parseRecentEntry(value) !== null).toBe(valid);
  });

  it('reads non-numbers as 0 and absent played as true', () => {
    const parsed = parseRecentEntry({
      ...entry(),
      position: 'x',
      updatedAt: -5,
      played: undefined,
      musicCollectionType: 'genre',
    });
    expect(parsed).toMatchObject({ position: 0, updatedAt: 0, played: true });
    expect(parsed?.musicCollectionType).toBeUndefined();
  });

  it('drops invalid entries from a list', () => {
    expect(parseRecentList([entry(), { title: 'x' }, null])).toHaveLength(1);
    expect(parseRecentList({})).toEqual([]);
  });
});

describe('normalizeRecentEntry', () => {
  it.each([
    [
      'a local data poster becomes the placeholder',
      entry({ poster: 'data:image/jpeg;base64,AAAA', posterOrigin: 'video-frame' }),
      '/assets/Video-cover-missing.jpg',
      'fallback',
    ],
    [
      'a local entry without origin gets the placeholder',
      entry({ posterOrigin: undefined }),
      '/assets/Video-cover-missing.jpg',
      'fallback',
    ],
    [
      'a cloud entry without origin is remote',
      entry({ path: undefined, cloudPickCode: 'p', posterOrigin: undefined, poster: 'https://img/p.jpg' }),
      'https://img/p.jpg',
      'remote',
    ],
    [
      'an oversized data poster is dropped',
      entry({ path: undefined, cloudPickCode: 'p', poster: 'data:' + 'A'.repeat(240_001) }),
      '/assets/Video-cover-missing.jpg',
      'fallback',
    ],
    [
      'a music placeholder keeps the music kind',
      entry({ kind: '音乐', poster: '' }),
      '/assets/music-cover-placeholder.svg',
      'fallback',
    ],
  ])('%s', (_name, input, poster, origin) => {
    const normalized = normalizeRecentEntry(input);
    expect(normalized.poster).toBe(poster);
    expect(normalized.posterOrigin).toBe(origin);
  });
});

describe('mergeRecentEntry', () => {
  it('a newer play replaces the entry of its key and moves it first', () => {
    const other = entry({ path: '/films/Other.mkv', title: 'Other.mkv', updatedAt: 1500 });
    const merged = mergeRecentEntry([other, entry()], entry({ updatedAt: 2000, position: 50 }));
    expect(merged.map((e) => [e.title, e.position])).toEqual([
      ['Film.mkv', 50],
      ['Other.mkv', 10],
    ]);
  });

  it('a placeholder poster keeps the stored poster, favourites carry over', () => {
    const stored = entry({ favorite: true, favoriteUpdatedAt: 900 });
    const [merged] = mergeRecentEntry(
      [stored],
      entry({ updatedAt: 2000, poster: '/assets/Video-cover-missing.jpg', posterOrigin: 'fallback' }),
    );
    expect(merged).toMatchObject({
      poster: '/cache/poster.jpg',
      posterOrigin: 'local-native',
      favorite: true,
      favoriteUpdatedAt: 900,
    });
  });

  it('an older change leaves a newer entry, unless it is a favourite at least as new', () => {
    const stored = entry({ updatedAt: 5000, position: 80, favoriteUpdatedAt: 100 });
    expect(mergeRecentEntry([stored], entry({ updatedAt: 1000, position: 1 }))[0].position).toBe(80);
    const [withFavourite] = mergeRecentEntry(
      [stored],
      entry({ updatedAt: 1000, position: 1, favorite: true, favoriteUpdatedAt: 100 }),
    );
    expect(withFavourite).toMatchObject({ position: 80, favorite: true, favoriteUpdatedAt: 100 });
    const [olderFavourite] = mergeRecentEntry(
      [stored],
      entry({ updatedAt: 1000, favorite: true, favoriteUpdatedAt: 99 }),
    );
    expect(olderFavourite.favorite).toBeUndefined();
  });

  it('keeps at most 100 entries, newest first, ties in their order', () => {
    const list = Array.from({ length: 100 }, (_, i) =>
      entry({ path: `/f/${i}.mkv`, title: `${i}.mkv`, updatedAt: 10 }),
    );
    const merged = mergeRecentEntry(list, entry({ path: '/f/new.mkv', title: 'new.mkv', updatedAt: 20 }));
    expect(merged).toHaveLength(100);
    expect(merged[0].title).toBe('new.mkv');
    expect(merged[1].title).toBe('0.mkv');
    expect(merged[99].title).toBe('98.mkv');
  });
});
