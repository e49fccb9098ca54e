// The lyrics panel of the music player window: a lookup that fails three times and then finds the
// lyric, a lyric file imported from disk, the timing and font adjustments remembered per track, and
// a song the library has not indexed.
import { afterEach, describe, expect, it } from 'vitest';
import type { FakeAnswer } from '../src/lib/bridge/fake-bridge';
import { musicScenario } from './music-scenario';
import { startJourney, type Journey } from './support';

let journey: Journey | null = null;
afterEach(async () => {
  await journey?.close();
  journey = null;
});

type Song = Record<string, unknown> & { title: string };
const LYRIC = '[00:01.00]第一句\n[00:03.00]第二句\n[00:05.00]第三句';
const found = (source: string) => ({ title: '三年二班', artist: '周杰伦', lyric: LYRIC, source, durationMs: 269000 });

// The player window showing the second song of the scenario (it brings no lyric), with the lyrics open.
async function openSecondSong(answers: Record<string, FakeAnswer | FakeAnswer[]>, change: Partial<Song> = {}) {
  const scenario = musicScenario();
  const playlist = (scenario.answers.get_playback_window_media as { value: { playlist: Song[] } }).value.playlist;
  const song = { ...playlist[1], ...change };
  const j = await startJourney({
    ...scenario,
    answers: {
      ...scenario.answers,
      is_local_playback_media_available: { value: true },
      get_playback_window_media: { value: { ...song, playlist: [song] } },
      ...answers,
    },
  });
  journey = j;
  await j.page.goto(j.url + '?window=player&label=player-1');
  await j.page.locator('.player-music-artwork').getByRole('button', { name: '歌词', exact: true }).click();
  return { j, panel: j.page.getByRole('region', { name: '音乐歌词' }) };
}

describe('the lyrics panel', () => {
  it('retries a failing lookup and shows the lyric found on the fourth attempt', async () => {
    const failure = { error: { code: 'network', message: '网络不可用' } };
    const { j, panel } = await openSecondSong({
      music_fetch_lyric: [failure, failure, failure, { value: found('LRCLIB') }],
    });
    await expect.poll(() => panel.innerText()).toContain('正在重试获取歌词');
    await expect.poll(() => panel.locator('.music-lyrics-lines button').count(), { timeout: 10_000 }).toBe(3);
    expect(await panel.innerText()).toContain('周杰伦 · LRCLIB');
    expect(
      (await j.callsOf('music_fetch_lyric')).map((call) => [call.args.force, call.args.durationMs ?? null]),
    ).toEqual([
      [false, 269000],
      [true, null],
      [true, null],
      [true, null],
    ]);
    expect(await j.page.locator('.player-error').count()).toBe(0);
  });

  it('imports a lyric file, then shifts and scales it and remembers both for this track only', async () => {
    const { j, panel } = await openSecondSong({
      music_fetch_lyric: { value: null },
      'dialog:open': { value: '/m/三年二班.lrc' },
      music_import_lyric: { value: found('本地导入') },
    });
    const { page } = j;
    await expect.poll(() => panel.innerText(), { timeout: 10_000 }).toContain('没有找到匹配歌词');
    expect(await panel.innerText()).toContain('在线来源均未命中，可以搜索其他版本或导入本地歌词。');
    await panel.getByRole('button', { name: '导入歌词文件' }).click();
    await expect.poll(() => panel.locator('.music-lyrics-lines button').count()).toBe(3);
    expect((await j.callsOf('dialog:open'))[0].args).toMatchObject({
      directory: false,
      multiple: false,
      filters: [{ name: '歌词文件', extensions: ['lrc', 'txt'] }],
    });
    expect((await j.callsOf('music_import_lyric'))[0].args).toEqual({
      fileId: 'local:/m/三年二班.flac',
      path: '/m/三年二班.lrc',
      title: '三年二班',
      artist: '周杰伦',
      durationMs: 269000,
    });

    const offset = panel.locator('output[data-tooltip="当前歌词时间偏移"]');
    await panel.getByRole('button', { name: '歌词提前0.5秒' }).click();
    await panel.getByRole('button', { name: '歌词提前0.5秒' }).click();
    expect(await offset.innerText()).toBe('-1.0s');
    await panel.getByRole('button', { name: '增大歌词字体' }).click();
    expect(await panel.evaluate((element) => element.style.getPropertyValue('--lyrics-font-scale'))).toBe('1.04');
    const stored = () =>
      page.evaluate(() => JSON.parse(localStorage.getItem('ovidra.music-lyrics.preferences.v2') ?? 'null'));
    expect(await stored()).toEqual({
      fontScale: 1.04,
      timingOffsets: { 'local:/m/三年二班.flac\u001f三年二班\u001f周杰伦': -1000 },
    });
    // A positive offset shows the lines later: a click on a line seeks to its time plus the offset.
    await panel.getByRole('button', { name: '第二句' }).click();
    await expect.poll(async () => (await j.callsOf('seek_playback_core')).at(-1)?.args).toEqual({ position: 2 });
    await panel.getByRole('button', { name: '重置歌词时间与字体' }).click();
    expect(await offset.innerText()).toBe('0.0s');
    expect(await stored()).toEqual({
      fontScale: 1,
      timingOffsets: { 'local:/m/三年二班.flac\u001f三年二班\u001f周杰伦': 0 },
    });
    expect(j.consoleErrors).toEqual([]);
  });

  it('offers neither search nor import for a song without a music file id', async () => {
    const { j, panel } = await openSecondSong({ music_fetch_lyric: { value: null } }, { musicFileId: null });
    await expect.poll(() => panel.innerText()).toContain('当前曲目没有可用的音乐文件标识');
    expect(await panel.getByRole('button', { name: '搜索歌词' }).count()).toBe(0);
    expect(await panel.getByRole('button', { name: '导入歌词文件' }).count()).toBe(0);
    expect(await panel.getByRole('button', { name: '重新匹配' }).count()).toBe(0);
    expect(await j.callsOf('music_fetch_lyric')).toEqual([]);
  });
});
