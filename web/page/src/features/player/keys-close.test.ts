import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { musicCloseFlow, videoCloseFlow, type MusicCloseAction } from './close-flow';
import { playerKeyAction, shiftSubtitleOffset, stepRate, stepVolume, type KeyInput } from './player-keys';

const key = (code: string, extra: Partial<KeyInput> = {}): KeyInput => ({
  code,
  shiftKey: false,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  repeat: false,
  defaultPrevented: false,
  inField: false,
  ...extra,
});

describe('player keys', () => {
  it.each<[string, Partial<KeyInput>, string | null]>([
    ['Space', {}, 'toggle'],
    ['KeyK', {}, 'toggle'],
    ['ArrowRight', { repeat: true }, 'seek-forward'],
    ['ArrowDown', {}, 'next'],
    ['ArrowDown', { repeat: true }, null],
    ['Comma', { shiftKey: true }, 'subtitle-earlier'],
    ['Comma', {}, null],
    ['Comma', { shiftKey: true, repeat: true }, 'subtitle-earlier'],
    ['Period', { shiftKey: true }, 'subtitle-later'],
    ['Slash', { shiftKey: true }, 'help'],
    ['Slash', {}, null],
    ['KeyF', { ctrlKey: true }, null],
    ['KeyF', { defaultPrevented: true }, null],
    ['KeyL', { inField: true }, null],
    ['Space', { inField: true }, null],
    ['Escape', { inField: true }, 'escape'],
    ['Backspace', {}, 'escape'],
    ['KeyM', {}, 'mute'],
    ['KeyJ', {}, 'screenshot'],
    ['AudioVolumeUp', { repeat: true }, 'volume-up'],
    ['AudioVolumeDown', {}, 'volume-down'],
    ['AudioVolumeMute', {}, 'mute'],
    ['AudioVolumeMute', { repeat: true }, null],
    ['KeyA', {}, null],
  ])('%s %j', (code, extra, action) => expect(playerKeyAction(key(code, extra))).toBe(action));

  it.each<[number, 1 | -1, number]>([
    [1.3, 1, 1.5],
    [1.3, -1, 1],
    [0.5, -1, 0.5],
    [3, 1, 3],
    [2.25, 1, 2.5],
    [1.75, 1, 2],
  ])('rate %s one step %s gives %s', (rate, direction, next) => expect(stepRate(rate, direction)).toBe(next));

  it.each<[number, 1 | -1, number]>([
    [0.5, 1, 0.55],
    [0.97, 1, 1],
    [0.03, -1, 0],
    [0.85, -1, 0.8],
  ])('volume %s one step %s gives %s', (volume, direction, next) => expect(stepVolume(volume, direction)).toBe(next));

  it('keeps the subtitle offset within ±1 s in 0.1 s steps', () => {
    expect(shiftSubtitleOffset(0, -0.1)).toBe(-0.1);
    expect(shiftSubtitleOffset(-1, -0.1)).toBe(-1);
    expect(shiftSubtitleOffset(0.95, 0.1)).toBe(1);
    expect(shiftSubtitleOffset(0.2, 0.1)).toBe(0.3);
  });
});

describe('video window close', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const never = () => new Promise<never>(() => {});

  it('destroys the window after 700 ms of slow progress and 1,200 ms of slow release', async () => {
    const order: string[] = [];
    const destroy = vi.fn(async () => void order.push('destroy'));
    const close = videoCloseFlow(
      {
        cancelAi: () => order.push('cancel-ai'),
        saveProgress: () => (order.push('save'), never()),
        releaseCore: () => (order.push('release'), never()),
        destroy,
      },
      () => order.push('failed'),
    );
    void close();
    void close();
    await vi.advanceTimersByTimeAsync(699);
    expect(order).toEqual(['cancel-ai', 'save']);
    await vi.advanceTimersByTimeAsync(1);
    expect(order).toEqual(['cancel-ai', 'save', 'release']);
    await vi.advanceTimersByTimeAsync(1199);
    expect(destroy).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(order).toEqual(['cancel-ai', 'save', 'release', 'destroy']);
  });

  it('moves on at once when the steps finish or fail, and allows a retry after a failed destroy', async () => {
    const failures: string[] = [];
    const destroy = vi.fn().mockRejectedValueOnce(new Error('no')).mockResolvedValueOnce(undefined);
    const close = videoCloseFlow(
      {
        cancelAi: () => {},
        saveProgress: async () => {},
        releaseCore: () => Promise.reject(new Error('gone')),
        destroy,
      },
      (text) => failures.push(text),
    );
    await close();
    expect(failures).toEqual(['关闭视频播放窗口失败']);
    await close();
    expect(destroy).toHaveBeenCalledTimes(2);
    expect(failures).toHaveLength(1);
  });
});

describe('music window close', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setUp(action: MusicCloseAction, failing: Partial<Record<'notify' | 'destroy', boolean>> = {}) {
    const log: string[] = [];
    const flow = musicCloseFlow({
      saveProgress: () => (log.push('save'), new Promise<never>(() => {})),
      releaseCore: async () => void log.push('release'),
      hide: async () => void log.push('hide'),
      show: async () => void log.push('show'),
      notifyMain: async (mode) => {
        log.push(`notify ${mode}`);
        if (failing.notify) throw new Error('gone');
      },
      destroy: async () => {
        log.push('destroy');
        if (failing.destroy) throw new Error('busy');
      },
      remember: (choice) => log.push(`remember ${choice}`),
      closeAction: () => action,
      dialog: (open) => log.push(open ? 'dialog' : 'no-dialog'),
      onFailure: (text) => log.push(text),
    });
    return { log, flow };
  }

  it('asks by default; mini hides the window, tells the main window and remembers when asked', async () => {
    const { log, flow } = setUp('ask');
    flow.requested();
    expect(log).toEqual(['dialog']);
    await flow.mini(true);
    expect(log).toEqual(['dialog', 'no-dialog', 'hide', 'notify mini', 'remember mini']);
  });

  it('shows the window again when the main window cannot take over', async () => {
    const { log, flow } = setUp('mini', { notify: true });
    flow.requested();
    await vi.advanceTimersByTimeAsync(0);
    expect(log).toEqual(['no-dialog', 'hide', 'notify mini', 'show', 'dialog', '切换迷你播放失败']);
  });

  it('stop gives the progress 700 ms, then releases, tells the main window and destroys', async () => {
    const { log, flow } = setUp('stop');
    flow.requested();
    flow.requested();
    await vi.advanceTimersByTimeAsync(699);
    expect(log).toEqual(['no-dialog', 'save']);
    await vi.advanceTimersByTimeAsync(1);
    expect(log).toEqual(['no-dialog', 'save', 'release', 'notify closed', 'destroy']);
  });

  it('a failed stop asks again next time and allows another attempt', async () => {
    const { log, flow } = setUp('ask', { destroy: true });
    const stopped = flow.stop(true);
    await vi.advanceTimersByTimeAsync(700);
    await stopped;
    expect(log.slice(-5)).toEqual(['remember stop', 'destroy', 'remember ask', 'dialog', '关闭音乐播放窗口失败']);
    void flow.stop(false);
    expect(log.at(-1)).toBe('save');
  });
});
