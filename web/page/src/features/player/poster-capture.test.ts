import { describe, expect, it } from 'vitest';
import { placeholderPoster } from '../../lib/media/images';
import { capturePosterImage, posterNeedsReplacing, type PosterSources } from './poster-capture';

describe("a video's own poster", () => {
  it('replaces a placeholder and a cloud thumbnail, never a picture of its own', () => {
    expect(posterNeedsReplacing({ poster: placeholderPoster('视频') })).toBe(true);
    expect(
      posterNeedsReplacing({ poster: 'https://thumb.example/a.jpg', posterOrigin: 'remote', cloudPickCode: 'pc' }),
    ).toBe(true);
    expect(posterNeedsReplacing({ poster: 'https://img.example/a.jpg', posterOrigin: 'remote' })).toBe(false);
    expect(
      posterNeedsReplacing({ poster: '/data/posters/a.jpg', posterOrigin: 'video-frame', cloudPickCode: 'pc' }),
    ).toBe(false);
  });

  const sources = (change: Partial<PosterSources>): PosterSources => ({
    nativeInUse: true,
    nativeFrame: true,
    captureNative: () => Promise.resolve('data:image/png;base64,native'),
    coreFrame: () => Promise.resolve('data:image/jpeg;base64,core'),
    canvas: () => 'data:image/jpeg;base64,canvas',
    ...change,
  });

  it.each<[string, Partial<PosterSources>, string | null]>([
    ['the native view', {}, 'data:image/png;base64,native'],
    [
      'a core frame when the native view gives nothing',
      { captureNative: () => Promise.resolve(null) },
      'data:image/jpeg;base64,core',
    ],
    [
      'a core frame when the native capture fails',
      { captureNative: () => Promise.reject(new Error('no frame')) },
      'data:image/jpeg;base64,core',
    ],
    ['nothing before the native view shows a frame', { nativeFrame: false }, null],
    [
      'nothing when both fail',
      { captureNative: () => Promise.resolve(null), coreFrame: () => Promise.reject(new Error('none')) },
      null,
    ],
    ['the canvas on the canvas path', { nativeInUse: false }, 'data:image/jpeg;base64,canvas'],
  ])('takes %s', async (_case, change, image) => expect(await capturePosterImage(sources(change))).toBe(image));
});
