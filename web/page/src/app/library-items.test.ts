import { describe, expect, it } from 'vitest';
import type { LibraryEntry } from '../lib/commands/library';
import { libraryGroup, libraryItem } from './library-items';

const local = (id: string, path: string, extra: Partial<LibraryEntry> = {}): LibraryEntry => ({
  id,
  sourceId: 'films',
  sourceType: 'local',
  fileName: path.split('/').at(-1) ?? path,
  sourcePath: path,
  directory: path.split('/').slice(-2, -1)[0],
  ...extra,
});
const cloud = (id: string, parent: string | null, extra: Partial<LibraryEntry> = {}): LibraryEntry => ({
  id,
  sourceId: 'drive',
  sourceType: 'cloud115',
  fileName: `${id}.mkv`,
  pickCode: 'pc' + id,
  cloudParentId: parent,
  directory: 'Kingdom',
  ...extra,
});

describe('library entries as media items', () => {
  it('a local entry plays its file under its file name, with the backdrop first', () => {
    const entry = local('1', '/v/Kingdom/Kingdom.S01E01.mkv', {
      title: '王国',
      posterUrl: '/p.jpg',
      backdropUrl: '/b.jpg',
    });
    const recent = [
      {
        title: 'x',
        kind: '视频' as const,
        source: 's',
        poster: '',
        path: '/v/Kingdom/Kingdom.S01E01.mkv',
        position: 300,
        duration: 2400,
        updatedAt: 1,
        played: true,
      },
    ];
    expect(libraryItem(entry, recent)).toMatchObject({
      title: 'Kingdom.S01E01.mkv',
      source: '本地文件 / Kingdom',
      path: '/v/Kingdom/Kingdom.S01E01.mkv',
      poster: '/b.jpg',
      posterOrigin: 'metadata',
      seriesKey: 'local:/v/Kingdom',
      seriesTitle: 'Kingdom',
      position: 300,
      duration: 2400,
    });
    expect(libraryItem(local('2', '/v/a.mkv', { thumbnail: '/t.jpg' }), [])).toMatchObject({
      poster: '/t.jpg',
      posterOrigin: 'fallback',
    });
  });

  it('a cloud entry plays by its pick code and its folder is the series', () => {
    expect(libraryItem(cloud('7', 'folder-9', { posterUrl: 'https://img/p.jpg' }), [])).toMatchObject({
      title: '7.mkv',
      source: '115生活 / Kingdom',
      src: 'ovra-cloud://pc7',
      cloudPickCode: 'pc7',
      cloudFileName: '7.mkv',
      cloudParentId: 'folder-9',
      seriesKey: 'cloud:folder-9',
      seriesTitle: 'Kingdom',
      posterOrigin: 'remote',
    });
    expect(libraryItem(cloud('8', 'folder-9', { fileName: 'song.flac' }), [])?.musicFileId).toBe('pc8');
    expect(libraryItem(cloud('9', 'folder-9', { pickCode: null }), [])).toBeNull();
  });
});

describe('the files an entry plays with', () => {
  it('cloud files of the same folder, or of the same directory without a folder id', () => {
    const entries = [
      cloud('a', 'f1'),
      cloud('b', 'f1', { directory: 'Other' }),
      cloud('c', 'f2'),
      cloud('d', null, { directory: ' kingdom ' }),
      cloud('e', null),
      local('f', '/v/Kingdom/x.mkv'),
    ];
    expect(libraryGroup(entries[0], entries).map((entry) => entry.id)).toEqual(['a', 'b']);
    expect(libraryGroup(entries[4], entries).map((entry) => entry.id)).toEqual(['d', 'e']);
  });

  it('local files of the same folder and source, extras included; a given list wins', () => {
    const entries = [
      local('1', '/v/Show/S01E01.mkv'),
      local('2', '/v/Show/S01E02.mkv', { metadata: { mediaRole: 'extra' } }),
      local('3', '/v/Show/S01E03.mkv', { sourceId: 'other' }),
      local('4', '/v/Film/Film.mkv'),
    ];
    expect(libraryGroup(entries[0], entries).map((entry) => entry.id)).toEqual(['1', '2']);
    expect(libraryGroup(entries[0], entries, [entries[3]]).map((entry) => entry.id)).toEqual(['4']);
  });
});
