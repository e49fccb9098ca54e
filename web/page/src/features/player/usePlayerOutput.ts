// The player window's speed and sound as the core gets them: the rate, the volume (0 while muted)
// and the sound processing, each sent after a quiet time so that the last value of a burst wins,
// and the sound settings sent again when the core's medium changes (the first got them with the open).
import { useCallback, useEffect, useRef, useState } from 'react';
import { useLatest } from '../../hooks/useLatest';
import { commandErrorText } from '../../lib/commands/errors';
import * as core from '../../lib/commands/playback';
import { mergeDefaultPlaybackRate, readGeneralSettings } from '../../lib/storage/general-settings';
import type { AudioProcessingSettings, PlayerRuntimePreferences } from '../../lib/storage/player-preferences';

// A setter whose value goes to the host after a quiet time; the last value of a burst wins.
function useQuietSender<T>(ms: number, send: (value: T) => void) {
  const latest = useLatest(send);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return useCallback(
    (value: T) => {
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => latest.current(value), ms);
    },
    [ms, latest],
  );
}

export interface OutputHost {
  playable: boolean;
  snapshot: core.PlaybackCoreSnapshot | null;
  audio: AudioProcessingSettings;
  prefer: (change: Partial<PlayerRuntimePreferences>) => void;
  answered: (snapshot: core.PlaybackCoreSnapshot) => void;
  setErrorLine: (text: string) => void;
}

export function usePlayerOutput({ playable, snapshot, audio, prefer, answered, setErrorLine }: OutputHost) {
  const [rate, setRate] = useState(() => readGeneralSettings().defaultPlaybackRate);
  const latest = useLatest({ snapshot, audio });
  const sendRate = useQuietSender<number>(52, (next) =>
    core.setPlaybackCoreRate(next).then(answered, (error) => setErrorLine(commandErrorText(error, '播放速度同步失败'))),
  );
  const sendVolume = useQuietSender<number>(36, (next) =>
    core
      .setPlaybackCoreVolume(next)
      .then(answered, (error) => setErrorLine(commandErrorText(error, '播放音量同步失败'))),
  );
  const canSend = () => playable && latest.current.snapshot?.available === true;
  const changeRate = (next: number) => {
    setRate(next);
    mergeDefaultPlaybackRate(next);
    if (canSend()) sendRate(next);
  };
  const sendAudio = useQuietSender<AudioProcessingSettings>(48, (next) =>
    core
      .setPlaybackCoreAudioProcessing(next.mode, next.equalizerEnabled, next.bands)
      .then(answered, (error) => setErrorLine(commandErrorText(error, '声音设置同步失败'))),
  );
  const changeAudio = (next: AudioProcessingSettings) => {
    prefer({ audioProcessing: next });
    if (canSend()) sendAudio(next);
  };
  // The host's sound chain belongs to its medium: a new one there gets the settings again.
  const mediaPath = snapshot?.mediaPath ?? null;
  const lastMediaPath = useRef<string | null>(null);
  useEffect(() => {
    const previous = lastMediaPath.current;
    lastMediaPath.current = mediaPath ?? previous;
    if (previous && mediaPath && mediaPath !== previous && canSend()) sendAudio(latest.current.audio);
    // Only a change of the medium resends.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mediaPath]);
  const changeVolume = (next: number, mute: boolean) => {
    prefer({ volume: next, muted: mute });
    if (canSend()) sendVolume(mute ? 0 : next);
  };
  return { rate, changeRate, changeAudio, changeVolume };
}
