// The home page: its quick actions, the three latest plays and the records it can hide.
import { afterEach, describe, expect, it } from 'vitest';
import { baseScenario } from './scenario';
import { startJourney, type Journey } from './support';

let journey: Journey | null = null;
afterEach(async () => {
  await journey?.close();
  journey = null;
});

async function open(answers: Parameters<typeof baseScenario>[0] = {}): Promise<Journey> {
  journey = await startJourney(baseScenario(answers));
  await journey.page.goto(journey.url);
  await journey.page.locator('.home-wrap').waitFor();
  await journey.page.locator('#startup-splash').waitFor({ state: 'detached' });
  return journey;
}

describe('the home page', () => {
  it('hides and shows its records, opens a card from the keyboard, and plays a chosen file with its folder', async () => {
    const chosen = '/home/me/剧集/第2集.mkv';
    const j = await open({
      'dialog:open': { value: chosen },
      is_local_playback_media_available: { value: true },
      list_local_media_siblings: {
        value: [
          { path: '/home/me/剧集/第1集.mkv', fileName: '第1集.mkv', mediaType: 'video' },
          { path: chosen, fileName: '第2集.mkv', mediaType: 'video' },
        ],
      },
      get_local_media_poster: { value: null },
      get_local_media_core_frame: { value: null },
      open_playback_window: { value: { label: 'player-1' } },
    });
    const { page } = j;
    const block = page.locator('.home-recent-block');
    const cards = block.locator('.media-card');
    await expect.poll(() => cards.count()).toBe(3);
    // The favourite never played is among the latest three; a song without a position names its source.
    expect(await cards.nth(1).locator('.card-favorite-badge').innerText()).toBe('已收藏');
    expect(await cards.nth(2).locator('.local-media-copy span').innerText()).toBe('来自 本地文件 / 周杰伦');

    await block.getByRole('button', { name: '隐藏记录' }).click();
    expect(await block.innerText()).toContain('最近播放记录已隐藏');
    expect(await cards.count()).toBe(0);
    await block.getByRole('button', { name: '显示记录' }).click();
    await expect.poll(() => cards.count()).toBe(3);

    await cards.first().focus();
    await page.keyboard.press('Enter');
    await expect.poll(async () => (await j.callsOf('open_playback_window')).length).toBe(1);
    expect(JSON.stringify((await j.callsOf('open_playback_window'))[0].args)).toContain(
      '星际穿越.Interstellar.2014.mkv',
    );

    await page.locator('.home-wrap .quick-actions').getByRole('button', { name: '打开文件' }).click();
    await expect.poll(async () => (await j.callsOf('open_playback_window')).length).toBe(2);
    const [dialogCall] = await j.callsOf('dialog:open');
    expect(JSON.stringify(dialogCall.args)).toContain('媒体文件');
    expect((await j.callsOf('is_local_playback_media_available')).map((call) => call.args)).toEqual([{ path: chosen }]);
    const opened = JSON.stringify((await j.callsOf('open_playback_window'))[1].args);
    expect(opened).toContain('第1集.mkv');
    expect(opened).toContain('第2集.mkv');

    await block.getByRole('button', { name: '打开最近播放' }).click();
    await page.locator('.recent-page').waitFor();
    expect(j.consoleErrors).toEqual([]);
  });

  it('without plays, invites the user to open something', async () => {
    const j = await open({ read_client_state: { value: null } });
    const block = j.page.locator('.home-recent-block');
    await block.getByText('暂无最近播放记录').waitFor();
    expect(await block.innerText()).toContain('打开本机文件或 URL 后，播放记录会显示在这里。');
    expect(await block.getByRole('button', { name: '隐藏记录' }).count()).toBe(0);
    expect(j.consoleErrors).toEqual([]);
  });

  it('tells the user when the chosen file cannot be read, and opens nothing', async () => {
    const j = await open({
      'dialog:open': { value: '/media/usb/丢失的片子.mkv' },
      is_local_playback_media_available: { value: false },
      list_local_media_siblings: { value: [] },
      open_playback_window: { value: { label: 'player-1' } },
    });
    await j.page.locator('.home-wrap .quick-actions').getByRole('button', { name: '打开文件' }).click();
    await expect.poll(() => j.dialogs.at(-1)).toBe('本地媒体文件不存在或当前不可读取');
    expect(await j.callsOf('open_playback_window')).toEqual([]);
  });
});
