// The poster a played video gives itself, once per item: the picture it shows from 5 s of playing
// on and when the window's player ends; the current poster is looked at again when the still
// arrives. A local file's own picture is asked once when it opens, once it shows its first picture
// (or sound, or fails): the extraction reads and decodes the same file, and asked with the open it
// held the first picture back.
import { useRef, type RefObject } from 'react';
import { useLatest } from '../../hooks/useLatest';
import { getLocalMediaPoster } from '../../lib/commands/local';
import * as core from '../../lib/commands/playback';
import type { MediaItem, PosterOrigin } from '../../lib/media/media-item';
import { canvasSnapshot } from '../../lib/media/snapshot';
import { hasShownMedia } from './player-session';
import { capturePosterImage, POSTER_FROM_SECONDS, posterNeedsReplacing } from './poster-capture';
import { recordThumbnail } from './useCanvasPicture';

export interface PosterHost {
  /** The item as opened, and the item as it is now (its poster may have changed since). */
  media: MediaItem;
  current: MediaItem;
  isMusic: boolean;
  nativeInUse: boolean;
  canvas: RefObject<HTMLCanvasElement | null>;
  /** The canvas has drawn a frame of this item. */
  canvasReady: boolean;
  onPosterResolved: (image: string, origin: PosterOrigin) => void;
}

export function usePosterCapture({
  media,
  current,
  isMusic,
  nativeInUse,
  canvas,
  canvasReady,
  onPosterResolved,
}: PosterHost) {
  const posterTaken = useRef(!posterNeedsReplacing(media));
  const posterRunning = useRef(false);
  const latestItem = useLatest(current);
  const capturePosterFrame = useLatest(
    async (status: core.PlaybackCoreSnapshot, drawn: HTMLCanvasElement | null = canvas.current) => {
      if (posterTaken.current || posterRunning.current || !posterNeedsReplacing(latestItem.current)) return;
      posterRunning.current = true;
      try {
        const image = await capturePosterImage({
          nativeInUse,
          nativeFrame: status.nativeVideoFrame === true,
          captureNative: core.captureNativeVideoFrame,
          coreFrame: () => core.getPlaybackCoreVideoFrame().then(recordThumbnail),
          // A canvas that has not drawn a frame of this item holds no picture yet.
          canvas: () => (canvasReady && drawn?.width ? canvasSnapshot(drawn) : null),
        });
        if (!image || !posterNeedsReplacing(latestItem.current)) return;
        posterTaken.current = true;
        onPosterResolved(image, 'video-frame');
      } finally {
        posterRunning.current = false;
      }
    },
  );
  // A local file's own picture, asked once per opened item.
  const askedFor = useRef<MediaItem | null>(null);
  return {
    /** A poll's status: a video playing past the poster's start gives its picture. */
    polled: (status: core.PlaybackCoreSnapshot) => {
      if (media.path && media.posterOrigin !== 'metadata' && askedFor.current !== media && hasShownMedia(status)) {
        askedFor.current = media;
        getLocalMediaPoster(media.path).then(
          (path) => path && onPosterResolved(path, 'local-native'),
          () => {},
        );
      }
      if (!isMusic && status.state === 'playing' && status.currentTime >= POSTER_FROM_SECONDS)
        void capturePosterFrame.current(status);
    },
    /** The end of the window's player, with the last status and the canvas as it was before it left the page. */
    atEnd: async (status: core.PlaybackCoreSnapshot | null, drawn: HTMLCanvasElement | null) => {
      if (!isMusic && status && status.currentTime >= POSTER_FROM_SECONDS)
        await capturePosterFrame.current(status, drawn);
    },
  };
}
