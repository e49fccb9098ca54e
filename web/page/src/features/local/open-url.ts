// What a typed or handed-over address plays: an HTTP(S) media stream, or the loopback play address
// of a cloud file (port 11500, "/play/<pick code>"), which is played as that cloud file.
import { fileExtension, isAudioPath, isMediaPath } from '../../lib/media/extensions';
import { placeholderPoster } from '../../lib/media/images';
import type { MediaItem } from '../../lib/media/media-item';

export type OpenUrlResult = { item: MediaItem } | { error: string };

const LOOPBACK = new Set(['localhost', '127.0.0.1', '[::1]']);
const PLAY_PORT = '11500';

function lastSegmentName(url: URL): string {
  const segment = url.pathname.split('/').filter(Boolean).at(-1);
  if (!segment) return '网络媒体';
  try {
    return decodeURIComponent(segment);
  } catch {
    return segment;
  }
}

export function parseMediaUrl(text: string): OpenUrlResult {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch (error) {
    return { error: error instanceof Error && error.message ? error.message : '请输入有效的媒体地址' };
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return { error: '目前支持 HTTP 或 HTTPS 媒体地址' };
  const name = lastSegmentName(url);
  if (fileExtension(name) && !isMediaPath(name)) return { error: '该地址指向的不是支持的视频或音乐文件' };
  const kind = isAudioPath(name) ? '音乐' : '视频';
  const host = url.hostname.toLowerCase();
  const segments = url.pathname.split('/').filter(Boolean);
  const base = { title: name, kind, poster: placeholderPoster(kind), posterOrigin: 'fallback' } as const;
  const pickCode = segments[1] ?? '';
  if (
    LOOPBACK.has(host) &&
    url.port === PLAY_PORT &&
    segments[0]?.toLowerCase() === 'play' &&
    /^[A-Za-z0-9]{8,64}$/.test(pickCode)
  ) {
    return {
      item: {
        ...base,
        source: '115 播放地址',
        src: 'ovra-cloud://' + encodeURIComponent(pickCode),
        cloudPickCode: pickCode,
        cloudFileName: name,
      },
    };
  }
  const source = host === 'localhost' || host === '127.0.0.1' ? '本地播放代理' : '网络媒体流';
  return { item: { ...base, source, src: url.href } };
}
