// While the home or recent page shows, fills in missing posters of recent entries (a local file's
// poster by the local chain, the cloud thumbnail) and the positions the cloud remembers; the
// current medium of the same file takes them too.
// Each path and pick code is tried once per page lifetime; any change restarts the wait.
import { useEffect, useRef } from 'react';
import { getCloudPlaybackHistory, getCloudThumbnail, type SessionSnapshot } from '../lib/commands/cloud';
import { upsertRecentHistory } from '../lib/commands/local';
import { isPlaceholderPoster } from '../lib/media/images';
import type { MediaItem } from '../lib/media/media-item';
import { mergeRecentEntry, type RecentEntry } from '../lib/storage/recent-entry';
import { findLocalPoster, type FoundPoster } from './local-poster';
import type { Page } from './navigation';
import type { RecentList } from './useRecentList';

const WAIT_MS = 1200;

export function usePosterFill(
  page: Page,
  recent: RecentList,
  session: SessionSnapshot,
  takeLocalPoster: (path: string, found: FoundPoster) => void,
  patchCurrentMedia: (matches: (media: MediaItem) => boolean, patch: Partial<MediaItem>) => void,
): void {
  const triedPaths = useRef(new Set<string>());
  const triedCodes = useRef(new Set<string>());
  const { state, retryAfterMs } = session;

  useEffect(() => {
    if (state === 'signedIn' || state === 'signedOut') triedCodes.current.clear();
  }, [state]);

  const list = recent.recent;
  const change = recent.change;
  useEffect(() => {
    if (page !== 'home' && page !== 'recent') return;
    let cancelled = false;
    const timer = setTimeout(() => {
      const local = list
        .filter((entry) => entry.path && entry.posterOrigin !== 'metadata' && !triedPaths.current.has(entry.path))
        .slice(0, page === 'home' ? 3 : 12);
      const cloud =
        state === 'signedIn' && !retryAfterMs
          ? list
              .filter((entry) => entry.cloudPickCode && (entry.position === 0 || isPlaceholderPoster(entry.poster)))
              .filter((entry) => !triedCodes.current.has(entry.cloudPickCode as string))
              .slice(0, 6)
          : [];
      const localPass = async () => {
        for (const entry of local) {
          if (cancelled) return;
          const path = entry.path as string;
          triedPaths.current.add(path);
          const found = await findLocalPoster(path, true);
          if (cancelled || !found) continue;
          takeLocalPoster(path, found);
        }
      };
      const cloudPass = async () => {
        for (const entry of cloud) {
          if (cancelled) return;
          const code = entry.cloudPickCode as string;
          triedCodes.current.add(code);
          const history =
            entry.position === 0 ? await getCloudPlaybackHistory(code, entry.kind).catch(() => null) : null;
          const placeholder = isPlaceholderPoster(entry.poster);
          const thumbnail = placeholder
            ? await getCloudThumbnail(code, entry.kind, history?.thumb).catch(() => null)
            : null;
          if (cancelled) return;
          const poster = thumbnail ?? (placeholder ? null : entry.poster);
          if (!poster && !history) continue;
          const updated: RecentEntry = {
            ...entry,
            poster: poster ?? entry.poster,
            posterOrigin: poster && poster !== entry.poster ? 'remote' : entry.posterOrigin,
            position: entry.position === 0 && history ? history.time : entry.position,
            updatedAt: Math.max(entry.updatedAt, (history?.addTime ?? 0) * 1000),
          };
          change((current) =>
            mergeRecentEntry(
              current.filter((item) => item.cloudPickCode !== code || item === entry),
              updated,
            ),
          );
          patchCurrentMedia((media) => media.cloudPickCode === code, {
            poster: updated.poster,
            posterOrigin: updated.posterOrigin,
            position: updated.position,
          });
          upsertRecentHistory(updated).catch(() => {});
        }
      };
      void Promise.all([localPass(), cloudPass()]);
    }, WAIT_MS);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [page, list, change, state, retryAfterMs, takeLocalPoster, patchCurrentMedia]);
}
