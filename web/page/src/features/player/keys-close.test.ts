import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { videoCloseFlow } from './close-flow';
import { playerKeyAction, shiftSubtitleOffset, type KeyInput } from './player-keys';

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
    ['KeyA', {}, null],
  ])('%s %j', (code, extra, action) => expect(playerKeyAction(key(code, extra))).toBe(action));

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
    const close = videoCloseFlow({ cancelAi: () => {}, saveProgress: async () => {}, releaseCore: () => Promise.reject(new Error('gone')), destroy }, (text) => failures.push(text));
    await close();
    expect(failures).toEqual(['关闭视频播放窗口失败']);
    await close();
    expect(destroy).toHaveBeenCalledTimes(2);
    expect(failures).toHaveLength(1);
  });
});
