// The window's one player: the command queue every open, reopen and release of its items runs
// on, and its lifetime.
import { closePlaybackCore } from '../../lib/commands/playback';
import { PlayerLifetime } from './player-lifetime';
import { CommandQueue } from './player-session';

export const playerCommandQueue = new CommandQueue();
export const playerLifetime = new PlayerLifetime(playerCommandQueue, closePlaybackCore);
