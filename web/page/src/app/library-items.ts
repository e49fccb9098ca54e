// Media items of library entries: a cloud entry plays by its pick code, a local one by its path;
// an entry with neither has no item.
import type { LibraryEntry } from '../lib/commands/library';
import type { MediaItem } from '../lib/media/media-item';
import type { RecentEntry } from '../lib/storage/recent-entry';
import { cloudItem } from './cloud-items';
import { localItem } from './local-items';

export function libraryItem(entry: LibraryEntry, recent: readonly RecentEntry[], recordPosition: boolean): MediaItem | null {
  const title = entry.title || entry.fileName;
  const poster = entry.posterUrl || entry.thumbnail || '';
  if (entry.sourceType === 'cloud115') {
    const pickCode = entry.pickCode || entry.cloudPickCode || '';
    if (!pickCode) return null;
    const item = cloudItem({ id: entry.id, name: entry.fileName, itemType: 'file', pickCode, parentId: entry.cloudParentId ?? null, path: entry.directory ?? null }, recent);
    return { ...item, title, ...(poster ? { poster, posterOrigin: 'metadata' } : {}) };
  }
  if (!entry.sourcePath) return null;
  const item = localItem(entry.sourcePath, recent, recordPosition);
  return { ...item, title, ...(poster ? { poster, posterOrigin: 'metadata' } : {}) };
}

// The entries played together with an entry: the given list, else the files of its source and folder.
export function libraryGroup(entry: LibraryEntry, entries: readonly LibraryEntry[], list?: readonly LibraryEntry[]): LibraryEntry[] {
  if (list && list.length > 0) return [...list];
  return entries.filter((item) => item.sourceId === entry.sourceId && (item.directory ?? '') === (entry.directory ?? '') && item.metadata?.mediaRole !== 'extra');
}
