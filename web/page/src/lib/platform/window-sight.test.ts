import { describe, expect, it } from 'vitest';
import { inSight, PLAYING_REPORT_MS, type SightState } from './window-sight';

describe('whether the main window is in sight', () => {
  const now = 100_000;
  const cases: [string, SightState, boolean][] = [
    ['shown and focused', { hidden: false, focused: true, videoReportAt: null }, true],
    ['shown, another window focused, no video playing', { hidden: false, focused: false, videoReportAt: null }, true],
    ['behind a playing video', { hidden: false, focused: false, videoReportAt: now - 1000 }, false],
    [
      'behind a video whose reports just stopped',
      { hidden: false, focused: false, videoReportAt: now - PLAYING_REPORT_MS },
      true,
    ],
    ['focused while a video plays', { hidden: false, focused: true, videoReportAt: now - 1000 }, true],
    ['minimised', { hidden: true, focused: false, videoReportAt: null }, false],
    ['minimised while focused', { hidden: true, focused: true, videoReportAt: null }, false],
  ];
  it.each(cases)('%s', (_, state, expected) => expect(inSight(state, now)).toBe(expected));
});
