import { afterEach, describe, expect, it } from 'vitest';
import { baseScenario, signedInScenario } from './scenario';
import { startJourney, type Journey } from './support';

let journey: Journey | null = null;
afterEach(async () => {
  await journey?.close();
  journey = null;
});

// The main window with the open-URL dialog up, its windows opening as player-1.
async function openUrlDialog(scenario: typeof baseScenario) {
  journey = await startJourney(scenario({ open_playback_window: { value: { label: 'player-1' } } }));
  const j = journey;
  const { page } = j;
  await page.goto(j.url);
  await page.locator('#startup-splash').waitFor({ state: 'detached' });
  await page.getByRole('button', { name: '打开 URL' }).click();
  return { j, page, dialog: page.getByRole('dialog', { name: '打开媒体 URL' }) };
}

describe('the open-URL dialog, the files page and the help centre', () => {
  it('refuses a bad address on the page and plays a plain one', async () => {
    const { j, dialog } = await openUrlDialog(baseScenario);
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

  it('plays a loopback play address as its cloud file, and the files page and help centre lead on', async () => {
    const { j, page, dialog } = await openUrlDialog(signedInScenario);
    await dialog.getByRole('textbox', { name: '媒体地址' }).fill('http://127.0.0.1:11500/PLAY/abcd1234EFGH/沙丘2.mkv');
    await dialog.getByRole('button', { name: '立即播放' }).click();
    await dialog.waitFor({ state: 'detached' });
    await expect.poll(async () => (await j.callsOf('open_playback_window')).length).toBe(1);
    const text = JSON.stringify((await j.callsOf('open_playback_window'))[0].args);
    expect(text).toContain('115 播放地址');
    expect(text).toContain('"cloudPickCode":"abcd1234EFGH"');

    await page.getByRole('button', { name: '文件', exact: true }).click();
    const files = page.locator('.files-overview-page');
    expect(await files.locator('.content-summary').innerText()).toBe('选择文件来源，查看对应的文件内容。');
    await files.locator('.file-overview-card').filter({ hasText: '本地文件' }).click();
    await page.locator('.local-library-page').waitFor();
    await page.getByRole('button', { name: '文件', exact: true }).click();
    await files.locator('.file-overview-card').filter({ hasText: '云端目录' }).click();
    await page.locator('.cloud-page').waitFor();

    await page.getByRole('button', { name: '菜单' }).click();
    await page.getByRole('menuitem', { name: '帮助中心' }).click();
    const help = page.getByRole('dialog', { name: '帮助中心' });
    expect(await help.innerText()).toContain('文件页用于浏览 115 云端目录和本地文件。');
    // The player's shortcut sheet is found from here too.
    expect(await help.innerText()).toContain('在播放窗口中按 ? 查看全部播放器快捷键。');
    await help.getByRole('button', { name: '知道了' }).click();
    await help.waitFor({ state: 'detached' });
    expect(j.consoleErrors).toEqual([]);
  });

  it('stacks the two file sources on a narrow window', async () => {
    const tops = async (width: number) => {
      const j = await startJourney(baseScenario(), { width, height: 700 });
      try {
        await j.page.goto(j.url);
        await j.page.locator('#startup-splash').waitFor({ state: 'detached' });
        await j.page.getByRole('button', { name: '文件', exact: true }).click();
        const cards = j.page.locator('.file-overview-card');
        await cards.first().waitFor();
        return await cards.evaluateAll((found) => found.map((card) => Math.round(card.getBoundingClientRect().top)));
      } finally {
        await j.close();
      }
    };
    const wide = await tops(1280);
    expect(wide[0]).toBe(wide[1]);
    const narrow = await tops(700);
    expect(narrow[1]).toBeGreaterThan(narrow[0]);
  });
});
