import { afterEach, describe, expect, it } from 'vitest';
import { baseScenario } from './scenario';
import { startJourney, type Journey } from './support';

let journey: Journey | null = null;
afterEach(async () => {
  await journey?.close();
  journey = null;
});

const poster = (hue: number) =>
  'data:image/svg+xml,' +
  encodeURIComponent(
    `<svg xmlns="http://www.w3.org/2000/svg" width="160" height="90"><rect width="160" height="90" fill="hsl(${hue},45%,38%)"/><circle cx="120" cy="30" r="16" fill="hsl(${hue},60%,70%)"/></svg>`,
  );
// A picture cue the core hands out for a Blu-ray subtitle track.
const BITMAP =
  'data:image/svg+xml,' +
  encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" width="600" height="80"><text x="300" y="56" font-size="48" text-anchor="middle" fill="#fff" stroke="#000" stroke-width="2">Bitmap subtitle</text></svg>',
  );
const path = (n: number) => `/v/庆余年.S01E0${n}.1080p.mkv`;
const episode = (n: number) => ({
  title: `庆余年.S01E0${n}.1080p.mkv`,
  kind: '视频',
  source: '本地文件 / 剧集',
  poster: poster(n * 70),
  src: `asset://localhost/%2Fv%2F${n}.mkv`,
  path: path(n),
  seriesKey: 'local:/v',
  seriesTitle: '庆余年',
  position: 0,
  duration: 1500,
});
const status = (currentTime: number, extra: Record<string, unknown> = {}) => ({
  available: true,
  state: 'playing',
  currentTime,
  duration: 1500,
  firstVideoFrame: true,
  projection: { capabilityMatrix: { canSeek: true }, diagnostics: { seekRequestPending: false } },
  ...extra,
});
const tracks = [
  { trackIndex: 0, streamIndex: 2, title: '简体中文', language: 'chi', bitmap: false },
  { trackIndex: 1, streamIndex: 3, title: '', language: 'eng', bitmap: true },
];
const mediaInfo = (selected: number, external = false) => ({
  videoWidth: 1920,
  videoHeight: 1080,
  subtitleTracks: [
    ...tracks,
    ...(external ? [{ trackIndex: 2, streamIndex: -100001, title: '本地字幕', language: 'und', bitmap: false }] : []),
  ].map((track) => ({ ...track, selected: track.trackIndex === selected })),
  subtitleSelectedIndex: selected,
  audioTracks: [
    { trackIndex: 1, title: '国语', language: 'chi', codecName: 'aac', channels: 2, selected: true },
    {
      trackIndex: 2,
      title: 'English Director Commentary with Composer',
      language: 'eng',
      codecName: 'ac3',
      channels: 6,
      selected: false,
    },
  ],
  audioSelectedIndex: 0,
});
const candidates = [
  {
    id: 'a1',
    fileId: 60231,
    fileName: '庆余年.S01E01.chs.srt',
    title: '庆余年 第1集 简体中文',
    detail: '人人影视 · 精校',
    language: '简体',
    format: 'srt',
    rating: '9.1',
  },
  {
    id: 'a2',
    fileId: 60232,
    fileName: '庆余年.S01E01.cht&eng.ass',
    title: '庆余年 第1集 繁英双语',
    detail: '字幕组 · 特效',
    language: '繁英',
    format: 'ass',
    rating: '8.4',
  },
];

function panelScenario() {
  const scenario = baseScenario({
    get_playback_window_media: { value: { ...episode(1), playlist: [episode(1), episode(2), episode(3)] } },
    open_playback_core_media: { value: status(0, { state: 'ready' }) },
    set_playback_core_rate: { value: status(0, { state: 'ready' }) },
    set_playback_core_volume: { value: status(0, { state: 'ready' }) },
    set_playback_core_audio_processing: { value: status(0, { state: 'ready' }) },
    play_playback_core: { value: status(0) },
    get_playback_core_status: { value: status(1234) },
    seek_playback_core: { value: status(90) },
    get_playback_core_media_info: { value: mediaInfo(0) },
    select_playback_core_subtitle_track: { value: status(1234) },
    select_playback_core_audio_track: { value: status(1234) },
    load_playback_core_external_subtitle: { value: status(1234) },
    get_playback_core_subtitle: { value: { text: '范闲：这天下\n终究是要变的。' } },
    get_playback_core_video_frame_binary: { value: null },
    load_ai_subtitle_cache: { value: null },
    search_assrt: { value: candidates },
    read_subtitle_provider_keys: { value: { assrt: '', opensubtitles: '' } },
    write_subtitle_provider_keys: { value: null },
    download_assrt: { value: '/data/subtitles/庆余年.S01E01.chs.srt', holdUntil: 'download' },
    get_ai_subtitle_capability: {
      value: {
        available: true,
        ffmpegAvailable: true,
        videocaptionerAvailable: true,
        llmConfigured: false,
        llmProvider: '',
        llmModel: '',
        llmThreadNum: 4,
        message: 'AI 字幕组件已就绪',
      },
    },
    is_local_playback_media_available: [
      { match: { path: path(2) }, value: false },
      { match: { path: path(3) }, value: true },
    ],
    replace_playback_window_media: { value: null },
    close_playback_core: { value: status(0, { state: 'idle' }) },
    // The other episodes open as video: the poster extractor finds a picture in each.
    get_local_media_poster: [
      { match: { path: path(2) }, value: '/data/cache/local-posters/2.jpg' },
      { match: { path: path(3) }, value: '/data/cache/local-posters/3.jpg' },
    ],
  });
  // The AI window answers whatever window is asked for, after the journey lets it go.
  scenario.answers.generate_ai_subtitle_window = {
    value: {
      cues: [{ startSeconds: 1230, endSeconds: 1240, text: '我来自澹州。' }],
      path: '/data/ai/merged.srt',
      windowStart: 1200,
      windowEnd: 1500,
      cached: false,
      degraded: false,
      fallbackStart: null,
      message: '当前片段已生成，播放时会自动续段',
    },
    holdUntil: 'ai',
  };
  return { ...scenario, label: 'player-1' };
}

describe('the player window panels', () => {
  it('searches, downloads and applies a subtitle, generates AI subtitles and moves through the playlist', async () => {
    journey = await startJourney(panelScenario());
    const j = journey;
    const { page } = j;
    await page.goto(j.url + '?window=player&label=player-1');

    // A folder of episodes without a stored rule asks once.
    const prompt = page.getByRole('dialog', { name: '这是一个影集吗？' });
    await expect.poll(() => prompt.innerText()).toContain('已识别到同目录中的 3 个媒体文件。');
    const screen = page.locator('.player-screen');
    expect(await screen.getAttribute('class')).toContain('is-series-prompt-open');
    expect(await screen.getAttribute('data-music-immersive')).toBe('false');
    await j.screenshot('player-series-prompt');
    // The settings panel and the prompt never lie over each other: the question waits meanwhile,
    // and the panel hides what is behind it.
    await page.getByRole('button', { name: '播放设置' }).click();
    const panel = page.getByRole('dialog', { name: '播放设置' });
    await panel.waitFor();
    expect(await prompt.count()).toBe(0);
    expect(await panel.evaluate((box) => getComputedStyle(box).backgroundColor)).toMatch(/^rgb\(/);
    await panel.getByRole('button', { name: '关闭播放设置' }).click();
    await prompt.waitFor();
    await prompt.getByRole('button', { name: '启用', exact: true }).click();
    await prompt.waitFor({ state: 'detached' });
    expect(await screen.getAttribute('class')).not.toContain('is-series-prompt-open');
    const rules = JSON.parse((await page.evaluate(() => localStorage.getItem('ovidra.series-skip-rules.v1'))) ?? '{}');
    expect(rules['local:/v']).toMatchObject({ enabled: true, introSeconds: 90, outroSeconds: 90 });

    // The sound view: the second of two audio tracks is chosen, then the equaliser and back.
    await page.getByRole('button', { name: '播放设置' }).click();
    const settings = page.getByRole('dialog', { name: '播放设置' });
    expect(await settings.locator('.player-adjust-menu').innerText()).toBe('播放\n画面\n声音\n字幕');
    await settings.getByRole('button', { name: '声音', exact: true }).click();
    const sound = settings.getByRole('region', { name: '声音' });
    const audioTrack = sound.getByRole('combobox', { name: '音轨' });
    await expect.poll(() => sound.innerText()).toContain('2 条可用音轨');
    // The count and the menu of a long track name lie apart, both inside the track card.
    const boxes = await sound.locator('.music-sound-track').evaluate((card) => {
      const rect = (element: Element | null) => {
        const r = element?.getBoundingClientRect() ?? new DOMRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
      };
      return {
        card: rect(card),
        count: rect(card.querySelector('label small')),
        menu: rect(card.querySelector('select')),
      };
    });
    const apart =
      boxes.count.bottom <= boxes.menu.top ||
      boxes.menu.bottom <= boxes.count.top ||
      boxes.count.right <= boxes.menu.left ||
      boxes.menu.right <= boxes.count.left;
    expect(apart, JSON.stringify(boxes)).toBe(true);
    for (const inner of [boxes.count, boxes.menu]) {
      expect(inner.left).toBeGreaterThanOrEqual(boxes.card.left);
      expect(inner.right).toBeLessThanOrEqual(boxes.card.right);
    }
    expect(await audioTrack.inputValue()).toBe('1. 国语 · aac · 2.0');
    await audioTrack.selectOption('2. English Director Commentary with Composer · ac3 · 5.1');
    await expect
      .poll(async () => (await j.callsOf('select_playback_core_audio_track')).map((call) => call.args))
      .toEqual([{ index: 2 }]);
    await expect.poll(() => audioTrack.inputValue()).toBe('2. English Director Commentary with Composer · ac3 · 5.1');
    await sound.getByRole('button', { name: '对白增强' }).click();
    await expect
      .poll(async () => (await j.callsOf('set_playback_core_audio_processing')).at(-1)?.args)
      .toMatchObject({ mode: 'dialogue' });
    expect(await sound.locator('.music-sound-fact small').innerText()).toBe('对白频段 +3 dB · -1 dBFS 峰值保护');
    await j.screenshot('player-sound');
    await sound.getByRole('button', { name: /高级均衡器/ }).click();
    await settings.getByRole('region', { name: '均衡器' }).getByRole('button', { name: '返回声音设置' }).click();
    await sound.getByRole('button', { name: '返回设置' }).click();

    // Embedded tracks, then the online search with a provider enabled in the manager.
    await settings.getByRole('button', { name: '字幕', exact: true }).click();
    const view = settings.getByRole('region', { name: '字幕' });
    await j.setAnswer('get_playback_core_media_info', { value: mediaInfo(1) });
    await view.getByRole('button', { name: '2. eng · 图像字幕' }).click();
    await expect
      .poll(() => view.getByRole('button', { name: '2. eng · 图像字幕' }).getAttribute('aria-pressed'))
      .toBe('true');
    await expect
      .poll(async () => (await j.callsOf('select_playback_core_subtitle_track')).map((call) => call.args.index))
      .toEqual([1]);
    await j.setAnswer('get_playback_core_subtitle', {
      value: {
        startPts: 1230,
        endPts: 1236,
        text: '',
        bitmapDataUrl: BITMAP,
        bitmapWidth: 600,
        bitmapHeight: 80,
        bitmapX: 660,
        bitmapY: 900,
        videoWidth: 1920,
        videoHeight: 1080,
        trackIndex: 1,
        seekGeneration: 1,
      },
    });
    const bitmap = page.getByRole('img', { name: '蓝光位图字幕' });
    await expect.poll(() => bitmap.getAttribute('viewBox')).toBe('0 0 1920 1080');
    expect(await bitmap.getAttribute('preserveAspectRatio')).toBe('xMidYMid meet');
    await j.setAnswer('get_playback_core_subtitle', { value: { text: '范闲：这天下\n终究是要变的。' } });
    await view.getByRole('button', { name: '搜索', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: '搜索在线字幕' });
    expect(await dialog.locator('.subtitle-search-status').innerText()).toBe('尚未启用字幕源');
    await dialog.getByRole('button', { name: '搜索', exact: true }).isDisabled();
    await dialog.getByRole('button', { name: '管理字幕源' }).first().click();
    const manager = page.getByRole('dialog', { name: '管理字幕源' });
    const card = manager.locator('.subtitle-provider-card').first();
    await card.getByRole('button', { name: '保存并启用' }).click();
    expect(await manager.locator('.subtitle-search-status').innerText()).toBe('请先填写 个人 Token');
    await card.getByPlaceholder('输入 32 位 ASSRT Token').fill('0123456789abcdef0123456789abcdef');
    await card.getByRole('button', { name: '保存并启用' }).click();
    expect(await dialog.locator('.subtitle-search-status').innerText()).toBe('Assrt（中文源） · 等待搜索');
    // The token goes to the secret store through the backend; local storage keeps the flag only.
    await expect
      .poll(async () => (await j.callsOf('write_subtitle_provider_keys')).at(-1)?.args)
      .toEqual({ assrt: '0123456789abcdef0123456789abcdef', opensubtitles: '' });
    expect(await page.evaluate(() => localStorage.getItem('ovidra.subtitle-providers.v2'))).toBe(
      '{"assrt":{"enabled":true},"opensubtitles":{"enabled":false}}',
    );
    expect(await dialog.getByRole('textbox', { name: '影片名称' }).inputValue()).toBe('庆余年.S01E01.1080p');
    await dialog.getByLabel('匹配方式').selectOption('模糊搜索');
    await dialog.getByRole('textbox', { name: '影片名称' }).press('Enter');
    await dialog.getByRole('table', { name: '在线字幕搜索结果' }).waitFor();
    expect((await j.callsOf('search_assrt'))[0]?.args).toEqual({
      token: '0123456789abcdef0123456789abcdef',
      query: '庆余年 S01E01',
      language: 'zh-cn',
    });
    expect(await dialog.locator('.subtitle-search-status').innerText()).toBe(
      'Assrt（中文源） · “庆余年 S01E01”找到 2 条字幕',
    );

    await dialog.getByRole('button', { name: '启用', exact: true }).first().click();
    await expect.poll(async () => (await j.callsOf('download_assrt')).length).toBe(1);
    const download = (await j.callsOf('download_assrt'))[0]?.args ?? {};
    expect(download).toMatchObject({
      token: '0123456789abcdef0123456789abcdef',
      subtitleId: 60231,
      fileName: '庆余年.S01E01.chs.srt',
    });
    expect(String(download.requestId)).toMatch(/^\d+-a1-[0-9a-z]{6}$/);
    await j.deliver('subtitle-download-progress', {
      requestId: download.requestId,
      downloadedBytes: 18432,
      totalBytes: 43008,
      percent: 43,
      state: 'downloading',
    });
    await expect
      .poll(() => dialog.locator('.subtitle-search-status').innerText())
      .toBe('正在下载“庆余年 第1集 简体中文” · 43%');
    expect(await dialog.getByRole('button', { name: '下载 43%' }).isDisabled()).toBe(true);
    await j.screenshot('player-subtitle-search-downloading');
    await j.setAnswer('get_playback_core_media_info', { value: mediaInfo(2, true) });
    await j.release('download');
    await dialog.getByRole('button', { name: '已启动' }).waitFor();
    expect((await j.callsOf('load_playback_core_external_subtitle'))[0]?.args).toEqual({
      path: '/data/subtitles/庆余年.S01E01.chs.srt',
    });
    expect(await dialog.locator('.subtitle-search-status').innerText()).toBe('已下载并自动启用“庆余年 第1集 简体中文”');
    await j.screenshot('player-subtitle-search-applied');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await expect.poll(() => page.locator('.player-subtitles').innerText()).toBe('范闲：这天下\n终究是要变的。');

    // AI subtitles: one window at a time, progress shown, the next window asked for near the end.
    // The key Z opens the settings at the subtitle view.
    await page.keyboard.press('z');
    await view.getByRole('button', { name: 'AI字幕' }).click();
    const ai = view.getByRole('region', { name: 'AI字幕' });
    await ai.getByRole('button', { name: '开始生成' }).click();
    await expect.poll(async () => (await j.callsOf('generate_ai_subtitle_window')).length).toBe(1);
    const request = (await j.callsOf('generate_ai_subtitle_window'))[0]?.args.request as Record<string, unknown>;
    expect(request).toMatchObject({
      mediaPath: path(1),
      engine: 'jianying',
      language: 'auto',
      subtitleLanguage: 'zh-cn',
      translator: 'bing',
      startSeconds: 1200,
      windowSeconds: 300,
    });
    await j.deliver('ai-subtitle-progress', {
      requestId: request.requestId,
      state: 'transcribing',
      message: '正在识别语音',
      windowStart: 1200,
      windowEnd: 1500,
    });
    await expect.poll(() => ai.locator('.ai-subtitle-status').innerText()).toContain('正在生成AI字幕，请稍候');
    expect(await ai.getByRole('button', { name: '取消生成' }).isVisible()).toBe(true);
    await j.screenshot('player-ai-subtitles-busy');
    await j.release('ai');
    await expect.poll(() => ai.locator('.ai-subtitle-status').getAttribute('data-state')).toBe('ready');
    await expect.poll(() => page.locator('.player-subtitles').innerText()).toBe('我来自澹州。');
    await page.locator('.player-notice').getByText('20:00–25:00 已完成').waitFor();
    await j.screenshot('player-ai-subtitles-ready');
    await j.setAnswer('get_playback_core_status', { value: status(1456, { duration: 2640 }) });
    await expect
      .poll(async () =>
        (await j.callsOf('generate_ai_subtitle_window')).map(
          (call) => (call.args.request as { startSeconds: number }).startSeconds,
        ),
      )
      .toEqual([1200, 1500]);
    await j.setAnswer('get_playback_core_status', { value: status(1234) });
    await page.keyboard.press('Escape');

    // The playlist: labels, a missing file skipped and removed for the window, the next episode started after its intro.
    await page.getByRole('button', { name: '播放列表', exact: true }).click();
    const drawer = page.getByRole('complementary', { name: '播放列表' });
    // The drawer slides in from the right edge; the screenshots wait until it is in place.
    const settled = () =>
      expect.poll(async () => (await drawer.boundingBox())?.x ?? 9999).toBeLessThanOrEqual(1280 - 372);
    await settled();
    expect(await drawer.locator('.playlist-primary').allInnerTexts()).toEqual([
      '第 1 季 · 第 1 集',
      '第 1 季 · 第 2 集',
      '第 1 季 · 第 3 集',
    ]);
    expect(await drawer.locator('.playlist-count').innerText()).toBe('3 个文件 · 列表循环');
    await drawer.getByRole('button', { name: '批量管理' }).click();
    await expect.poll(() => screen.getAttribute('class')).toContain('is-playlist-bulk');
    await drawer.getByRole('button', { name: '批量管理' }).click();
    await expect.poll(() => screen.getAttribute('class')).not.toContain('is-playlist-bulk');
    await drawer.getByRole('button', { name: '庆余年.S01E02.1080p.mkv 更多操作' }).click();
    await page.getByRole('menu', { name: '庆余年.S01E02.1080p.mkv 操作' }).waitFor();
    await j.screenshot('player-playlist-menu');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: '下一个文件' }).click();
    await expect
      .poll(async () => (await j.callsOf('open_playback_core_media')).map((call) => call.args.path))
      .toEqual([path(1), path(3)]);
    // A 25-minute episode of a series with the rule on starts after the 90-second intro.
    await expect
      .poll(async () => (await j.callsOf('seek_playback_core')).map((call) => call.args.position))
      .toContain(90);
    await page.getByRole('button', { name: '播放列表', exact: true }).click();
    await expect.poll(() => drawer.locator('.playlist-item').count()).toBe(2);
    expect(await drawer.locator('.playlist-item.is-playing .playlist-primary').innerText()).toBe('第 1 季 · 第 3 集');
    await settled();
    await j.screenshot('player-playlist-drawer-acting');
    expect(j.consoleErrors).toEqual([]);
  });

  it('asks for AI subtitles with the chosen settings, names a failure in words and cancels a running request', async () => {
    const scenario = panelScenario();
    scenario.answers.generate_ai_subtitle_window = {
      error: { code: 'ai_subtitle_transcribe_failed', message: 'ai_subtitle_transcribe_failed: upstream 502' },
    };
    scenario.answers.cancel_ai_subtitle = { value: null };
    journey = await startJourney(scenario);
    const j = journey;
    const { page } = j;
    await page.goto(j.url + '?window=player&label=player-1');
    await page.getByRole('dialog', { name: '这是一个影集吗？' }).getByRole('button', { name: '暂不启用' }).click();
    await page.keyboard.press('z');
    const view = page.getByRole('dialog', { name: '播放设置' });
    await view.getByRole('button', { name: 'AI字幕' }).click();
    const ai = view.getByRole('region', { name: 'AI字幕' });
    const state = () => ai.locator('.ai-subtitle-status').getAttribute('data-state');
    await ai.getByLabel('识别方式').selectOption({ label: '必剪云' });
    await ai.getByLabel('原声语言').selectOption({ label: '日本語' });
    await ai.getByLabel('字幕语言').selectOption({ label: '原文' });
    // Original-language subtitles need no translation.
    expect(await ai.getByLabel('翻译方式').count()).toBe(0);
    await ai.getByRole('group', { name: 'AI字幕片段时长' }).getByRole('button', { name: '10分钟' }).click();

    // The window starts at the shown position, 20:34, rounded down to its length.
    await expect.poll(() => page.locator('.player-time').innerText()).toMatch(/^20:34/);
    await ai.getByRole('button', { name: '开始生成' }).click();
    await expect.poll(state).toBe('failed');
    expect((await j.callsOf('generate_ai_subtitle_window'))[0]?.args.request).toMatchObject({
      mediaPath: path(1),
      engine: 'bijian',
      language: 'ja',
      subtitleLanguage: 'original',
      startSeconds: 1200,
      windowSeconds: 600,
    });
    await ai.getByText('必剪云识别失败，请重试或切换识别方式。').waitFor();
    await ai.getByText('AI诊断信息').click();
    expect(await ai.locator('.ai-diagnostic pre').innerText()).toContain('upstream 502');

    // A retry that is still running is cancelled by its own request id.
    await j.setAnswer('generate_ai_subtitle_window', {
      error: { code: 'ai_subtitle_transcribe_failed', message: 'ai_subtitle_transcribe_failed: stream closed' },
      holdUntil: 'ai-cancel',
    });
    await ai.getByRole('button', { name: '重试此片段' }).click();
    await ai.getByRole('button', { name: '取消生成' }).click();
    await expect.poll(async () => (await j.callsOf('cancel_ai_subtitle')).length).toBe(1);
    const retried = (await j.callsOf('generate_ai_subtitle_window'))[1]?.args.request as { requestId: string };
    expect((await j.callsOf('cancel_ai_subtitle'))[0]?.args).toEqual({ requestId: retried.requestId });
    // The cancelled request's late answer is dropped.
    await j.release('ai-cancel');
    await expect.poll(state).toBe('cancelled');
    await ai.getByText('AI 字幕生成已取消').waitFor();
    expect(j.consoleErrors).toEqual([]);
  });

  // A folder of three-minute episodes beside a disc image and a file that does not open, and one of
  // 45-second clips.
  const seriesOf = (duration: number) => {
    const scenario = panelScenario();
    const disc = { ...episode(4), title: '庆余年.S01.BluRay.iso', path: '/v/庆余年.S01.BluRay.iso', duration: 0 };
    const clipStatus = (state: string) => ({ value: status(0, { state, duration }) });
    return {
      ...scenario,
      answers: {
        ...scenario.answers,
        get_playback_window_media: {
          value: { ...episode(1), playlist: [episode(1), episode(2), episode(3), disc] },
        },
        open_playback_core_media: clipStatus('ready'),
        set_playback_core_rate: clipStatus('ready'),
        set_playback_core_volume: clipStatus('ready'),
        set_playback_core_audio_processing: clipStatus('ready'),
        play_playback_core: clipStatus('playing'),
        get_playback_core_status: { value: status(1, { duration }) },
        // Episode 3 is broken: no picture in it.
        get_local_media_poster: [
          { match: { path: path(2) }, value: '/data/cache/local-posters/2.jpg' },
          { match: { path: path(3) }, value: null },
          { match: { path: '/v/庆余年.S01.BluRay.iso' }, value: '/data/cache/local-posters/iso.jpg' },
        ],
      },
    };
  };

  it('counts the episodes that open as video and offers at most a third of an episode', async () => {
    journey = await startJourney(seriesOf(180));
    const j = journey;
    const { page } = j;
    await page.goto(j.url + '?window=player&label=player-1');
    const prompt = page.getByRole('dialog', { name: '这是一个影集吗？' });
    await expect
      .poll(() => prompt.innerText())
      .toContain('已识别到同目录中的 2 个媒体文件。启用后默认跳过 60 秒片头和 60 秒片尾');
    await prompt.getByRole('button', { name: '启用', exact: true }).click();
    const rules = JSON.parse((await page.evaluate(() => localStorage.getItem('ovidra.series-skip-rules.v1'))) ?? '{}');
    expect(rules['local:/v']).toMatchObject({ enabled: true, introSeconds: 60, outroSeconds: 60 });
    // The disc image is never looked at as an episode.
    expect((await j.callsOf('get_local_media_poster')).map((call) => call.args.path)).not.toContain(
      '/v/庆余年.S01.BluRay.iso',
    );
    expect(j.consoleErrors).toEqual([]);
  });

  it('offers no skip for clips too short for one', async () => {
    journey = await startJourney(seriesOf(45));
    const j = journey;
    const { page } = j;
    await page.goto(j.url + '?window=player&label=player-1');
    await expect.poll(() => page.locator('.player-time').innerText()).toBe('00:01 / 00:45');
    // The status comes in a few times, and both other episodes are looked at: no question comes.
    const polled = async (more: number) => {
      const polls = (await j.callsOf('get_playback_core_status')).length;
      await expect.poll(async () => (await j.callsOf('get_playback_core_status')).length).toBeGreaterThan(polls + more);
    };
    const prompt = page.getByRole('dialog', { name: '这是一个影集吗？' });
    await polled(2);
    expect(await prompt.count()).toBe(0);
    await expect.poll(async () => (await j.callsOf('get_local_media_poster')).length).toBeGreaterThanOrEqual(2);
    await polled(2);
    expect(await prompt.count()).toBe(0);
    expect(j.consoleErrors).toEqual([]);
  });
});
