// Seek-bar thumbnails are asked of the host one at a time: the host serves one thumbnail request
// at a time and refuses one that arrives while another runs. A hover only replaces the waiting
// request, so the latest position is the one fetched next; a request that finds another running
// waits for it, and the running one schedules the waiting one when it ends.
import type { ThumbnailCache } from './thumbnail-cache';

export const LOCAL_THUMBNAIL_DELAY_MS = 72;
export const REMOTE_THUMBNAIL_DELAY_MS = 120;
export const FOLLOW_UP_DELAY_MS = 24;

export interface ThumbnailRequest {
  key: string;
  position: number;
  fetch: (position: number) => Promise<string | null>;
}

export interface Timers {
  set: (run: () => void, ms: number) => unknown;
  clear: (handle: unknown) => void;
}

const browserTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class ThumbnailRequests {
  private pending: ThumbnailRequest | null = null;
  private timer: unknown = null;
  private running = false;
  private generation = 0;

  constructor(
    private readonly cache: ThumbnailCache,
    // The answer for a key: an image, or null when there is none.
    private readonly settled: (key: string, image: string | null) => void,
    private readonly timers: Timers = browserTimers,
  ) {}

  /** Makes `request` the waiting one and (re)starts the wait before it is fetched. */
  request(request: ThumbnailRequest, delayMs: number): void {
    this.pending = request;
    this.schedule(delayMs);
  }

  /** Drops the waiting request and its timer (the pointer left the bar, or a cached image shows). */
  cancel(): void {
    this.pending = null;
    this.stopTimer();
  }

  /** Another item: a running fetch's answer is dropped, the cache is emptied. */
  reset(): void {
    this.generation += 1;
    this.cache.clear();
    this.cancel();
  }

  private stopTimer(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }

  private schedule(delayMs: number): void {
    this.stopTimer();
    this.timer = this.timers.set(() => {
      this.timer = null;
      this.run();
    }, delayMs);
  }

  private run(): void {
    if (this.running) return;
    const request = this.pending;
    this.pending = null;
    if (!request) return;
    const cached = this.cache.get(request.key);
    if (cached) return this.settled(request.key, cached);
    this.running = true;
    const generation = this.generation;
    request
      .fetch(request.position)
      .catch(() => null)
      .then((image) => {
        this.running = false;
        if (generation === this.generation) {
          if (image) this.cache.put(request.key, image);
          this.settled(request.key, image);
          if (this.pending?.key === request.key) this.pending = null;
        }
        if (this.pending) this.schedule(FOLLOW_UP_DELAY_MS);
      });
  }
}
