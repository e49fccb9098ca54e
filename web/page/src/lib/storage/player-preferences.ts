// The player's preferences ("ovidra.player-runtime.v1"); every field outside its list reads as its
// default, and an older record's three-knob equalizer becomes the ten bands.
import { clamp, isRecord, oneOf, pageStorage, readJson, roundTo, writeJson, type StorageLike } from './local-store';

export const PLAYER_PREFERENCES_KEY = 'ovidra.player-runtime.v1';

export const AUDIO_MODES = ['original', 'dialogue', 'night', 'deep-bass', 'clear-voice', 'surround'] as const;
export const EQUALIZER_PRESETS = {
  flat: { label: '平直', bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0] },
  bass: { label: '低音增强', bands: [5, 4, 3, 2, 1, 0, 0, 0, 0, 0] },
  bright: { label: '明亮', bands: [0, 0, 0, 0, 0, 0, 1, 2, 3, 2] },
  headphones: { label: '耳机清晰', bands: [1, 1, 0, -1, 0, 1, 2, 1, 0, 0] },
  custom: { label: '自定义', bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0] },
} as const;
export const EQUALIZER_BAND_LABELS = ['31', '62', '125', '250', '500', '1K', '2K', '4K', '8K', '16K'] as const;

export type AudioMode = (typeof AUDIO_MODES)[number];
export type EqualizerPreset = keyof typeof EQUALIZER_PRESETS;

export interface AudioProcessingSettings {
  mode: AudioMode;
  equalizerEnabled: boolean;
  equalizerPreset: EqualizerPreset;
  bands: number[];
}

export interface PlayerRuntimePreferences {
  fitMode: '适应' | '填充' | '拉伸';
  subtitleSize: '标准' | '小' | '大';
  subtitleColor: '#ffffff' | '#ffe36e' | '#7ee7ff';
  subtitlePosition: '底部' | '偏上' | '顶部';
  subtitleOffset: number;
  audioProcessing: AudioProcessingSettings;
  colorAdjustments: { brightness: number; contrast: number; saturation: number; hue: number };
  volume: number;
  muted: boolean;
  playbackMode: '列表循环' | '顺序播放';
  immersiveStyle: ImmersiveStyle;
}

export const IMMERSIVE_STYLE_IDS = ['唱片', '唱片集', '唱片声纹', '极光轨道', '光环封面'] as const;
export type ImmersiveStyle = (typeof IMMERSIVE_STYLE_IDS)[number];
export const EQUALIZER_PRESET_IDS = Object.keys(EQUALIZER_PRESETS) as EqualizerPreset[];
const IMMERSIVE_RENAMES: Record<string, ImmersiveStyle> = {
  氛围: '极光轨道',
  极光帷幕: '极光轨道',
  丝绸声纹: '唱片声纹',
};

const finite = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const gain = (value: unknown) => (finite(value) ? clamp(value, -12, 12) : 0);
const ranged = (value: unknown, low: number, high: number) => (finite(value) ? clamp(value, low, high) : 0);

// The sound settings of a stored record; a current record with bands of another length reads
// its preset's bands.
export function readAudioProcessing(stored: Record<string, unknown>): AudioProcessingSettings {
  const audio = stored.audioProcessing;
  if (isRecord(audio)) {
    const preset = oneOf(audio.equalizerPreset, EQUALIZER_PRESET_IDS, 'flat');
    const bands =
      Array.isArray(audio.bands) && audio.bands.length === 10
        ? audio.bands.map(gain)
        : [...EQUALIZER_PRESETS[preset].bands];
    return {
      mode: oneOf(audio.mode, AUDIO_MODES, 'original'),
      equalizerEnabled: audio.equalizerEnabled === true,
      equalizerPreset: preset,
      bands,
    };
  }
  const older = stored.equalizer;
  if (isRecord(older)) {
    const [bass, mid, treble] = [gain(older.bass), gain(older.mid), gain(older.treble)];
    const bands = [bass, bass, bass, bass, mid, mid, mid, treble, treble, treble];
    const shaped = bands.some((band) => Math.abs(band) >= 0.01);
    return { mode: 'original', equalizerEnabled: shaped, equalizerPreset: shaped ? 'custom' : 'flat', bands };
  }
  return {
    mode: 'original',
    equalizerEnabled: false,
    equalizerPreset: 'flat',
    bands: [...EQUALIZER_PRESETS.flat.bands],
  };
}

export function readImmersiveStyle(stored: unknown): ImmersiveStyle {
  const renamed = typeof stored === 'string' ? (IMMERSIVE_RENAMES[stored] ?? stored) : '';
  return oneOf(renamed, IMMERSIVE_STYLE_IDS, '唱片');
}

export function readPlayerPreferences(storage: StorageLike | null = pageStorage()): PlayerRuntimePreferences {
  const read = readJson(storage, PLAYER_PREFERENCES_KEY);
  const stored = isRecord(read) ? read : {};
  const colors = isRecord(stored.colorAdjustments) ? stored.colorAdjustments : {};
  return {
    fitMode: oneOf(stored.fitMode, ['适应', '填充', '拉伸'] as const, '适应'),
    subtitleSize: oneOf(stored.subtitleSize, ['标准', '小', '大'] as const, '标准'),
    subtitleColor: oneOf(stored.subtitleColor, ['#ffffff', '#ffe36e', '#7ee7ff'] as const, '#ffffff'),
    subtitlePosition: oneOf(stored.subtitlePosition, ['底部', '偏上', '顶部'] as const, '底部'),
    subtitleOffset: finite(stored.subtitleOffset) ? roundTo(clamp(stored.subtitleOffset, -1, 1), 0.1) : 0,
    audioProcessing: readAudioProcessing(stored),
    colorAdjustments: {
      brightness: ranged(colors.brightness, -50, 50),
      contrast: ranged(colors.contrast, -50, 50),
      saturation: ranged(colors.saturation, -100, 100),
      hue: ranged(colors.hue, -180, 180),
    },
    volume: finite(stored.volume) ? clamp(stored.volume, 0, 1) : 1,
    muted: typeof stored.muted === 'boolean' ? stored.muted : false,
    playbackMode: oneOf(stored.playbackMode, ['列表循环', '顺序播放'] as const, '列表循环'),
    immersiveStyle: readImmersiveStyle(stored.immersiveStyle),
  };
}

/** Writes `change` over the record as stored now (fields other writers set stay) and reads it back. */
export function mergePlayerPreferences(
  change: Partial<PlayerRuntimePreferences>,
  storage: StorageLike | null = pageStorage(),
): PlayerRuntimePreferences {
  const stored = readJson(storage, PLAYER_PREFERENCES_KEY);
  writeJson(storage, PLAYER_PREFERENCES_KEY, { ...(isRecord(stored) ? stored : {}), ...change });
  return readPlayerPreferences(storage);
}
