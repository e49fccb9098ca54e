import { describe, expect, it } from 'vitest';
import { isWebUrl } from './web-url';

describe('isWebUrl', () => {
  it.each([
    ['http://host/a', true],
    ['https://host/a', true],
    ['HTTP://host/a', true],
    ['HtTpS://host', true],
    ['ftp://host/a', false],
    ['http:/x', false],
    ['http:x', false],
    ['', false],
    ['httpx://host', false],
    [' http://host', false],
    ['asset://localhost/a.jpg', false],
    ['file:///tmp/http://x', false],
  ])('%j → %s', (text, web) => {
    expect(isWebUrl(text)).toBe(web);
  });
});
