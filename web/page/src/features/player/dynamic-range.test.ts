import { describe, expect, it } from 'vitest';
import { dynamicRangeName } from './dynamic-range';

describe('the dynamic range a video is named by', () => {
  it.each([
    [{ displaySemantic: 2 }, 'HDR10'],
    [{ displaySemantic: 4 }, 'HLG'],
    [{ displaySemantic: 3, dolbyVisionProfile: 8 }, '杜比视界 P8'],
    [{ displaySemantic: 3, dolbyVisionProfile: 0 }, '杜比视界'],
    [{ displaySemantic: 1 }, null],
    [{ displaySemantic: 0 }, null],
  ])('%j reads %s', (renderContract, name) => expect(dynamicRangeName({ renderContract })).toBe(name));

  it('names nothing before the core has a render contract', () => {
    expect(dynamicRangeName(null)).toBeNull();
    expect(dynamicRangeName({})).toBeNull();
  });
});
