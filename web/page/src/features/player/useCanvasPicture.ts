// The canvas path of the player window's picture (no native view): the core's frames drawn one
// request at a time, every animation frame, and the thumbnail a paused seek shows. Frame records
// of the core become stills here too.
import { useEffect, useState, type CSSProperties, type RefObject } from 'react';
import * as core from '../../lib/commands/playback';
import type { MediaItem } from '../../lib/media/media-item';
import { canvasSnapshot } from '../../lib/media/snapshot';
import type { PlayerRuntimePreferences } from '../../lib/storage/player-preferences';
import { convertFrame, convertFrameRecord, parseBinaryFrame, type FramePixels, type FrameRecord } from './video-frame';

function putPixels(canvas: HTMLCanvasElement | null, pixels: FramePixels | null): boolean {
  if (!canvas || !pixels) return false;
  if (canvas.width !== pixels.width || canvas.height !== pixels.height)
    [canvas.width, canvas.height] = [pixels.width, pixels.height];
  const context = canvas.getContext('2d');
  if (!context) return false;
  const data = new Uint8ClampedArray(pixels.data.length);
  data.set(pixels.data);
  context.putImageData(new ImageData(data, pixels.width, pixels.height), 0, 0);
  return true;
}

/** A frame record of the core as a still, or null. */
export function recordThumbnail(record: unknown): string | null {
  if (!record || typeof record !== 'object') return null;
  const canvas = document.createElement('canvas');
  return putPixels(canvas, convertFrameRecord(record as FrameRecord)) ? canvasSnapshot(canvas) : null;
}

/** The canvas path's picture controls: the fit mode and the colour filter. */
export function canvasLook(
  fitMode: PlayerRuntimePreferences['fitMode'],
  colors: PlayerRuntimePreferences['colorAdjustments'],
): CSSProperties {
  const fit = fitMode === '填充' ? 'cover' : fitMode === '拉伸' ? 'fill' : 'contain';
  const filter = `brightness(${1 + colors.brightness / 100}) saturate(${1 + colors.saturation / 100}) contrast(${1 + colors.contrast / 100}) hue-rotate(${colors.hue}deg)`;
  return { objectFit: fit, filter };
}

/** `ready`: the canvas has drawn a frame of this item. */
export function useCanvasPicture(canvas: RefObject<HTMLCanvasElement | null>, media: MediaItem, pulls: boolean) {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    if (!pulls) return;
    let live = true;
    let frame = 0;
    const pull = () => {
      core
        .getPlaybackCoreVideoFrameBinary()
        .then((reply) => {
          const parsed = reply ? parseBinaryFrame(new Uint8Array(reply)) : null;
          if (live && parsed && putPixels(canvas.current, convertFrame(parsed.header, parsed.planes))) setReady(true);
        })
        .catch(() => {})
        .finally(() => {
          if (live) frame = requestAnimationFrame(pull);
        });
    };
    frame = requestAnimationFrame(pull);
    return () => {
      live = false;
      cancelAnimationFrame(frame);
    };
  }, [canvas, media, pulls]);
  const drawThumbnail = async (at: number) => {
    const record = await core.getPlaybackCoreThumbnail(at).catch(() => null);
    if (record && putPixels(canvas.current, convertFrameRecord(record as unknown as FrameRecord))) setReady(true);
  };
  return { ready, drawThumbnail };
}
