// The music part of the player's stored preferences: sound settings and the immersive style are
// merged into the player's record, leaving its other fields as they are.
import { isRecord, pageStorage, readJson, writeJson } from '../../lib/storage/local-store';
import { PLAYER_PREFERENCES_KEY } from '../../lib/storage/player-preferences';
import { readAudioProcessing, type AudioProcessingSettings } from './sound-settings';

export const IMMERSIVE_STYLES = [
  { id: '唱片', label: '经典唱片', detail: '默认样式，不启用音波分析' },
  { id: '唱片集', label: '唱片集', detail: '播放队列中的封面缓慢循环切换' },
  { id: '唱片声纹', label: '水波涟漪', detail: '节拍触发涟漪向外消散' },
  { id: '极光轨道', label: '极光轨道', detail: '封面幻彩随音阶舒展' },
  { id: '光环封面', label: '光环封面', detail: '进度光环与呼吸封面' },
] as const;
export type ImmersiveStyle = (typeof IMMERSIVE_STYLES)[number]['id'];

const RENAMED: Record<string, ImmersiveStyle> = { 氛围: '极光轨道', 极光帷幕: '极光轨道', 丝绸声纹: '唱片声纹' };

export function readImmersiveStyle(stored: unknown): ImmersiveStyle {
  const known = IMMERSIVE_STYLES.find((style) => style.id === stored);
  if (known) return known.id;
  return (typeof stored === 'string' && RENAMED[stored]) || '唱片';
}

function storedRecord(): Record<string, unknown> {
  const value = readJson(pageStorage(), PLAYER_PREFERENCES_KEY);
  return isRecord(value) ? value : {};
}

export function loadMusicPlayerSettings(): { audio: AudioProcessingSettings; style: ImmersiveStyle } {
  const stored = storedRecord();
  return { audio: readAudioProcessing(stored), style: readImmersiveStyle(stored.immersiveStyle) };
}

export function storeMusicPlayerSetting(field: 'audioProcessing' | 'immersiveStyle', value: unknown): void {
  writeJson(pageStorage(), PLAYER_PREFERENCES_KEY, { ...storedRecord(), [field]: value });
}
