// The player window's side of the main window's music bar: every status of a music item goes to
// "main" as the playback state, and the bar's controls come back as window events.
import { useEffect, useRef } from 'react';
import { emitToWindow, listenEvent } from '../../lib/bridge/bridge';
import type { MediaItem } from '../../lib/media/media-item';

export interface MusicControls {
  toggle: () => void;
  play: () => void;
  previous: () => void;
  next: () => void;
  seek: (seconds: number) => void;
  restore: () => void;
  loop: (on: boolean) => void;
  immersive: () => void;
}

export function useMusicWindowLink(
  media: MediaItem,
  state: { playing: boolean; currentTime: number; duration: number },
  controls: MusicControls,
) {
  const music = media.kind === '音乐';
  const { playing, currentTime, duration } = state;
  useEffect(() => {
    if (!music) return;
    emitToWindow('main', 'ovidra:playback-state', { media, playing, currentTime, duration }).catch(() => {});
  }, [music, media, playing, currentTime, duration]);

  const latest = useRef(controls);
  useEffect(() => {
    latest.current = controls;
  });
  useEffect(() => {
    if (!music) return;
    let stop: (() => void) | null = null;
    let live = true;
    void listenEvent<{ action?: string; value?: unknown }>('ovidra:playback-control', (event) => {
      const { action, value } = event.payload ?? {};
      const handlers = latest.current;
      if (action === 'toggle') handlers.toggle();
      else if (action === 'play') handlers.play();
      else if (action === 'previous') handlers.previous();
      else if (action === 'next') handlers.next();
      else if (action === 'restore') handlers.restore();
      else if (action === 'loop') handlers.loop(!!value);
      else if (action === 'immersive') handlers.immersive();
      else if (action === 'seek' && typeof value === 'number' && Number.isFinite(value))
        handlers.seek(Math.max(0, value));
    }).then((unsubscribe) => {
      if (live) stop = unsubscribe;
      else unsubscribe();
    });
    return () => {
      live = false;
      stop?.();
    };
  }, [music]);
}
