import { describe, expect, it } from 'vitest';
import type { CacheInfo } from '../../lib/commands/local';
import {
  categoryBytes,
  clearedMessage,
  clearPlan,
  confirmDefaults,
  keptMessage,
  rateText,
  sizeText,
} from './cache-plan';

describe('cache clear plans', () => {
  it.each([
    ['image kept', 'image', { preserveLibrary: true, preserveSubtitle: false }, []],
    ['image cleared', 'image', { preserveLibrary: false, preserveSubtitle: false }, ['image']],
    ['subtitle kept', 'subtitle', { preserveLibrary: false, preserveSubtitle: true }, []],
    ['video always', 'video', { preserveLibrary: true, preserveSubtitle: true }, ['video']],
    ['all, nothing kept', 'all', { preserveLibrary: false, preserveSubtitle: false }, ['all']],
    [
      'all, subtitles kept',
      'all',
      { preserveLibrary: false, preserveSubtitle: true },
      ['video', 'download', 'temporary', 'image', 'library'],
    ],
    ['all, both kept', 'all', { preserveLibrary: true, preserveSubtitle: true }, ['video', 'download', 'temporary']],
  ] as const)('%s', (_name, category, options, plan) => {
    expect(clearPlan(category, options)).toEqual(plan);
  });

  it('offers the keep boxes by category', () => {
    expect(confirmDefaults('all')).toEqual({ preserveLibrary: true, preserveSubtitle: true });
    expect(confirmDefaults('library')).toEqual({ preserveLibrary: true, preserveSubtitle: false });
    expect(confirmDefaults('video')).toEqual({ preserveLibrary: false, preserveSubtitle: false });
  });

  it.each([
    ['image', { preserveLibrary: true, preserveSubtitle: false }, '图片缓存已清理。'],
    ['all', { preserveLibrary: true, preserveSubtitle: true }, '可清理缓存已清理，已保留影库海报和图片、字幕缓存。'],
    ['all', { preserveLibrary: false, preserveSubtitle: true }, '可清理缓存已清理，已保留字幕缓存。'],
    ['all', { preserveLibrary: false, preserveSubtitle: false }, '全部缓存已清理。'],
  ] as const)('cleared message of %s', (category, options, message) => {
    expect(clearedMessage(category, options)).toBe(message);
  });

  it('kept messages', () => {
    expect(keptMessage('subtitle')).toBe('已保留字幕缓存，未执行清理。');
    expect(keptMessage('image')).toBe('已保留影库海报和图片缓存，未执行清理。');
  });
});

describe('cache sizes', () => {
  const info: CacheInfo = {
    totalBytes: 5000,
    localPosterBytes: 1024,
    legacyPosterBytes: 512,
    remoteImageBytes: 2048,
    videoCacheBytes: 0,
  };
  it.each([
    ['video', '0 KB'],
    ['image', '1.5 KB'],
    ['library', '2.0 KB'],
    ['subtitle', '不可用'],
  ] as const)('%s shows %s', (category, text) => {
    expect(sizeText(info, categoryBytes(info, category))).toBe(text);
  });

  it('every row is unavailable while the total is not a number', () => {
    expect(sizeText({ ...info, totalBytes: Number.NaN }, 10)).toBe('不可用');
    expect(sizeText({ videoCacheBytes: 10 } as unknown as CacheInfo, 10)).toBe('不可用');
    expect(sizeText(null, 10)).toBe('不可用');
  });
});

describe('the rate readout', () => {
  it.each([
    [1, '1.0x'],
    [1.25, '1.25x'],
    [0.5, '0.5x'],
    [2.05, '2.05x'],
    [3, '3.0x'],
  ])('%s → %s', (rate, text) => {
    expect(rateText(rate)).toBe(text);
  });
});
