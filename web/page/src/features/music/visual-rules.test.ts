import { describe, expect, it } from 'vitest';
import {
  auroraRadius,
  haloArc,
  haloPalette,
  readSpectrum,
  rippleDetector,
  rippleShape,
  smoothSpectrum,
  EMPTY_SPECTRUM,
} from './visual-rules';

const loud = (level: number) => ({ bands: Array(16).fill(level), energy: level, peak: level });

describe('the music visual rules', () => {
  it('reads a spectrum reply into sixteen values within 0..1', () => {
    expect(readSpectrum({ bands: [2, -1, 'x', 0.5, ...Array(20).fill(0.1)], energy: 'loud', peak: 0.4 })).toEqual({
      bands: [1, 0, 0, 0.5, ...Array(12).fill(0.1)],
      energy: 0,
      peak: 0.4,
    });
    expect(readSpectrum(null)).toEqual(EMPTY_SPECTRUM);
  });

  it('starts a ripple on an onset, spaces ripples at least 210 ms apart, and keeps rippling on a sustained level', () => {
    const detect = rippleDetector();
    expect(detect(loud(0), 0)).toBeNull();
    const first = detect(loud(0.6), 200);
    expect(first).toBeGreaterThan(0.38);
    expect(first).toBeLessThanOrEqual(1);
    expect(detect(loud(0.9), 350)).toBeNull();
    // Held level: no new onset, but after 620 ms a sustained ripple.
    expect(detect(loud(0.6), 600)).toBeNull();
    expect(detect(loud(0.6), 830)).not.toBeNull();
    expect(detect(loud(0), 2000)).toBeNull();
  });

  it('shapes a ripple by its strength', () => {
    expect(rippleShape(1)).toEqual({
      durationMs: 1340,
      peakOpacity: '0.900',
      largestRadius: '52.90',
      strokeWidth: 3.2,
    });
  });

  it('rises faster than it falls, and slowly either way under reduced motion', () => {
    const up = smoothSpectrum(EMPTY_SPECTRUM, loud(1), false);
    expect(up.bands[0]).toBe(0.5);
    expect(up.peak).toBe(0.58);
    const down = smoothSpectrum(loud(1), EMPTY_SPECTRUM, false);
    expect(down.bands[3]).toBeCloseTo(0.78);
    expect(smoothSpectrum(EMPTY_SPECTRUM, loud(1), true).energy).toBeCloseTo(0.12);
  });

  it('widens the aurora rings with the level', () => {
    expect(auroraRadius(EMPTY_SPECTRUM.bands, 0, 0, 100)).toBeCloseTo(111);
    expect(auroraRadius(Array(16).fill(1), 2, 7, 100)).toBeCloseTo(140 + 32);
  });

  it.each([
    [0, ''],
    [0.25, 'M 50 3 A 47 47 0 0 1 97.000 50.000'],
    [0.75, 'M 50 3 A 47 47 0 1 1 3.000 50.000'],
    [1, 'M 50 3 A 47 47 0 1 1 49.999 3'],
  ])('draws the halo arc at progress %s', (progress, path) => {
    expect(haloArc(progress)).toBe(path);
  });

  it('picks the halo colour by saturation and lightness, with fixed blues for a placeholder', () => {
    const grey = { r: 128, g: 128, b: 128 };
    const red = { r: 220, g: 40, b: 40 };
    expect(haloPalette(false, [grey, red], null)[0]).toEqual({ r: 228, g: 92, b: 92 });
    expect(haloPalette(false, [], { r: 10, g: 20, b: 30 })[2]).toEqual({ r: 162, g: 166, b: 170 });
    expect(haloPalette(true, [red], null)[0]).toEqual({ r: 84, g: 161, b: 255 });
  });
});
