import { describe, expect, it, vi } from 'vitest';
import type { PlaybackCoreSnapshot } from '../../lib/commands/playback';
import { PlayerSubtitles, isEmbeddedTrack, type SubtitleCommands } from './subtitle-sources';
import type { SubtitleMediaInfo, SubtitleTrack } from './subtitle-rules';

const snapshot = (currentTime = 0): PlaybackCoreSnapshot => ({
  available: true,
  state: 'playing',
  currentTime,
  duration: 100,
  projection: { capabilityMatrix: { canSeek: true } },
});

// A core with two embedded tracks; an external file becomes a third track below −100000.
function fakeCore() {
  const tracks: SubtitleTrack[] = [
    { trackIndex: 0, streamIndex: 2, title: '简体中文' },
    { trackIndex: 1, streamIndex: 3, language: 'eng', bitmap: true },
  ];
  let selected = 0;
  const info = (): SubtitleMediaInfo => ({
    subtitleTracks: tracks.map((track) => ({ ...track, selected: track.trackIndex === selected })),
    subtitleSelectedIndex: selected,
  });
  const commands: SubtitleCommands = {
    selectTrack: vi.fn(async (index: number) => ((selected = index), snapshot(12))),
    loadExternal: vi.fn(async () => {
      if (!tracks.some((track) => track.trackIndex === 2))
        tracks.push({ trackIndex: 2, streamIndex: -100001, title: '本地字幕' });
      selected = 2;
      return snapshot(12);
    }),
    mediaInfo: vi.fn(async () => info()),
    seek: vi.fn(async (position: number) => snapshot(position)),
    cloudSubtitles: vi.fn(async () => [
      { id: 'c1', label: '庆余年.chs.srt', language: '简体中文', format: 'srt', path: '/cache/c1.srt' },
    ]),
    chooseFile: vi.fn(async () => '/subs/a.srt'),
  };
  // A reopen that loads the external file again: the core numbers it anew, or (a failed reload) not at all.
  const reopen = (externalIndex: number | null) => {
    tracks.splice(2);
    if (externalIndex !== null) tracks.push({ trackIndex: externalIndex, streamIndex: -100001, title: '本地字幕' });
    selected = externalIndex ?? 0;
  };
  return { commands, info, select: (index: number) => (selected = index), reopen };
}

function setup() {
  const core = fakeCore();
  const player = {
    playable: () => true,
    generation: () => 1,
    latest: () => snapshot(12),
    seeking: vi.fn(() => false),
    applySnapshot: vi.fn(),
    clearCue: vi.fn(),
    setErrorLine: vi.fn(),
    notice: vi.fn(),
    sleep: async () => {},
  };
  const subtitles = new PlayerSubtitles(core.commands, player, () => {});
  subtitles.takeMediaInfo(core.info());
  return { core, player, subtitles };
}

describe('player subtitle sources', () => {
  it('counts only stream indexes above −100000 as embedded', () => {
    expect([-100001, -100000, -99999, 0].map((streamIndex) => isEmbeddedTrack({ trackIndex: 0, streamIndex }))).toEqual(
      [false, false, true, true],
    );
  });

  it('names the selected embedded track from the media info', () => {
    const { subtitles } = setup();
    expect(subtitles.state).toMatchObject({ label: '1. 简体中文 · 文本字幕', embedded: { trackIndex: 0 } });
  });

  it('switches to a bitmap track, confirms it and seeks in place so its cue shows', async () => {
    const { core, subtitles } = setup();
    await subtitles.chooseEmbedded(subtitles.state.tracks[1] as SubtitleTrack);
    expect(core.commands.selectTrack).toHaveBeenCalledWith(1);
    expect(core.commands.seek).toHaveBeenCalledWith(12);
    expect(subtitles.state).toMatchObject({ source: '内嵌', label: '2. eng · 图像字幕', display: true, switching: 0 });
  });

  it('leaves the position to a newer seek that replaced the in-place seek, without a notice', async () => {
    const { core, player, subtitles } = setup();
    vi.mocked(core.commands.seek).mockRejectedValueOnce({
      code: 'playback_seek_superseded',
      message: 'Ovidra Core seek 未落地，终态 3，错误码 -11',
      retryable: true,
    });
    await subtitles.chooseEmbedded(subtitles.state.tracks[1] as SubtitleTrack);
    expect(core.commands.seek).toHaveBeenCalledTimes(1);
    expect(player.notice).not.toHaveBeenCalled();
    expect(subtitles.state).toMatchObject({ source: '内嵌', label: '2. eng · 图像字幕', display: true, switching: 0 });
  });

  // A seek or chapter jump of the window asked for while the in-place seek failed: a retry to the
  // position read before it would take playback back from the newer target.
  it('does not retry a failed in-place seek once the window seeks elsewhere', async () => {
    const { core, player, subtitles } = setup();
    vi.mocked(core.commands.seek).mockImplementationOnce(async () => {
      player.seeking.mockReturnValue(true);
      throw { code: 'playback_seek_failed', message: 'Ovidra Core 定位失败，错误码 -5', retryable: true };
    });
    await subtitles.chooseEmbedded(subtitles.state.tracks[1] as SubtitleTrack);
    expect(core.commands.seek).toHaveBeenCalledTimes(1);
    expect(player.notice).not.toHaveBeenCalled();
    expect(subtitles.state).toMatchObject({ source: '内嵌', label: '2. eng · 图像字幕', display: true, switching: 0 });
  });

  it('leaves the position to a seek of the window under way when the track is switched', async () => {
    const { core, player, subtitles } = setup();
    player.seeking.mockReturnValue(true);
    await subtitles.chooseEmbedded(subtitles.state.tracks[1] as SubtitleTrack);
    expect(core.commands.selectTrack).toHaveBeenCalledWith(1);
    expect(core.commands.seek).not.toHaveBeenCalled();
    expect(subtitles.state).toMatchObject({ source: '内嵌', label: '2. eng · 图像字幕', display: true, switching: 0 });
  });

  it('loads a local file as an external track and turns it off and on again', async () => {
    const { core, subtitles } = setup();
    await subtitles.chooseSource('本地');
    expect(core.commands.loadExternal).toHaveBeenCalledWith('/subs/a.srt');
    expect(subtitles.state).toMatchObject({
      source: '本地',
      label: '本地字幕',
      externalPath: '/subs/a.srt',
      externalTrack: 2,
    });
    await subtitles.setSubtitleVisible(false);
    expect(core.commands.selectTrack).toHaveBeenLastCalledWith(-1);
    expect(subtitles.state).toMatchObject({ display: false, label: '关闭字幕' });
    await subtitles.setSubtitleVisible(true);
    expect(core.commands.selectTrack).toHaveBeenLastCalledWith(2);
    expect(subtitles.state).toMatchObject({ display: true, label: '外挂字幕' });
  });

  it.each([
    ['the index the reload confirms', 5],
    ['no index when the reload is not confirmed, so showing loads the file again', null],
  ])('after a reopen remembers %s', async (_, reloadedIndex) => {
    const { core, subtitles } = setup();
    await subtitles.chooseSource('本地');
    core.reopen(reloadedIndex);
    await subtitles.externalReloaded();
    expect(subtitles.state.externalTrack).toBe(reloadedIndex);
    await subtitles.setSubtitleVisible(false);
    vi.mocked(core.commands.loadExternal).mockClear();
    await subtitles.setSubtitleVisible(true);
    if (reloadedIndex === null) expect(core.commands.loadExternal).toHaveBeenCalledWith('/subs/a.srt');
    else expect(core.commands.selectTrack).toHaveBeenLastCalledWith(reloadedIndex);
    expect(subtitles.state).toMatchObject({ display: true, externalPath: '/subs/a.srt' });
  });

  it('turning subtitles off and on reselects the last embedded track', async () => {
    const { core, subtitles } = setup();
    await subtitles.chooseEmbedded(subtitles.state.tracks[1] as SubtitleTrack);
    await subtitles.setSubtitleVisible(false);
    await subtitles.setSubtitleVisible(true);
    expect(core.commands.selectTrack).toHaveBeenLastCalledWith(1);
    expect(subtitles.state.label).toBe('2. eng · 图像字幕');
  });

  it('shows a failed confirmation on the error line', async () => {
    const { core, player, subtitles } = setup();
    core.commands.selectTrack = vi.fn(async () => snapshot(0));
    await subtitles.chooseEmbedded(subtitles.state.tracks[1] as SubtitleTrack);
    expect(player.setErrorLine).toHaveBeenLastCalledWith('Ovidra Core 未确认所选字幕轨道已启用');
    expect(subtitles.state.switching).toBe(0);
  });

  it('loads the best cloud match at once, or keeps the failure for the cloud view', async () => {
    const { core, subtitles } = setup();
    await subtitles.loadCloudList('pc', 'parent', '庆余年.mkv');
    expect(core.commands.cloudSubtitles).toHaveBeenCalledWith('pc', 'parent', '庆余年.mkv');
    expect(subtitles.state).toMatchObject({ source: '云端', label: '庆余年.chs.srt', externalPath: '/cache/c1.srt' });
    core.commands.cloudSubtitles = vi.fn(async () =>
      Promise.reject({ code: 'cloud_network_error', message: '网络不可用', retryable: true }),
    );
    await subtitles.loadCloudList('pc', 'parent', '庆余年.mkv');
    expect(subtitles.state.cloud).toMatchObject({ items: [], error: '网络不可用', loading: false });
  });
});
