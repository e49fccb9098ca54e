// The window's player outlives the items it shows: the view of each item hands in what its end
// needs, and only the end of the window's player (never an item change) releases the core player.
// The release runs on the window's command queue, so it cannot land under an open queued after it.
import type { CommandQueue } from './player-session';

export interface ItemTeardown {
  /** Cancels a running AI subtitle request. */
  cancelAi: () => void;
  /** Takes the video's poster from its picture when one is still wanted. */
  capturePoster: () => Promise<unknown>;
}

export class PlayerLifetime {
  private item: ItemTeardown | null = null;

  constructor(
    private readonly queue: CommandQueue,
    private readonly releaseCore: () => Promise<unknown>,
  ) {}

  /** The item shown now; the next item's view replaces it. */
  attach(item: ItemTeardown): void {
    this.item = item;
  }

  /** A release of the core player in its turn behind the opens and reopens already queued. */
  release(): Promise<unknown> {
    return this.queue.run(() => this.releaseCore());
  }

  /**
   * The window's player goes away: a running AI request is cancelled, then the poster is taken and
   * the core player released, in that order. Failures end the step they happen in.
   */
  end(): Promise<void> {
    const item = this.item;
    if (!item) return Promise.resolve();
    this.item = null;
    item.cancelAi();
    return this.queue
      .run(async () => {
        await item.capturePoster().catch(() => {});
        await this.releaseCore();
      })
      .then(
        () => {},
        () => {},
      );
  }
}
