// The main window's mirror of the music that plays in the player window: the current item and
// queue, the reported state, looping, and the requests of the music bar turned into window events
// and plays.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { emitToWindow, isInsideApp, listenEvent } from '../../lib/bridge/bridge';
import { musicSetFeaturedTrack } from '../../lib/commands/music';
import { adjacentMedia, mediaIdentity, recentKey, type MediaItem } from '../../lib/media/media-item';
import type { PlaybackPresentation } from '../../lib/commands/playback';
import type { MusicMediaUpdate } from '../../lib/media/music-stage';
import type { RecentEntry } from '../../lib/storage/recent-entry';
import { barQueue } from './bar-progress';

export interface MusicBarState {
  playing: boolean;
  currentTime: number;
  duration: number;
}

export type { MusicMediaUpdate };

interface Options {
  currentMedia: MediaItem | null;
  playlist: MediaItem[];
  label: string | null;
  recent: readonly RecentEntry[];
  openMedia: (item: MediaItem, list: readonly MediaItem[], presentation?: PlaybackPresentation) => Promise<void>;
  setFavorite: (keys: string[], favorite: boolean) => void;
}

const STOPPED: MusicBarState = { playing: false, currentTime: 0, duration: 0 };

export function useMusicBar({
  currentMedia,
  playlist: openedPlaylist,
  label,
  recent,
  openMedia,
  setFavorite,
}: Options) {
  const [nowPlaying, setNowPlaying] = useState<MediaItem | null>(null);
  const [playlist, setPlaylist] = useState<MediaItem[]>([]);
  const [state, setState] = useState<MusicBarState>(STOPPED);
  const [looping, setLooping] = useState(false);
  const [hidden, setHidden] = useState(false);
  // After the player window reported closed, its late state reports are ignored.
  const closed = useRef(false);

  // A play started from this window.
  const [opened, setOpened] = useState<MediaItem | null>(null);
  if (currentMedia !== opened) {
    setOpened(currentMedia);
    if (currentMedia?.kind === '音乐') {
      setNowPlaying(currentMedia);
      setPlaylist(openedPlaylist);
      setState({ ...STOPPED, currentTime: currentMedia.position ?? 0 });
    }
  }
  useEffect(() => {
    if (currentMedia?.kind === '音乐') closed.current = false;
  }, [currentMedia]);

  const applyLocally = useCallback((fileId: string, update: MusicMediaUpdate) => {
    const apply = (item: MediaItem) => (item.musicFileId === fileId ? { ...item, ...update } : item);
    setNowPlaying((item) => item && apply(item));
    setPlaylist((items) => items.map(apply));
  }, []);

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
          if (!media || media.kind !== '音乐') return;
          if (closed.current) return;
          setNowPlaying(media);
          setState({
            playing: playing === true,
            currentTime: Number(currentTime) || 0,
            duration: Number(duration) || 0,
          });
        },
      ),
      listenEvent<{ mode?: string }>('ovidra:music-playback-window', (event) => {
        if (event.payload?.mode === 'mini') {
          setHidden(false);
          closed.current = false;
        } else if (event.payload?.mode === 'closed') {
          closed.current = true;
          setNowPlaying(null);
          setPlaylist([]);
          setState(STOPPED);
        }
      }),
    ];
    return () => stops.forEach((stop) => void stop.then((unsubscribe) => unsubscribe()));
  }, [applyLocally]);

  const queue = useMemo(() => barQueue(playlist, nowPlaying), [playlist, nowPlaying]);
  const favouriteKeys = useMemo(
    () => new Set(recent.filter((entry) => entry.favorite).map((entry) => recentKey(entry))),
    [recent],
  );

  const send = useCallback(
    (action: string, value?: unknown) => {
      if (label) emitToWindow(label, 'ovidra:playback-control', { action, value }).catch(() => {});
    },
    [label],
  );
  const select = (item: MediaItem) => void openMedia(item, queue);
  const control = (action: 'toggle' | 'previous' | 'next' | 'seek', value?: number) => {
    if (action === 'toggle' || action === 'seek') {
      if (!label && nowPlaying) return void openMedia(nowPlaying, queue);
      return send(action, value);
    }
    if (!nowPlaying) return;
    const neighbour = adjacentMedia(queue, nowPlaying, action === 'next' ? 1 : -1, looping);
    if (neighbour) select(neighbour);
  };
  const applyUpdate = (fileId: string, update: MusicMediaUpdate, broadcast = true) => {
    applyLocally(fileId, update);
    if (broadcast && label && isInsideApp()) {
      emitToWindow(label, 'ovidra:music-media-updated', { fileId, update }).catch(() => {});
      if (update.poster)
        emitToWindow(label, 'ovidra:music-cover-updated', { fileId, url: update.poster }).catch(() => {});
    }
  };
  return {
    nowPlaying,
    queue,
    state,
    looping,
    hidden,
    isLiked: (item: MediaItem) => favouriteKeys.has(recentKey(item)),
    select,
    control,
    hide: () => setHidden(true),
    openPlayer: () => (label ? send('restore') : nowPlaying && void openMedia(nowPlaying, queue, 'window')),
    setLiked: (items: MediaItem[], liked: boolean) => setFavorite(items.map(recentKey), liked),
    recommend: async (item: MediaItem) => {
      if (!item.musicFileId) throw { message: '当前音频尚未进入音乐库索引' };
      await musicSetFeaturedTrack(item.musicFileId, true);
    },
    clearQueue: () => setPlaylist(nowPlaying ? [nowPlaying] : []),
    removeFromQueue: (item: MediaItem) =>
      setPlaylist((items) => items.filter((entry) => mediaIdentity(entry) !== mediaIdentity(item))),
    toggleLooping: () => {
      send('loop', looping ? 0 : 1);
      setLooping(!looping);
    },
    applyUpdate,
  };
}

export type MusicBar = ReturnType<typeof useMusicBar>;
