import { describe, expect, it } from 'vitest';
import { nextPaintDelay, nextSecondDelay, PLAYING_PAINT_MS, secondAfterArrival } from './timeline-pace';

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

describe('the clock beside the bar', () => {
  it.each([
    ['the next second is 0.3 s away', 9.7, 9.7, 20, 1, 302],
    ['from a poll just below a second', 9.9, 9.9, 20, 1, 102],
    ['twice the rate halves the wait', 9.5, 9.5, 20, 2, 252],
    ['no duration known yet still moves', 0.5, 0.5, 0, 1, 502],
    ['after moving on itself, the next second is past the lead', 10, 9.9, 20, 1, null],
    // Playing, but the core clock stands at its start until the sound is heard.
    ['a standing clock at 0 is not run ahead of', 0.001, 0.001, 20, 1, null],
    ['twice the rate leads twice as far', 9.0, 8.9, 20, 2, 502],
    ['the last whole second stays', 19.5, 19.5, 19.8, 1, null],
    ['paused never moves', 9.7, 9.7, 20, 0, null],
    ['an unknown position never moves', Number.NaN, 9.7, 20, 1, null],
  ] as const)('%s', (_name, position, polled, duration, rate, expected) => {
    const delay = nextSecondDelay(position, polled, duration, rate);
    if (expected === null) expect(delay).toBeNull();
    else expect(delay).toBeCloseTo(expected, 6);
  });

  it.each([
    ['a poll shows its own second', 3, 4.4, true, 4],
    ['a poll just behind the second the clock reached keeps it', 10, 9.9, true, 10],
    ['a poll far behind it is shown (a seek back)', 10, 9.6, true, 9],
    ['paused, the poll is shown as it is', 10, 9.9, false, 9],
    ['a seek ahead is shown', 10, 42.2, true, 42],
    ['before anything was shown', -1, 0.1, true, 0],
  ] as const)('%s', (_name, shown, position, playing, expected) => {
    expect(secondAfterArrival(shown, position, playing)).toBe(expected);
  });
});
