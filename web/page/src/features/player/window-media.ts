// The medium of a player window: read from the host at start (the window may ask before the host
// has stored it, so the read is retried), and replaced whenever the host sends a new one.
import type { WindowMediaRecord } from '../../lib/media/media-item';

export const WINDOW_MEDIA_ATTEMPTS = 20;
export const WINDOW_MEDIA_RETRY_MS = 100;

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Asks up to `attempts` times, `delayMs` apart; the last failure is thrown. */
export async function readWindowMedia(
  read: () => Promise<WindowMediaRecord>,
  wait: (ms: number) => Promise<void> = pause,
  attempts = WINDOW_MEDIA_ATTEMPTS,
  delayMs = WINDOW_MEDIA_RETRY_MS,
): Promise<WindowMediaRecord> {
  for (let attempt = 1; ; attempt += 1) {
    try {
      return withPlaylist(await read());
    } catch (error) {
      if (attempt >= attempts) throw error;
      await wait(delayMs);
    }
  }
}

/** A record the host sent; one without a playlist plays alone. */
export const withPlaylist = (media: WindowMediaRecord): WindowMediaRecord => ({
  ...media,
  playlist: Array.isArray(media.playlist) ? media.playlist : [],
});
