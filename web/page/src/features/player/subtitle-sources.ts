// Where the player's subtitles come from: embedded tracks, the cloud drive's matching files, a
// local file, an online download, or AI cues drawn by the page. Loads and track switches run one
// after another on the controller's queue and are confirmed against the core's media info; the
// controller owns the source, label and display flag, the player owns the shown cue.
import { commandErrorText } from '../../lib/commands/errors';
import type { CloudSubtitleItem } from '../../lib/commands/cloud';
import type { PlaybackCoreSnapshot } from '../../lib/commands/playback';
import { isSeekLandingFailureText, isSupersededSeek } from './error-texts';
import { seekWithRetry } from './seek-control';
import {
  confirmSubtitleTrack,
  selectedTrack,
  subtitleTrackLabel,
  type SubtitleMediaInfo,
  type SubtitleTrack,
  type WantedTrack,
} from './subtitle-rules';

export type SubtitleSource = '内嵌' | '云端' | '本地' | '搜索' | 'AI字幕';

export interface CloudSubtitles {
  items: CloudSubtitleItem[];
  loading: boolean;
  error: string;
  reload: number;
}

export interface SubtitleState {
  source: SubtitleSource;
  label: string;
  display: boolean;
  tracks: SubtitleTrack[];
  embedded: SubtitleTrack | null;
  externalPath: string;
  externalTrack: number | null;
  switching: number;
  cloud: CloudSubtitles;
}

export interface SubtitleCommands {
  selectTrack: (index: number) => Promise<PlaybackCoreSnapshot>;
  loadExternal: (path: string) => Promise<PlaybackCoreSnapshot>;
  mediaInfo: () => Promise<SubtitleMediaInfo>;
  seek: (position: number) => Promise<PlaybackCoreSnapshot>;
  cloudSubtitles: (pickCode: string, parentId: string, videoFileName: string) => Promise<CloudSubtitleItem[]>;
  chooseFile: () => Promise<string | null>;
}

export interface SubtitlePlayer {
  playable: () => boolean;
  generation: () => number;
  latest: () => PlaybackCoreSnapshot | null;
  /** Whether a seek of the window is under way or its target still holds. */
  seeking: () => boolean;
  applySnapshot: (snapshot: PlaybackCoreSnapshot) => void;
  clearCue: () => void;
  setErrorLine: (text: string) => void;
  notice: (title: string, message: string) => void;
  sleep: (ms: number) => Promise<void>;
}

export const isEmbeddedTrack = (track: SubtitleTrack) => track.streamIndex > -100000;

export const initialSubtitleState = (): SubtitleState => ({
  source: '内嵌',
  label: '关闭字幕',
  display: true,
  tracks: [],
  embedded: null,
  externalPath: '',
  externalTrack: null,
  switching: 0,
  cloud: { items: [], loading: false, error: '', reload: 0 },
});

const canSeek = (snapshot: PlaybackCoreSnapshot | null) =>
  (snapshot?.projection as { capabilityMatrix?: { canSeek?: boolean } } | null | undefined)?.capabilityMatrix
    ?.canSeek === true;

export class PlayerSubtitles {
  state: SubtitleState = initialSubtitleState();
  private queue: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly commands: SubtitleCommands,
    private readonly player: SubtitlePlayer,
    private readonly changed: (state: SubtitleState) => void,
  ) {}

  update(change: Partial<SubtitleState>) {
    this.state = { ...this.state, ...change };
    this.changed(this.state);
  }

  /** A new item: source, label, tracks, the external file and the cloud list start over. */
  reset() {
    this.update({
      ...initialSubtitleState(),
      cloud: { ...initialSubtitleState().cloud, reload: this.state.cloud.reload },
    });
  }

  // One load or switch at a time; a failure does not stop the ones after it.
  private enqueue<T>(task: () => Promise<T>): Promise<T> {
    const run = this.queue.then(task, task);
    this.queue = run.catch(() => {});
    return run;
  }

  private confirm(wanted: WantedTrack) {
    const generation = this.player.generation();
    return confirmSubtitleTrack(wanted, {
      readInfo: this.commands.mediaInfo,
      generationChanged: () => this.player.generation() !== generation,
      sleep: this.player.sleep,
    });
  }

  /** Media info taken by the player: the embedded selection is remembered and named. */
  takeMediaInfo(info: SubtitleMediaInfo) {
    const tracks = info.subtitleTracks ?? [];
    const selected = selectedTrack({ subtitleTracks: tracks, subtitleSelectedIndex: info.subtitleSelectedIndex });
    if (!selected || !isEmbeddedTrack(selected)) return this.update({ tracks });
    this.update({ tracks, embedded: selected, label: subtitleTrackLabel(selected, tracks.indexOf(selected)) });
  }

  private async switching<T>(work: () => Promise<T>): Promise<T> {
    this.update({ switching: this.state.switching + 1 });
    try {
      return await work();
    } finally {
      this.update({ switching: this.state.switching - 1 });
    }
  }

  async loadExternalSubtitle(path: string, source: SubtitleSource, label: string): Promise<SubtitleTrack> {
    return this.switching(async () => {
      this.player.clearCue();
      const { track, info } = await this.enqueue(async () => {
        this.player.applySnapshot(await this.commands.loadExternal(path));
        return this.confirm({ kind: 'external' });
      });
      this.update({
        tracks: info.subtitleTracks,
        externalPath: path,
        externalTrack: track.trackIndex,
        source,
        label,
        display: true,
      });
      this.player.setErrorLine('');
      return track;
    });
  }

  async selectEmbeddedSubtitle(track: SubtitleTrack, label: string): Promise<void> {
    return this.switching(async () => {
      this.player.clearCue();
      await this.enqueue(async () => {
        const reply = await this.commands.selectTrack(track.trackIndex);
        this.player.applySnapshot(reply);
        const { info } = await this.confirm({ kind: 'index', index: track.trackIndex });
        this.update({ tracks: info.subtitleTracks });
        const position = Math.max(reply.currentTime ?? 0, this.player.latest()?.currentTime ?? 0);
        if (position <= 0.25 || !canSeek(this.player.latest() ?? reply)) return;
        // A seek of the window under way reads the new track from its own target; one to the
        // position read before it would take playback back.
        if (this.player.seeking()) return;
        // Seeking in place makes the new track's cue show at once. A seek or chapter jump of the
        // window asked for while the first try failed owns the position: no retry then.
        try {
          this.player.applySnapshot(
            await seekWithRetry(
              () => this.commands.seek(position),
              (error) => isSeekLandingFailureText(commandErrorText(error, '')),
              this.player.sleep,
              () => !this.player.seeking(),
            ),
          );
        } catch (error) {
          // A newer seek took over the position; its landing brings up the new track's cue.
          if (isSupersededSeek(error) || this.player.seeking()) return;
          this.player.notice(
            '字幕轨道已切换',
            commandErrorText(error, '当前字幕无法即时刷新') + '，下一条字幕会自动显示',
          );
        }
      });
      this.update({ embedded: track, source: '内嵌', label, display: true });
      this.player.setErrorLine('');
    });
  }

  private embeddedTracks() {
    return this.state.tracks.filter(isEmbeddedTrack);
  }

  labelOf(track: SubtitleTrack) {
    return subtitleTrackLabel(track, this.state.tracks.indexOf(track));
  }

  /** Runs a switch, showing its failure on the error line. */
  private attempt(work: () => Promise<unknown>, fallback: string): Promise<void> {
    return work().then(
      () => undefined,
      (error) => this.player.setErrorLine(commandErrorText(error, fallback)),
    );
  }

  chooseEmbedded(track: SubtitleTrack): Promise<void> {
    const label = this.labelOf(track);
    if (!this.player.playable()) return Promise.resolve(this.update({ source: '内嵌', display: true, label }));
    return this.attempt(() => this.selectEmbeddedSubtitle(track, label), '切换字幕轨道失败');
  }

  chooseCloud(item: CloudSubtitleItem): Promise<void> {
    return this.attempt(() => this.loadExternalSubtitle(item.path, '云端', item.label), '切换云端字幕失败');
  }

  /** The source switch; "搜索" and "AI字幕" are handled by their own panels. */
  chooseSource(source: SubtitleSource): Promise<void> {
    if (source === '内嵌') {
      const track = this.state.embedded ?? this.embeddedTracks()[0];
      if (!track || !this.player.playable()) return Promise.resolve(this.update({ source }));
      return this.attempt(() => this.selectEmbeddedSubtitle(track, this.labelOf(track)), '切换内嵌字幕失败');
    }
    if (source === '云端') {
      this.update({ source });
      const first = this.state.cloud.items[0];
      return first ? this.chooseCloud(first) : Promise.resolve();
    }
    if (source === '本地') return this.chooseLocal();
    this.update({ source });
    return Promise.resolve();
  }

  chooseLocal(): Promise<void> {
    return this.attempt(async () => {
      const path = await this.commands.chooseFile();
      if (path && this.player.playable()) await this.loadExternalSubtitle(path, '本地', '本地字幕');
    }, '加载本地字幕失败');
  }

  /** The display switch (and the key C through it). AI cues are drawn by the page: only the flag. */
  setSubtitleVisible(show: boolean): Promise<void> {
    const { source, externalPath, externalTrack, label } = this.state;
    if (source === 'AI字幕')
      return Promise.resolve(this.update({ display: show, label: show ? 'AI字幕' : '关闭字幕' }));
    if (!this.player.playable()) return Promise.resolve(this.update({ display: show }));
    if (!show) {
      return this.attempt(async () => {
        const selected = this.state.tracks.find((track) => track.selected);
        if (selected && isEmbeddedTrack(selected)) this.update({ embedded: selected });
        this.player.applySnapshot(await this.enqueue(() => this.commands.selectTrack(-1)));
        this.player.clearCue();
        this.update({ display: false, label: '关闭字幕' });
      }, '关闭字幕失败');
    }
    if (externalPath && source !== '内嵌') {
      const shownLabel = label === '关闭字幕' ? '外挂字幕' : label;
      return this.attempt(async () => {
        if (externalTrack === null) return void (await this.loadExternalSubtitle(externalPath, source, shownLabel));
        await this.enqueue(async () => {
          this.player.applySnapshot(await this.commands.selectTrack(externalTrack));
          await this.confirm({ kind: 'external' });
        });
        this.update({ display: true, label: shownLabel });
      }, '开启外部字幕失败');
    }
    const track = this.state.embedded ?? this.embeddedTracks()[0];
    if (!track) return Promise.resolve(this.update({ display: false }));
    return this.attempt(() => this.selectEmbeddedSubtitle(track, this.labelOf(track)), '开启字幕失败');
  }

  /**
   * A reopen loaded the external file again and the core numbered its track anew: the index the
   * reload confirms is remembered; without a confirmation none is, so showing it loads the file.
   */
  externalReloaded(): Promise<void> {
    if (!this.state.externalPath) return Promise.resolve();
    return this.enqueue(async () => {
      try {
        const { track, info } = await this.confirm({ kind: 'external' });
        this.update({ tracks: info.subtitleTracks, externalTrack: track.trackIndex });
      } catch {
        this.update({ externalTrack: null });
      }
    });
  }

  /** AI cues took over the subtitle line: the loaded external file is forgotten. */
  takeAi(label: string) {
    this.update({ externalPath: '', externalTrack: null, source: 'AI字幕', label, display: true });
  }

  aiCleared() {
    this.update({ display: false, label: '关闭字幕' });
  }

  /** The cloud drive's matching subtitles; the best one is loaded at once. */
  async loadCloudList(pickCode: string, parentId: string, videoFileName: string): Promise<void> {
    this.update({ cloud: { ...this.state.cloud, loading: true } });
    let items: CloudSubtitleItem[] = [];
    let error = '';
    try {
      items = await this.commands.cloudSubtitles(pickCode, parentId, videoFileName);
    } catch (failure) {
      error = commandErrorText(failure, '读取同名云端字幕失败');
    }
    this.update({ cloud: { ...this.state.cloud, items, error, loading: false } });
    const first = items[0];
    if (first) await this.attempt(() => this.loadExternalSubtitle(first.path, '云端', first.label), '切换云端字幕失败');
  }

  reloadCloud() {
    this.update({ cloud: { ...this.state.cloud, reload: this.state.cloud.reload + 1 } });
  }
}
