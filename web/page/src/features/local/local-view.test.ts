import { describe, expect, it } from 'vitest';
import type { LocalMediaEntry } from '../../lib/commands/local';
import type { RecentEntry } from '../../lib/storage/recent-entry';
import {
  flippedMenu,
  isWatched,
  listedEntries,
  recentByPath,
  removeQuestion,
  watchFraction,
  type ListingQuery,
} from './local-view';

const DAY = 86_400;
const now = 1_750_000_000;
const entry = (fileName: string, extra: Partial<LocalMediaEntry> = {}): LocalMediaEntry => ({
  id: fileName,
  sourceId: 's1',
  fileName,
  relativePath: 'a/' + fileName,
  path: '/m/a/' + fileName,
  mediaType: 'video',
  size: 100,
  modifiedAt: now,
  lastSeenAt: now,
  isAvailable: true,
  ...extra,
});
const played = (path: string, position: number, updatedAt: number, duration = 100): RecentEntry => ({
  title: path,
  kind: '视频',
  source: '本地文件',
  poster: '',
  path,
  position,
  duration,
  updatedAt,
  played: true,
});
const query = (over: Partial<ListingQuery> = {}): ListingQuery => ({
  source: 'all',
  filter: 'all',
  sort: 'recent',
  search: '',
  ...over,
});
const names = (list: LocalMediaEntry[]) => list.map((item) => item.fileName);

describe('local listing', () => {
  const entries = [
    entry('new.mkv', { modifiedAt: now - 60 }),
    entry('yesterday.mkv', { modifiedAt: now - 30 * DAY }),
    entry('zero.mkv', { modifiedAt: now - 40 * DAY }),
    entry('song.flac', { mediaType: 'audio', sourceId: 's2', size: 900, modifiedAt: now - 50 * DAY }),
    entry('gone.mkv', { isAvailable: false }),
  ];
  const recent = recentByPath([
    played('/m/a/yesterday.mkv', 30, (now - DAY) * 1000),
    played('/m/a/zero.mkv', 0, (now - 2 * DAY) * 1000),
  ]);

  it('puts played files first by play time, then the others by modification', () => {
    expect(names(listedEntries(entries, recent, query()))).toEqual([
      'yesterday.mkv',
      'zero.mkv',
      'new.mkv',
      'song.flac',
    ]);
  });

  it.each<[Partial<ListingQuery>, string[]]>([
    [{ filter: 'unplayed' }, ['zero.mkv', 'new.mkv', 'song.flac']],
    [{ filter: 'audio' }, ['song.flac']],
    [{ source: 's2' }, ['song.flac']],
    [{ search: '  A/ZER ' }, ['zero.mkv']],
    [{ sort: 'size' }, ['song.flac', 'new.mkv', 'yesterday.mkv', 'zero.mkv']],
    [{ sort: 'name' }, ['new.mkv', 'song.flac', 'yesterday.mkv', 'zero.mkv']],
    [{ sort: 'modified' }, ['new.mkv', 'yesterday.mkv', 'zero.mkv', 'song.flac']],
  ])('%j lists %j', (over, expected) => {
    expect(names(listedEntries(entries, recent, query(over)))).toEqual(expected);
  });

  it('reads watch state from the recent entry', () => {
    expect(isWatched(played('/x', 95, 0))).toBe(true);
    expect(isWatched(played('/x', 94, 0))).toBe(false);
    expect(isWatched(played('/x', 5, 0, 0))).toBe(false);
    expect(watchFraction(played('/x', 150, 0))).toBe(1);
    expect(watchFraction(undefined)).toBe(0);
  });

  it('asks before removing folders and flips menus at the edges', () => {
    const source = { id: 's1', name: '电影', root: '/m', addedAt: 0, scanState: 'ready' as const };
    expect(removeQuestion([source])).toBe('从本地媒体中移除“电影”？不会删除原文件。');
    expect(removeQuestion([source, source])).toBe('从本地媒体中移除已选择的 2 个文件夹？不会删除原文件。');
    expect(flippedMenu(1200, 700, { width: 190, height: 242 }, { width: 1280, height: 780 })).toEqual({
      x: 1010,
      y: 458,
    });
    expect(flippedMenu(10, 10, { width: 190, height: 242 }, { width: 1280, height: 780 })).toEqual({ x: 10, y: 10 });
  });
});
