import { describe, expect, it } from 'vitest';
import { playedEntry as entry } from '../../lib/storage/recent-entry-fixture';
import { dayGroups, dayLabel, menuPosition, musicDirectoryKind, recentRows } from './recent-rows';

const NOW = new Date(2026, 4, 20, 15, 0).getTime();
const DAY = 86_400_000;

describe('recent rows', () => {
  it('lists played entries of the last 30 days only', () => {
    const rows = recentRows(
      [
        entry('a.mkv', NOW - 2 * DAY),
        entry('old.mkv', NOW - 31 * DAY),
        entry('fav.mkv', NOW, { played: false, favorite: true }),
      ],
      NOW,
    );
    expect(rows.map((row) => row.key)).toEqual(['local:/v/a.mkv']);
  });

  it.each([
    [NOW - 60_000, '今天'],
    [new Date(2026, 4, 20, 0, 1).getTime(), '今天'],
    [new Date(2026, 4, 19, 23, 59).getTime(), '昨天'],
    [new Date(2026, 4, 18, 12, 0).getTime(), '5月18日'],
    [new Date(2026, 3, 2, 12, 0).getTime(), '4月2日'],
  ])('day label of %s is %s', (time, label) => {
    expect(dayLabel(time, NOW)).toBe(label);
  });

  it('groups newest first in order of first appearance', () => {
    const rows = recentRows([entry('y.mkv', NOW - DAY), entry('t1.mkv', NOW - 1000), entry('t2.mkv', NOW - 2000)], NOW);
    expect(dayGroups(rows, NOW).map((group) => [group.label, group.rows.map((row) => row.entry.title)])).toEqual([
      ['今天', ['t1.mkv', 't2.mkv']],
      ['昨天', ['y.mkv']],
    ]);
  });
});

describe('item menu placement', () => {
  it.each([
    [100, 100, { left: 100, top: 100 }],
    [1270, 100, { left: 1080, top: 100 }],
    [100, 760, { left: 100, top: 594 }],
    [150, 700, { left: 150, top: 534 }],
  ])('pointer at %s,%s', (x, y, position) => {
    expect(menuPosition(x, y, { width: 1280, height: 780 })).toEqual(position);
  });
});

describe('music directory of a recent entry', () => {
  it.each([
    [{ kind: '音乐' as const, musicCollectionType: 'artist' as const, musicAlbum: 'A' }, 'artist'],
    [{ kind: '音乐' as const, musicAlbum: 'A' }, 'album'],
    [{ kind: '音乐' as const, musicArtist: 'B' }, 'artist'],
    [{ kind: '音乐' as const }, null],
    [{ kind: '视频' as const, musicAlbum: 'A' }, null],
  ])('%j', (fields, kind) => {
    expect(musicDirectoryKind(entry('s.mp3', NOW, fields))).toBe(kind);
  });
});
