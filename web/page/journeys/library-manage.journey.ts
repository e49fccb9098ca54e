import { afterEach, describe, expect, it } from 'vitest';
import type { LibraryEntry, LibrarySnapshot, LibrarySource } from '../src/lib/commands/library';
import { signedInScenario } from './scenario';
import { startJourney, type Journey } from './support';

let journey: Journey | null = null;
afterEach(async () => {
  await journey?.close();
  journey = null;
});

const TMDB = { configured: true, verified: true, message: 'TMDB 已连接' };
const SOURCE: LibrarySource = {
  id: 'local:/媒体/剧集',
  name: '剧集',
  sourceType: 'local',
  root: '/媒体/剧集',
  addedAt: 1_700_000_000,
  scanState: 'ready',
  scrapeTotal: 4,
  scrapedCount: 4,
  matchedCount: 4,
};

const episode = (n: number, extra: Partial<LibraryEntry> = {}): LibraryEntry => ({
  id: 'ep' + n,
  sourceId: SOURCE.id,
  sourceType: 'local',
  fileName: `Kingdom.S01E0${n}.1080p.mkv`,
  sourcePath: `/媒体/剧集/Kingdom.S01E0${n}.1080p.mkv`,
  directory: '/媒体/剧集',
  title: '王国',
  originalTitle: '킹덤',
  kind: '电视剧',
  year: '2019',
  tmdbId: 70593,
  rating: 8.3,
  genres: ['剧情', '恐怖'],
  overview: '<b>朝鲜王朝</b>，王世子为查明真相踏上旅程。',
  size: 1_610_612_736,
  episodeTitle: `第 ${n} 集`,
  scrapeState: 'matched',
  addedAt: 1_700_000_100 + n,
  cast: [
    { name: '朱智勋', role: '李苍' },
    { name: '裴斗娜', role: '徐菲' },
  ],
  director: { name: '金成训' },
  metadata: { technical: { resolution: '1080p', videoCodec: 'H.264' }, countries: ['韩国'], lockedFields: [] },
  ...extra,
});

const film: LibraryEntry = {
  id: 'film',
  sourceId: SOURCE.id,
  sourceType: 'local',
  fileName: 'Parasite.2019.2160p.mkv',
  sourcePath: '/媒体/剧集/Parasite.2019.2160p.mkv',
  directory: '/媒体/剧集',
  title: '寄生虫',
  kind: '电影',
  year: '2019',
  tmdbId: 496243,
  scrapeState: 'matched',
  addedAt: 1_700_000_000,
};

function snapshot(entries: LibraryEntry[], sources: LibrarySource[] = [SOURCE]): LibrarySnapshot {
  return { sources, entries, tmdb: TMDB, groupOrder: [] };
}

// Two versions of the first episode: the bilingual one is listed, the WEB-DL one is offered.
const SERIES = [
  episode(1, {
    id: 'ep1',
    fileName: 'Kingdom.S01E01.中英双语字幕.mkv',
    sourcePath: '/媒体/剧集/Kingdom.S01E01.中英双语字幕.mkv',
  }),
  episode(1, {
    id: 'ep1-web',
    fileName: 'Kingdom.S01E01.WEB-DL.mkv',
    sourcePath: '/媒体/剧集/Kingdom.S01E01.WEB-DL.mkv',
    metadata: { technical: { resolution: '2160p', edition: 'WEB-DL' }, countries: ['韩国'] },
  }),
  episode(2),
  episode(3),
];

async function openLibrary(j: Journey) {
  await j.page.goto(j.url);
  await j.page.locator('#startup-splash').waitFor({ state: 'detached' });
  await j.page.getByRole('button', { name: '影库', exact: true }).click();
}

describe('the film and TV library: detail, sources and corrections', () => {
  it("opens a series' detail with its versions, episodes and assets, overviews as text", async () => {
    journey = await startJourney(
      signedInScenario({
        get_library_snapshot: { value: snapshot([...SERIES, film]) },
        open_playback_window: { value: { label: 'player-1' } },
      }),
    );
    const j = journey;
    const { page } = j;
    await openLibrary(j);
    await page.locator('.library-poster-card', { hasText: '王国' }).click();
    const detail = page.locator('.library-detail-react');
    await detail.waitFor();
    expect(await page.getByRole('button', { name: '返回影库列表' }).count()).toBe(1);
    expect(await detail.locator('.library-detail-overview').innerText()).toBe(
      '<b>朝鲜王朝</b>，王世子为查明真相踏上旅程。',
    );
    expect(await detail.locator('.library-pills').innerText()).toContain('★ 8.3');
    expect(await detail.locator('.library-pills').innerText()).toContain('3 集');
    const rows = detail.locator('.library-episode');
    expect(await rows.count()).toBe(3);
    expect(await rows.first().innerText()).toContain('S01 · E01');
    expect(await rows.first().innerText()).toContain('Kingdom.S01E01.中英双语字幕.mkv');
    const versions = rows.first().getByRole('combobox', { name: '发行版本' });
    expect(await versions.locator('option').allInnerTexts()).toEqual([
      '1. 1080p · H.264 · 本地',
      '2. 2160p · WEB-DL · 本地',
    ]);
    expect(await detail.locator('.library-asset-status').innerText()).toContain('地区：韩国');
    expect(await detail.locator('.library-cast').innerText()).toContain('朱智勋');
    await j.screenshot('library-detail');

    // The other version takes the token's place and is remembered.
    await versions.selectOption('ep1-web');
    await expect.poll(() => rows.first().innerText()).toContain('Kingdom.S01E01.WEB-DL.mkv');
    expect(await page.evaluate(() => localStorage.getItem('ovidra.library.episodeVariants'))).toBe(
      JSON.stringify({ 'tmdb:tv:70593:S1E1': 'ep1-web' }),
    );
    // Playing takes the whole episode list, with the chosen version in the first episode's place.
    await detail.locator('.library-detail-actions').getByRole('button', { name: '播放', exact: true }).click();
    await expect.poll(async () => (await j.callsOf('open_playback_window')).length).toBe(1);
    const played = JSON.stringify((await j.callsOf('open_playback_window'))[0].args);
    expect(played).toContain('Kingdom.S01E01.WEB-DL.mkv');
    expect(played).toContain('Kingdom.S01E03.1080p.mkv');
    expect(played).not.toContain('中英双语字幕');
    expect(await page.evaluate(() => JSON.parse(localStorage.getItem('ovidra.library.progress') ?? '{}'))).toEqual({
      'ep1-web': 0.01,
    });
    await page.getByRole('button', { name: '缩略图模式' }).click();
    await detail.locator('.library-episode-grid').waitFor();
    await j.screenshot('library-detail-thumbnails');

    // The right arrow goes to the next collection of the listed order: the film.
    await page.keyboard.press('ArrowRight');
    await expect.poll(() => detail.locator('h1').innerText()).toBe('寄生虫');
    await page.getByRole('button', { name: '返回影库列表' }).click();
    await page.locator('.library-poster-grid').waitFor();
    expect(j.consoleErrors).toEqual([]);
  });

  it('scans a source with progress events to completion, then scrapes it', async () => {
    const fresh: LibrarySource = { ...SOURCE, scanState: null, scrapeTotal: 0, scrapedCount: 0, matchedCount: 0 };
    const scanned: LibrarySource = { ...SOURCE, scanState: 'ready', scrapeTotal: 4, scrapedCount: 0, matchedCount: 0 };
    const pending = SERIES.map((entry) => ({ ...entry, scrapeState: 'pending' }));
    journey = await startJourney(
      signedInScenario({
        get_library_snapshot: { value: snapshot([], [fresh]) },
        scan_library_source: { value: snapshot(pending, [scanned]), holdUntil: 'scan' },
      }),
    );
    const j = journey;
    const { page } = j;
    await openLibrary(j);
    await page.locator('.library-empty').waitFor();
    // The empty page names the buttons the source row offers.
    expect(await page.locator('.library-empty').innerText()).toContain('点击“扫描”，扫描完成后再点击“开始刮削”');
    await page.getByRole('button', { name: /媒体来源/ }).click();
    const manager = page.getByRole('dialog', { name: '媒体来源' });
    const row = manager.locator('.library-source-row');
    expect(await row.innerText()).toContain('未扫描');
    expect(await row.getByRole('button', { name: '开始刮削' }).count()).toBe(1);
    await row.getByRole('button', { name: '扫描', exact: true }).click();
    await expect.poll(() => row.innerText()).toContain('正在扫描目录，完成后可开始刮削');
    expect(await j.callsOf('scan_library_source')).toEqual([
      { command: 'scan_library_source', args: { sourceId: SOURCE.id } },
    ]);

    await j.deliver('library:scan-progress', {
      sourceId: SOURCE.id,
      sourceName: '剧集',
      state: 'running',
      directoriesVisited: 3,
      directoriesQueued: 2,
      mediaFound: 7,
      currentDirectory: '/媒体/剧集/S01',
      message: '',
    });
    await expect.poll(() => row.innerText()).toContain('已读取 3 个目录 · 发现 7 个视频');
    expect(await page.locator('.library-source-entry').innerText()).toContain('已读 3 个目录 · 发现 7 个视频');
    await j.screenshot('library-scan-progress');

    // The end of the scan reloads the snapshot; the scan's own answer follows.
    await j.setAnswer('get_library_snapshot', { value: snapshot(pending, [scanned]) });
    await j.deliver('library:scan-progress', {
      sourceId: SOURCE.id,
      sourceName: '剧集',
      state: 'completed',
      directoriesVisited: 5,
      directoriesQueued: 0,
      mediaFound: 4,
      currentDirectory: '',
      message: '',
    });
    await j.release('scan');
    await expect.poll(() => row.locator('.library-source-state').innerText()).toBe('已扫描');
    await expect.poll(() => row.getByRole('button', { name: '开始刮削' }).isEnabled()).toBe(true);

    await j.setAnswer('scrape_library_source', { value: snapshot(SERIES, [SOURCE]), holdUntil: 'scrape' });
    await row.getByRole('button', { name: '开始刮削' }).click();
    await j.deliver('library:scrape-progress', {
      sourceId: SOURCE.id,
      sourceName: '剧集',
      state: 'running',
      total: 4,
      completed: 1,
      matched: 1,
      failed: 0,
      currentFile: 'Kingdom.S01E02.1080p.mkv',
      message: '',
      entry: SERIES[0],
    });
    await expect.poll(() => row.innerText()).toContain('正在处理：Kingdom.S01E02.1080p.mkv');
    expect(await row.innerText()).toContain('已匹配 1 · 失败 0');
    expect(await page.locator('.library-source-entry').innerText()).toContain('25%');
    await j.screenshot('library-scrape-progress');
    await j.deliver('library:scrape-progress', {
      sourceId: SOURCE.id,
      sourceName: '剧集',
      state: 'completed',
      total: 4,
      completed: 4,
      matched: 4,
      failed: 0,
      currentFile: '',
      message: '',
      entry: null,
    });
    await j.release('scrape');
    await expect.poll(() => row.getByRole('button', { name: '刮削完成' }).isDisabled()).toBe(true);
    expect(j.consoleErrors).toEqual([]);
  });

  it('labels each source by its state and removes one after its confirmation', async () => {
    const failedScan: LibrarySource = {
      ...SOURCE,
      id: 'local:/媒体/坏盘',
      name: '坏盘',
      root: '/媒体/坏盘',
      addedAt: 1_700_000_300,
      scanState: 'error',
      scanError: '目录无法读取',
      scrapeTotal: 0,
      scrapedCount: 0,
      matchedCount: 0,
    };
    const halfDone: LibrarySource = {
      ...SOURCE,
      id: 'local:/媒体/电影',
      name: '电影',
      root: '/媒体/电影',
      addedAt: 1_700_000_200,
      scrapeTotal: 4,
      scrapedCount: 2,
      matchedCount: 2,
    };
    const unmatched = { ...film, id: 'lost', sourceId: halfDone.id, title: '', scrapeState: 'unmatched' };
    const entries = [...SERIES, { ...film, sourceId: halfDone.id }, unmatched];
    journey = await startJourney(
      signedInScenario({
        get_library_snapshot: { value: snapshot(entries, [SOURCE, halfDone, failedScan]) },
        remove_library_source: { value: snapshot(SERIES, [SOURCE, failedScan]) },
      }),
    );
    const j = journey;
    const { page } = j;
    await openLibrary(j);
    await page.getByRole('button', { name: /媒体来源/ }).click();
    const manager = page.getByRole('dialog', { name: '媒体来源' });
    const rows = manager.locator('.library-source-row');
    // Newest first: the failed scan, the half-scraped source, the complete one.
    await expect.poll(() => rows.count()).toBe(3);
    const first = rows.nth(0);
    expect(await first.innerText()).toContain('扫描需重试');
    expect(await first.innerText()).toContain('扫描失败：目录无法读取');
    expect(await first.getByRole('button', { name: '重试扫描' }).count()).toBe(1);
    expect(await first.getByRole('button', { name: '先重扫' }).isDisabled()).toBe(true);
    const second = rows.nth(1);
    expect(await second.innerText()).toContain('2 部已匹配');
    expect(await second.innerText()).toContain('已处理 2/4');
    expect(await second.getByRole('button', { name: '重试刮削' }).count()).toBe(1);
    expect(await second.getByRole('button', { name: '处理失败 1' }).count()).toBe(1);
    const third = rows.nth(2);
    expect(await third.getByRole('button', { name: '刮削完成' }).isDisabled()).toBe(true);
    expect(await third.getByRole('button', { name: '重新扫描' }).count()).toBe(1);

    // Removal asks first; a refusal sends nothing.
    await second.getByRole('button', { name: '移除 电影' }).click();
    expect(j.dialogs.at(-1)).toBe('确定移除“电影”吗？影库中的刮削记录也会一起移除。');
    expect(await j.callsOf('remove_library_source')).toEqual([]);
    j.acceptConfirms(true);
    await second.getByRole('button', { name: '移除 电影' }).click();
    await expect
      .poll(async () => (await j.callsOf('remove_library_source')).map((call) => call.args))
      .toEqual([{ sourceId: halfDone.id }]);
    await expect.poll(() => rows.count()).toBe(2);
    expect(j.consoleErrors).toEqual([]);
  });

  it('corrects a match with a candidate chosen from TMDB, with the four-step progress', async () => {
    const wrong = { ...film, title: '寄生虫（错误）', tmdbId: 1 };
    const fixed = { ...film, title: '寄生虫', tmdbId: 496243 };
    journey = await startJourney(
      signedInScenario({
        get_library_snapshot: { value: snapshot([wrong]) },
        preview_library_file_name: {
          value: { matchQuery: 'Parasite', preferredKind: '电影', year: '2019', technical: { resolution: '2160p' } },
        },
        search_library_match_candidates: {
          value: [
            {
              tmdbId: 496243,
              title: '寄生虫',
              originalTitle: '기생충',
              year: '2019',
              kind: '电影',
              overview: '<img src=x onerror=alert(1)>全家无业的金家…',
              posterUrl: null,
            },
            {
              tmdbId: 12345,
              title: '寄生虫 2',
              originalTitle: '',
              year: '',
              kind: '电影',
              overview: '',
              posterUrl: null,
            },
          ],
        },
        rematch_library_entry: { value: snapshot([fixed]), holdUntil: 'rematch' },
      }),
    );
    const j = journey;
    const { page } = j;
    await openLibrary(j);
    await page.getByRole('button', { name: '寄生虫（错误） 更多操作' }).click();
    await page.getByRole('menuitem', { name: '编辑匹配' }).click();
    const dialog = page.getByRole('dialog', { name: '更正匹配并重新刮削' });
    await dialog.locator('.library-parse-preview').waitFor();
    expect(await dialog.locator('.library-parse-preview').innerText()).toContain('2160p');
    await dialog.getByLabel('影库匹配名称').fill('Parasite');
    await dialog.getByLabel('TMDB ID').fill('0x');
    expect(await dialog.getByLabel('TMDB ID').inputValue()).toBe('0');
    await dialog.getByRole('button', { name: '搜索候选' }).click();
    expect(await dialog.getByRole('alert').innerText()).toBe('TMDB ID 必须是正整数');
    await dialog.getByLabel('TMDB ID').fill('');
    await dialog.getByRole('button', { name: '搜索候选' }).click();
    const candidates = dialog.locator('.library-candidates li');
    await candidates.first().waitFor();
    expect(await dialog.locator('.library-candidates img').count()).toBe(0);
    expect(await candidates.nth(1).innerText()).toContain('年份未知 · 电影 · TMDB 12345');
    await candidates.first().click();
    expect(await dialog.locator('.library-chosen-line').innerText()).toBe('已选择：寄生虫（2019，TMDB 496243）');
    expect(await dialog.getByLabel('影库匹配名称').inputValue()).toBe('寄生虫');
    await j.screenshot('library-match-candidates');

    await dialog.getByRole('button', { name: '保存并重新刮削' }).click();
    await dialog.locator('.library-rematch-progress').waitFor();
    await j.deliver('library:rematch-progress', {
      entryId: 'film',
      state: 'running',
      step: 3,
      totalSteps: 4,
      message: '正在查询 TMDB',
    });
    await expect.poll(() => dialog.locator('.library-rematch-progress').innerText()).toContain('75%');
    await j.screenshot('library-match-progress');
    await j.release('rematch');
    await dialog.waitFor({ state: 'detached' });
    const [call] = await j.callsOf('rematch_library_entry');
    expect(call.args).toEqual({
      entryId: 'film',
      matchName: '寄生虫',
      fileName: null,
      renameOriginal: false,
      tmdbId: 496243,
      tmdbKind: '电影',
    });
    await expect.poll(() => page.locator('.library-poster-card strong').first().innerText()).toBe('寄生虫');
    expect(j.consoleErrors).toEqual([]);
  });

  it('stops a batch rename that would put a separator in a file name before anything is sent', async () => {
    const failed = [1, 2, 3].map((n) =>
      episode(n, {
        id: 'f' + n,
        fileName: `王国.S01E0${n}.mkv`,
        scrapeState: 'unmatched',
        tmdbId: null,
        scrapeError: null,
      }),
    );
    const source = { ...SOURCE, matchedCount: 0 };
    journey = await startJourney(
      signedInScenario({
        get_library_snapshot: { value: snapshot(failed, [source]) },
        preview_library_file_name: { value: { matchQuery: '王国', preferredKind: '电视剧', season: 1, episode: 1 } },
        rematch_library_entry: { value: snapshot(failed, [source]) },
      }),
    );
    const j = journey;
    const { page } = j;
    j.acceptConfirms(true);
    await openLibrary(j);
    await page.getByRole('button', { name: /媒体来源/ }).click();
    await page.getByRole('button', { name: '处理失败 3' }).click();
    const failures = page.getByRole('dialog', { name: '未匹配文件' });
    expect(await failures.locator('li').first().innerText()).toContain(
      'TMDB 没有找到足够匹配的结果 · 已识别 3 个相似文件',
    );
    await failures.locator('li').first().getByRole('button', { name: '修改名称' }).click();
    const dialog = page.getByRole('dialog', { name: '批量更正并重新刮削' });
    await dialog.getByLabel('影库匹配名称').fill('Kingdom');
    await dialog.getByLabel('查找文件名关键字').fill('王国');
    await dialog.getByLabel('替换为').fill('Kingdom/');
    expect(await dialog.innerText()).toContain('将匹配 3 个文件名；留空替换内容可删除关键字。');
    await dialog.getByLabel('同步批量修改原始文件名').check();
    await dialog.getByRole('button', { name: '批量保存并刮削' }).click();
    expect(await dialog.getByRole('alert').innerText()).toBe('文件名不能包含 / 或 \\');
    expect(await j.callsOf('rematch_library_entry')).toEqual([]);
    expect(j.dialogs).toEqual([]);

    await dialog.getByLabel('替换为').fill('Kingdom');
    await dialog.getByRole('button', { name: '批量保存并刮削' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(j.dialogs).toEqual(['确认批量修改 3 个文件的原始文件名吗？ 修改后会影响本地文件路径。']);
    expect((await j.callsOf('rematch_library_entry')).map((call) => call.args.fileName)).toEqual([
      'Kingdom.S01E01.mkv',
      'Kingdom.S01E02.mkv',
      'Kingdom.S01E03.mkv',
    ]);
    expect(j.consoleErrors).toEqual([]);
  });

  it('saves a metadata edit with a locked field', async () => {
    const edited = SERIES.map((entry) => ({
      ...entry,
      title: '王国 第一季',
      metadata: { ...entry.metadata, lockedFields: ['title', 'countries'] },
    }));
    journey = await startJourney(
      signedInScenario({
        get_library_snapshot: { value: snapshot(SERIES) },
        update_library_metadata: { value: snapshot(edited) },
      }),
    );
    const j = journey;
    const { page } = j;
    await openLibrary(j);
    await page.locator('.library-poster-card').first().click();
    await page.getByRole('button', { name: '编辑元数据' }).click();
    const dialog = page.getByRole('dialog', { name: '编辑影片信息' });
    expect(await dialog.innerText()).toContain('将应用到当前影集的 4 个文件。');
    expect(await dialog.locator('.library-lock-summary').innerText()).toContain('未锁定，后续刮削可以更新全部字段');
    await dialog.getByLabel('标题', { exact: true }).fill('');
    expect(await dialog.getByRole('button', { name: '保存元数据' }).isDisabled()).toBe(true);
    await dialog.getByLabel('标题', { exact: true }).fill('王国 第一季');
    await dialog.getByRole('switch', { name: '锁定标题' }).click();
    await dialog.getByRole('switch', { name: '锁定国家地区' }).focus();
    await page.keyboard.press('Enter');
    await dialog.getByLabel('题材', { exact: true }).fill('剧情，恐怖; 古装，剧情');
    expect(await dialog.locator('.library-lock-summary').innerText()).toContain('标题、国家地区');
    await j.screenshot('library-metadata-editor');
    await dialog.getByRole('button', { name: '保存元数据' }).click();
    await dialog.waitFor({ state: 'detached' });
    const [call] = await j.callsOf('update_library_metadata');
    expect(call.args.entryIds).toEqual(['ep1-web', 'ep1', 'ep2', 'ep3']);
    expect(call.args.update).toMatchObject({
      title: '王国 第一季',
      kind: '电视剧',
      genres: ['剧情', '恐怖', '古装'],
      countries: ['韩国'],
      lockedFields: ['title', 'countries'],
      mediaRole: 'main',
    });
    expect(await page.locator('.library-asset-notice').innerText()).toBe('元数据与字段锁定已保存。');
    expect(await page.locator('.library-detail-react h1').innerText()).toBe('王国 第一季');
    expect(j.consoleErrors).toEqual([]);
  });

  it('rolls a real file rename back from the history', async () => {
    const renamed = { ...film, fileName: 'Parasite.2019.mkv' };
    const record = {
      id: '00000000000000a1',
      entryId: 'film',
      sourceId: SOURCE.id,
      sourceType: 'local',
      oldFileName: '寄生虫.mkv',
      newFileName: 'Parasite.2019.mkv',
      oldSourcePath: '',
      newSourcePath: '',
      cloudParentId: null,
      createdAt: 1_765_000_000,
      revertedAt: null,
    };
    journey = await startJourney(
      signedInScenario({
        get_library_snapshot: { value: snapshot([renamed]) },
        list_library_rename_history: { value: [record] },
        rollback_library_rename: { value: snapshot([{ ...film, fileName: '寄生虫.mkv' }]) },
      }),
    );
    const j = journey;
    const { page } = j;
    await openLibrary(j);
    await page.locator('.library-poster-card').first().click();
    await page.getByRole('button', { name: '改名记录' }).click();
    const dialog = page.getByRole('dialog', { name: '真实文件改名记录' });
    const row = dialog.locator('li');
    await row.waitFor();
    expect(await row.innerText()).toContain('原名称：寄生虫.mkv');
    expect(await row.innerText()).toContain('本地真实文件');
    expect((await j.callsOf('list_library_rename_history'))[0].args).toEqual({ entryIds: ['film'] });
    await j.screenshot('library-rename-history');

    // A dismissed question sends nothing; an accepted one rolls back.
    await row.getByRole('button', { name: '回滚' }).click();
    expect(await j.callsOf('rollback_library_rename')).toEqual([]);
    j.acceptConfirms(true);
    await row.getByRole('button', { name: '回滚' }).click();
    await expect.poll(() => row.getByRole('button').innerText()).toBe('已回滚');
    expect(await row.getByRole('button').isDisabled()).toBe(true);
    expect(j.dialogs.at(-1)).toBe('确认将“Parasite.2019.mkv”恢复为“寄生虫.mkv”吗？这会同步修改真实文件名。');
    expect((await j.callsOf('rollback_library_rename'))[0].args).toEqual({ operationId: '00000000000000a1' });
    await dialog.getByRole('button', { name: '关闭', exact: true }).first().click();
    expect(await page.locator('.library-asset-notice').innerText()).toBe('真实文件名与影库索引已回滚。');
    expect(await page.locator('.library-asset-facts').innerText()).toContain('寄生虫.mkv');
    expect(j.consoleErrors).toEqual([]);
  });

  it('filters by a facet, reorders by keyboard and by drag, and restores the order when a save fails', async () => {
    const other = {
      ...film,
      id: 'other',
      title: '燃烧',
      tmdbId: 491584,
      fileName: 'Burning.2018.mkv',
      sourcePath: '/媒体/剧集/Burning.2018.mkv',
      addedAt: 1_699_000_000,
      genres: ['悬疑'],
    };
    journey = await startJourney(
      signedInScenario({
        get_library_snapshot: { value: snapshot([...SERIES, film, other]) },
        save_library_group_order: [
          { value: ['tmdb:movie:496243', 'tmdb:tv:70593', 'tmdb:movie:491584'] },
          { error: { code: 'library_storage_write_failed', message: '影库数据保存失败', retryable: true } },
          { value: [] },
        ],
      }),
    );
    const j = journey;
    const { page } = j;
    await openLibrary(j);
    const titles = () => page.locator('.library-poster-card strong').allInnerTexts();
    await expect.poll(titles).toEqual(['王国', '寄生虫', '燃烧']);

    await page.getByRole('button', { name: '类型', exact: true }).click();
    const panel = page.getByRole('group', { name: '按类型筛选' });
    await panel.getByRole('button', { name: '题材' }).click();
    expect(await page.locator('.library-facet-menu-head').innerText()).toContain('3 个选项');
    await j.screenshot('library-facets');
    await page.getByRole('list', { name: '选择题材' }).getByRole('button', { name: /悬疑/ }).click();
    expect(await page.locator('.library-section h2').innerText()).toBe('题材：悬疑');
    await expect.poll(titles).toEqual(['燃烧']);
    await page.getByRole('button', { name: /^最近添加/ }).click();

    // The film moves before the series with the keyboard; the stored order comes back.
    await page.getByRole('button', { name: '拖动排序：寄生虫' }).focus();
    await page.keyboard.press('ArrowLeft');
    await expect.poll(titles).toEqual(['寄生虫', '王国', '燃烧']);
    expect((await j.callsOf('save_library_group_order'))[0].args).toEqual({
      groupKeys: ['tmdb:movie:496243', 'tmdb:tv:70593', 'tmdb:movie:491584'],
    });
    expect(await page.locator('.library-section-line').innerText()).toBe('3 部 · 手动排序 · 每页 30 部');

    // A drag of the last card onto the right half of the first: shown at once, restored when the save fails.
    const grip = page.getByRole('button', { name: '拖动排序：燃烧' });
    await page.locator('.library-poster-card').last().hover();
    const from = await grip.boundingBox();
    const onto = await page.locator('.library-poster-card').first().boundingBox();
    if (!from || !onto) throw new Error('cards are not laid out');
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + from.width / 2 + 3, from.y + from.height / 2);
    await page.mouse.move(onto.x + onto.width * 0.75, onto.y + onto.height * 0.45, { steps: 8 });
    expect(await page.locator('.library-poster-card.is-drop-after').count()).toBe(1);
    await page.mouse.up();
    await expect.poll(() => page.locator('.library-refresh-notice').innerText()).toContain('排序保存失败');
    expect((await j.callsOf('save_library_group_order'))[1].args).toEqual({
      groupKeys: ['tmdb:movie:496243', 'tmdb:movie:491584', 'tmdb:tv:70593'],
    });
    await expect.poll(titles).toEqual(['寄生虫', '王国', '燃烧']);

    // The reset saves an empty order: newest first again, and the button goes.
    await page.getByRole('button', { name: '恢复最新入库排序' }).click();
    await expect.poll(titles).toEqual(['王国', '寄生虫', '燃烧']);
    expect((await j.callsOf('save_library_group_order'))[2].args).toEqual({ groupKeys: [] });
    expect(await page.locator('.library-section-line').innerText()).toBe('3 部 · 最新入库在前 · 每页 30 部');
    expect(await page.getByRole('button', { name: '恢复最新入库排序' }).count()).toBe(0);
    expect(j.consoleErrors).toEqual([]);
  });

  it('shows every poster in the immersion mode and opens a collection from it', async () => {
    const poster = (hue: number) =>
      'data:image/svg+xml,' +
      encodeURIComponent(
        `<svg xmlns="http://www.w3.org/2000/svg" width="200" height="300"><rect width="200" height="300" fill="hsl(${hue},45%,35%)"/><circle cx="100" cy="120" r="50" fill="hsl(${hue},60%,70%)"/></svg>`,
      );
    const films = Array.from({ length: 6 }, (_, n) => ({
      ...film,
      id: 'p' + n,
      title: '海报影片 ' + n,
      tmdbId: 100 + n,
      addedAt: 1_700_000_000 + n,
      posterUrl: poster(n * 55),
      sourcePath: `/媒体/p${n}.mkv`,
      fileName: `p${n}.mkv`,
    }));
    // The same picture twice: shown once.
    films.push({ ...films[0], id: 'dup', tmdbId: 999, addedAt: 1_600_000_000 });
    journey = await startJourney(signedInScenario({ get_library_snapshot: { value: snapshot(films) } }));
    const j = journey;
    const { page } = j;
    await openLibrary(j);
    await page.getByRole('button', { name: '沉浸模式' }).click();
    const immersion = page.getByRole('dialog', { name: '沉浸海报展示' });
    expect(await immersion.getByRole('button', { name: /^打开影集 / }).count()).toBe(6);
    expect(await immersion.locator('.library-immersion-poster').count()).toBe(12);
    await immersion.getByRole('slider', { name: '海报播放倍速' }).fill('2');
    expect(await immersion.locator('.library-immersion-bubble').innerText()).toBe('2X');
    expect(
      await immersion.locator('.library-immersion-row').evaluate((row) => (row as HTMLElement).style.animationDuration),
    ).toBe('24s');
    await page.keyboard.press(' ');
    expect(await immersion.getByRole('button', { name: '继续播放海报' }).count()).toBe(1);
    await j.screenshot('library-immersion');
    await immersion.getByRole('button', { name: '打开影集 海报影片 3' }).click();
    await immersion.waitFor({ state: 'detached' });
    expect(await page.locator('.library-detail-react h1').innerText()).toBe('海报影片 3');
    expect(j.consoleErrors).toEqual([]);
  });

  it('configures TMDB, adds the cloud root as a source and scans it', async () => {
    const unverified = { ...snapshot([], []), tmdb: { configured: false, verified: false, message: '' } };
    const root: LibrarySource = {
      id: 'cloud115:root',
      name: '115生活根目录',
      sourceType: 'cloud115',
      addedAt: 1_700_000_500,
      scanState: null,
    };
    journey = await startJourney(
      signedInScenario({
        get_library_snapshot: { value: unverified },
        test_tmdb_api_key: { value: TMDB },
        list_115_files: {
          value: [
            { id: '501', name: '<b>电影</b>', itemType: 'folder', parentId: '0' },
            { id: '9', name: 'a.mkv', itemType: 'file', parentId: '0' },
          ],
        },
        add_cloud_library_source: { value: snapshot([], [root]) },
        scan_library_source: { value: snapshot([], [{ ...root, scanState: 'ready' }]) },
      }),
    );
    const j = journey;
    const { page } = j;
    await openLibrary(j);
    const panel = page.locator('.library-config-panel');
    await panel.waitFor();
    expect(await panel.locator('.library-config-status').innerText()).toBe('尚未配置');
    await j.screenshot('library-tmdb-config');
    await panel.getByRole('button', { name: '保存配置' }).click();
    expect(await page.locator('.library-error').innerText()).toBe('请先填写 TMDB API Key 或 Read Access Token');
    await panel.getByLabel('TMDB 凭证').fill('  key-123  ');
    await j.setAnswer('get_library_snapshot', { value: snapshot([], []) });
    await panel.getByRole('button', { name: '保存配置' }).click();
    await page.locator('.library-empty').waitFor();
    expect((await j.callsOf('test_tmdb_api_key'))[0].args).toEqual({ apiKey: 'key-123' });
    expect(await page.locator('.library-refresh-notice').innerText()).toContain('验证并保存 TMDB 配置完成');

    await page.getByRole('button', { name: '添加文件源' }).click();
    const picker = page.getByRole('dialog', { name: '添加存储' });
    await picker.getByRole('tab', { name: '115 网盘目录' }).click();
    await picker.getByRole('button', { name: '<b>电影</b>' }).waitFor();
    expect(await picker.locator('.library-folder-list li').count()).toBe(1);
    await j.screenshot('library-add-source');
    await picker.getByRole('button', { name: '添加当前目录：根目录' }).click();
    await page.getByRole('dialog', { name: '媒体来源' }).waitFor();
    expect((await j.callsOf('add_cloud_library_source'))[0].args).toEqual({ name: '115生活根目录' });
    expect((await j.callsOf('scan_library_source'))[0].args).toEqual({ sourceId: 'cloud115:root' });
    await expect.poll(() => page.locator('.library-source-row .library-source-state').innerText()).toBe('已扫描');
    expect(j.consoleErrors).toEqual([]);
  });

  it('keeps favourites and watch state from the card menu, and clears them only when a removal succeeds', async () => {
    journey = await startJourney(
      signedInScenario({
        get_library_snapshot: { value: snapshot([...SERIES, film]) },
        remove_library_entries: [
          { error: { code: 'library_storage_write_failed', message: '影库数据保存失败', retryable: true } },
          { value: snapshot([film]) },
        ],
      }),
    );
    const j = journey;
    const { page } = j;
    j.acceptConfirms(true);
    await openLibrary(j);
    const menuOf = async (title: string) => {
      await page.getByRole('button', { name: title + ' 更多操作' }).click();
      return page.getByRole('menu');
    };
    await (await menuOf('王国')).getByRole('menuitem', { name: '添加到收藏夹' }).click();
    await (await menuOf('王国')).getByRole('menuitem', { name: '标记为未观看' }).click();
    await expect.poll(() => page.getByRole('button', { name: /^收藏夹/ }).innerText()).toContain('1');
    await page.getByRole('button', { name: /^收藏夹/ }).click();
    await expect.poll(() => page.locator('.library-poster-card strong').allInnerTexts()).toEqual(['王国']);
    expect(await page.evaluate(() => localStorage.getItem('ovidra.library.favorites'))).toBe('["ep1-web"]');

    // The menu stays inside the window near its right and bottom edges.
    await page.getByRole('button', { name: /^最近添加/ }).click();
    await page
      .locator('.library-poster-card')
      .first()
      .click({ button: 'right', position: { x: 5, y: 5 } });
    const box = await page.getByRole('menu').boundingBox();
    expect(box && box.x >= 0 && box.y >= 0 && box.x + box.width <= 1280 && box.y + box.height <= 780).toBe(true);
    await page.mouse.click(5, 400);
    expect(await page.getByRole('menu').count()).toBe(0);

    await (await menuOf('王国')).getByRole('menuitem', { name: '从影库中移除' }).click();
    await expect.poll(() => page.locator('.library-error').innerText()).toBe('影库数据保存失败');
    expect(await page.evaluate(() => localStorage.getItem('ovidra.library.favorites'))).toBe('["ep1-web"]');
    await (await menuOf('王国')).getByRole('menuitem', { name: '从影库中移除' }).click();
    await expect.poll(() => page.locator('.library-poster-card strong').allInnerTexts()).toEqual(['寄生虫']);
    expect(j.dialogs.at(-1)).toBe('从影库中移除“王国”及其 4 个文件？原始文件不会被删除。');
    expect((await j.callsOf('remove_library_entries'))[1].args).toEqual({ entryIds: ['ep1-web', 'ep1', 'ep2', 'ep3'] });
    expect(
      await page.evaluate(() => [
        localStorage.getItem('ovidra.library.favorites'),
        localStorage.getItem('ovidra.library.progress'),
      ]),
    ).toEqual(['[]', '{}']);
    expect(j.consoleErrors).toEqual([]);
  });
});
