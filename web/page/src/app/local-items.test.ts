import { describe, expect, it } from 'vitest';
import { isSupportedItem, localItem, normalizeOpenArgument, openRequestOf } from './local-items';

describe('local items', () => {
  it('a local video names its folder and series', () => {
    const item = localItem('/home/me/Show/S01E02.mkv', [], true);
    expect(item).toMatchObject({
      title: 'S01E02.mkv',
      kind: '视频',
      source: '本地文件 / Show',
      seriesKey: 'local:/home/me/Show',
      seriesTitle: 'Show',
      posterOrigin: 'fallback',
    });
    expect(item.src).toBe('asset://localhost/%2Fhome%2Fme%2FShow%2FS01E02.mkv');
  });

  it('takes the recorded position only when positions are recorded', () => {
    const recent = [
      {
        title: 'a.flac',
        kind: '音乐' as const,
        source: 's',
        poster: '',
        path: '/m/a.flac',
        position: 600,
        duration: 900,
        updatedAt: 1,
        played: true,
      },
    ];
    expect(localItem('/m/a.flac', recent, true)).toMatchObject({
      position: 600,
      duration: 900,
      kind: '音乐',
      musicFileId: 'local:/m/a.flac',
    });
    expect(localItem('/m/a.flac', recent, false).position).toBe(0);
    expect(localItem('/m/a.flac', [], true, '').source).toBe('本地文件');
  });

  it.each([
    [{ title: 'x', path: '/a/readme.txt' }, false],
    [{ title: 'x', path: '/a/film.mkv' }, true],
    [{ title: '电影', cloudPickCode: 'pc' }, false],
    [{ title: 'x', src: 'https://h/v.m3u8' }, true],
  ])('supported %j', (item, supported) => {
    expect(isSupportedItem(item)).toBe(supported);
  });
});

describe('open arguments', () => {
  it.each([
    ['  /home/me/a.mkv ', '/home/me/a.mkv'],
    ['file:///home/me/%E7%94%B5%E5%BD%B1.mkv', '/home/me/电影.mkv'],
    ['file:///C:/Videos/a.mkv', 'C:\\Videos\\a.mkv'],
    ['https://host/a.m3u8', 'https://host/a.m3u8'],
    ['   ', null],
  ])('%j → %j', (text, normalized) => {
    expect(normalizeOpenArgument(text)).toBe(normalized);
  });
});

describe('what a batch of open arguments opens', () => {
  it('a web address opens alone, before any file', () => {
    const request = openRequestOf(['/m/a.mkv', 'file:///m/b.mkv', ' https://cdn.example/show/ep1.mkv ', '/m/c.mp4']);
    expect(request).toMatchObject({
      media: { title: 'ep1.mkv', kind: '视频', source: '网络媒体流', src: 'https://cdn.example/show/ep1.mkv' },
    });
  });

  it('a web address that cannot play is refused, and no file opens instead', () => {
    expect(openRequestOf(['https://cdn.example/notes.txt', '/m/a.mkv'])).toEqual({
      refusal: '该地址指向的不是支持的视频或音乐文件',
    });
    const unparsable = openRequestOf(['http://[bad', '/m/a.mkv']);
    expect(unparsable && 'refusal' in unparsable && unparsable.refusal.length > 0).toBe(true);
  });

  it('local media paths open once each, others are dropped', () => {
    expect(openRequestOf(['/m/a.mkv', 'file:///m/a.mkv', '/m/readme.txt', '/m/b.flac'])).toEqual({
      paths: ['/m/a.mkv', '/m/b.flac'],
    });
    expect(openRequestOf(['/m/readme.txt', '  '])).toBeNull();
  });

  it('a folder is refused with what can be opened instead, unless media come with it', () => {
    expect(openRequestOf(['/m/影片/BDMV/'])).toEqual({
      refusal:
        '无法直接打开文件夹“BDMV”。请打开其中的媒体文件；蓝光目录请打开它的 ISO 映像，或 BDMV/STREAM 中的 .m2ts 文件。',
    });
    expect(openRequestOf(['/m/影片/', '/m/a.mkv'])).toEqual({ paths: ['/m/a.mkv'] });
    // Without the closing slash the program did not see a folder there.
    expect(openRequestOf(['/m/影片/BDMV'])).toBeNull();
  });
});
