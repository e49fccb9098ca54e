// What a player window records: `recordPlay` puts the played item into the window's recent list,
// the client-state file and the main window's list (a cloud item's position also goes to the
// drive); favourite marks, found posters and song updates change the same list. Background saves
// fail silently.
import { useLatest } from '../../hooks/useLatest';
import { emitToWindow } from '../../lib/bridge/bridge';
import { reportCloudPlaybackHistory } from '../../lib/commands/cloud';
import { cachePosterData, upsertRecentHistory } from '../../lib/commands/local';
import { recentKey, type MediaItem, type PosterOrigin } from '../../lib/media/media-item';
import { readGeneralSettings } from '../../lib/storage/general-settings';
import type { MusicMediaUpdate } from '../../lib/media/music-stage';
import { mergeRecentEntry, type RecentEntry } from '../../lib/storage/recent-entry';
import { cloudHistoryReport, favoriteEntry, playedEntry, recentWithMusicUpdate } from './play-record';

export const RECENT_UPDATED_EVENT = 'ovidra:recent-updated';

export interface WindowRecent {
  recent: readonly RecentEntry[];
  change: (update: (list: RecentEntry[]) => RecentEntry[]) => void;
}

// The file and the main window learn of a changed entry.
const sendEntry = (entry: RecentEntry) =>
  Promise.all([
    upsertRecentHistory(entry).catch(() => console.warn('最近播放记录保存失败')),
    emitToWindow('main', RECENT_UPDATED_EVENT, entry).catch(() => {}),
  ]);

export function usePlayRecord(recent: WindowRecent | undefined) {
  const latest = useLatest(recent);
  const existingOf = (item: MediaItem) => latest.current?.recent.find((entry) => recentKey(entry) === recentKey(item));
  const recordPlay = async (item: MediaItem, position: number, duration: number) => {
    const { recordPosition } = readGeneralSettings();
    const entry = playedEntry(item, existingOf(item), { position, duration }, recordPosition, Date.now());
    latest.current?.change((current) => mergeRecentEntry(current, entry));
    if (item.cloudPickCode && recordPosition) {
      const { time, watchEnd } = cloudHistoryReport(item.kind, position, duration);
      reportCloudPlaybackHistory(item.cloudPickCode, item.kind, time, watchEnd).catch(() => {});
    }
    await sendEntry(entry);
  };
  // Marked entries are stored one after the other; answers how many items were marked.
  const setFavorite = (items: readonly MediaItem[], favorite: boolean): number => {
    const now = Date.now();
    const changed = items
      .map((item) => favoriteEntry(item, existingOf(item), favorite, now))
      .filter((entry): entry is RecentEntry => entry !== null);
    latest.current?.change((current) => changed.reduce(mergeRecentEntry, current));
    void changed.reduce<Promise<unknown>>(
      (previous, entry) => previous.then(() => sendEntry(entry)),
      Promise.resolve(),
    );
    return changed.length;
  };
  const applyMusicUpdate = (fileId: string, update: MusicMediaUpdate) =>
    latest.current?.change((current) => current.map((entry) => recentWithMusicUpdate(entry, fileId, update)));
  /**
   * A poster found for the item (a frame of the video, the file's own picture): a frame is cached
   * as a file first; the stored entry takes it, and the main window learns of it unless it is the
   * file's own picture. Answers the poster as kept.
   */
  const posterResolved = async (item: MediaItem, image: string, origin: PosterOrigin): Promise<string | null> => {
    if (!item.path && !item.cloudPickCode) return null;
    const poster = image.startsWith('data:image/')
      ? ((await cachePosterData(image).catch(() => null)) ?? image)
      : image;
    const existing = existingOf(item);
    if (existing) {
      const entry = { ...existing, poster, posterOrigin: origin };
      latest.current?.change((current) => mergeRecentEntry(current, entry));
      if (origin !== 'local-native') emitToWindow('main', RECENT_UPDATED_EVENT, entry).catch(() => {});
    }
    return poster;
  };
  const favoriteKeys = new Set(
    (recent?.recent ?? []).filter((entry) => entry.favorite).map((entry) => recentKey(entry)),
  );
  return { recordPlay, setFavorite, applyMusicUpdate, posterResolved, favoriteKeys };
}
