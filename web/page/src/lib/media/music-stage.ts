// The player window's music stage: what the player shell hands the music feature's artwork,
// which the page root plugs in (features do not import each other).
import type { AudioTracks } from './audio-tracks';
import type { AudioProcessingSettings } from '../storage/player-preferences';
import type { MediaItem } from './media-item';

/** A view of the stage the player's settings menu asks for; each new nonce asks again. */
export interface MusicStageRequest {
  view: 'sound' | 'style' | 'lyrics-search';
  nonce: number;
}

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
  /** The sound settings; the player stores and sends a change. */
  audio: AudioProcessingSettings;
  onAudio: (next: AudioProcessingSettings) => void;
  /** The item's audio tracks, as the player read them. */
  audioTracks: AudioTracks;
  onSeek: (seconds: number) => void;
  onSelect: (item: MediaItem) => void;
  onError: (text: string) => void;
  onToggle: () => void;
  onPlay: () => void;
  onPrevious: () => void;
  onNext: () => void;
  onRestore: () => void;
  /** The bar's loop switch: list looping on or off. */
  onLoop: (on: boolean) => void;
  onImmersive: () => void;
  /** The sound view, the immersive style view or the lyric search, as the settings menu asked. */
  request?: MusicStageRequest;
}

/** What a rename or a new cover changes on every copy of a song. */
export type MusicMediaUpdate = Partial<
  Pick<
    MediaItem,
    | 'title'
    | 'poster'
    | 'posterOrigin'
    | 'path'
    | 'src'
    | 'cloudFileName'
    | 'musicFileId'
    | 'musicArtist'
    | 'musicAlbum'
  >
>;

/**
 * The music feature's dialogs for a song of the player's playlist: its cover (search or address)
 * and its file name. The player does what follows an applied cover or a rename.
 */
export interface MusicItemDialogProps {
  item: MediaItem;
  mode: 'cover' | 'rename';
  onCover: (url: string) => void;
  /** The fields the renamed song takes, and its new file name. */
  onRenamed: (update: MusicMediaUpdate, name: string) => void;
  onClose: () => void;
}
