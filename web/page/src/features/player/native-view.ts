// Keeps the host's native video view under the page in step with the page's layout: visible while
// in use, its rectangle on the artwork element, the fit mode as gravity, and the colour controls.
// The page turns transparent over it once the view reports a presented frame.
import { useEffect, useRef, type RefObject } from 'react';
import { useLatest } from '../../hooks/useLatest';
import * as core from '../../lib/commands/playback';
import { commandErrorText } from '../../lib/commands/errors';

export type FitMode = '适应' | '填充' | '拉伸';

export interface ColorAdjustments {
  brightness: number;
  contrast: number;
  saturation: number;
  hue: number;
}

export const GRAVITY: Record<FitMode, 0 | 1 | 2> = { 适应: 0, 填充: 1, 拉伸: 2 };

/** The rectangle sent to the host: three decimals, never negative. */
export function viewRect(rect: {
  x: number;
  y: number;
  width: number;
  height: number;
}): [number, number, number, number] {
  const round = (value: number) => Math.max(0, Math.round(value * 1000) / 1000);
  return [round(rect.x), round(rect.y), round(rect.width), round(rect.height)];
}

/** What the native view's colour controls take for the page's adjustments. */
export const nativeColors = (colors: ColorAdjustments): [number, number, number, number] => [
  colors.brightness / 100,
  1 + colors.contrast / 100,
  1 + colors.saturation / 100,
  colors.hue,
];

export function useNativeView(options: {
  inUse: boolean;
  artwork: RefObject<HTMLElement | null>;
  mediaKey: string;
  fitMode: FitMode;
  colors: ColorAdjustments;
  nativeFrame: boolean;
  layoutKey: string;
  onError: (text: string) => void;
}): void {
  const { inUse, artwork, mediaKey, fitMode, colors, nativeFrame, layoutKey, onError } = options;
  const report = useLatest(onError);

  useEffect(() => {
    if (!inUse) return;
    core.setNativeVideoVisible(true).catch(() => {});
    return () => void core.setNativeVideoVisible(false).catch(() => {});
  }, [inUse]);

  // The rectangle: at most once per animation frame, only when it changed.
  const sent = useRef('');
  useEffect(() => {
    const element = artwork.current;
    if (!inUse || !element) return;
    let frame = 0;
    const sync = () => {
      frame = 0;
      const rect = viewRect(element.getBoundingClientRect());
      const key = rect.join(',');
      if (key === sent.current) return;
      sent.current = key;
      core.setNativeVideoFrame(...rect).catch((error) => {
        sent.current = '';
        report.current(commandErrorText(error, '同步视频画面区域失败'));
      });
    };
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(sync);
    };
    schedule();
    const observer = new ResizeObserver(schedule);
    observer.observe(element);
    if (element.parentElement) observer.observe(element.parentElement);
    window.addEventListener('resize', schedule);
    return () => {
      cancelAnimationFrame(frame);
      observer.disconnect();
      window.removeEventListener('resize', schedule);
      sent.current = '';
    };
  }, [inUse, artwork, layoutKey, report]);

  useEffect(() => {
    if (!inUse) return;
    core
      .setNativeVideoGravity(GRAVITY[fitMode])
      .catch((error) => report.current(commandErrorText(error, '同步原生画面比例失败')));
  }, [inUse, fitMode, mediaKey, report]);

  const { brightness, contrast, saturation, hue } = colors;
  useEffect(() => {
    if (!inUse) return;
    const timer = setTimeout(() => {
      core
        .setNativeVideoColorAdjustments(...nativeColors({ brightness, contrast, saturation, hue }))
        .catch((error) => report.current(commandErrorText(error, '同步画面颜色失败')));
    }, 40);
    return () => clearTimeout(timer);
  }, [inUse, brightness, contrast, saturation, hue, report]);

  const active = inUse && nativeFrame;
  useEffect(() => {
    if (!active) return;
    document.documentElement.classList.add('native-video-active');
    return () => document.documentElement.classList.remove('native-video-active');
  }, [active]);
}
