// The sound view of the player window ("声音" for a video, "音效" for a song: volume, sound mode,
// audio track, the way into the equaliser) and the ten-band equaliser. The host does the
// processing; this view chooses the settings and the track, the player sends them.
import { useState } from 'react';
import type { AudioTracks } from '../lib/media/audio-tracks';
import { audioOutputLabel, audioTrackLabel, formatGain, MODE_TEXT } from '../lib/media/sound-labels';
import {
  AUDIO_MODES,
  EQUALIZER_BAND_LABELS,
  EQUALIZER_PRESET_IDS,
  EQUALIZER_PRESETS,
  type AudioProcessingSettings,
  type EqualizerPreset,
} from '../lib/storage/player-preferences';
import './SoundPanel.css';

interface Props {
  kind: 'video' | 'music';
  audio: AudioProcessingSettings;
  onAudio: (next: AudioProcessingSettings) => void;
  volume: number;
  muted: boolean;
  /** Moving the slider unmutes. */
  onVolume: (volume: number) => void;
  tracks: AudioTracks;
  /** The settings menu the view was opened from ("返回设置"), when there is one. */
  onBack?: () => void;
}

export function SoundPanel({ kind, audio, onAudio, volume, muted, onVolume, tracks, onBack }: Props) {
  const [view, setView] = useState<'sound' | 'equalizer'>('sound');
  const title = kind === 'video' ? '声音' : '音效';
  const mode = MODE_TEXT[audio.mode];
  const usesEqualizer = audio.mode === 'original' && audio.equalizerEnabled;
  if (view === 'equalizer') return <EqualizerView audio={audio} onAudio={onAudio} onBack={() => setView('sound')} />;
  return (
    <section className="music-sound-panel" aria-label={title}>
      {onBack && (
        <button type="button" className="music-sound-back" onClick={onBack}>
          返回设置
        </button>
      )}
      <h3>{title}</h3>
      <label className="music-sound-row">
        <span>音量</span>
        <output>{muted ? '0%' : `${Math.round(volume * 100)}%`}</output>
        <input
          type="range"
          aria-label="音量"
          min={0}
          max={1}
          step={0.01}
          value={muted ? 0 : volume}
          onChange={(event) => onVolume(Number(event.target.value))}
        />
      </label>
      <div className="music-sound-modes" role="group" aria-label="声音模式">
        <span>声音模式</span>
        {AUDIO_MODES.map((id) => (
          <button
            key={id}
            type="button"
            aria-pressed={audio.mode === id}
            onClick={() => onAudio({ ...audio, mode: id })}
          >
            {MODE_TEXT[id].label}
          </button>
        ))}
      </div>
      <div className="music-sound-fact">
        <span>当前处理</span>
        <strong>{mode.label}</strong>
        <small>{usesEqualizer ? `10 段均衡器 · ${EQUALIZER_PRESETS[audio.equalizerPreset].label}` : mode.text}</small>
      </div>
      <div className="music-sound-track">
        <span>音轨</span>
        {tracks.tracks === null ? (
          <small>正在读取真实音轨…</small>
        ) : tracks.tracks.length === 0 ? (
          <small>当前媒体没有可切换音轨</small>
        ) : tracks.tracks.length === 1 ? (
          <small>{`${audioOutputLabel(tracks.tracks[0])} · 当前媒体仅包含一条音轨`}</small>
        ) : (
          <label>
            <small>{tracks.switching ? '正在切换' : `${tracks.tracks.length} 条可用音轨`}</small>
            <select
              aria-label="音轨"
              value={tracks.selected}
              disabled={tracks.switching}
              onChange={(event) => void tracks.choose(event.target.value)}
            >
              {tracks.tracks.map((track, index) => (
                <option key={track.trackIndex}>{audioTrackLabel(track, index)}</option>
              ))}
            </select>
          </label>
        )}
      </div>
      <button type="button" className="music-sound-link" onClick={() => setView('equalizer')}>
        <span>高级均衡器</span>
        <small>{audio.equalizerEnabled ? `${EQUALIZER_PRESETS[audio.equalizerPreset].label} · 10 段` : '关闭'}</small>
        <em>{audio.equalizerEnabled ? '开' : '关'}</em>
      </button>
    </section>
  );
}

function EqualizerView({
  audio,
  onAudio,
  onBack,
}: {
  audio: AudioProcessingSettings;
  onAudio: (next: AudioProcessingSettings) => void;
  onBack: () => void;
}) {
  const preset = (id: EqualizerPreset) =>
    onAudio(
      id === 'custom'
        ? { ...audio, equalizerEnabled: true, equalizerPreset: 'custom' }
        : { ...audio, equalizerEnabled: true, equalizerPreset: id, bands: [...EQUALIZER_PRESETS[id].bands] },
    );
  const band = (index: number, value: number) =>
    onAudio({
      ...audio,
      equalizerEnabled: true,
      equalizerPreset: 'custom',
      bands: audio.bands.map((old, at) => (at === index ? Math.max(-12, Math.min(12, value)) : old)),
    });
  return (
    <section className="music-sound-panel music-equalizer" aria-label="均衡器">
      <header>
        <button type="button" className="music-sound-back" onClick={onBack}>
          返回声音设置
        </button>
        <h3>均衡器</h3>
      </header>
      <button
        type="button"
        className="music-sound-link"
        role="switch"
        aria-checked={audio.equalizerEnabled}
        onClick={() => onAudio({ ...audio, equalizerEnabled: !audio.equalizerEnabled })}
      >
        <span>10 段均衡器</span>
        <em>{audio.equalizerEnabled ? '开' : '关'}</em>
      </button>
      <label className="music-sound-row">
        <span>预设</span>
        <select
          aria-label="预设"
          value={audio.equalizerPreset}
          onChange={(event) => preset(event.target.value as EqualizerPreset)}
        >
          {EQUALIZER_PRESET_IDS.map((id) => (
            <option key={id} value={id}>
              {EQUALIZER_PRESETS[id].label}
            </option>
          ))}
        </select>
      </label>
      <ol className={'music-equalizer-bands' + (audio.equalizerEnabled ? '' : ' is-disabled')}>
        {EQUALIZER_BAND_LABELS.map((label, index) => (
          <li key={label}>
            <output>{formatGain(audio.bands[index])}</output>
            <input
              type="range"
              aria-label={`${label} Hz`}
              min={-12}
              max={12}
              step={0.5}
              value={audio.bands[index]}
              disabled={!audio.equalizerEnabled}
              onChange={(event) => band(index, Number(event.target.value))}
            />
            <span>{`${label} Hz`}</span>
          </li>
        ))}
      </ol>
      <button type="button" onClick={() => preset('flat')}>
        恢复平直
      </button>
    </section>
  );
}
