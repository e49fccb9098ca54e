import { afterEach, describe, expect, it } from 'vitest';
import type { FakeAnswer, FakeBridgeControl } from '../src/lib/bridge/fake-bridge';
import { baseScenario, recentEntries, SIGNED_OUT, signedInScenario } from './scenario';
import { movesPerSecond, startJourney, type Journey } from './support';

let journey: Journey | null = null;
afterEach(async () => {
  await journey?.close();
  journey = null;
});

const ROOT = [
  { id: '100', name: '电影', itemType: 'folder', parentId: '0', updatedAt: '1733000000' },
  {
    id: '201',
    name: '旧名字.mkv',
    itemType: 'file',
    size: 1_610_612_736,
    parentId: '0',
    pickCode: 'pc-old',
    updatedAt: '1734000000000',
  },
  {
    id: '202',
    name: '<b>粗体</b>.mp4',
    itemType: 'file',
    size: 52_428_800,
    parentId: '0',
    pickCode: 'pc-bold',
    updatedAt: '1732000000',
    isStarred: true,
  },
  {
    id: '203',
    name: '说明.txt',
    itemType: 'file',
    size: 2048,
    parentId: '0',
    pickCode: 'pc-txt',
    updatedAt: '2024-11-01T08:00:00Z',
  },
];
const MOVIES = [
  {
    id: '301',
    name: '沙丘2.mp4',
    itemType: 'file',
    size: 3_221_225_472,
    parentId: '100',
    pickCode: 'pc-dune',
    updatedAt: '1734500000',
  },
  {
    id: '302',
    name: '隐藏片段.mkv',
    itemType: 'file',
    size: 104_857_600,
    parentId: '100',
    pickCode: 'pc-hidden',
    updatedAt: '1734400000',
    isHidden: true,
  },
];

function listings(root: unknown[]): FakeAnswer[] {
  return [
    { match: { parentId: '100' }, value: MOVIES },
    { match: { includeHidden: false }, value: root },
  ];
}

async function openCloud(extra: Record<string, FakeAnswer | FakeAnswer[]> = {}): Promise<Journey> {
  journey = await startJourney(
    signedInScenario({
      list_115_files: listings(ROOT),
      rename_115_file: { value: null },
      move_115_files: { value: null },
      create_115_share: {
        value: {
          shareUrl: 'https://share.example/s/abc123',
          receiveCode: 'x9k2',
          shareCommand: '复制这段口令打开 115',
        },
      },
      ...extra,
    }),
  );
  await journey.page.goto(journey.url);
  await journey.page.locator('#startup-splash').waitFor({ state: 'detached' });
  await journey.page.getByRole('button', { name: '云端', exact: true }).click();
  await journey.page.locator('.cloud-page').waitFor();
  return journey;
}

const setAnswer = (j: Journey, command: string, answer: FakeAnswer | FakeAnswer[]) =>
  j.page.evaluate(
    ([name, value]) =>
      (window as unknown as { __FAKE_BRIDGE__: FakeBridgeControl }).__FAKE_BRIDGE__.setAnswer(
        name as string,
        value as FakeAnswer[],
      ),
    [command, answer] as const,
  );

describe('the cloud browser', () => {
  it('signed out, the gate shows its sign-in and its icon columns move in steps', async () => {
    journey = await startJourney(baseScenario());
    const { page } = journey;
    await page.goto(journey.url);
    await page.locator('#startup-splash').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: '云端', exact: true }).click();
    const gate = page.locator('.cloud-directory-gate');
    await gate.getByRole('heading', { name: '查阅你的云端影音' }).waitFor();
    await gate.getByRole('button', { name: '登录 115 生活' }).waitFor();
    const columns = gate.locator('.cloud-gate-column');
    const moves = await movesPerSecond(columns);
    expect(moves.length).toBeGreaterThanOrEqual(5);
    // Once a second at most: each move redraws the whole gate (a smooth motion took a core).
    for (const rate of moves) expect(rate).toBeLessThanOrEqual(1);
    const at = () =>
      columns.evaluateAll((found) => found.slice(0, 2).map((column) => getComputedStyle(column).transform));
    const before = await at();
    // Still endless and in both directions: the columns move on.
    await expect.poll(async () => (await at()).every((now, index) => now !== before[index])).toBe(true);
    expect(journey.consoleErrors).toEqual([]);
  });

  it('browses into a folder and back, names shown as text', async () => {
    const j = await openCloud();
    const { page } = j;
    const cards = page.locator('.cloud-directory-card');
    await expect.poll(() => cards.count()).toBe(4);
    // Folders first, then the newest file first.
    expect(await cards.locator('strong').allInnerTexts()).toEqual([
      '电影',
      '旧名字.mkv',
      '<b>粗体</b>.mp4',
      '说明.txt',
    ]);
    expect(await page.locator('.cloud-directory-grid b').count()).toBe(0);
    expect(await cards.nth(3).getAttribute('data-tooltip')).toBe('该文件不是视频或音乐');
    await j.screenshot('cloud-grid');

    await cards.first().click();
    await expect.poll(() => page.locator('.cloud-crumb.is-current').innerText()).toBe('电影');
    await expect.poll(() => cards.count()).toBe(2);
    expect(await page.locator('.cloud-hidden-badge').innerText()).toContain('隐藏');
    await j.screenshot('cloud-folder');

    await page.getByRole('button', { name: '返回上一级' }).click();
    await expect.poll(() => cards.count()).toBe(4);
    expect(await page.locator('.cloud-crumb.is-current').innerText()).toBe('根目录');
    const roots = (await j.callsOf('list_115_files')).filter((call) => call.args.parentId === undefined);
    expect(roots[0].args).toEqual({ forceRefresh: false, includeHidden: false });
    expect(j.consoleErrors).toEqual([]);
  });

  it('renames and moves a file with the listing refreshed, and creates a share link', async () => {
    const j = await openCloud();
    const { page } = j;
    await page.getByRole('button', { name: '列表模式' }).click();
    const rows = page.locator('.cloud-directory-row');
    await expect.poll(() => rows.count()).toBe(4);

    await rows.filter({ hasText: '旧名字.mkv' }).click({ button: 'right' });
    const menu = page.getByRole('menu', { name: '旧名字.mkv 的文件操作，已选 1 项' });
    await menu.waitFor();
    await menu.getByRole('menuitem', { name: '重命名' }).click();
    const rename = page.getByRole('dialog', { name: '重命名' });
    const input = rename.getByRole('textbox', { name: '新名称' });
    expect(await input.inputValue()).toBe('旧名字');
    await input.fill('新/名字');
    expect(await rename.getByRole('alert').innerText()).toBe('名称不能包含斜杠');
    expect(await rename.getByRole('button', { name: '确认重命名' }).isDisabled()).toBe(true);
    await input.fill('新名字');
    await j.screenshot('cloud-rename');
    const renamed = ROOT.map((item) => (item.id === '201' ? { ...item, name: '新名字.mkv' } : item));
    await setAnswer(j, 'list_115_files', listings(renamed));
    await rename.getByRole('button', { name: '确认重命名' }).click();
    await rename.waitFor({ state: 'detached' });
    expect((await j.callsOf('rename_115_file')).map((call) => call.args)).toEqual([
      { fileId: '201', newName: '新名字.mkv', parentId: '0' },
    ]);
    await expect.poll(() => rows.filter({ hasText: '新名字.mkv' }).count()).toBe(1);
    expect(await page.getByRole('status').innerText()).toBe('重命名已完成');

    await rows.filter({ hasText: '新名字.mkv' }).getByRole('checkbox').check();
    await page.locator('.cloud-selection-toolbar').getByRole('button', { name: '移动' }).click();
    const picker = page.getByRole('dialog', { name: '选择移动到的文件夹' });
    await picker.getByRole('button', { name: '电影' }).click();
    await expect.poll(() => picker.innerText()).toContain('当前目录没有子文件夹');
    expect(await picker.locator('.cloud-dialog-note').innerText()).toBe('当前目标：电影');
    await j.screenshot('cloud-move-picker');
    await setAnswer(j, 'list_115_files', listings(renamed.filter((item) => item.id !== '201')));
    await picker.getByRole('button', { name: '选择此目录' }).click();
    await picker.waitFor({ state: 'detached' });
    expect((await j.callsOf('move_115_files')).map((call) => call.args)).toEqual([
      { fileIds: ['201'], toCid: '100', sourceParentIds: ['0'] },
    ]);
    await expect.poll(() => rows.count()).toBe(3);
    expect((await j.callsOf('list_115_files')).some((call) => call.args.forceRefresh === true)).toBe(true);

    await rows.filter({ hasText: '说明.txt' }).getByRole('checkbox').check();
    await page.locator('.cloud-selection-toolbar').getByRole('button', { name: '分享' }).click();
    const share = page.getByRole('dialog', { name: '分享文件' });
    await share.getByRole('button', { name: '生成分享' }).click();
    await expect
      .poll(() => share.getByRole('textbox', { name: '分享链接' }).inputValue())
      .toBe('https://share.example/s/abc123');
    expect(await share.getByRole('textbox', { name: '提取码' }).inputValue()).toBe('x9k2');
    expect((await j.callsOf('create_115_share')).map((call) => call.args)).toEqual([{ fileIds: ['203'] }]);
    await j.screenshot('cloud-share');
    expect(j.consoleErrors).toEqual([]);
  });

  it('searches the drive page by page, and downloads, stars and deletes what is chosen', async () => {
    const hits = (offset: number) => ({
      items: [
        {
          id: `h${offset}`,
          name: `沙丘 ${offset / 100 + 1}.mp4`,
          itemType: 'file',
          size: 10,
          parentId: '100',
          path: '/电影',
          pickCode: `pc-h${offset}`,
        },
      ],
      total: 250,
      offset,
      limit: 100,
    });
    const j = await openCloud();
    const { page } = j;
    await setAnswer(j, 'search_115_files_advanced', [
      { match: { offset: 0 }, value: hits(0) },
      { match: { offset: 100 }, value: hits(100) },
      { match: { offset: 200 }, value: hits(200) },
    ]);
    await setAnswer(j, 'resolve_115_file_url', { value: { url: 'https://download.example/f' } });
    await setAnswer(j, 'set_115_files_star', { value: null });
    await setAnswer(j, 'delete_115_files', { value: null });
    const cards = page.locator('.cloud-directory-card');
    await expect.poll(() => cards.count()).toBe(4);

    // Blank queries run nothing; a real one asks the whole drive, newest first.
    const box = page.locator('.cloud-global-search-box input');
    await box.fill('   ');
    await box.press('Enter');
    await box.fill(' 沙丘 ');
    expect(await page.locator('.cloud-content').innerText()).toContain('输入关键词后开始搜索');
    await box.press('Enter');
    await expect.poll(() => page.locator('.cloud-search-summary').innerText()).toContain('找到 250 个结果');
    expect((await j.callsOf('search_115_files_advanced')).map((call) => call.args)).toEqual([
      { query: '沙丘', offset: 0, options: { order: 'user_utime', ascending: false }, includeHidden: false },
    ]);
    expect(await cards.locator('.cloud-item-path').allInnerTexts()).toEqual(['/电影']);
    const pager = page.locator('.cloud-search-pager');
    expect(await pager.innerText()).toContain('1 / 3');
    expect(await pager.getByRole('button', { name: '上一页' }).isDisabled()).toBe(true);
    await pager.getByRole('button', { name: '下一页' }).click();
    await expect.poll(() => pager.innerText()).toContain('2 / 3');
    await pager.getByRole('button', { name: '下一页' }).click();
    await expect.poll(() => pager.innerText()).toContain('3 / 3');
    expect(await pager.getByRole('button', { name: '下一页' }).isDisabled()).toBe(true);
    expect(await cards.locator('strong').allInnerTexts()).toEqual(['沙丘 3.mp4']);

    // Emptying the search shows the folder again.
    await page.getByRole('button', { name: '清空搜索' }).click();
    await expect.poll(() => cards.count()).toBe(4);
    expect(await page.locator('.cloud-search-summary').count()).toBe(0);

    // A folder has nothing to download; two files open two addresses, one after another.
    await cards.filter({ hasText: '电影' }).getByRole('checkbox').check();
    const toolbar = page.locator('.cloud-selection-toolbar');
    await toolbar.getByRole('button', { name: '下载' }).click();
    await expect.poll(() => page.getByRole('status').innerText()).toBe('所选项目没有可下载的文件');
    expect(await j.callsOf('resolve_115_file_url')).toEqual([]);
    await cards.filter({ hasText: '旧名字.mkv' }).getByRole('checkbox').check();
    await cards.filter({ hasText: '粗体' }).getByRole('checkbox').check();
    expect(await toolbar.getByRole('button', { name: '重命名' }).getAttribute('data-tooltip')).toBe(
      '只能重命名一个项目',
    );
    await toolbar.getByRole('button', { name: '下载' }).click();
    await expect.poll(() => page.getByRole('status').innerText()).toBe('已打开 2 个下载地址');
    expect((await j.callsOf('resolve_115_file_url')).map((call) => call.args)).toEqual([
      { pickCode: 'pc-old', fileName: '旧名字.mkv' },
      { pickCode: 'pc-bold', fileName: '<b>粗体</b>.mp4' },
    ]);
    expect((await j.callsOf('opener:open_url')).length).toBe(2);
    expect(await toolbar.count()).toBe(0);

    // One starred and one not: the star is added to both.
    await cards.filter({ hasText: '粗体' }).getByRole('checkbox').check();
    await cards.filter({ hasText: '说明.txt' }).getByRole('checkbox').check();
    await toolbar.getByRole('button', { name: '星标' }).click();
    await expect.poll(() => page.getByRole('status').innerText()).toBe('已添加星标');
    expect((await j.callsOf('set_115_files_star')).map((call) => call.args)).toEqual([
      { fileIds: ['202', '203'], starred: true, parentIds: ['0', '0'] },
    ]);

    // Delete asks first; cancelling sends nothing, confirming moves the item to the recycle bin.
    await cards.filter({ hasText: '说明.txt' }).click({ button: 'right' });
    await page.getByRole('menu').getByRole('menuitem', { name: '删除' }).click();
    expect(j.dialogs.at(-1)).toBe('确认删除“说明.txt”吗？删除后会进入 115 回收站。');
    expect(await j.callsOf('delete_115_files')).toEqual([]);
    j.acceptConfirms(true);
    await cards.filter({ hasText: '说明.txt' }).click({ button: 'right' });
    await page.getByRole('menu').getByRole('menuitem', { name: '删除' }).click();
    await expect.poll(() => page.getByRole('status').innerText()).toBe('已移入 115 回收站');
    expect((await j.callsOf('delete_115_files')).map((call) => call.args)).toEqual([
      { fileIds: ['203'], parentId: '0' },
    ]);
    expect(j.consoleErrors).toEqual([]);
  });

  it('keeps its view settings across a reload and searches with them', async () => {
    const j = await openCloud();
    const { page } = j;
    const names = () => page.locator('.cloud-directory-card strong').allInnerTexts();
    await expect.poll(names).toEqual(['电影', '旧名字.mkv', '<b>粗体</b>.mp4', '说明.txt']);
    await page.getByRole('button', { name: '视图设置' }).click();
    const panel = page.getByRole('dialog', { name: '视图设置' });
    await panel.getByRole('button', { name: 'A-Z' }).click();
    await panel.getByRole('button', { name: '视频' }).click();
    await panel.getByRole('textbox', { name: '精确后缀' }).fill('..MP4');
    expect(await panel.getByRole('textbox', { name: '精确后缀' }).inputValue()).toBe('MP4');
    // Folders always pass; only the file ending in .mp4 is left.
    await expect.poll(names).toEqual(['电影', '<b>粗体</b>.mp4']);
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });

    await page.reload();
    await page.locator('#startup-splash').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: '云端', exact: true }).click();
    await expect.poll(names).toEqual(['电影', '<b>粗体</b>.mp4']);
    expect(
      JSON.parse((await page.evaluate(() => localStorage.getItem('ovidra.cloudViewPreferences'))) ?? '{}'),
    ).toEqual({ sortMode: 'name-asc', fileFilter: 'video', folderFirst: true, showCovers: true, suffix: 'MP4' });

    // The reload started a new bridge.
    await setAnswer(j, 'search_115_files_advanced', { value: { items: [], total: 0, offset: 0, limit: 100 } });
    const box = page.locator('.cloud-global-search-box input');
    await box.fill('沙丘');
    await page.locator('.cloud-global-search-scope').getByRole('button', { name: '当前目录' }).click();
    await box.press('Enter');
    await expect.poll(() => page.locator('.cloud-content').innerText()).toContain('没有找到匹配文件');
    expect((await j.callsOf('search_115_files_advanced')).map((call) => call.args)).toEqual([
      {
        query: '沙丘',
        offset: 0,
        options: { order: 'file_name', ascending: true, fileType: 4, fileCategory: 2, suffix: 'MP4' },
        includeHidden: false,
      },
    ]);
    expect(j.consoleErrors).toEqual([]);
  });

  it('creates a folder at the root, shows a failing folder with a retry, and leaves for the gate when signed out', async () => {
    const j = await openCloud();
    const { page } = j;
    await setAnswer(j, 'create_115_folder', { value: null });
    await expect.poll(() => page.locator('.cloud-directory-card').count()).toBe(4);
    await page.locator('.cloud-page-actions').getByRole('button', { name: '新建文件夹' }).click();
    const create = page.getByRole('dialog', { name: '新建文件夹' });
    const confirm = create.getByRole('button', { name: '创建文件夹' });
    expect(await confirm.isDisabled()).toBe(true);
    await create.getByPlaceholder('输入文件夹名称').fill('  纪录片  ');
    await confirm.click();
    await create.waitFor({ state: 'detached' });
    expect((await j.callsOf('create_115_folder')).map((call) => call.args)).toEqual([{ name: '纪录片' }]);
    await expect.poll(() => page.getByRole('status').innerText()).toBe('文件夹已创建');

    // A folder that cannot be read shows why and reads again on "重试".
    await setAnswer(j, 'list_115_files', [
      { match: { parentId: '100' }, error: { code: 'network', message: '网络连接中断' } },
      { value: ROOT },
    ]);
    await page.locator('.cloud-directory-card').filter({ hasText: '电影' }).click();
    const content = page.locator('.cloud-content');
    await expect.poll(() => content.innerText()).toContain('网络连接中断');
    await setAnswer(j, 'list_115_files', listings(ROOT));
    await content.getByRole('button', { name: '重试' }).click();
    await expect.poll(() => page.locator('.cloud-directory-card').count()).toBe(2);

    // A listing that needs a new authorisation re-reads the session and moves to the gate.
    await setAnswer(j, 'list_115_files', {
      error: { code: 'cloud_reauthorization_required', message: '需要重新授权' },
    });
    await setAnswer(j, 'get_115_session', { value: SIGNED_OUT });
    await page.getByRole('button', { name: '刷新列表' }).click();
    await page.locator('.cloud-page.is-guest').waitFor();
    expect(await page.locator('.account-chip').innerText()).toBe('登录115生活');
    expect(j.consoleErrors).toEqual([]);
  });

  it('plays a file with its folder, a hidden one alone and out of the recent list, and never a document', async () => {
    const hiddenPlay = {
      title: '隐藏片段.mkv',
      kind: '视频',
      source: '115生活',
      poster: '',
      posterOrigin: 'remote',
      cloudPickCode: 'pc-hidden',
      cloudFileName: '隐藏片段.mkv',
      cloudParentId: '100',
      position: 30,
      duration: 600,
      updatedAt: Date.now() - 60_000,
      played: true,
    };
    const j = await openCloud({
      read_client_state: [
        { match: { name: 'recent-history.json' }, value: [...recentEntries(), hiddenPlay] },
        { value: null },
      ],
      open_playback_window: { value: { label: 'player-1' } },
    });
    const { page } = j;
    const cards = page.locator('.cloud-directory-card');
    await expect.poll(() => cards.count()).toBe(4);
    await cards.filter({ hasText: '说明.txt' }).click();
    await cards.filter({ hasText: '电影' }).click();
    await expect.poll(() => cards.count()).toBe(2);
    const opened = async () =>
      (await j.callsOf('open_playback_window')).map((call) => {
        const media = call.args.media as { cloudPickCode: string; playlist: { cloudPickCode: string }[] };
        return [media.cloudPickCode, media.playlist.map((item) => item.cloudPickCode)];
      });

    await cards.filter({ hasText: '沙丘2.mp4' }).click();
    await expect.poll(async () => (await opened()).length).toBe(1);
    expect((await opened())[0][0]).toBe('pc-dune');
    expect((await opened())[0][1]).toContain('pc-dune');

    await cards.filter({ hasText: '隐藏片段.mkv' }).click();
    await expect.poll(async () => (await opened()).length).toBe(2);
    expect((await opened())[1]).toEqual(['pc-hidden', ['pc-hidden']]);
    const lastRecent = async () => {
      const writes = (await j.callsOf('write_client_state')).filter((call) => call.args.name === 'recent-history.json');
      return (writes.at(-1)?.args.value as { cloudPickCode?: string }[] | undefined) ?? [];
    };
    // The earlier play of the hidden file leaves the stored list.
    await expect
      .poll(async () => (await lastRecent()).map((entry) => entry.cloudPickCode).filter(Boolean))
      .toEqual(['pc-dune']);
    expect(j.consoleErrors).toEqual([]);
  });

  it('copies the share and says so when the clipboard refuses, and a failed move is told in its picker', async () => {
    const j = await openCloud({
      move_115_files: { error: { code: 'cloud_conflict', message: '目标目录已有同名文件' } },
    });
    const { page } = j;
    await j.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(j.url).origin });
    const rows = page.locator('.cloud-directory-card');
    await expect.poll(() => rows.count()).toBe(4);

    await rows.filter({ hasText: '说明.txt' }).getByRole('checkbox').check();
    await page.locator('.cloud-selection-toolbar').getByRole('button', { name: '分享' }).click();
    const share = page.getByRole('dialog', { name: '分享文件' });
    await share.getByRole('button', { name: '生成分享' }).click();
    await share.getByRole('button', { name: '复制分享信息' }).click();
    await expect
      .poll(() => page.evaluate(() => navigator.clipboard.readText()))
      .toBe('https://share.example/s/abc123\n提取码：x9k2\n复制这段口令打开 115');
    // A web view without a clipboard: the user is told instead.
    await page.evaluate(() => Object.defineProperty(navigator, 'clipboard', { value: undefined }));
    await share.getByRole('button', { name: '复制', exact: true }).first().click();
    await expect.poll(() => share.getByRole('alert').innerText()).toBe('复制失败，请手动选择分享内容');
    await share.getByRole('button', { name: '关闭', exact: true }).last().click();
    await share.waitFor({ state: 'detached' });

    await page.locator('.cloud-selection-toolbar').getByRole('button', { name: '移动' }).click();
    const picker = page.getByRole('dialog', { name: '选择移动到的文件夹' });
    await picker.getByRole('button', { name: '电影' }).click();
    await picker.getByRole('button', { name: '选择此目录' }).click();
    await expect.poll(() => picker.getByRole('alert').innerText()).toBe('目标目录已有同名文件');
    expect(await picker.getByRole('button', { name: '选择此目录' }).isDisabled()).toBe(false);
    expect(j.consoleErrors).toEqual([]);
  });

  it('tints the window with the folder colour while folders are shown', async () => {
    const j = await openCloud();
    const { page } = j;
    await expect.poll(() => page.locator('.cloud-directory-card').count()).toBe(4);
    const hue = () => page.locator('.app-shell').evaluate((shell) => shell.style.getPropertyValue('--ambient-hue'));
    // The folder's amber (255, 202, 40) has a hue of 45 degrees.
    await expect.poll(hue, { timeout: 10_000 }).toBe('45');
    expect(await page.locator('.app-shell').getAttribute('data-ambient-temperature')).toBe('base');
  });

  it('selects all or one, and a right click keeps a selection it belongs to', async () => {
    const j = await openCloud();
    const { page } = j;
    await page.getByRole('button', { name: '列表模式' }).click();
    const rows = page.locator('.cloud-directory-row');
    await expect.poll(() => rows.count()).toBe(4);
    const count = () => page.locator('.cloud-selection-toolbar > span').innerText();
    const all = page.getByRole('checkbox', { name: '选择全部文件' });
    await all.check();
    expect(await count()).toBe('已选 4 项');
    await all.uncheck();
    expect(await page.locator('.cloud-selection-toolbar').count()).toBe(0);

    await rows.filter({ hasText: '旧名字.mkv' }).getByRole('checkbox').check();
    await rows.filter({ hasText: '粗体' }).getByRole('checkbox').check();
    await rows.filter({ hasText: '粗体' }).click({ button: 'right' });
    await page.getByRole('menu', { name: '<b>粗体</b>.mp4 的文件操作，已选 2 项' }).waitFor();
    expect(await count()).toBe('已选 2 项');
    await page.keyboard.press('Escape');
    await expect.poll(() => page.getByRole('menu').count()).toBe(0);
    await rows.filter({ hasText: '说明.txt' }).click({ button: 'right' });
    await page.getByRole('menu', { name: '说明.txt 的文件操作，已选 1 项' }).waitFor();
    expect(await count()).toBe('已选 1 项');
    expect(await page.getByRole('menu').getByRole('menuitem', { name: '重命名' }).isDisabled()).toBe(false);
    expect(j.consoleErrors).toEqual([]);
  });

  it('while a QR code waits, the gate says so and offers a new code', async () => {
    journey = await startJourney(
      baseScenario({
        begin_115_login: {
          value: {
            ...SIGNED_OUT,
            state: 'authorizing',
            qrCodeUrl: 'https://qr.example/1',
            message: '请用 115 App 扫码',
            retryAfterMs: 60_000,
          },
        },
      }),
    );
    const { page } = journey;
    await page.goto(journey.url);
    await page.locator('#startup-splash').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: '云端', exact: true }).click();
    const gate = page.locator('.cloud-directory-gate');
    await gate.getByRole('button', { name: '登录 115 生活' }).click();
    const dialog = page.getByRole('dialog', { name: '115 生活账号' });
    await dialog.getByRole('button', { name: '获取授权二维码' }).click();
    await dialog.getByRole('img', { name: '115 登录二维码' }).waitFor();
    await dialog.getByRole('button', { name: '关闭' }).click();
    await gate.getByRole('heading', { name: '等待 115 扫码确认' }).waitFor();
    expect(await gate.innerText()).toContain('请用 115 App 扫码');
    await gate.getByRole('button', { name: '重新获取二维码' }).click();
    await dialog.waitFor();
    expect(journey.consoleErrors).toEqual([]);
  });

  it('shows a thumbnail when it loads, the icon when it fails, and tries again once covers are turned back on', async () => {
    const withThumb = ROOT.map((item) =>
      item.id === '201' ? { ...item, thumbnail: 'https://thumbs.example/old.jpg' } : item,
    );
    const j = await openCloud({ list_115_files: listings(withThumb) });
    const { page } = j;
    let serve = false;
    await page.route('https://thumbs.example/**', (route) =>
      serve
        ? route.fulfill({
            contentType: 'image/svg+xml',
            body: '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"/>',
          })
        : route.abort(),
    );
    const picture = page
      .locator('.cloud-directory-card')
      .filter({ hasText: '旧名字.mkv' })
      .locator('.cloud-item-picture');
    await expect.poll(() => picture.getAttribute('src')).toContain('/File%20Type/video%20file.svg');
    serve = true;
    await page.getByRole('button', { name: '视图设置' }).click();
    const covers = page.getByRole('dialog', { name: '视图设置' }).getByRole('checkbox', { name: '显示封面' });
    await covers.uncheck();
    await covers.check();
    await expect.poll(() => picture.getAttribute('src')).toBe('https://thumbs.example/old.jpg');
  });

  it('opens the file menu from the keyboard and enters a folder with Enter', async () => {
    const j = await openCloud();
    const { page } = j;
    const cards = page.locator('.cloud-directory-card');
    await expect.poll(() => cards.count()).toBe(4);
    await cards.filter({ hasText: '旧名字.mkv' }).focus();
    // Where the item stands when the key is pressed (the selection bar then pushes the list down).
    const item = await cards.filter({ hasText: '旧名字.mkv' }).boundingBox();
    await page.keyboard.press('Shift+F10');
    const menu = page.getByRole('menu', { name: '旧名字.mkv 的文件操作，已选 1 项' });
    await menu.waitFor();
    // Placed inside the item it belongs to, not at its corner.
    const placed = await menu.boundingBox();
    if (!item || !placed) throw new Error('no boxes');
    expect(Math.round(placed.x)).toBe(Math.round(item.x + Math.min(item.width / 2, 160)));
    expect(Math.round(placed.y)).toBe(Math.round(item.y + Math.min(item.height / 2, 120)));
    expect(await menu.getByRole('menuitem').allInnerTexts()).toEqual([
      '重命名',
      '下载',
      '移动',
      '复制',
      '分享',
      '星标',
      '删除',
    ]);
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    await cards.filter({ hasText: '电影' }).focus();
    await page.keyboard.press('Enter');
    await expect.poll(() => page.locator('.cloud-crumb.is-current').innerText()).toBe('电影');
    expect(j.consoleErrors).toEqual([]);
  });
});
