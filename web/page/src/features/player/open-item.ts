// Opening an item in the core player by its kind: a cloud song, a cloud video (in a chosen
// quality) or a local file or address, through the player commands it is given.
import type { PlaybackCoreSnapshot } from '../../lib/commands/playback';

export interface PlayerCommands {
  openMedia: (path: string) => Promise<PlaybackCoreSnapshot>;
  openCloud: (args: {
    pickCode: string;
    fileName: string;
    qualityId?: string;
    refreshSource: boolean;
    startPosition: number;
  }) => Promise<PlaybackCoreSnapshot>;
  openMusic: (args: {
    pickCode: string;
    fileName: string;
    refreshSource: boolean;
    startPosition: number;
  }) => Promise<PlaybackCoreSnapshot>;
  play: () => Promise<PlaybackCoreSnapshot>;
  pause: () => Promise<PlaybackCoreSnapshot>;
  status: () => Promise<PlaybackCoreSnapshot>;
  seek: (position: number) => Promise<PlaybackCoreSnapshot>;
  setRate: (rate: number) => Promise<PlaybackCoreSnapshot>;
  setVolume: (volume: number) => Promise<PlaybackCoreSnapshot>;
  setAudioProcessing: (audio: SoundSettings) => Promise<PlaybackCoreSnapshot>;
  loadExternalSubtitle: (path: string) => Promise<PlaybackCoreSnapshot>;
}

/** What the sound processing of the host takes. */
export interface SoundSettings {
  mode: string;
  equalizerEnabled: boolean;
  bands: number[];
}

export interface OpenItem {
  title: string;
  kind: string;
  path?: string | null;
  src?: string | null;
  cloudPickCode?: string | null;
  cloudFileName?: string | null;
}

export interface OpenAt {
  /** A cloud file is opened from a fresh address. */
  refreshSource: boolean;
  /** Where a cloud item starts; a local one starts at its beginning. */
  startPosition: number;
  /** A cloud video's quality; a song has none. */
  qualityId?: string | null;
}

export function openItem(item: OpenItem, at: OpenAt, commands: PlayerCommands): Promise<PlaybackCoreSnapshot> {
  if (!item.cloudPickCode) return commands.openMedia(item.path || item.src || '');
  const args = {
    pickCode: item.cloudPickCode,
    fileName: item.cloudFileName || item.title,
    refreshSource: at.refreshSource,
    startPosition: at.startPosition,
  };
  if (item.kind === '音乐') return commands.openMusic(args);
  return commands.openCloud(at.qualityId ? { ...args, qualityId: at.qualityId } : args);
}
