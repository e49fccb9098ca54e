// What the recent page lists: played entries of the last 30 days, grouped by local calendar day.
import { recentKey, recentToMedia, type MediaItem } from '../../lib/media/media-item';
import type { RecentEntry } from '../../lib/storage/recent-entry';

const DAY_MS = 86_400_000;
const WINDOW_MS = 30 * DAY_MS;

export interface RecentRow {
  entry: RecentEntry;
  media: MediaItem;
  key: string;
}

export interface DayGroup {
  label: string;
  rows: RecentRow[];
}

export function recentRows(list: readonly RecentEntry[], now: number): RecentRow[] {
  return list
    .filter((entry) => entry.played && entry.updatedAt >= now - WINDOW_MS)
    .map((entry) => ({ entry, media: recentToMedia(entry), key: recentKey(entry) }));
}

const midnight = (time: number) => {
  const date = new Date(time);
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
};

export function dayLabel(time: number, now: number): string {
  const day = midnight(time);
  const today = midnight(now);
  if (day === today) return '今天';
  if (today - day === DAY_MS) return '昨天';
  const date = new Date(time);
  return `${date.getMonth() + 1}月${date.getDate()}日`;
}

export function dayGroups(rows: readonly RecentRow[], now: number): DayGroup[] {
  const sorted = [...rows].sort((a, b) => b.entry.updatedAt - a.entry.updatedAt);
  const groups: DayGroup[] = [];
  for (const row of sorted) {
    const label = dayLabel(row.entry.updatedAt, now);
    const group = groups.find((candidate) => candidate.label === label);
    if (group) group.rows.push(row);
    else groups.push({ label, rows: [row] });
  }
  return groups;
}

export const MENU_SIZE = { width: 190, height: 166 };

// A menu that would run past the window's edge opens on the other side of the pointer.
export function menuPosition(
  x: number,
  y: number,
  viewport: { width: number; height: number },
): { left: number; top: number } {
  const fit = (coordinate: number, box: number, size: number) =>
    coordinate + box > size ? Math.max(0, Math.min(size - box, coordinate - box)) : coordinate;
  return { left: fit(x, MENU_SIZE.width, viewport.width), top: fit(y, MENU_SIZE.height, viewport.height) };
}

// Music entries with collection information open their album or artist.
export function musicDirectoryKind(entry: RecentEntry): 'album' | 'artist' | null {
  if (entry.kind !== '音乐') return null;
  if (entry.musicCollectionType === 'artist') return 'artist';
  if (entry.musicCollectionType === 'album') return 'album';
  if (entry.musicAlbum) return 'album';
  if (entry.musicArtist) return 'artist';
  return null;
}
