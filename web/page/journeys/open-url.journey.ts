import { afterEach, describe, expect, it } from 'vitest';
import { baseScenario } from './scenario';
import { startJourney, type Journey } from './support';

let journey: Journey | null = null;
afterEach(async () => {
  await journey?.close();
  journey = null;
});

describe('the open-URL dialog', () => {
  it('refuses a bad address on the page and plays a plain one', async () => {
    journey = await startJourney(baseScenario({ open_playback_window: { value: { label: 'player-1' } } }));
    const j = journey;
    const { page } = j;
    await page.goto(j.url);
    await page.locator('#startup-splash').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: '打开 URL' }).click();
    const dialog = page.getByRole('dialog', { name: '打开媒体 URL' });
    const field = dialog.getByRole('textbox', { name: '媒体地址' });
    expect(await dialog.getByRole('button', { name: '立即播放' }).isDisabled()).toBe(true);

    await field.fill('https://cdn.example/readme.txt');
    await field.press('Enter');
    expect(await dialog.locator('.url-error').innerText()).toBe('该地址指向的不是支持的视频或音乐文件');
    await field.fill('ftp://cdn.example/a.mp4');
    expect(await dialog.locator('.url-error').innerText()).toBe('');
    await dialog.getByRole('button', { name: '立即播放' }).click();
    expect(await dialog.locator('.url-error').innerText()).toBe('目前支持 HTTP 或 HTTPS 媒体地址');
    await j.screenshot('open-url-refused');
    expect(await j.callsOf('open_playback_window')).toEqual([]);

    await field.fill('https://cdn.example/live/%E6%99%9A%E9%97%B4%E6%96%B0%E9%97%BB.m3u8');
    await dialog.getByRole('button', { name: '立即播放' }).click();
    await dialog.waitFor({ state: 'detached' });
    await expect.poll(async () => (await j.callsOf('open_playback_window')).length).toBe(1);
    const [call] = await j.callsOf('open_playback_window');
    expect(JSON.stringify(call.args)).toContain('晚间新闻.m3u8');
    expect(JSON.stringify(call.args)).toContain('网络媒体流');
    expect(j.consoleErrors).toEqual([]);
  });
});
