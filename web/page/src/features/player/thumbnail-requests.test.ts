import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ThumbnailCache } from './thumbnail-cache';
import { FOLLOW_UP_DELAY_MS, LOCAL_THUMBNAIL_DELAY_MS, ThumbnailRequests } from './thumbnail-requests';

// A host that serves one thumbnail at a time and refuses one asked while another runs, as the
// playback host's try-lock does; each answer waits until the test releases it.
function busyHost() {
  const asked: number[] = [];
  const waiting: Array<() => void> = [];
  let running = 0;
  let refused = 0;
  const fetch = (position: number) => {
    asked.push(position);
    if (running > 0) {
      refused += 1;
      return Promise.reject(new Error('thumbnail busy'));
    }
    running += 1;
    return new Promise<string | null>((resolve) =>
      waiting.push(() => {
        running -= 1;
        resolve(`image@${position}`);
      }),
    );
  };
  return { fetch, asked, refusedCount: () => refused, answerNext: () => waiting.shift()?.() };
}

describe('seek-bar thumbnail requests', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup() {
    const host = busyHost();
    const settled: Array<[string, string | null]> = [];
    const requests = new ThumbnailRequests(new ThumbnailCache(), (key, image) => settled.push([key, image]));
    const hover = (position: number, delay = 120) =>
      requests.request({ key: `m:${position.toFixed(1)}`, position, fetch: host.fetch }, delay);
    return { host, settled, requests, hover };
  }

  it('keeps one request in flight and fetches the latest hover once it ends', async () => {
    const { host, settled, hover } = setup();
    hover(10);
    await vi.advanceTimersByTimeAsync(120);
    expect(host.asked).toEqual([10]);
    hover(20);
    await vi.advanceTimersByTimeAsync(200);
    hover(30);
    await vi.advanceTimersByTimeAsync(500);
    expect(host.asked).toEqual([10]);
    host.answerNext();
    await vi.advanceTimersByTimeAsync(FOLLOW_UP_DELAY_MS);
    expect(host.asked).toEqual([10, 30]);
    host.answerNext();
    await vi.advanceTimersByTimeAsync(0);
    expect(host.refusedCount()).toBe(0);
    expect(settled).toEqual([
      ['m:10.0', 'image@10'],
      ['m:30.0', 'image@30'],
    ]);
  });

  it('waits 72 ms for a local file and answers a cached key without asking', async () => {
    const { host, settled, hover } = setup();
    hover(5, LOCAL_THUMBNAIL_DELAY_MS);
    await vi.advanceTimersByTimeAsync(LOCAL_THUMBNAIL_DELAY_MS - 1);
    expect(host.asked).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(host.asked).toEqual([5]);
    host.answerNext();
    await vi.advanceTimersByTimeAsync(0);
    hover(5, LOCAL_THUMBNAIL_DELAY_MS);
    await vi.advanceTimersByTimeAsync(LOCAL_THUMBNAIL_DELAY_MS);
    expect(host.asked).toEqual([5]);
    expect(settled.map(([key]) => key)).toEqual(['m:5.0', 'm:5.0']);
  });

  it('drops the answer of a fetch that outlived its item, then fetches what waits', async () => {
    const { host, settled, requests, hover } = setup();
    hover(10);
    await vi.advanceTimersByTimeAsync(120);
    requests.reset();
    hover(40);
    await vi.advanceTimersByTimeAsync(120);
    expect(host.asked).toEqual([10]);
    host.answerNext();
    await vi.advanceTimersByTimeAsync(FOLLOW_UP_DELAY_MS);
    expect(host.asked).toEqual([10, 40]);
    host.answerNext();
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toEqual([['m:40.0', 'image@40']]);
  });

  it('a failed fetch settles without an image; a cancelled hover is never fetched', async () => {
    const { settled, requests } = setup();
    const failing = () => Promise.reject(new Error('no frame'));
    requests.request({ key: 'm:1.0', position: 1, fetch: failing }, 120);
    await vi.advanceTimersByTimeAsync(120);
    expect(settled).toEqual([['m:1.0', null]]);
    const never = vi.fn(failing);
    requests.request({ key: 'm:2.0', position: 2, fetch: never }, 120);
    requests.cancel();
    await vi.advanceTimersByTimeAsync(1000);
    expect(never).not.toHaveBeenCalled();
  });
});
