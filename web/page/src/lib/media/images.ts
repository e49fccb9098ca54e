// Image references: which become loadable URLs how, and which posters are placeholders.
import { toAssetUrl } from '../bridge/bridge';
import { isWebUrl } from './web-url';

export const MUSIC_PLACEHOLDER = '/assets/music-cover-placeholder.svg';
export const VIDEO_PLACEHOLDER = '/assets/Video-cover-missing.jpg';
export const PRODUCT_LOGO = '/assets/ovidralogo.png';
const SAMPLE_POSTERS = ['movie%20poster_02.webp', 'movie%20poster_06.webp', 'movie%20poster_09.webp'];

export function resolveImageUrl(value: string): string {
  if (isWebUrl(value) || /^(data:|blob:|asset:)/i.test(value) || value.startsWith('/assets/')) return value;
  if (value.startsWith('/') || /^[a-z]:[\\/]/i.test(value) || value.startsWith('\\\\')) return toAssetUrl(value);
  return '/assets/movie-posters/' + value;
}

// The kind is a media item's ("视频" or "音乐").
export function placeholderPoster(kind: string): string {
  return kind === '音乐' ? MUSIC_PLACEHOLDER : VIDEO_PLACEHOLDER;
}

const PLACEHOLDER_END = /(music-cover-placeholder\.svg|Video-cover-missing\.jpe?g)([?#].*)?$/;
const CLOUD_DEFAULT_PICTURE = /\/static\/plug\/vq\/mobile\/(?:\d+p|default)[^/?#]*\.(?:png|jpe?g|webp)/i;

export function isPlaceholderPoster(value: string | null | undefined): boolean {
  if (!value) return true;
  if (value.includes('icon-file-play.svg') || value.includes('icon-music.svg')) return true;
  if (PLACEHOLDER_END.test(value)) return true;
  if (SAMPLE_POSTERS.some((name) => value === name || value.endsWith('/' + name))) return true;
  return CLOUD_DEFAULT_PICTURE.test(value);
}
