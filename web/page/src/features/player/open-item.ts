// Opening an item in the core player by its kind: a cloud song, a cloud video (in a chosen
// quality) or a local file or address.
import type { PlaybackCoreSnapshot } from '../../lib/commands/playback';
import type { OpenItem, PlayerCommands } from './player-session';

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
