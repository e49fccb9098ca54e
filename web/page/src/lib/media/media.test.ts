import { describe, expect, it } from 'vitest';
import { fileExtension, isMediaPath, isVideoPath, mediaTypeOf, MEDIA_EXTENSIONS } from './extensions';
import { fileTypeIcon, fileTypeLabel } from './file-types';
import { formatBytes, formatDateTime, formatDuration } from './format';
import { isPlaceholderPoster, resolveImageUrl } from './images';
import { adjacentMedia, folderSeriesKey, folderTitle, recentKey, seriesKeyOf, type MediaItem } from './media-item';
import { episodeLabels, sortPlaylist } from './playlist';
import { cleanMediaTitle, commonTitlePrefix, parseEpisode, stripMediaExtension } from './titles';

const item = (title: string, extra: Partial<MediaItem> = {}): MediaItem => ({
  title,
  kind: '视频',
  poster: '',
  source: '本地文件',
  src: '',
  path: '/media/' + title,
  ...extra,
});

describe('file extensions', () => {
  it.each([
    ['https://host/v/clip.mp4?sig=1#t=2', 'mp4'],
    ['.hidden', ''],
    ['name.', ''],
    ['MOVIE.MKV', 'mkv'],
    ['C:\\Videos\\a.b\\film.Ts', 'ts'],
    ['/dir.with.dots/noext', ''],
  ])('%s → %j', (name, ext) => {
    expect(fileExtension(name)).toBe(ext);
  });

  it('classifies by the two lists, video first', () => {
    expect(MEDIA_EXTENSIONS).toHaveLength(37);
    expect(isVideoPath('A.MKV')).toBe(true);
    expect(mediaTypeOf('song.flac')).toBe('audio');
    expect(mediaTypeOf('notes.txt')).toBeNull();
    expect(isMediaPath('disc.iso')).toBe(true);
  });
});

describe('titles', () => {
  it.each([
    ['Show.S01E02.1080p.mkv', { season: 1, episode: 2, token: 'S01E02' }],
    ['第 12 集.mp4', { season: null, episode: 12, token: '第 12 集' }],
    ['第10话', { season: null, episode: 10 }],
    ['Ep.07', { season: null, episode: 7, token: 'Ep.07' }],
    ['show-e5-final', { season: null, episode: 5 }],
    ['S1E2X', null],
    ['Season finale', null],
  ])('parseEpisode(%s)', (title, expected) => {
    const parsed = parseEpisode(title);
    if (expected === null) expect(parsed).toBeNull();
    else expect(parsed).toMatchObject(expected);
  });

  it('the season token records where it stands', () => {
    expect(parseEpisode('Show.S01E02.mkv')).toMatchObject({ index: 5, length: 6 });
  });

  it.each([
    ['Movie.2020.mkv', 'Movie 2020'],
    ['a_b__c - d.FLAC', 'a b c d'],
    ['clip.mpg', 'clip mpg'],
  ])('cleanMediaTitle(%s) = %s', (title, clean) => {
    expect(cleanMediaTitle(title)).toBe(clean);
  });

  it('strips only the sixteen extensions', () => {
    expect(stripMediaExtension('a.mkv')).toBe('a');
    expect(stripMediaExtension('a.wmv')).toBe('a.wmv');
  });

  it.each([
    [['Documentary Part One', 'Documentary Part Two'], 'Documentary Part'],
    [['Alpha1', 'Alpha2'], ''],
    [['only'], ''],
    [['SHOW.s01', 'show.S02'], 'SHOW'],
  ])('commonTitlePrefix(%j) = %j', (titles, prefix) => {
    expect(commonTitlePrefix(titles)).toBe(prefix);
  });
});

describe('playlists', () => {
  it('sorts episodes by season then number, other titles numerically', () => {
    const sorted = sortPlaylist([item('Show S02E01.mkv'), item('Show S01E10.mkv'), item('Show S01E2.mkv')]);
    expect(sorted.map((i) => i.title)).toEqual(['Show S01E2.mkv', 'Show S01E10.mkv', 'Show S02E01.mkv']);
    expect(sortPlaylist([item('第10集'), item('第9集')]).map((i) => i.title)).toEqual(['第9集', '第10集']);
    expect(sortPlaylist([item('part 10'), item('part 9')]).map((i) => i.title)).toEqual(['part 9', 'part 10']);
  });

  it('keeps the first item of each identity', () => {
    const a = item('a.mkv', { duration: 1 });
    const b = item('a.mkv', { duration: 2 });
    expect(sortPlaylist([a, b])).toEqual([a]);
  });

  it('labels episodes and shared-prefix titles', () => {
    const pilot = item('Show.Name.S01E01.Pilot.1080p.WEB-DL.mkv', { seriesTitle: 'Show Name' });
    const second = item('Show.Name.S01E02.2160p.mkv', { seriesTitle: 'Show Name' });
    const labels = episodeLabels([pilot, second]);
    expect(labels.get('/media/' + pilot.title + ':' + pilot.title)).toEqual({
      primary: '第 1 季 · 第 1 集',
      secondary: 'Pilot',
    });
    expect(labels.get('/media/' + second.title + ':' + second.title)).toEqual({
      primary: '第 1 季 · 第 2 集',
      secondary: 'Show Name',
    });

    const one = item('Documentary Part One');
    const two = item('Documentary Part Two');
    const parts = episodeLabels([one, two]);
    expect(parts.get('/media/Documentary Part One:Documentary Part One')?.primary).toBe('One');
    expect(parts.get('/media/Documentary Part Two:Documentary Part Two')?.primary).toBe('Two');
  });

  it('moves to adjacent items with and without wrap', () => {
    const list = [item('a'), item('b'), item('c')];
    expect(adjacentMedia(list, list[2], 1, false)).toBeNull();
    expect(adjacentMedia(list, list[2], 1, true)?.title).toBe('a');
    expect(adjacentMedia(list, list[0], -1, true)?.title).toBe('c');
    expect(adjacentMedia([list[0]], list[0], 1, true)).toBeNull();
    expect(adjacentMedia(list, item('x'), 1, true)).toBeNull();
  });
});

describe('keys and folders', () => {
  it.each([
    [{ cloudPickCode: 'pc', path: '/a.mp4' }, 'cloud:pc'],
    [{ path: '/a.mp4' }, 'local:/a.mp4'],
    [{ path: null, kind: '音乐' as const, musicFileId: '77' }, 'music:77'],
    [{ path: null, kind: '视频' as const, musicFileId: '77' }, '视频:本地文件:t'],
  ])('recentKey(%j) = %s', (fields, key) => {
    expect(recentKey(item('t', fields))).toBe(key);
  });

  it.each([
    ['/home/me/Show/e1.mkv', 'local:/home/me/Show', 'Show'],
    ['C:\\Videos\\e1.mkv', 'local:C:/Videos', 'Videos'],
    ['/e1.mkv', null, '本地播放列表'],
  ])('folders of %s', (path, key, title) => {
    expect(folderSeriesKey(path)).toBe(key);
    expect(folderTitle(path)).toBe(title);
  });

  it('series key prefers the item, then the cloud folder, then the path', () => {
    expect(seriesKeyOf({ seriesKey: 'x', cloudParentId: 'p', path: '/a/b.mkv' })).toBe('x');
    expect(seriesKeyOf({ cloudParentId: 'p', path: '/a/b.mkv' })).toBe('cloud:p');
    expect(seriesKeyOf({ path: '/a/b.mkv' })).toBe('local:/a');
    expect(seriesKeyOf({})).toBeNull();
  });
});

describe('formatting', () => {
  it.each([
    [3725.9, '01:02:05'],
    [59.99, '00:59'],
    [-1, '00:00'],
    [Number.NaN, '00:00'],
    [600, '10:00'],
  ])('formatDuration(%s) = %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  it.each([
    [1536, '1.5 KB'],
    [0.5, '-'],
    [undefined, '-'],
    [5 * 1024 * 1024, '5.0 MB'],
    [3 * 1024 ** 3, '3.0 GB'],
  ])('formatBytes(%s) = %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it('reads ten digits as seconds and thirteen as milliseconds', () => {
    expect(formatDateTime('1700000000')).toBe(formatDateTime('1700000000000'));
    expect(formatDateTime('1700000000')).toMatch(/^2023-11-1\d/);
    expect(formatDateTime('')).toBe('-');
    expect(formatDateTime('not a date')).toBe('not a date');
  });
});

describe('images', () => {
  it.each([
    ['https://img/a.jpg', 'https://img/a.jpg'],
    ['DATA:image/png;base64,xx', 'DATA:image/png;base64,xx'],
    ['/assets/icon-home.svg', '/assets/icon-home.svg'],
    ['/home/me/poster.jpg', 'asset://localhost/%2Fhome%2Fme%2Fposter.jpg'],
    ['C:\\poster.jpg', 'asset://localhost/C%3A%5Cposter.jpg'],
    ['movie%20poster_02.webp', '/assets/movie-posters/movie%20poster_02.webp'],
  ])('resolveImageUrl(%s)', (value, url) => {
    expect(resolveImageUrl(value)).toBe(url);
  });

  it.each([
    ['', true],
    ['/assets/music-cover-placeholder.svg', true],
    ['/assets/Video-cover-missing.jpeg?x=1', true],
    ['/assets/icon-file-play.svg', true],
    ['movie%20poster_06.webp', true],
    ['https://cdn.example/static/plug/vq/mobile/1080p.png', true],
    ['https://cdn.example/static/plug/vq/mobile/default.webp', true],
    ['https://img/real-poster.jpg', false],
    ['/cache/posters/abc.jpg', false],
  ])('isPlaceholderPoster(%s) = %s', (value, placeholder) => {
    expect(isPlaceholderPoster(value)).toBe(placeholder);
  });
});

describe('file types', () => {
  it.each([
    ['x', 'folder', '/assets/folder.svg', '文件夹'],
    ['a.mkv', 'file', '/assets/File%20Type/video%20file.svg', '视频'],
    ['a.flac', 'file', '/assets/File%20Type/Audio%20File.svg', '音乐'],
    ['a.heic', 'file', '/assets/File%20Type/picture%20file.svg', '图片'],
    ['a.srt', 'file', '/assets/File%20Type/text%20file.svg', '字幕'],
    ['a.json', 'file', '/assets/File%20Type/text%20file.svg', '文件'],
    ['a.7z', 'file', '/assets/File%20Type/Compressed%20file.svg', '压缩包'],
    ['a.webloc', 'file', '/assets/File%20Type/Link%20file.svg', '文件'],
    ['a.exe', 'file', '/assets/File%20Type/Unknown%20file.svg', '文件'],
  ] as const)('%s (%s)', (name, type, icon, label) => {
    expect(fileTypeIcon(name, type)).toBe(icon);
    expect(fileTypeLabel(name, type)).toBe(label);
  });
});
