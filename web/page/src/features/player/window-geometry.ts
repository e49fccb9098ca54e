// The player window's size and aspect for a new video: the first video of a window follows the
// window mode of the settings (fit the window to it, or full screen); later ones only set the aspect.
import type { WindowMode } from '../../lib/storage/general-settings';

export type GeometryStep = 'leave-fullscreen' | 'configure' | 'configure-resize' | 'enter-fullscreen';

const ASPECT_EPSILON = 0.0001;

/** The steps for a video size, or null when its aspect is the one already configured. */
export function geometrySteps(
  lastAspect: number | null,
  width: number,
  height: number,
  mode: WindowMode,
  fullscreen: boolean,
): GeometryStep[] | null {
  if (!(width > 0) || !(height > 0)) return null;
  const aspect = width / height;
  if (lastAspect !== null && Math.abs(aspect - lastAspect) < ASPECT_EPSILON) return null;
  if (lastAspect !== null) return ['configure'];
  const steps: GeometryStep[] = [];
  if (fullscreen && mode !== 'fullscreen') steps.push('leave-fullscreen');
  steps.push(mode === 'fit-video' ? 'configure-resize' : 'configure');
  if (mode === 'fullscreen' && !fullscreen) steps.push('enter-fullscreen');
  return steps;
}
