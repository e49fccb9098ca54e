// The player window's keyboard: which key does what, and which key events are left alone.

export type PlayerKeyAction =
  | 'toggle'
  | 'seek-back'
  | 'seek-forward'
  | 'previous'
  | 'next'
  | 'rate-up'
  | 'rate-down'
  | 'rate-reset'
  | 'pin-controls'
  | 'panel-subtitle'
  | 'panel-picture'
  | 'panel-playback'
  | 'playlist'
  | 'fullscreen'
  | 'fit'
  | 'screenshot'
  | 'play-mode'
  | 'mute'
  | 'volume-up'
  | 'volume-down'
  | 'subtitle-display'
  | 'subtitle-earlier'
  | 'subtitle-later'
  | 'help'
  | 'escape';

const PLAIN: Record<string, PlayerKeyAction> = {
  Space: 'toggle',
  KeyK: 'toggle',
  MediaPlayPause: 'toggle',
  ArrowLeft: 'seek-back',
  ArrowRight: 'seek-forward',
  ArrowUp: 'previous',
  ArrowDown: 'next',
  Equal: 'rate-up',
  NumpadAdd: 'rate-up',
  Minus: 'rate-down',
  NumpadSubtract: 'rate-down',
  Digit0: 'rate-reset',
  KeyS: 'pin-controls',
  KeyZ: 'panel-subtitle',
  KeyH: 'panel-picture',
  KeyB: 'panel-playback',
  KeyL: 'playlist',
  KeyQ: 'fullscreen',
  KeyF: 'fullscreen',
  KeyP: 'fit',
  KeyJ: 'screenshot',
  KeyX: 'play-mode',
  KeyY: 'mute',
  KeyM: 'mute',
  // The keyboard's own volume keys, as in any desktop player.
  AudioVolumeUp: 'volume-up',
  AudioVolumeDown: 'volume-down',
  AudioVolumeMute: 'mute',
  KeyC: 'subtitle-display',
  Escape: 'escape',
  Backspace: 'escape',
};

const SHIFTED: Record<string, PlayerKeyAction> = {
  Comma: 'subtitle-earlier',
  Period: 'subtitle-later',
  Slash: 'help',
};

const REPEATING = new Set([
  'ArrowLeft',
  'ArrowRight',
  'Equal',
  'Minus',
  'NumpadAdd',
  'NumpadSubtract',
  'Comma',
  'Period',
  'AudioVolumeUp',
  'AudioVolumeDown',
]);

export interface KeyInput {
  code: string;
  shiftKey: boolean;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  repeat: boolean;
  defaultPrevented: boolean;
  /** The event came from an input, text area, select, link or editable element. */
  inField: boolean;
}

/** The action of a key, or null when the key is left to the page (its default not prevented). */
export function playerKeyAction(key: KeyInput): PlayerKeyAction | null {
  if (key.defaultPrevented || key.metaKey || key.ctrlKey || key.altKey) return null;
  if (key.inField && key.code !== 'Escape') return null;
  if (key.repeat && !REPEATING.has(key.code)) return null;
  if (key.code in SHIFTED) return key.shiftKey ? (SHIFTED[key.code] ?? null) : null;
  return PLAIN[key.code] ?? null;
}

export function isFieldTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest('input, textarea, select, a[href]')) return true;
  return target instanceof HTMLElement && target.isContentEditable;
}

/** The subtitle offset one step earlier or later, within −1..1, rounded to 0.1. */
export const shiftSubtitleOffset = (offset: number, step: number) =>
  Math.round(Math.min(1, Math.max(-1, offset + step)) * 10) / 10;

export const RATE_STEPS = [0.5, 0.75, 1, 1.25, 1.5, 2, 2.5, 3];

/** The rate one step up or down from the entry nearest the current rate (the first on ties). */
export function stepRate(rate: number, direction: 1 | -1): number {
  let nearest = 0;
  RATE_STEPS.forEach((entry, index) => {
    if (Math.abs(entry - rate) < Math.abs((RATE_STEPS[nearest] ?? 1) - rate)) nearest = index;
  });
  return RATE_STEPS[Math.min(RATE_STEPS.length - 1, Math.max(0, nearest + direction))] ?? rate;
}

/** The volume one step (5 %) up or down, within 0..1. */
export const stepVolume = (volume: number, direction: 1 | -1) =>
  Math.round(Math.min(1, Math.max(0, volume + direction * 0.05)) * 100) / 100;
