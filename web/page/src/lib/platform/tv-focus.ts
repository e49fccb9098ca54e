// Directional focus for the television layout: the best candidate in a direction within a cone
// that widens with distance.
export type Direction = 'left' | 'right' | 'up' | 'down';

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

const CANDIDATES = [
  'button:not([disabled])',
  'a[href]',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(', ');

// The index of the best box from `current` in `direction`, or -1 when none is eligible.
export function bestCandidate(current: Box, others: readonly Box[], direction: Direction): number {
  const cx = current.left + current.width / 2;
  const cy = current.top + current.height / 2;
  let best = -1;
  let bestScore = Infinity;
  others.forEach((box, index) => {
    const dx = box.left + box.width / 2 - cx;
    const dy = box.top + box.height / 2 - cy;
    const primary = direction === 'left' ? -dx : direction === 'right' ? dx : direction === 'up' ? -dy : dy;
    const cross = direction === 'left' || direction === 'right' ? Math.abs(dy) : Math.abs(dx);
    const limit = 0.8 * primary + 0.4 * Math.min(current.width, current.height);
    if (primary <= 4 || cross > limit) return;
    const score = 1.5 * primary + 2.2 * cross + 0.08 * Math.hypot(dx, dy);
    if (score < bestScore) {
      bestScore = score;
      best = index;
    }
  });
  return best;
}

function usable(element: HTMLElement): boolean {
  if (element.closest('[aria-hidden="true"], [inert]')) return false;
  if (element.getAttribute('aria-disabled') === 'true') return false;
  const style = getComputedStyle(element);
  if (style.display === 'none' || style.visibility === 'hidden') return false;
  const box = element.getBoundingClientRect();
  return box.width > 0 && box.height > 0;
}

function candidates(): HTMLElement[] {
  const shell = document.querySelector('.app-shell');
  if (!shell) return [];
  return Array.from(shell.querySelectorAll<HTMLElement>(CANDIDATES)).filter(usable);
}

export function focusTvTarget(selector?: string): boolean {
  const target =
    (selector ? document.querySelector<HTMLElement>(selector) : null) ??
    document.querySelector<HTMLElement>('[data-tv-autofocus]') ??
    candidates()[0] ??
    null;
  if (!target) return false;
  target.focus({ preventScroll: true });
  return true;
}

export function moveTvFocus(direction: Direction): boolean {
  const all = candidates();
  if (all.length === 0) return false;
  const current = document.activeElement;
  if (!(current instanceof HTMLElement) || !all.includes(current)) return focusTvTarget();
  const others = all.filter((element) => element !== current);
  const index = bestCandidate(
    current.getBoundingClientRect(),
    others.map((element) => element.getBoundingClientRect()),
    direction,
  );
  if (index < 0) return false;
  others[index].focus({ preventScroll: true });
  others[index].scrollIntoView({ block: 'nearest', inline: 'nearest' });
  return true;
}
