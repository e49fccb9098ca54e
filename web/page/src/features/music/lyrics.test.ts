import { describe, expect, it } from 'vitest';
import { activeLyricIndex, isUsableLyric, parseLrc, plainLyricLines } from './lyrics';

describe('parseLrc', () => {
  it.each([
    [
      'every time tag of a line counts, fractions read as decimals',
      '[00:12.5][00:30.05]A',
      [
        { timeMs: 12500, text: 'A' },
        { timeMs: 30050, text: 'A' },
      ],
    ],
    ['three-digit fraction and minutes beyond 59', '[61:02.123]long', [{ timeMs: 61 * 60000 + 2123, text: 'long' }]],
    [
      'an offset tag moves the lines after it earlier',
      '[offset:+500]\n[00:12.5][00:30.05]A',
      [
        { timeMs: 12000, text: 'A' },
        { timeMs: 29550, text: 'A' },
      ],
    ],
    ['a negative offset moves later, in any case', '[OFFSET:-250]\n[00:01]x', [{ timeMs: 1250, text: 'x' }]],
    ['an offset never pushes below zero', '[offset:5000]\n[00:01.00]x', [{ timeMs: 0, text: 'x' }]],
    [
      'metadata lines, untimed and empty lines yield nothing',
      '[ti:晴天]\n[ar:周杰伦]\nplain\n[00:02.00]\n[00:03.00]  有词  ',
      [{ timeMs: 3000, text: '有词' }],
    ],
    [
      'equal times merge, equal texts once',
      '[01:00.00]Hello\r\n[01:00.00]你好\n[01:00.00]Hello',
      [{ timeMs: 60000, text: 'Hello / 你好' }],
    ],
    [
      'lines are sorted by time',
      '[00:05]b\n[00:01]a',
      [
        { timeMs: 1000, text: 'a' },
        { timeMs: 5000, text: 'b' },
      ],
    ],
  ])('%s', (_, text, expected) => {
    expect(parseLrc(text)).toEqual(expected);
  });

  it('finds the last line at or before a time', () => {
    const lines = parseLrc('[00:01]a\n[00:02]b\n[00:03]c');
    expect([500, 1000, 2999, 3000, 99999].map((t) => activeLyricIndex(lines, t))).toEqual([-1, 0, 1, 2, 2]);
  });

  it('keeps plain lines without tag lines', () => {
    expect(plainLyricLines('[ti:x]\n 第一行 \n\n第二行')).toEqual(['第一行', '第二行']);
  });
});

describe('isUsableLyric', () => {
  it.each([
    ['empty', '', '晴天', false],
    ['blank', ' \n ', '晴天', false],
    ['a sung line', '[00:01.00]故事的小黄花', '晴天', true],
    ['credits only', '[00:00.00]作词：周杰伦\n[00:01.00]作曲 : 周杰伦', '晴天', false],
    ['credits only for an accompaniment title', '作词：a\n作曲：b', '晴天 (伴奏)', false],
    ['placeholder for a song', '[00:00]纯音乐，请欣赏', '晴天', false],
    ['placeholder for an instrumental title', '[00:00]纯音乐，请欣赏', '晴天 (伴奏)', true],
    ['placeholder inside a line', '本歌曲暂无歌词！', 'x', false],
    ['english credits then a line', '[00:00]Composer: X\n[00:05]Hello there', 'x', true],
    ['instrumental placeholder in english', 'Instrumental', 'Karaoke Version', true],
    // A line is judged once its tags are gone; one of symbols only is still a line.
    ['a line of symbols', '[00:00.00]作词：a\n[00:04.00]♪ ♪', '晴天', true],
    ['tag lines only', '[ti:晴天]\n[00:01.00]', '晴天', false],
  ])('%s', (_, lyric, title, expected) => {
    expect(isUsableLyric(lyric, title)).toBe(expected);
  });
});
