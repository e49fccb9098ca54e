// The music library page against the shell: what a track row plays (the queue of its folder, in
// running order, marked with the detail it was chosen in) and what the page's menus offer.
import { afterEach, describe, expect, it } from 'vitest';
import { signedInScenario } from './scenario';
import { startJourney, type Journey } from './support';

let journey: Journey | null = null;
afterEach(async () => {
  await journey?.close();
  journey = null;
});

const track = (id: string, title: string, artist: string, folder: string, trackNo: number | null) => ({
  fileId: id,
  pickCode: 'pc-' + id,
  name: title + '.flac',
  title,
  artist,
  album: artist === '周杰伦' ? '叶惠美' : '合辑',
  cover: null,
  albumCover: null,
  durationMs: 200_000,
  format: 'flac',
  trackNo,
  state: 'tagged',
  size: 24_000_000,
  parentId: folder,
  sourceType: 'cloud115',
  sourceId: 'root',
  updatedAt: 1_700_000_000,
});
// One cloud folder holds two songs of the artist and one of another singer; a third song of the
// artist lies in another folder.
const inFolder = [
  track('a2', '三年二班', '周杰伦', 'dir1', 2),
  track('b1', '同桌的你', '老狼', 'dir1', null),
  track('a1', '晴天', '周杰伦', 'dir1', 1),
];
const elsewhere = track('c1', '稻香', '周杰伦', 'dir2', 1);
const artist = { id: 500, name: '周杰伦', albumCount: 1, trackCount: 3, image: null, fallbackCover: null };
const album = { id: 1000, title: '叶惠美', artist: '周杰伦', artistId: 500, year: 2003, trackCount: 3, cover: null };
const snapshot = {
  library: {
    baseDir: '',
    folders: [{ cid: 'root', label: '115 音乐根目录', sourceType: 'cloud115', root: null, addedAt: 0 }],
    stats: {},
    scanResume: null,
  },
  tracks: [...inFolder, elsewhere],
  albums: [album],
  artists: [artist],
  featured: { albums: [], tracks: [inFolder[0]] },
};

type Opened = {
  media: {
    title?: string;
    musicCollectionType?: string;
    musicCollectionId?: number;
    playlist?: { title?: string; musicCollectionType?: string }[];
  };
};

async function openMusic(answers: Parameters<typeof signedInScenario>[0] = {}): Promise<Journey> {
  const j = await startJourney(
    signedInScenario({
      music_get_snapshot: { value: snapshot },
      music_artist_tracks: { value: [elsewhere, inFolder[2], inFolder[0]] },
      music_artist_albums: { value: [album] },
      open_playback_window: { value: { label: 'player-1' } },
      ...answers,
    }),
  );
  journey = j;
  const { page } = j;
  await page.goto(j.url);
  await page.locator('#startup-splash').waitFor({ state: 'detached' });
  await page.getByRole('button', { name: '乐库', exact: true }).click();
  return j;
}

async function openArtist(): Promise<Journey> {
  const j = await openMusic();
  const { page } = j;
  await page.locator('.music-tabs').getByRole('button', { name: '艺人' }).click();
  await page.locator('.music-artist-grid .music-entity-card').first().locator('.music-entity-open').click();
  await expect.poll(() => page.locator('.music-detail-page .music-track-row').count()).toBe(3);
  return j;
}

describe('the music library page', () => {
  it("plays a detail's track with the queue of its folder, and 播放全部 with the detail's own list", async () => {
    const j = await openArtist();
    const { page } = j;
    await page.locator('.music-detail-page').getByRole('button', { name: '播放 三年二班' }).click();
    await expect.poll(async () => (await j.callsOf('open_playback_window')).length).toBe(1);
    const opened = (await j.callsOf('open_playback_window'))[0].args as Opened;
    expect(opened.media.title).toBe('三年二班');
    expect(opened.media.musicCollectionType).toBe('artist');
    expect(opened.media.musicCollectionId).toBe(500);
    // The folder's songs by track number, the unnumbered one last; the song of another folder stays out.
    expect(opened.media.playlist?.map((item) => item.title)).toEqual(['晴天', '三年二班', '同桌的你']);
    expect(opened.media.playlist?.every((item) => item.musicCollectionType === 'artist')).toBe(true);

    await page.getByRole('button', { name: '播放全部' }).click();
    await expect.poll(async () => (await j.callsOf('open_playback_window')).length).toBe(2);
    const all = (await j.callsOf('open_playback_window'))[1].args as Opened;
    expect(all.media.title).toBe('稻香');
    expect(all.media.playlist?.map((item) => item.title)).toEqual(['稻香', '晴天', '三年二班']);
    expect(j.consoleErrors).toEqual([]);
  });

  it('resumes an interrupted scan once after sign-in, showing its record until the scan ends', async () => {
    const resumed = { phase: 'scanning', current: 12, total: 40, label: '正在扫描：晴天.flac' };
    const j = await openMusic({
      music_get_snapshot: [
        { value: { ...snapshot, library: { ...snapshot.library, scanResume: resumed } } },
        { value: snapshot },
      ],
      music_scan: { value: null, holdUntil: 'scan' },
    });
    const { page } = j;
    const progress = page.locator('.music-progress');
    await expect.poll(() => progress.innerText()).toBe('正在扫描：晴天.flac · 请等待文件扫描完成 12 / 40');
    expect((await j.callsOf('music_scan')).map((call) => call.args)).toEqual([{}]);
    expect(await j.callsOf('music_scan_source')).toEqual([]);
    await j.release('scan');
    await expect
      .poll(() => page.locator('.music-notice').innerText())
      .toBe('扫描完成，音乐库已自动刷新 · 4 首音乐 · 1 张专辑 · 1 位艺人');
    expect(await progress.count()).toBe(0);
    expect((await j.callsOf('music_scan')).length).toBe(1);
  });

  it('removes a track from the index only when the question is answered yes', async () => {
    const j = await openMusic({ music_remove_track: { value: null } });
    const { page } = j;
    const row = page.locator('.music-featured-view .music-track-row', { hasText: '三年二班' });
    const remove = async () => {
      await row.click({ button: 'right' });
      await page.locator('.music-context-menu').getByRole('menuitem', { name: '从音乐库移除' }).click();
    };
    await remove();
    expect(j.dialogs).toEqual(['只从音乐库移除“三年二班”，不删除云端文件？']);
    expect(await j.callsOf('music_remove_track')).toEqual([]);
    j.acceptConfirms(true);
    await remove();
    await expect
      .poll(async () => (await j.callsOf('music_remove_track')).map((call) => call.args))
      .toEqual([{ fileId: 'a2' }]);
    expect(await page.locator('.music-context-menu').count()).toBe(0);
    expect(j.consoleErrors).toEqual([]);
  });

  it("works a queued song's menu in the bar: covers, featuring and a rename that syncs the real file", async () => {
    const found = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg"/>');
    const pasted = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="2"/>');
    const renamed = { ...inFolder[1], name: '同桌的你 现场.flac', title: '同桌的你 现场' };
    const j = await openMusic({
      music_auto_track_cover: [
        { match: { fileId: 'a2' }, value: found },
        { match: { fileId: 'a1' }, value: null },
      ],
      music_set_track_cover: { value: null },
      music_set_featured_track: { value: snapshot.featured },
      music_rename_track: { value: renamed },
      replace_playback_window_media: { value: null },
    });
    const { page } = j;
    await page.locator('.music-featured-view').getByRole('button', { name: '播放 三年二班' }).click();
    const bar = page.locator('.music-player-bar');
    await bar.waitFor();
    await bar.getByRole('button', { name: /^播放列表，共 3 首歌曲$/ }).click();
    const queue = page.getByRole('region', { name: '播放列表' });
    // A press outside the popover (in a dialog) closes it; it is opened again as a user would.
    const openQueue = async () => {
      if (!(await queue.isVisible())) await bar.getByRole('button', { name: /^播放列表，共 3 首歌曲$/ }).click();
    };
    const menuOf = async (title: string) => {
      await openQueue();
      await queue.getByRole('button', { name: title + ' 更多操作' }).click();
      return page.getByRole('menu', { name: title + ' 操作' });
    };

    // A song without a real cover is completed automatically; a miss opens the dialog.
    await (await menuOf('三年二班')).getByRole('menuitem', { name: '补全歌曲封面' }).click();
    await expect.poll(() => bar.locator('.music-player-cover img').getAttribute('src')).toBe(found);
    expect((await j.callsOf('music_auto_track_cover')).map((call) => call.args)).toEqual([
      { fileId: 'a2', force: false },
    ]);
    await (await menuOf('晴天')).getByRole('menuitem', { name: '补全歌曲封面' }).click();
    const dialog = page.locator('.music-track-cover-dialog');
    await dialog.waitFor();
    expect(await dialog.innerText()).toContain('为“晴天”按名称搜索封面，或粘贴图片地址直接应用。');
    await dialog.getByPlaceholder('粘贴图片地址').fill(' ' + pasted + ' ');
    await dialog.getByRole('button', { name: '应用地址' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect((await j.callsOf('music_set_track_cover')).map((call) => call.args)).toEqual([
      { fileId: 'a1', url: pasted },
    ]);
    await openQueue();
    await expect.poll(() => queue.locator('li', { hasText: '晴天' }).locator('img').getAttribute('src')).toBe(pasted);

    // Featuring tells the main window's library to read again.
    await (await menuOf('同桌的你')).getByRole('menuitem', { name: '加入精选' }).click();
    await expect
      .poll(async () => (await j.callsOf('music_set_featured_track')).map((call) => call.args))
      .toEqual([{ fileId: 'b1', featured: true }]);
    await expect
      .poll(() => j.emittedOf('ovidra:music-library-updated'))
      .toEqual([{ target: 'main', event: 'ovidra:music-library-updated', payload: { reason: 'featured' } }]);

    // A rename starts from the cloud file's name and shows the new title in the queue.
    await (await menuOf('同桌的你')).getByRole('menuitem', { name: '修改文件名称' }).click();
    const rename = page.getByRole('dialog', { name: '修改音乐文件名' });
    expect(await rename.innerText()).toContain('保存后会同步修改 115 云端真实文件名，并更新播放列表。');
    const field = rename.getByRole('textbox', { name: '文件名称' });
    expect(await field.inputValue()).toBe('同桌的你.flac');
    await field.fill('同桌的你 现场');
    await rename.getByRole('button', { name: '确认重命名' }).click();
    await rename.waitFor({ state: 'detached' });
    expect((await j.callsOf('music_rename_track')).map((call) => call.args)).toEqual([
      { fileId: 'b1', newName: '同桌的你 现场' },
    ]);
    await openQueue();
    await queue.getByRole('button', { name: '播放 同桌的你 现场' }).waitFor();
    await expect
      .poll(async () => (await j.emittedOf('ovidra:music-library-updated')).at(-1)?.payload)
      .toEqual({
        reason: 'rename',
      });
    expect(j.consoleErrors).toEqual([]);
  });

  it("renames an album from its page's menu and completes an artist image from the artist's card", async () => {
    const picture = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="3"/>');
    const renamed = { ...album, id: 1001, title: '叶惠美 十周年' };
    const j = await openMusic({
      music_album_tracks: { value: [inFolder[2], inFolder[0]] },
      music_rename_album: { value: renamed },
      music_auto_artist_image: [{ value: null }, { value: picture }],
      music_artist_image_candidates_by_name: { value: [] },
    });
    const { page } = j;
    await page.locator('.music-tabs').getByRole('button', { name: '专辑' }).click();
    await page.locator('.music-entity-card').first().locator('.music-entity-open').click();
    await page.locator('.music-detail-head').click({ button: 'right' });
    const menu = page.locator('.music-context-menu');
    expect(await menu.getByRole('menuitem').allInnerTexts()).toEqual([
      '打开专辑',
      '自动补全专辑封面',
      '批量补全歌曲封面',
      '修改专辑名称',
      '加入精选',
    ]);
    await menu.getByRole('menuitem', { name: '修改专辑名称' }).click();
    const rename = page.getByRole('dialog', { name: '修改专辑名称' });
    expect(await rename.innerText()).toContain('保存后会同步修改对应的 115 云端专辑目录或本地专辑目录。');
    const field = rename.getByRole('textbox', { name: '专辑名称' });
    expect(await field.inputValue()).toBe('叶惠美');
    await field.fill(' 叶惠美 十周年 ');
    await rename.getByRole('button', { name: '确认重命名' }).click();
    await rename.waitFor({ state: 'detached' });
    expect((await j.callsOf('music_rename_album')).map((call) => call.args)).toEqual([
      { albumId: 1000, newName: '叶惠美 十周年' },
    ]);
    await expect.poll(() => page.locator('.music-detail-head h1').innerText()).toBe('叶惠美 十周年');
    await expect.poll(async () => (await j.callsOf('music_album_tracks')).at(-1)?.args).toEqual({ albumId: 1001 });
    await expect
      .poll(() => page.locator('.music-detail-head .music-refresh-status').innerText())
      .toBe('专辑已重命名为“叶惠美 十周年”，云端目录与乐库索引已同步');
    await page.getByRole('button', { name: '返回音乐库列表' }).click();

    // The artist has no image: the menu completes it; a miss opens the dialog with the reason.
    await page.locator('.music-tabs').getByRole('button', { name: '艺人' }).click();
    const card = page.locator('.music-artist-grid .music-entity-card').first();
    await card.click({ button: 'right' });
    expect(await menu.getByRole('menuitem').allInnerTexts()).toEqual(['打开艺人', '自动补全艺人图片']);
    await menu.getByRole('menuitem', { name: '自动补全艺人图片' }).click();
    const dialog = page.locator('.music-cover-panel');
    await dialog.waitFor();
    expect(await dialog.innerText()).toContain('自动检索没有找到可靠匹配，请按名称搜索或粘贴图片地址。');
    expect(await dialog.getByRole('textbox', { name: /按艺人名称搜索图片/ }).inputValue()).toBe('周杰伦');
    await dialog.getByRole('button', { name: /关闭/ }).first().click();
    await card.click({ button: 'right' });
    await menu.getByRole('menuitem', { name: '自动补全艺人图片' }).click();
    await expect
      .poll(() => page.locator('.music-refresh-status').first().innerText())
      .toBe('艺人“周杰伦”封面已自动补全');
    expect((await j.callsOf('music_auto_artist_image')).map((call) => call.args)).toEqual([
      { artistId: 500 },
      { artistId: 500 },
    ]);
    expect(j.consoleErrors).toEqual([]);
  });
});
