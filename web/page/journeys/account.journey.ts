// The 115 account dialog over the main window's session record: re-authorisation, a failed poll,
// a new code, and signing out.
import { afterEach, describe, expect, it } from 'vitest';
import { PROFILE, SIGNED_IN, SIGNED_OUT, signedInScenario } from './scenario';
import { startJourney, type Journey } from './support';

let journey: Journey | null = null;
afterEach(async () => {
  await journey?.close();
  journey = null;
});

// A one-pixel PNG: a code the backend already drew is shown as it came.
const DRAWN =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg==';
const AUTHORIZING = {
  ...SIGNED_OUT,
  state: 'authorizing',
  qrCodeUrl: DRAWN,
  message: '请使用 115 客户端扫码',
  retryAfterMs: 200,
};

describe('the account dialog', () => {
  it('re-authorises, survives a failed poll with a new code, and signs out', async () => {
    journey = await startJourney(
      signedInScenario({
        get_115_session: {
          value: { ...SIGNED_IN, errorCode: 'cloud_reauthorization_required', message: '授权已过期，请重新扫码' },
        },
        begin_115_login: [{ value: AUTHORIZING }, { value: AUTHORIZING }],
        poll_115_login: [{ error: { code: 'network' } }, { value: { ...SIGNED_IN, message: null } }],
        logout_115: { value: SIGNED_OUT },
      }),
    );
    const j = journey;
    const { page } = j;
    await page.goto(j.url);
    await page.locator('#startup-splash').waitFor({ state: 'detached' });
    const chip = page.locator('.account-chip');
    await expect.poll(() => chip.innerText()).toBe(PROFILE.userName);
    await chip.click();
    const dialog = page.getByRole('dialog', { name: '115 生活账号' });
    await expect.poll(() => dialog.locator('.account-state').innerText()).toBe('开放平台授权需重新授权');
    expect(await dialog.locator('.account-playback-warning').innerText()).toBe('授权已过期，请重新扫码');
    expect(await dialog.innerText()).toContain('账号 ID：3302114');

    await dialog.getByRole('button', { name: '重新授权' }).click();
    await dialog.getByRole('img', { name: '115 登录二维码' }).waitFor();
    expect(await dialog.getByRole('img', { name: '115 登录二维码' }).getAttribute('src')).toBe(DRAWN);
    // The poll fails: no new code is started, the user is told and asked.
    await expect.poll(() => dialog.innerText()).toContain('授权暂未完成');
    expect(await dialog.innerText()).toContain('115 登录状态检查失败；不会自动重新扫码');
    expect((await j.callsOf('poll_115_login')).length).toBe(1);
    expect((await j.callsOf('begin_115_login')).length).toBe(1);

    await dialog.getByRole('button', { name: '获取授权二维码' }).click();
    await expect.poll(() => dialog.locator('.account-state').innerText()).toBe('115 云端账号已连接');
    expect((await j.callsOf('begin_115_login')).map((call) => call.args)).toEqual([
      { forceRefresh: true },
      { forceRefresh: true },
    ]);

    await dialog.getByRole('button', { name: '退出登录' }).click();
    await expect.poll(() => dialog.innerText()).toContain('授权 115 生活');
    expect(await dialog.innerText()).toContain('一次授权即可访问、管理和播放云端文件');
    expect(await chip.innerText()).toBe('登录115生活');
    await dialog.getByRole('button', { name: '关闭' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(j.consoleErrors).toEqual([]);
  });

  it("shows the name's letter in place of an avatar that cannot be loaded", async () => {
    // Neither size loads (an address that resolves nowhere): the placeholder, not a broken image.
    const profile = {
      ...PROFILE,
      avatarMediumUrl: 'https://avatar.invalid/medium.png',
      avatarSmallUrl: 'https://avatar.invalid/small.png',
    };
    journey = await startJourney(signedInScenario({ get_115_session: { value: { ...SIGNED_IN, profile } } }));
    const { page } = journey;
    await page.goto(journey.url);
    await page.locator('#startup-splash').waitFor({ state: 'detached' });
    await page.locator('.account-chip').click();
    const dialog = page.getByRole('dialog', { name: '115 生活账号' });
    await expect.poll(() => dialog.locator('.account-avatar.is-letter').count()).toBe(1);
    expect(await dialog.locator('.account-avatar').innerText()).toBe('林');
    expect(await dialog.locator('img').count()).toBe(0);
    expect(journey.consoleErrors.filter((line) => !/ERR_NAME_NOT_RESOLVED/.test(line))).toEqual([]);
  });
});
