import { describe, expect, it } from 'vitest';
import type { WindowMediaRecord } from '../../lib/media/media-item';
import { readWindowMedia, withPlaylist } from './window-media';

const record = {
  title: 'a',
  src: 'asset://a.mkv',
  kind: '视频',
  path: '/m/a.mkv',
  playlist: [],
} as unknown as WindowMediaRecord;

describe('the medium of a player window', () => {
  it('asks again 100 ms apart until the host has it', async () => {
    const waits: number[] = [];
    let calls = 0;
    const read = async () => {
      calls += 1;
      if (calls < 3) throw { code: 'playback_window_media_missing', message: '播放窗口媒体不存在' };
      return record;
    };
    await expect(readWindowMedia(read, async (ms) => void waits.push(ms))).resolves.toEqual(record);
    expect(waits).toEqual([100, 100]);
  });

  it('gives up after 20 reads with the last failure', async () => {
    let calls = 0;
    const read = async (): Promise<WindowMediaRecord> => {
      calls += 1;
      throw { code: 'playback_window_media_missing', message: `第 ${calls} 次` };
    };
    await expect(readWindowMedia(read, async () => {})).rejects.toEqual({
      code: 'playback_window_media_missing',
      message: '第 20 次',
    });
    expect(calls).toBe(20);
  });

  it('plays a record without a playlist alone', () => {
    expect(withPlaylist({ ...record, playlist: undefined } as unknown as WindowMediaRecord).playlist).toEqual([]);
  });
});
