// The music part of the player's stored preferences: sound settings and the immersive style are
// merged into the player's record, leaving its other fields as they are.
import { isRecord, pageStorage, readJson, writeJson } from '../../lib/storage/local-store';
import {
  PLAYER_PREFERENCES_KEY,
  readPlayerPreferences,
  type AudioProcessingSettings,
  type ImmersiveStyle,
} from '../../lib/storage/player-preferences';

export const IMMERSIVE_STYLES: readonly { id: ImmersiveStyle; label: string; detail: string }[] = [
  { id: '唱片', label: '经典唱片', detail: '默认样式，不启用音波分析' },
  { id: '唱片集', label: '唱片集', detail: '播放队列中的封面缓慢循环切换' },
  { id: '唱片声纹', label: '水波涟漪', detail: '节拍触发涟漪向外消散' },
  { id: '极光轨道', label: '极光轨道', detail: '封面幻彩随音阶舒展' },
  { id: '光环封面', label: '光环封面', detail: '进度光环与呼吸封面' },
];

export function loadMusicPlayerSettings(): { audio: AudioProcessingSettings; style: ImmersiveStyle } {
  const { audioProcessing, immersiveStyle } = readPlayerPreferences();
  return { audio: audioProcessing, style: immersiveStyle };
}

export function storeMusicPlayerSetting(field: 'audioProcessing' | 'immersiveStyle', value: unknown): void {
  const stored = readJson(pageStorage(), PLAYER_PREFERENCES_KEY);
  writeJson(pageStorage(), PLAYER_PREFERENCES_KEY, { ...(isRecord(stored) ? stored : {}), [field]: value });
}
