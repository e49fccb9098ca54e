import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  isNetworkErrorText,
  isSeekLandingFailureText,
  isStreamInterruptionText,
  isSupersededText,
} from './error-texts';
import { FakePlayer } from './fake-player-fixture';
import {
  freshRecovery,
  noteStability,
  recoverySeekNote,
  recoveryStep,
  reopenCloudAt,
  seekFailureStep,
} from './recovery';
import type { VideoQuality } from '../../lib/commands/cloud';
import { acceptsPolledPosition, SeekController, SeekQueue, seekWithRetry, settleDeadline } from './seek-control';
import {
  mergeQualityLists,
  qualityButtonLabel,
  qualityDimensions,
  qualityLabel,
  resolutionBadge,
  switchQualityWithFallback,
} from './quality';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('seek coalescing', () => {
  it('runs 100 s, replaces 200 s by 300 s, then runs 300 s', async () => {
    const ran: number[] = [];
    const queue = new SeekQueue((position) => {
      ran.push(position);
      return new Promise((resolve) => setTimeout(resolve, 500));
    });
    queue.request(100, 3600);
    queue.request(200, 3600);
    queue.request(300, 3600);
    expect(ran).toEqual([100]);
    await vi.advanceTimersByTimeAsync(500);
    expect(ran).toEqual([100, 300]);
    await vi.advanceTimersByTimeAsync(500);
    expect(ran).toEqual([100, 300]);
    expect(queue.isRunning).toBe(false);
  });

  // A chapter jump while a seek runs: the target waiting behind it, sent after the jump, would
  // take playback away from the chapter.
  it('drops the waiting target when a chapter jump holds at its own', async () => {
    const ran: number[] = [];
    const seeks = new SeekController((position) => {
      ran.push(position);
      return new Promise((resolve) => setTimeout(resolve, 500));
    });
    seeks.commit(30, 190, false, 0);
    seeks.commit(40, 190, false, 0);
    seeks.hold(120, false, 0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(ran).toEqual([30]);
    expect(seeks.committed?.position).toBe(120);
    seeks.commit(50, 190, false, 0);
    await vi.advanceTimersByTimeAsync(0);
    expect(ran).toEqual([30, 50]);
  });

  it('clamps to the duration, ignores non-finite targets and keeps going after a failure', async () => {
    const ran: number[] = [];
    const queue = new SeekQueue(async (position) => {
      ran.push(position);
      if (position === 50) throw new Error('定位视频失败');
    });
    queue.request(Number.NaN, 100);
    queue.request(50, 100);
    await vi.advanceTimersByTimeAsync(0);
    queue.request(500, 100);
    queue.request(-4, 0);
    await vi.advanceTimersByTimeAsync(0);
    expect(ran).toEqual([50, 100, 0]);
  });

  it('holds the shown position at the committed target until a poll lands within 2.5 s', () => {
    const target = { position: 300, settleBy: settleDeadline(0, false) };
    const poll = (currentTime: number, seekRequestPending = false, state = 'playing') => ({
      state,
      currentTime,
      seekRequestPending,
    });
    expect(acceptsPolledPosition(target, poll(100), 1000, false)).toBe(false);
    expect(acceptsPolledPosition(target, poll(298, true), 1000, false)).toBe(false);
    expect(acceptsPolledPosition(target, poll(297.5), 1000, false)).toBe(true);
    expect(acceptsPolledPosition(target, poll(100, false, 'error'), 1000, false)).toBe(true);
    expect(acceptsPolledPosition(target, poll(100), 12001, true)).toBe(false);
    expect(acceptsPolledPosition(target, poll(100), 12001, false)).toBe(true);
    expect(settleDeadline(0, true)).toBe(20000);
  });

  it('retries a seek that did not land once, after 350 ms', async () => {
    const seek = vi.fn().mockRejectedValueOnce({ message: 'seek 未落地' }).mockResolvedValueOnce('ok');
    const landing = (error: unknown) => isSeekLandingFailureText((error as { message: string }).message);
    const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
    const result = seekWithRetry(seek, landing, sleep);
    await vi.advanceTimersByTimeAsync(349);
    expect(seek).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    await expect(result).resolves.toBe('ok');
    const other = vi.fn().mockRejectedValue({ message: 'decoder gone' });
    await expect(seekWithRetry(other, landing, sleep)).rejects.toEqual({ message: 'decoder gone' });
    expect(other).toHaveBeenCalledTimes(1);
  });

  // Tried again, a seek a newer one replaced would take playback back from the newer target.
  it.each([
    ['superseded', { code: 'playback_seek_superseded', message: 'Ovidra Core seek 未落地，终态 3，错误码 -11' }],
    ['cancelled', { code: 'playback_seek_cancelled', message: 'Ovidra Core seek 未落地，终态 4，错误码 -7' }],
  ])('never retries a seek that was %s', async (_, failure) => {
    const seek = vi.fn().mockRejectedValueOnce(failure).mockResolvedValueOnce('ok');
    const landing = (error: unknown) => isSeekLandingFailureText((error as { message: string }).message);
    await expect(seekWithRetry(seek, landing, async () => {})).rejects.toEqual(failure);
    expect(seek).toHaveBeenCalledTimes(1);
  });
});

describe('error texts', () => {
  it.each([
    ['HTTP 403 Forbidden', true, true, false],
    ['Premature EOF while reading', true, true, false],
    ['播放地址已经过期', false, true, false],
    ['网络连接中断', true, true, false],
    ['错误 -8', true, false, false],
    ['Seek failed: 超时', true, false, true],
    ['定位等待终态超时', true, false, true],
    ['decoder error', false, false, false],
  ])('%s', (text, network, interruption, landing) => {
    expect([isNetworkErrorText(text), isStreamInterruptionText(text), isSeekLandingFailureText(text)]).toEqual([
      network,
      interruption,
      landing,
    ]);
  });

  it('recognises superseded seeks', () => {
    expect(isSupersededText('已被新播放请求替代')).toBe(true);
    expect(isSupersededText('Seek Cancelled')).toBe(true);
    expect(isSupersededText('定位视频失败')).toBe(false);
  });
});

describe('stream recovery', () => {
  const broken = { state: 'error', lastError: 'Too many IO errors' };

  it('reconnects a cloud stream at most three times, then reports it', () => {
    const record = freshRecovery();
    const steps = [1, 2, 3, 4].map(() => {
      const step = recoveryStep(record, broken, true, true);
      record.recovering = false;
      return step;
    });
    expect(steps.slice(0, 3)).toEqual(
      [1, 2, 3].map((attempt) => ({ kind: 'reconnect', attempt, delayMs: attempt * 250 })),
    );
    expect(steps[3]).toEqual({ kind: 'report', text: '网络流中断，无法继续播放' });
  });

  it('reopens a cloud stream whose source the core can no longer follow', () => {
    // A renewed address of another kind of stream (a transcoded playlist) asks for a reopen.
    const changed = {
      state: 'error',
      lastError: 'SourceAccess read URL changed; reopen required',
      coreErrorText: '媒体来源已经改变，播放已停止',
    };
    expect(recoveryStep(freshRecovery(), changed, true, true)).toEqual({ kind: 'reconnect', attempt: 1, delayMs: 250 });
  });

  it('does not reconnect local items, other errors or while a reconnect runs', () => {
    const worded = { ...broken, coreErrorText: '读取媒体文件失败' };
    // A web address is a network stream; a local file reads the core's words, never a network's.
    expect(recoveryStep(freshRecovery(), broken, false, true)).toEqual({
      kind: 'report',
      text: '网络流中断，无法继续播放',
    });
    expect(recoveryStep(freshRecovery(), worded, false, false)).toEqual({ kind: 'report', text: '读取媒体文件失败' });
    expect(recoveryStep(freshRecovery(), { state: 'error' }, true, true)).toEqual({
      kind: 'report',
      text: 'Ovidra Core 播放失败',
    });
    const drained = { state: 'error', lastError: 'Ovidra Core 错误 -10: Required decoder failed during EOF drain' };
    expect(
      recoveryStep(
        freshRecovery(),
        { ...drained, coreErrorText: '解码器在读到媒体结尾时出错，播放已停止' },
        false,
        false,
      ),
    ).toEqual({
      kind: 'report',
      text: '解码器在读到媒体结尾时出错，播放已停止',
    });
    const running = { ...freshRecovery(), recovering: true };
    expect(recoveryStep(running, broken, true, true).kind).toBe('report');
  });

  it('earns new attempts after 30 s of stable playing; buffering restarts the count', () => {
    const record = { attempts: 3, stableSince: 0, recovering: false };
    const playing = { state: 'playing', firstVideoFrame: true };
    noteStability(record, playing, 1000);
    noteStability(record, { state: 'buffering' }, 20000);
    noteStability(record, playing, 21000);
    noteStability(record, playing, 50999);
    expect(record.attempts).toBe(3);
    noteStability(record, playing, 51000);
    expect(record.attempts).toBe(0);
  });
});

describe('cloud qualities', () => {
  const q = (id: string, label: string, width: number, height: number, isOrigin = false): VideoQuality => ({
    id,
    label,
    width,
    height,
    isOrigin,
  });

  it('merges by id and sorts by size, transcoded before the original of equal size', () => {
    const merged = mergeQualityLists(
      { qualities: [q('hd', 'HD', 1920, 1080), q('sd', 'SD', 1280, 720)], defaultQualityId: null },
      { qualities: [q('hd', '1080P 新', 1920, 1080), q('o', '原画', 1920, 1080, true)], defaultQualityId: 'hd' },
    );
    expect(merged.qualities.map((item) => `${item.id}:${item.label}`)).toEqual(['sd:SD', 'hd:1080P 新', 'o:原画']);
    expect(merged.defaultQualityId).toBe('hd');
  });

  it('labels, badges and sizes qualities', () => {
    expect(qualityLabel(q('a', '115  云端 原画', 0, 0))).toBe('云端原文件');
    expect(qualityLabel(q('a', '115 ', 0, 0))).toBe('云端转码');
    expect(resolutionBadge(q('a', 'UHD', 0, 0, true), 'Film.2160p.mkv')).toBe('4K');
    expect(resolutionBadge(q('a', '14K', 0, 0), '')).toBeNull();
    expect(resolutionBadge(q('a', '', 2560, 1440), '')).toBe('2K');
    const origin = q('o', '原文件 4K', 0, 0, true);
    expect(qualityDimensions(origin, [origin], '')).toEqual([3840, 2160]);
    expect(qualityDimensions(origin, [origin, q('t', '4K', 3840, 1600)], '')).toEqual([3840, 1600]);
  });

  it('retries the original with a fresh address, and falls back to the previous quality', async () => {
    const calls: string[] = [];
    const failing = new Set(['o:false', 'hd:false']);
    const steps = {
      attempt: async (id: string, refresh: boolean) => {
        calls.push(`${id}:${refresh}`);
        if (failing.has(`${id}:${refresh}`)) throw { message: '解码器启动失败' };
      },
      isOrigin: (id: string) => id === 'o',
    };
    await expect(switchQualityWithFallback('o', 'sd', steps)).resolves.toEqual({ selected: 'o', errorLine: '' });
    expect(calls).toEqual(['o:false', 'o:true']);
    calls.length = 0;
    await expect(switchQualityWithFallback('hd', 'sd', steps)).resolves.toEqual({
      selected: 'sd',
      errorLine: '解码器启动失败，已自动恢复上一清晰度',
    });
    expect(calls).toEqual(['hd:false', 'sd:false']);
    failing.add('sd:false');
    await expect(switchQualityWithFallback('hd', 'sd', steps)).resolves.toEqual({
      selected: 'sd',
      errorLine: '解码器启动失败；解码器启动失败',
    });
    await expect(switchQualityWithFallback('hd', null, steps)).resolves.toEqual({
      selected: null,
      errorLine: '解码器启动失败',
    });
  });
});

describe('reconnecting a cloud stream', () => {
  const item = { title: 'c.mkv', kind: '视频', cloudPickCode: 'pc1' };
  const audio = { mode: 'night', equalizerEnabled: false, bands: [] };
  const settings = {
    qualityId: 'hd',
    refreshSource: true,
    rate: 1.5,
    volume: 0.6,
    muted: false,
    audio,
    autoplay: true,
    subtitlePath: '',
  };
  const clock = {
    sleep: (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)),
    now: () => Date.now(),
  };

  it('reopens from a fresh address in the selected quality, plays to the first frame and seeks back', async () => {
    const player = new FakePlayer();
    const done = reopenCloudAt(item, 312, settings, player, clock, recoverySeekNote);
    await vi.advanceTimersByTimeAsync(1000);
    await expect(done).resolves.toMatchObject({ note: '', snapshot: { state: 'playing', currentTime: 312 } });
    expect(player.log).toEqual([
      'cloud pc1 q=hd fresh @0',
      'rate 1.5',
      'volume 0.6',
      'sound night',
      'play',
      'seek 312',
    ]);
  });

  it('loads the external subtitle again after the sound settings, before bringing the position back', async () => {
    const player = new FakePlayer();
    const done = reopenCloudAt(item, 312, { ...settings, subtitlePath: '/subs/c.srt' }, player, clock);
    await vi.advanceTimersByTimeAsync(1000);
    await done;
    expect(player.log).toEqual([
      'cloud pc1 q=hd fresh @0',
      'rate 1.5',
      'volume 0.6',
      'sound night',
      'subtitle /subs/c.srt',
      'play',
      'seek 312',
    ]);
  });

  it('keeps playing from where it can when the seek back fails, and stays paused without the intent', async () => {
    const player = new FakePlayer();
    player.seekFailures = ['解码器拒绝定位'];
    const done = reopenCloudAt(item, 312, { ...settings, autoplay: false }, player, clock, recoverySeekNote);
    await vi.advanceTimersByTimeAsync(1000);
    const result = await done;
    expect(result.note).toBe('解码器拒绝定位，已重新连接当前清晰度并从可用位置继续');
    expect(player.log.slice(-2)).toEqual(['seek 312', 'pause']);
    expect(result.snapshot.state).toBe('paused');
  });

  it('starts music at the position without seeking; an open failure propagates', async () => {
    const player = new FakePlayer();
    await reopenCloudAt(
      { ...item, kind: '音乐' },
      42,
      { ...settings, qualityId: null },
      player,
      clock,
      recoverySeekNote,
    );
    expect(player.log).toEqual(['music pc1 @42', 'rate 1.5', 'volume 0.6', 'sound night', 'play']);
    player.openError = { message: 'HTTP 403' };
    await expect(reopenCloudAt(item, 10, settings, player, clock, recoverySeekNote)).rejects.toEqual({
      message: 'HTTP 403',
    });
  });

  it('a quality switch without a seek note fails when its seek fails', async () => {
    const player = new FakePlayer();
    player.seekFailures = ['解码器拒绝定位'];
    const done = reopenCloudAt(item, 60, { ...settings, refreshSource: false }, player, clock);
    const failed = expect(done).rejects.toEqual({ message: '解码器拒绝定位' });
    await vi.advanceTimersByTimeAsync(1000);
    await failed;
  });
});

describe('a failed committed seek', () => {
  it.each<[string, boolean, ReturnType<typeof seekFailureStep>]>([
    ['HTTP 403 Forbidden', true, { kind: 'reconnect' }],
    ['HTTP 403 Forbidden', false, { kind: 'report', text: 'HTTP 403 Forbidden，当前媒体继续从原位置播放' }],
    ['定位被新播放请求取代', true, { kind: 'report', text: '' }],
    ['seek superseded', true, { kind: 'report', text: '' }],
    ['解码器拒绝定位', true, { kind: 'report', text: '解码器拒绝定位，当前媒体继续从原位置播放' }],
  ])('%s (cloud %s)', (message, cloud, step) => expect(seekFailureStep(message, cloud)).toEqual(step));
});

describe('the quality button', () => {
  const q = (id: string, label: string, width: number, height: number, isOrigin = false): VideoQuality => ({
    id,
    label,
    width,
    height,
    isOrigin,
  });
  const list = {
    qualities: [q('sd', '115 标清', 1280, 720), q('uhd', '4K', 3840, 2160), q('o', '原画', 0, 0, true)],
    defaultQualityId: 'sd',
  };

  it.each<[string, string, boolean, string]>([
    ['sd', 'f.mkv', false, '标清'],
    ['uhd', 'f.mkv', false, '4K'],
    ['o', 'Film.2160p.mkv', false, '原文件 4K'],
    ['o', 'film.mkv', false, '原文件'],
    ['', 'f.mkv', false, '自动'],
    ['sd', 'f.mkv', true, '切换中'],
  ])('%s of %s (switching %s) reads %s', (selected, fileName, switching, text) => {
    expect(qualityButtonLabel(list, selected, switching, fileName)).toBe(text);
  });

  it('reads 读取中 before any list arrived', () =>
    expect(qualityButtonLabel({ qualities: [], defaultQualityId: null }, '', false, '')).toBe('读取中'));
});
