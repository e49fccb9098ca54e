// Progress reports of the player window: once after the open, from the status poll by the
// progress rule, on demand (`save`, used by the close flows), and when the main window asks for a
// flush before the application exits.
import { useCallback, useEffect, useState } from 'react';
import { emitToWindow, listenEvent } from '../../lib/bridge/bridge';
import type { PlaybackCoreSnapshot } from '../../lib/commands/playback';
import type { MediaItem } from '../../lib/media/media-item';
import { useLatest } from '../../hooks/useLatest';
import { ItemProgress } from './item-progress';

export const FLUSH_REQUEST_EVENT = 'ovidra:playback-progress-flush-request';
export const FLUSHED_EVENT = 'ovidra:playback-progress-flushed';

export type OnPlayed = (position: number, duration: number) => Promise<void>;

export function usePlaybackProgress(
  media: MediaItem,
  onPlayed: OnPlayed,
  shown: () => { position: number; duration: number },
) {
  const report = useLatest(onPlayed);
  const [progress] = useState(
    () => new ItemProgress((position, duration) => report.current(position, duration), Date.now),
  );
  const recordable = !!media.path || !!media.cloudPickCode;
  // Each opened item starts afresh (the media object changes only when another item opens).
  const [begun, setBegun] = useState<MediaItem | null>(null);
  if (begun !== media) {
    progress.begin(recordable);
    setBegun(media);
  }

  const observe = useCallback((snapshot: PlaybackCoreSnapshot) => progress.observe(snapshot), [progress]);
  const afterOpen = useCallback((snapshot: PlaybackCoreSnapshot) => void progress.afterOpen(snapshot), [progress]);
  const afterPoll = useCallback(
    (snapshot: PlaybackCoreSnapshot, playing: boolean) => void progress.afterPoll(snapshot, playing),
    [progress],
  );
  const shownRef = useLatest(shown);
  const save = useCallback(() => progress.save(shownRef.current()), [progress, shownRef]);

  useEffect(() => {
    const subscription = listenEvent<unknown>(FLUSH_REQUEST_EVENT, (event) => {
      void save().then(() => emitToWindow('main', FLUSHED_EVENT, event.payload).catch(() => {}));
    });
    return () =>
      void subscription.then(
        (stop) => stop(),
        () => {},
      );
  }, [save]);

  return { observe, afterOpen, afterPoll, save };
}
