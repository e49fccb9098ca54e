// Automatic reconnection of a broken cloud stream: at most three attempts within a stretch of
// unstable playback; thirty seconds of stable playing earn three new attempts.
import { commandErrorText } from '../../lib/commands/errors';
import type { PlaybackCoreSnapshot } from '../../lib/commands/playback';
import { isStreamInterruptionText, isSupersededText } from './error-texts';
import { openItem, type PlayerCommands } from './open-item';
import { applyPlaybackSettings, isPlayingState, resumeAt, type PlaybackSettings } from './player-session';

export const MAX_RECOVERY_ATTEMPTS = 3;
const STABLE_MS = 30000;

export interface RecoveryRecord {
  attempts: number;
  stableSince: number;
  recovering: boolean;
}

export const freshRecovery = (): RecoveryRecord => ({ attempts: 0, stableSince: 0, recovering: false });

export interface ErrorSnapshot {
  state: string;
  lastError?: string | null;
  coreErrorText?: string | null;
  message?: string | null;
}

export const playbackErrorText = (snapshot: ErrorSnapshot) =>
  snapshot.lastError || snapshot.message || 'Ovidra Core 播放失败';

/** What the user reads of a failure: the core's failure in words when it gave one. */
export const shownErrorText = (snapshot: ErrorSnapshot) => snapshot.coreErrorText || playbackErrorText(snapshot);

export type RecoveryStep = { kind: 'reconnect'; attempt: number; delayMs: number } | { kind: 'report'; text: string };

/**
 * Decides what an "error" snapshot leads to; a reconnect updates the record. Only a network
 * source reports a broken stream as a network interruption.
 */
export function recoveryStep(
  record: RecoveryRecord,
  snapshot: ErrorSnapshot,
  isCloud: boolean,
  isNetwork: boolean,
): RecoveryStep {
  const interrupted = isStreamInterruptionText(playbackErrorText(snapshot));
  if (isCloud && !record.recovering && record.attempts < MAX_RECOVERY_ATTEMPTS && interrupted) {
    record.attempts += 1;
    record.stableSince = 0;
    record.recovering = true;
    return { kind: 'reconnect', attempt: record.attempts, delayMs: record.attempts * 250 };
  }
  return { kind: 'report', text: interrupted && isNetwork ? '网络流中断，无法继续播放' : shownErrorText(snapshot) };
}

/** Tracks stable playback from each poll. */
export function noteStability(
  record: RecoveryRecord,
  snapshot: { state: string; firstVideoFrame?: boolean; firstAudioFrame?: boolean },
  now: number,
): void {
  if (snapshot.state === 'buffering' || snapshot.state === 'error') {
    record.stableSince = 0;
    return;
  }
  if (snapshot.state !== 'playing' || !(snapshot.firstVideoFrame || snapshot.firstAudioFrame)) return;
  if (record.stableSince === 0) record.stableSince = now;
  else if (now - record.stableSince >= STABLE_MS) record.attempts = 0;
}

export interface ReopenItem {
  title: string;
  kind: string;
  cloudPickCode?: string | null;
  cloudFileName?: string | null;
}

export interface ReopenSettings extends PlaybackSettings {
  qualityId: string | null;
  refreshSource: boolean;
  autoplay: boolean;
  /** The external subtitle loaded again after the open; empty for none (automatic recovery). */
  subtitlePath: string;
}

/**
 * Opens a cloud item again and brings it back to `position`: music starts there, video seeks once
 * its first frame is shown. With `seekNote` a failed seek is not a failed reopen: its note is
 * returned and playback goes on from where it can; without it, and for open failures, the error
 * propagates.
 */
export async function reopenCloudAt(
  item: ReopenItem,
  position: number,
  settings: ReopenSettings,
  commands: PlayerCommands,
  clock: { sleep: (ms: number) => Promise<void>; now: () => number },
  seekNote?: (error: unknown) => string,
): Promise<{ snapshot: PlaybackCoreSnapshot; note: string }> {
  const music = item.kind === '音乐';
  await openItem(
    item,
    { refreshSource: settings.refreshSource, startPosition: music ? position : 0, qualityId: settings.qualityId },
    commands,
  );
  let snapshot = await applyPlaybackSettings(commands, settings, settings.subtitlePath);
  let note = '';
  if (!music && position > 0.25) {
    try {
      snapshot = await resumeAt(snapshot, position, true, commands, clock);
    } catch (error) {
      if (!seekNote) throw error;
      note = seekNote(error);
      snapshot = await commands.status().catch(() => snapshot);
    }
    if (!settings.autoplay && isPlayingState(snapshot.state)) snapshot = await commands.pause();
  }
  if (settings.autoplay && (snapshot.state === 'ready' || snapshot.state === 'paused'))
    snapshot = await commands.play();
  return { snapshot, note };
}

export const recoverySeekNote = (error: unknown) =>
  commandErrorText(error, '恢复播放位置失败') + '，已重新连接当前清晰度并从可用位置继续';

/**
 * What a failed committed seek leads to: a broken cloud stream is reopened at the target, a seek
 * replaced or cancelled by a newer request shows nothing, any other failure its text.
 */
export function seekFailureStep(
  message: string,
  isCloud: boolean,
): { kind: 'reconnect' } | { kind: 'report'; text: string } {
  if (isSupersededText(message)) return { kind: 'report', text: '' };
  if (isCloud && isStreamInterruptionText(message)) return { kind: 'reconnect' };
  return { kind: 'report', text: message + '，当前媒体继续从原位置播放' };
}
