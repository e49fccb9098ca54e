// Backgrounds under the visuals' moving parts, drawn once per size (and colour) into a canvas. A
// moving part repaints what lies under it on every frame: a drawn picture costs a copy there, where
// a gradient costs its whole shading again.
import type { Rgb } from '../../lib/ambient/colour';
import { rgba } from './visual-rules';

// The disc's shadow box: 36 px above the disc, 60 px at the sides, 84 px below (a square, its
// centre 24 px below the disc's).
const SHADOW_BOX = { top: 36, side: 60 } as const;

// The fall-off of a 60 px blur: its stops' insets from the circle's edge, and the colour's opacity
// at each for the disc's shadow and for the halo's glow (nothing at the edge).
const FALL_OFF_INSETS = [90, 60, 45, 30, 15];
const SHADOW_OPACITIES = [0.55, 0.27, 0.17, 0.09, 0.035];
const GLOW_OPACITIES = [1, 0.4, 0.22, 0.1, 0.03];
const GROOVE_WIDTH = 2;
const GROOVE_COLOURS = ['#111', '#1b1b1b'];

// A circle filling the square `box`, its colour falling off towards the edge.
function fallOff(context: CanvasRenderingContext2D, box: number, colour: Rgb, opacities: number[]) {
  const half = box / 2;
  const gradient = context.createRadialGradient(half, half, 0, half, half, half);
  FALL_OFF_INSETS.forEach((inset, index) => {
    gradient.addColorStop(Math.max(0, (half - inset) / half), rgba(colour, opacities[index]));
  });
  gradient.addColorStop(1, rgba(colour, 0));
  context.fillStyle = gradient;
  context.fillRect(0, 0, box, box);
}

// Sizes the canvas to `box` CSS pixels square at `scale` (which also clears it) and draws in CSS pixels.
function begin(context: CanvasRenderingContext2D, box: number, scale: number) {
  const pixels = Math.round(box * scale);
  [context.canvas.width, context.canvas.height] = [pixels, pixels];
  context.setTransform(scale, 0, 0, scale, 0, 0);
}

// The shadow box of a disc `disc` CSS pixels across, at `scale` device pixels per CSS pixel: the
// shadow, then the grooves (2 px rings from the centre out).
export function paintDiscBase(context: CanvasRenderingContext2D, disc: number, scale: number): void {
  const box = disc + 2 * SHADOW_BOX.side;
  begin(context, box, scale);
  fallOff(context, box, { r: 0, g: 0, b: 0 }, SHADOW_OPACITIES);

  const [cx, cy, radius] = [box / 2, SHADOW_BOX.top + disc / 2, disc / 2];
  const grooves = context.createRadialGradient(cx, cy, 0, cx, cy, radius);
  for (let ring = 0; ring * GROOVE_WIDTH < radius; ring++) {
    const colour = GROOVE_COLOURS[ring % 2];
    grooves.addColorStop((ring * GROOVE_WIDTH) / radius, colour);
    grooves.addColorStop(Math.min(1, ((ring + 1) * GROOVE_WIDTH) / radius), colour);
  }
  context.beginPath();
  context.arc(cx, cy, radius, 0, Math.PI * 2);
  context.fillStyle = grooves;
  context.fill();
}

// The halo's glow, `box` CSS pixels across, in `colour`.
export function paintHaloGlow(context: CanvasRenderingContext2D, box: number, scale: number, colour: Rgb): void {
  begin(context, box, scale);
  fallOff(context, box, colour, GLOW_OPACITIES);
}
