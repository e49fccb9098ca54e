// Automatic reconnection of a broken cloud stream: at most three attempts within a stretch of
// unstable playback; thirty seconds of stable playing earn three new attempts.
import { isStreamInterruptionText } from './error-texts';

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
  message?: string | null;
}

export const playbackErrorText = (snapshot: ErrorSnapshot) => snapshot.lastError || snapshot.message || 'Ovidra Core 播放失败';

export type RecoveryStep = { kind: 'reconnect'; attempt: number; delayMs: number } | { kind: 'report'; text: string };

/** Decides what an "error" snapshot leads to; a reconnect updates the record. */
export function recoveryStep(record: RecoveryRecord, snapshot: ErrorSnapshot, isCloud: boolean): RecoveryStep {
  const text = playbackErrorText(snapshot);
  const interrupted = isStreamInterruptionText(text);
  if (isCloud && !record.recovering && record.attempts < MAX_RECOVERY_ATTEMPTS && interrupted) {
    record.attempts += 1;
    record.stableSince = 0;
    record.recovering = true;
    return { kind: 'reconnect', attempt: record.attempts, delayMs: record.attempts * 250 };
  }
  return { kind: 'report', text: interrupted ? '网络流中断，无法继续播放' : text };
}

/** Tracks stable playback from each poll. */
export function noteStability(record: RecoveryRecord, snapshot: { state: string; firstVideoFrame?: boolean; firstAudioFrame?: boolean }, now: number): void {
  if (snapshot.state === 'buffering' || snapshot.state === 'error') {
    record.stableSince = 0;
    return;
  }
  if (snapshot.state !== 'playing' || !(snapshot.firstVideoFrame || snapshot.firstAudioFrame)) return;
  if (record.stableSince === 0) record.stableSince = now;
  else if (now - record.stableSince >= STABLE_MS) record.attempts = 0;
}
