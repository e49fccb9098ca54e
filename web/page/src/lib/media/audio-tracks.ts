// The audio track choice of the player's sound view: which track shows as selected when the media
// info arrives, and a switch of track one at a time.
import { commandErrorText } from '../commands/errors';
import { audioTrackLabel, type AudioTrack } from './sound-labels';

export interface AudioTrackState {
  /** null until the media info arrived. */
  tracks: AudioTrack[] | null;
  selected: string;
  switching: boolean;
}

/** What the sound view shows of the choice and how it chooses. */
export interface AudioTracks extends AudioTrackState {
  choose: (label: string) => void;
}

export const initialAudioTrackState = (): AudioTrackState => ({ tracks: null, selected: '', switching: false });

/** The label shown selected: the track marked selected, else the one at audioSelectedIndex, else the first. */
export function selectedAudioLabel(tracks: readonly AudioTrack[], audioSelectedIndex: unknown): string {
  const marked = tracks.findIndex((track) => track.selected);
  const position =
    marked >= 0
      ? marked
      : typeof audioSelectedIndex === 'number' && tracks[audioSelectedIndex]
        ? audioSelectedIndex
        : 0;
  return tracks[position] ? audioTrackLabel(tracks[position], position) : '';
}

export interface AudioTrackSteps {
  playable: () => boolean;
  /** Switches the core player's track (on the player's command queue) and takes its snapshot. */
  select: (trackIndex: number) => Promise<void>;
  setErrorLine: (text: string) => void;
}

export class AudioTrackChoice {
  state: AudioTrackState = initialAudioTrackState();

  constructor(
    private readonly steps: AudioTrackSteps,
    private readonly changed: (state: AudioTrackState) => void,
  ) {}

  private update(change: Partial<AudioTrackState>) {
    this.state = { ...this.state, ...change };
    this.changed(this.state);
  }

  /** Media info of the item: its tracks and the one selected. */
  take(info: { audioTracks?: unknown; audioSelectedIndex?: unknown }) {
    const tracks = Array.isArray(info.audioTracks) ? (info.audioTracks as AudioTrack[]) : [];
    this.update({ tracks, selected: selectedAudioLabel(tracks, info.audioSelectedIndex) });
  }

  /** Ignored while a switch runs or for a label not in the list; without a playable source only the label changes. */
  async choose(label: string): Promise<void> {
    const tracks = this.state.tracks ?? [];
    const position = tracks.findIndex((track, index) => audioTrackLabel(track, index) === label);
    if (this.state.switching || position < 0) return;
    if (!this.steps.playable()) return this.update({ selected: label });
    this.update({ switching: true });
    try {
      await this.steps.select(tracks[position].trackIndex);
      this.update({ selected: label });
    } catch (error) {
      this.steps.setErrorLine(commandErrorText(error, '切换音轨失败'));
    } finally {
      this.update({ switching: false });
    }
  }
}
