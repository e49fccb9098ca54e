import { describe, expect, it } from 'vitest';
import { computeFlags } from './flags';
import { placeTooltip } from './tooltips';
import { bestCandidate, type Box } from './tv-focus';

const DESKTOP = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15';
const ANDROID_TV = 'Mozilla/5.0 (Linux; Android 12; BRAVIA 4K UR3 Build/STTE.231215.005; wv) SmartTV';

describe('page flags', () => {
  it.each([
    ['?target=tv', DESKTOP, 'desktop'],
    ['?target=android-tv', DESKTOP, 'android-tv'],
    ['', ANDROID_TV, 'android-tv'],
    ['?target=desktop', ANDROID_TV, 'android-tv'],
    ['', 'Mozilla/5.0 (Linux; Android 14; Pixel 8)', 'desktop'],
  ])('%s on %s → %s', (search, agent, platform) => {
    const flags = computeFlags(search, agent);
    expect(flags.clientPlatform).toBe(platform);
    expect(flags.isTvLayout).toBe(platform === 'android-tv');
  });

  it('reads the player window and the Windows agent', () => {
    expect(computeFlags('?window=player&label=player-1', DESKTOP).isPlayerWindow).toBe(true);
    expect(computeFlags('?window=main', DESKTOP).isPlayerWindow).toBe(false);
    expect(computeFlags('', 'Mozilla/5.0 (WINDOWS NT 10.0)').isWindowsAgent).toBe(true);
  });
});

describe('television focus movement', () => {
  const at = (left: number, top: number, size = 100): Box => ({ left, top, width: size, height: size });
  const current = at(0, 0);

  it('moves right to the nearest box within the cone', () => {
    expect(bestCandidate(current, [at(400, 0), at(150, 20), at(150, 600)], 'right')).toBe(1);
  });

  it('never picks a box far off the axis, nor one only 4 px ahead', () => {
    expect(bestCandidate(current, [at(100, 300)], 'right')).toBe(-1);
    expect(bestCandidate(current, [at(4, 0)], 'right')).toBe(-1);
  });

  it('a tie goes to the first in document order', () => {
    expect(bestCandidate(current, [at(0, 200), at(0, 200)], 'down')).toBe(0);
  });
});

describe('tooltip placement', () => {
  const view = { width: 800, height: 600 };
  const bubble = { width: 120, height: 26 };
  // The bubble is never cut off: it goes above an element at the bottom of the window and stays
  // 8 px inside the side it would run past.
  it.each([
    ['below a button in the middle', { left: 340, top: 100, width: 40, height: 40 }, { left: 300, top: 148 }],
    ['above a control at the bottom', { left: 340, top: 556, width: 40, height: 40 }, { left: 300, top: 522 }],
    ['inside the right edge', { left: 770, top: 100, width: 30, height: 30 }, { left: 672, top: 138 }],
    ['inside the left edge', { left: 0, top: 100, width: 30, height: 30 }, { left: 8, top: 138 }],
  ])('%s', (_, anchor, place) => {
    expect(placeTooltip(anchor, bubble, view)).toEqual(place);
  });
});
