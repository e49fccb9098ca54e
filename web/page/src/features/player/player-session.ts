// Opening an item in the window's core player and polling its status. The commands are passed in,
// so the same sequence runs against the bridge and against a fake player in tests.
import { commandErrorText } from '../../lib/commands/errors';
import type { PlaybackCoreSnapshot } from '../../lib/commands/playback';
import { isNetworkErrorText, isSeekLandingFailureText } from './error-texts';
import { openItem, type OpenItem, type PlayerCommands, type SoundSettings } from './open-item';
import { seekWithRetry } from './seek-control';

/** The window's settings a freshly opened core player is given. */
export interface PlaybackSettings {
  rate: number;
  volume: number;
  muted: boolean;
  audio: SoundSettings;
}

/**
 * Rate, volume (0 while muted) and sound processing, in that order; after a reopen the external
 * subtitle the user had loaded is loaded again (an empty path: none). Failures propagate.
 */
export async function applyPlaybackSettings(
  commands: PlayerCommands,
  settings: PlaybackSettings,
  subtitlePath = '',
): Promise<PlaybackCoreSnapshot> {
  await commands.setRate(settings.rate);
  await commands.setVolume(settings.muted ? 0 : settings.volume);
  const snapshot = await commands.setAudioProcessing(settings.audio);
  return subtitlePath ? commands.loadExternalSubtitle(subtitlePath) : snapshot;
}

export interface OpenOptions extends PlaybackSettings {
  target: number;
  /** Once the duration is known, the target may change (a series' intro skip on a short clip). */
  settleTarget?: (duration: number) => number;
  autoplay: boolean;
}

export interface OpenResult {
  snapshot: PlaybackCoreSnapshot | null;
  errorLine: string;
  started: boolean;
}

export const isPlayingState = (state: string) => state === 'playing' || state === 'buffering';

/** Where the end of an item begins: a position from there on counts as the end. */
export const tailStart = (duration: number) => Math.max(0, duration - Math.max(0.75, duration * 0.002));

/** An end of stream the core reports as an error; it counts as a normal end. */
export function isTailCompletion(snapshot: PlaybackCoreSnapshot): boolean {
  if (snapshot.state !== 'error' || !(snapshot.firstVideoFrame || snapshot.firstAudioFrame) || !(snapshot.duration > 0))
    return false;
  if (snapshot.currentTime < tailStart(snapshot.duration)) return false;
  return /错误\s*-8|Premature EOF before current-generation media tail/i.test(snapshot.lastError ?? '');
}

export const isCompletedSnapshot = (snapshot: PlaybackCoreSnapshot) =>
  snapshot.state === 'completed' || isTailCompletion(snapshot);

/**
 * The open has shown something of the item (its first picture or sound) or ended: work that reads
 * the same file for other ends (its poster, its series' episodes) waits until then.
 */
export const hasShownMedia = (snapshot: PlaybackCoreSnapshot | null) =>
  !!snapshot &&
  (snapshot.firstVideoFrame ||
    snapshot.firstAudioFrame ||
    snapshot.state === 'error' ||
    snapshot.state === 'completed');

export const hasStarted = (snapshot: PlaybackCoreSnapshot) =>
  isPlayingState(snapshot.state) || snapshot.currentTime > 0.25;

/** Waits for the first video (or audio) frame, reading the status every 100 ms for up to 20 s. */
export async function waitForFirstFrame(
  commands: PlayerCommands,
  video: boolean,
  sleep: (ms: number) => Promise<void>,
  now: () => number,
): Promise<PlaybackCoreSnapshot> {
  const deadline = now() + 20000;
  let snapshot = await commands.status();
  while (!(video ? snapshot.firstVideoFrame : snapshot.firstAudioFrame)) {
    if (snapshot.state === 'error') throw new Error(snapshot.lastError || snapshot.message || '新清晰度启动失败');
    if (now() >= deadline) throw new Error(video ? '新清晰度首帧等待超时' : '新音频输出等待超时');
    await sleep(100);
    snapshot = await commands.status();
  }
  return snapshot;
}

/** The open sequence: open, rate, volume and sound, the start position, autoplay, and the error line. */
export async function openPlayerItem(
  item: OpenItem,
  options: OpenOptions,
  commands: PlayerCommands,
  clock: { sleep: (ms: number) => Promise<void>; now: () => number },
): Promise<OpenResult> {
  const cloud = !!item.cloudPickCode;
  const music = item.kind === '音乐';
  let snapshot: PlaybackCoreSnapshot;
  try {
    await openItem(item, { refreshSource: false, startPosition: music ? options.target : 0 }, commands);
    snapshot = await applyPlaybackSettings(commands, options);
  } catch (error) {
    return { snapshot: null, errorLine: commandErrorText(error, 'Ovidra Core 无法打开媒体'), started: false };
  }

  let seekError = '';
  const wanted =
    options.settleTarget && snapshot.duration > 0 ? options.settleTarget(snapshot.duration) : options.target;
  if (wanted > 0.25 && !(cloud && music)) {
    try {
      snapshot = await resumeAt(snapshot, wanted, cloud, commands, clock);
    } catch (error) {
      seekError = commandErrorText(error, '恢复播放位置失败') + '，当前媒体继续从可用位置播放';
      snapshot = await commands.status().catch(() => snapshot);
    }
    if (!options.autoplay && isPlayingState(snapshot.state)) snapshot = await commands.pause();
  }
  if (snapshot.state === 'ready' && options.autoplay) snapshot = await commands.play();
  return { snapshot, errorLine: seekError || openErrorLine(snapshot, cloud), started: hasStarted(snapshot) };
}

/**
 * Brings a reopened item back to a position: a cloud video plays to its first frame first (its
 * source cannot seek before that), then the seek runs with one retry when it did not land. Seek
 * failures propagate.
 */
export async function resumeAt(
  snapshot: PlaybackCoreSnapshot,
  target: number,
  playFirst: boolean,
  commands: PlayerCommands,
  clock: { sleep: (ms: number) => Promise<void>; now: () => number },
): Promise<PlaybackCoreSnapshot> {
  let current = snapshot;
  if (playFirst && (current.state === 'ready' || current.state === 'paused')) current = await commands.play();
  if (playFirst) current = await waitForFirstFrame(commands, true, clock.sleep, clock.now);
  const position = current.duration > 0 ? Math.min(target, current.duration) : target;
  return seekWithRetry(
    () => commands.seek(position),
    (error) => isSeekLandingFailureText(commandErrorText(error, '定位视频失败')),
    clock.sleep,
  );
}

/**
 * `playerCommandQueue`: opens and reopens run one after another; a failed one does not stop the
 * ones behind it.
 */
export class CommandQueue {
  private tail: Promise<unknown> = Promise.resolve();

  run<T>(task: () => Promise<T>): Promise<T> {
    const result = this.tail.then(task, task);
    this.tail = result.catch(() => {});
    return result;
  }
}

export function openErrorLine(snapshot: PlaybackCoreSnapshot, cloud: boolean): string {
  if (snapshot.state !== 'error' || isTailCompletion(snapshot)) return '';
  const text = snapshot.lastError || snapshot.message || 'Ovidra Core 无法打开媒体';
  return cloud && isNetworkErrorText(text) ? '网络流中断，正在重新连接…' : snapshot.coreErrorText || text;
}

/** Media info is usable once it knows a video size or any audio or subtitle track. */
export function isMediaInfoReady(info: Record<string, unknown>): boolean {
  const count = (value: unknown) => (Array.isArray(value) ? value.length : 0);
  return (
    (typeof info.videoWidth === 'number' && info.videoWidth > 0) ||
    count(info.audioTracks) > 0 ||
    count(info.subtitleTracks) > 0
  );
}

export const POLL_INTERVAL_MS = 500;

/** Calls `tick` every 500 ms; a tick still running makes the next one skip. */
export function startStatusPoll(tick: () => Promise<void>): () => void {
  let running = false;
  const timer = setInterval(() => {
    if (running) return;
    running = true;
    tick()
      .catch(() => {})
      .finally(() => {
        running = false;
      });
  }, POLL_INTERVAL_MS);
  return () => clearInterval(timer);
}

/**
 * `replayCompleted`: a completed item plays again (the core restarts it); an end reported as an
 * error is reopened. Waits up to 5 s for playback to leave the finished and starting states.
 */
export async function replayCompleted(
  item: OpenItem,
  snapshot: PlaybackCoreSnapshot,
  settings: PlaybackSettings & { subtitlePath: string },
  commands: PlayerCommands,
  clock: { sleep: (ms: number) => Promise<void>; now: () => number },
): Promise<PlaybackCoreSnapshot> {
  let current: PlaybackCoreSnapshot;
  if (snapshot.state === 'completed') {
    current = await commands.play();
  } else {
    await openItem(item, { refreshSource: true, startPosition: 0 }, commands);
    current = await applyPlaybackSettings(commands, settings, settings.subtitlePath);
    if (current.state === 'ready' || current.state === 'paused') current = await commands.play();
  }
  const deadline = clock.now() + 5000;
  const starting = (state: string) => state === 'completed' || state === 'preparing' || state === 'ready';
  while (starting(current.state) && clock.now() < deadline) {
    await clock.sleep(80);
    current = await commands.status();
  }
  if (starting(current.state)) throw new Error('完成态重播未能重新启动');
  if (current.state === 'error') throw new Error(current.lastError || current.message || '完成态重播失败');
  return current;
}

/**
 * The reopen after a change of the hardware-decoding switch: a cloud item opens again at the shown
 * position in the selected quality, any other item from its beginning; the settings and the loaded
 * external subtitle are applied again and playback resumes when it was meant to.
 */
export async function reopenForDecoding(
  item: OpenItem,
  at: number,
  settings: PlaybackSettings & { qualityId: string | null; autoplay: boolean; subtitlePath: string },
  commands: PlayerCommands,
): Promise<PlaybackCoreSnapshot> {
  await openItem(item, { refreshSource: false, startPosition: at, qualityId: settings.qualityId }, commands);
  const snapshot = await applyPlaybackSettings(commands, settings, settings.subtitlePath);
  return settings.autoplay && (snapshot.state === 'ready' || snapshot.state === 'paused') ? commands.play() : snapshot;
}

/** How a paused seek brings up the picture of its target: none (not a local video), the native view, or the canvas. */
export type PausedFrame =
  | { kind: 'none' }
  | { kind: 'native' }
  | { kind: 'canvas'; draw: (position: number) => Promise<void> };

/**
 * `refreshPausedFrame`: a paused local video shows the picture at `position`. The native view
 * shows only what the core presents, so playback runs briefly (until it plays near the target,
 * at most 1.2 s) and is paused again when this step started it; the canvas draws the thumbnail.
 */
export async function refreshPausedFrame(
  position: number,
  snapshot: PlaybackCoreSnapshot,
  frame: PausedFrame,
  commands: PlayerCommands,
  clock: { sleep: (ms: number) => Promise<void>; now: () => number },
): Promise<PlaybackCoreSnapshot> {
  if (frame.kind === 'canvas') await frame.draw(position);
  if (frame.kind !== 'native') return snapshot;
  let current = snapshot;
  const started = !isPlayingState(current.state);
  if (started) current = await commands.play();
  const begin = clock.now();
  const near = () => isPlayingState(current.state) && Math.abs(current.currentTime - position) <= 1.5;
  while (clock.now() - begin < 1200 && !(clock.now() - begin >= 120 && near())) {
    await clock.sleep(60);
    current = await commands.status();
  }
  return started && isPlayingState(current.state) ? commands.pause() : current;
}

/**
 * `seekTo`: a finished item is started again first (the core refuses a seek while it stands at
 * the end); a seek while paused then brings up the picture of the target and stays paused.
 */
export async function seekTo(
  position: number,
  shown: { snapshot: PlaybackCoreSnapshot | null; playing: boolean },
  replay: (snapshot: PlaybackCoreSnapshot) => Promise<PlaybackCoreSnapshot>,
  frame: PausedFrame,
  commands: PlayerCommands,
  clock: { sleep: (ms: number) => Promise<void>; now: () => number },
): Promise<PlaybackCoreSnapshot> {
  const completed = !!shown.snapshot && isCompletedSnapshot(shown.snapshot);
  if (completed && shown.snapshot) await replay(shown.snapshot);
  let current = await commands.seek(position);
  if (completed || shown.playing) return current;
  current = await refreshPausedFrame(position, current, frame, commands, clock);
  return current.state === 'playing' ? commands.pause() : current;
}
