// `recordPlay` of a player window: the played item goes into the window's recent list, the
// client-state file and the main window's list; a cloud item's position also goes to the drive.
// Background saves fail silently.
import { useLatest } from '../../hooks/useLatest';
import { emitToWindow } from '../../lib/bridge/bridge';
import { reportCloudPlaybackHistory } from '../../lib/commands/cloud';
import { upsertRecentHistory } from '../../lib/commands/local';
import { recentKey, type MediaItem } from '../../lib/media/media-item';
import { readGeneralSettings } from '../../lib/storage/general-settings';
import { mergeRecentEntry, type RecentEntry } from '../../lib/storage/recent-entry';
import { cloudHistoryReport, playedEntry } from './play-record';

export const RECENT_UPDATED_EVENT = 'ovidra:recent-updated';

export interface WindowRecent {
  recent: readonly RecentEntry[];
  change: (update: (list: RecentEntry[]) => RecentEntry[]) => void;
}

export function usePlayRecord(recent: WindowRecent | undefined) {
  const latest = useLatest(recent);
  return async (item: MediaItem, position: number, duration: number) => {
      const { recordPosition } = readGeneralSettings();
      const list = latest.current?.recent ?? [];
      const existing = list.find((entry) => recentKey(entry) === recentKey(item));
      const entry = playedEntry(item, existing, { position, duration }, recordPosition, Date.now());
      latest.current?.change((current) => mergeRecentEntry(current, entry));
      if (item.cloudPickCode && recordPosition) {
        const { time, watchEnd } = cloudHistoryReport(item.kind, position, duration);
        reportCloudPlaybackHistory(item.cloudPickCode, item.kind, time, watchEnd).catch(() => {});
      }
      await Promise.all([
        upsertRecentHistory(entry).catch(() => console.warn('最近播放记录保存失败')),
        emitToWindow('main', RECENT_UPDATED_EVENT, entry).catch(() => {}),
      ]);
  };
}
