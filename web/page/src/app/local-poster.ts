// The poster of a local file, from the best source that gives one: the program's poster of the file
// (origin "local-native"), else for a video the core's first frame ("core-frame"), else a frame of
// the page's own video element ("video-frame"). Frames come back as data URLs; the recent-list fill
// stores them as cached files, an open applies them as they are. Null when nothing gives an image.
// An opened file's poster waits for its player to play it (`playerRecorded`).
import { listenEvent, toAssetUrl, type Unsubscribe } from '../lib/bridge/bridge';
import { cachePosterData, getLocalMediaPoster } from '../lib/commands/local';
import { getLocalMediaCoreFrame } from '../lib/commands/playback';
import { isVideoPath } from '../lib/media/extensions';
import type { PosterOrigin } from '../lib/media/media-item';
import { captureVideoFrame, canvasSnapshot } from '../lib/media/snapshot';
import { convertFrameRecord, type FrameRecord } from '../features/player/video-frame';
import { RECENT_UPDATED_EVENT } from './useRecentList';

export interface FoundPoster {
  poster: string;
  origin: PosterOrigin;
}

async function coreFrame(path: string): Promise<string | null> {
  const record = await getLocalMediaCoreFrame(path).catch(() => null);
  if (!record) return null;
  const pixels = convertFrameRecord(record as unknown as FrameRecord);
  if (!pixels) return null;
  const canvas = document.createElement('canvas');
  [canvas.width, canvas.height] = [pixels.width, pixels.height];
  const context = canvas.getContext('2d');
  if (!context) return null;
  const data = new Uint8ClampedArray(pixels.data.length);
  data.set(pixels.data);
  context.putImageData(new ImageData(data, pixels.width, pixels.height), 0, 0);
  return canvasSnapshot(canvas);
}

async function frameOf(path: string): Promise<FoundPoster | null> {
  const core = await coreFrame(path);
  if (core) return { poster: core, origin: 'core-frame' };
  const frame = await captureVideoFrame(toAssetUrl(path));
  return frame ? { poster: frame, origin: 'video-frame' } : null;
}

export async function findLocalPoster(path: string, cacheFrames: boolean): Promise<FoundPoster | null> {
  const extracted = await getLocalMediaPoster(path).catch(() => null);
  if (extracted) return { poster: extracted, origin: 'local-native' };
  if (!isVideoPath(path)) return null;
  const found = await frameOf(path);
  if (!found || !cacheFrames || !found.poster.startsWith('data:image/')) return found;
  const cached = await cachePosterData(found.poster).catch(() => null);
  return cached ? { ...found, poster: cached } : found;
}

export const PLAYER_RECORD_WAIT_MS = 15000;

// Resolves once a player window tells this window it recorded `path`, which it does as the file
// starts playing, or after `limitMs`: the poster's extraction reads and decodes the same file, and
// started with the open it held the player's first picture back. Subscribe before the open.
export function playerRecorded(path: string, limitMs = PLAYER_RECORD_WAIT_MS): Promise<void> {
  return new Promise((resolve) => {
    let off: Unsubscribe | null = null;
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      off?.();
      resolve();
    };
    const timer = setTimeout(finish, limitMs);
    listenEvent<{ path?: unknown } | null>(RECENT_UPDATED_EVENT, (event) => {
      if (event.payload?.path === path) finish();
    }).then((unsubscribe) => {
      off = unsubscribe;
      if (done) unsubscribe();
    }, finish);
  });
}
