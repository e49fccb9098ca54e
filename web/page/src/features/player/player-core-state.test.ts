import { describe, expect, it } from 'vitest';
import type { PlaybackCoreSnapshot } from '../../lib/commands/playback';
import { initialPlayerCore, playerCoreReducer, type PlayerCoreAction, type PlayerCoreState } from './player-core-state';
import { SeekController } from './seek-control';

const snap = (
  state: string,
  currentTime: number,
  duration: number,
  seekRequestPending = false,
): PlaybackCoreSnapshot => ({
  available: true,
  state,
  currentTime,
  duration,
  projection: { diagnostics: { seekRequestPending } },
});
const run = (actions: PlayerCoreAction[], from: PlayerCoreState = initialPlayerCore(0)) =>
  actions.reduce(playerCoreReducer, from);

// A poll as the window's core hook makes it: the seek controller decides whether the shown position follows.
function poll(
  seeks: SeekController,
  snapshot: PlaybackCoreSnapshot,
  now: number,
  scrubbing = false,
): Extract<PlayerCoreAction, { type: 'polled' }> {
  const pending = (snapshot.projection?.diagnostics as { seekRequestPending: boolean }).seekRequestPending;
  const shownAt = scrubbing
    ? null
    : seeks.polledPosition(
        { state: snapshot.state, currentTime: snapshot.currentTime, seekRequestPending: pending },
        now,
      );
  return { type: 'polled', snapshot, playing: snapshot.state === 'playing', shownAt };
}

describe('the player core state', () => {
  it("starts at the item's remembered position and follows the open, an unknown duration and a buffering start included", () => {
    const start = initialPlayerCore(42);
    expect(start).toMatchObject({ snapshot: null, position: 42, duration: 0, playing: false });
    expect(run([{ type: 'opened', snapshot: snap('playing', 40, 0) }], start)).toMatchObject({
      position: 40,
      duration: 0,
      playing: true,
    });
    expect(run([{ type: 'opened', snapshot: snap('buffering', 40, 600) }], start)).toMatchObject({
      position: 40,
      duration: 600,
      playing: false,
    });
  });

  it("takes each poll's snapshot, duration and play button", () => {
    const seeks = new SeekController(() => Promise.resolve());
    const opened = run([{ type: 'opened', snapshot: snap('playing', 1, 600) }]);
    const polled = snap('error', 7, 0);
    const shown = run([{ ...poll(seeks, polled, 0), playing: true }], opened);
    expect(shown).toEqual({ snapshot: polled, position: 7, duration: 0, playing: true });
  });

  it('holds the shown position at a committed seek until a poll reports it landed', () => {
    const seeks = new SeekController(() => new Promise(() => {}));
    const opened = run([{ type: 'opened', snapshot: snap('playing', 10, 600) }]);
    seeks.commit(300, 600, false, 0);
    const committed = run([{ type: 'moved', position: 300 }], opened);
    // The seek's own answer and the polls while the core still seeks leave the target shown.
    const pending = run(
      [
        { type: 'seeked', snapshot: snap('playing', 11, 0) },
        poll(seeks, snap('playing', 12, 600, true), 500),
        poll(seeks, snap('playing', 299, 600, true), 1000),
      ],
      committed,
    );
    expect(pending).toMatchObject({ position: 300, duration: 600 });
    const landed = run([poll(seeks, snap('playing', 301, 600), 1500)], pending);
    expect(landed.position).toBe(301);
    // Once landed, the polls are shown as they come.
    expect(run([poll(seeks, snap('playing', 290, 600), 2000)], landed).position).toBe(290);
  });

  it('lets a committed seek go when the core fails or the settle time passes', () => {
    const failing = new SeekController(() => Promise.resolve());
    failing.hold(300, false, 0);
    expect(run([{ type: 'moved', position: 300 }, poll(failing, snap('error', 12, 600), 100)]).position).toBe(12);
    const slow = new SeekController(() => Promise.resolve());
    slow.hold(300, true, 0);
    const held = run([{ type: 'moved', position: 300 }, poll(slow, snap('playing', 12, 600), 19000)]);
    expect(held.position).toBe(300);
    expect(run([poll(slow, snap('playing', 14, 600), 20001)], held).position).toBe(14);
  });

  it('leaves the shown position to the seek bar while it is dragged', () => {
    const seeks = new SeekController(() => Promise.resolve());
    const dragged = run([
      { type: 'opened', snapshot: snap('playing', 10, 600) },
      { type: 'moved', position: 250 },
      poll(seeks, snap('playing', 11, 600), 0, true),
    ]);
    expect(dragged).toMatchObject({ position: 250, playing: true });
  });

  it('follows a reopen to its position, keeping a duration the reopened item does not know yet', () => {
    const playing = run([{ type: 'opened', snapshot: snap('playing', 100, 600) }]);
    expect(run([{ type: 'reopened', snapshot: snap('buffering', 95, 0) }], playing)).toMatchObject({
      position: 95,
      duration: 600,
      playing: false,
    });
    expect(run([{ type: 'reopened', snapshot: snap('playing', 95, 610) }], playing)).toMatchObject({
      position: 95,
      duration: 610,
      playing: true,
    });
  });

  it('shows a buffering answer of the play button as playing', () => {
    const paused = run([{ type: 'opened', snapshot: snap('paused', 30, 600) }]);
    expect(run([{ type: 'toggled', snapshot: snap('buffering', 30, 0) }], paused)).toMatchObject({
      position: 30,
      duration: 600,
      playing: true,
    });
    expect(run([{ type: 'toggled', snapshot: snap('paused', 31, 600) }], paused).playing).toBe(false);
  });

  it("changes only the snapshot for other commands' answers, and flips the button of an item without a core player", () => {
    const playing = run([{ type: 'opened', snapshot: snap('playing', 30, 600) }]);
    const answer = snap('paused', 80, 0);
    expect(run([{ type: 'answered', snapshot: answer }], playing)).toEqual({ ...playing, snapshot: answer });
    expect(
      run([
        { type: 'shown-playing', playing: 'flip' },
        { type: 'shown-playing', playing: 'flip' },
        { type: 'shown-playing', playing: 'flip' },
      ]).playing,
    ).toBe(true);
    expect(run([{ type: 'shown-playing', playing: false }], playing).playing).toBe(false);
  });
});
