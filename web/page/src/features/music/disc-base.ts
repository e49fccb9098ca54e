// The vinyl disc's shadow and grooves, drawn once per size into a canvas under the label. The label
// turns on every frame and each frame repaints what lies under it: a drawn picture costs a copy
// there, where the two gradients cost their whole shading again.

// The shadow's box around the disc: 36 px above, 60 px at the sides, 84 px below (a square, its
// centre 24 px below the disc's).
export const SHADOW_BOX = { top: 36, side: 60 } as const;

// The shadow's fall-off from the box's edge inwards (the blur of a 60 px shadow) and the grooves'
// two 2 px rings.
const SHADOW_STOPS: [number, number][] = [
  [90, 0.55],
  [60, 0.27],
  [45, 0.17],
  [30, 0.09],
  [15, 0.035],
];
const GROOVE_WIDTH = 2;
const GROOVE_COLOURS = ['#111', '#1b1b1b'];

// Paints the shadow box of a disc `disc` CSS pixels across at `scale` device pixels per CSS pixel.
export function paintDiscBase(context: CanvasRenderingContext2D, disc: number, scale: number): void {
  const box = disc + 2 * SHADOW_BOX.side;
  const half = box / 2;
  context.setTransform(scale, 0, 0, scale, 0, 0);
  context.clearRect(0, 0, box, box);

  const shadow = context.createRadialGradient(half, half, 0, half, half, half);
  for (const [inset, alpha] of SHADOW_STOPS) shadow.addColorStop(Math.max(0, (half - inset) / half), `rgba(0, 0, 0, ${alpha})`);
  shadow.addColorStop(1, 'rgba(0, 0, 0, 0)');
  context.fillStyle = shadow;
  context.fillRect(0, 0, box, box);

  const [cx, cy, radius] = [half, SHADOW_BOX.top + disc / 2, disc / 2];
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
