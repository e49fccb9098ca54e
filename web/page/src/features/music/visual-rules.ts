// The numbers behind the music visuals: spectrum replies made safe, the beat detector of the
// water ripples, the aurora's smoothing, the halo's progress arc and colour choice.
import type { Rgb } from '../../lib/ambient/colour';
import { BLUE, CYAN, WHITE, lightness, mix, saturation, spectrumSample } from './visualizer-palette';

export interface Spectrum {
  bands: number[];
  energy: number;
  peak: number;
}

const unit = (value: unknown) =>
  typeof value === 'number' && Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

export const EMPTY_SPECTRUM: Spectrum = { bands: Array(16).fill(0), energy: 0, peak: 0 };

export function readSpectrum(reply: unknown): Spectrum {
  const record = (reply ?? {}) as { bands?: unknown; energy?: unknown; peak?: unknown };
  const bands = Array.isArray(record.bands) ? record.bands.slice(0, 16) : [];
  return {
    bands: Array.from({ length: 16 }, (_, index) => unit(bands[index])),
    energy: unit(record.energy),
    peak: unit(record.peak),
  };
}

export function bandAverage(bands: readonly number[], from: number, to: number): number {
  let sum = 0;
  let count = 0;
  for (let x = from; x < to; x += 0.5) {
    sum += spectrumSample(bands, x);
    count += 1;
  }
  return count ? sum / count : 0;
}

// Decides from each spectrum reply whether a ripple starts, and how strong it is.
export function rippleDetector() {
  let smoothed = 0;
  let previousPeak = 0;
  let lastRipple = -Infinity;
  return (spectrum: Spectrum, now: number): number | null => {
    const level = bandAverage(spectrum.bands, 0, 5) * 0.62 + spectrum.energy * 0.23 + spectrum.peak * 0.15;
    const rise = level - smoothed;
    const onset = rise > 0.024 + spectrum.energy * 0.025 || spectrum.peak - previousPeak > 0.045;
    const sustained = level > 0.16 && now - lastRipple > 620;
    let strength: number | null = null;
    if (now - lastRipple > 210 && (onset || sustained)) {
      strength = clamp(0.34 + level * 0.82 + Math.max(0, rise) * 1.8, 0.38, 1);
      lastRipple = now;
    }
    smoothed += (level - smoothed) * 0.72;
    previousPeak = spectrum.peak;
    return strength;
  };
}

export interface Ripple {
  durationMs: number;
  peakOpacity: string;
  largestRadius: string;
  strokeWidth: number;
}

export function rippleShape(strength: number): Ripple {
  return {
    durationMs: 920 + strength * 420,
    peakOpacity: (0.48 + strength * 0.42).toFixed(3),
    largestRadius: (46.6 + strength * 6.3).toFixed(2),
    strokeWidth: 1.35 + strength * 1.85,
  };
}

// One frame's step of the aurora toward the polled spectrum.
export function smoothSpectrum(shown: Spectrum, target: Spectrum, reducedMotion: boolean): Spectrum {
  const toward = (from: number, to: number, rise: number, fall: number) =>
    from + (to - from) * (reducedMotion ? 0.12 : to > from ? rise : fall);
  return {
    bands: shown.bands.map((band, index) => toward(band, target.bands[index] ?? 0, 0.5, 0.22)),
    energy: toward(shown.energy, target.energy, 0.46, 0.22),
    peak: toward(shown.peak, target.peak, 0.58, 0.16),
  };
}

// The radius of point n of aurora ring s.
export function auroraRadius(bands: readonly number[], ring: number, point: number, radius: number): number {
  const [from, to] = [
    [0, 5],
    [4, 11],
    [10, 15],
  ][ring];
  const phase = ((point + 4 * ring) % 32) / 32;
  const triangle = phase < 0.5 ? phase * 2 : 2 - phase * 2;
  const position = from + triangle * (to - from);
  const sample = spectrumSample(bands, position);
  const variation = Math.abs(sample - spectrumSample(bands, position + 0.62));
  return radius * (1.11 + 0.145 * ring) + sample * radius * (0.42 - 0.05 * ring) + variation * 14;
}

export function haloArc(progress: number): string {
  if (!(progress > 0)) return '';
  if (progress >= 0.999999) return 'M 50 3 A 47 47 0 1 1 49.999 3';
  const angle = ((-90 + progress * 360) * Math.PI) / 180;
  const x = (50 + 47 * Math.cos(angle)).toFixed(3);
  const y = (50 + 47 * Math.sin(angle)).toFixed(3);
  return `M 50 3 A 47 47 0 ${progress > 0.5 ? 1 : 0} 1 ${x} ${y}`;
}

export function haloPalette(placeholder: boolean, candidates: readonly Rgb[], ambient: Rgb | null): [Rgb, Rgb, Rgb] {
  if (placeholder) return [mix(BLUE, WHITE, 0.18), mix(CYAN, WHITE, 0.34), mix(CYAN, WHITE, 0.58)];
  const score = (colour: Rgb) => saturation(colour) * 0.72 + (1 - Math.abs(lightness(colour) - 0.56)) * 0.28;
  const best =
    candidates.reduce<Rgb | null>(
      (chosen, colour) => (chosen && score(chosen) >= score(colour) ? chosen : colour),
      null,
    ) ??
    ambient ??
    BLUE;
  return [mix(best, WHITE, 0.24), mix(best, WHITE, 0.42), mix(best, WHITE, 0.62)];
}

export const rgba = ({ r, g, b }: Rgb, alpha: number) => `rgba(${r}, ${g}, ${b}, ${alpha})`;
