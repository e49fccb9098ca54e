import { afterEach, describe, expect, it } from 'vitest';
import { baseScenario, signedInScenario } from './scenario';
import { startJourney, type Journey } from './support';

let journey: Journey | null = null;
afterEach(async () => {
  await journey?.close();
  journey = null;
});

const HUES = [12, 48, 96, 150, 200, 250, 290, 330];
const cover = (index: number) =>
  'data:image/svg+xml,' +
  encodeURIComponent(
    `<svg xmlns="http://www.w3.org/2000/svg" width="120" height="120"><defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="hsl(${HUES[index % 8]},70%,55%)"/><stop offset="1" stop-color="hsl(${(HUES[index % 8] + 60) % 360},60%,25%)"/></linearGradient></defs><rect width="120" height="120" fill="url(#g)"/><circle cx="60" cy="60" r="22" fill="rgba(0,0,0,.35)"/></svg>`,
  );

const ARTISTS = ['周杰伦', '林间电台', '<b>海岸来信</b>'];
const albums = Array.from({ length: 40 }, (_, index) => ({
  id: 1000 + index,
  title: index === 0 ? '叶惠美' : `专辑 ${String(index).padStart(2, '0')}`,
  artist: ARTISTS[index % 3],
  artistId: 500 + (index % 3),
  year: 2000 + index,
  trackCount: 2,
  cover: index % 5 === 4 ? null : cover(index),
  fallbackCover: null,
}));
const artists = ARTISTS.map((name, index) => ({
  id: 500 + index,
  name,
  albumCount: 14 - index,
  trackCount: 28 - index * 2,
  image: cover(index + 3),
  fallbackCover: null,
}));
const tracks = albums.flatMap((album, index) =>
  [1, 2].map((number) => ({
    fileId: `f${index}-${number}`,
    pickCode: `pc${index}-${number}`,
    name: index === 0 && number === 1 ? '晴天.flac' : `${album.title} 第${number}首.flac`,
    title: index === 0 && number === 1 ? '晴天' : `${album.title} 第${number}首`,
    artist: album.artist,
    album: album.title,
    cover: album.cover,
    albumCover: null,
    durationMs: 200_000 + index * 1000,
    format: 'flac',
    trackNo: number,
    state: index === 39 ? 'unmatched' : 'tagged',
    size: 24_000_000 + index * 1000,
    parentId: 'dir' + index,
    sourceType: 'cloud115',
    sourceId: 'root',
    updatedAt: 1_700_000_000 + index * 86_400,
  })),
);
const featured = { albums: albums.slice(0, 6), tracks: [tracks[0], tracks[3], tracks[6]] };
const snapshot = {
  library: {
    baseDir: '',
    folders: [{ cid: 'root', label: '115 音乐根目录', sourceType: 'cloud115', root: null, addedAt: 0 }],
    stats: {},
    scanResume: null,
  },
  tracks,
  albums,
  artists,
  featured,
};

async function openMusic(
  answers: Parameters<typeof signedInScenario>[0] = {},
  beforeOpen: (j: Journey) => Promise<void> = async () => {},
): Promise<Journey> {
  journey = await startJourney(
    signedInScenario({
      music_get_snapshot: { value: snapshot },
      music_reorder: { value: { albums: featured.albums, tracks: [tracks[6], tracks[0], tracks[3]] } },
      music_album_tracks: { value: tracks.slice(0, 2) },
      music_artist_tracks: { value: tracks.filter((track) => track.artist === '周杰伦').slice(0, 8) },
      music_artist_albums: { value: albums.filter((album) => album.artist === '周杰伦') },
      music_list_albums: { value: [albums[1], albums[0], ...albums.slice(2)] },
      music_auto_album_cover: { value: null },
      music_cover_candidates_by_name: {
        value: [
          { url: cover(5), thumb: null, title: '专辑 04', artist: '林间电台', source: 'iTunes', consensus: true },
          {
            url: cover(6),
            thumb: cover(6),
            title: '专辑 04 (豪华版)',
            artist: '林间电台',
            source: 'Deezer',
            consensus: false,
          },
          {
            url: cover(7),
            thumb: null,
            title: '<img src=x onerror=alert(1)>',
            artist: '网易云',
            source: 'NetEase',
            consensus: false,
          },
        ],
      },
      music_set_album_cover: { value: null },
      music_auto_track_cover: [
        { match: { fileId: 'f0-1' }, value: cover(2) },
        {
          match: { fileId: 'f0-2' },
          error: { code: 'music_cover_lookup_failed', message: '封面服务暂不可用', retryable: true },
        },
      ],
      music_set_featured_album: { value: { albums: albums.slice(0, 7), tracks: featured.tracks } },
      ...answers,
    }),
  );
  const { page } = journey;
  await page.goto(journey.url);
  await page.locator('#startup-splash').waitFor({ state: 'detached' });
  await beforeOpen(journey);
  await page.getByRole('button', { name: '乐库', exact: true }).click();
  await page.locator('.music-featured-view').waitFor();
  return journey;
}

describe('the music library page', () => {
  it('shows the signed-out showcase, which turns by its dots and by a swipe', async () => {
    journey = await startJourney(baseScenario());
    const { page } = journey;
    await page.goto(journey.url);
    await page.getByRole('button', { name: '乐库', exact: true }).click();
    const showcase = page.getByRole('region', { name: '音乐库精选唱片' });
    const cards = showcase.locator('.music-guest-card');
    await expect.poll(() => cards.count()).toBe(7);
    const active = () => showcase.locator('.music-guest-card.is-active').getAttribute('aria-label');
    expect(await active()).toBe('查看 晴空练习曲，林间电台');
    expect(await cards.nth(4).getAttribute('style')).toContain('--music-guest-offset: -3');
    // The outer cards reach past the page's sides; the page must not scroll sideways for them.
    const screen = page.locator('.screen.is-current');
    expect(await screen.evaluate((element) => element.scrollWidth - element.clientWidth)).toBe(0);
    await showcase.getByRole('group', { name: '选择唱片' }).getByRole('button', { name: '查看 夜航星' }).click();
    expect(await active()).toBe('查看 夜航星，程遥');
    const box = await showcase.locator('.music-guest-carousel').boundingBox();
    if (!box) throw new Error('the showcase has no box');
    await page.mouse.move(box.x + box.width / 2 + 60, box.y + 40);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 - 60, box.y + 40, { steps: 4 });
    await page.mouse.up();
    await expect.poll(active).toBe('查看 青石巷，白鹭合唱团');
    await journey.screenshot('music-guest');
    expect(journey.consoleErrors).toEqual([]);
  });

  it('shows the featured lists and reorders featured tracks by drag and drop', async () => {
    const j = await openMusic();
    const { page } = j;
    const rows = page.locator('.music-featured-view .featured-track');
    await expect.poll(() => rows.count()).toBe(3);
    expect(await page.locator('.music-featured-carousel .music-entity-card').count()).toBe(6);
    await page.getByRole('button', { name: '向右浏览专辑' }).click();
    await expect
      .poll(() => page.locator('.music-featured-carousel').evaluate((track) => track.scrollLeft))
      .toBeGreaterThan(0);
    await page.getByRole('button', { name: '向左浏览专辑' }).click();
    await expect.poll(() => page.locator('.music-featured-carousel').evaluate((track) => track.scrollLeft)).toBe(0);
    await j.screenshot('music-featured');
    await rows.nth(2).dragTo(rows.nth(0));
    await expect
      .poll(async () => (await j.callsOf('music_reorder')).map((call) => call.args))
      .toEqual([{ kind: 'featured-track', itemId: 'f3-1', beforeId: 'f0-1' }]);
    await expect.poll(() => rows.first().getAttribute('data-file-id')).toBe('f3-1');
    expect(await page.locator('.music-refresh-status').innerText()).toBe('排序已保存');
    expect(j.consoleErrors).toEqual([]);
  });

  it('adds a cloud folder from the sources panel and scans it, and removes a source there', async () => {
    const withFolder = {
      ...snapshot.library,
      folders: [
        ...snapshot.library.folders,
        { cid: 'm1', label: '华语', sourceType: 'cloud115', root: null, addedAt: 1 },
      ],
    };
    const j = await openMusic({
      list_115_files: [
        { match: { parentId: 'm1' }, value: [] },
        {
          match: { includeHidden: false },
          value: [
            { id: 'm1', name: '华语', itemType: 'folder' },
            { id: 'x', name: '封面.jpg', itemType: 'file' },
          ],
        },
      ],
      music_add_folder: { value: withFolder },
      music_scan_source: { value: withFolder },
      music_remove_folder: { value: snapshot.library },
    });
    const { page } = j;
    await page.getByRole('button', { name: '媒体来源', exact: true }).click();
    const panel = page.getByRole('dialog', { name: '已添加的存储' });
    expect(await panel.locator('.music-folder-list li').count()).toBe(1);
    await panel.getByRole('button', { name: '添加存储' }).click();
    const picker = page.getByRole('dialog', { name: '添加存储' });
    expect(await panel.count()).toBe(0);
    // The local tab offers its one action once.
    expect(await picker.getByText('选择并添加本地目录').count()).toBe(1);
    await picker.getByRole('tab', { name: '115 网盘目录' }).click();
    await picker.getByRole('button', { name: '华语' }).click();
    await expect.poll(() => picker.innerText()).toContain('当前目录没有可进入的子目录，可以直接添加当前目录。');
    await picker.getByRole('button', { name: '添加当前目录：华语' }).click();
    await picker.waitFor({ state: 'detached' });
    expect((await j.callsOf('music_add_folder')).map((call) => call.args)).toEqual([{ cid: 'm1', label: '华语' }]);
    await expect
      .poll(async () => (await j.callsOf('music_scan_source')).map((call) => call.args))
      .toEqual([{ sourceId: 'm1' }]);

    await page.getByRole('button', { name: '媒体来源', exact: true }).click();
    await panel.getByRole('button', { name: '移除 115 音乐根目录' }).click();
    await expect
      .poll(async () => (await j.callsOf('music_remove_folder')).map((call) => call.args))
      .toEqual([{ cid: 'root' }]);
    expect(j.consoleErrors).toEqual([]);
  });

  it('shows the snapshot that the start-up fetch brings in while the page is being shown', async () => {
    // The idle-time fetch is held and answers the moment the page is in the document: after the
    // page's first render, before its effects ran.
    const j = await openMusic(
      { music_get_snapshot: { value: snapshot, holdUntil: 'snapshot' } },
      async ({ page, callsOf }) => {
        await expect.poll(async () => (await callsOf('music_get_snapshot')).length).toBe(1);
        await page.evaluate(() => {
          const bridge = (window as unknown as { __FAKE_BRIDGE__: { release(name: string): void } }).__FAKE_BRIDGE__;
          const watch = new MutationObserver(() => {
            if (!document.querySelector('.music-library-page')) return;
            watch.disconnect();
            bridge.release('snapshot');
          });
          watch.observe(document.body, { childList: true, subtree: true });
        });
      },
    );
    const { page } = j;
    await page.locator('.music-tabs').getByRole('button', { name: '专辑' }).click();
    await expect.poll(() => page.locator('.music-entity-grid .music-entity-card').count()).toBe(30);
  });

  it('pages the album grid, reorders albums by pointer, and opens an album and an artist', async () => {
    const j = await openMusic();
    const { page } = j;
    await page.locator('.music-tabs').getByRole('button', { name: '专辑' }).click();
    const cards = page.locator('.music-entity-grid .music-entity-card');
    await expect.poll(() => cards.count()).toBe(30);
    const pager = page.getByRole('navigation', { name: '专辑分页' });
    expect(await pager.innerText()).toContain('共 40 张 · 每页 30');
    // Service text stays text.
    expect(await page.locator('.music-entity-grid b').count()).toBe(0);
    await j.screenshot('music-album-grid');

    // A short press is a click; a drag of more than 7 px onto another card reorders.
    const first = await cards.nth(0).locator('.music-entity-image').boundingBox();
    const second = await cards.nth(1).locator('.music-entity-image').boundingBox();
    if (!first || !second) throw new Error('cards not laid out');
    await page.mouse.move(second.x + 40, second.y + 40);
    await page.mouse.down();
    await page.mouse.move(second.x + 30, second.y + 30, { steps: 2 });
    await page.mouse.move(first.x + 40, first.y + 40, { steps: 8 });
    await page.mouse.up();
    await expect
      .poll(async () => (await j.callsOf('music_reorder')).map((call) => call.args))
      .toEqual([{ kind: 'album', itemId: '1001', beforeId: '1000' }]);
    await expect.poll(() => cards.first().locator('strong').innerText()).toBe('专辑 01');
    expect(await page.locator('.music-detail-page').count()).toBe(0);

    await cards.nth(1).locator('.music-entity-open').click();
    await page.locator('.music-detail-page').waitFor();
    expect(await page.locator('.music-detail-head h1').innerText()).toBe('叶惠美');
    await expect.poll(() => page.locator('.music-detail-page .music-track-row').count()).toBe(2);
    await j.screenshot('music-album-detail');

    await page.locator('.music-detail-head .music-link').click();
    await expect.poll(() => page.locator('.music-detail-head h1').innerText()).toBe('周杰伦');
    await expect.poll(() => page.locator('.music-detail-page .music-entity-card').count()).toBe(14);
    await j.screenshot('music-artist-detail');
    await page.getByRole('button', { name: '返回音乐库列表' }).click();
    await page.locator('.music-library-head').waitFor();
    expect(j.consoleErrors).toEqual([]);
  });

  it('lists artists and finds tracks by two tokens', async () => {
    const j = await openMusic();
    const { page } = j;
    await page.locator('.music-tabs').getByRole('button', { name: '艺人' }).click();
    await expect.poll(() => page.locator('.music-artist-grid .music-entity-card').count()).toBe(3);
    expect(await page.locator('.music-artist-grid').innerText()).toContain('<b>海岸来信</b>');
    await j.screenshot('music-artists');
    await page.getByRole('textbox', { name: '搜索歌曲、艺人或专辑' }).fill('周 晴');
    await expect.poll(() => page.locator('.music-search-results .music-track-row').count()).toBe(1);
    expect(await page.locator('.music-search-results .music-track-row strong').innerText()).toBe('晴天');
    await j.screenshot('music-search');
    await page.getByRole('textbox', { name: '搜索歌曲、艺人或专辑' }).fill('第2首');
    await expect.poll(() => page.locator('.music-search-results').innerText()).toContain('40 首');
    expect(await page.getByRole('navigation', { name: '曲目分页' }).innerText()).toContain('第 1 / 2 页');
    expect(j.consoleErrors).toEqual([]);
  });

  it('completes a missing album cover through the dialog and batches the song covers of an album', async () => {
    const j = await openMusic();
    const { page } = j;
    await page.locator('.music-tabs').getByRole('button', { name: '专辑' }).click();
    await page.getByRole('button', { name: '补全封面：专辑 04' }).click();
    const dialog = page.locator('.music-cover-panel');
    await dialog.waitFor();
    expect(await dialog.getByRole('alert').innerText()).toBe('自动检索没有找到可靠匹配，请按名称搜索或粘贴图片地址。');
    expect(await dialog.getByRole('textbox', { name: '按专辑名称搜索封面' }).inputValue()).toBe('专辑 04');
    await dialog.getByRole('button', { name: '按名称搜索' }).click();
    await expect.poll(() => dialog.locator('.music-cover-candidate').count()).toBe(3);
    expect(await dialog.locator('.music-cover-candidate em').innerText()).toBe('多源一致');
    expect(await dialog.locator('.music-cover-candidate img[src="x"]').count()).toBe(0);
    expect((await j.callsOf('music_cover_candidates_by_name'))[0].args).toEqual({
      name: '专辑 04',
      artist: '林间电台',
    });
    await j.screenshot('music-cover-dialog');
    await dialog.locator('.music-cover-candidate').nth(1).click();
    await dialog.waitFor({ state: 'detached' });
    expect((await j.callsOf('music_set_album_cover')).map((call) => call.args.albumId)).toEqual([1004]);
    await expect.poll(() => page.locator('.music-refresh-status').innerText()).toBe('封面已应用');

    await page.locator('.music-entity-card').first().locator('.music-entity-open').click();
    await page.getByRole('button', { name: '批量补全歌曲封面' }).click();
    await expect
      .poll(() => page.locator('.music-detail-head .music-refresh-status').innerText())
      .toBe('歌曲封面补全完成：匹配 1 首，未匹配 1 首');
    expect(await page.locator('.music-cover-progress').count()).toBe(0);
    expect((await j.callsOf('music_auto_track_cover')).map((call) => call.args)).toEqual([
      { fileId: 'f0-1', force: true },
      { fileId: 'f0-2', force: true },
    ]);
    await j.screenshot('music-batch-covers');
    expect(j.dialogs).toEqual([]);
    expect(j.consoleErrors).toEqual([]);
  });
});

describe('the music bar and the library menu', () => {
  it('mirrors the player window, moves the position on between reports, and opens the queue with its menu', async () => {
    const j = await openMusic();
    const { page } = j;
    await j.setAnswer('open_playback_window', { value: { label: 'player-1' } });
    await j.setAnswer('music_auto_track_cover', { value: null });
    await j.setAnswer('music_set_track_cover', { value: null });
    await j.setAnswer('music_track_cover_candidates_by_name', {
      value: [{ url: cover(3), thumb: null, title: '晴天', artist: '周杰伦', source: 'QQ 音乐', consensus: true }],
    });
    // The index holds the album's tracks in scan order; the album lists and plays them by number.
    await j.setAnswer('music_album_tracks', { value: [tracks[1], tracks[0]] });
    await page.locator('.music-tabs').getByRole('button', { name: '专辑' }).click();
    await page.locator('.music-entity-card').first().locator('.music-entity-open').click();
    await expect
      .poll(() => page.locator('.music-detail-page .music-track-row strong').allInnerTexts())
      .toEqual(['晴天', '叶惠美 第2首']);
    await page.getByRole('button', { name: '播放全部' }).click();
    await expect.poll(async () => (await j.callsOf('open_playback_window')).length).toBe(1);
    const bar = page.locator('.music-player-bar');
    await bar.waitFor();
    const played = (await j.callsOf('open_playback_window'))[0].args as {
      presentation?: string;
      media?: { title?: string; musicCollectionTitle?: string; playlist?: { title?: string }[] };
    };
    // A song from the library plays in the small music window beside the bar.
    expect(played.presentation).toBe('mini');
    expect(played.media?.musicCollectionTitle).toBe('叶惠美');
    // Titled by the tag title, not the file name.
    expect(played.media?.title).toBe('晴天');
    expect(played.media?.playlist?.map((item) => item.title)).toEqual(['晴天', '叶惠美 第2首']);

    // The player window reports; between reports the bar's clock runs on.
    const media = {
      title: '晴天',
      kind: '音乐',
      poster: cover(0),
      source: '115 音乐',
      src: '',
      cloudPickCode: 'pc0-1',
      musicFileId: 'f0-1',
      musicArtist: '周杰伦',
      musicAlbum: '叶惠美',
      duration: 200,
    };
    await j.deliver('ovidra:playback-state', { media, playing: true, currentTime: 12, duration: 0 });
    // Without a reported duration the item's own gives the end.
    expect(await bar.locator('.music-player-time').last().innerText()).toBe('3:20');
    await expect.poll(() => bar.locator('.music-player-time').first().innerText()).toBe('0:13');
    await j.deliver('ovidra:playback-state', { media, playing: true, currentTime: 64, duration: 200 });
    await expect.poll(() => bar.locator('.music-player-time').first().innerText()).toBe('1:05');
    const controls = async () =>
      page.evaluate(() =>
        (
          window as unknown as { __FAKE_BRIDGE__: { emitted: { target: string; event: string; payload: unknown }[] } }
        ).__FAKE_BRIDGE__.emitted
          .filter((entry) => entry.event === 'ovidra:playback-control')
          .map((entry) => entry.payload),
      );

    // A keyboard seek lands at once: the next report moves the position on.
    const slider = bar.getByRole('slider', { name: '播放进度' });
    await slider.focus();
    await slider.press('End');
    await expect.poll(async () => (await controls()).at(-1)).toEqual({ action: 'seek', value: 200 });
    await j.deliver('ovidra:playback-state', { media, playing: true, currentTime: 90, duration: 200 });
    await expect.poll(() => bar.locator('.music-player-time').first().innerText()).toMatch(/^1:3[01]$/);
    // A drag seeks while it moves and keeps its position on release until the next report.
    const track = await slider.boundingBox();
    if (!track) throw new Error('no progress slider');
    await page.mouse.move(track.x + track.width * 0.2, track.y + track.height / 2);
    await page.mouse.down();
    await page.mouse.move(track.x + track.width * 0.5, track.y + track.height / 2, { steps: 4 });
    await page.mouse.up();
    const seeks = (await controls()).filter((entry) => (entry as { action: string }).action === 'seek');
    expect(seeks.length).toBeGreaterThan(2);
    const released = (seeks.at(-1) as { value: number }).value;
    expect(released).toBeGreaterThan(90);
    expect(Number((await bar.locator('.music-player-time').first().innerText()).split(':')[0])).toBe(
      Math.floor(released / 60),
    );
    await j.deliver('ovidra:playback-state', { media, playing: true, currentTime: 150, duration: 200 });
    await expect.poll(() => bar.locator('.music-player-time').first().innerText()).toMatch(/^2:3[01]$/);
    await bar.getByRole('button', { name: '暂停' }).click();
    await expect.poll(async () => (await controls()).at(-1)).toEqual({ action: 'toggle' });
    await j.screenshot('music-bar');

    await bar.getByRole('button', { name: /^播放列表，共 2 首歌曲$/ }).click();
    const queue = page.getByRole('region', { name: '播放列表' });
    await queue.getByRole('button', { name: '正在播放 晴天' }).waitFor();
    expect(await queue.getByRole('button', { name: '清空' }).isEnabled()).toBe(true);
    // The current item's cover carries the pause mark while it plays, the play mark while paused.
    const marks = queue.locator('.music-player-queue-cover-mark');
    expect(await marks.count()).toBe(1);
    expect(await queue.locator('li.is-current .music-player-queue-cover-mark.is-playing').count()).toBe(1);
    await j.deliver('ovidra:playback-state', { media, playing: false, currentTime: 150, duration: 200 });
    await expect
      .poll(() => queue.locator('li.is-current .music-player-queue-cover-mark:not(.is-playing)').count())
      .toBe(1);
    await j.screenshot('music-bar-queue');
    await queue.getByRole('button', { name: '晴天 更多操作' }).click();
    const menu = page.getByRole('menu', { name: '晴天 操作' });
    expect(await menu.getByRole('menuitem', { name: '正在播放' }).isDisabled()).toBe(true);
    await menu.getByRole('menuitem', { name: '更换歌曲封面' }).click();
    const dialog = page.locator('.music-track-cover-dialog');
    await dialog.getByRole('button', { name: '按名称搜索' }).click();
    await expect.poll(() => dialog.locator('.music-cover-candidate').count()).toBe(1);
    expect((await j.callsOf('music_track_cover_candidates_by_name'))[0].args).toEqual({
      name: '晴天',
      artist: '周杰伦',
    });
    await j.screenshot('music-track-cover-dialog');
    await dialog.locator('.music-cover-candidate').click();
    await dialog.waitFor({ state: 'detached' });
    expect((await j.callsOf('music_set_track_cover'))[0].args).toEqual({ fileId: 'f0-1', url: cover(3) });
    expect(j.consoleErrors).toEqual([]);
  });

  it('renames a track and edits an unmatched one from the right-click menu', async () => {
    const j = await openMusic();
    const { page } = j;
    const renamedTrack = { ...tracks[78], name: '新名字.flac' };
    await j.setAnswer('music_rename_track', { value: renamedTrack });
    await j.setAnswer('music_update_track', { value: null });
    await page.locator('.music-tabs').getByRole('button', { name: '未识别' }).click();
    const row = page.locator('.music-track-row').first();
    await row.click({ button: 'right' });
    const menu = page.locator('.music-context-menu');
    expect(await menu.getByRole('menuitem').allInnerTexts()).toEqual([
      '播放',
      '自动补全歌曲封面',
      '喜欢这首音乐',
      '加入精选',
      '修改文件名称',
      '编辑曲目信息',
      '从音乐库移除',
    ]);
    await j.screenshot('music-context-menu');
    await menu.getByRole('menuitem', { name: '修改文件名称' }).click();
    const rename = page.getByRole('dialog', { name: '修改音乐文件名' });
    await rename.getByRole('textbox').fill('新名字');
    await rename.getByRole('textbox').press('Enter');
    await rename.waitFor({ state: 'detached' });
    expect((await j.callsOf('music_rename_track'))[0].args).toEqual({ fileId: 'f39-1', newName: '新名字' });
    await expect
      .poll(() => page.locator('.music-refresh-status').first().innerText())
      .toBe('文件已重命名为“新名字.flac”，真实文件与乐库索引已同步');

    await row.click({ button: 'right' });
    await page.locator('.music-context-menu').getByRole('menuitem', { name: '编辑曲目信息' }).click();
    const edit = page.getByRole('dialog', { name: '编辑曲目信息' });
    await edit.getByRole('textbox', { name: '艺人' }).fill('海岸来信');
    await edit.getByRole('button', { name: '保存信息' }).click();
    await edit.waitFor({ state: 'detached' });
    expect((await j.callsOf('music_update_track'))[0].args).toEqual({
      fileId: 'f39-1',
      title: '专辑 39 第1首',
      artist: '海岸来信',
      album: '专辑 39',
    });
    expect(j.consoleErrors).toEqual([]);
  });
});

describe('an album played whole', () => {
  it('plays its tracks in the running order its page lists, not by title', async () => {
    // Titles whose alphabetical order (1, 3, 5, 4, 2) is not the running order.
    const names = ['Alpha', 'Echo', 'Bravo', 'Delta', 'Charlie'];
    const album = names.map((name, index) => ({
      ...tracks[0],
      fileId: `a-${index + 1}`,
      pickCode: `pa-${index + 1}`,
      name: `${name}.flac`,
      title: name,
      trackNo: index + 1,
    }));
    const j = await openMusic({
      music_album_tracks: { value: [album[2], album[4], album[0], album[3], album[1]] },
      open_playback_window: { value: { label: 'player-1' } },
    });
    const { page } = j;
    await page.locator('.music-tabs').getByRole('button', { name: '专辑' }).click();
    await page.locator('.music-entity-card').first().locator('.music-entity-open').click();
    await expect.poll(() => page.locator('.music-detail-page .music-track-row strong').allInnerTexts()).toEqual(names);
    await page.getByRole('button', { name: '播放全部' }).click();
    await expect.poll(async () => (await j.callsOf('open_playback_window')).length).toBe(1);
    const played = (await j.callsOf('open_playback_window'))[0].args as { media?: { playlist?: { title?: string }[] } };
    expect(played.media?.playlist?.map((item) => item.title)).toEqual(names);
    expect(j.consoleErrors).toEqual([]);
  });
});
