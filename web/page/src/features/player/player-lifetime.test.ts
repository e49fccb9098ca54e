import { describe, expect, it } from 'vitest';
import { PlayerLifetime } from './player-lifetime';
import { CommandQueue } from './player-session';

// A core slot that holds one session; its commands settle when the test lets them.
function fakeCore() {
  const log: string[] = [];
  let session: string | null = null;
  const pending: (() => void)[] = [];
  const later = (run: () => void) => new Promise<void>((resolve) => pending.push(() => (run(), resolve())));
  return {
    log,
    session: () => session,
    open: (name: string) => later(() => (log.push(`open ${name}`), (session = name))),
    close: () => later(() => (log.push('close'), (session = null))),
    /** Lets every command started so far settle, until none is left. */
    settle: async () => {
      for (let round = 0; round < 20; round += 1) {
        await Promise.resolve();
        pending.splice(0).forEach((run) => run());
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
    },
  };
}

function itemOf(name: string, log: string[]) {
  return { cancelAi: () => log.push(`cancel ai ${name}`), capturePoster: async () => void log.push(`poster ${name}`) };
}

describe('the end of the window player', () => {
  it('cancels the AI request, takes the poster, then releases the core player', async () => {
    const core = fakeCore();
    const queue = new CommandQueue();
    const lifetime = new PlayerLifetime(queue, core.close);
    void queue.run(() => core.open('a'));
    lifetime.attach(itemOf('a', core.log));
    const ended = lifetime.end();
    await core.settle();
    await ended;
    expect(core.log).toEqual(['cancel ai a', 'open a', 'poster a', 'close']);
    expect(core.session()).toBeNull();
  });

  it('an item change does not close the core; the end acts on the item shown last', async () => {
    const core = fakeCore();
    const queue = new CommandQueue();
    const lifetime = new PlayerLifetime(queue, core.close);
    void queue.run(() => core.open('a'));
    lifetime.attach(itemOf('a', core.log));
    void queue.run(() => core.open('b'));
    lifetime.attach(itemOf('b', core.log));
    await core.settle();
    expect(core.log).toEqual(['open a', 'open b']);
    expect(core.session()).toBe('b');
    void lifetime.end();
    await core.settle();
    expect(core.log.slice(2)).toEqual(['cancel ai b', 'poster b', 'close']);
  });

  it('a close racing an open leaves the newly opened session open', async () => {
    const core = fakeCore();
    const queue = new CommandQueue();
    const lifetime = new PlayerLifetime(queue, core.close);
    void queue.run(() => core.open('a'));
    lifetime.attach(itemOf('a', core.log));
    // The player ends while its open still runs, and a new player opens before the release ran.
    void lifetime.end();
    void queue.run(() => core.open('b'));
    await core.settle();
    expect(core.log).toEqual(['cancel ai a', 'open a', 'poster a', 'close', 'open b']);
    expect(core.session()).toBe('b');
    // A close flow's release waits for the open queued before it and goes before the ones after it.
    void queue.run(() => core.open('c'));
    void lifetime.release();
    void queue.run(() => core.open('d'));
    await core.settle();
    expect(core.log.slice(5)).toEqual(['open c', 'close', 'open d']);
    expect(core.session()).toBe('d');
  });

  it('ends nothing before an item was shown', async () => {
    const core = fakeCore();
    await new PlayerLifetime(new CommandQueue(), core.close).end();
    expect(core.log).toEqual([]);
  });
});
