import { describe, expect, it } from 'vitest';
import { GRAVITY, nativeColors, viewRect } from './native-view';

describe('the native view follows the page', () => {
  it('sends the artwork rectangle rounded to three decimals and never negative', () => {
    expect(viewRect({ x: 10.12345, y: -0.4, width: 1279.99951, height: 720 })).toEqual([10.123, 0, 1280, 720]);
  });

  it('maps the fit modes and colour controls to what the view takes', () => {
    expect([GRAVITY['适应'], GRAVITY['填充'], GRAVITY['拉伸']]).toEqual([0, 1, 2]);
    expect(nativeColors({ brightness: 0, contrast: 0, saturation: 0, hue: 0 })).toEqual([0, 1, 1, 0]);
    expect(nativeColors({ brightness: -50, contrast: 25, saturation: -100, hue: 180 })).toEqual([-0.5, 1.25, 0, 180]);
  });
});
