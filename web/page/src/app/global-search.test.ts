import { describe, expect, it } from 'vitest';
import type { LibraryEntry } from '../lib/commands/library';
import type { RecentEntry } from '../lib/storage/recent-entry';
import { searchIndex, searchResults } from './global-search';

const recent = (title: string): RecentEntry => ({
  title,
  kind: '视频',
  source: '本地文件 / 电影',
  poster: '',
  path: '/v/' + title,
  position: 0,
  duration: 0,
  updatedAt: 1,
  played: true,
});
const film = (id: string, title: string, extra: Partial<LibraryEntry> = {}): LibraryEntry => ({
  id,
  sourceId: 's',
  sourceType: 'local',
  title,
  fileName: title + '.mkv',
  ...extra,
});

describe('global search', () => {
  const index = searchIndex(
    [recent('Blade Runner.mkv'), recent('Runner Up.mkv')],
    [
      film('1', 'Blade Runner 2049', { year: 2017, cast: [{ name: 'Ryan Gosling', role: 'K' }] }),
      film('2', 'Ｂｌａｄｅ'),
    ],
  );

  it('every word must occur', () => {
    expect(searchResults(index, 'blade runner').map((r) => r.title)).toEqual(['Blade Runner.mkv', 'Blade Runner 2049']);
  });

  it('the closest titles come first', () => {
    expect(searchResults(index, 'runner').map((r) => r.title)).toEqual([
      'Runner Up.mkv',
      'Blade Runner.mkv',
      'Blade Runner 2049',
    ]);
  });

  it('reads cast names and full-width text', () => {
    expect(searchResults(index, 'gosling').map((r) => r.id)).toEqual(['library:1']);
    expect(searchResults(index, 'blade').map((r) => r.id)).toContain('library:2');
  });

  it('keeps eight results at most and the first of duplicates', () => {
    const many = searchIndex(
      Array.from({ length: 12 }, (_, i) => recent(`Clip ${i}.mp4`)).concat(recent('Clip 0.mp4')),
      [],
    );
    expect(many).toHaveLength(12);
    expect(searchResults(many, 'clip')).toHaveLength(8);
  });
});
