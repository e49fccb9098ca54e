// The library's navigation filters over matched entries, each listing whole collections.
import type { LibraryEntry } from '../../lib/commands/library';
import { displayKind, groupCollections, type Collection } from './library-view';

export type NavFilter = 'continue' | 'recent' | 'movie' | 'tv' | 'other' | 'favorite';

export const NAV_FILTERS: readonly { value: NavFilter; label: string }[] = [
  { value: 'continue', label: '继续观看' },
  { value: 'recent', label: '最近添加' },
  { value: 'movie', label: '电影' },
  { value: 'tv', label: '电视剧' },
  { value: 'other', label: '其他' },
  { value: 'favorite', label: '收藏夹' },
];

export interface WatchState {
  favorites: ReadonlySet<string>;
  progress: Readonly<Record<string, number>>;
}

const addedAt = (entry: LibraryEntry) => (typeof entry.addedAt === 'number' ? entry.addedAt : 0);

export function matchedEntries(entries: readonly LibraryEntry[]): LibraryEntry[] {
  return entries.filter((entry) => entry.scrapeState === 'matched').sort((a, b) => addedAt(b) - addedAt(a));
}

export function filteredCollections(
  matched: readonly LibraryEntry[],
  filter: NavFilter,
  watch: WatchState,
): Collection[] {
  const byKind = (kind: string) => groupCollections(matched.filter((entry) => displayKind(entry) === kind));
  const all = () => groupCollections(matched);
  if (filter === 'movie') return byKind('电影');
  if (filter === 'tv') return byKind('电视剧');
  if (filter === 'other') return byKind('其他');
  if (filter === 'favorite')
    return all().filter((collection) => collection.entries.some((entry) => watch.favorites.has(entry.id)));
  if (filter === 'continue') {
    return all().filter((collection) =>
      collection.entries.some((entry) => (watch.progress[entry.id] ?? 0) > 0 && (watch.progress[entry.id] ?? 0) < 1),
    );
  }
  return all();
}
