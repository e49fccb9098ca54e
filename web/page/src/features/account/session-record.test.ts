import { describe, expect, it } from 'vitest';
import type { SessionSnapshot } from '../../lib/commands/cloud';
import { afterFailure, afterPollFailure, chipText, SIGNED_OUT } from './session-record';

const profile = { userId: '7', userName: '小明', avatarSmallUrl: null, avatarMediumUrl: null, avatarLargeUrl: null };
const signedIn: SessionSnapshot = { ...SIGNED_OUT, state: 'signedIn', profile };

describe('failed session calls', () => {
  it.each([
    ['with a profile the record stays signed in', signedIn, 'signedIn'],
    ['without one it is an error', { ...SIGNED_OUT, state: 'authorizing' as const }, 'error'],
  ])('%s', (_name, record, state) => {
    const next = afterFailure(
      record,
      { code: 'cloud_network_error', message: '网络不可用', retryable: true },
      '115 登录状态暂时无法校验',
    );
    expect(next.state).toBe(state);
    expect(next.message).toBe('网络不可用');
  });

  it('a failed poll with a profile marks the poll code and uses the fallback text', () => {
    const next = afterPollFailure({ ...signedIn, state: 'authorizing' }, 'timeout');
    expect(next).toMatchObject({
      state: 'signedIn',
      errorCode: 'cloud_qr_cookie_poll_failed',
      message: '115 登录状态检查失败；不会自动重新扫码',
    });
    expect(afterPollFailure({ ...SIGNED_OUT, state: 'authorizing', errorCode: 'x' }, 'timeout').errorCode).toBe('x');
  });
});

describe('the account chip', () => {
  it.each([
    [signedIn, '小明'],
    [{ ...signedIn, profile: { ...profile, userName: '' } }, '已登录115生活'],
    [SIGNED_OUT, '登录115生活'],
    [{ ...SIGNED_OUT, state: 'error' as const }, '登录115生活'],
  ])('%#', (record, text) => {
    expect(chipText(record)).toBe(text);
  });
});
