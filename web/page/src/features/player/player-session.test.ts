import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakePlayer } from './fake-player-fixture';
import {
  isMediaInfoReady,
  isTailCompletion,
  openPlayerItem,
  reopenForDecoding,
  replayCompleted,
  seekTo,
  startStatusPoll,
} from './player-session';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const clock = { sleep: (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)), now: () => Date.now() };
const audio = { mode: 'dialogue', equalizerEnabled: true, bands: [5, 4, 3, 2, 1, 0, 0, 0, 0, 0] };
const options = { target: 0, rate: 1.25, volume: 0.8, muted: false, audio, autoplay: true, subtitlePath: '' };
const local = { title: 'a.mp4', kind: '视频', path: '/v/a.mp4' };

describe('the open sequence', () => {
  it('opens, applies rate, volume and sound in that order, and plays', async () => {
    const player = new FakePlayer();
    const result = await openPlayerItem(local, options, player, clock);
    expect(player.log).toEqual(['open /v/a.mp4', 'rate 1.25', 'volume 0.8', 'sound dialogue eq', 'play']);
    expect(result).toMatchObject({ errorLine: '', started: true, snapshot: { state: 'playing' } });
  });

  it('seeks to the start target, muted volume 0, and stays paused without the autoplay intent', async () => {
    const player = new FakePlayer();
    const result = await openPlayerItem(
      local,
      { ...options, target: 2000, muted: true, autoplay: false },
      player,
      clock,
    );
    expect(player.log).toEqual(['open /v/a.mp4', 'rate 1.25', 'volume 0', 'sound dialogue eq', 'seek 1500']);
    expect(result.snapshot?.state).toBe('ready');
  });

  it('plays a cloud video to its first frame before seeking, and retries a seek that did not land', async () => {
    const player = new FakePlayer();
    player.seekFailures = ['seek 未落地'];
    const done = openPlayerItem(
      { title: 'c.mkv', kind: '视频', cloudPickCode: 'pc1' },
      { ...options, target: 90 },
      player,
      clock,
    );
    await vi.advanceTimersByTimeAsync(1000);
    await done;
    expect(player.log).toEqual([
      'cloud pc1 @0',
      'rate 1.25',
      'volume 0.8',
      'sound dialogue eq',
      'play',
      'seek 90',
      'seek 90',
    ]);
    expect(player.currentTime).toBe(90);
  });

  it('opens cloud music at its position without seeking', async () => {
    const player = new FakePlayer();
    await openPlayerItem(
      { title: 'm.flac', kind: '音乐', cloudPickCode: 'pm' },
      { ...options, target: 42 },
      player,
      clock,
    );
    expect(player.log).toEqual(['music pm @42', 'rate 1.25', 'volume 0.8', 'sound dialogue eq', 'play']);
  });

  it('keeps playing from where it can when the start seek fails', async () => {
    const player = new FakePlayer();
    player.seekFailures = ['解码器拒绝定位'];
    const result = await openPlayerItem(local, { ...options, target: 60 }, player, clock);
    expect(result.errorLine).toBe('解码器拒绝定位，当前媒体继续从可用位置播放');
    expect(player.log.at(-1)).toBe('play');
  });

  it('shows the open failure', async () => {
    const player = new FakePlayer();
    player.openError = { code: 'playback_open_failed', message: '无法读取文件', retryable: false };
    expect(await openPlayerItem(local, options, player, clock)).toEqual({
      snapshot: null,
      errorLine: '无法读取文件',
      started: false,
    });
  });

  it('treats the end of a stream reported as an error as a completion', () => {
    const end = {
      available: true,
      state: 'error',
      currentTime: 599.5,
      duration: 600,
      firstVideoFrame: true,
      lastError: '错误 -8',
    };
    expect(isTailCompletion(end)).toBe(true);
    expect(isTailCompletion({ ...end, currentTime: 590 })).toBe(false);
    expect(isTailCompletion({ ...end, firstVideoFrame: false })).toBe(false);
    expect(isTailCompletion({ ...end, lastError: 'decoder failed' })).toBe(false);
  });

  it('takes media info once it knows a video size or a track', () => {
    expect(isMediaInfoReady({ videoWidth: 0, audioTracks: [], subtitleTracks: [], chapters: [{ startTime: 0 }] })).toBe(
      false,
    );
    expect(isMediaInfoReady({ videoWidth: 1280 })).toBe(true);
    expect(isMediaInfoReady({ videoWidth: 0, audioTracks: [{ trackIndex: 0 }] })).toBe(true);
    expect(isMediaInfoReady({ subtitleTracks: [{ trackIndex: 0 }] })).toBe(true);
  });
});

describe('the status poll', () => {
  it('ticks every 500 ms and skips a tick while the previous one runs', async () => {
    let started = 0;
    const stop = startStatusPoll(() => {
      started += 1;
      return new Promise((resolve) => setTimeout(resolve, started === 2 ? 700 : 10));
    });
    await vi.advanceTimersByTimeAsync(499);
    expect(started).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(started).toBe(1);
    await vi.advanceTimersByTimeAsync(500);
    expect(started).toBe(2);
    await vi.advanceTimersByTimeAsync(500);
    expect(started).toBe(2);
    await vi.advanceTimersByTimeAsync(500);
    expect(started).toBe(3);
    stop();
    await vi.advanceTimersByTimeAsync(2000);
    expect(started).toBe(3);
  });
});

describe('replaying a finished item', () => {
  it('plays a completed item again and waits until it runs', async () => {
    const player = new FakePlayer();
    player.state = 'completed';
    await expect(
      replayCompleted(
        local,
        { available: true, state: 'completed', currentTime: 1500, duration: 1500 },
        options,
        player,
        clock,
      ),
    ).resolves.toMatchObject({ state: 'playing' });
    expect(player.log).toEqual(['play']);
  });

  it('reopens an end reported as an error, and fails when playback does not start within 5 s', async () => {
    const player = new FakePlayer();
    const tail = {
      available: true,
      state: 'error',
      currentTime: 1500,
      duration: 1500,
      firstVideoFrame: true,
      lastError: '错误 -8',
    };
    await replayCompleted(
      { ...local, cloudPickCode: 'pc', path: null },
      tail,
      { ...options, subtitlePath: '/subs/a.srt' },
      player,
      clock,
    );
    expect(player.log).toEqual([
      'cloud pc fresh @0',
      'rate 1.25',
      'volume 0.8',
      'sound dialogue eq',
      'subtitle /subs/a.srt',
      'play',
    ]);
    player.play = () => player.status();
    player.state = 'completed';
    const stuck = expect(
      replayCompleted(local, { ...tail, state: 'completed' }, options, player, clock),
    ).rejects.toThrow('完成态重播未能重新启动');
    await vi.advanceTimersByTimeAsync(5100);
    await stuck;
  });
});

describe('a seek from the seek bar', () => {
  const native = { kind: 'native' } as const;
  const none = { kind: 'none' } as const;
  const at = (state: string, currentTime = 40) => ({ available: true, state, currentTime, duration: 1500 });
  const replay = (player: FakePlayer) => (snapshot: Parameters<typeof replayCompleted>[1]) =>
    replayCompleted(local, snapshot, options, player, clock);

  it('while playing only seeks', async () => {
    const player = new FakePlayer();
    player.state = 'playing';
    await seekTo(300, { snapshot: at('playing'), playing: true }, replay(player), native, player, clock);
    expect(player.log).toEqual(['seek 300']);
  });

  it('while paused plays the native view until it shows the target, then pauses again', async () => {
    const player = new FakePlayer();
    player.state = 'paused';
    const seek = seekTo(300, { snapshot: at('paused'), playing: false }, replay(player), native, player, clock);
    await vi.advanceTimersByTimeAsync(1300);
    await expect(seek).resolves.toMatchObject({ state: 'paused', currentTime: 300 });
    expect(player.log).toEqual(['seek 300', 'play', 'pause']);
  });

  it('while paused draws the thumbnail on the canvas and stays paused', async () => {
    const player = new FakePlayer();
    player.state = 'paused';
    const drawn: number[] = [];
    const canvas = { kind: 'canvas', draw: async (position: number) => void drawn.push(position) } as const;
    await expect(
      seekTo(300, { snapshot: at('paused'), playing: false }, replay(player), canvas, player, clock),
    ).resolves.toMatchObject({ state: 'paused' });
    expect(drawn).toEqual([300]);
    expect(player.log).toEqual(['seek 300']);
  });

  it('on a finished item starts it again before the seek, and plays on from the target', async () => {
    const player = new FakePlayer();
    player.state = 'completed';
    player.currentTime = 1500;
    await expect(
      seekTo(300, { snapshot: at('completed', 1500), playing: false }, replay(player), none, player, clock),
    ).resolves.toMatchObject({ state: 'playing', currentTime: 300 });
    expect(player.log).toEqual(['play', 'seek 300']);
  });
});

describe('the reopen after a hardware-decoding change', () => {
  const settings = { ...options, qualityId: 'hd', subtitlePath: '/subs/a.srt' };

  it('opens a cloud video at the shown position in its quality, reapplies the settings and the subtitle, and plays', async () => {
    const player = new FakePlayer();
    await expect(
      reopenForDecoding({ title: 'c.mkv', kind: '视频', cloudPickCode: 'pc1' }, 75, settings, player),
    ).resolves.toMatchObject({ state: 'playing' });
    expect(player.log).toEqual([
      'cloud pc1 q=hd @75',
      'rate 1.25',
      'volume 0.8',
      'sound dialogue eq',
      'subtitle /subs/a.srt',
      'play',
    ]);
  });

  it('opens a local file from its beginning and stays paused without the autoplay intent', async () => {
    const player = new FakePlayer();
    await reopenForDecoding(local, 75, { ...settings, subtitlePath: '', autoplay: false }, player);
    expect(player.log).toEqual(['open /v/a.mp4', 'rate 1.25', 'volume 0.8', 'sound dialogue eq']);
  });
});
