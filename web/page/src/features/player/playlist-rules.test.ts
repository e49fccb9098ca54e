import { describe, expect, it } from 'vitest';
import { mediaIdentity, type MediaItem } from '../../lib/media/media-item';
import type { PlayerCommands } from './open-item';
import { openPlayerItem } from './player-session';
import {
  advanceReason,
  asksSeriesPrompt,
  filterRows,
  isEpisodeCandidate,
  navigatePlaylist,
  nextSkipRule,
  offeredSkipSeconds,
  playlistRows,
  reachedOutro,
  readSkipRules,
  seriesOf,
  settleStartTarget,
  startTarget,
  wantsLateIntroSkip,
  type PlayMode,
  type SeriesSkipRule,
} from './playlist-rules';

const rule = (introSeconds: number, outroSeconds: number, enabled = true) => ({
  enabled,
  introSeconds,
  outroSeconds,
  updatedAt: 0,
});

describe('playlist navigation', () => {
  const rows = ['a', 'b', 'c', 'd'];
  const run = async (current: number, direction: 1 | -1, mode: PlayMode, missing: string[] = []) => {
    const tried: string[] = [];
    const result = await navigatePlaylist(rows, current, direction, mode, async (row) => {
      tried.push(row);
      return !missing.includes(row);
    });
    return { ...result, tried };
  };

  it.each<[number, 1 | -1, PlayMode, string[], string[], boolean, string]>([
    [3, 1, '顺序播放', [], [], false, '已到播放列表边界'],
    [3, 1, '列表循环', [], ['a'], true, ''],
    [0, -1, '列表循环', [], ['d'], true, ''],
    [0, -1, '顺序播放', [], [], false, '已到播放列表边界'],
    [1, 1, '顺序播放', ['c'], ['c', 'd'], true, ''],
    [1, 1, '列表循环', ['a', 'c', 'd'], ['c', 'd', 'a'], false, '播放列表中没有其他可用文件'],
  ])('from %i by %i in %s (missing %j)', async (current, direction, mode, missing, tried, moved, text) => {
    expect(await run(current, direction, mode, missing)).toEqual({ tried, moved, text });
  });

  it('does nothing with fewer than two rows', async () => {
    expect(await navigatePlaylist(['a'], 0, 1, '列表循环', async () => true)).toEqual({ moved: false, text: '' });
  });
});

describe('series skip rules', () => {
  it('starts a 25-minute episode after the intro and a 3-minute clip at its own position', () => {
    const skip = rule(90, 90);
    const start = startTarget(0, skip, true, false);
    expect(start).toEqual({ target: 90, introSkip: true });
    expect(settleStartTarget(start, 0, skip, 25 * 60)).toEqual(start);
    expect(settleStartTarget(start, 0.5, skip, 3 * 60)).toEqual({ target: 0.5, introSkip: false });
  });

  it('keeps the stored position and skips nothing outside the rule', () => {
    expect(startTarget(300, rule(90, 90), true, false)).toEqual({ target: 300, introSkip: false });
    expect(startTarget(0, rule(90, 90, false), true, false).introSkip).toBe(false);
    expect(startTarget(0, rule(90, 90), true, true).introSkip).toBe(false);
    expect(startTarget(0, rule(90, 90), false, false).introSkip).toBe(false);
  });

  it('opens the next episode at the outro of a long enough item', () => {
    expect(reachedOutro(rule(90, 120), 2279, 2400)).toBe(false);
    expect(reachedOutro(rule(90, 120), 2280, 2400)).toBe(true);
    expect(reachedOutro(rule(1000, 120), 2300, 2400)).toBe(true);
    expect(reachedOutro(rule(2300, 120), 2399, 2400)).toBe(false);
    expect(reachedOutro(rule(90, 0), 2399, 2400)).toBe(false);
  });

  it('skips the intro late only for an episode still at its start', () => {
    expect(wantsLateIntroSkip(rule(90, 90), 0, 1, 1500)).toBe(true);
    expect(wantsLateIntroSkip(rule(90, 90), 0, 1, 200)).toBe(false);
    expect(wantsLateIntroSkip(rule(90, 90), 0, 3, 1500)).toBe(false);
  });

  it('reads stored rules leniently and fills new ones from defaults', () => {
    const rules = readSkipRules(
      JSON.stringify({ s: { enabled: 'yes', introSeconds: 4000.4, outroSeconds: 'x' }, t: null }),
    );
    expect(rules).toEqual({ s: { enabled: false, introSeconds: 3599, outroSeconds: 0, updatedAt: 0 } });
    expect(readSkipRules('{')).toEqual({});
    expect(nextSkipRule(null, {}, 5)).toEqual({ enabled: true, introSeconds: 90, outroSeconds: 90, updatedAt: 5 });
    expect(nextSkipRule(rule(30, 40), { enabled: false }, 6)).toEqual({
      enabled: false,
      introSeconds: 30,
      outroSeconds: 40,
      updatedAt: 6,
    });
  });
});

describe('playlist rows', () => {
  const item = (title: string, extra: Partial<MediaItem> = {}): MediaItem => ({
    title,
    kind: '视频',
    source: '本地文件',
    poster: '',
    src: '',
    path: `/v/${title}`,
    ...extra,
  });
  const playlist = [
    item('Show.S01E04.mkv', { position: 1470, duration: 1500 }),
    item('Show.S01E05.mkv'),
    item('片花.mkv'),
  ];

  it('adds the current item once, drops removed ones and labels episodes', () => {
    const rows = playlistRows(playlist, playlist[1] as MediaItem, new Set([mediaIdentity(playlist[2] as MediaItem)]));
    expect(rows.map((row) => [row.display.primary, Math.round(row.progress)])).toEqual([
      ['第 1 季 · 第 4 集', 98],
      ['第 1 季 · 第 5 集', 0],
    ]);
  });

  it('filters by the search text in titles, labels and sources, and by progress', () => {
    const rows = playlistRows(playlist, playlist[0] as MediaItem, new Set());
    expect(filterRows(rows, ' E05 ', 'all').map((row) => row.item.title)).toEqual(['Show.S01E05.mkv']);
    expect(filterRows(rows, '第 4 集', 'all').map((row) => row.item.title)).toEqual(['Show.S01E04.mkv']);
    expect(filterRows(rows, '', 'finished').map((row) => row.item.title)).toEqual(['Show.S01E04.mkv']);
    expect(filterRows(rows, '', 'unwatched')).toHaveLength(2);
  });

  it('asks about a series of videos only, and only while nothing is stored', () => {
    const songs = [item('a.flac', { kind: '音乐' }), item('b.flac', { kind: '音乐' })];
    const songKey = seriesOf(songs[0] as MediaItem, playlistRows(songs, songs[0] as MediaItem, new Set()));
    expect(songKey).toBe('local:/v');
    expect(asksSeriesPrompt(songs[0] as MediaItem, songKey, null)).toBe(false);
    const videoKey = seriesOf(playlist[0] as MediaItem, playlistRows(playlist, playlist[0] as MediaItem, new Set()));
    expect(asksSeriesPrompt(playlist[0] as MediaItem, videoKey, null)).toBe(true);
    expect(asksSeriesPrompt(playlist[0] as MediaItem, videoKey, rule(90, 90, false))).toBe(false);
    expect(seriesOf(playlist[0] as MediaItem, playlistRows([], playlist[0] as MediaItem, new Set()))).toBeNull();
  });

  it('offers 90 s, at most a third of the episode, and nothing where that skip could never apply', () => {
    // [duration, offered seconds]: an episode longer than intro + outro + 30 s keeps the skip.
    const table: [number, number][] = [
      [0, 0],
      [Number.NaN, 0],
      [20, 0],
      [60, 0],
      [90, 0],
      [93, 31],
      [180, 60],
      [269, 89],
      [270, 90],
      [1500, 90],
    ];
    for (const [duration, offer] of table) expect([duration, offeredSkipSeconds(duration)]).toEqual([duration, offer]);
  });

  it('takes videos for episodes, never songs or disc images', () => {
    const table: [Partial<MediaItem>, boolean][] = [
      [{ kind: '视频', path: '/v/E01.mkv', title: 'E01.mkv' }, true],
      [{ kind: '视频', path: '/v/S01.BluRay.ISO', title: 'S01.BluRay.ISO' }, false],
      [{ kind: '视频', cloudFileName: 'S01.iso', title: '第一季' }, false],
      [{ kind: '音乐', path: '/m/a.flac', title: 'a.flac' }, false],
    ];
    for (const [fields, expected] of table)
      expect([fields, isEpisodeCandidate({ title: '', kind: '视频', ...fields } as MediaItem)]).toEqual([
        fields,
        expected,
      ]);
  });
});

describe('the intro skip at open', () => {
  // A core whose item is `duration` long; the open's seeks are recorded.
  const core = (duration: number) => {
    const seeks: number[] = [];
    const snap = (state: string, currentTime = 0) => Promise.resolve({ available: true, state, currentTime, duration });
    const commands: PlayerCommands = {
      openMedia: () => snap('ready'),
      openCloud: () => snap('ready'),
      openMusic: () => snap('ready'),
      play: () => snap('playing'),
      pause: () => snap('paused'),
      status: () => snap('playing'),
      seek: (position) => (seeks.push(position), snap('ready', position)),
      setRate: () => snap('ready'),
      setVolume: () => snap('ready'),
      setAudioProcessing: () => snap('ready'),
      loadExternalSubtitle: () => snap('ready'),
    };
    return { commands, seeks };
  };
  // `recorded` is the duration the item's recent entry knows, when it knows one.
  const open = async (
    duration: number,
    position: number,
    skip: SeriesSkipRule | null = rule(90, 90),
    recorded?: number,
  ) => {
    const start = startTarget(position, skip, skip !== null, false, recorded);
    const { commands, seeks } = core(duration);
    const clock = { sleep: async () => {}, now: () => 0 };
    const settleTarget = (known: number) => settleStartTarget(start, position, skip, known).target;
    await openPlayerItem(
      { title: 'Show.S01E01.mkv', kind: '视频', path: '/v/Show.S01E01.mkv' },
      {
        target: start.target,
        settleTarget,
        rate: 1,
        volume: 1,
        muted: false,
        audio: { mode: 'original', equalizerEnabled: false, bands: [] },
        autoplay: true,
      },
      commands,
      clock,
    );
    return seeks;
  };

  it('starts a 25-minute episode at 90 s and a 3-minute clip of the same folder at its own position', async () => {
    expect(await open(25 * 60, 0)).toEqual([90]);
    expect(await open(3 * 60, 0)).toEqual([]);
    expect(await open(3 * 60, 1.5)).toEqual([1.5]);
  });

  // A file that played to its end (or was marked watched) records its duration as its position.
  it.each<[string, number, number, number | undefined, SeriesSkipRule | null, number[]]>([
    ['a finished minute opens from its start', 60, 60, 60, null, []],
    ['a minute stopped 0.5 s before its end opens from its start', 60, 59.5, 60, null, []],
    ['a minute stopped 5 s before its end resumes there', 60, 55, 60, null, [55]],
    ['a finished hour without a recorded duration opens from its start', 3600, 3600, undefined, null, []],
    ['an hour stopped 10 s before its end resumes there', 3600, 3590, undefined, null, [3590]],
    ['a finished episode of a series opens after its intro', 25 * 60, 25 * 60, 25 * 60, rule(90, 90), [90]],
  ])('%s', async (_, duration, position, recorded, skip, seeks) => {
    expect(await open(duration, position, skip, recorded)).toEqual(seeks);
  });
});

describe('moving on at the end or the outro', () => {
  const at = (position: number, extra: Partial<Parameters<typeof advanceReason>[0]> = {}) => ({
    completed: false,
    autoplay: true,
    playing: true,
    position,
    duration: 2400,
    ...extra,
  });
  it.each<[string, ReturnType<typeof at>, ReturnType<typeof rule> | null, boolean, 'end' | 'outro' | null]>([
    ['a 40-minute episode with outro 120 at 37:59', at(2279), rule(90, 120), true, null],
    ['a 40-minute episode with outro 120 at 38:00', at(2280), rule(90, 120), true, 'outro'],
    ['the same while paused', at(2300, { playing: false }), rule(90, 120), true, null],
    ['outside a series', at(2300), rule(90, 120), false, null],
    ['an ended item', at(2400, { completed: true }), null, false, 'end'],
    ['an ended item without the autoplay intent', at(2400, { completed: true, autoplay: false }), null, false, null],
  ])('%s', (_, moment, skip, inSeries, reason) => expect(advanceReason(moment, skip, inSeries)).toBe(reason));
});
