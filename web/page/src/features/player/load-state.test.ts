import { describe, expect, it } from 'vitest';
import { loadState, networkSpeedText } from './load-state';

const snap = (state: string, extra: Record<string, unknown> = {}) => ({
  available: true,
  state,
  currentTime: 0,
  duration: 60,
  ...extra,
});
const base = {
  playable: true,
  snapshot: null,
  network: false,
  nativeVideo: false,
  playing: false,
  canvasFrameDrawn: false,
};

describe('the player load state', () => {
  it.each([
    [undefined, '测速中'],
    [0, '测速中'],
    [-5, '测速中'],
    [Number.NaN, '测速中'],
    [100, '1 KB/s'],
    [1536, '2 KB/s'],
    [1024 * 1024 - 1, '1024 KB/s'],
    [1024 * 1024, '1.0 MB/s'],
    [2.5 * 1024 * 1024, '2.5 MB/s'],
  ])('shows a download speed of %s as %s', (speed, text) => {
    expect(networkSpeedText(speed)).toBe(text);
  });

  it('names loading, buffering and the wait for a picture', () => {
    expect(loadState(base)).toEqual({ text: '正在加载媒体', detail: '本地媒体' });
    expect(loadState({ ...base, snapshot: snap('idle') })?.text).toBe('正在加载媒体');
    expect(loadState({ ...base, snapshot: snap('preparing', { prepareProgress: 0.426 }) })).toEqual({
      text: '正在加载媒体',
      detail: '本地媒体 · 43%',
    });
    expect(
      loadState({
        ...base,
        network: true,
        snapshot: snap('buffering', { bufferingPercent: 0.3, downloadSpeedBps: 3 * 1024 * 1024 }),
      }),
    ).toEqual({
      text: '正在缓冲',
      detail: '3.0 MB/s · 30%',
    });
    const native = { ...base, nativeVideo: true, playing: true };
    expect(loadState({ ...native, snapshot: snap('playing') })?.text).toBe('正在等待视频画面');
    expect(loadState({ ...native, snapshot: snap('playing', { nativeVideoFrame: true }) })).toBeNull();
    expect(loadState({ ...native, canvasFrameDrawn: true, snapshot: snap('playing') })).toBeNull();
  });

  it('says nothing while a medium plays, and for an item with nothing to play', () => {
    expect(loadState({ ...base, snapshot: snap('playing', { prepareProgress: 1 }) })).toBeNull();
    expect(loadState({ ...base, snapshot: snap('paused') })).toBeNull();
    expect(loadState({ ...base, playable: false })).toBeNull();
  });

  it('takes the prepare progress only while loading', () => {
    expect(loadState({ ...base, network: true, snapshot: snap('buffering', { prepareProgress: 0.9 }) })).toEqual({
      text: '正在缓冲',
      detail: '测速中',
    });
  });
});
