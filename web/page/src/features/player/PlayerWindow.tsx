// A player window: fetches the window's item and playlist and asks once for the native video view,
// then shows the player; another item chosen in the window replaces it in place. The window's
// favourite marks, featured songs and song updates (a new cover, a rename) are handled here.
import { useEffect, useState, type ComponentType, type ReactNode } from 'react';
import { useLatest } from '../../hooks/useLatest';
import { emitToWindow, isInsideApp, listenEvent } from '../../lib/bridge/bridge';
import { musicSetFeaturedTrack } from '../../lib/commands/music';
import { getPlaybackWindowMedia, initializeNativeVideo, replacePlaybackWindowMedia } from '../../lib/commands/playback';
import { recentKey, type MediaItem, type PosterOrigin, type WindowMediaRecord } from '../../lib/media/media-item';
import type { MusicItemDialogProps, MusicMediaUpdate, MusicStageProps } from '../../lib/media/music-stage';
import { commandErrorText } from '../../lib/commands/errors';
import { withMusicUpdate } from './play-record';
import { PlayerShell } from './PlayerShell';
import { usePlayRecord, type WindowRecent } from './usePlayRecord';
import { readWindowMedia, withPlaylist } from './window-media';
import { playerLifetime } from './window-player';

/** The item and every playlist entry of the song take the update. */
export function updateWindowMedia(
  media: WindowMediaRecord,
  fileId: string,
  update: MusicMediaUpdate,
): WindowMediaRecord {
  return {
    ...withMusicUpdate(media, fileId, update),
    playlist: media.playlist.map((item) => withMusicUpdate(item, fileId, update)),
  };
}

/** Takes a poster found for an item outside the player (a file dropped on the window). */
export type PosterTaker = (item: MediaItem, image: string, origin: PosterOrigin) => void;
/** Subscribes a taker; answers the unsubscribe. */
export type PosterFeed = (taker: PosterTaker) => () => void;

const recommend = async (item: MediaItem) => {
  if (!item.musicFileId) throw { message: '当前音频尚未进入音乐库索引' };
  await musicSetFeaturedTrack(item.musicFileId, true);
};

export function PlayerWindow({
  loading,
  MusicStage,
  MusicItemDialog,
  recent,
  posters,
}: {
  loading: ReactNode;
  MusicStage?: ComponentType<MusicStageProps>;
  MusicItemDialog?: ComponentType<MusicItemDialogProps>;
  recent?: WindowRecent;
  posters?: PosterFeed;
}) {
  const [media, setMedia] = useState<WindowMediaRecord | null>(null);
  // null until the host answered; a failed set-up means the canvas path.
  const [nativeVideo, setNativeVideo] = useState<boolean | null>(null);
  const record = usePlayRecord(recent);
  useEffect(() => {
    // The host hands a reused window its next medium (another video, the next song from the main window).
    const stop = listenEvent<WindowMediaRecord>('ovidra:playback-window-media-updated', ({ payload }) => {
      if (payload) setMedia(withPlaylist(payload));
    });
    readWindowMedia(getPlaybackWindowMedia).then(
      (read) => setMedia((current) => current ?? read),
      (error) => window.alert(commandErrorText(error, '播放窗口媒体信息读取失败')),
    );
    initializeNativeVideo().then(
      (available) => setNativeVideo(available === true),
      () => setNativeVideo(false),
    );
    return () => void stop.then((unlisten) => unlisten());
  }, []);
  // The window's player goes away (an item change only replaces the shell): the core is released.
  useEffect(() => () => void playerLifetime.end(), []);
  const applyRecent = useLatest(record.applyMusicUpdate);
  // The main window's updates of a song are applied here without being sent back.
  useEffect(() => {
    const stop = listenEvent<{ fileId?: string; update?: MusicMediaUpdate }>(
      'ovidra:music-media-updated',
      ({ payload }) => {
        const { fileId, update } = payload ?? {};
        if (!fileId || !update) return;
        setMedia((current) => current && updateWindowMedia(current, fileId, update));
        applyRecent.current(fileId, update);
      },
    );
    return () => void stop.then((unlisten) => unlisten());
  }, [applyRecent]);
  // A poster found for an item goes to its recent entry and, when it is still the window's item, to the item.
  const posterResolved = useLatest(async (item: MediaItem, image: string, origin: PosterOrigin) => {
    const poster = await record.posterResolved(item, image, origin);
    if (!poster) return;
    const key = recentKey(item);
    setMedia((current) =>
      current && recentKey(current) === key ? { ...current, poster, posterOrigin: origin } : current,
    );
  });
  useEffect(
    () => posters?.((item, image, origin) => void posterResolved.current(item, image, origin)),
    [posters, posterResolved],
  );
  if (!media || nativeVideo === null) return loading;
  const selectMedia = (item: MediaItem) => {
    const next = { ...item, playlist: media.playlist };
    setMedia(next);
    replacePlaybackWindowMedia(next).catch(() => {});
  };
  const musicUpdate = (fileId: string, update: MusicMediaUpdate) => {
    setMedia((current) => current && updateWindowMedia(current, fileId, update));
    record.applyMusicUpdate(fileId, update);
    if (!isInsideApp()) return;
    emitToWindow('main', 'ovidra:music-media-updated', { fileId, update }).catch(() => {});
    if (update.poster)
      emitToWindow('main', 'ovidra:music-cover-updated', { fileId, url: update.poster }).catch(() => {});
  };
  return (
    <PlayerShell
      key={media.path || media.cloudPickCode || media.src}
      media={media}
      nativeVideoAvailable={nativeVideo}
      onSelectMedia={selectMedia}
      onPlayed={(position, duration) => record.recordPlay(media, position, duration)}
      favoriteKeys={record.favoriteKeys}
      onSetFavorite={record.setFavorite}
      onSetRecommended={recommend}
      onMusicMediaUpdate={musicUpdate}
      onPosterResolved={(image, origin) => void posterResolved.current(media, image, origin)}
      MusicStage={MusicStage}
      MusicItemDialog={MusicItemDialog}
    />
  );
}
