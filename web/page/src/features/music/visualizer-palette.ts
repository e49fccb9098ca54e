// Colours of the music visualisers, taken from the cover: a few distinct families of its pixels,
// with the ambient colour and fixed blues standing in when the cover is missing or unreadable.
import type { Rgb } from '../../lib/ambient/colour';

export const BLUE: Rgb = { r: 47, g: 140, b: 255 };
export const CYAN: Rgb = { r: 53, g: 215, b: 255 };
export const WHITE: Rgb = { r: 255, g: 255, b: 255 };

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

export function mix(a: Rgb, b: Rgb, t: number): Rgb {
  const k = clamp(t, 0, 1);
  return {
    r: Math.round(a.r + (b.r - a.r) * k),
    g: Math.round(a.g + (b.g - a.g) * k),
    b: Math.round(a.b + (b.b - a.b) * k),
  };
}

export const saturation = ({ r, g, b }: Rgb) => (Math.max(r, g, b) - Math.min(r, g, b)) / 255;
export const lightness = ({ r, g, b }: Rgb) => (Math.max(r, g, b) + Math.min(r, g, b)) / 510;

export function hue({ r, g, b }: Rgb): number {
  const max = Math.max(r, g, b);
  const delta = max - Math.min(r, g, b);
  if (delta === 0) return -1;
  const h = max === r ? ((g - b) / delta) % 6 : max === g ? (b - r) / delta + 2 : (r - g) / delta + 4;
  return (h * 60 + 360) % 360;
}

interface Family {
  colour: Rgb;
  score: number;
  saturation: number;
}

// Up to four colours of a 32 × 32 RGBA read-back.
export function coverPalette(pixels: ArrayLike<number>): Rgb[] {
  const buckets = new Map<number, { count: number; r: number; g: number; b: number }>();
  for (let i = 0; i + 3 < pixels.length; i += 4) {
    const [r, g, b, a] = [pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]];
    if (a < 160) continue;
    const light = (Math.max(r, g, b) + Math.min(r, g, b)) / 2;
    if (light < 28 || light > 246) continue;
    const key = ((r >> 5) << 6) | ((g >> 5) << 3) | (b >> 5);
    const bucket = buckets.get(key) ?? { count: 0, r: 0, g: 0, b: 0 };
    bucket.count += 1;
    bucket.r += r;
    bucket.g += g;
    bucket.b += b;
    buckets.set(key, bucket);
  }
  const families = new Map<string, Family>();
  for (const bucket of buckets.values()) {
    const colour = {
      r: Math.round(bucket.r / bucket.count),
      g: Math.round(bucket.g / bucket.count),
      b: Math.round(bucket.b / bucket.count),
    };
    const s = saturation(colour);
    const h = hue(colour);
    const score = bucket.count * (0.5 + s * 2.1);
    const family = s < 0.12 || h < 0 ? 'neutral' : String(Math.floor(h / 45));
    const best = families.get(family);
    if (!best || score > best.score) families.set(family, { colour, score, saturation: s });
  }
  const ranked = Array.from(families.values()).sort((a, b) => b.score - a.score);
  if (ranked.length <= 4) return ranked.map((family) => family.colour);
  const distance = (a: Rgb, b: Rgb) => Math.hypot(a.r - b.r, a.g - b.g, a.b - b.b);
  const chosen = [ranked[0]];
  const rest = ranked.slice(1);
  while (chosen.length < 4) {
    const value = (family: Family) => {
      const d = Math.min(...chosen.map((picked) => distance(picked.colour, family.colour)));
      return (family.score / ranked[0].score) * 0.4 + clamp(d / 180, 0, 1) * 0.42 + family.saturation * 0.18;
    };
    let bestIndex = 0;
    rest.forEach((family, index) => {
      if (value(family) > value(rest[bestIndex])) bestIndex = index;
    });
    chosen.push(rest.splice(bestIndex, 1)[0]);
  }
  return chosen.map((family) => family.colour);
}

// The program's own files (asset:) answer cross-origin reads, so their covers load in CORS mode and
// can be read for colours; a cover from elsewhere loads plainly and is never read.
export const coverCrossOrigin = (url: string): 'anonymous' | undefined =>
  /^asset:/i.test(url) ? 'anonymous' : undefined;

function readablePixels(image: HTMLImageElement): boolean {
  if (image.crossOrigin === 'anonymous') return true;
  const source = image.currentSrc || image.src;
  if (/^(data|blob):/i.test(source)) return true;
  try {
    // Compared by parts: a URL of the page's own scheme has an opaque origin.
    const url = new URL(source, location.href);
    return url.protocol === location.protocol && url.host === location.host;
  } catch {
    return false;
  }
}

// A cover from another origin without permission would taint the canvas (and the engine reports
// the refused read on the console): it has no palette.
export function imagePalette(image: HTMLImageElement | null): Rgb[] {
  if (!image || !image.complete || image.naturalWidth === 0 || !readablePixels(image)) return [];
  try {
    const canvas = document.createElement('canvas');
    canvas.width = 32;
    canvas.height = 32;
    const context = canvas.getContext('2d', { willReadFrequently: true });
    if (!context) return [];
    context.drawImage(image, 0, 0, 32, 32);
    return coverPalette(context.getImageData(0, 0, 32, 32).data);
  } catch {
    return [];
  }
}

export interface VisualizerPalette {
  primary: Rgb;
  secondary: Rgb;
  bright: Rgb;
  spectrum: [Rgb, Rgb, Rgb, Rgb, Rgb];
}

export function visualizerPalette(
  fallback: boolean,
  ambient: Rgb | null,
  ambientRight: Rgb | null,
  cover: readonly Rgb[],
): VisualizerPalette {
  const base = fallback ? BLUE : (ambient ?? BLUE);
  const partner = fallback ? CYAN : (ambientRight ?? mix(base, CYAN, 0.36));
  const colours = fallback ? [] : cover;
  const primary = colours[0] ?? base;
  const secondary = colours[1] ?? partner;
  const third = colours[2] ?? mix(primary, secondary, 0.45);
  const bright = mix(third, WHITE, 0.48);
  const fourth = colours[3] ?? mix(secondary, bright, 0.42);
  return { primary, secondary, bright, spectrum: [primary, secondary, third, fourth, bright] };
}

// One band value of the sixteen-band spectrum at a fractional position, lifted for display.
export function spectrumSample(bands: readonly number[], x: number): number {
  const count = 16;
  const wrapped = ((x % count) + count) % count;
  const low = Math.floor(wrapped);
  const t = wrapped - low;
  const value = (bands[low] ?? 0) * (1 - t) + (bands[(low + 1) % count] ?? 0) * t;
  return clamp((value - 0.018) / 0.982, 0, 1) ** 0.56;
}
