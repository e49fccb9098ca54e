import { describe, expect, it } from 'vitest';
import type { TrackRow } from '../../lib/commands/music';
import {
  albumTrackOrder,
  carouselStep,
  formatSize,
  formatTrackDate,
  isPlayableTrack,
  pageWindow,
  playQueue,
  searchTracks,
  trackFolderKey,
  trackMedia,
  trackMediaKey,
} from './music-tracks';

const track = (fileId: string, more: Partial<TrackRow> = {}): TrackRow => ({
  fileId,
  pickCode: 'pc-' + fileId,
  name: fileId + '.flac',
  state: 'tagged',
  size: 0,
  sourceType: 'cloud115',
  parentId: 'p1',
  ...more,
});

describe('track identities', () => {
  it.each([
    [track('a'), 'cloud:pc-a', 'cloud:p1'],
    [track('b', { pickCode: '', parentId: null, sourceId: 's9' }), 'cloud:b', 'cloud-source:s9'],
    [track('c', { parentId: null }), 'cloud:pc-c', ''],
    [track('d', { sourceType: 'local', path: ' /m/专辑/d.flac ' }), 'local: /m/专辑/d.flac ', 'local:/m/专辑'],
    [track('e', { sourceType: 'local', path: 'C:\\m\\e.mp3' }), 'local:C:\\m\\e.mp3', 'local:C:\\m'],
    [track('f', { sourceType: 'local', path: null, sourceId: 'local:/m' }), 'local:f', 'local-source:local:/m'],
  ])('%#', (row, mediaKey, folderKey) => {
    expect(trackMediaKey(row)).toBe(mediaKey);
    expect(trackFolderKey(row)).toBe(folderKey);
  });
});

describe('playQueue', () => {
  it('queues the folder by number, unnumbered last in Chinese-aware title order, one per file', () => {
    const clicked = track('x', { title: '新的' });
    const all = [
      track('u2', { title: '第10首' }),
      track('n2', { trackNo: 2 }),
      track('u1', { title: '第2首' }),
      track('x', { title: '旧的' }),
      track('n1', { trackNo: 1 }),
      track('other', { parentId: 'p2', trackNo: 1 }),
      track('n1', { trackNo: 1, title: '重复' }),
    ];
    const queue = playQueue(clicked, all);
    expect(queue.map((row) => row.fileId)).toEqual(['n1', 'n2', 'u1', 'u2', 'x']);
    expect(queue.find((row) => row.fileId === 'x')?.title).toBe('新的');
  });

  it('lists and plays an album in running order, whatever order the scan stored', () => {
    const stored = [4, 3, 5, 2, 1].map((number) =>
      track('t' + number, { trackNo: number, title: '第' + number + '首' }),
    );
    const shown = albumTrackOrder([track('loose', { title: '附赠' }), ...stored]);
    expect(shown.map((row) => row.fileId)).toEqual(['t1', 't2', 't3', 't4', 't5', 'loose']);
    expect(stored[0].fileId).toBe('t4');
  });

  it('titles a played track by its tag title, by its file name without one', () => {
    expect(trackMedia(track('a', { name: '04 - Night Train.mp3', title: 'Night Train' })).title).toBe('Night Train');
    expect(trackMedia(track('b', { name: '05 - 无题.mp3', title: null })).title).toBe('05 - 无题.mp3');
  });

  it('plays a track without folder alone', () => {
    const lone = track('solo', { parentId: null });
    expect(playQueue(lone, [lone, track('a')])).toEqual([lone]);
  });

  it('names the source, album and folder playlist of a played track', () => {
    expect(trackMedia(track('a', { album: '叶惠美', artist: '周杰伦' }))).toMatchObject({
      source: '115生活 / 叶惠美',
      src: 'ovra-cloud://pc-a',
      seriesKey: 'music-cloud:p1',
      seriesTitle: '叶惠美',
      musicCollectionType: 'album',
      musicCollectionTitle: '叶惠美',
      position: 0,
    });
    expect(trackMedia(track('b', { sourceType: 'local', path: '/m/散曲/b.flac', artist: '周深' }))).toMatchObject({
      source: '本地文件',
      path: '/m/散曲/b.flac',
      seriesKey: 'music-local:/m/散曲',
      seriesTitle: '同目录音乐',
      musicCollectionType: 'artist',
      musicCollectionTitle: '周深',
    });
    expect(trackMedia(track('c')).musicCollectionType).toBeNull();
  });

  it('plays a cloud track only through its pick code', () => {
    expect(isPlayableTrack(track('a'))).toBe(true);
    expect(isPlayableTrack(track('b', { pickCode: '' }))).toBe(false);
    expect(isPlayableTrack(track('c', { pickCode: undefined, sourceType: 'local', path: '/m/c.mp3' }))).toBe(true);
  });

  it('marks the collection a track is played from', () => {
    expect(trackMedia(track('a', { album: '叶惠美' }), { type: 'album', id: 7, title: '' })).toMatchObject({
      kind: '音乐',
      musicFileId: 'a',
      src: 'ovra-cloud://pc-a',
      musicCollectionType: 'album',
      musicCollectionId: 7,
      musicCollectionTitle: '叶惠美',
    });
  });
});

describe('search, pages and formats', () => {
  it('matches every token somewhere in the track text', () => {
    const rows = [
      track('1', { artist: '周杰伦', title: '晴天' }),
      track('2', { artist: '周深', title: '大鱼' }),
      track('3', { title: '晴天', artist: '别人' }),
    ];
    expect(searchTracks(rows, ' 周 晴 ').map((row) => row.fileId)).toEqual(['1']);
    expect(searchTracks(rows, 'FLAC')).toHaveLength(3);
    expect(searchTracks(rows, '  ')).toEqual([]);
  });

  it.each([
    [10, 20, [1, null, 8, 9, 10, 11, 12, null, 20]],
    [1, 20, [1, 2, 3, 4, 5, null, 20]],
    [20, 20, [1, null, 16, 17, 18, 19, 20]],
    [2, 3, [1, 2, 3]],
    [4, 6, [1, 2, 3, 4, 5, 6]],
  ])('page %i of %i', (current, count, expected) => {
    expect(pageWindow(current, count)).toEqual(expected);
  });

  it.each([
    [1536, '1.5 KB'],
    [10240, '10 KB'],
    [512, '512 B'],
    [0, '--'],
    [null, '--'],
    [Number.NaN, '--'],
    [5 * 1024 ** 3, '5.0 GB'],
  ])('size %s', (bytes, expected) => {
    expect(formatSize(bytes)).toBe(expected);
  });

  it('prints dates from seconds, milliseconds and texts', () => {
    const seconds = new Date(2024, 2, 5, 12).getTime() / 1000;
    expect(formatTrackDate(seconds)).toBe('2024-03-05');
    expect(formatTrackDate(seconds * 1000)).toBe('2024-03-05');
    expect(formatTrackDate(String(seconds))).toBe('2024-03-05');
    expect(formatTrackDate('')).toBe('--');
    expect(formatTrackDate('不是日期的文本')).toBe('不是日期的文本');
  });
});

describe('the featured albums arrows', () => {
  it.each([
    [900, 170, 14, 4 * 184],
    [1000, 170, 14, 5 * 184],
    [120, 170, 14, 184],
    [500, null, 14, 440],
  ])('a view of %i px with cards of %s px and a gap of %i px moves %i px', (visible, card, gap, step) => {
    expect(carouselStep(visible, card, gap)).toBeCloseTo(step);
  });
});
