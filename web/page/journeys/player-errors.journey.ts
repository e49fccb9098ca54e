// What the player window says when a medium fails: the host's words for the failure, a network
// interruption only for a network source, and no speed still being measured for an open that failed.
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
    get_playback_window_media: { value: { ...media, playlist: [media] } },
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
    const refused = '无法连接到服务器，连接被拒绝或找不到主机（Ovidra Core 打开失败，错误码 -2）';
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
