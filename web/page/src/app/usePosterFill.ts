// While the home or recent page shows, fills in missing posters of recent entries (the program's
// extracted poster of a local file, the cloud thumbnail) and the positions the cloud remembers.
// Each path and pick code is tried once per page lifetime; any change restarts the wait.
import { useEffect, useRef } from 'react';
import { getCloudPlaybackHistory, getCloudThumbnail, type SessionSnapshot } from '../lib/commands/cloud';
import { cachePosterData, getLocalMediaPoster, upsertRecentHistory } from '../lib/commands/local';
import { toAssetUrl } from '../lib/bridge/bridge';
import { isVideoPath } from '../lib/media/extensions';
import { isPlaceholderPoster } from '../lib/media/images';
import type { PosterOrigin } from '../lib/media/media-item';
import { captureVideoFrame } from '../lib/media/snapshot';
import { mergeRecentEntry, type RecentEntry } from '../lib/storage/recent-entry';
import type { Page } from './navigation';
import type { RecentList } from './useRecentList';

const WAIT_MS = 1200;

async function localPoster(path: string): Promise<{ poster: string; origin: PosterOrigin } | null> {
  const extracted = await getLocalMediaPoster(path).catch(() => null);
  if (extracted) return { poster: extracted, origin: 'local-native' };
  if (!isVideoPath(path)) return null;
  const frame = await captureVideoFrame(toAssetUrl(path));
  if (!frame) return null;
  const cached = frame.startsWith('data:image/') ? await cachePosterData(frame).catch(() => null) : null;
  return { poster: cached ?? frame, origin: 'video-frame' };
}

export function usePosterFill(page: Page, recent: RecentList, session: SessionSnapshot): void {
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
          const found = await localPoster(path);
          if (cancelled || !found) continue;
          change((current) => current.map((item) => (item.path === path ? { ...item, poster: found.poster, posterOrigin: found.origin } : item)));
        }
      };
      const cloudPass = async () => {
        for (const entry of cloud) {
          if (cancelled) return;
          const code = entry.cloudPickCode as string;
          triedCodes.current.add(code);
          const history = entry.position === 0 ? await getCloudPlaybackHistory(code, entry.kind).catch(() => null) : null;
          const placeholder = isPlaceholderPoster(entry.poster);
          const thumbnail = placeholder ? await getCloudThumbnail(code, entry.kind, history?.thumb).catch(() => null) : null;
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
          change((current) => mergeRecentEntry(current.filter((item) => item.cloudPickCode !== code || item === entry), updated));
          upsertRecentHistory(updated).catch(() => {});
        }
      };
      void Promise.all([localPass(), cloudPass()]);
    }, WAIT_MS);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [page, list, change, state, retryAfterMs]);
}
