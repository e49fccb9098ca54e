import { describe, expect, it } from 'vitest';
import { navigatePlaylist, nextSkipRule, reachedOutro, readSkipRules, settleStartTarget, startTarget, wantsLateIntroSkip, type PlayMode } from './playlist-rules';

const rule = (introSeconds: number, outroSeconds: number, enabled = true) => ({ enabled, introSeconds, outroSeconds, updatedAt: 0 });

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
    const rules = readSkipRules(JSON.stringify({ s: { enabled: 'yes', introSeconds: 4000.4, outroSeconds: 'x' }, t: null }));
    expect(rules).toEqual({ s: { enabled: false, introSeconds: 3599, outroSeconds: 0, updatedAt: 0 } });
    expect(readSkipRules('{')).toEqual({});
    expect(nextSkipRule(null, {}, 5)).toEqual({ enabled: true, introSeconds: 90, outroSeconds: 90, updatedAt: 5 });
    expect(nextSkipRule(rule(30, 40), { enabled: false }, 6)).toEqual({ enabled: false, introSeconds: 30, outroSeconds: 40, updatedAt: 6 });
  });
});
