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
