// The player window's audio track choice, kept for the item while the sound view opens and closes.
import { useEffect, useState } from 'react';
import {
  AudioTrackChoice,
  initialAudioTrackState,
  type AudioTracks,
  type AudioTrackState,
  type AudioTrackSteps,
} from '../lib/media/audio-tracks';
import { useLatest } from './useLatest';

/** Takes each media info the player reads (null before the first). */
export function useAudioTracks(info: Record<string, unknown> | null, steps: AudioTrackSteps): AudioTracks {
  const [state, setState] = useState<AudioTrackState>(initialAudioTrackState);
  const latest = useLatest(steps);
  const [choice] = useState(
    () =>
      new AudioTrackChoice(
        {
          playable: () => latest.current.playable(),
          select: (trackIndex) => latest.current.select(trackIndex),
          setErrorLine: (text) => latest.current.setErrorLine(text),
        },
        setState,
      ),
  );
  useEffect(() => {
    if (info) choice.take(info);
  }, [info, choice]);
  return { ...state, choose: (label) => void choice.choose(label) };
}
