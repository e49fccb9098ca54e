import { describe, expect, it } from 'vitest';
import { parseMediaUrl } from './open-url';

describe('open-URL parsing', () => {
  it.each([
    ['not a url', 'error', null],
    ['ftp://host/a.mp4', 'error', '目前支持 HTTP 或 HTTPS 媒体地址'],
    ['https://cdn.example/notes.txt', 'error', '该地址指向的不是支持的视频或音乐文件'],
  ])('%s is refused', (text, _kind, message) => {
    const result = parseMediaUrl(text);
    expect('error' in result).toBe(true);
    if (message && 'error' in result) expect(result.error).toBe(message);
  });

  it.each([
    ['  https://cdn.example/live/stream  ', '视频', 'stream', '网络媒体流', 'https://cdn.example/live/stream'],
    ['https://cdn.example/', '视频', '网络媒体', '网络媒体流', 'https://cdn.example/'],
    [
      'http://cdn.example/%E6%99%B4%E5%A4%A9.flac',
      '音乐',
      '晴天.flac',
      '网络媒体流',
      'http://cdn.example/%E6%99%B4%E5%A4%A9.flac',
    ],
    ['http://127.0.0.1:8080/a.m3u8', '视频', 'a.m3u8', '本地播放代理', 'http://127.0.0.1:8080/a.m3u8'],
    ['http://[::1]:9000/a.mp4', '视频', 'a.mp4', '网络媒体流', 'http://[::1]:9000/a.mp4'],
    ['http://127.0.0.1:11500/play/abc123', '视频', 'abc123', '本地播放代理', 'http://127.0.0.1:11500/play/abc123'],
  ])('%s plays as a stream', (text, kind, title, source, src) => {
    const result = parseMediaUrl(text);
    expect(result).toMatchObject({ item: { kind, title, source, src, posterOrigin: 'fallback' } });
    expect('item' in result && result.item.cloudPickCode).toBeFalsy();
  });

  it.each(['http://localhost:11500/PLAY/pcabcdef12/沙丘.mkv', 'http://[::1]:11500/play/pcabcdef12'])(
    '%s plays the cloud file',
    (text) => {
      expect(parseMediaUrl(text)).toMatchObject({
        item: { source: '115 播放地址', cloudPickCode: 'pcabcdef12', src: 'ovra-cloud://pcabcdef12' },
      });
    },
  );
});
