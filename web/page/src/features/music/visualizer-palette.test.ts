import { describe, expect, it } from 'vitest';
import { BLUE, coverPalette, CYAN, imagePalette, mix, spectrumSample, visualizerPalette } from './visualizer-palette';

const fill = (colours: [number, number, number, number, number][]) => {
  // Each entry: r, g, b, alpha, pixel count.
  const data: number[] = [];
  for (const [r, g, b, a, count] of colours) for (let i = 0; i < count; i++) data.push(r, g, b, a);
  return data;
};

describe('coverPalette', () => {
  it('keeps one colour per hue family, best first, and skips dark, light and transparent pixels', () => {
    const palette = coverPalette(
      fill([
        [200, 40, 40, 255, 500],
        [40, 60, 200, 255, 300],
        [210, 50, 45, 255, 100],
        [5, 5, 5, 255, 900],
        [250, 250, 250, 255, 900],
        [40, 200, 60, 100, 900],
      ]),
    );
    // The two reds share a bucket and average.
    expect(palette).toEqual([
      { r: 202, g: 42, b: 41 },
      { r: 40, g: 60, b: 200 },
    ]);
  });

  it('gives a grey cover a neutral entry and a transparent one nothing', () => {
    expect(coverPalette(fill([[128, 128, 128, 255, 1024]]))).toEqual([{ r: 128, g: 128, b: 128 }]);
    expect(coverPalette(fill([[200, 40, 40, 0, 1024]]))).toEqual([]);
  });

  it('picks four distinct families when the cover holds more', () => {
    const palette = coverPalette(
      fill([
        [220, 40, 40, 255, 400],
        [220, 200, 40, 255, 300],
        [40, 200, 60, 255, 250],
        [40, 200, 220, 255, 200],
        [60, 60, 220, 255, 150],
        [200, 40, 200, 255, 100],
      ]),
    );
    expect(palette).toHaveLength(4);
    expect(palette[0]).toEqual({ r: 220, g: 40, b: 40 });
    expect(new Set(palette.map((c) => `${c.r},${c.g},${c.b}`)).size).toBe(4);
  });

  it('reads no palette from an image that is not loaded', () => {
    expect(imagePalette(null)).toEqual([]);
  });
});

describe('visualizerPalette', () => {
  it('uses the fixed blues for a placeholder cover', () => {
    const palette = visualizerPalette(true, { r: 1, g: 2, b: 3 }, null, [{ r: 9, g: 9, b: 9 }]);
    expect(palette.primary).toEqual(BLUE);
    expect(palette.secondary).toEqual(CYAN);
    expect(palette.spectrum[2]).toEqual(mix(BLUE, CYAN, 0.45));
  });

  it('takes the cover colours, then the ambient colours, and derives the rest', () => {
    const ambient = { r: 100, g: 50, b: 20 };
    const one = visualizerPalette(false, ambient, null, [{ r: 200, g: 10, b: 10 }]);
    expect(one.primary).toEqual({ r: 200, g: 10, b: 10 });
    expect(one.secondary).toEqual(mix(ambient, CYAN, 0.36));
    expect(one.bright).toEqual(mix(one.spectrum[2], { r: 255, g: 255, b: 255 }, 0.48));
    expect(one.spectrum[3]).toEqual(mix(one.secondary, one.bright, 0.42));
    expect(visualizerPalette(false, null, null, []).primary).toEqual(BLUE);
  });
});

describe('spectrumSample', () => {
  it('interpolates between bands, wraps, and lifts small values', () => {
    const bands = Array.from({ length: 16 }, (_, i) => (i === 0 ? 1 : i === 15 ? 0.018 : 0));
    expect(spectrumSample(bands, 0)).toBe(1);
    expect(spectrumSample(bands, 16)).toBe(1);
    expect(spectrumSample(bands, 15)).toBe(0);
    expect(spectrumSample(bands, 15.5)).toBeCloseTo(((0.509 - 0.018) / 0.982) ** 0.56);
    expect(spectrumSample(bands, 3)).toBe(0);
  });
});
