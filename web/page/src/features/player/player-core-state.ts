// What the player window shows of its core player: the latest snapshot, the shown position, the
// duration and the play button. Each kind of answer moves them by its own rule; the seek bar's
// hold at a committed target is decided by the seek controller and arrives with the poll.
import type { PlaybackCoreSnapshot } from '../../lib/commands/playback';
import { isPlayingState } from './player-session';

export interface PlayerCoreState {
  snapshot: PlaybackCoreSnapshot | null;
  position: number;
  duration: number;
  playing: boolean;
}

export type PlayerCoreAction =
  /** The open's result: everything follows it, an unknown duration too. */
  | { type: 'opened'; snapshot: PlaybackCoreSnapshot }
  /** A poll: `shownAt` is null while the shown position holds at a committed seek target. */
  | { type: 'polled'; snapshot: PlaybackCoreSnapshot; playing: boolean; shownAt: number | null }
  /** A reopen (reconnect, quality or decoding switch): a duration it does not know yet is kept. */
  | { type: 'reopened'; snapshot: PlaybackCoreSnapshot }
  /** The play button's answer: a buffering item shows as playing. */
  | { type: 'toggled'; snapshot: PlaybackCoreSnapshot }
  /** A seek's answer: the shown position stays where the seek bar put it. */
  | { type: 'seeked'; snapshot: PlaybackCoreSnapshot }
  /** Any other command's answer. */
  | { type: 'answered'; snapshot: PlaybackCoreSnapshot }
  /** The seek bar's drag, a committed target or a chapter's start. */
  | { type: 'moved'; position: number }
  /** The play button of an item that has no core player (or none yet). */
  | { type: 'shown-playing'; playing: boolean | 'flip' };

export const initialPlayerCore = (position: number): PlayerCoreState => ({
  snapshot: null,
  position,
  duration: 0,
  playing: false,
});

const knownDuration = (state: PlayerCoreState, snapshot: PlaybackCoreSnapshot) =>
  snapshot.duration > 0 ? snapshot.duration : state.duration;

export function playerCoreReducer(state: PlayerCoreState, action: PlayerCoreAction): PlayerCoreState {
  switch (action.type) {
    case 'opened': {
      const { snapshot } = action;
      return {
        snapshot,
        position: snapshot.currentTime,
        duration: snapshot.duration,
        playing: snapshot.state === 'playing',
      };
    }
    case 'polled': {
      const { snapshot } = action;
      return {
        snapshot,
        position: action.shownAt ?? state.position,
        duration: snapshot.duration,
        playing: action.playing,
      };
    }
    case 'reopened':
    case 'toggled': {
      const { snapshot } = action;
      const playing = action.type === 'toggled' ? isPlayingState(snapshot.state) : snapshot.state === 'playing';
      return { snapshot, position: snapshot.currentTime, duration: knownDuration(state, action.snapshot), playing };
    }
    case 'seeked':
      return { ...state, snapshot: action.snapshot, duration: knownDuration(state, action.snapshot) };
    case 'answered':
      return { ...state, snapshot: action.snapshot };
    case 'moved':
      return { ...state, position: action.position };
    case 'shown-playing':
      return { ...state, playing: action.playing === 'flip' ? !state.playing : action.playing };
  }
}
