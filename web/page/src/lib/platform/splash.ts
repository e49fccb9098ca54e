// The start-up splash of the main window: shown at least 800 ms in all (640 ms before its 160 ms
// fade starts), however fast the root renders. A player window removes it at once.
import { pageFlags } from './flags';

const MINIMUM_BEFORE_FADE_MS = 640;
const FADE_MS = 160;

let began = false;
let startedAt = 0;
let dismissing = false;

const splash = () => document.getElementById('startup-splash');
const reducedMotion = () => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;

export function beginStartupSplash(): void {
  if (began) return;
  began = true;
  if (pageFlags.isPlayerWindow) {
    splash()?.remove();
    return;
  }
  startedAt = performance.now();
  document.documentElement.classList.add('startup-active');
}

function dismiss(): void {
  const waited = performance.now() - startedAt;
  if (waited < MINIMUM_BEFORE_FADE_MS) {
    setTimeout(dismiss, MINIMUM_BEFORE_FADE_MS - waited);
    return;
  }
  document.documentElement.classList.add('startup-ready');
  if (reducedMotion()) splash()?.remove();
  else setTimeout(() => splash()?.remove(), FADE_MS);
}

export function finishStartupSplash(): void {
  if (pageFlags.isPlayerWindow || dismissing) return;
  dismissing = true;
  requestAnimationFrame(dismiss);
}
