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
    expect(j.consoleErrors).toEqual([]);
  });
  it('looks up the poster of a file it opened once it plays and keeps it in the recent list', async () => {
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
    // Not while its player window opens it: the extraction reads the same file.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    expect(await stored()).not.toEqual(['/home/me/.cache/posters/interstellar.jpg', 'local-native']);
    // The player window records the file as it starts playing.
    const entry = {
      title: '星际穿越.Interstellar.2014.mkv',
      kind: '视频',
      source: '本地文件',
      poster: '',
      path: played,
    };
    await j.deliver('ovidra:recent-updated', {
      ...entry,
      position: 0.4,
      duration: 9000,
      updatedAt: Date.now(),
      played: true,
    });
    await expect.poll(stored).toEqual(['/home/me/.cache/posters/interstellar.jpg', 'local-native']);
  });

  it('keeps favourites and watch state from the entry menu, and removes files and folders after asking', async () => {
    journey = await startJourney(
      baseScenario({
        get_local_catalog: { value: { sources: [MOVIES, SHOWS], entries: ENTRIES } },
        get_local_media_poster: { value: null },
        remove_local_entry: { value: { sources: [MOVIES, SHOWS], entries: ENTRIES.slice(0, 2) } },
        remove_local_sources: { value: { sources: [], entries: [] } },
        'opener:reveal_item_in_dir': { error: { message: 'not found' } },
      }),
    );
    const j = journey;
    const { page } = j;
    await page.goto(j.url);
    await page.locator('#startup-splash').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: '本地', exact: true }).click();
    const card = (name: string) => page.locator('.local-media-card').filter({ hasText: name });
    await expect.poll(() => page.locator('.local-media-card').count()).toBe(3);
    const choose = async (name: string, entry: string) => {
      await card(name).click({ button: 'right' });
      await page
        .getByRole('menu', { name: name + ' 更多操作' })
        .getByRole('menuitem', { name: entry })
        .click();
    };
    const recentWrites = async () =>
      (await j.callsOf('write_client_state')).filter((call) => call.args.name === 'recent-history.json');

    // A never-played file has no entry to mark as favourite: no entry of it is written. The list's
    // own write-back after loading may land at any time, so the writes' contents are looked at.
    const wroteNewFile = async () =>
      (await recentWrites()).some((call) =>
        (call.args.value as { path?: string }[]).some((item) => item.path === '/home/me/电影/新片.mp4'),
      );
    await choose('新片.mp4', '添加到收藏夹');
    await page.waitForTimeout(1500); // past the list's debounced write
    expect(await wroteNewFile()).toBe(false);
    expect(await card('新片.mp4').locator('.local-favorite-badge').count()).toBe(0);
    // Watched creates its entry; unwatched rewinds it.
    await choose('新片.mp4', '标记为已观看');
    await expect.poll(() => card('新片.mp4').locator('small').innerText()).toBe('已观看');
    await page.getByRole('tab', { name: '未播放' }).click();
    await expect.poll(() => page.locator('.local-media-card').count()).toBe(1);
    await page.getByRole('tab', { name: '全部' }).click();
    await choose('新片.mp4', '标记为未观看');
    await expect.poll(() => card('新片.mp4').locator('small').innerText()).toBe('700.0 MB · 电影');
    // A played file takes the mark, and its menu then offers to take it off.
    await choose('星际穿越.Interstellar.2014.mkv', '添加到收藏夹');
    await expect.poll(() => card('星际穿越').locator('.local-favorite-badge').innerText()).toBe('收藏');
    await card('星际穿越').click({ button: 'right' });
    await page.getByRole('menuitem', { name: '取消收藏' }).waitFor();
    await page.keyboard.press('Escape');
    await expect.poll(() => page.getByRole('menu').count()).toBe(0);

    await choose('星际穿越.Interstellar.2014.mkv', '打开所在目录');
    await expect.poll(() => j.dialogs.at(-1)).toBe('无法打开该文件所在目录，请确认文件仍然存在。');

    await choose('配乐.flac', '从本地媒体中移除');
    expect(j.dialogs.at(-1)).toBe('从本地媒体中移除“配乐.flac”？不会删除原文件。');
    expect(await j.callsOf('remove_local_entry')).toEqual([]);
    j.acceptConfirms(true);
    await choose('配乐.flac', '从本地媒体中移除');
    await expect.poll(() => page.locator('.local-media-card').count()).toBe(2);
    expect((await j.callsOf('remove_local_entry')).map((call) => call.args)).toEqual([{ entryId: 'e3' }]);

    // Removing every folder closes the manager and leads back to the first steps.
    await page.getByRole('button', { name: '管理文件夹 2' }).click();
    const manager = page.getByRole('dialog', { name: '管理文件夹' });
    expect(await manager.innerText()).toContain('选择后可批量移除');
    await manager.getByRole('button', { name: '全选文件夹' }).click();
    expect(await manager.innerText()).toContain('已选择 2 个');
    await manager.getByRole('button', { name: '移除所选' }).click();
    await manager.waitFor({ state: 'detached' });
    expect(j.dialogs.at(-1)).toBe('从本地媒体中移除已选择的 2 个文件夹？不会删除原文件。');
    expect((await j.callsOf('remove_local_sources')).map((call) => call.args)).toEqual([{ sourceIds: ['s1', 's2'] }]);
    await page.locator('.local-onboarding').getByText('还没有本地媒体').waitFor();
    expect(j.consoleErrors).toEqual([]);
  });

  it('outside the program, says where the local media index opens', async () => {
    journey = await startJourney(baseScenario());
    const j = journey;
    // A plain browser: no bridge reaches the page.
    await j.page.addInitScript(() => delete (window as { __OVIDRA_INTERNALS__?: unknown }).__OVIDRA_INTERNALS__);
    await j.page.goto(j.url);
    await j.page.locator('#startup-splash').waitFor({ state: 'detached' });
    await j.page.getByRole('button', { name: '本地', exact: true }).click();
    await expect
      .poll(() => j.page.locator('.local-error').innerText())
      .toContain('本地媒体索引需要在 Ovidra客户端中打开');
  });

  it('rescans one folder or all of them in turn, stops at a failure, and searches and sorts what it lists', async () => {
    const catalog = { sources: [MOVIES, SHOWS], entries: ENTRIES };
    journey = await startJourney(
      baseScenario({
        get_local_catalog: { value: catalog },
        get_local_media_poster: { value: null },
        scan_local_source: [{ match: { sourceId: 's2' }, error: { code: 'io' } }, { value: catalog }],
      }),
    );
    const j = journey;
    const { page } = j;
    await page.goto(j.url);
    await page.locator('#startup-splash').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: '本地', exact: true }).click();
    const names = () => page.locator('.local-media-card strong').allInnerTexts();
    await expect.poll(names).toEqual(['星际穿越.Interstellar.2014.mkv', '新片.mp4', '配乐.flac']);
    const state = page.locator('.local-state');

    // One folder: its root heads the page and its scan state the sub-bar.
    await page.getByRole('combobox', { name: '选择本地来源' }).selectOption('s2');
    expect(await page.locator('.local-library-page .content-summary').innerText()).toBe('/srv/剧集 · 0 项');
    expect(await state.innerText()).toBe('等待扫描 · 尚未扫描');
    await page.getByRole('button', { name: '重新扫描' }).click();
    await expect.poll(() => page.locator('.local-error').innerText()).toContain('扫描 剧集 失败');
    await page.locator('.local-error').getByRole('button', { name: '关闭' }).click();
    expect(await page.locator('.local-error').count()).toBe(0);

    // All folders one after another; the failing second one ends the run.
    await page.getByRole('combobox', { name: '选择本地来源' }).selectOption('all');
    await page.getByRole('button', { name: '重新扫描' }).click();
    await expect.poll(() => page.locator('.local-error').count()).toBe(1);
    expect((await j.callsOf('scan_local_source')).map((call) => call.args.sourceId)).toEqual(['s2', 's1', 's2']);

    await page.getByRole('combobox', { name: '排序' }).selectOption({ label: '文件名' });
    await expect.poll(names).toEqual(['配乐.flac', '新片.mp4', '星际穿越.Interstellar.2014.mkv']);
    await page.getByRole('textbox', { name: '搜索本地媒体' }).fill(' INTERSTELLAR ');
    await expect.poll(names).toEqual(['星际穿越.Interstellar.2014.mkv']);
    await page.getByRole('textbox', { name: '搜索本地媒体' }).fill('没有这个');
    // The empty note waits until the error is put away.
    expect(await page.locator('.local-section').innerText()).not.toContain('没有匹配的本地媒体');
    await page.locator('.local-error').getByRole('button', { name: '关闭' }).click();
    await page.locator('.local-section').getByText('没有匹配的本地媒体').waitFor();
    expect(j.consoleErrors).toEqual([]);
  });

  it('copies a file path, and says so when the clipboard is missing', async () => {
    journey = await startJourney(
      baseScenario({
        get_local_catalog: { value: { sources: [MOVIES], entries: ENTRIES } },
        get_local_media_poster: { value: null },
      }),
    );
    const j = journey;
    const { page } = j;
    await j.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(j.url).origin });
    await page.goto(j.url);
    await page.locator('#startup-splash').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: '本地', exact: true }).click();
    const card = page.locator('.local-media-card').filter({ hasText: '新片.mp4' });
    await card.getByRole('button', { name: '更多操作' }).click();
    await page.getByRole('menuitem', { name: '复制文件路径' }).click();
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe('/home/me/电影/新片.mp4');
    await page.evaluate(() => Object.defineProperty(navigator, 'clipboard', { value: undefined }));
    await card.getByRole('button', { name: '更多操作' }).click();
    await page.getByRole('menuitem', { name: '复制文件路径' }).click();
    await expect
      .poll(() => page.locator('.local-error').innerText())
      .toContain('文件路径复制失败，请检查系统剪贴板权限');
    expect(j.consoleErrors).toEqual([]);
  });
});
