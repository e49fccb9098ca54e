import { describe, expect, it } from 'vitest';
import type { LibraryEntry } from '../../lib/commands/library';
import {
  applySavedOrder,
  collectionKey,
  displayKind,
  dropSide,
  episodeToken,
  groupCollections,
  immersionPosters,
  isManualOrder,
  loopSeconds,
  moveKey,
  pagerItems,
  versionScore,
} from './library-view';

const entry = (id: string, extra: Partial<LibraryEntry> = {}): LibraryEntry => ({
  id,
  sourceId: 's',
  sourceType: 'local',
  fileName: id + '.mkv',
  kind: '电影',
  ...extra,
});

describe('library keys and kinds', () => {
  it.each<[Partial<LibraryEntry>, string]>([
    [{ tmdbId: 27205 }, 'tmdb:movie:27205'],
    [{ tmdbId: 1399, kind: '电视剧' }, 'tmdb:tv:1399'],
    [{}, 'entry:a'],
    [{ kind: '电视剧', title: '  Dark   Matter ', year: '2024' }, 'legacy-tv:dark matter:2024'],
    [{ kind: '电视剧', title: 'Dark Matter' }, 'legacy-tv:dark matter:'],
  ])('%j has key %s', (extra, key) => {
    expect(collectionKey(entry('a', extra))).toBe(key);
  });

  it('reads the display kind', () => {
    expect(['电视剧集', '动画电影', '纪录片', ''].map((kind) => displayKind({ kind }))).toEqual([
      '电视剧',
      '电影',
      '纪录片',
      '其他',
    ]);
    expect(episodeToken('Show.s01e012.mkv')).toEqual({ season: 1, episode: 12, text: 'S1E12' });
    expect(episodeToken('Film.2014.mkv')).toBeNull();
  });
});

describe('library version score', () => {
  it.each<[string, string, number]>([
    ['/剧集', 'Show.S01E01.简繁英双语字幕.mkv', 80],
    ['/剧集', 'Show.S01E01.中英特效字幕.mkv', 80],
    ['/剧集', 'Show.S01E01.WEB-DL.mkv', 20],
    ['/剧集', 'Show.S01E01.中字.WEBRip.mkv', 70],
    ['/中英', '/字幕/Show.mkv', 50],
    ['/电影', 'Film.2014.BluRay.REMUX.mkv', -5],
    ['/电影', 'Film.2014.mkv', 0],
  ])('%s %s scores %d', (directory, fileName, score) => {
    expect(versionScore({ directory, fileName })).toBe(score);
  });
});

describe('library collections and order', () => {
  it('groups series by title and year, films alone, newest first', () => {
    const collections = groupCollections([
      entry('f1', { addedAt: 10 }),
      entry('e2', { kind: '电视剧', title: 'Show', year: '2020', fileName: 'Show.S01E02.mkv', addedAt: 30 }),
      entry('e1', { kind: '电视剧', title: 'Show', year: '2020', fileName: 'Show.S01E01.mkv', addedAt: 20 }),
      entry('x', { kind: '电视剧', title: 'Show', year: '2021', addedAt: 5 }),
      entry('f2', { addedAt: 10 }),
    ]);
    expect(collections.map((collection) => collection.key)).toEqual([
      'legacy-tv:show:2020',
      'entry:f1',
      'entry:f2',
      'legacy-tv:show:2021',
    ]);
    expect(collections[0].entry.id).toBe('e1');
  });

  it('places collections by the saved order, older keys included, new ones first', () => {
    const collections = groupCollections([
      entry('a', { tmdbId: 1, addedAt: 3 }),
      entry('b', { tmdbId: 2, addedAt: 2 }),
      entry('c', { tmdbId: 3, addedAt: 1 }),
    ]);
    const order = ['tmdb:3', 'tmdb:movie:2'];
    expect(applySavedOrder(collections, order).map((collection) => collection.entry.id)).toEqual(['a', 'c', 'b']);
    expect(isManualOrder(collections, order)).toBe(true);
    expect(isManualOrder(collections, ['tmdb:movie:99'])).toBe(false);
  });

  it.each<[number, number, (number | 'gap')[]]>([
    [6, 12, [1, 'gap', 4, 5, 6, 7, 8, 'gap', 12]],
    [1, 12, [1, 2, 3, 4, 5, 'gap', 12]],
    [12, 12, [1, 'gap', 8, 9, 10, 11, 12]],
    [4, 12, [1, 2, 3, 4, 5, 6, 'gap', 12]],
    [2, 3, [1, 2, 3]],
  ])('the pager on page %d of %d shows %j', (page, count, items) => {
    expect(pagerItems(page, count)).toEqual(items);
  });
});

describe('library reordering', () => {
  it.each<[string, string, 'before' | 'after', string[]]>([
    ['a', 'c', 'after', ['b', 'c', 'a', 'd']],
    ['d', 'a', 'before', ['d', 'a', 'b', 'c']],
    ['b', 'b', 'after', ['a', 'b', 'c', 'd']],
    ['x', 'a', 'before', ['a', 'b', 'c', 'd']],
  ])('moving %s %s %s', (dragged, target, side, keys) => {
    expect(moveKey(['a', 'b', 'c', 'd'], dragged, target, side)).toEqual(keys);
  });

  it.each<[number, number, 'before' | 'after']>([
    [90, 10, 'before'],
    [10, 190, 'after'],
    [10, 100, 'before'],
    [90, 110, 'after'],
  ])('a drop at %d,%d on a 100 by 200 card lands %s', (x, y, side) => {
    expect(dropSide({ left: 0, top: 0, width: 100, height: 200 }, x, y)).toBe(side);
  });
});

describe('library immersion posters', () => {
  it('takes one poster per collection in order, skipping pictures already used, and paces the loop', () => {
    const collections = groupCollections([
      entry('a', { tmdbId: 1, posterUrl: 'https://img/p1.jpg', addedAt: 4 }),
      entry('b', { tmdbId: 2, posterUrl: 'https://img/p1.jpg', addedAt: 3 }),
      entry('c', { tmdbId: 3, thumbnail: '/cache/c.jpg', addedAt: 2 }),
      entry('d', { tmdbId: 4, addedAt: 1 }),
    ]);
    expect(immersionPosters(collections).map((poster) => poster.entry.id)).toEqual(['a', 'c']);
    expect([loopSeconds(3, 1), loopSeconds(30, 2), loopSeconds(10, 0.5)]).toEqual([48, 42, 96]);
  });
});
