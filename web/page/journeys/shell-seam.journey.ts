// Where the features meet in the main window: the music bar against the player window it mirrors,
// the music library page's requests to the shell, a recent song's album, the television layout's
// player page, the cloud page's service state and the search results' images. Each step is driven
// through the page's own controls over the fake bridge.
import { afterEach, describe, expect, it } from 'vitest';
import { baseScenario, recentEntries, signedInScenario } from './scenario';
import { startJourney, type Journey } from './support';

let journey: Journey | null = null;
afterEach(async () => {
  await journey?.close();
  journey = null;
});

const cover = (hue: number) =>
  'data:image/svg+xml,' +
  encodeURIComponent(
    `<svg xmlns="http://www.w3.org/2000/svg" width="80" height="80"><rect width="80" height="80" fill="hsl(${hue},70%,50%)"/></svg>`,
  );
const album = {
  id: 1000,
  title: '叶惠美',
  artist: '周杰伦',
  artistId: 500,
  year: 2003,
  trackCount: 3,
  cover: cover(30),
};
const artist = { id: 500, name: '周杰伦', albumCount: 1, trackCount: 3, image: cover(90), fallbackCover: null };
const track = (number: number, title: string, withCover = true) => ({
  fileId: 'f' + number,
  pickCode: 'pc' + number,
  name: title + '.flac',
  title,
  artist: '周杰伦',
  album: '叶惠美',
  cover: withCover ? cover(number * 60) : null,
  albumCover: null,
  durationMs: 200_000 + number * 1000,
  format: 'flac',
  trackNo: number,
  state: 'tagged',
  size: 24_000_000,
  parentId: 'dir1',
  sourceType: 'cloud115',
  sourceId: 'root',
  updatedAt: 1_700_000_000,
});
const tracks = [track(1, '晴天'), track(2, '三年二班'), track(3, '东风破', false)];
const snapshot = {
  library: {
    baseDir: '',
    folders: [{ cid: 'root', label: '115 音乐根目录', sourceType: 'cloud115', root: null, addedAt: 0 }],
    stats: {},
    scanResume: null,
  },
  tracks,
  albums: [album],
  artists: [artist],
  featured: { albums: [album], tracks },
};

const controls = async (j: Journey) => (await j.emittedOf('ovidra:playback-control')).map((entry) => entry.payload);
type WindowMedia = { title?: string; position?: number; playlist?: { title?: string }[] };
// The window's list, in any order (the order is the playlist sort's business).
const titles = (media: WindowMedia) => (media.playlist ?? []).map((item) => item.title).sort();

async function openMusicPage(answers: Parameters<typeof signedInScenario>[0] = {}): Promise<Journey> {
  journey = await startJourney(
    signedInScenario({
      music_get_snapshot: { value: snapshot },
      music_album_tracks: { value: tracks },
      music_artist_tracks: { value: tracks },
      music_artist_albums: { value: [album] },
      music_list_albums: { value: [album] },
      open_playback_window: { value: { label: 'player-1' } },
      replace_playback_window_media: { value: null },
      ...answers,
    }),
  );
  const { page } = journey;
  await page.goto(journey.url);
  await page.locator('#startup-splash').waitFor({ state: 'detached' });
  await page.getByRole('button', { name: '乐库', exact: true }).click();
  await page.locator('.music-featured-view').waitFor();
  return journey;
}

async function playAlbum(j: Journey) {
  await j.page.locator('.music-tabs').getByRole('button', { name: '专辑' }).click();
  await j.page.locator('.music-entity-card').first().locator('.music-entity-open').click();
  await j.page.getByRole('button', { name: '播放全部' }).click();
  await j.page.locator('.music-player-bar').waitFor();
}

describe('the music bar against the player window', () => {
  it('plays on in the same window: next, a queued song and queue changes replace its media; looping goes with a new open', async () => {
    const j = await openMusicPage();
    const { page } = j;
    await playAlbum(j);
    const bar = page.locator('.music-player-bar');
    // The bar shows the song playing at once, before the first report.
    await bar.getByRole('button', { name: '暂停' }).waitFor();
    expect((await j.callsOf('open_playback_window')).length).toBe(1);

    // Next keeps the window: its media is replaced, nothing opens.
    await bar.getByRole('button', { name: '下一首' }).click();
    await expect.poll(async () => (await j.callsOf('replace_playback_window_media')).length).toBe(1);
    const next = (await j.callsOf('replace_playback_window_media'))[0].args as { media: WindowMedia; label: string };
    expect(next.label).toBe('player-1');
    expect(next.media.title).toBe('三年二班');
    expect(titles(next.media)).toEqual(['三年二班', '东风破', '晴天'].sort());
    expect(await bar.locator('.music-player-title strong').innerText()).toBe('三年二班');
    expect((await j.callsOf('open_playback_window')).length).toBe(1);

    // A queued song chosen in the popover does the same.
    await bar.getByRole('button', { name: /^播放列表，共 3 首歌曲$/ }).click();
    const queue = page.getByRole('region', { name: '播放列表' });
    await queue.getByRole('button', { name: '播放 东风破' }).click();
    await expect.poll(async () => (await j.callsOf('replace_playback_window_media')).length).toBe(2);
    expect(((await j.callsOf('replace_playback_window_media'))[1].args as { media: WindowMedia }).media.title).toBe(
      '东风破',
    );

    // Removing and clearing change the window's list too, keeping the current song.
    await queue.getByRole('button', { name: '晴天 更多操作' }).click();
    await page.getByRole('menu', { name: '晴天 操作' }).getByRole('menuitem', { name: '从列表移除' }).click();
    await expect.poll(async () => (await j.callsOf('replace_playback_window_media')).length).toBe(3);
    const removed = (await j.callsOf('replace_playback_window_media'))[2].args as { media: WindowMedia };
    expect(removed.media.title).toBe('东风破');
    expect(titles(removed.media)).toEqual(['三年二班', '东风破'].sort());
    await queue.getByRole('button', { name: '清空' }).click();
    await expect.poll(async () => (await j.callsOf('replace_playback_window_media')).length).toBe(4);
    const cleared = (await j.callsOf('replace_playback_window_media'))[3].args as { media: WindowMedia };
    expect(cleared.media.playlist?.map((item) => item.title)).toEqual(['东风破']);
    expect(await queue.locator('li').count()).toBe(1);

    // Looping switched on goes to the window and to the next window opened.
    await queue.getByRole('switch', { name: '列表循环播放' }).click();
    await expect.poll(async () => (await controls(j)).at(-1)).toEqual({ action: 'loop', value: 1 });
    await queue.getByRole('button', { name: '关闭播放列表' }).click();
    await page.getByRole('button', { name: '播放全部' }).click();
    await expect.poll(async () => (await j.callsOf('open_playback_window')).length).toBe(2);
    await expect
      .poll(async () => (await controls(j)).slice(-2))
      .toEqual([{ action: 'play' }, { action: 'loop', value: 1 }]);
    expect(j.consoleErrors).toEqual([]);
  });

  it('a replacement the window refuses opens the song in a new mini window', async () => {
    const j = await openMusicPage({
      replace_playback_window_media: { error: { code: 'playback_window_missing', message: '播放窗口已关闭' } },
    });
    await playAlbum(j);
    await j.page.locator('.music-player-bar').getByRole('button', { name: '下一首' }).click();
    await expect.poll(async () => (await j.callsOf('open_playback_window')).length).toBe(2);
    const reopened = (await j.callsOf('open_playback_window'))[1].args as { media: WindowMedia; presentation: string };
    expect(reopened.presentation).toBe('mini');
    expect(reopened.media.title).toBe('三年二班');
  });

  it('a control the music window no longer takes opens the song again in a new mini window', async () => {
    const j = await openMusicPage();
    await playAlbum(j);
    await j.page.evaluate(() =>
      (window as unknown as { __FAKE_BRIDGE__: { loseWindow: (label: string) => void } }).__FAKE_BRIDGE__.loseWindow(
        'player-1',
      ),
    );
    await j.setAnswer('open_playback_window', { value: { label: 'player-2' } });
    await j.page.locator('.music-player-bar').getByRole('button', { name: '暂停' }).click();
    await expect.poll(async () => (await j.callsOf('open_playback_window')).length).toBe(2);
    expect(((await j.callsOf('open_playback_window'))[1].args as { presentation: string }).presentation).toBe('mini');
    // The new window is the one the bar talks to now.
    await j.page.locator('.music-player-bar').getByRole('button', { name: '下一首' }).click();
    await expect
      .poll(async () => (await j.callsOf('replace_playback_window_media')).map((call) => call.args.label))
      .toEqual(['player-2']);
  });

  it('a hidden bar comes back with 播放全部 and with 乐库, and the space key toggles the music', async () => {
    const j = await openMusicPage();
    const { page } = j;
    await playAlbum(j);
    const bar = page.locator('.music-player-bar');
    await bar.getByRole('button', { name: '隐藏播放条' }).click();
    await bar.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: '播放全部' }).click();
    await bar.waitFor();
    await bar.getByRole('button', { name: '隐藏播放条' }).click();
    await bar.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: '乐库', exact: true }).click();
    await bar.waitFor();

    // Space on the page toggles; typed into the search box it stays there.
    await page.locator('.music-detail-page').click({ position: { x: 5, y: 5 } });
    const before = (await controls(j)).length;
    await page.keyboard.press('Space');
    await expect.poll(async () => (await controls(j)).slice(before)).toEqual([{ action: 'toggle' }]);
    await page.getByRole('textbox', { name: '搜索歌曲、艺人或专辑' }).press('Space');
    expect((await controls(j)).length).toBe(before + 1);

    // The music window closed: the bar goes, and the window is no longer the target of updates.
    await j.deliver('ovidra:music-playback-window', { mode: 'closed' });
    await bar.waitFor({ state: 'detached' });
    await page.getByRole('textbox', { name: '搜索歌曲、艺人或专辑' }).fill('');
    await page.locator('.music-detail-page .music-track-row').first().click({ button: 'right' });
    await page.locator('.music-context-menu').getByRole('menuitem', { name: '喜欢这首音乐' }).click();
    await expect.poll(async () => (await j.callsOf('upsert_recent_history')).length).toBe(1);
    expect((await j.emittedOf('ovidra:recent-updated')).filter((entry) => entry.target === 'player-1')).toEqual([]);
    expect(j.consoleErrors).toEqual([]);
  });

  it('likes a song that never played, and a cover completed on the page reaches the bar and the window', async () => {
    const j = await openMusicPage({ music_auto_track_cover: { value: cover(200) } });
    const { page } = j;
    await page.locator('.music-tabs').getByRole('button', { name: '专辑' }).click();
    await page.locator('.music-entity-card').first().locator('.music-entity-open').click();
    const row = page.locator('.music-detail-page .music-track-row', { hasText: '三年二班' });
    await row.click({ button: 'right' });
    await page.locator('.music-context-menu').getByRole('menuitem', { name: '喜欢这首音乐' }).click();
    await expect.poll(async () => (await j.callsOf('upsert_recent_history')).length).toBe(1);
    const liked = (await j.callsOf('upsert_recent_history'))[0].args.entry as Record<string, unknown>;
    expect(liked).toMatchObject({ title: '三年二班', musicFileId: 'f2', favorite: true, played: false });
    await row.click({ button: 'right' });
    expect(await page.locator('.music-context-menu').getByRole('menuitem', { name: '取消喜欢' }).count()).toBe(1);
    await page.keyboard.press('Escape');

    // The third song has no cover; playing it and completing its cover on the page updates the bar.
    await page.getByRole('button', { name: '播放全部' }).click();
    const bar = page.locator('.music-player-bar');
    await bar.getByRole('button', { name: /^播放列表，共 3 首歌曲$/ }).click();
    await page.getByRole('region', { name: '播放列表' }).getByRole('button', { name: '播放 东风破' }).click();
    await expect.poll(async () => (await j.callsOf('replace_playback_window_media')).length).toBe(1);
    await page.getByRole('region', { name: '播放列表' }).getByRole('button', { name: '关闭播放列表' }).click();
    const third = page.locator('.music-detail-page .music-track-row', { hasText: '东风破' });
    await third.click({ button: 'right' });
    await page.locator('.music-context-menu').getByRole('menuitem', { name: '自动补全歌曲封面' }).click();
    await expect.poll(() => bar.locator('.music-player-cover img').getAttribute('src')).toBe(cover(200));
    await expect
      .poll(async () => (await j.emittedOf('ovidra:music-cover-updated')).map((entry) => [entry.target, entry.payload]))
      .toEqual([['player-1', { fileId: 'f3', url: cover(200) }]]);
    // A cover set in the player window shows on the page's rows.
    await j.deliver('ovidra:music-cover-updated', { fileId: 'f2', url: cover(300) });
    await expect.poll(() => row.locator('.music-track-cover').first().getAttribute('src')).toBe(cover(300));
    // The bar's like of the playing song, never played before either, makes its entry too.
    await bar.getByRole('button', { name: '喜欢这首音乐' }).click();
    await expect.poll(async () => (await j.callsOf('upsert_recent_history')).length).toBe(2);
    expect((await j.callsOf('upsert_recent_history'))[1].args.entry).toMatchObject({
      musicFileId: 'f3',
      poster: cover(200),
    });
    expect(j.consoleErrors).toEqual([]);
  });
});

describe('the shell around the pages', () => {
  it('opens the album of a recent song in the music library', async () => {
    const j = await openMusicPage();
    const { page } = j;
    await page.getByRole('button', { name: '最近', exact: true }).click();
    await page.locator('.recent-page .media-card', { hasText: '晴天.flac' }).click({ button: 'right' });
    await page.getByRole('menu', { name: '最近播放操作' }).getByRole('menuitem', { name: '打开专辑' }).click();
    await page.locator('.music-detail-page').waitFor();
    await expect
      .poll(() => page.locator('.music-detail-page .music-track-row strong').allInnerTexts())
      .toEqual(['晴天', '三年二班', '东风破']);
    expect((await j.callsOf('music_album_tracks'))[0].args).toEqual({ albumId: 1000 });
    expect(await page.getByRole('button', { name: '返回音乐库列表' }).count()).toBe(1);
  });

  it("plays a recent video on the television layout's player page, and the back key ends it", async () => {
    const status = (state: string, currentTime: number) => ({
      available: true,
      state,
      currentTime,
      duration: 10140,
      firstVideoFrame: true,
      projection: { diagnostics: { seekRequestPending: false } },
    });
    const j = await startJourney(
      baseScenario({
        is_local_playback_media_available: { value: true },
        get_local_media_poster: { value: null },
        open_playback_core_media: { value: status('ready', 0) },
        set_playback_core_rate: { value: status('ready', 0) },
        set_playback_core_volume: { value: status('ready', 0) },
        set_playback_core_audio_processing: { value: status('ready', 0) },
        play_playback_core: { value: status('playing', 0) },
        get_playback_core_status: { value: status('playing', 3725) },
        get_playback_core_media_info: { value: { videoWidth: 1920, videoHeight: 1080, chapters: [] } },
        get_playback_core_subtitle: { value: null },
        get_playback_core_video_frame_binary: { value: null },
        get_local_media_thumbnail: { value: null },
        load_ai_subtitle_cache: { value: null },
        close_playback_core: { value: status('idle', 0) },
        get_hardware_acceleration_enabled: { value: true },
      }),
    );
    journey = j;
    const { page } = j;
    await page.goto(j.url + '?target=android-tv');
    await page.locator('.home-wrap').waitFor();
    await page.locator('.home-recent-block .media-card', { hasText: '星际穿越' }).click();
    await page.locator('.player-shell').waitFor();
    await expect
      .poll(async () => (await j.callsOf('open_playback_core_media'))[0]?.args)
      .toEqual({ path: '/home/me/电影/星际穿越.Interstellar.2014.mkv' });
    expect(await j.callsOf('open_playback_window')).toEqual([]);
    await j.screenshot('tv-player-page');
    await page.keyboard.press('Escape');
    await page.locator('.home-wrap').waitFor();
    await expect.poll(async () => (await j.callsOf('close_playback_core')).length).toBeGreaterThan(0);

    // A song on the player page marks 乐库 as playing; the back key ends it and the mark goes.
    await page.locator('.home-recent-block .media-card', { hasText: '晴天.flac' }).click();
    await page.locator('.player-shell').waitFor();
    const music = page.locator('.sidebar .nav-item', { hasText: '乐库' });
    await expect.poll(() => music.getAttribute('class')).toContain('is-playing');
    await page.keyboard.press('Escape');
    await page.locator('.home-wrap').waitFor();
    await expect.poll(() => music.getAttribute('class')).not.toContain('is-playing');
  });

  it('shows the cloud part of the migration report on the cloud page', async () => {
    journey = await startJourney(
      signedInScenario({
        get_migration_status: {
          value: {
            schemaVersion: 1,
            client: 'desktop-shell+web-page',
            generatedAt: 1_700_000_000,
            features: { cloud115: { state: 'first-version', owner: 'cloud115-client' } },
          },
        },
        list_115_files: { value: [] },
      }),
    );
    const { page } = journey;
    await page.goto(journey.url);
    await page.getByRole('button', { name: '云端', exact: true }).click();
    await expect.poll(() => page.locator('.cloud-service-state').innerText()).toBe('first-version');
    await journey.screenshot('cloud-service-state');
  });

  it('gives a recent result of the global search the placeholder image when its poster does not load', async () => {
    const entries = recentEntries().map((entry) =>
      entry.title === '老电影.avi' ? { ...entry, poster: '/assets/gone-poster.jpg', posterOrigin: 'remote' } : entry,
    );
    journey = await startJourney(
      baseScenario({
        read_client_state: [
          { match: { name: 'recent-history.json' }, value: entries },
          { match: { name: 'search-history.json' }, value: [] },
        ],
      }),
    );
    const { page } = journey;
    await page.goto(journey.url);
    await page.locator('.home-wrap').waitFor();
    await page.getByRole('textbox', { name: '搜索文件、URL 或片名' }).fill('老电影');
    const image = page.getByRole('listbox', { name: '搜索结果' }).locator('img').first();
    await expect.poll(() => image.getAttribute('src')).toMatch(/Video-cover-missing\.jpe?g$/);
    await expect
      .poll(() => image.evaluate((element: HTMLImageElement) => element.complete && element.naturalWidth > 0))
      .toBe(true);
  });
});
