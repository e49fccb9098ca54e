// The progress of the item a player window plays: whether it has started, the latest snapshot and
// the last report. Each opened item begins afresh, so an item that never played (a file that fails
// to open) reports nothing, and never the position of the item before it.
import type { PlaybackCoreSnapshot } from '../../lib/commands/playback';
import { progressDue, type ProgressMark } from './play-record';
import { hasStarted } from './player-session';

export type SendProgress = (position: number, duration: number) => Promise<void>;

export class ItemProgress {
  private started = false;
  private latest: PlaybackCoreSnapshot | null = null;
  private mark: ProgressMark = { at: 0, position: 0 };
  private recordable = false;

  constructor(
    private readonly send: SendProgress,
    private readonly now: () => number,
  ) {}

  /** A new item is opened; only one with a path or a pick code is recorded. */
  begin(recordable: boolean): void {
    this.recordable = recordable;
    this.started = false;
    this.latest = null;
    this.mark = { at: 0, position: 0 };
  }

  /** Every snapshot passes here; the first that shows playback marks the item started. */
  observe(snapshot: PlaybackCoreSnapshot): void {
    this.latest = snapshot;
    if (hasStarted(snapshot)) this.started = true;
  }

  afterOpen(snapshot: PlaybackCoreSnapshot): Promise<void> {
    this.observe(snapshot);
    if (!this.recordable || !this.started || snapshot.state === 'error') return Promise.resolve();
    return this.report(snapshot.currentTime, Math.max(snapshot.duration, 1));
  }

  afterPoll(snapshot: PlaybackCoreSnapshot, playing: boolean): Promise<void> {
    this.observe(snapshot);
    if (!this.recordable || !this.started) return Promise.resolve();
    if (!progressDue(this.mark, snapshot.currentTime, snapshot.duration, playing, this.now())) return Promise.resolve();
    return this.report(snapshot.currentTime, snapshot.duration);
  }

  /** `saveProgress`: the latest snapshot's position, else the shown one. */
  save(shown: { position: number; duration: number }): Promise<void> {
    if (!this.recordable || !this.started) return Promise.resolve();
    return this.report(
      Math.max(0, this.latest?.currentTime ?? shown.position),
      Math.max(0, this.latest?.duration ?? shown.duration),
    );
  }

  private report(position: number, duration: number): Promise<void> {
    this.mark = { at: this.now(), position };
    return this.send(position, duration).catch(() => {});
  }
}
