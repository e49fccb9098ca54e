import { describe, expect, it } from 'vitest';
import { ItemProgress } from './item-progress';

describe('the progress of the item a window plays', () => {
  const playing = { available: true, state: 'playing', currentTime: 42, duration: 60 };
  const failed = { available: false, state: 'unavailable', currentTime: 0, duration: 0 };
  const tracker = () => {
    const sent: [number, number][] = [];
    const progress = new ItemProgress(
      async (position, duration) => void sent.push([position, duration]),
      () => 100000,
    );
    return { sent, progress };
  };

  it('reports an item that played, when it is saved', async () => {
    const { sent, progress } = tracker();
    progress.begin(true);
    await progress.afterPoll(playing, true);
    await progress.save({ position: 0, duration: 0 });
    expect(sent).toEqual([
      [42, 60],
      [42, 60],
    ]);
  });

  it('reports nothing of a next item that failed to open, not even the position of the one before', async () => {
    const { sent, progress } = tracker();
    progress.begin(true);
    await progress.afterPoll(playing, true);
    sent.length = 0;
    progress.begin(true);
    await progress.afterPoll(failed, false);
    await progress.save({ position: 0, duration: 0 });
    expect(sent).toEqual([]);
  });

  it('reports nothing of an item without a path or pick code', async () => {
    const { sent, progress } = tracker();
    progress.begin(false);
    await progress.afterOpen(playing);
    await progress.save({ position: 1, duration: 60 });
    expect(sent).toEqual([]);
  });
});
