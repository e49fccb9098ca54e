// The main window's search over the recent list and the film and TV library: every query token
// must occur; the closest titles come first; eight results at most.
import type { LibraryEntry } from '../lib/commands/library';
import { isAudioPath } from '../lib/media/extensions';
import { placeholderPoster } from '../lib/media/images';
import { recentToMedia, type MediaItem } from '../lib/media/media-item';
import type { RecentEntry } from '../lib/storage/recent-entry';

export interface SearchResult {
  id: string;
  title: string;
  kind: '视频' | '音乐';
  source: string;
  images: string[];
  media?: MediaItem;
  entry?: LibraryEntry;
  text: string;
}

const RESULT_LIMIT = 8;
export const normalizeSearch = (text: string) => text.normalize('NFKC').toLowerCase();

function people(entry: LibraryEntry): string[] {
  const out: string[] = [];
  const director = entry.director as { name?: unknown } | undefined;
  if (typeof director?.name === 'string') out.push(director.name);
  if (Array.isArray(entry.cast)) {
    for (const member of entry.cast as { name?: unknown; role?: unknown }[]) {
      if (typeof member?.name === 'string') out.push(member.name);
      if (typeof member?.role === 'string') out.push(member.role);
    }
  }
  return out;
}

export function searchIndex(recent: readonly RecentEntry[], library: readonly LibraryEntry[]): SearchResult[] {
  const results: SearchResult[] = [];
  const seen = new Set<string>();
  const add = (dedupe: string, result: SearchResult) => {
    if (seen.has(dedupe)) return;
    seen.add(dedupe);
    results.push(result);
  };
  recent.forEach((entry, index) => {
    const media = recentToMedia(entry);
    const text = normalizeSearch([media.title, media.source, media.kind, media.path ?? '', media.src].join(' '));
    add('media:' + media.title + ':' + media.kind + ':' + media.source, {
      id: 'recent:' + (media.path || media.title) + ':' + index,
      title: media.title,
      kind: media.kind,
      source: media.source,
      images: [media.poster].filter(Boolean).concat(placeholderPoster(media.kind)),
      media,
      text,
    });
  });
  for (const entry of library) {
    const title = entry.title || entry.fileName;
    const kind = isAudioPath(entry.fileName) ? '音乐' : '视频';
    const base = entry.sourceType === 'local' ? '本地文件' : '115生活';
    const source = entry.directory ? base + ' / ' + entry.directory : base;
    const fields = [
      title,
      entry.originalTitle ?? '',
      entry.fileName,
      entry.directory ?? '',
      entry.sourcePath ?? '',
      kind,
      String(entry.year ?? ''),
      ...(entry.genres ?? []),
      entry.overview ?? '',
      ...people(entry),
    ];
    add('library:' + normalizeSearch(title) + ':' + normalizeSearch(source) + ':' + kind, {
      id: 'library:' + entry.id,
      title,
      kind,
      source,
      images: [entry.thumbnail, entry.posterUrl, entry.backdropUrl]
        .filter((image): image is string => !!image)
        .concat(placeholderPoster(kind)),
      entry,
      text: normalizeSearch(fields.join(' ')),
    });
  }
  return results;
}

export function searchResults(index: readonly SearchResult[], query: string): SearchResult[] {
  const normalized = normalizeSearch(query.trim());
  const tokens = normalized.split(/\s+/).filter(Boolean);
  if (tokens.length === 0) return [];
  const closeness = (result: SearchResult) => {
    const title = normalizeSearch(result.title);
    if (title === normalized) return 0;
    if (title.startsWith(normalized)) return 1;
    if (title.includes(normalized)) return 2;
    return 3;
  };
  return index
    .filter((result) => tokens.every((token) => result.text.includes(token)))
    .map((result, order) => ({ result, order, rank: closeness(result) }))
    .sort((a, b) => a.rank - b.rank || a.order - b.order)
    .slice(0, RESULT_LIMIT)
    .map(({ result }) => result);
}
