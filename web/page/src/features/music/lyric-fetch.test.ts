import { afterEach, describe, expect, it, vi } from 'vitest';
import type { MusicLyricSong } from '../../lib/commands/music';
import { fetchWithRetries, LOOKUP_BUDGET_MS } from './lyric-fetch';

const song: MusicLyricSong = {
  title: '晴天',
  artist: '周杰伦',
  lyric: '[00:01]故事的小黄花',
  source: 'LRCLIB',
  durationMs: null,
};

function run(answers: ('fail' | 'none' | 'song')[], stillWanted = () => true) {
  const slept: number[] = [];
  const log: string[] = [];
  const promise = fetchWithRetries({
    attempt: async (index) => {
      log.push('attempt ' + index);
      const answer = answers[index];
      if (answer === 'fail') throw { message: '服务忙' };
      return answer === 'song' ? song : null;
    },
    stillWanted,
    onRetrying: () => log.push('正在重试获取歌词'),
    sleep: async (ms) => void slept.push(ms),
    onTimedOut: () => log.push('timed out'),
  });
  return { promise, slept, log };
}

describe('fetchWithRetries', () => {
  it('waits 450, 900 and 1800 ms between attempts and shows the lyric of the fourth', async () => {
    const r = run(['fail', 'fail', 'fail', 'song']);
    expect(await r.promise).toBe(song);
    expect(r.slept).toEqual([450, 900, 1800]);
    expect(r.log).toEqual([
      'attempt 0',
      '正在重试获取歌词',
      'attempt 1',
      '正在重试获取歌词',
      'attempt 2',
      '正在重试获取歌词',
      'attempt 3',
    ]);
  });

  it('stops at the first usable answer', async () => {
    const r = run(['none', 'song']);
    expect(await r.promise).toBe(song);
    expect(r.slept).toEqual([450]);
  });

  it('fails with the last failure, or answers nothing when every service had nothing', async () => {
    await expect(run(['fail', 'none', 'none', 'none']).promise).rejects.toEqual({ message: '服务忙' });
    expect(await run(['none', 'none', 'none', 'none']).promise).toBeNull();
  });

  it('gives up when the panel moved on to another track', async () => {
    let calls = 0;
    const r = run(['none', 'song'], () => calls++ === 0);
    expect(await r.promise).toBeNull();
    expect(r.log).toEqual(['attempt 0', '正在重试获取歌词']);
  });

  describe('on a network that drops every request', () => {
    afterEach(() => void vi.useRealTimers());
    // An attempt that answers only when the test says so, as the host does once its requests time out.
    function deadNetwork() {
      vi.useFakeTimers();
      const log: string[] = [];
      const answers: ((song: MusicLyricSong | null) => void)[] = [];
      const promise = fetchWithRetries({
        attempt: (index) => {
          log.push('attempt ' + index);
          return new Promise((resolve) => answers.push(resolve));
        },
        stillWanted: () => true,
        onRetrying: () => log.push('正在重试获取歌词'),
        sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
        onTimedOut: () => log.push('timed out'),
      });
      return { promise, log, answers };
    }

    it('ends once its budget is spent and starts no further attempt', async () => {
      const r = deadNetwork();
      await vi.advanceTimersByTimeAsync(LOOKUP_BUDGET_MS - 1);
      expect(r.log).toEqual(['attempt 0']);
      await vi.advanceTimersByTimeAsync(1);
      expect(r.log).toEqual(['attempt 0', 'timed out']);
      r.answers[0]?.(null);
      expect(await r.promise).toBeNull();
      await vi.advanceTimersByTimeAsync(10_000);
      expect(r.log).toEqual(['attempt 0', 'timed out']);
    });

    it('still takes the lyric of the attempt that was running when the budget ran out', async () => {
      const r = deadNetwork();
      await vi.advanceTimersByTimeAsync(LOOKUP_BUDGET_MS + 5_000);
      r.answers[0]?.(song);
      expect(await r.promise).toBe(song);
      expect(r.log).toEqual(['attempt 0', 'timed out']);
    });
  });
});
