// The main window's record of what plays: the item shown in the music bar, the state the player
// window last reported, the looping choice and whether the music window reported closed. Opening,
// the music bar and the window events all change this one record.
import { useCallback, useRef, useState } from 'react';
import { STOPPED, type MusicBarState } from '../features/music/useMusicBar';
import type { MediaItem } from '../lib/media/media-item';

export function useNowPlaying() {
  const [nowPlaying, setNowPlaying] = useState<MediaItem | null>(null);
  const [state, setState] = useState<MusicBarState>(STOPPED);
  const [looping, setLooping] = useState(false);
  // After the music window reported closed, its late state reports are ignored until music opens again.
  const windowClosed = useRef(false);

  // An item opened from this window: music counts the music window as open again.
  const opened = useCallback((item: MediaItem) => {
    setNowPlaying(item);
    if (item.kind === '音乐') windowClosed.current = false;
  }, []);
  // A music item now plays at its position.
  const playingAt = useCallback(
    (item: MediaItem) => setState({ playing: true, currentTime: item.position ?? 0, duration: item.duration ?? 0 }),
    [],
  );

  // The player went away (the television layout's player page was left): its late reports are dropped.
  const ended = useCallback(() => {
    windowClosed.current = true;
    setNowPlaying(null);
    setState(STOPPED);
  }, []);

  return { nowPlaying, setNowPlaying, state, setState, looping, setLooping, windowClosed, opened, playingAt, ended };
}

export type NowPlaying = ReturnType<typeof useNowPlaying>;
