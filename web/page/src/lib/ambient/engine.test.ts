import { describe, expect, it } from 'vitest';
import { iconDataUrl } from '../media/icon-url';
import { isFallbackSource } from './engine';

const SVG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="M4 4h16v16H4z"/></svg>';

describe('ambient fallback sources', () => {
  it.each([
    ['/assets/icon-file-play.svg', true],
    ['/assets/icon-music.svg', true],
    ['/assets/File%20Type/mkv.svg', true],
    ['/assets/folder.svg', true],
    // The icons the script carries as data URLs still name their files.
    [iconDataUrl('icon-file-play.svg', SVG), true],
    [iconDataUrl('icon-home.svg', SVG), false],
    ['ovidra-image://cache/poster-1.jpg', false],
  ])('%s is a fallback: %s', (src, fallback) => {
    expect(isFallbackSource(src)).toBe(fallback);
  });
});
