// The poster a played video gives itself: once per item, from 5 s of playing on, when its poster
// is a placeholder or a cloud thumbnail. The picture comes from the native view (else a frame of
// the core) or, on the canvas path, from the canvas.
import { isPlaceholderPoster } from '../../lib/media/images';
import type { MediaItem } from '../../lib/media/media-item';

export const POSTER_FROM_SECONDS = 5;

export const posterNeedsReplacing = (item: Pick<MediaItem, 'poster' | 'posterOrigin' | 'cloudPickCode'>) =>
  isPlaceholderPoster(item.poster) || (!!item.cloudPickCode && item.posterOrigin === 'remote');

export interface PosterSources {
  nativeInUse: boolean;
  /** The latest status reports a frame on the native view. */
  nativeFrame: boolean;
  captureNative: () => Promise<string | null>;
  /** A frame of the core drawn off screen, as a still. */
  coreFrame: () => Promise<string | null>;
  /** A still of the page's canvas, when it has a size. */
  canvas: () => string | null;
}

/** A still of what the video shows now, or null; failures count as none. */
export async function capturePosterImage(sources: PosterSources): Promise<string | null> {
  if (!sources.nativeInUse) return sources.canvas();
  if (!sources.nativeFrame) return null;
  const native = await sources.captureNative().catch(() => null);
  return native || sources.coreFrame().catch(() => null);
}
