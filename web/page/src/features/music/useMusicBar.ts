// The main window's side of the music that plays in the player window: the bar's requests turned
// into window events, media replacements and plays, the player window's reports and song updates
// taken in, and the space key of the music library page.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { emitToWindow, isInsideApp, listenEvent } from '../../lib/bridge/bridge';
import { musicSetFeaturedTrack } from '../../lib/commands/music';
import { replacePlaybackWindowMedia, type PlaybackPresentation } from '../../lib/commands/playback';
import { adjacentMedia, mediaIdentity, recentKey, type MediaItem } from '../../lib/media/media-item';
import type { MusicMediaUpdate } from '../../lib/media/music-stage';
import type { RecentEntry } from '../../lib/storage/recent-entry';
import { useLatest } from '../../hooks/useLatest';
import { barQueue } from './bar-progress';

export interface MusicBarState {
  playing: boolean;
  currentTime: number;
  duration: number;
}

export type { MusicMediaUpdate };

/** What the shell holds and does for the bar. */
export interface MusicBarHost {
  nowPlaying: MediaItem | null;
  setNowPlaying: (item: MediaItem | null) => void;
  state: MusicBarState;
  setState: (state: MusicBarState) => void;
  playingAt: (item: MediaItem) => void;
  looping: boolean;
  setLooping: (looping: boolean) => void;
  windowClosed: { current: boolean };
  playlist: MediaItem[];
  setPlaylist: (update: (items: MediaItem[]) => MediaItem[]) => void;
  setCurrentMedia: (update: (item: MediaItem | null) => MediaItem | null) => void;
  label: string | null;
  forgetLabel: () => void;
  openMedia: (item: MediaItem, list: readonly MediaItem[], presentation?: PlaybackPresentation) => Promise<void>;
  recent: readonly RecentEntry[];
  changeRecent: (update: (list: RecentEntry[]) => RecentEntry[]) => void;
  recentWithUpdate: (entry: RecentEntry, fileId: string, update: MusicMediaUpdate) => RecentEntry;
  setFavorite: (items: readonly MediaItem[], favorite: boolean) => void;
  /** The bar shows again (the music window reported it is the mini window again) or hides. */
  showBar: () => void;
  hideBar: () => void;
  /** The space key toggles play and pause while this holds (the music library page is shown). */
  spaceToggles: boolean;
}

export const STOPPED: MusicBarState = { playing: false, currentTime: 0, duration: 0 };

// Keys typed into a field, a choice or editable text stay there.
function typesText(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName);
}

export function useMusicBar(host: MusicBarHost) {
  const { nowPlaying, playlist, label, looping, state } = host;
  const latest = useLatest(host);
  // Cover updates by music file id: a cover set anywhere wins over the one an item was opened with.
  const [covers, setCovers] = useState<ReadonlyMap<string, string>>(new Map());

  const applyLocally = useCallback(
    (fileId: string, update: MusicMediaUpdate) => {
      const { setNowPlaying, setPlaylist, setCurrentMedia, changeRecent, recentWithUpdate, nowPlaying } =
        latest.current;
      if (update.poster) setCovers((known) => new Map(known).set(fileId, update.poster as string));
      const apply = <T extends MediaItem>(item: T): T => (item.musicFileId === fileId ? { ...item, ...update } : item);
      if (nowPlaying) setNowPlaying(apply(nowPlaying));
      setPlaylist((items) => items.map(apply));
      setCurrentMedia((item) => item && apply(item));
      changeRecent((list) => list.map((entry) => recentWithUpdate(entry, fileId, update)));
    },
    [latest],
  );

  useEffect(() => {
    const stops: Promise<() => void>[] = [
      // Updates made in the player window arrive here without being sent back.
      listenEvent<{ fileId?: string; update?: MusicMediaUpdate }>('ovidra:music-media-updated', (event) => {
        const { fileId, update } = event.payload ?? {};
        if (fileId && update) applyLocally(fileId, update);
      }),
      listenEvent<{ fileId?: string; url?: string }>('ovidra:music-cover-updated', (event) => {
        const { fileId, url } = event.payload ?? {};
        if (fileId && url) applyLocally(fileId, { poster: url, posterOrigin: 'remote' });
      }),
      listenEvent<{ media?: MediaItem; playing?: boolean; currentTime?: number; duration?: number }>(
        'ovidra:playback-state',
        (event) => {
          const { media, playing, currentTime, duration } = event.payload ?? {};
          const host = latest.current;
          if (!media || media.kind !== '音乐' || host.windowClosed.current) return;
          host.setNowPlaying(media);
          host.setState({
            playing: playing === true,
            currentTime: Number(currentTime) || 0,
            duration: Number(duration) || 0,
          });
        },
      ),
      listenEvent<{ mode?: string }>('ovidra:music-playback-window', (event) => {
        const host = latest.current;
        if (event.payload?.mode === 'mini') {
          host.windowClosed.current = false;
          host.showBar();
        } else if (event.payload?.mode === 'closed') {
          host.windowClosed.current = true;
          if (host.nowPlaying?.kind === '音乐') host.setNowPlaying(null);
          host.setPlaylist(() => []);
          host.forgetLabel();
          host.setState(STOPPED);
        }
      }),
    ];
    return () => stops.forEach((stop) => void stop.then((unsubscribe) => unsubscribe()));
  }, [applyLocally, latest]);

  const queue = useMemo(() => barQueue(playlist, nowPlaying), [playlist, nowPlaying]);
  const favouriteKeys = useMemo(
    () => new Set(host.recent.filter((entry) => entry.favorite).map((entry) => recentKey(entry))),
    [host.recent],
  );

  // Without a known player window the current item opens again (music in the mini window).
  const reopen = useCallback(
    (presentation?: PlaybackPresentation) => {
      const { nowPlaying, playlist, openMedia } = latest.current;
      if (!nowPlaying) return;
      void openMedia(nowPlaying, playlist, presentation ?? (nowPlaying.kind === '音乐' ? 'mini' : 'window'));
    },
    [latest],
  );
  const send = useCallback(
    (action: string, value?: unknown) => {
      const { label, forgetLabel } = latest.current;
      if (!label) return reopen();
      emitToWindow(label, 'ovidra:playback-control', { action, value }).catch(() => {
        forgetLabel();
        reopen();
      });
    },
    [latest, reopen],
  );

  // Another song of the queue replaces the one in the player window, which stays where it is.
  const select = (item: MediaItem) => {
    if (!label) return void host.openMedia(item, playlist, 'mini');
    host.setNowPlaying(item);
    host.setCurrentMedia(() => item);
    host.playingAt(item);
    replacePlaybackWindowMedia({ ...item, playlist }, label).catch(() => {
      host.forgetLabel();
      void host.openMedia(item, playlist, 'mini');
    });
  };
  const control = (action: 'toggle' | 'previous' | 'next' | 'seek', value?: number) => {
    if (action === 'toggle' || action === 'seek') return send(action, value);
    if (!nowPlaying) return;
    const neighbour = adjacentMedia(queue, nowPlaying, action === 'next' ? 1 : -1, looping);
    if (neighbour) select(neighbour);
  };
  // The queue keeps the current song (first when it was taken out); the player window gets the new list.
  const changeQueue = (next: MediaItem[]) => {
    const list =
      nowPlaying && !next.some((item) => mediaIdentity(item) === mediaIdentity(nowPlaying))
        ? [nowPlaying, ...next]
        : next;
    host.setPlaylist(() => list);
    if (label && nowPlaying)
      replacePlaybackWindowMedia({ ...nowPlaying, position: state.currentTime, playlist: list }, label).catch(
        host.forgetLabel,
      );
  };
  const applyUpdate = (fileId: string, update: MusicMediaUpdate, broadcast = true) => {
    applyLocally(fileId, update);
    if (broadcast && label && isInsideApp()) {
      emitToWindow(label, 'ovidra:music-media-updated', { fileId, update }).catch(() => {});
      if (update.poster)
        emitToWindow(label, 'ovidra:music-cover-updated', { fileId, url: update.poster }).catch(() => {});
    }
  };

  const spaceToggles = host.spaceToggles && nowPlaying !== null;
  useEffect(() => {
    if (!spaceToggles) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.code !== 'Space' || event.repeat || typesText(event.target)) return;
      event.preventDefault();
      send('toggle');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [spaceToggles, send]);

  return {
    nowPlaying,
    queue,
    state,
    looping,
    covers,
    isLiked: (item: MediaItem) => favouriteKeys.has(recentKey(item)),
    select,
    control,
    hide: host.hideBar,
    openPlayer: () => (label ? send('restore') : reopen('window')),
    setLiked: (items: MediaItem[], liked: boolean) => host.setFavorite(items, liked),
    recommend: async (item: MediaItem) => {
      if (!item.musicFileId) throw { message: '当前音频尚未进入音乐库索引' };
      await musicSetFeaturedTrack(item.musicFileId, true);
    },
    clearQueue: () => changeQueue(nowPlaying ? [nowPlaying] : []),
    removeFromQueue: (item: MediaItem) =>
      changeQueue(playlist.filter((entry) => mediaIdentity(entry) !== mediaIdentity(item))),
    toggleLooping: () => {
      send('loop', looping ? 0 : 1);
      host.setLooping(!looping);
    },
    applyUpdate,
  };
}

export type MusicBar = ReturnType<typeof useMusicBar>;
