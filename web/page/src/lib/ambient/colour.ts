// The ambient colour rules: how a source colour becomes the toned-down window tint.
export interface Rgb {
  r: number;
  g: number;
  b: number;
}

export interface Hsl {
  h: number; // degrees 0..360
  s: number; // 0..1
  l: number; // 0..1
}

export const DEFAULT_COLOUR: Rgb = { r: 38, g: 92, b: 142 };

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

export function toHsl({ r, g, b }: Rgb): Hsl {
  const [rn, gn, bn] = [r / 255, g / 255, b / 255];
  const max = Math.max(rn, gn, bn);
  const min = Math.min(rn, gn, bn);
  const l = (max + min) / 2;
  const d = max - min;
  if (d === 0) return { h: 0, s: 0, l };
  const s = d / (1 - Math.abs(2 * l - 1));
  let h: number;
  if (max === rn) h = ((gn - bn) / d) % 6;
  else if (max === gn) h = (bn - rn) / d + 2;
  else h = (rn - gn) / d + 4;
  h *= 60;
  if (h < 0) h += 360;
  return { h, s, l };
}

export function fromHsl({ h, s, l }: Hsl): Rgb {
  const c = (1 - Math.abs(2 * l - 1)) * s;
  const x = c * (1 - Math.abs(((h / 60) % 2) - 1));
  const m = l - c / 2;
  const [r, g, b] =
    h < 60
      ? [c, x, 0]
      : h < 120
        ? [x, c, 0]
        : h < 180
          ? [0, c, x]
          : h < 240
            ? [0, x, c]
            : h < 300
              ? [x, 0, c]
              : [c, 0, x];
  return { r: Math.round((r + m) * 255), g: Math.round((g + m) * 255), b: Math.round((b + m) * 255) };
}

export function isCool(colour: Rgb): boolean {
  const { h, s } = toHsl(colour);
  return s >= 0.16 && h >= 165 && h <= 285;
}

export function vividness(colour: Rgb): number {
  const { s, l } = toHsl(colour);
  return s * (0.58 + l) + (isCool(colour) ? 0.08 : 0);
}

export function ambientOf(colour: Rgb): Rgb {
  const { h, s, l } = toHsl(colour);
  const spread = Math.max(colour.r, colour.g, colour.b) - Math.min(colour.r, colour.g, colour.b);
  if (s < 0.12 || spread < 18) return fromHsl({ h: 0, s: 0, l: clamp(l, 0.08, 0.46) });
  const cool = isCool(colour);
  return fromHsl({
    h,
    s: clamp(s * (cool ? 1.18 : 1), cool ? 0.34 : 0.3, 0.94),
    l: clamp(l + (cool ? 0.02 : 0), 0.2, cool ? 0.56 : 0.54),
  });
}

export function strongOf(colour: Rgb): Rgb {
  const { h, s, l } = toHsl(colour);
  const cool = isCool(colour);
  return fromHsl({ h, s: clamp(s * (cool ? 1.08 : 1.15), 0, 1), l: clamp(l * (cool ? 0.5 : 0.52), 0.08, 0.42) });
}

// Pixels as RGBA bytes: the most common 4-bit bucket among pixels at least 35 % opaque, preferring
// buckets whose brightest channel mean reaches 24.
export function dominantColour(pixels: ArrayLike<number>): Rgb | null {
  const buckets = new Map<number, { count: number; r: number; g: number; b: number }>();
  for (let i = 0; i + 3 < pixels.length; i += 4) {
    if (pixels[i + 3] / 255 < 0.35) continue;
    const [r, g, b] = [pixels[i], pixels[i + 1], pixels[i + 2]];
    const key = ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4);
    const bucket = buckets.get(key) ?? { count: 0, r: 0, g: 0, b: 0 };
    bucket.count += 1;
    bucket.r += r;
    bucket.g += g;
    bucket.b += b;
    buckets.set(key, bucket);
  }
  if (buckets.size === 0) return null;
  const all = Array.from(buckets.values());
  const bright = all.filter((bucket) => Math.max(bucket.r, bucket.g, bucket.b) / bucket.count >= 24);
  const pool = bright.length > 0 ? bright : all;
  let best = pool[0];
  for (const bucket of pool) if (bucket.count > best.count) best = bucket;
  return { r: Math.round(best.r / best.count), g: Math.round(best.g / best.count), b: Math.round(best.b / best.count) };
}

export function parseAmbientRgb(text: string | null): Rgb | null {
  if (!text) return null;
  const parts = text.split(',').map((part) => Number(part.trim()));
  if (parts.length !== 3 || parts.some((part) => !Number.isFinite(part))) return null;
  const [r, g, b] = parts.map((part) => clamp(Math.round(part), 0, 255));
  return { r, g, b };
}

export const cssRgb = ({ r, g, b }: Rgb) => `rgb(${r} ${g} ${b})`;
