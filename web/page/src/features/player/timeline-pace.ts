// When the playing seek bar next needs painting. It moves by whole pixels of its track, so it is
// painted when the position reaches the next pixel, and at most once a second, as often as the
// clock beside it changes: every repaint of the page makes the web process redraw and the window
// recomposite the whole web view over the video (at four a second the bar of a short clip cost a
// player window more than its picture).
export const PLAYING_PAINT_MS = 1000;
// A timer may fire a little before the pixel's moment by the page's clock; the margin keeps that
// paint from landing on the old pixel.
const MARGIN_MS = 2;

// Milliseconds from a paint at `position` (seconds) to the next one, or null when the bar stays
// where it is until a new position arrives. `pixels` is the track's width; 0 when not known yet.
export function nextPaintDelay(position: number, duration: number, rate: number, pixels: number): number | null {
  if (!(duration > 0) || !(rate > 0) || position >= duration) return null;
  if (!(pixels > 0)) return PLAYING_PAINT_MS;
  const perPixel = duration / pixels;
  const next = (Math.floor(position / perPixel + 0.5) + 0.5) * perPixel;
  if (next > duration) return null;
  return Math.max(PLAYING_PAINT_MS, ((next - position) / rate) * 1000 + MARGIN_MS);
}

// The clock beside the bar shows whole seconds of the position, which the polls bring only every
// 500 ms: shown as polled, it read the second before the picture's for up to half a second after
// each second began. While playing it moves on by itself when the position reaches the next second,
// but no further than CLOCK_LEAD_S past the last position a poll brought: a core clock that stands
// while it says it plays (its sound not started yet) is not run ahead of.
export const CLOCK_LEAD_S = 0.6;

// Milliseconds from `position` (seconds) to the next second, or null when the clock does not move
// on by itself before the last poll's `polled` position plus the lead.
export function nextSecondDelay(position: number, polled: number, duration: number, rate: number): number | null {
  if (!(rate > 0) || !Number.isFinite(position) || !Number.isFinite(polled)) return null;
  const from = Math.max(0, position);
  const next = Math.floor(from) + 1;
  if ((duration > 0 && next > duration) || next > polled + CLOCK_LEAD_S * rate) return null;
  return ((next - from) / rate) * 1000 + MARGIN_MS;
}

// The whole second shown once a new position arrives: its own, except while playing when the clock
// moved on by itself just before a poll that lags it by a little: it does not step back for that.
export function secondAfterArrival(shown: number, position: number, playing: boolean): number {
  const second = Math.floor(Math.max(0, position));
  return playing && second === shown - 1 && shown - position < 0.25 ? shown : second;
}
