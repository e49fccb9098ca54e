import { afterEach, describe, expect, it } from 'vitest';
import { advancingStatus, musicScenario } from './music-scenario';
import { startJourney, type Journey } from './support';

let journey: Journey | null = null;
afterEach(async () => {
  await journey?.close();
  journey = null;
});

describe('the music player window', () => {
  it('keeps the lyrics open for the next track and ends its lyric lookup when no service answers', async () => {
    // Offline every lyric service fails and the host answers that it found nothing.
    const scenario = musicScenario();
    journey = await startJourney({
      ...scenario,
      answers: {
        ...scenario.answers,
        is_local_playback_media_available: { value: true },
        music_fetch_lyric: { value: null },
      },
    });
    const j = journey;
    const { page } = j;
    await page.goto(j.url + '?window=player&label=player-1');
    const artwork = page.locator('.player-music-artwork');
    await artwork.getByRole('button', { name: '歌词', exact: true }).click();
    const panel = page.getByRole('region', { name: '音乐歌词' });
    await expect.poll(() => panel.innerText()).toContain('周杰伦 · LRCLIB');

    await page.getByRole('button', { name: '下一个文件' }).click();
    await expect.poll(() => panel.locator('header strong').innerText()).toBe('三年二班');
    expect(await panel.isVisible()).toBe(true);
    expect(await artwork.getByRole('button', { name: '歌词', exact: true }).getAttribute('aria-pressed')).toBe('true');
    await expect.poll(() => panel.innerText()).toContain('没有找到匹配歌词');
    const fetches = await j.callsOf('music_fetch_lyric');
    expect(fetches.map((call) => call.args.force)).toEqual([false, true, true, true]);
    expect(fetches[0]?.args).toMatchObject({ fileId: 'local:/m/三年二班.flac', title: '三年二班', durationMs: 269000 });
    expect(await panel.getByRole('button', { name: '搜索歌词' }).isVisible()).toBe(true);
    // The empty panel and the search dialog draw the music icon; a search shows a spinner until it answers.
    expect(await panel.locator('.music-lyrics-empty .music-lyrics-icon :is(svg, img)').count()).toBe(1);
    await j.setAnswer('music_lyric_candidates', { value: [], holdUntil: 'lyrics' });
    await panel.getByRole('button', { name: '搜索歌词' }).click();
    const search = page.getByRole('dialog', { name: '搜索歌词' });
    const searching = search.locator('.music-lyrics-searching');
    await searching.locator('.spinner').waitFor();
    expect(await searching.innerText()).toBe('正在获取歌词');
    expect(await searching.locator('.music-lyrics-dots i').count()).toBe(3);
    await j.release('lyrics');
    await expect.poll(() => search.locator('.music-lyrics-empty').innerText()).toBe('没有找到匹配歌词');
    expect(await search.locator('.music-lyrics-empty .music-lyrics-icon :is(svg, img)').count()).toBe(1);
    expect(j.consoleErrors).toEqual([]);
  });

  it('ends a lyric lookup that the network never answers, and says so', async () => {
    const scenario = musicScenario();
    journey = await startJourney({
      ...scenario,
      answers: {
        ...scenario.answers,
        is_local_playback_media_available: { value: true },
        music_fetch_lyric: { value: null, holdUntil: 'network' },
      },
    });
    const j = journey;
    const { page } = j;
    await page.goto(j.url + '?window=player&label=player-1');
    const artwork = page.locator('.player-music-artwork');
    await artwork.getByRole('button', { name: '歌词', exact: true }).click();
    await page.getByRole('button', { name: '下一个文件' }).click();
    const panel = page.getByRole('region', { name: '音乐歌词' });
    await expect.poll(() => panel.locator('header strong').innerText()).toBe('三年二班');
    expect(await panel.innerText()).toContain('正在获取歌词');
    await expect
      .poll(() => panel.innerText(), { timeout: 45_000 })
      .toContain('歌词获取超时，请检查网络后点击“重新匹配”重试');
    expect((await j.callsOf('music_fetch_lyric')).length).toBe(1);
    await panel.getByRole('button', { name: '重新匹配' }).waitFor();
    await j.screenshot('music-lyrics-timed-out');
    expect(j.consoleErrors).toEqual([]);
  });

  it('follows the position in the lyrics, sets the equaliser and shows each visualiser', async () => {
    journey = await startJourney(musicScenario());
    const j = journey;
    const { page } = j;
    await page.goto(j.url + '?window=player&label=player-1');
    const artwork = page.locator('.player-music-artwork');
    await artwork.waitFor();
    expect(await artwork.getAttribute('data-audio-style')).toBe('唱片');
    // The settings went to the host at open.
    await expect.poll(async () => (await j.callsOf('set_playback_core_audio_processing')).length).toBe(1);
    const states = () =>
      page.evaluate(
        () =>
          (
            window as unknown as {
              __FAKE_BRIDGE__: { emitted: { target: string; event: string; payload: { currentTime: number } }[] };
            }
          ).__FAKE_BRIDGE__.emitted.filter(
            (entry) => entry.event === 'ovidra:playback-state' && entry.target === 'main',
          ).length,
      );
    await expect.poll(states).toBeGreaterThan(1);
    await j.screenshot('music-player-turntable');

    // The settings menu of a song opens the stage's sound and style views and its lyric search.
    expect(await page.locator('.player-screen').getAttribute('data-music-immersive')).toBe('false');
    const settings = page.getByRole('dialog', { name: '播放设置' });
    const menuEntry = async (name: string) => {
      await page.getByRole('button', { name: '播放设置', exact: true }).click();
      expect(await settings.locator('.player-adjust-menu').innerText()).toBe('音效\n设置沉浸样式\n歌词搜索\n设为推荐');
      await settings.getByRole('button', { name, exact: true }).click();
    };
    await menuEntry('设置沉浸样式');
    await page.getByRole('radiogroup', { name: '音乐沉浸播放样式' }).waitFor();
    await menuEntry('音效');
    await page.getByRole('region', { name: '音效' }).waitFor();
    expect(await page.getByRole('radiogroup', { name: '音乐沉浸播放样式' }).count()).toBe(0);
    await artwork.getByRole('button', { name: '音效', exact: true }).click();

    // The position starts over as the lyrics open: on a busy machine the steps above outlast the
    // first lines.
    await j.setAnswer('get_playback_core_status', advancingStatus());
    await artwork.getByRole('button', { name: '歌词', exact: true }).click();
    const panel = page.getByRole('region', { name: '音乐歌词' });
    const active = panel.locator('.music-lyrics-lines button.is-active');
    await expect.poll(() => active.innerText(), { timeout: 15_000 }).toBe('从出生那年就飘着');
    await expect.poll(() => active.innerText(), { timeout: 15_000 }).toBe('<b>刮风这天</b>我试过握着你手');
    await expect.poll(() => panel.locator('.music-lyrics-lines').evaluate((list) => list.scrollTop)).toBeGreaterThan(0);
    expect(await panel.innerText()).toContain('周杰伦 · LRCLIB');
    await j.screenshot('music-lyrics');
    await panel.getByRole('button', { name: '歌词延后0.5秒' }).click();
    expect(await panel.locator('output').innerText()).toBe('+0.5s');
    await panel.getByRole('button', { name: '故事的小黄花' }).click();
    await expect.poll(async () => (await j.callsOf('seek_playback_core')).at(-1)?.args).toEqual({ position: 1.5 });
    expect(await page.locator('.player-error').count()).toBe(0);

    await artwork.getByRole('button', { name: '音效', exact: true }).click();
    const sound = page.getByRole('region', { name: '音效' });
    expect(await sound.innerText()).toContain('zho · flac · 2.0 · 当前媒体仅包含一条音轨');
    await sound.getByRole('button', { name: '夜间' }).click();
    expect(await sound.locator('.music-sound-fact small').innerText()).toBe('3:1 动态压缩 · -1 dBFS 峰值保护');
    await sound.getByRole('button', { name: '原声' }).click();
    await sound.getByRole('button', { name: /高级均衡器/ }).click();
    const equalizer = page.getByRole('region', { name: '均衡器' });
    expect(await equalizer.getByRole('slider', { name: '31 Hz' }).isDisabled()).toBe(true);
    await equalizer.getByRole('combobox', { name: '预设' }).selectOption('bass');
    await equalizer.getByRole('slider', { name: '16K Hz' }).fill('3.5');
    await expect
      .poll(async () => (await j.callsOf('set_playback_core_audio_processing')).at(-1)?.args)
      .toEqual({ mode: 'original', equalizerEnabled: true, bands: [5, 4, 3, 2, 1, 0, 0, 0, 0, 3.5] });
    expect(await equalizer.getByRole('combobox', { name: '预设' }).inputValue()).toBe('custom');
    await j.screenshot('music-equalizer');
    const stored = await page.evaluate(
      () => JSON.parse(localStorage.getItem('ovidra.player-runtime.v1') ?? '{}').audioProcessing,
    );
    expect(stored).toEqual({
      mode: 'original',
      equalizerEnabled: true,
      equalizerPreset: 'custom',
      bands: [5, 4, 3, 2, 1, 0, 0, 0, 0, 3.5],
    });

    // The menu's lyric search closes the sound view, opens the lyrics and searches the track at once.
    await artwork.getByRole('button', { name: '歌词搜索', exact: true }).click();
    const search = page.getByRole('dialog', { name: '搜索歌词' });
    await search.getByRole('button', { name: /网易云音乐/ }).waitFor();
    expect(await page.getByRole('region', { name: '均衡器' }).count()).toBe(0);
    expect(await panel.isVisible()).toBe(true);
    expect((await j.callsOf('music_lyric_candidates')).at(-1)?.args).toMatchObject({ title: '晴天', artist: '周杰伦' });
    expect(await search.getByRole('textbox', { name: '歌曲名称' }).inputValue()).toBe('晴天');
    expect(await search.innerText()).toContain('4:31');
    await j.screenshot('music-lyrics-search');
    await search.getByRole('button', { name: /网易云音乐/ }).click();
    await search.waitFor({ state: 'detached' });
    expect((await j.callsOf('music_apply_lyric')).at(-1)?.args).toMatchObject({
      fileId: 'local:/m/晴天.flac',
      song: { source: '网易云音乐' },
    });
    await expect.poll(() => panel.innerText()).toContain('周杰伦 · 网易云音乐');

    const choose = async (label: string, style: string) => {
      await artwork.getByRole('button', { name: '沉浸样式', exact: true }).click();
      await page.getByRole('radio', { name: label }).click();
      await artwork.getByRole('button', { name: '沉浸样式', exact: true }).click();
      await expect.poll(() => artwork.getAttribute('data-audio-style')).toBe(style);
    };
    await choose('水波涟漪', '唱片声纹');
    await expect.poll(() => page.locator('.music-water-visualizer circle[stroke]').count()).toBeGreaterThan(0);
    await page.waitForTimeout(400);
    await j.screenshot('music-visualizer-ripples');

    await choose('极光轨道', '极光轨道');
    await expect
      .poll(() => page.locator('.music-visualizer > canvas').evaluate((canvas: HTMLCanvasElement) => canvas.width))
      .toBeGreaterThan(1);
    const frame = () =>
      page.locator('.music-visualizer > canvas').evaluate((canvas: HTMLCanvasElement) => canvas.toDataURL());
    const first = await frame();
    await expect.poll(frame).not.toBe(first);
    await j.screenshot('music-visualizer-aurora');

    await choose('光环封面', '光环封面');
    expect(await page.locator('.music-halo-progress').getAttribute('d')).toMatch(/^M 50 3 A 47 47 0 0 1/);
    expect(await page.locator('.music-halo-visualizer').getAttribute('style')).toContain('--halo-primary: rgba(');
    await j.screenshot('music-visualizer-halo');

    await choose('唱片集', '唱片集');
    const carousel = page.getByRole('region', { name: '播放队列唱片集' });
    expect(await carousel.locator('.player-music-album-card').count()).toBe(3);
    await carousel.getByRole('button', { name: '查看 三年二班' }).first().click();
    await carousel.getByRole('button', { name: '播放 三年二班' }).waitFor();
    await page.waitForTimeout(700);
    await j.screenshot('music-visualizer-collection');

    // The playlist's song menu: featured, then a rename that every copy of the song takes.
    await page.getByRole('button', { name: '播放列表', exact: true }).click();
    const drawer = page.getByRole('complementary', { name: '播放列表' });
    const menuOf = async (title: string) => {
      await drawer.getByRole('button', { name: `${title} 更多操作` }).click();
      return page.getByRole('menu', { name: `${title} 操作` });
    };
    await (await menuOf('三年二班.flac')).getByRole('menuitem', { name: '加入精选' }).click();
    await page.locator('.player-notice').getByText('已加入精选').waitFor();
    expect((await j.callsOf('music_set_featured_track')).at(-1)?.args).toEqual({
      fileId: 'local:/m/三年二班.flac',
      featured: true,
    });
    await (await menuOf('三年二班.flac')).getByRole('menuitem', { name: '修改文件名称' }).click();
    const rename = page.getByRole('dialog', { name: '修改音乐文件名' });
    expect(await rename.getByRole('textbox').inputValue()).toBe('三年二班.flac');
    await rename.getByRole('textbox').fill('三年二班 (Live).flac');
    await rename.getByRole('button', { name: '确认重命名' }).click();
    await rename.waitFor({ state: 'detached' });
    expect((await j.callsOf('music_rename_track')).at(-1)?.args).toEqual({
      fileId: 'local:/m/三年二班.flac',
      newName: '三年二班 (Live).flac',
    });
    await drawer.getByRole('button', { name: '播放 三年二班 (Live)' }).waitFor();
    expect(await page.locator('.player-notice').innerText()).toContain('三年二班 (Live).flac');
    expect(j.consoleErrors).toEqual([]);
  });

  it("takes the music bar's remote controls and, closed, asks, goes mini, comes back and stops", async () => {
    const scenario = musicScenario();
    journey = await startJourney({
      ...scenario,
      answers: { ...scenario.answers, close_playback_core: { value: { available: false, state: 'idle' } } },
    });
    const j = journey;
    const { page } = j;
    const windowEvents = () => j.emittedOf('ovidra:music-playback-window');
    const count = async (command: string) => (await j.callsOf(command)).length;
    await page.goto(j.url + '?window=player&label=player-1');
    await page.getByRole('button', { name: '暂停' }).waitFor();

    // "loop" sets the play mode both ways; "immersive" switches full screen.
    await page.keyboard.press('KeyL');
    const drawer = page.getByRole('complementary', { name: '播放列表' });
    await j.deliver('ovidra:playback-control', { action: 'loop', value: 0 });
    await expect.poll(() => drawer.locator('.playlist-count').innerText()).toBe('3 首歌曲 · 顺序播放');
    await j.deliver('ovidra:playback-control', { action: 'loop', value: 1 });
    await expect.poll(() => drawer.locator('.playlist-count').innerText()).toBe('3 首歌曲 · 列表循环');
    await page.keyboard.press('KeyL');
    await j.deliver('ovidra:playback-control', { action: 'immersive' });
    await page.locator('.player-shell.is-fullscreen').waitFor();
    expect((await j.callsOf('window:set_fullscreen')).at(-1)?.args).toEqual({ value: true });
    await j.deliver('ovidra:playback-control', { action: 'immersive' });
    await page.locator('.player-shell:not(.is-fullscreen)').waitFor();

    // Closed with 每次询问: the dialog; the mini choice, remembered, hides the window and tells main.
    await j.deliver('window:close-requested', null);
    const exit = page.getByRole('dialog', { name: '关闭音乐播放窗口' });
    await exit.getByText('选择是否继续在音乐库中使用迷你播放条控制当前音乐。').waitFor();
    await exit.getByText('以后关闭时直接执行，可在“设置 > 播放”中恢复确认。').waitFor();
    await exit.getByRole('checkbox', { name: '记住本次选择' }).check();
    await exit.getByRole('button', { name: '使用迷你模式继续播放' }).click();
    await exit.waitFor({ state: 'detached' });
    await expect.poll(() => count('window:hide')).toBe(1);
    expect(await windowEvents()).toEqual([
      { target: 'main', event: 'ovidra:music-playback-window', payload: { mode: 'mini' } },
    ]);
    const closeAction = () =>
      page.evaluate(() => JSON.parse(localStorage.getItem('ovidra.settings.v2') ?? '{}').musicWindowCloseAction);
    expect(await closeAction()).toBe('mini');
    expect(await count('close_playback_core')).toBe(0);

    // The bar's "restore" shows the window again; the next close goes mini without asking.
    await j.deliver('ovidra:playback-control', { action: 'restore' });
    await expect.poll(() => count('window:show')).toBe(1);
    await j.deliver('window:close-requested', null);
    await expect.poll(() => count('window:hide')).toBe(2);
    expect(await exit.count()).toBe(0);

    // Back to asking: 关闭播放 releases the player, tells main and destroys the window.
    await page.evaluate(() => {
      const stored = JSON.parse(localStorage.getItem('ovidra.settings.v2') ?? '{}');
      localStorage.setItem('ovidra.settings.v2', JSON.stringify({ ...stored, musicWindowCloseAction: 'ask' }));
    });
    await j.deliver('window:close-requested', null);
    // The remember box is cleared on every opening.
    expect(await exit.getByRole('checkbox', { name: '记住本次选择' }).isChecked()).toBe(false);
    await exit.getByRole('button', { name: '关闭播放' }).click();
    await expect.poll(() => count('window:destroy')).toBe(1);
    expect(await count('close_playback_core')).toBe(1);
    expect((await windowEvents()).at(-1)?.payload).toEqual({ mode: 'closed' });
    expect(await closeAction()).toBe('ask');
    expect(j.consoleErrors).toEqual([]);
  });
});
