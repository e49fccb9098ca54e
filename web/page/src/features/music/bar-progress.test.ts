import { describe, expect, it } from 'vitest';
import type { MediaItem } from '../../lib/media/media-item';
import { barDuration, barQueue, formatBarTime, interpolatedPosition, reportedPosition } from './bar-progress';

const song = (title: string, path: string, more: Partial<MediaItem> = {}): MediaItem => ({
  title,
  path,
  kind: '音乐',
  poster: '',
  source: '本地',
  src: 'asset:' + path,
  ...more,
});

describe('the bar progress', () => {
  it('falls back to the item duration and interpolates from the last report', () => {
    const duration = barDuration(0, { duration: 200 });
    expect(duration).toBe(200);
    const anchor = { position: reportedPosition(12, duration), at: 1_000 };
    expect(interpolatedPosition(anchor, 1_120, duration)).toBeCloseTo(12.12);
    expect(interpolatedPosition(anchor, 500_000, duration)).toBe(200);
    expect(interpolatedPosition(anchor, 900, duration)).toBe(12);
  });

  it('clamps reports, without an upper bound while the duration is unknown', () => {
    expect(reportedPosition(-3, 100)).toBe(0);
    expect(reportedPosition(130, 100)).toBe(100);
    expect(reportedPosition(130, 0)).toBe(130);
    expect(barDuration(-5, null)).toBe(0);
  });

  it.each([
    [187, '3:07'],
    [3840, '64:00'],
    [-2, '0:00'],
    [59.6, '1:00'],
  ])('prints %s s as %s', (seconds, text) => {
    expect(formatBarTime(seconds)).toBe(text);
  });
});

describe('the bar queue', () => {
  it('keeps order, lists the current item, and lets a later duplicate take the earlier place', () => {
    const a = song('a.flac', '/m/a.flac');
    const b = song('b.flac', '/m/b.flac');
    const aAgain = song('a.flac', '/m/a.flac', { poster: 'new.jpg' });
    const film = { ...song('f.mkv', '/v/f.mkv'), kind: '视频' as const };
    const current = song('c.flac', '/m/c.flac');
    const queue = barQueue([a, film, b, aAgain], current);
    expect(queue.map((item) => item.title)).toEqual(['a.flac', 'b.flac', 'c.flac']);
    expect(queue[0].poster).toBe('new.jpg');
    expect(barQueue([a, b], b)).toHaveLength(2);
    expect(barQueue([], null)).toEqual([]);
  });
});
