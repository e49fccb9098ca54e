// A player window: fetches the window's item and playlist and asks once for the native video view,
// then shows the player; another item chosen in the window replaces it in place.
import { useEffect, useState, type ComponentType, type ReactNode } from 'react';
import { getPlaybackWindowMedia, initializeNativeVideo, replacePlaybackWindowMedia } from '../../lib/commands/playback';
import type { MediaItem, WindowMediaRecord } from '../../lib/media/media-item';
import type { MusicStageProps } from '../../lib/media/music-stage';
import { PlayerShell } from './PlayerShell';
import { usePlayRecord, type WindowRecent } from './usePlayRecord';

export function PlayerWindow({ loading, MusicStage, recent }: { loading: ReactNode; MusicStage?: ComponentType<MusicStageProps>; recent?: WindowRecent }) {
  const [media, setMedia] = useState<WindowMediaRecord | null>(null);
  // null until the host answered; a failed set-up means the canvas path.
  const [nativeVideo, setNativeVideo] = useState<boolean | null>(null);
  const recordPlay = usePlayRecord(recent);
  useEffect(() => {
    getPlaybackWindowMedia().then(setMedia, () => {});
    initializeNativeVideo().then(
      (available) => setNativeVideo(available === true),
      () => setNativeVideo(false),
    );
  }, []);
  if (!media || nativeVideo === null) return loading;
  const select = (item: MediaItem) => {
    const next = { ...item, playlist: media.playlist };
    setMedia(next);
    replacePlaybackWindowMedia(next).catch(() => {});
  };
  return <PlayerShell key={media.path || media.cloudPickCode || media.src} media={media} nativeVideoAvailable={nativeVideo} onSelectMedia={select} onPlayed={(position, duration) => recordPlay(media, position, duration)} MusicStage={MusicStage} />;
}
