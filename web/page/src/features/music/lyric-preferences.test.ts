import { describe, expect, it } from 'vitest';
import { memoryStorage } from '../../lib/storage/memory-storage';
import {
  clampOffset,
  compactLines,
  formatOffset,
  lyricTrackKey,
  readLyricsPreferences,
  writeLyricsPreferences,
} from './lyric-preferences';

describe('the lyric preferences', () => {
  it('takes the font scale from the older key only when the new one has none, and offsets only from the new key', () => {
    const storage = memoryStorage();
    storage.setItem(
      'ovidra.music-lyrics.preferences.v1',
      JSON.stringify({ fontScale: 1.5, timingOffsets: { a: 500 } }),
    );
    expect(readLyricsPreferences(storage)).toEqual({ fontScale: 1.18, timingOffsets: {} });
    writeLyricsPreferences({ fontScale: 0.9, timingOffsets: { b: 1234, c: 'x' as unknown as number } }, storage);
    expect(readLyricsPreferences(storage)).toEqual({ fontScale: 0.9, timingOffsets: { b: 1000 } });
    storage.setItem('ovidra.music-lyrics.preferences.v2', '{broken');
    expect(readLyricsPreferences(storage).fontScale).toBe(1.18);
  });

  it('reads stored offsets only within ±10 s in steps of 0.5 s', () => {
    const storage = memoryStorage();
    storage.setItem(
      'ovidra.music-lyrics.preferences.v2',
      JSON.stringify({
        fontScale: 0.9049,
        timingOffsets: { far: 99_999, back: -20_000, odd: 750, nan: null, text: '500' },
      }),
    );
    expect(readLyricsPreferences(storage)).toEqual({
      fontScale: 0.9,
      timingOffsets: { far: 10_000, back: -10_000, odd: 1000 },
    });
  });

  it('keys offsets by file, title and artist, so another artist of the same title keeps its own', () => {
    expect(lyricTrackKey('f1', ' 晴天 ', '周杰伦')).not.toBe(lyricTrackKey('f1', '晴天', '别人'));
    expect(lyricTrackKey(null, 'Song', ' A ')).toBe('\u001fsong\u001fa');
  });

  it.each([
    [10_400, 10_000, '+10.0s'],
    [-749, -500, '-0.5s'],
    [0, 0, '0.0s'],
  ])('clamps the offset %s to %s', (raw, offset, text) => {
    expect(clampOffset(raw)).toBe(offset);
    expect(formatOffset(clampOffset(raw))).toBe(text);
  });

  it('places the compact band around the active line, or centres the first plain lines', () => {
    expect(compactLines(10, -1, 0)).toEqual([
      { index: 0, offset: 0 },
      { index: 1, offset: 34 },
      { index: 2, offset: 68 },
    ]);
    expect(compactLines(10, 5, 0).map((line) => line.offset)).toEqual([-68, -34, 0, 34, 68]);
    expect(compactLines(0, -1, 7).map((line) => line.offset)).toEqual([-68, -34, 0, 34, 68]);
    expect(compactLines(0, -1, 2).map((line) => line.offset)).toEqual([-34, 0]);
  });
});
