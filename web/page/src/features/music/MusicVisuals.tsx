// The immersive music visuals: the turntable, the water ripples, the aurora rings and the halo.
// Ripples run on the document's animation timeline; the aurora draws at most 15 frames a second.
// Each frame repaints what lies under the parts that move, so those parts stay small and cheap to
// paint: ripples fade by their stroke's opacity (an element's opacity paints it through a layer of
// its own), and the aurora clears and draws only the square its rings reach.
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import type { Rgb } from '../../lib/ambient/colour';
import { musicCoverAccent } from '../../lib/commands/music';
import { resolveImageUrl } from '../../lib/media/images';
import { isWebUrl } from '../../lib/media/web-url';
import { coverCrossOrigin, imagePalette, mix, visualizerPalette, type VisualizerPalette } from './visualizer-palette';
import { paintDiscBase, paintHaloGlow } from './painted-backgrounds';
import { prefersReducedMotion, useSpectrum } from './useSpectrum';
import {
  auroraRadius,
  bandAverage,
  EMPTY_SPECTRUM,
  haloArc,
  haloPalette,
  rgba,
  rippleDetector,
  rippleShape,
  smoothSpectrum,
  type Spectrum,
} from './visual-rules';

export interface VisualProps {
  poster: string;
  playing: boolean;
  fallbackPalette: boolean;
  progress: number;
}

function readCssColour(element: Element | null, name: string): Rgb | null {
  if (!element) return null;
  const numbers = getComputedStyle(element)
    .getPropertyValue(name)
    .match(/\d+(\.\d+)?/g);
  if (!numbers || numbers.length < 3) return null;
  const [r, g, b] = numbers.slice(0, 3).map(Number);
  return { r, g, b };
}

// The palette follows the cover: recomputed once the cover image has loaded.
function usePalette(fallback: boolean, poster: string) {
  const host = useRef<HTMLDivElement>(null);
  const image = useRef<HTMLImageElement>(null);
  const [palette, setPalette] = useState<VisualizerPalette>(() => visualizerPalette(true, null, null, []));
  const [loads, setLoads] = useState(0);
  useEffect(() => {
    const artwork = host.current?.closest('.player-music-artwork') ?? null;
    setPalette(
      visualizerPalette(
        fallback,
        readCssColour(artwork, '--ambient-color'),
        readCssColour(artwork, '--ambient-right'),
        fallback ? [] : imagePalette(image.current),
      ),
    );
  }, [fallback, poster, loads]);
  return { host, image, palette, onLoad: () => setLoads((count) => count + 1) };
}

// A canvas painted by `paint` at its observed size (CSS pixels across, at the pixel density of that
// moment), again only when that size or `key` changes. `observeParent` measures the parent instead.
function usePaintedCanvas(
  paint: (context: CanvasRenderingContext2D, size: number, scale: number) => void,
  key: string,
  observeParent = false,
) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const painter = useRef(paint);
  useEffect(() => {
    painter.current = paint;
  });
  useEffect(() => {
    const element = canvas.current;
    const measured = observeParent ? element?.parentElement : element;
    if (!element || !measured) return;
    let painted = '';
    const observer = new ResizeObserver(([entry]) => {
      const size = entry.contentRect.width;
      const scale = window.devicePixelRatio || 1;
      if (size <= 0 || painted === `${size}@${scale}`) return;
      painted = `${size}@${scale}`;
      const context = element.getContext('2d');
      if (context) painter.current(context, size, scale);
    });
    observer.observe(measured);
    return () => observer.disconnect();
  }, [key, observeParent]);
  return canvas;
}

function Disc({ poster, image, onLoad }: { poster: string; image?: React.Ref<HTMLImageElement>; onLoad?: () => void }) {
  const base = usePaintedCanvas(paintDiscBase, '', true);
  return (
    <div className="music-vinyl">
      <canvas ref={base} className="music-vinyl-base" width={1} height={1} aria-hidden="true" />
      <img
        ref={image}
        src={resolveImageUrl(poster)}
        crossOrigin={coverCrossOrigin(resolveImageUrl(poster))}
        alt=""
        referrerPolicy="no-referrer"
        onLoad={onLoad}
      />
    </div>
  );
}

export function Turntable({ poster, playing }: Pick<VisualProps, 'poster' | 'playing'>) {
  return (
    <div className={'music-turntable' + (playing ? ' is-playing' : '')}>
      <Disc poster={poster} />
      <svg className="music-tonearm" viewBox="0 0 184 248" aria-hidden="true">
        <path d="M 22 22 C 32 78 45 126 79 160 C 99 179 119 192 137 201" />
        <path className="music-tonearm-highlight" d="M 26 27 C 37 82 50 123 82 152" />
      </svg>
    </div>
  );
}

// A ripple's spline easing, the same for both of its segments.
const RIPPLE_EASING = 'cubic-bezier(.16, .72, .24, 1)';

export function WaterRipples({ poster, playing, fallbackPalette }: VisualProps) {
  const { host, image, palette, onLoad } = usePalette(fallbackPalette, poster);
  const circles = useRef<(SVGCircleElement | null)[]>([]);
  const running = useRef<(Animation | null)[]>([]);
  const [detect] = useState(rippleDetector);
  const state = useRef({ colour: 0, started: [0, 0, 0, 0], ends: [0, 0, 0, 0] });
  useSpectrum(playing, (spectrum, now) => {
    const strength = detect(spectrum, now);
    if (strength === null) return;
    const { started, ends } = state.current;
    let index = ends.findIndex((end) => end <= now);
    if (index < 0) index = started.indexOf(Math.min(...started));
    const circle = circles.current[index];
    if (!circle) return;
    const shape = rippleShape(strength);
    const colour = mix(palette.spectrum[state.current.colour % 5], palette.bright, 0.08 + strength * 0.18);
    state.current.colour += 1;
    started[index] = now;
    ends[index] = now + shape.durationMs;
    circle.setAttribute('stroke', rgba(colour, 1));
    circle.setAttribute('stroke-width', shape.strokeWidth.toFixed(2));
    // On the document's timeline, so a ripple moves with the page's frames and asks for none of its own.
    running.current[index]?.cancel();
    running.current[index] = circle.animate(
      [
        { r: '31.5px', strokeOpacity: 0, easing: RIPPLE_EASING },
        { r: '32.6px', strokeOpacity: shape.peakOpacity, offset: 0.08, easing: RIPPLE_EASING },
        { r: `${shape.largestRadius}px`, strokeOpacity: 0 },
      ],
      { duration: Math.round(shape.durationMs), fill: 'forwards' },
    );
  });
  useEffect(() => {
    if (playing) return;
    running.current.forEach((animation) => animation?.cancel());
    running.current = [];
  }, [playing]);
  return (
    <div className="music-water-visualizer" ref={host}>
      {/* The 100-unit box with a margin that holds the widest ripple: the picture's bounds stay
          the same while the ripples grow, so its layer is not laid out again each frame. */}
      <svg viewBox="-5 -5 110 110" aria-hidden="true">
        {[0, 1, 2, 3].map((index) => (
          <circle
            key={index}
            ref={(node) => void (circles.current[index] = node)}
            cx={50}
            cy={50}
            r={31.5}
            fill="none"
            strokeOpacity={0}
          />
        ))}
      </svg>
      <Disc poster={poster} image={image} onLoad={onLoad} />
    </div>
  );
}

export function Aurora({ poster, playing, fallbackPalette }: VisualProps) {
  const { host, image, palette, onLoad } = usePalette(fallbackPalette, poster);
  const canvas = useRef<HTMLCanvasElement>(null);
  const target = useRef<Spectrum>(EMPTY_SPECTRUM);
  const paletteRef = useRef(palette);
  useEffect(() => {
    paletteRef.current = palette;
  }, [palette]);
  useSpectrum(playing, (spectrum) => {
    target.current = spectrum;
  });
  useEffect(() => {
    const element = canvas.current;
    if (!element) return;
    if (!playing) {
      target.current = EMPTY_SPECTRUM;
      [element.width, element.height] = [1, 1];
      return;
    }
    const reduced = prefersReducedMotion();
    const frameMs = reduced ? 200 : 1000 / 15;
    let shown = EMPTY_SPECTRUM;
    let last = 0;
    let frame = 0;
    // The size comes from an observer: reading it in the frame would lay the page out each time.
    let size = { width: 1, height: 1 };
    const observer = new ResizeObserver(([entry]) => {
      if (entry)
        size = {
          width: Math.max(1, Math.round(entry.contentRect.width)),
          height: Math.max(1, Math.round(entry.contentRect.height)),
        };
    });
    observer.observe(element);
    let drawn = 0;
    const draw = (now: number) => {
      frame = requestAnimationFrame(draw);
      if (document.hidden || now - last < frameMs - 1) return;
      last = now;
      shown = smoothSpectrum(shown, target.current, reduced);
      const { width, height } = size;
      if (element.width !== width || element.height !== height) {
        [element.width, element.height] = [width, height];
        drawn = 0;
      }
      const context = element.getContext('2d');
      if (context) drawn = drawAurora(context, width, height, shown, paletteRef.current, drawn);
    };
    frame = requestAnimationFrame(draw);
    return () => {
      cancelAnimationFrame(frame);
      observer.disconnect();
    };
  }, [playing]);
  return (
    <div className="music-visualizer" ref={host}>
      <canvas ref={canvas} width={1} height={1} aria-hidden="true" />
      <Disc poster={poster} image={image} onLoad={onLoad} />
    </div>
  );
}

// Draws one frame over the last, whose rings reached `drawn` px from the centre, and returns how
// far this one's reach: only that square is cleared and repainted.
function drawAurora(
  context: CanvasRenderingContext2D,
  width: number,
  height: number,
  spectrum: Spectrum,
  palette: VisualizerPalette,
  drawn: number,
): number {
  const [cx, cy] = [width / 2, height / 2];
  if (drawn > 0) context.clearRect(cx - drawn, cy - drawn, drawn * 2, drawn * 2);
  context.globalCompositeOperation = 'screen';
  const radius = Math.min(width, height) * 0.272;
  context.lineJoin = 'round';
  let reach = 0;
  let widest = 0;
  const levels = [
    bandAverage(spectrum.bands, 0, 5),
    bandAverage(spectrum.bands, 5, 11),
    bandAverage(spectrum.bands, 11, 16),
  ];
  const transient = Math.min(1, Math.max(0, spectrum.peak - spectrum.energy * 0.52));
  for (let ring = 0; ring < 3; ring++) {
    const level = levels[ring];
    context.beginPath();
    for (let point = 0; point <= 32; point++) {
      const angle = (point / 32) * Math.PI * 2;
      const r = auroraRadius(spectrum.bands, ring, point, radius);
      reach = Math.max(reach, r);
      const [x, y] = [cx + Math.cos(angle) * r, cy + Math.sin(angle) * r];
      if (point === 0) context.moveTo(x, y);
      else context.lineTo(x, y);
    }
    context.closePath();
    const passes: [number, number][] = [
      [0.12 + level * 0.26, 8 - 1.2 * ring + 4 * level],
      [0.34 + 0.62 * level + 0.08 * transient, 1.15 + level * (3.6 - 0.45 * ring)],
    ];
    for (const [alpha, lineWidth] of passes) {
      const gradient = context.createConicGradient(-Math.PI / 2, cx, cy);
      palette.spectrum.forEach((colour, index) => gradient.addColorStop(index / 5, rgba(colour, alpha)));
      gradient.addColorStop(1, rgba(palette.spectrum[0], alpha));
      context.strokeStyle = gradient;
      context.lineWidth = lineWidth;
      context.stroke();
      widest = Math.max(widest, lineWidth);
    }
  }
  context.globalCompositeOperation = 'source-over';
  // Round joins keep each stroke within half its width of the ring; a pixel more for smoothing.
  return Math.ceil(reach + widest / 2 + 1);
}

const accents = new Map<string, Promise<Rgb | null>>();
// Each cover address is asked once per page; failures count as no accent.
function coverAccent(url: string): Promise<Rgb | null> {
  if (!isWebUrl(url)) return Promise.resolve(null);
  let known = accents.get(url);
  if (!known) {
    known = musicCoverAccent(url).catch(() => null);
    accents.set(url, known);
  }
  return known;
}

export function Halo({ poster, playing, fallbackPalette, progress }: VisualProps) {
  const host = useRef<HTMLDivElement>(null);
  const image = useRef<HTMLImageElement>(null);
  const [answer, setAnswer] = useState<{ url: string; accent: Rgb | null } | null>(null);
  const accent = answer?.url === poster ? answer.accent : null;
  const [loads, setLoads] = useState(0);
  const [colours, setColours] = useState(() => haloPalette(true, [], null));
  useEffect(() => {
    let live = true;
    if (!fallbackPalette) void coverAccent(poster).then((value) => live && setAnswer({ url: poster, accent: value }));
    return () => {
      live = false;
    };
  }, [poster, fallbackPalette]);
  useEffect(() => {
    const recompute = () => {
      const artwork = host.current?.closest('.player-music-artwork') ?? null;
      const candidates = accent ? [accent] : imagePalette(image.current);
      setColours(haloPalette(fallbackPalette, candidates, readCssColour(artwork, '--ambient-color')));
    };
    recompute();
    const shell = host.current?.closest('.player-shell');
    let timer = 0;
    const later = () => {
      clearTimeout(timer);
      timer = window.setTimeout(recompute, 180);
    };
    const observer = new MutationObserver(later);
    if (shell) observer.observe(shell, { attributes: true, attributeFilter: ['style'] });
    if (loads > 0) later();
    return () => {
      observer.disconnect();
      clearTimeout(timer);
    };
  }, [accent, fallbackPalette, poster, loads]);
  const [primary, secondary, bright] = colours;
  const arc = haloArc(progress);
  const style = {
    '--halo-primary': rgba(primary, 1),
    '--halo-secondary': rgba(secondary, 1),
    '--halo-bright': rgba(bright, 1),
  } as CSSProperties;
  const glow = usePaintedCanvas(
    (context, box, scale) => paintHaloGlow(context, box, scale, secondary),
    rgba(secondary, 1),
  );
  return (
    <div className={'music-halo-visualizer' + (playing ? ' is-playing' : '')} ref={host} style={style}>
      <canvas ref={glow} className="music-halo-glow" width={1} height={1} aria-hidden="true" />
      <svg viewBox="0 0 100 100" aria-hidden="true">
        <circle className="music-halo-track" cx={50} cy={50} r={47} fill="none" />
        <path className="music-halo-progress-glow" d={arc} fill="none" />
        <path className="music-halo-progress" d={arc} fill="none" />
      </svg>
      <div className="music-halo-cover">
        <img
          ref={image}
          src={resolveImageUrl(poster)}
          crossOrigin={coverCrossOrigin(resolveImageUrl(poster))}
          alt=""
          referrerPolicy="no-referrer"
          onLoad={() => setLoads((count) => count + 1)}
        />
      </div>
    </div>
  );
}
