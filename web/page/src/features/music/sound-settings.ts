// The player's sound settings as stored: the current record, or the three-band equaliser of older
// versions expanded onto the ten bands.
export const SOUND_MODES = ['original', 'dialogue', 'night', 'deep-bass', 'clear-voice', 'surround'] as const;
export type SoundMode = (typeof SOUND_MODES)[number];
export const PRESETS = {
  flat: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0],
  bass: [5, 4, 3, 2, 1, 0, 0, 0, 0, 0],
  bright: [0, 0, 0, 0, 0, 0, 1, 2, 3, 2],
  headphones: [1, 1, 0, -1, 0, 1, 2, 1, 0, 0],
} as const;
export type PresetId = keyof typeof PRESETS | 'custom';

export interface AudioProcessingSettings {
  mode: SoundMode;
  equalizerEnabled: boolean;
  equalizerPreset: PresetId;
  bands: number[];
}

const gain = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? Math.max(-12, Math.min(12, value)) : 0);
const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

export function readAudioProcessing(stored: { audioProcessing?: unknown; equalizer?: unknown }): AudioProcessingSettings {
  const current = isRecord(stored.audioProcessing) ? stored.audioProcessing : null;
  const older = isRecord(stored.equalizer) ? stored.equalizer : {};
  const [bass, mid, treble] = [gain(older.bass), gain(older.mid), gain(older.treble)];
  const olderBands = [...Array(4).fill(bass), ...Array(3).fill(mid), ...Array(3).fill(treble)] as number[];
  const olderUsed = olderBands.some((band) => Math.abs(band) >= 0.01);
  const mode = SOUND_MODES.find((id) => id === current?.mode) ?? 'original';
  const preset = (['flat', 'bass', 'bright', 'headphones', 'custom'] as const).find((id) => id === current?.equalizerPreset);
  const storedBands = Array.isArray(current?.bands) && current.bands.length === 10 ? current.bands.map(gain) : null;
  return {
    mode,
    equalizerPreset: preset ?? (current ? 'flat' : olderUsed ? 'custom' : 'flat'),
    bands: storedBands ?? (current ? [...PRESETS.flat] : olderBands),
    equalizerEnabled: current ? current.equalizerEnabled === true : olderUsed,
  };
}
