import { afterEach, describe, expect, it } from 'vitest';
import { baseScenario } from './scenario';
import { startJourney, type Journey } from './support';

let journey: Journey | null = null;
afterEach(async () => {
  await journey?.close();
  journey = null;
});

const film = {
  title: 'Film.2160p.mkv',
  kind: '视频',
  source: '115生活',
  poster: '',
  src: 'ovra-cloud://pc1',
  cloudPickCode: 'pc1',
  cloudFileName: 'Film.2160p.mkv',
  position: 0,
  duration: 5400,
};
const quality = (id: string, label: string, width: number, height: number, isOrigin = false) => ({
  id,
  label,
  width,
  height,
  isOrigin,
});
const transcoded = [
  quality('sd', '115 标清', 1280, 720),
  quality('hd', '1080P', 1920, 1080),
  quality('uhd', '115 4K超清', 3840, 2160),
];
const status = (state: string, currentTime: number, extra: Record<string, unknown> = {}) => ({
  available: true,
  state,
  currentTime,
  duration: 5400,
  firstVideoFrame: true,
  projection: { diagnostics: { seekRequestPending: false } },
  ...extra,
});

function qualityScenario() {
  const scenario = baseScenario({
    get_playback_window_media: { value: { ...film, playlist: [film] } },
    // The 4K transcode does not start; every other quality opens.
    open_playback_core_cloud_media: [
      {
        match: { qualityId: 'uhd' },
        error: { code: 'playback_open_failed', message: '解码器启动失败', retryable: false },
      },
      { match: { pickCode: 'pc1' }, value: status('ready', 0, { activeQuality: transcoded[1] }) },
    ],
    get_115_video_qualities: [
      { match: { includeOrigin: false }, value: { qualities: transcoded, defaultQualityId: 'hd' } },
      {
        match: { includeOrigin: true },
        value: { qualities: [...transcoded, quality('origin', '原画', 0, 0, true)], defaultQualityId: 'hd' },
      },
    ],
    set_playback_core_rate: { value: status('ready', 0) },
    set_playback_core_volume: { value: status('ready', 0) },
    set_playback_core_audio_processing: { value: status('ready', 0) },
    play_playback_core: { value: status('playing', 0) },
    get_playback_core_status: { value: status('playing', 42) },
    seek_playback_core: { value: status('playing', 42) },
    get_playback_core_media_info: { value: { videoWidth: 1920, videoHeight: 1080 } },
    get_playback_core_subtitle: { value: null },
    get_playback_core_video_frame_binary: { value: null },
    load_ai_subtitle_cache: { value: null },
    configure_playback_window: { value: null },
    set_playback_window_controls_visible: { value: null },
    get_hardware_acceleration_enabled: { value: true },
    close_playback_core: { value: status('idle', 0) },
  });
  return { ...scenario, label: 'player-1' };
}

describe('the cloud video quality', () => {
  it('lists the qualities highest first, falls back from a quality that fails and switches to the original file', async () => {
    journey = await startJourney(qualityScenario());
    const j = journey;
    const { page } = j;
    await page.goto(j.url + '?window=player&label=player-1');
    const button = page.locator('.player-quality-button');
    await expect.poll(() => button.getAttribute('aria-label')).toBe('视频清晰度：1080P');

    await button.click();
    const menu = page.getByRole('menu', { name: '选择视频清晰度' });
    await menu.waitFor();
    // The original file's size is the sized 4K entry's; the list with it is asked when the menu opens.
    await expect
      .poll(() =>
        menu.getByRole('menuitemradio').evaluateAll((items) => items.map((item) => item.getAttribute('aria-label'))),
      )
      .toEqual(['4K超清 4K，3840 × 2160', '1080P，1920 × 1080', '标清，1280 × 720', '云端原文件 4K，3840 × 2160']);
    expect(await menu.getByRole('menuitemradio', { name: '1080P，1920 × 1080' }).getAttribute('aria-checked')).toBe(
      'true',
    );
    await j.screenshot('player-quality-menu');

    // A transcode that fails with neither a broken stream nor a seek reopens the previous quality.
    await menu.getByRole('menuitemradio', { name: '4K超清 4K，3840 × 2160' }).click();
    await expect.poll(() => page.locator('.player-error').innerText()).toBe('解码器启动失败，已自动恢复上一清晰度');
    await expect.poll(() => button.getAttribute('aria-label')).toBe('视频清晰度：1080P');
    const opened = async () =>
      (await j.callsOf('open_playback_core_cloud_media')).map(
        (call) => `${call.args.qualityId ?? '-'}:${call.args.refreshSource}`,
      );
    expect(await opened()).toEqual(['-:false', 'uhd:false', 'hd:false']);
    await j.screenshot('player-quality-fallback');

    // The untranscoded file always asks the drive for a fresh address.
    await button.click();
    await menu.getByRole('menuitemradio', { name: '云端原文件 4K，3840 × 2160' }).click();
    await expect.poll(() => button.getAttribute('aria-label')).toBe('视频清晰度：原文件 4K');
    expect((await opened()).at(-1)).toBe('origin:true');
    expect(await page.locator('.player-error').count()).toBe(0);
    expect(j.consoleErrors).toEqual([]);
  });
});

describe('the cloud video timeline', () => {
  it('asks the host for one hover thumbnail at a time and then for the latest position', async () => {
    // A 2 × 2 RGBA frame record. The host would refuse a thumbnail asked while another is being
    // made; here the first answer waits until released, and no second request may come before it.
    const frame = {
      sequence: 1,
      width: 2,
      height: 2,
      format: 26,
      pts: 0,
      planes: [Array.from({ length: 16 }, (_, index) => (index % 4 === 3 ? 255 : 40 * (index % 4)))],
      linesize: [8],
    };
    const scenario = qualityScenario();
    scenario.answers.get_playback_core_thumbnail = [{ holdUntil: 'first-thumbnail', value: frame }, { value: frame }];
    journey = await startJourney(scenario);
    const j = journey;
    const { page } = j;
    await page.goto(j.url + '?window=player&label=player-1');
    await expect
      .poll(() => page.locator('.player-quality-button').getAttribute('aria-label'))
      .toBe('视频清晰度：1080P');
    const bar = page.getByRole('slider', { name: '播放进度' });
    const box = await bar.boundingBox();
    if (!box) throw new Error('no seek bar');
    const at = (share: number) => page.mouse.move(box.x + box.width * share, box.y + box.height / 2);
    const asked = async () =>
      (await j.callsOf('get_playback_core_thumbnail')).map((call) => call.args.position as number);

    await at(0.3);
    await expect.poll(asked).toHaveLength(1);
    // While the host works on the first, later hovers only replace the waiting request.
    await at(0.5);
    await page.waitForTimeout(300);
    await at(0.7);
    await page.waitForTimeout(400);
    expect(await asked()).toHaveLength(1);
    await j.release('first-thumbnail');
    await expect.poll(asked).toHaveLength(2);
    const [first, latest] = await asked();
    expect(latest).toBeGreaterThan(first ?? 0);
    expect(latest).toBeCloseTo(5400 * 0.7, -1);
    await expect.poll(() => page.locator('.timeline-preview').getAttribute('class')).toBe('timeline-preview is-ready');
    expect(await page.locator('.timeline-preview').innerText()).not.toContain('当前格式暂无帧预览');
    expect(j.consoleErrors).toEqual([]);
  });
});
