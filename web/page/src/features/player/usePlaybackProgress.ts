// Progress reports of the player window: once after the open, from the status poll by the
// progress rule, on demand (`save`, used by the close flows), and when the main window asks for a
// flush before the application exits.
import { useCallback, useEffect, useRef } from 'react';
import { emitToWindow, listenEvent } from '../../lib/bridge/bridge';
import type { PlaybackCoreSnapshot } from '../../lib/commands/playback';
import type { MediaItem } from '../../lib/media/media-item';
import { useLatest } from '../../hooks/useLatest';
import { progressDue, type ProgressMark } from './play-record';
import { hasStarted } from './player-session';

export const FLUSH_REQUEST_EVENT = 'ovidra:playback-progress-flush-request';
export const FLUSHED_EVENT = 'ovidra:playback-progress-flushed';

export type OnPlayed = (position: number, duration: number) => Promise<void>;

export function usePlaybackProgress(media: MediaItem, onPlayed: OnPlayed, shown: () => { position: number; duration: number }) {
  const started = useRef(false);
  const mark = useRef<ProgressMark>({ at: 0, position: 0 });
  const latest = useRef<PlaybackCoreSnapshot | null>(null);
  const report = useLatest(onPlayed);
  const recordable = !!media.path || !!media.cloudPickCode;

  const send = useCallback(
    (position: number, duration: number) => {
      mark.current = { at: Date.now(), position };
      return report.current(position, duration).catch(() => {});
    },
    [report],
  );

  /** Every snapshot passes here; the first that shows playback marks the item started. */
  const observe = useCallback((snapshot: PlaybackCoreSnapshot) => {
    latest.current = snapshot;
    if (hasStarted(snapshot)) started.current = true;
  }, []);

  const afterOpen = useCallback(
    (snapshot: PlaybackCoreSnapshot) => {
      observe(snapshot);
      if (recordable && started.current && snapshot.state !== 'error') void send(snapshot.currentTime, Math.max(snapshot.duration, 1));
    },
    [observe, recordable, send],
  );

  const afterPoll = useCallback(
    (snapshot: PlaybackCoreSnapshot, playing: boolean) => {
      observe(snapshot);
      if (!recordable || !started.current) return;
      if (progressDue(mark.current, snapshot.currentTime, snapshot.duration, playing, Date.now())) void send(snapshot.currentTime, snapshot.duration);
    },
    [observe, recordable, send],
  );

  const shownRef = useLatest(shown);
  /** `saveProgress`: the latest snapshot's position, else the shown one. */
  const save = useCallback(async () => {
    if (!recordable || !started.current) return;
    const fallback = shownRef.current();
    const position = Math.max(0, latest.current?.currentTime ?? fallback.position);
    const duration = Math.max(0, latest.current?.duration ?? fallback.duration);
    await send(position, duration);
  }, [recordable, send, shownRef]);

  useEffect(() => {
    const subscription = listenEvent<unknown>(FLUSH_REQUEST_EVENT, (event) => {
      void save().then(() => emitToWindow('main', FLUSHED_EVENT, event.payload).catch(() => {}));
    });
    return () => void subscription.then((stop) => stop(), () => {});
  }, [save]);

  return { observe, afterOpen, afterPoll, save };
}
