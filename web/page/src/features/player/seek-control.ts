// Seeking from the seek bar, the keyboard and code: one seek runs at a time and only the latest
// waiting target survives, and the shown position holds at a committed target until the core
// reports it landed (or gave up).
import { isSupersededSeek } from './error-texts';

export interface SeekSnapshot {
  state: string;
  currentTime: number;
  seekRequestPending: boolean;
}

export interface CommittedTarget {
  position: number;
  settleBy: number;
}

export const settleDeadline = (now: number, network: boolean) => now + (network ? 20000 : 12000);
export const LANDING_TOLERANCE = 2.5;

/** Whether a polled position replaces a committed target (which is then cleared). */
export function acceptsPolledPosition(
  target: CommittedTarget,
  snapshot: SeekSnapshot,
  now: number,
  seekRunning: boolean,
): boolean {
  if (!snapshot.seekRequestPending && Math.abs(snapshot.currentTime - target.position) <= LANDING_TOLERANCE)
    return true;
  if (snapshot.state === 'error') return true;
  return now > target.settleBy && !seekRunning && !snapshot.seekRequestPending;
}

export function clampSeek(position: number, duration: number): number {
  const end = duration > 0 ? duration : position;
  return Math.min(Math.max(0, position), Math.max(0, end));
}

/**
 * Runs seeks one after another; `request` while one runs replaces the waiting target. `run` does
 * the actual seek and reports its own failures.
 */
export class SeekQueue {
  private pending: number | null = null;
  private running = false;

  constructor(private readonly run: (position: number) => Promise<void>) {}

  get isRunning(): boolean {
    return this.running;
  }

  request(position: number, duration: number): void {
    if (!Number.isFinite(position)) return;
    this.pending = clampSeek(position, duration);
    void this.drain();
  }

  clear(): void {
    this.pending = null;
  }

  private async drain(): Promise<void> {
    if (this.running || this.pending === null) return;
    const position = this.pending;
    this.pending = null;
    this.running = true;
    try {
      await this.run(position);
    } catch {
      // The runner reports its own failures; the queue only keeps going.
    } finally {
      this.running = false;
    }
    await this.drain();
  }
}

/**
 * `seekWithRetry`: a seek that did not land is tried once more after 350 ms. One that a newer seek
 * replaced is not, nor one whose `retryWanted` says no by then (a seek asked for meanwhile): tried
 * again, it would take playback back from the newer target. Not retried, the failure is thrown.
 */
export async function seekWithRetry<T>(
  seek: () => Promise<T>,
  isLandingFailure: (error: unknown) => boolean,
  sleep: (ms: number) => Promise<void>,
  retryWanted: () => boolean = () => true,
): Promise<T> {
  try {
    return await seek();
  } catch (error) {
    if (isSupersededSeek(error) || !isLandingFailure(error)) throw error;
    await sleep(350);
    if (!retryWanted()) throw error;
    return seek();
  }
}

/** The queue together with the committed target the shown position holds at. */
export class SeekController {
  committed: CommittedTarget | null = null;
  readonly queue: SeekQueue;

  constructor(run: (position: number, controller: SeekController) => Promise<void>) {
    this.queue = new SeekQueue((position) => run(position, this));
  }

  /**
   * Holds the shown position at a target some other command moves to. A target still waiting is
   * dropped: sent after that command, it would take playback away from the new target.
   */
  hold(position: number, network: boolean, now: number): void {
    this.queue.clear();
    this.committed = { position, settleBy: settleDeadline(now, network) };
  }

  release(): void {
    this.committed = null;
  }

  commit(position: number, duration: number, network: boolean, now: number): void {
    this.committed = { position, settleBy: settleDeadline(now, network) };
    this.queue.request(position, duration);
  }

  /** The polled position to show, or null while it holds at the committed target. */
  polledPosition(snapshot: SeekSnapshot, now: number): number | null {
    if (!this.committed) return snapshot.currentTime;
    if (!acceptsPolledPosition(this.committed, snapshot, now, this.queue.isRunning)) return null;
    this.committed = null;
    return snapshot.currentTime;
  }
}
