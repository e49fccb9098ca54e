import { afterEach, describe, expect, it } from 'vitest';
import { baseScenario } from './scenario';
import { startJourney, type Journey } from './support';

let journey: Journey | null = null;
afterEach(async () => {
  await journey?.close();
  journey = null;
});

// The seek-bar thumbnail the host returns for a local file: a small gradient picture.
const THUMBNAIL =
  'data:image/svg+xml,' +
  encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" width="160" height="90"><defs><linearGradient id="g"><stop offset="0" stop-color="#2a4d7a"/><stop offset="1" stop-color="#d08a3c"/></linearGradient></defs><rect width="160" height="90" fill="url(#g)"/></svg>',
  );
const episode = (n: number, position = 0) => ({
  title: `庆余年.S01E0${n}.1080p.mkv`,
  kind: '视频',
  source: '本地文件 / 剧集',
  poster: '',
  src: `asset://localhost/%2Fv%2F${n}.mkv`,
  path: `/v/庆余年.S01E0${n}.1080p.mkv`,
  seriesKey: 'local:/v',
  seriesTitle: '庆余年',
  position,
  duration: n === 1 ? 2700 : 2640,
});
const status = (state: string, currentTime: number) => ({
  available: true,
  state,
  currentTime,
  duration: 2700,
  firstVideoFrame: true,
  projection: { diagnostics: { seekRequestPending: false } },
});

function playerScenario() {
  const scenario = baseScenario({
    get_playback_window_media: { value: { ...episode(1), playlist: [episode(1), episode(2, 2640), episode(3, 400)] } },
    open_playback_core_media: { value: status('ready', 0) },
    set_playback_core_rate: { value: status('ready', 0) },
    set_playback_core_volume: { value: status('ready', 0) },
    set_playback_core_audio_processing: { value: status('ready', 0) },
    play_playback_core: { value: status('playing', 0) },
    pause_playback_core: { value: status('paused', 1234) },
    get_playback_core_status: { value: status('playing', 1234) },
    seek_playback_core: { value: status('playing', 1600) },
    get_playback_core_media_info: {
      value: {
        videoWidth: 1920,
        videoHeight: 1080,
        chapters: [
          { index: 0, startTime: 0, title: '片头' },
          { index: 1, startTime: 600, title: '第一幕' },
          { index: 2, startTime: 1500, title: '第二幕' },
          { index: 3, startTime: 2400, title: '片尾' },
        ],
      },
    },
    get_playback_core_subtitle: { value: { text: '<b>范闲</b>：这天下，终究是要变的。' } },
    get_playback_core_video_frame_binary: { value: null },
    get_local_media_thumbnail: { value: THUMBNAIL },
    load_ai_subtitle_cache: { value: null },
    close_playback_core: { value: status('idle', 0) },
    configure_playback_window: { value: null },
    set_playback_window_controls_visible: { value: null },
    get_hardware_acceleration_enabled: { value: true },
    upsert_recent_history: { value: null },
    // The other episodes open as video: the poster extractor finds a picture in each.
    get_local_media_poster: [2, 3].map((n) => ({
      match: { path: `/v/庆余年.S01E0${n}.1080p.mkv` },
      value: `/data/cache/local-posters/${n}.jpg`,
    })),
  });
  return { ...scenario, label: 'player-1' };
}

describe('the player window', () => {
  it('looks up the poster of a file dropped on it the way the main window does', async () => {
    const film = '/home/me/电影/星际穿越.Interstellar.2014.mkv';
    // A 4 × 2 RGBA frame record, as the core answers it.
    const frame = {
      sequence: 1,
      width: 4,
      height: 2,
      format: 26,
      pts: 0,
      linesize: [16],
      planes: [Array.from({ length: 32 }, (_, index) => (index % 4 === 3 ? 255 : 90))],
    };
    const scenario = playerScenario();
    journey = await startJourney({
      ...scenario,
      answers: {
        ...scenario.answers,
        is_local_playback_media_available: { value: true },
        replace_playback_window_media: { value: null },
        get_local_media_poster: { value: null },
        get_local_media_core_frame: [{ match: { path: film }, value: frame }, { value: null }],
        cache_poster_data: { value: '/home/me/.cache/posters/frame.jpg' },
      },
    });
    const j = journey;
    await j.page.goto(j.url + '?window=player&label=player-1');
    await j.page.getByRole('button', { name: '暂停' }).waitFor();
    await j.deliver('window:drag-drop', { paths: [film] });
    await expect
      .poll(async () => (await j.callsOf('replace_playback_window_media'))[0]?.args.media)
      .toMatchObject({ path: film });
    const sentToMain = () =>
      j.page.evaluate(() =>
        (
          window as unknown as {
            __FAKE_BRIDGE__: {
              emitted: {
                target: string;
                event: string;
                payload: { path?: string; poster?: string; posterOrigin?: string };
              }[];
            };
          }
        ).__FAKE_BRIDGE__.emitted
          .filter(
            (entry) =>
              entry.event === 'ovidra:recent-updated' &&
              entry.target === 'main' &&
              entry.payload.path === '/home/me/电影/星际穿越.Interstellar.2014.mkv',
          )
          .map((entry) => [entry.payload.poster, entry.payload.posterOrigin]),
      );
    await expect.poll(sentToMain).toEqual([['/home/me/.cache/posters/frame.jpg', 'core-frame']]);
    expect((await j.callsOf('get_local_media_poster')).map((call) => call.args.path)).toContain(film);
  });

  it('plays, seeks and shows its panels over the fake bridge', async () => {
    journey = await startJourney(playerScenario());
    const j = journey;
    const { page } = j;
    await page.goto(j.url + '?window=player&label=player-1');
    await page.getByRole('button', { name: '暂停' }).waitFor();
    // The series prompt leaves the picture's centre and every control free while it asks.
    const prompt = page.getByRole('dialog', { name: '这是一个影集吗？' });
    await prompt.waitFor();
    expect(
      await page.evaluate(
        () => !!document.elementFromPoint(innerWidth / 2, innerHeight / 2)?.closest('.series-skip-prompt'),
      ),
    ).toBe(false);
    await page.getByRole('button', { name: '暂停' }).click({ trial: true, timeout: 3000 });
    await page.getByRole('slider', { name: '播放进度' }).click({ trial: true, timeout: 3000 });
    await prompt.getByRole('button', { name: '暂不启用' }).click();
    expect((await j.callsOf('open_playback_core_media'))[0]?.args).toEqual({ path: '/v/庆余年.S01E01.1080p.mkv' });
    // Service text stays text.
    await expect.poll(() => page.locator('.player-subtitle').innerText()).toBe('<b>范闲</b>：这天下，终究是要变的。');
    await expect.poll(() => page.locator('.player-time').innerText()).toBe('20:34 / 45:00');

    const bar = page.getByRole('slider', { name: '播放进度' });
    const box = await bar.boundingBox();
    if (!box) throw new Error('no seek bar');
    await page.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2);
    await page.locator('.timeline-preview.is-ready img').waitFor();
    expect(await page.locator('.timeline-chapter').count()).toBe(3);
    await j.screenshot('player-controls-timeline');

    await page.mouse.down();
    await page.mouse.up();
    await expect.poll(async () => (await j.callsOf('seek_playback_core')).length).toBe(1);
    expect(Math.round(Number((await j.callsOf('seek_playback_core'))[0]?.args.position))).toBe(1620);

    await page.getByRole('button', { name: '播放列表', exact: true }).click();
    const drawer = page.getByRole('complementary', { name: '播放列表' });
    await drawer.getByRole('button', { name: '播放 庆余年.S01E01.1080p.mkv' }).waitFor();
    await drawer.getByRole('searchbox', { name: '搜索播放列表' }).fill('e02');
    expect(await drawer.locator('.playlist-item').count()).toBe(1);
    // L typed into the search field is text, not the playlist shortcut.
    await page.keyboard.press('KeyL');
    expect(await drawer.getAttribute('class')).toContain('is-open');
    await drawer.getByRole('searchbox', { name: '搜索播放列表' }).fill('e02');
    await j.screenshot('player-playlist-drawer');
    await drawer.getByRole('button', { name: '关闭播放列表' }).click();

    await page.keyboard.press('KeyF');
    await page.locator('.player-shell.is-fullscreen').waitFor();
    expect((await j.callsOf('window:set_fullscreen'))[0]?.args).toEqual({ value: true });
    await j.screenshot('player-fullscreen');
    await page.keyboard.press('Escape');
    await page.locator('.player-shell:not(.is-fullscreen)').waitFor();
    // The first video sets the window's aspect; the title-bar buttons follow full screen.
    expect((await j.callsOf('configure_playback_window'))[0]?.args).toEqual({
      videoWidth: 1920,
      videoHeight: 1080,
      resizeToVideo: false,
    });
    expect((await j.callsOf('set_playback_window_controls_visible')).map((call) => call.args.visible)).toEqual([
      true,
      false,
      true,
    ]);

    // Shift+Comma moves the subtitles 0.1 s earlier; Comma alone does nothing.
    await page.keyboard.press('Comma');
    await page.keyboard.press('Shift+Comma');
    await expect
      .poll(async () => (await j.callsOf('get_playback_core_subtitle')).at(-1)?.args.offsetSeconds)
      .toBe(-0.1);

    await page.getByRole('button', { name: '播放设置' }).click();
    const settings = page.getByRole('dialog', { name: '播放设置' });
    await settings.getByRole('button', { name: '画面', exact: true }).click();
    await settings.getByRole('slider', { name: '亮度' }).fill('12');
    await expect.poll(() => settings.getByText('+12%').count()).toBe(1);
    await j.screenshot('player-settings-picture');
    await page.keyboard.press('Escape');
    await settings.waitFor({ state: 'detached' });

    // Closing saves the progress, releases the core player, then the window goes.
    await j.deliver('window:close-requested', null);
    await expect.poll(async () => (await j.callsOf('window:destroy')).length).toBe(1);
    const order = (await j.calls())
      .map((call) => call.command)
      .filter((command) => ['upsert_recent_history', 'close_playback_core', 'window:destroy'].includes(command));
    expect(order.slice(-3)).toEqual(['upsert_recent_history', 'close_playback_core', 'window:destroy']);
    expect(j.consoleErrors).toEqual([]);
  });

  it('answers every shortcut its help lists, and keeps the keys of a text field to the field', async () => {
    const scenario = playerScenario();
    scenario.answers.is_local_playback_media_available = { value: true };
    journey = await startJourney(scenario);
    const j = journey;
    const { page } = j;
    await page.goto(j.url + '?window=player&label=player-1');
    await page.getByRole('button', { name: '暂停' }).waitFor();
    await page.getByRole('dialog', { name: '这是一个影集吗？' }).getByRole('button', { name: '暂不启用' }).click();
    const screen = page.locator('.player-screen');

    // ? opens the help with its three groups, each key text in caps of its own; ? again closes it.
    await page.keyboard.press('Shift+Slash');
    const help = page.getByRole('dialog', { name: '播放器快捷键' });
    await help.getByText('在播放窗口获得焦点时生效，输入框内不会触发').waitFor();
    expect(await help.locator('dt').allInnerTexts()).toEqual(['播放', '面板', '窗口']);
    // Nineteen rows, and the volume keys with the wheel.
    expect(await help.locator('dd').count()).toBe(20);
    expect(await help.locator('dd', { hasText: '字幕提前或延后 0.1 秒' }).locator('kbd').allInnerTexts()).toEqual([
      '<',
      '>',
    ]);
    await page.keyboard.press('Shift+Slash');
    await help.waitFor({ state: 'detached' });
    // The info button of the settings menu opens it too, and Escape closes it.
    await page.getByRole('button', { name: '播放设置' }).click();
    await page.getByRole('button', { name: '查看播放器快捷键' }).click();
    await help.waitFor();
    await page.keyboard.press('Escape');
    await help.waitFor({ state: 'detached' });

    // Space pauses, K plays again; the status polls follow the core, as a real core's would (a
    // poll still saying "playing" would show 暂停 again between two looks of the test).
    await page.keyboard.press('Space');
    await expect.poll(async () => (await j.callsOf('pause_playback_core')).length).toBe(1);
    await j.setAnswer('get_playback_core_status', { value: status('paused', 1234) });
    await page.getByRole('button', { name: '播放', exact: true }).waitFor();
    await page.keyboard.press('KeyK');
    await expect.poll(async () => (await j.callsOf('play_playback_core')).length).toBeGreaterThan(1);
    await j.setAnswer('get_playback_core_status', { value: status('playing', 1234) });
    await page.getByRole('button', { name: '暂停' }).waitFor();

    // ← steps back 10 s from where the bar is.
    await expect.poll(() => page.locator('.player-time').innerText()).toBe('20:34 / 45:00');
    await page.keyboard.press('ArrowLeft');
    await expect.poll(async () => (await j.callsOf('seek_playback_core')).at(-1)?.args.position).toBe(1224);

    // - lowers the rate, 0 puts it back at 1.
    await page.keyboard.press('Minus');
    await expect.poll(async () => (await j.callsOf('set_playback_core_rate')).at(-1)?.args.rate).toBe(0.75);
    await page.keyboard.press('Digit0');
    await expect.poll(async () => (await j.callsOf('set_playback_core_rate')).at(-1)?.args.rate).toBe(1);

    // M mutes, Y gives the sound back.
    const mute = page.getByRole('button', { name: '静音' });
    await page.keyboard.press('KeyM');
    await expect.poll(() => mute.getAttribute('aria-pressed')).toBe('true');
    await expect.poll(async () => (await j.callsOf('set_playback_core_volume')).at(-1)?.args.volume).toBe(0);
    await page.keyboard.press('KeyY');
    await expect.poll(() => mute.getAttribute('aria-pressed')).toBe('false');
    await expect.poll(async () => (await j.callsOf('set_playback_core_volume')).at(-1)?.args.volume).toBeGreaterThan(0);

    // X turns list looping (the default) off and on again, as the playlist's count line says.
    await page.keyboard.press('KeyL');
    const drawer = page.getByRole('complementary', { name: '播放列表' });
    await expect.poll(() => drawer.locator('.playlist-count').innerText()).toBe('3 个文件 · 列表循环');
    await page.keyboard.press('KeyX');
    await expect.poll(() => drawer.locator('.playlist-count').innerText()).toBe('3 个文件 · 顺序播放');
    // Escape typed in the playlist's search field still closes the panel.
    await drawer.getByRole('searchbox', { name: '搜索播放列表' }).focus();
    await page.keyboard.press('KeyX');
    await expect.poll(() => drawer.locator('.playlist-count').innerText()).toBe('3 个文件 · 顺序播放');
    await page.keyboard.press('Escape');
    await expect.poll(() => drawer.getAttribute('class')).not.toContain('is-open');
    // The closed drawer is inert: the field loses the focus, and the keys act on the player again.
    await expect.poll(() => page.evaluate(() => document.activeElement?.tagName)).not.toBe('INPUT');

    // C hides the subtitles and shows them again; Shift+Period moves them 0.1 s later.
    await page.locator('.player-subtitle').waitFor();
    await page.keyboard.press('KeyC');
    await page.locator('.player-subtitle').waitFor({ state: 'detached' });
    await page.keyboard.press('KeyC');
    await page.locator('.player-subtitle').waitFor();
    await page.keyboard.press('Period');
    await page.keyboard.press('Shift+Period');
    await expect.poll(async () => (await j.callsOf('get_playback_core_subtitle')).at(-1)?.args.offsetSeconds).toBe(0.1);

    // S pins the controls: they stay when the pointer leaves; unpinned, they fade at once.
    await page.mouse.move(400, 300);
    await page.keyboard.press('KeyS');
    await expect.poll(() => screen.getAttribute('class')).toContain('is-controls-pinned');
    await page.mouse.move(-1, -1);
    await page.evaluate(() =>
      document.querySelector('.player-screen')?.dispatchEvent(new PointerEvent('pointerleave')),
    );
    expect(await screen.getAttribute('class')).not.toContain('is-controls-idle');
    await page.keyboard.press('KeyS');
    await expect.poll(() => screen.getAttribute('class')).toContain('is-controls-idle');

    // P puts the picture back to 适应 after another fit was chosen.
    await page.keyboard.press('KeyH');
    await page.getByRole('group', { name: '画面比例' }).getByRole('button', { name: '填充' }).click();
    await page.keyboard.press('KeyH');
    await expect.poll(() => screen.getAttribute('data-fit-mode')).toBe('填充');
    await page.keyboard.press('KeyP');
    await expect.poll(() => screen.getAttribute('data-fit-mode')).toBe('适应');

    // J with no picture drawn yet says so instead of saving an empty image.
    await page.keyboard.press('KeyJ');
    await page.getByText('当前媒体还没有可截图的真实画面').waitFor();

    // Q enters full screen, Backspace leaves it.
    await page.keyboard.press('KeyQ');
    await page.locator('.player-shell.is-fullscreen').waitFor();
    await page.keyboard.press('Backspace');
    await page.locator('.player-shell:not(.is-fullscreen)').waitFor();

    // ↓ opens the next file, ↑ the one before it again.
    await page.keyboard.press('ArrowDown');
    await expect
      .poll(async () => (await j.callsOf('open_playback_core_media')).at(-1)?.args.path)
      .toBe('/v/庆余年.S01E02.1080p.mkv');
    await page.keyboard.press('ArrowUp');
    await expect
      .poll(async () => (await j.callsOf('open_playback_core_media')).at(-1)?.args.path)
      .toBe('/v/庆余年.S01E01.1080p.mkv');
    expect(j.consoleErrors).toEqual([]);
  });

  it.each([
    ['fit-video', [{ videoWidth: 1920, videoHeight: 1080, resizeToVideo: true }], []],
    ['fullscreen', [{ videoWidth: 1920, videoHeight: 1080, resizeToVideo: false }], [{ value: true }]],
  ])(
    'with the window mode %s sizes the window for its first video; a later aspect only sets the aspect',
    async (mode, firstConfigure, fullscreenCalls) => {
      const scenario = playerScenario();
      scenario.answers.is_local_playback_media_available = { value: true };
      journey = await startJourney(scenario);
      const j = journey;
      const { page } = j;
      await page.goto(j.url);
      await page.evaluate((windowMode) => {
        const stored = JSON.parse(localStorage.getItem('ovidra.settings.v2') ?? '{}');
        localStorage.setItem('ovidra.settings.v2', JSON.stringify({ ...stored, windowMode }));
      }, mode);
      await page.goto(j.url + '?window=player&label=player-1');
      await page.getByRole('button', { name: '暂停' }).waitFor();
      await expect
        .poll(async () => (await j.callsOf('configure_playback_window')).map((call) => call.args))
        .toEqual(firstConfigure);
      await expect
        .poll(async () => (await j.callsOf('window:set_fullscreen')).map((call) => call.args))
        .toEqual(fullscreenCalls);

      // The next file is a scope picture: only its aspect goes to the window, full screen stays.
      await j.setAnswer('get_playback_core_media_info', { value: { videoWidth: 1920, videoHeight: 800 } });
      await page.getByRole('dialog', { name: '这是一个影集吗？' }).getByRole('button', { name: '暂不启用' }).click();
      await page.keyboard.press('ArrowDown');
      await expect
        .poll(async () => (await j.callsOf('configure_playback_window')).map((call) => call.args))
        .toEqual([...firstConfigure, { videoWidth: 1920, videoHeight: 800, resizeToVideo: false }]);
      expect((await j.callsOf('window:set_fullscreen')).map((call) => call.args)).toEqual(fullscreenCalls);
      expect(j.consoleErrors).toEqual([]);
    },
  );

  it('moves through the playlist within its ends, skips a missing file, filters and removes rows, and keeps a skip rule', async () => {
    const scenario = playerScenario();
    scenario.answers.is_local_playback_media_available = [
      { match: { path: '/v/庆余年.S01E02.1080p.mkv' }, value: false },
      { match: { path: '/v/庆余年.S01E03.1080p.mkv' }, value: true },
      { match: { path: '/v/庆余年.S01E01.1080p.mkv' }, value: true },
    ];
    journey = await startJourney(scenario);
    const j = journey;
    const { page } = j;
    await page.goto(j.url + '?window=player&label=player-1');
    await page.getByRole('button', { name: '暂停' }).waitFor();
    await page.getByRole('dialog', { name: '这是一个影集吗？' }).getByRole('button', { name: '暂不启用' }).click();

    // The skip switch of the playback view stores the rule for the series, 90 s each way by default.
    await page.keyboard.press('KeyB');
    const skip = page.getByRole('region', { name: '片头片尾' });
    const switcher = skip.getByRole('button', { name: /跳过片头片尾/ });
    expect(await switcher.innerText()).toContain('关');
    await switcher.click();
    await expect.poll(() => switcher.innerText()).toContain('开');
    await skip.getByText('片头片尾设置按“庆余年”保存').waitFor();
    const rules = () => page.evaluate(() => JSON.parse(localStorage.getItem('ovidra.series-skip-rules.v1') ?? '{}'));
    expect((await rules())['local:/v']).toMatchObject({ enabled: true, introSeconds: 90, outroSeconds: 90 });
    await page.keyboard.press('KeyB');

    // Filters and search pick rows; nothing matching says so.
    await page.keyboard.press('KeyL');
    const drawer = page.getByRole('complementary', { name: '播放列表' });
    const rows = () => drawer.locator('.playlist-item').count();
    const filters = drawer.getByRole('group', { name: '播放列表筛选' });
    await filters.getByRole('button', { name: '已看完' }).click();
    await expect.poll(rows).toBe(1);
    await filters.getByRole('button', { name: '未看完' }).click();
    await expect.poll(rows).toBe(2);
    await filters.getByRole('button', { name: '全部' }).click();
    await drawer.getByRole('searchbox', { name: '搜索播放列表' }).fill('不存在的集');
    await drawer.getByText('没有匹配的播放项目').waitFor();
    await drawer.getByRole('searchbox', { name: '搜索播放列表' }).fill('');
    await expect.poll(rows).toBe(3);

    // 顺序播放 stops at the first row.
    await drawer.getByRole('button', { name: '切换为顺序播放' }).click();
    await drawer.getByRole('button', { name: '关闭播放列表' }).click();
    await page.keyboard.press('ArrowUp');
    await page.getByText('已到播放列表边界').waitFor();

    // The next file is gone from the disk: it leaves the list and the one after it opens.
    await page.getByRole('button', { name: '下一个文件' }).click();
    await expect
      .poll(async () => (await j.callsOf('open_playback_core_media')).at(-1)?.args.path)
      .toBe('/v/庆余年.S01E03.1080p.mkv');
    await page.keyboard.press('KeyL');
    await expect.poll(rows).toBe(2);
    expect(await drawer.getByRole('button', { name: '播放 庆余年.S01E02.1080p.mkv' }).count()).toBe(0);

    // The item menu of a video row, and its removal.
    await drawer.getByRole('button', { name: '播放 庆余年.S01E01.1080p.mkv' }).click({ button: 'right' });
    const menu = page.getByRole('menu', { name: '庆余年.S01E01.1080p.mkv 操作' });
    expect(await menu.getByRole('menuitem').allInnerTexts()).toEqual([
      '播放',
      '设为收藏',
      '打开所在目录',
      '从播放列表移除',
    ]);
    await menu.getByRole('menuitem', { name: '从播放列表移除' }).click();
    await expect.poll(rows).toBe(1);
    expect(j.consoleErrors).toEqual([]);
  });

  it('sizes, colours, places and times the subtitles as the subtitle view sets them, and keeps that for the next open', async () => {
    journey = await startJourney(playerScenario());
    const j = journey;
    const { page } = j;
    await page.goto(j.url + '?window=player&label=player-1');
    await page.getByRole('dialog', { name: '这是一个影集吗？' }).getByRole('button', { name: '暂不启用' }).click();
    const line = page.locator('.player-subtitles');
    await line.waitFor();
    const look = () =>
      line.evaluate((element) => {
        const style = (element as HTMLElement).style;
        return { color: getComputedStyle(element).color, bottom: style.bottom, size: style.fontSize };
      });
    await page.keyboard.press('KeyZ');
    const view = page.getByRole('dialog', { name: '播放设置' });
    await view.getByRole('group', { name: '字幕大小' }).getByRole('button', { name: '大' }).click();
    await view.getByRole('group', { name: '字幕位置' }).getByRole('button', { name: '顶部' }).click();
    await view.getByRole('button', { name: '黄色' }).click();
    await view.getByRole('button', { name: '字幕延后 0.1 秒' }).click();
    await view.getByRole('button', { name: '字幕延后 0.1 秒' }).click();
    await view.getByText('+0.2s').waitFor();
    await expect.poll(look).toEqual({
      color: 'rgb(255, 227, 110)',
      bottom: '72%',
      size: 'calc(1.16 * clamp(18px, 2.1vw, 32px))',
    });
    await expect.poll(async () => (await j.callsOf('get_playback_core_subtitle')).at(-1)?.args.offsetSeconds).toBe(0.2);

    await page.reload();
    await page.getByRole('dialog', { name: '这是一个影集吗？' }).waitFor({ state: 'detached' });
    await line.waitFor();
    expect((await look()).color).toBe('rgb(255, 227, 110)');
    expect((await look()).bottom).toBe('72%');
    expect(j.consoleErrors).toEqual([]);
  });
});
