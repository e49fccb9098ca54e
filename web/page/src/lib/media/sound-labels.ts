// Labels of the sound view: the modes, presets and audio tracks as the user sees them.
import type { AudioMode } from '../storage/player-preferences';

export const MODE_TEXT: Record<AudioMode, { label: string; text: string }> = {
  original: { label: '原声', text: 'PCM 直通' },
  dialogue: { label: '对白增强', text: '对白频段 +3 dB · -1 dBFS 峰值保护' },
  night: { label: '夜间', text: '3:1 动态压缩 · -1 dBFS 峰值保护' },
  'deep-bass': { label: '超重低音', text: '105 Hz 低架增强 · 自动余量补偿' },
  'clear-voice': { label: '清晰人声', text: '削减浑浊频段 · 提升 2–4 kHz 清晰度' },
  surround: { label: '环绕立体', text: 'Mid/Side 侧声道扩展 · -1 dBFS 峰值保护' },
};

export interface AudioTrack {
  title?: string;
  language?: string;
  codecName?: string;
  channels?: number;
  trackIndex: number;
  selected?: boolean;
}

export function channelLabel(channels: number | undefined): string {
  const known: Record<number, string> = { 1: '单声道', 2: '2.0', 6: '5.1', 8: '7.1' };
  if (channels && known[channels]) return known[channels];
  return channels && channels > 0 ? `${channels} 声道` : '声道未知';
}

export const audioTrackLabel = (track: AudioTrack, position: number) =>
  `${position + 1}. ${track.title || track.language || '未知语言'} · ${track.codecName || '音频'} · ${channelLabel(track.channels)}`;

export const audioOutputLabel = (track: AudioTrack | null) =>
  track
    ? `${track.title || track.language || '默认音轨'} · ${track.codecName || '音频'} · ${channelLabel(track.channels)}`
    : 'Ovidra Core 音频输出';

export const formatGain = (value: number) => `${value > 0 ? '+' : ''}${value.toFixed(1)} dB`;
