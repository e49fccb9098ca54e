// The music bar's queue and its smooth position: the player window reports a few times a second,
// the bar moves its clock on between reports from the last one.
import { mediaIdentity, type MediaItem } from '../../lib/media/media-item';

export function barDuration(stateDuration: number, item: Pick<MediaItem, 'duration'> | null): number {
  return Math.max(0, stateDuration || item?.duration || 0);
}

export function reportedPosition(currentTime: number, duration: number): number {
  const position = Math.max(0, currentTime);
  return duration > 0 ? Math.min(duration, position) : position;
}

export interface Anchor {
  position: number;
  at: number;
}

export function interpolatedPosition(anchor: Anchor, now: number, duration: number): number {
  return Math.min(duration, anchor.position + Math.max(0, now - anchor.at) / 1000);
}

// The music of the playlist and then the current item, one entry per identity; a later duplicate
// takes the earlier one's place.
export function barQueue(playlist: readonly MediaItem[], current: MediaItem | null): MediaItem[] {
  const order: string[] = [];
  const items = new Map<string, MediaItem>();
  const add = (item: MediaItem) => {
    const key = mediaIdentity(item);
    if (!items.has(key)) order.push(key);
    items.set(key, item);
  };
  playlist.filter((item) => item.kind === '音乐').forEach(add);
  if (current) add(current);
  return order.map((key) => items.get(key) as MediaItem);
}

export function formatBarTime(seconds: number): string {
  const whole = Math.max(0, Math.round(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}
