import { describe, expect, it } from 'vitest';
import { ambientOf, dominantColour, isCool, parseAmbientRgb, strongOf, toHsl, vividness } from './colour';

describe('ambient colour rules', () => {
  it('pure grey gives the grey of lightness 0.46, not cool', () => {
    const grey = { r: 128, g: 128, b: 128 };
    expect(toHsl(ambientOf(grey)).l).toBeCloseTo(0.46, 2);
    expect(isCool(grey)).toBe(false);
  });

  it('a deep blue is cool and its strong colour has half the lightness', () => {
    const blue = { r: 20, g: 60, b: 160 };
    expect(toHsl(blue).h).toBeGreaterThan(215);
    expect(isCool(blue)).toBe(true);
    expect(toHsl(strongOf(blue)).l).toBeCloseTo(toHsl(blue).l * 0.5, 2);
  });

  it('a vivid colour outranks a dull one', () => {
    expect(vividness({ r: 230, g: 40, b: 40 })).toBeGreaterThan(vividness({ r: 120, g: 110, b: 100 }));
  });

  it('ambient keeps the hue and bounds the lightness', () => {
    const orange = { r: 250, g: 140, b: 20 };
    const ambient = toHsl(ambientOf(orange));
    expect(ambient.h).toBeCloseTo(toHsl(orange).h, 0);
    expect(ambient.l).toBeLessThanOrEqual(0.54 + 0.005);
  });
});

describe('dominant colour of pixels', () => {
  const pixels = (...runs: [number, number[]][]) =>
    runs.flatMap(([count, rgba]) => Array.from({ length: count }, () => rgba).flat());

  it.each([
    ['the most common bucket wins', pixels([3, [200, 10, 10, 255]], [5, [10, 10, 200, 255]]), { r: 10, g: 10, b: 200 }],
    [
      'near-black buckets lose to any bright one',
      pixels([9, [2, 2, 2, 255]], [1, [90, 90, 90, 255]]),
      { r: 90, g: 90, b: 90 },
    ],
    ['all dark: the dark ones count', pixels([2, [5, 5, 5, 255]]), { r: 5, g: 5, b: 5 }],
    ['transparent pixels are skipped', pixels([9, [250, 0, 0, 50]], [1, [0, 250, 0, 255]]), { r: 0, g: 250, b: 0 }],
    ['nothing opaque: no colour', pixels([4, [250, 0, 0, 0]]), null],
  ])('%s', (_name, data, colour) => {
    expect(dominantColour(data)).toEqual(colour);
  });
});

describe('published colours', () => {
  it.each([
    ['12, 34,56', { r: 12, g: 34, b: 56 }],
    ['300,-4,1.6', { r: 255, g: 0, b: 2 }],
    ['1,2', null],
    ['a,b,c', null],
    [null, null],
  ])('%j', (text, colour) => {
    expect(parseAmbientRgb(text)).toEqual(colour);
  });
});
