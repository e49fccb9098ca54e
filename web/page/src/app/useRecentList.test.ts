import { describe, expect, it } from 'vitest';
import { playedEntry as entry } from '../lib/storage/recent-entry-fixture';
import { mergeFileList } from './useRecentList';

describe('merging the recent file into the window list', () => {
  it('merges every valid file entry, newest first', () => {
    const merged = mergeFileList(
      [entry('a.mkv', 10)],
      [entry('b.mkv', 30), entry('a.mkv', 20, { position: 7 }), { title: 'broken' }],
    );
    expect(merged.map((e) => [e.title, e.position])).toEqual([
      ['b.mkv', 0],
      ['a.mkv', 7],
    ]);
  });

  it('a file that is not a list changes nothing, not even the invalid entries', () => {
    const current = [entry('a.mkv', 10)];
    expect(mergeFileList(current, null)).toEqual(current);
    expect(mergeFileList(current, { entries: [] })).toEqual(current);
  });

  it('drops the current invalid entries when the file answers a list', () => {
    const invalid = { ...entry('notes.txt', 5), path: '/v/notes.txt' };
    expect(mergeFileList([invalid, entry('a.mkv', 10)], []).map((e) => e.title)).toEqual(['a.mkv']);
  });
});
