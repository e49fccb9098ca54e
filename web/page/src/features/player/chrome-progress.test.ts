import { describe, expect, it } from 'vitest';
import { placeholderPoster } from '../../lib/media/images';
import type { MediaItem } from '../../lib/media/media-item';
import type { RecentEntry } from '../../lib/storage/recent-entry';
import { cloudHistoryReport, playedEntry, progressDue } from './play-record';
import { geometrySteps } from './window-geometry';

describe('progress reports of the status poll', () => {
  const mark = { at: 10000, position: 100 };
  it.each<[string, number, number, boolean, number, boolean]>([
    ['nothing played yet', 0, 0, true, 20000, false],
    ['playing, under 5 s since the last report', 103, 600, true, 14999, false],
    ['playing, 5 s since the last report', 105, 600, true, 15000, true],
    ['within 0.75 s of the end', 599.3, 600, true, 10100, true],
    ['paused after a seek', 100.25, 600, false, 10100, true],
    ['paused where it was reported', 100.1, 600, false, 10100, false],
  ])('%s', (_name, position, duration, playing, now, due) =>
    expect(progressDue(mark, position, duration, playing, now)).toBe(due),
  );
});

describe('the recent entry of a played item', () => {
  const item: MediaItem = {
    title: 'a.mkv',
    kind: '视频',
    source: '115生活',
    poster: placeholderPoster('视频'),
    src: 'ovra-cloud://pc',
    cloudPickCode: 'pc',
    privacyMode: false,
  };
  const stored: RecentEntry = {
    ...item,
    poster: '/cache/a.jpg',
    posterOrigin: 'video-frame',
    position: 10,
    duration: 600,
    updatedAt: 1,
    played: true,
    favorite: true,
  };

  it('keeps the stored poster and favourite over a placeholder, and the position only when positions are recorded', () => {
    const entry = playedEntry(item, stored, { position: 300, duration: 600 }, true, 5000);
    expect(entry).toMatchObject({
      poster: '/cache/a.jpg',
      posterOrigin: 'video-frame',
      position: 300,
      duration: 600,
      updatedAt: 5000,
      played: true,
      favorite: true,
    });
    expect(entry).not.toHaveProperty('src');
    expect(playedEntry(item, undefined, { position: 300, duration: 600 }, false, 5000).position).toBe(0);
  });

  it('reports whole seconds to the drive; a video within 5 s of its end is watched', () => {
    expect(cloudHistoryReport('视频', 594.9, 600)).toEqual({ time: 594, watchEnd: false });
    expect(cloudHistoryReport('视频', 595, 600)).toEqual({ time: 595, watchEnd: true });
    expect(cloudHistoryReport('音乐', 299, 300)).toEqual({ time: 299, watchEnd: false });
  });
});

describe('window geometry for a new video', () => {
  it.each<[string, number | null, 'adaptive' | 'fit-video' | 'fullscreen', boolean, ReturnType<typeof geometrySteps>]>([
    ['first video, adaptive', null, 'adaptive', false, ['configure']],
    ['first video, fit to video', null, 'fit-video', false, ['configure-resize']],
    ['first video, fullscreen mode', null, 'fullscreen', false, ['configure', 'enter-fullscreen']],
    [
      'first video in a fullscreen window, other mode',
      null,
      'fit-video',
      true,
      ['leave-fullscreen', 'configure-resize'],
    ],
    ['later video of another aspect', 16 / 9, 'fit-video', false, ['configure']],
    ['later video in fullscreen mode does not leave it', 16 / 9, 'fullscreen', true, ['configure']],
    ['the same aspect again', 2, 'fit-video', false, null],
  ])('%s', (_name, last, mode, fullscreen, steps) =>
    expect(geometrySteps(last, 1920, last === 2 ? 960 : 800, mode, fullscreen)).toEqual(steps),
  );

  it('ignores an unknown size', () => expect(geometrySteps(null, 0, 1080, 'adaptive', false)).toBeNull());
});
