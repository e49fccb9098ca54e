// The backdrop of the music artwork: the poster, blurred and shaded, painted once into a small
// canvas that the page scales up. The visuals above it change every frame, and each frame repaints
// what lies under them: a scaled picture costs little there, a blur filter would run every time.
import { useEffect, useRef } from 'react';

const WIDTH = 160;
const HEIGHT = 90;
// The poster's blur, in canvas pixels (about 48 px across the artwork's width).
const BLUR = 7;

function paint(context: CanvasRenderingContext2D, image: HTMLImageElement | null) {
  context.fillStyle = '#070d16';
  context.fillRect(0, 0, WIDTH, HEIGHT);
  if (image && image.naturalWidth > 0 && image.naturalHeight > 0) {
    // Cover the canvas, reaching past its edges so that the blur does not fade them.
    const scale = Math.max((WIDTH + 4 * BLUR) / image.naturalWidth, (HEIGHT + 4 * BLUR) / image.naturalHeight);
    const [width, height] = [image.naturalWidth * scale, image.naturalHeight * scale];
    context.save();
    context.globalAlpha = 0.55;
    context.filter = `blur(${BLUR}px) saturate(1.4)`;
    context.drawImage(image, (WIDTH - width) / 2, (HEIGHT - height) / 2, width, height);
    context.restore();
  }
  const shade = context.createRadialGradient(
    WIDTH * 0.3,
    HEIGHT / 2,
    0,
    WIDTH * 0.3,
    HEIGHT / 2,
    Math.hypot(WIDTH * 0.7, HEIGHT / 2) * 0.7,
  );
  shade.addColorStop(0, 'rgba(7, 13, 22, 0.2)');
  shade.addColorStop(1, 'rgba(7, 13, 22, 0.82)');
  context.fillStyle = shade;
  context.fillRect(0, 0, WIDTH, HEIGHT);
}

export function MusicBackdrop({ src }: { src: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const context = canvas.current?.getContext('2d');
    if (!context) return;
    paint(context, null);
    const image = new Image();
    image.referrerPolicy = 'no-referrer';
    image.onload = () => paint(context, image);
    image.src = src;
    return () => {
      image.onload = null;
    };
  }, [src]);
  return <canvas ref={canvas} className="player-music-backdrop" width={WIDTH} height={HEIGHT} aria-hidden="true" />;
}
