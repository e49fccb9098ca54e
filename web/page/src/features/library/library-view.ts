// The film and TV library's listing rules: display kinds, collection keys and collections, the
// episode order, the version score of a file, the saved order and hand reordering, the pager window
// and the posters of the immersion mode. Pure.
import type { LibraryEntry } from '../../lib/commands/library';

export function displayKind(entry: Pick<LibraryEntry, 'kind'>): string {
  const kind = (entry.kind ?? '').trim();
  if (kind.includes('电视')) return '电视剧';
  if (kind.includes('电影')) return '电影';
  return kind || '其他';
}

const isSeries = (entry: LibraryEntry) => displayKind(entry) === '电视剧';
const tmdbIdOf = (entry: LibraryEntry) => (typeof entry.tmdbId === 'number' ? entry.tmdbId : null);

export function collectionKey(entry: LibraryEntry): string {
  const tmdbId = tmdbIdOf(entry);
  if (tmdbId !== null) return (isSeries(entry) ? 'tmdb:tv:' : 'tmdb:movie:') + tmdbId;
  if (!isSeries(entry)) return 'entry:' + entry.id;
  const title = (entry.title ?? '').trim().toLowerCase().replace(/\s+/g, ' ');
  return 'legacy-tv:' + title + ':' + (entry.year ?? '');
}

// The older stored form of a key: "tmdb:" and the id, without the media type.
export function olderKey(key: string): string | null {
  const match = /^tmdb:(?:tv|movie):(.+)$/.exec(key);
  return match ? 'tmdb:' + match[1] : null;
}

export interface EpisodeToken {
  season: number;
  episode: number;
  text: string;
}

export function episodeToken(fileName: string): EpisodeToken | null {
  const match = /S(\d{1,2})E(\d{1,3})/i.exec(fileName);
  if (!match) return null;
  const season = Number(match[1]);
  const episode = Number(match[2]);
  return { season, episode, text: `S${season}E${episode}` };
}

export function episodeCompare(a: Pick<LibraryEntry, 'fileName'>, b: Pick<LibraryEntry, 'fileName'>): number {
  const ta = episodeToken(a.fileName);
  const tb = episodeToken(b.fileName);
  const sa = ta?.season ?? Infinity;
  const sb = tb?.season ?? Infinity;
  if (sa !== sb) return sa < sb ? -1 : 1;
  const ea = ta?.episode ?? Infinity;
  const eb = tb?.episode ?? Infinity;
  if (ea !== eb) return ea < eb ? -1 : 1;
  const na = a.fileName.toLowerCase();
  const nb = b.fileName.toLowerCase();
  return na < nb ? -1 : na > nb ? 1 : 0;
}

export function fileIdentity(entry: LibraryEntry): string {
  const pickCode = typeof entry.pickCode === 'string' ? entry.pickCode : '';
  if (entry.sourceType === 'cloud115' && pickCode) return 'cloud:' + pickCode;
  if (entry.sourceType === 'local' && entry.sourcePath) return 'local:' + entry.sourcePath;
  return 'entry:' + entry.id;
}

const MULTI_SUBTITLE = /(简繁英|简繁|中英|双语)[^/\\]{0,12}字幕/;
const SUBTITLE = /中文字幕|中字|字幕/;
const WEB = /web[ ._-]?dl|webrip/;
const DISC = /bluray|blu-ray|remux/;

export function versionScore(entry: Pick<LibraryEntry, 'directory' | 'fileName'>): number {
  const text = ((entry.directory ?? '') + ' ' + entry.fileName).toLowerCase();
  let score = 0;
  if (MULTI_SUBTITLE.test(text)) score += 80;
  else if (SUBTITLE.test(text)) score += 50;
  if (WEB.test(text)) score += 20;
  if (DISC.test(text)) score -= 5;
  return score;
}

const addedAt = (entry: LibraryEntry) => (typeof entry.addedAt === 'number' ? entry.addedAt : 0);

export interface Collection {
  key: string;
  entries: LibraryEntry[];
  entry: LibraryEntry;
  addedAt: number;
}

// Entries grouped by collection key; each collection's entries in episode order for a series, else
// newest first; the collections newest first.
export function groupCollections(entries: readonly LibraryEntry[]): Collection[] {
  const groups = new Map<string, LibraryEntry[]>();
  for (const entry of entries) {
    const key = collectionKey(entry);
    const list = groups.get(key);
    if (list) list.push(entry);
    else groups.set(key, [entry]);
  }
  const collections = [...groups].map(([key, list]): Collection => {
    const ordered = [...list].sort((a, b) =>
      isSeries(a) && isSeries(b) ? episodeCompare(a, b) : addedAt(b) - addedAt(a),
    );
    return { key, entries: ordered, entry: ordered[0], addedAt: Math.max(...list.map(addedAt)) };
  });
  return collections.sort((a, b) => b.addedAt - a.addedAt);
}

// The saved order: collections it does not place come first (newest first), then the placed ones.
export function applySavedOrder(collections: readonly Collection[], groupOrder: readonly string[]): Collection[] {
  const index = new Map<string, number>();
  groupOrder.forEach((key, at) => !index.has(key) && index.set(key, at));
  const placeOf = (key: string) => index.get(key) ?? index.get(olderKey(key) ?? '');
  const unplaced = collections.filter((collection) => placeOf(collection.key) === undefined);
  const placed = collections.filter((collection) => placeOf(collection.key) !== undefined);
  placed.sort((a, b) => (placeOf(a.key) ?? 0) - (placeOf(b.key) ?? 0));
  return [...unplaced, ...placed];
}

export const isManualOrder = (collections: readonly Collection[], groupOrder: readonly string[]) =>
  collections.some(
    (collection) => groupOrder.includes(collection.key) || groupOrder.includes(olderKey(collection.key) ?? ''),
  );

export const PAGE_SIZE = 30;
export const pageCount = (total: number) => Math.max(1, Math.ceil(total / PAGE_SIZE));

export type PagerItem = number | 'gap';

// The page numbers around the current page, with the first and last and gaps where numbers are left out.
export function pagerItems(page: number, count: number): PagerItem[] {
  const start = Math.max(1, Math.min(page - 2, count - 4));
  const end = Math.min(count, Math.max(page + 2, 5));
  const items: PagerItem[] = [];
  if (start > 1) items.push(1);
  if (start > 2) items.push('gap');
  for (let n = start; n <= end; n++) items.push(n);
  if (end < count - 1) items.push('gap');
  if (end < count) items.push(count);
  return items;
}

export type DropSide = 'before' | 'after';

// The keys with `dragged` moved just before or after `target`; unchanged when either is missing.
export function moveKey(keys: readonly string[], dragged: string, target: string, side: DropSide): string[] {
  if (dragged === target || !keys.includes(dragged) || !keys.includes(target)) return [...keys];
  const rest = keys.filter((key) => key !== dragged);
  const at = rest.indexOf(target) + (side === 'after' ? 1 : 0);
  return [...rest.slice(0, at), dragged, ...rest.slice(at)];
}

// Where a drop lands on a card: clearly above or below its centre decides, else its left or right half.
export function dropSide(
  rect: { left: number; top: number; width: number; height: number },
  x: number,
  y: number,
): DropSide {
  const offset = y - (rect.top + rect.height / 2);
  if (offset < -0.2 * rect.height) return 'before';
  if (offset > 0.2 * rect.height) return 'after';
  return x < rect.left + rect.width / 2 ? 'before' : 'after';
}

export interface ImmersionPoster {
  url: string;
  entry: LibraryEntry;
}

// One poster per collection in the listed order; a picture already used by an earlier one is skipped.
export function immersionPosters(collections: readonly Collection[]): ImmersionPoster[] {
  const seen = new Set<string>();
  return collections.flatMap(({ entry }) => {
    const url = entry.posterUrl || entry.thumbnail || '';
    if (!url || seen.has(url)) return [];
    seen.add(url);
    return [{ url, entry }];
  });
}

export const loopSeconds = (posters: number, speed: number) => Math.max(48, posters * 2.8) / speed;
