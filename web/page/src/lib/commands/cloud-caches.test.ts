import { describe, expect, it } from 'vitest';
import { CloudCaches, folderKey } from './cloud-caches';
import type { Invoke } from './invoke';

interface Call {
  name: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

// A backend whose calls stay pending until the test settles them, and a clock the test moves.
function fixture() {
  const calls: Call[] = [];
  let now = 1_000_000;
  const invoke: Invoke = <T>(name: string, args: Record<string, unknown> = {}) =>
    new Promise<T>((resolve, reject) => {
      calls.push({ name, args, resolve: resolve as (value: unknown) => void, reject });
    });
  const caches = new CloudCaches(invoke, () => now);
  return {
    caches,
    calls,
    named: (name: string) => calls.filter((call) => call.name === name),
    advance: (ms: number) => {
      now += ms;
    },
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('folder listing keys', () => {
  it.each([
    [undefined, false, 'normal:root'],
    ['', false, 'normal:root'],
    ['   ', false, 'normal:root'],
    [' 123 ', false, 'normal:123'],
    ['123', true, 'hidden:123'],
    [null, true, 'hidden:root'],
  ])('%j hidden=%s → %s', (parentId, hidden, key) => {
    expect(folderKey(parentId, hidden)).toBe(key);
  });
});

describe('folder listings coalesce per key', () => {
  it('two reads share one call; a forced read overtakes; a read after settling calls again', async () => {
    const f = fixture();
    const first = f.caches.listFolder('42');
    const second = f.caches.listFolder('42');
    expect(second).toBe(first);
    expect(f.named('list_115_files')).toHaveLength(1);

    const forced = f.caches.listFolder('42', true);
    expect(forced).not.toBe(first);
    expect(f.named('list_115_files')).toHaveLength(2);
    expect(f.named('list_115_files')[1].args).toEqual({ parentId: '42', forceRefresh: true, includeHidden: false });
    // an unforced read now joins the forced one
    expect(f.caches.listFolder('42')).toBe(forced);

    f.named('list_115_files')[0].resolve([]);
    f.named('list_115_files')[1].resolve([]);
    await settle();
    f.caches.listFolder('42');
    expect(f.named('list_115_files')).toHaveLength(3);
  });

  it('blank and absent parents share the root; hidden and normal reads never share', () => {
    const f = fixture();
    const a = f.caches.listFolder(undefined);
    expect(f.caches.listFolder('  ')).toBe(a);
    expect(f.caches.listFolder(undefined, false, true)).not.toBe(a);
    expect(f.named('list_115_files')).toHaveLength(2);
  });

  it('a failed listing is forgotten so the next read tries again', async () => {
    const f = fixture();
    f.caches.listFolder('9').catch(() => {});
    f.named('list_115_files')[0].reject({ code: 'cloud_network_error', message: '网络异常', retryable: true });
    await settle();
    f.caches.listFolder('9');
    expect(f.named('list_115_files')).toHaveLength(2);
  });
});

describe('video qualities coalesce per pick code and origin', () => {
  it('keeps no result after settling', async () => {
    const f = fixture();
    const a = f.caches.videoQualities(' pc ');
    expect(f.caches.videoQualities('pc')).toBe(a);
    expect(f.caches.videoQualities('pc', false)).not.toBe(a);
    f.named('get_115_video_qualities')[0].resolve({ qualities: [], defaultQualityId: null });
    await settle();
    f.caches.videoQualities('pc');
    expect(f.named('get_115_video_qualities')).toHaveLength(3);
  });
});

describe('thumbnails and histories are kept 300 s', () => {
  it('a null thumbnail is answered from the cache until it ages out', async () => {
    const f = fixture();
    const first = f.caches.thumbnail('pc', '视频');
    f.named('get_115_media_thumbnail')[0].resolve(null);
    expect(await first).toBeNull();
    f.advance(299_999);
    expect(await f.caches.thumbnail('pc', '视频')).toBeNull();
    expect(f.named('get_115_media_thumbnail')).toHaveLength(1);
    f.advance(1);
    f.caches.thumbnail('pc', '视频');
    expect(f.named('get_115_media_thumbnail')).toHaveLength(2);
  });

  it('a thumbnail pending across a logout reaches its caller but is not kept', async () => {
    const f = fixture();
    const pending = f.caches.thumbnail('pc', '音乐', ' https://img/a.jpg ');
    f.caches.reset();
    f.named('get_115_media_thumbnail')[0].resolve('/cache/a.jpg');
    expect(await pending).toBe('/cache/a.jpg');
    f.caches.thumbnail('pc', '音乐', 'https://img/a.jpg');
    expect(f.named('get_115_media_thumbnail')).toHaveLength(2);
  });

  it('failures are not kept', async () => {
    const f = fixture();
    f.caches.playbackHistory('pc', '视频').catch(() => {});
    f.named('get_115_playback_history')[0].reject(new Error('失败'));
    await settle();
    f.caches.playbackHistory('pc', '视频');
    expect(f.named('get_115_playback_history')).toHaveLength(2);
  });
});

describe('progress reports reach the backend once per 15 s per item', () => {
  it('reports at 0 s, 5 s and 16 s send at 0 s and 16 s', async () => {
    const f = fixture();
    f.caches.reportPlaybackHistory('pc', '视频', 0);
    f.named('report_115_playback_history')[0].resolve(undefined);
    await settle();
    f.advance(5_000);
    await f.caches.reportPlaybackHistory('pc', '视频', 5);
    f.advance(11_000);
    f.caches.reportPlaybackHistory('pc', '视频', 16);
    expect(f.named('report_115_playback_history').map((call) => call.args.time)).toEqual([0, 16]);
  });

  it('a watch-end report goes at once and the next ordinary report waits 15 s from it', async () => {
    const f = fixture();
    f.caches.reportPlaybackHistory('pc', '视频', 0);
    f.named('report_115_playback_history')[0].resolve(undefined);
    await settle();
    f.advance(5_000);
    f.caches.reportPlaybackHistory('pc', '视频', 5, true);
    f.named('report_115_playback_history')[1].resolve(undefined);
    await settle();
    f.advance(14_999);
    await f.caches.reportPlaybackHistory('pc', '视频', 20);
    f.advance(1);
    f.caches.reportPlaybackHistory('pc', '视频', 21);
    expect(f.named('report_115_playback_history').map((call) => [call.args.time, call.args.watchEnd])).toEqual([
      [0, false],
      [5, true],
      [21, false],
    ]);
  });

  it('a pending report absorbs the next one, and a report drops the cached history', async () => {
    const f = fixture();
    const history = f.caches.playbackHistory('pc', '视频');
    f.named('get_115_playback_history')[0].resolve({ time: 10, addTime: 1 });
    await history;
    const first = f.caches.reportPlaybackHistory('pc', '视频', 30);
    expect(f.caches.reportPlaybackHistory('pc', '视频', 31)).toBe(first);
    f.caches.playbackHistory('pc', '视频');
    expect(f.named('get_115_playback_history')).toHaveLength(2);
  });
});
