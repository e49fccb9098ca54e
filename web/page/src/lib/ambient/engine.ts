// The ambient-colour engine: watches the current screen under `root`, picks a source colour (a
// published colour, else a published image, else the most prominent poster) and animates the
// root's colour variables towards its ambient tone. Answers of an older generation are dropped.
import {
  ambientOf,
  cssRgb,
  DEFAULT_COLOUR,
  dominantColour,
  isCool,
  parseAmbientRgb,
  strongOf,
  toHsl,
  vividness,
  type Rgb,
} from './colour';
import { isWebUrl } from '../media/web-url';
import { ImageWatch } from './image-watch';

const SAMPLE = 40;
const ANIMATION_MS = 760;
const DEBOUNCE_MS = 120;
const RETRIES_MS = [100, 250, 500, 800, 1200, 1800, 2500, 3200];
const WATCHED_ATTRIBUTES = ['class', 'hidden', 'src', 'data-ambient-src', 'data-ambient-rgb'];
const CANDIDATE_SELECTORS = [
  '[data-ambient-src] img',
  '[data-movie-backdrop]',
  '[data-player-artwork] img.player-backdrop',
  '.library-poster-card img',
  '.library-intro img',
  '.embedded-poster-card img',
  '.media-card img.poster',
  '.local-poster img',
  'img.poster',
  'img.movie-poster',
];

function visible(element: Element): boolean {
  if (element.closest('[hidden]')) return false;
  const style = getComputedStyle(element);
  if (style.display === 'none' || style.visibility === 'hidden') return false;
  const box = element.getBoundingClientRect();
  return box.width > 0 && box.height > 0;
}

// A source naming a fallback icon: the file or music icon, a file-type icon, the folder.
export function isFallbackSource(src: string): boolean {
  return /icon-file-play\.svg|icon-music\.svg|\/File Type\/|\/folder\.svg/.test(decodeURIComponent(src));
}

function isFallbackImage(image: HTMLImageElement): boolean {
  if (image.classList.contains('is-fallback') || image.closest('.library-poster-placeholder')) return true;
  return isFallbackSource(image.currentSrc || image.src || '');
}

function sampleImage(image: CanvasImageSource): Rgb | null {
  const canvas = document.createElement('canvas');
  canvas.width = SAMPLE;
  canvas.height = SAMPLE;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  if (!context) return null;
  try {
    context.drawImage(image, 0, 0, SAMPLE, SAMPLE);
    return dominantColour(context.getImageData(0, 0, SAMPLE, SAMPLE).data);
  } catch {
    return null; // a cross-origin image cannot be read back
  }
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    if (isWebUrl(url)) image.crossOrigin = 'anonymous';
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('image failed to load'));
    image.src = url;
  });
}

async function colourOfUrl(url: string): Promise<Rgb> {
  try {
    if (/^(asset|file):/i.test(url)) {
      const response = await fetch(url);
      if (!response.ok) throw new Error('not found');
      const objectUrl = URL.createObjectURL(await response.blob());
      try {
        return sampleImage(await loadImage(objectUrl)) ?? DEFAULT_COLOUR;
      } finally {
        URL.revokeObjectURL(objectUrl);
      }
    }
    return sampleImage(await loadImage(url)) ?? DEFAULT_COLOUR;
  } catch {
    return DEFAULT_COLOUR;
  }
}

async function colourOfImage(image: HTMLImageElement): Promise<Rgb> {
  const url = image.currentSrc || image.src;
  // Local-file images come from another origin than the page: drawn directly they taint the canvas
  // (and the web view reports every refused read), so they are sampled from their fetched bytes.
  if (isWebUrl(url) || /^(asset|file):/i.test(url)) return colourOfUrl(url);
  if (image.complete && image.naturalWidth > 0) {
    const sampled = sampleImage(image);
    if (sampled && toHsl(sampled).s > 0.05) return sampled;
  }
  return url ? colourOfUrl(url) : DEFAULT_COLOUR;
}

const sameRgb = (a: Rgb, b: Rgb) => a.r === b.r && a.g === b.g && a.b === b.b;

export function startAmbient(root: HTMLElement, sourceUrl?: string): () => void {
  let alive = true;
  let generation = 0;
  let pendingSource = sourceUrl;
  let current: { primary: Rgb; right: Rgb } | null = null;
  let animation = 0;
  let debounce = 0;
  let retries: number[] = [];
  const watched = new ImageWatch<HTMLImageElement>();

  const screen = () => root.querySelector<HTMLElement>('.screen.is-current, .player-screen');

  const write = (primary: Rgb, right: Rgb) => {
    const { h, s, l } = toHsl(primary);
    root.style.setProperty('--ambient-color', cssRgb(primary));
    root.style.setProperty('--ambient-strong', cssRgb(strongOf(primary)));
    root.style.setProperty('--ambient-right', cssRgb(right));
    root.style.setProperty('--ambient-hue', String(Math.round(h)));
    root.style.setProperty('--ambient-sat', s.toFixed(3));
    root.style.setProperty('--ambient-light', l.toFixed(3));
    root.setAttribute('data-ambient-temperature', isCool(primary) || isCool(right) ? 'cool' : 'base');
  };

  const animateTo = (primary: Rgb, right: Rgb) => {
    cancelAnimationFrame(animation);
    // Already there: every frame of an animation rewrites the root's variables and repaints the
    // whole window, and the shell's own changes ask again several times a second.
    if (current && sameRgb(current.primary, primary) && sameRgb(current.right, right)) return;
    const from = current ?? { primary, right };
    const started = performance.now();
    const blend = (a: Rgb, b: Rgb, t: number): Rgb => ({
      r: Math.round(a.r + (b.r - a.r) * t),
      g: Math.round(a.g + (b.g - a.g) * t),
      b: Math.round(a.b + (b.b - a.b) * t),
    });
    const step = () => {
      if (!alive) return;
      const t = Math.min(1, Math.max(0, (performance.now() - started) / ANIMATION_MS));
      const eased = 1 - (1 - t) ** 3;
      current = { primary: blend(from.primary, primary, eased), right: blend(from.right, right, eased) };
      write(current.primary, current.right);
      if (t < 1) animation = requestAnimationFrame(step);
    };
    animation = requestAnimationFrame(step);
  };

  const settleWith = (g: number, colour: Rgb) => {
    if (!alive || g !== generation) return;
    const ambient = ambientOf(colour);
    animateTo(ambient, ambient);
  };

  const resolve = (g: number) => {
    const area = screen();
    if (!area || !alive || g !== generation) return;
    const published = Array.from(area.querySelectorAll<HTMLElement>('[data-ambient-rgb]'))
      .filter(visible)
      .map((element) => ({ element, colour: parseAmbientRgb(element.getAttribute('data-ambient-rgb')) }))
      .filter((entry): entry is { element: HTMLElement; colour: Rgb } => entry.colour !== null);
    if (published.length > 0) {
      let primary = published[0];
      let right = published[0];
      const centre = (element: HTMLElement) => {
        const box = element.getBoundingClientRect();
        return box.left + box.width / 2;
      };
      for (const entry of published) {
        if (vividness(entry.colour) > vividness(primary.colour)) primary = entry;
        if (centre(entry.element) > centre(right.element)) right = entry;
      }
      animateTo(ambientOf(primary.colour), ambientOf(right.colour));
      return;
    }
    const sourceElement = Array.from(area.querySelectorAll<HTMLElement>('[data-ambient-src]')).find(visible);
    const source = pendingSource ?? sourceElement?.getAttribute('data-ambient-src') ?? null;
    pendingSource = undefined;
    if (source) {
      void colourOfUrl(source).then((colour) => settleWith(g, colour));
      return;
    }
    const seen = new Set<HTMLImageElement>();
    const candidates: HTMLImageElement[] = [];
    for (const selector of CANDIDATE_SELECTORS) {
      for (const image of Array.from(area.querySelectorAll<HTMLImageElement>(selector))) {
        if (seen.has(image) || !(image instanceof HTMLImageElement)) continue;
        seen.add(image);
        if (visible(image) && !isFallbackImage(image)) candidates.push(image);
      }
    }
    if (candidates.length === 0) {
      candidates.push(
        ...Array.from(area.querySelectorAll('img')).filter((image) => visible(image) && !isFallbackImage(image)),
      );
    }
    const chosen = candidates.find((image) => image.complete && image.naturalWidth > 0) ?? candidates[0];
    if (chosen) void colourOfImage(chosen).then((colour) => settleWith(g, colour));
  };

  const watchImages = (g: number) => {
    const area = screen();
    if (!area) return;
    for (const image of watched.watch(area.querySelectorAll('img'), () => resolve(generation))) {
      if (image.complete) setTimeout(() => resolve(g), 0);
    }
  };

  const schedule = () => {
    clearTimeout(debounce);
    debounce = window.setTimeout(() => {
      generation += 1;
      const g = generation;
      retries.forEach(clearTimeout);
      retries = [];
      requestAnimationFrame(() => {
        if (!alive || g !== generation) return;
        watchImages(g);
        resolve(g);
        let delay = 0;
        for (const step of RETRIES_MS) {
          delay += step;
          retries.push(
            window.setTimeout(() => {
              if (!alive || g !== generation) return;
              watchImages(g);
              resolve(g);
            }, delay),
          );
        }
      });
    }, DEBOUNCE_MS);
  };

  const observer = new MutationObserver(schedule);
  observer.observe(root, { subtree: true, childList: true, attributes: true, attributeFilter: WATCHED_ATTRIBUTES });
  const onLoad = () => schedule();
  document.addEventListener('load', onLoad, true);
  schedule();

  return () => {
    alive = false;
    generation += 1;
    observer.disconnect();
    document.removeEventListener('load', onLoad, true);
    watched.clear();
    clearTimeout(debounce);
    retries.forEach(clearTimeout);
    cancelAnimationFrame(animation);
  };
}
