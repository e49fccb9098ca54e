// What the player window tells the user: the host's words for a failure (a network interruption
// only for a network source, no speed still measured for an open that failed), where a key or the
// wheel put the speed and the volume, the rate each item opens at, a video's dynamic range, and
// that this machine decodes video in software; and that a local file's poster waits for its first
// picture.
import { afterEach, describe, expect, it } from 'vitest';
import { baseScenario } from './scenario';
import { startJourney, type Journey } from './support';

let journey: Journey | null = null;
afterEach(async () => {
  await journey?.close();
  journey = null;
});

const film = {
  title: '星际穿越.2014.mkv',
  kind: '视频',
  source: '本地文件 / 电影',
  poster: '',
  src: 'asset://localhost/%2Fv%2Ffilm.mkv',
  path: '/v/星际穿越.2014.mkv',
  position: 0,
  duration: 2700,
};
const status = (state: string, currentTime: number, extra: Record<string, unknown> = {}) => ({
  available: true,
  state,
  currentTime,
  duration: 2700,
  firstVideoFrame: true,
  projection: { diagnostics: { seekRequestPending: false } },
  ...extra,
});

async function openPlayer(media: Record<string, unknown>, answers: Parameters<typeof baseScenario>[0]) {
  const scenario = baseScenario({
    get_playback_window_media: { value: { ...media, playlist: media.playlist ?? [media] } },
    replace_playback_window_media: { value: null },
    is_local_playback_media_available: { value: true },
    open_playback_core_media: { value: status('ready', 0) },
    set_playback_core_rate: { value: status('ready', 0) },
    set_playback_core_volume: { value: status('ready', 0) },
    set_playback_core_audio_processing: { value: status('ready', 0) },
    play_playback_core: { value: status('playing', 0) },
    get_playback_core_media_info: { value: { videoWidth: 1920, videoHeight: 1080 } },
    get_playback_core_subtitle: { value: null },
    get_playback_core_video_frame_binary: { value: null },
    get_local_media_thumbnail: { value: null },
    get_local_media_poster: { value: null },
    load_ai_subtitle_cache: { value: null },
    close_playback_core: { value: status('idle', 0) },
    configure_playback_window: { value: null },
    set_playback_window_controls_visible: { value: null },
    get_hardware_acceleration_enabled: { value: false },
    upsert_recent_history: { value: null },
    ...answers,
  });
  journey = await startJourney({ ...scenario, label: 'player-1' });
  await journey.page.goto(journey.url + '?window=player&label=player-1');
  return journey;
}

describe('a failing medium in the player window', () => {
  it('shows why a web address did not open, and no speed is measured after it', async () => {
    const refused = '无法连接到服务器，服务器拒绝了连接或网络不可达（Ovidra Core 打开失败，错误码 -2）';
    const j = await openPlayer(
      { ...film, title: 'film.mp4', source: '网络地址', src: 'http://127.0.0.1:9/film.mp4', path: undefined },
      {
        open_playback_core_media: { error: { code: 'playback_core_open_failed', message: refused, retryable: true } },
        get_playback_core_status: {
          error: { code: 'playback_core_session_unavailable', message: '没有播放会话', retryable: true },
        },
      },
    );
    await expect.poll(() => j.page.locator('.player-error').innerText()).toBe(refused);
    // Several status polls later nothing still claims to load or to measure a speed.
    await expect.poll(async () => (await j.callsOf('get_playback_core_status')).length).toBeGreaterThan(3);
    expect(await j.page.locator('.player-speed').count()).toBe(0);
    expect(await j.page.locator('.player-screen').innerText()).not.toContain('测速中');
    expect(await j.page.locator('.player-screen').innerText()).not.toContain('正在加载媒体');
    await j.screenshot('player-open-refused');
  });

  it.each([
    [
      'a decoder that fails at the end',
      { lastError: 'Ovidra Core 错误 -10: Required decoder failed during EOF drain', coreErrorCode: -10 },
      '解码器在读到媒体结尾时出错，播放已停止',
    ],
    [
      'a local file whose reads fail',
      { lastError: 'Ovidra Core 错误 -7: Too many IO errors', coreErrorCode: -7 },
      '读取媒体文件失败',
    ],
  ])('tells the user of %s in words, not as a network failure', async (_, failure, words) => {
    const j = await openPlayer(film, {
      get_playback_core_status: [
        { value: status('playing', 10) },
        { value: status('error', 11, { ...failure, coreErrorText: words }) },
      ],
    });
    await expect.poll(() => j.page.locator('.player-error').innerText()).toBe(words);
    expect(j.consoleErrors).toEqual([]);
  });
});

describe('speed and volume in the player window', () => {
  const episode = (n: number) => ({
    ...film,
    title: `第${n}集.mkv`,
    path: `/v/第${n}集.mkv`,
    src: `asset://localhost/%2Fv%2F${n}.mkv`,
  });
  const notice = async (j: Journey) => {
    const shown = j.page.locator('.player-notice');
    if ((await shown.count()) === 0) return '';
    return `${await shown.locator('strong').innerText()} ${await shown.locator('span').first().innerText()}`;
  };

  it('says where the keys and the wheel put the speed and the volume', async () => {
    const j = await openPlayer(film, { get_playback_core_status: { value: status('playing', 10) } });
    const { page } = j;
    await page.getByRole('button', { name: '暂停' }).waitFor();
    await page.keyboard.press('Minus');
    await expect.poll(() => notice(j)).toBe('播放速度 0.75x');
    await expect.poll(async () => (await j.callsOf('set_playback_core_rate')).at(-1)?.args).toEqual({ rate: 0.75 });
    await page.keyboard.press('Equal');
    await expect.poll(() => notice(j)).toBe('播放速度 1.0x');

    // The wheel over the picture and the keyboard's volume keys, in steps of 5 %.
    await page.locator('.player-video-artwork').hover();
    await page.mouse.wheel(0, -100);
    await expect.poll(() => notice(j)).toBe('音量 100%');
    await page.mouse.wheel(0, 100);
    await page.mouse.wheel(0, 100);
    await expect.poll(() => notice(j)).toBe('音量 90%');
    await page.keyboard.press('AudioVolumeDown');
    await expect.poll(() => notice(j)).toBe('音量 85%');
    await expect.poll(async () => (await j.callsOf('set_playback_core_volume')).at(-1)?.args).toEqual({ volume: 0.85 });
    expect(await page.getByRole('slider', { name: '音量' }).inputValue()).toBe('0.85');
    await page.keyboard.press('AudioVolumeMute');
    await expect.poll(async () => (await j.callsOf('set_playback_core_volume')).at(-1)?.args).toEqual({ volume: 0 });
    expect(j.consoleErrors).toEqual([]);
  });

  it('opens the next item at the default rate 设置 holds now, and shows that rate', async () => {
    const j = await openPlayer(
      { ...episode(1), playlist: [episode(1), episode(2)] },
      { get_playback_core_status: { value: status('playing', 10) } },
    );
    const { page } = j;
    await page.getByRole('button', { name: '暂停' }).waitFor();
    await page.keyboard.press('Minus');
    await page.keyboard.press('Minus');
    await expect.poll(async () => (await j.callsOf('set_playback_core_rate')).at(-1)?.args).toEqual({ rate: 0.5 });
    // The main window's 设置 sets the default back to 1.0x meanwhile.
    await page.evaluate(() => {
      const stored = JSON.parse(localStorage.getItem('ovidra.settings.v2') ?? '{}');
      localStorage.setItem('ovidra.settings.v2', JSON.stringify({ ...stored, defaultPlaybackRate: 1 }));
    });
    const opens = (await j.callsOf('open_playback_core_media')).length;
    await page.keyboard.press('ArrowDown');
    await expect.poll(async () => (await j.callsOf('open_playback_core_media')).length).toBe(opens + 1);
    await expect.poll(async () => (await j.callsOf('set_playback_core_rate')).at(-1)?.args).toEqual({ rate: 1 });
    await page.keyboard.press('KeyB');
    await expect
      .poll(() => page.getByRole('dialog', { name: '播放设置' }).locator('output').first().innerText())
      .toBe('1.0x');
  });
});

describe("the main window's 设置 and a player window", () => {
  it('shows the default rate a player window stored while the dialog was open', async () => {
    journey = await startJourney(baseScenario());
    const j = journey;
    const { page } = j;
    await page.goto(j.url);
    await page.getByRole('button', { name: '菜单' }).click();
    await page.getByRole('menuitem', { name: '设置' }).click();
    const dialog = page.getByRole('dialog', { name: '设置' });
    await dialog.getByRole('tab', { name: '播放' }).click();
    const readout = dialog.locator('output').first();
    await expect.poll(() => readout.innerText()).toBe('1.0x');
    // A player window (another page of the program) plays at 0.5x and stores it as the default.
    const player = await page.context().newPage();
    await player.goto(new URL('/minimal.html', j.url).href);
    await player.evaluate(() => {
      const stored = JSON.parse(localStorage.getItem('ovidra.settings.v2') ?? '{}');
      localStorage.setItem('ovidra.settings.v2', JSON.stringify({ ...stored, defaultPlaybackRate: 0.5 }));
    });
    await expect.poll(() => readout.innerText()).toBe('0.5x');
    // A change made here afterwards keeps that rate.
    await dialog.getByRole('button', { name: '自动全屏' }).click();
    const stored = JSON.parse((await page.evaluate(() => localStorage.getItem('ovidra.settings.v2'))) ?? '{}');
    expect(stored).toMatchObject({ defaultPlaybackRate: 0.5, windowMode: 'fullscreen' });
    await player.close();
  });
});

describe('what the picture is and how it is decoded', () => {
  const UNAVAILABLE = '本机没有可用的硬件解码器（VideoToolbox 只在 macOS 上提供），视频使用软件解码。';

  it('names a Dolby Vision video and says hardware decoding is off, and why', async () => {
    const vision = { renderContract: { displaySemantic: 3, dolbyVisionProfile: 5 }, diagnostics: {} };
    const j = await openPlayer(film, {
      open_playback_core_media: { value: status('ready', 0, { projection: vision }) },
      play_playback_core: { value: status('playing', 0, { projection: vision }) },
      get_playback_core_status: { value: status('playing', 10, { projection: vision }) },
      get_playback_core_media_info: { value: { videoWidth: 3840, videoHeight: 2160, videoFps: 23.976 } },
    });
    const { page } = j;
    await expect.poll(() => page.locator('.player-top .player-dynamic-range').innerText()).toBe('杜比视界 P5');
    await page.keyboard.press('KeyH');
    const view = page.getByRole('dialog', { name: '播放设置' });
    await expect
      .poll(() => view.locator('.player-adjust-fact').innerText())
      .toContain('3840 × 2160 · 源 23.98 fps · 杜比视界 P5');
    const button = view.getByRole('button', { name: '硬件加速' });
    expect(await button.innerText()).toBe('关');
    expect(await button.isDisabled()).toBe(true);
    expect(await view.locator('.player-adjust-note').innerText()).toBe(UNAVAILABLE);
    await j.screenshot('player-picture-dolby-vision');
  });

  it('设置 shows hardware decoding off on a machine without a hardware decoder', async () => {
    journey = await startJourney(baseScenario({ set_hardware_acceleration_enabled: { value: false } }));
    const j = journey;
    const { page } = j;
    await page.goto(j.url);
    await page.getByRole('button', { name: '菜单' }).click();
    await page.getByRole('menuitem', { name: '设置' }).click();
    const dialog = page.getByRole('dialog', { name: '设置' });
    await dialog.getByRole('tab', { name: '播放' }).click();
    const toggle = dialog.getByRole('checkbox', { name: /启用硬件加速/ });
    await expect.poll(() => toggle.isChecked()).toBe(false);
    expect(await toggle.isDisabled()).toBe(true);
    expect(await dialog.locator('.settings-help', { hasText: 'VideoToolbox 只在' }).innerText()).toBe(UNAVAILABLE);
    // The user's wish stays on: nothing switches it off behind their back.
    const asked = (await j.callsOf('set_hardware_acceleration_enabled')).map((call) => call.args.enabled);
    expect(new Set(asked)).toEqual(new Set([true]));
  });
});

describe('a local file opening in the player window', () => {
  it('asks for its poster once it shows its first picture, not while it opens', async () => {
    const opening = status('playing', 0, { firstVideoFrame: false, nativeVideoFrame: false });
    const j = await openPlayer(film, {
      get_playback_core_status: { value: opening },
      get_local_media_poster: { value: '/home/me/.cache/posters/film.jpg' },
    });
    // The poster's extraction reads and decodes the same file: asked with the open, it held the
    // first picture back.
    await expect.poll(async () => (await j.callsOf('get_playback_core_status')).length).toBeGreaterThan(3);
    expect(await j.callsOf('get_local_media_poster')).toEqual([]);
    await j.setAnswer('get_playback_core_status', { value: status('playing', 0.4, { nativeVideoFrame: true }) });
    await expect
      .poll(async () => (await j.callsOf('get_local_media_poster')).map((call) => call.args.path))
      .toEqual([film.path]);
    // Once for the item.
    const polls = (await j.callsOf('get_playback_core_status')).length;
    await expect.poll(async () => (await j.callsOf('get_playback_core_status')).length).toBeGreaterThan(polls + 2);
    expect(await j.callsOf('get_local_media_poster')).toHaveLength(1);
  });
});

describe('a local file resuming in the player window', () => {
  it("keeps its beginning's picture covered, the clock at its position, and plays only once the start seek lands", async () => {
    // The core opens at the beginning and shows that picture; the seek to the saved position is slow.
    const opened = status('ready', 0, { nativeVideoFrame: true });
    const landed = status('ready', 6.1, { nativeVideoFrame: true });
    const j = await openPlayer(
      { ...film, position: 6.1 },
      {
        open_playback_core_media: { value: opened },
        set_playback_core_rate: { value: opened },
        set_playback_core_volume: { value: opened },
        set_playback_core_audio_processing: { value: opened },
        get_playback_core_status: { value: opened },
        seek_playback_core: { value: landed, holdUntil: 'seek' },
        play_playback_core: { value: status('playing', 6.1, { nativeVideoFrame: true }) },
        initialize_native_video: { value: true },
        set_native_video_visible: { value: null },
        set_native_video_frame: { value: null },
        set_native_video_gravity: { value: null },
        set_native_video_color_adjustments: { value: null },
      },
    );
    const covered = () => j.page.evaluate(() => !document.documentElement.classList.contains('native-video-active'));
    await expect.poll(async () => (await j.callsOf('seek_playback_core')).length).toBe(1);
    await expect.poll(async () => (await j.callsOf('get_playback_core_status')).length).toBeGreaterThan(3);
    expect(await covered()).toBe(true);
    expect(await j.page.locator('.player-time').innerText()).toBe('00:06 / 45:00');
    // The polls see the core ready meanwhile: playing it now would play its beginning.
    expect(await j.callsOf('play_playback_core')).toHaveLength(0);
    await j.setAnswer('get_playback_core_status', { value: status('playing', 6.4, { nativeVideoFrame: true }) });
    await j.release('seek');
    await expect.poll(covered).toBe(false);
    expect(await j.page.locator('.player-time').innerText()).toMatch(/^00:0[67] \/ 45:00$/);
    await expect.poll(async () => (await j.callsOf('play_playback_core')).length).toBe(1);
  });
});
