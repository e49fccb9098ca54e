// The player window's music stage: what the player shell hands the music feature's artwork,
// which the page root plugs in (features do not import each other).
import type { MediaItem } from './media-item';

// What a music item shows over the screen.
export interface MusicStageProps {
  media: MediaItem;
  playlist: MediaItem[];
  position: number;
  duration: number;
  playing: boolean;
  volume: number;
  muted: boolean;
  onVolume: (volume: number) => void;
  onSeek: (seconds: number) => void;
  onSelect: (item: MediaItem) => void;
  onError: (text: string) => void;
  onToggle: () => void;
  onPlay: () => void;
  onPrevious: () => void;
  onNext: () => void;
  onRestore: () => void;
}
