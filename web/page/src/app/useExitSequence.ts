// Closing the main window: the last playback window flushes its progress (at most 2 s), the recent
// history is emptied when the settings ask for it, then the program exits. Runs once.
import { useEffect, useRef } from 'react';
import { emitToWindow, isInsideApp, listenEvent } from '../lib/bridge/bridge';
import { currentWindow } from '../lib/bridge/window-ops';
import { writeClientState } from '../lib/commands/local';
import { exitApplication } from '../lib/commands/shell';
import { readGeneralSettings } from '../lib/storage/general-settings';
import { pageStorage, removeKey } from '../lib/storage/local-store';
import { LEGACY_RECENT_KEY, RECENT_FILE, type RecentList } from './useRecentList';
import { useLatest } from '../hooks/useLatest';

const FLUSH_WAIT_MS = 2000;

async function flushPlaybackWindow(label: string): Promise<void> {
  const requestId = `${Date.now()}-${Math.random().toString(36).slice(2)}`;
  let unsubscribe: (() => void) | null = null;
  try {
    await new Promise<void>((resolve) => {
      const timer = setTimeout(resolve, FLUSH_WAIT_MS);
      const done = () => {
        clearTimeout(timer);
        resolve();
      };
      listenEvent<{ requestId?: string }>('ovidra:playback-progress-flushed', (event) => {
        if (event.payload?.requestId === requestId) done();
      })
        .then((stop) => {
          unsubscribe = stop;
          return emitToWindow(label, 'ovidra:playback-progress-flush-request', { requestId });
        })
        .catch(done);
    });
  } finally {
    (unsubscribe as (() => void) | null)?.();
  }
}

export function useExitSequence(playbackWindowLabel: string | null, recent: RecentList): void {
  const running = useRef(false);
  const label = useLatest(playbackWindowLabel);
  // The list object is new on every render: subscribing on it would drop and renew the close
  // handler on each update (a player's progress report every few seconds), with a gap between.
  const change = recent.change;

  useEffect(() => {
    const subscription = currentWindow.onCloseRequested(async () => {
      if (running.current) return;
      running.current = true;
      if (label.current && isInsideApp()) await flushPlaybackWindow(label.current);
      if (readGeneralSettings().clearHistoryOnExit) {
        change(() => [], true);
        removeKey(pageStorage(), LEGACY_RECENT_KEY);
        await writeClientState(RECENT_FILE, []).catch(() => {});
      }
      await exitApplication().catch(() => currentWindow.destroy().catch(() => {}));
    });
    return () => {
      subscription.then(
        (unsubscribe) => unsubscribe(),
        () => {},
      );
    };
  }, [change, label]);
}
