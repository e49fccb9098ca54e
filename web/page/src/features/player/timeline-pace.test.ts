import { describe, expect, it } from 'vitest';
import { nextPaintDelay, PLAYING_PAINT_MS } from './timeline-pace';

describe('nextPaintDelay', () => {
  it.each([
    // A four-minute song over 800 px: a pixel is 0.3 s, the next one (the rounding edge at 10.35 s) is due in 200 ms, held to the floor.
    ['pixel due sooner than the floor', 10.15, 240, 1, 800, PLAYING_PAINT_MS],
    // An hour over 600 px: a pixel is 6 s; from 100 s the edge at 105 s is 5 s away.
    ['slow bar waits for its pixel', 100, 3600, 1, 600, 5002],
    ['twice the rate halves the wait', 100, 3600, 2, 600, 2502],
    ['width unknown paints at the floor', 100, 3600, 1, 0, PLAYING_PAINT_MS],
    ['no duration never moves', 5, 0, 1, 600, null],
    ['paused rate never moves', 5, 100, 0, 600, null],
    ['at the end never moves', 100, 100, 1, 600, null],
    ['last pixel reached', 3599, 3600, 1, 600, null],
  ] as const)('%s', (_name, position, duration, rate, pixels, expected) => {
    const delay = nextPaintDelay(position, duration, rate, pixels);
    if (expected === null) expect(delay).toBeNull();
    else expect(delay).toBeCloseTo(expected, 6);
  });

  it('each paint lands on the next pixel, one pixel at a time', () => {
    const [duration, pixels] = [3600, 600];
    let position = 0;
    let pixel = 0;
    for (let paint = 0; paint < 20; paint++) {
      const delay = nextPaintDelay(position, duration, 1, pixels);
      expect(delay).not.toBeNull();
      position += (delay ?? 0) / 1000;
      const shown = Math.round((position / duration) * pixels);
      expect(shown).toBe(pixel + 1);
      pixel = shown;
    }
  });
});
