// The cloud session record of the main window and how a failed call changes it.
import { commandErrorText } from '../../lib/commands/errors';
import type { SessionSnapshot } from '../../lib/commands/cloud';

export const SIGNED_OUT: SessionSnapshot = {
  state: 'signedOut',
  profile: null,
  qrCodeUrl: null,
  message: null,
  errorCode: null,
  retryAfterMs: null,
};

export const POLL_FAILED_CODE = 'cloud_qr_cookie_poll_failed';

// A failure keeps the record; a known profile stays signed in.
export function afterFailure(record: SessionSnapshot, error: unknown, fallback: string): SessionSnapshot {
  return { ...record, state: record.profile ? 'signedIn' : 'error', message: commandErrorText(error, fallback) };
}

export function afterPollFailure(record: SessionSnapshot, error: unknown): SessionSnapshot {
  const next = afterFailure(record, error, '115 登录状态检查失败；不会自动重新扫码');
  return record.profile ? { ...next, errorCode: POLL_FAILED_CODE } : next;
}

export function chipText(record: SessionSnapshot): string {
  if (record.profile?.userName) return record.profile.userName;
  return record.state === 'signedIn' ? '已登录115生活' : '登录115生活';
}
