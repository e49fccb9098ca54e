import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { videoDragGesture } from './video-drag';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('dragging the window by its video', () => {
  const gesture = () => {
    const started = vi.fn();
    const drag = videoDragGesture(started, {
      set: (run, ms) => setTimeout(run, ms) as unknown as number,
      clear: (id) => clearTimeout(id),
    });
    return { started, drag };
  };

  it('starts after 140 ms of holding, once', () => {
    const { started, drag } = gesture();
    drag.down(100, 100);
    vi.advanceTimersByTime(139);
    expect(started).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    drag.move(120, 120);
    vi.advanceTimersByTime(500);
    expect(started).toHaveBeenCalledTimes(1);
  });

  it('starts at once when the pointer moves more than 4 px, not at 4 px', () => {
    const { started, drag } = gesture();
    drag.down(100, 100);
    drag.move(104, 100);
    expect(started).not.toHaveBeenCalled();
    drag.move(103, 103);
    expect(started).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(500);
    expect(started).toHaveBeenCalledTimes(1);
  });

  it('a release before either leaves a click', () => {
    const { started, drag } = gesture();
    drag.down(100, 100);
    vi.advanceTimersByTime(100);
    drag.abort();
    drag.move(200, 200);
    vi.advanceTimersByTime(500);
    expect(started).not.toHaveBeenCalled();
  });
});
