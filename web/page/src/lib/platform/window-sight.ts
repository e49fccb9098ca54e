// Whether the main window is in the user's sight. It is not while it is hidden or minimised, nor
// while a video plays in a player window in front of it: the main window has lost the focus and a
// video's progress report (a player sends one every 5 s of playback) came in lately. Decorative
// motion nobody can see waits meanwhile (the root element carries "is-out-of-sight" for the
// stylesheets, `useWindowInSight` tells the views); the page's own work goes on.
import { useSyncExternalStore } from 'react';
import { listenEvent } from '../bridge/bridge';

// Past a report's 5 s rhythm with room for a loaded machine: longer without one, the video has
// paused or ended.
export const PLAYING_REPORT_MS = 8000;
export const OUT_OF_SIGHT_CLASS = 'is-out-of-sight';

export interface SightState {
  hidden: boolean;
  focused: boolean;
  // When the last video progress report arrived (ms), or null.
  videoReportAt: number | null;
}

export function inSight(state: SightState, now: number): boolean {
  if (state.hidden) return false;
  if (state.focused || state.videoReportAt === null) return true;
  return now - state.videoReportAt >= PLAYING_REPORT_MS;
}

let shown = true;
const watchers = new Set<() => void>();

function subscribe(watcher: () => void): () => void {
  watchers.add(watcher);
  return () => void watchers.delete(watcher);
}

export function useWindowInSight(): boolean {
  return useSyncExternalStore(
    subscribe,
    () => shown,
    () => true,
  );
}

/** Follows the main window's visibility, focus and the players' reports; returns the stop. */
export function startWindowSight(): () => void {
  const state: SightState = {
    hidden: document.visibilityState === 'hidden',
    focused: document.hasFocus(),
    videoReportAt: null,
  };
  let recheck = 0;
  const update = () => {
    window.clearTimeout(recheck);
    const now = Date.now();
    const next = inSight(state, now);
    // Back in sight once the reports have stopped for long enough.
    if (!next && !state.hidden && state.videoReportAt !== null)
      recheck = window.setTimeout(update, state.videoReportAt + PLAYING_REPORT_MS - now);
    if (next === shown) return;
    shown = next;
    document.documentElement.classList.toggle(OUT_OF_SIGHT_CLASS, !shown);
    for (const watcher of [...watchers]) watcher();
  };
  const onFocus = () => ((state.focused = true), update());
  const onBlur = () => ((state.focused = false), update());
  const onVisibility = () => ((state.hidden = document.visibilityState === 'hidden'), update());
  window.addEventListener('focus', onFocus);
  window.addEventListener('blur', onBlur);
  document.addEventListener('visibilitychange', onVisibility);
  const reports = listenEvent<{ kind?: unknown }>('ovidra:recent-updated', (event) => {
    if (event.payload?.kind !== '视频') return;
    state.videoReportAt = Date.now();
    update();
  });
  update();
  return () => {
    window.removeEventListener('focus', onFocus);
    window.removeEventListener('blur', onBlur);
    document.removeEventListener('visibilitychange', onVisibility);
    window.clearTimeout(recheck);
    reports.then(
      (stop) => stop(),
      () => {},
    );
    shown = true;
    document.documentElement.classList.remove(OUT_OF_SIGHT_CLASS);
    for (const watcher of [...watchers]) watcher();
  };
}
