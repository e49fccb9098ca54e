import { describe, expect, it } from 'vitest';
import { guestOffset } from './MusicGuest';

describe('the signed-out showcase', () => {
  it.each([
    [0, 0, 0],
    [1, 0, 1],
    [3, 0, 3],
    [4, 0, -3],
    [6, 0, -1],
    [0, 6, 1],
    [2, 5, -3],
    [5, 1, -3],
  ])('card %i with card %i active sits at %i', (index, active, offset) => {
    expect(guestOffset(index, active)).toBe(offset);
  });
});
