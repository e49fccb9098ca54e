// A small core player for the player's unit tests: opens into "ready", plays, pauses and seeks;
// the first frame shows 250 ms after it plays. Every command is logged.
import type { PlaybackCoreSnapshot } from '../../lib/commands/playback';
import type { PlayerCommands, SoundSettings } from './open-item';

export class FakePlayer implements PlayerCommands {
  state = 'idle';
  currentTime = 0;
  duration = 1500;
  firstVideoFrame = false;
  log: string[] = [];
  seekFailures: string[] = [];
  openError: unknown = null;

  private snap(): Promise<PlaybackCoreSnapshot> {
    return Promise.resolve({
      available: true,
      state: this.state,
      currentTime: this.currentTime,
      duration: this.duration,
      firstVideoFrame: this.firstVideoFrame,
    });
  }
  private record(entry: string) {
    this.log.push(entry);
  }
  openMedia = (path: string) => {
    this.record(`open ${path}`);
    if (this.openError) return Promise.reject(this.openError);
    this.state = 'ready';
    return this.snap();
  };
  openCloud = (args: { pickCode: string; qualityId?: string; refreshSource: boolean; startPosition: number }) => {
    this.record(
      `cloud ${args.pickCode}${args.qualityId ? ' q=' + args.qualityId : ''}${args.refreshSource ? ' fresh' : ''} @${args.startPosition}`,
    );
    if (this.openError) return Promise.reject(this.openError);
    this.firstVideoFrame = false;
    this.state = 'ready';
    return this.snap();
  };
  openMusic = (args: { pickCode: string; startPosition: number }) => {
    this.record(`music ${args.pickCode} @${args.startPosition}`);
    this.state = 'ready';
    return this.snap();
  };
  play = () => {
    this.record('play');
    this.state = 'playing';
    setTimeout(() => (this.firstVideoFrame = true), 250);
    return this.snap();
  };
  pause = () => {
    this.record('pause');
    this.state = 'paused';
    return this.snap();
  };
  status = () => this.snap();
  seek = (position: number) => {
    this.record(`seek ${position}`);
    const failure = this.seekFailures.shift();
    if (failure) return Promise.reject({ message: failure });
    this.currentTime = position;
    return this.snap();
  };
  setRate = (rate: number) => (this.record(`rate ${rate}`), this.snap());
  setVolume = (volume: number) => (this.record(`volume ${volume}`), this.snap());
  setAudioProcessing = (audio: SoundSettings) => (
    this.record(`sound ${audio.mode}${audio.equalizerEnabled ? ' eq' : ''}`), this.snap()
  );
  loadExternalSubtitle = (path: string) => (this.record(`subtitle ${path}`), this.snap());
}
