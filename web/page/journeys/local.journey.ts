import { afterEach, describe, expect, it } from 'vitest';
import { baseScenario } from './scenario';
import { startJourney, type Journey } from './support';

let journey: Journey | null = null;
afterEach(async () => {
  await journey?.close();
  journey = null;
});

const now = Math.floor(Date.now() / 1000);
const MOVIES = {
  id: 's1',
  name: '电影',
  root: '/home/me/电影',
  addedAt: now - 100,
  scanState: 'ready',
  lastScanAt: now - 3600,
  itemCount: 2,
};
const SHOWS = {
  id: 's2',
  name: '剧集',
  root: '/srv/剧集',
  addedAt: now,
  scanState: 'idle',
  lastScanAt: null,
  itemCount: 0,
};
const entry = (id: string, fileName: string, mediaType: 'video' | 'audio', modifiedAt: number) => ({
  id,
  sourceId: 's1',
  fileName,
  relativePath: fileName,
  path: '/home/me/电影/' + fileName,
  mediaType,
  size: 734_003_200,
  modifiedAt,
  lastSeenAt: now,
  isAvailable: true,
});
const ENTRIES = [
  entry('e1', '星际穿越.Interstellar.2014.mkv', 'video', now - 90 * 86_400),
  entry('e2', '新片.mp4', 'video', now - 60),
  entry('e3', '配乐.flac', 'audio', now - 120),
];

describe('the local media page', () => {
  it('lists the catalog, adds and scans a folder, and plays a file with its folder', async () => {
    journey = await startJourney(
      baseScenario({
        get_local_catalog: { value: { sources: [MOVIES], entries: ENTRIES } },
        'dialog:open': { value: '/srv/剧集' },
        add_local_source: { value: { sources: [MOVIES, SHOWS], entries: ENTRIES } },
        scan_local_source: {
          value: {
            sources: [MOVIES, { ...SHOWS, scanState: 'ready', lastScanAt: now, itemCount: 0 }],
            entries: ENTRIES,
          },
          delayMs: 400,
        },
        get_local_media_poster: { value: null },
        open_playback_window: { value: { label: 'player-1' } },
      }),
    );
    const j = journey;
    const { page } = j;
    await page.goto(j.url);
    await page.locator('#startup-splash').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: '本地', exact: true }).click();
    const cards = page.locator('.local-media-card');
    // The played film first (it is in the recent list), then the others by modification.
    await expect
      .poll(() => cards.locator('strong').allInnerTexts())
      .toEqual(['星际穿越.Interstellar.2014.mkv', '新片.mp4', '配乐.flac']);
    expect(await cards.first().innerText()).toContain('继续观看 01:02:05');
    expect(await page.locator('.local-library-page .content-summary').innerText()).toBe('全部文件夹 · 1 个目录 · 3 项');
    await page.getByRole('tab', { name: '未播放' }).click();
    await expect.poll(() => cards.count()).toBe(2);
    await page.getByRole('tab', { name: '全部' }).click();
    await j.screenshot('local-grid');

    await page.locator('.local-library-page .content-head').getByRole('button', { name: '添加文件夹' }).click();
    await expect.poll(() => page.locator('.local-state').innerText()).toContain('正在扫描 剧集');
    await expect.poll(() => page.locator('.local-state').innerText()).toBe('2 个目录 · 3 项');
    expect((await j.callsOf('scan_local_source')).map((call) => call.args)).toEqual([{ sourceId: 's2' }]);

    await cards.filter({ hasText: '新片.mp4' }).click();
    await expect.poll(async () => (await j.callsOf('open_playback_window')).length).toBe(1);
    const text = JSON.stringify((await j.callsOf('open_playback_window'))[0].args);
    expect(text).toContain('新片.mp4');
    expect(text).toContain('配乐.flac');
    await page.getByRole('button', { name: '列表视图' }).click();
    await page.locator('.local-media-row').first().click({ button: 'right' });
    await page.getByRole('menu', { name: '星际穿越.Interstellar.2014.mkv 更多操作' }).waitFor();
    await j.screenshot('local-list-menu');
    await page.keyboard.press('Escape');

    // A file never played becomes a favourite: it gets a recent entry of its own.
    const fresh = page.locator('.local-media-row', { hasText: '配乐.flac' });
    await fresh.click({ button: 'right' });
    await page
      .getByRole('menu', { name: '配乐.flac 更多操作' })
      .getByRole('menuitem', { name: '添加到收藏夹' })
      .click();
    await expect
      .poll(async () => (await j.callsOf('upsert_recent_history')).map((call) => call.args.entry))
      .toContainEqual(
        expect.objectContaining({
          title: '配乐.flac',
          path: '/home/me/电影/配乐.flac',
          source: '本地文件 / 电影',
          favorite: true,
          played: false,
        }),
      );
    await fresh.click({ button: 'right' });
    await page.getByRole('menu', { name: '配乐.flac 更多操作' }).getByRole('menuitem', { name: '取消收藏' }).waitFor();
    expect(j.consoleErrors).toEqual([]);
  });
  it('looks up the poster of a file it opened and keeps it in the recent list', async () => {
    const played = '/home/me/电影/星际穿越.Interstellar.2014.mkv';
    journey = await startJourney(
      baseScenario({
        get_local_catalog: { value: { sources: [MOVIES], entries: ENTRIES } },
        get_local_media_poster: [
          { match: { path: played }, value: '/home/me/.cache/posters/interstellar.jpg', delayMs: 300 },
          { value: null },
        ],
        open_playback_window: { value: { label: 'player-1' } },
      }),
    );
    const j = journey;
    await j.page.goto(j.url);
    await j.page.locator('#startup-splash').waitFor({ state: 'detached' });
    await j.page.getByRole('button', { name: '本地', exact: true }).click();
    await j.page.locator('.local-media-card').filter({ hasText: '星际穿越' }).click();
    await expect.poll(async () => (await j.callsOf('open_playback_window')).length).toBe(1);
    const stored = async () => {
      const writes = (await j.callsOf('write_client_state')).filter((call) => call.args.name === 'recent-history.json');
      const last = writes.at(-1)?.args.value as { path?: string; poster: string; posterOrigin?: string }[] | undefined;
      const entry = last?.find((item) => item.path === played);
      return entry && [entry.poster, entry.posterOrigin];
    };
    await expect.poll(stored).toEqual(['/home/me/.cache/posters/interstellar.jpg', 'local-native']);
  });
});
