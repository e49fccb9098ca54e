import { describe, expect, it } from 'vitest';
import { readAudioProcessing } from './sound-settings';

describe('readAudioProcessing', () => {
  it.each([
    ['nothing stored', {}, { mode: 'original', equalizerEnabled: false, equalizerPreset: 'flat', bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0] }],
    [
      'the older three bands, clamped and expanded',
      { equalizer: { bass: 20, mid: 0, treble: -3 } },
      { mode: 'original', equalizerEnabled: true, equalizerPreset: 'custom', bands: [12, 12, 12, 12, 0, 0, 0, -3, -3, -3] },
    ],
    ['older bands that are all but zero', { equalizer: { bass: 0.001, mid: 'x', treble: null } }, { equalizerEnabled: false, equalizerPreset: 'flat', bands: [0.001, 0.001, 0.001, 0.001, 0, 0, 0, 0, 0, 0] }],
    [
      'a current record wins over the older one',
      { audioProcessing: { mode: 'night', equalizerEnabled: true, equalizerPreset: 'bass', bands: [5, 4, 3, 2, 1, 0, 0, 0, 0, 30] }, equalizer: { bass: 9 } },
      { mode: 'night', equalizerEnabled: true, equalizerPreset: 'bass', bands: [5, 4, 3, 2, 1, 0, 0, 0, 0, 12] },
    ],
    [
      'unknown values of a current record read as defaults',
      { audioProcessing: { mode: 'loud', equalizerEnabled: 'yes', equalizerPreset: 'rock', bands: [1, 2] }, equalizer: { bass: 9 } },
      { mode: 'original', equalizerEnabled: false, equalizerPreset: 'flat', bands: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0] },
    ],
  ])('%s', (_, stored, expected) => {
    expect(readAudioProcessing(stored)).toMatchObject(expected);
  });
});
