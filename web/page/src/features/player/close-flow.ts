// Closing a video window: the progress report and the core release each get a bounded time, so a
// slow step never keeps the window open.

export const PROGRESS_RACE_MS = 700;
export const RELEASE_RACE_MS = 1200;

/** Settles when the promise settles or after `ms`, whichever comes first; failures count as done. */
export function raceTimeout(work: Promise<unknown>, ms: number): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    work.then(
      () => {
        clearTimeout(timer);
        resolve();
      },
      () => {
        clearTimeout(timer);
        resolve();
      },
    );
  });
}

export interface CloseSteps {
  cancelAi: () => void;
  saveProgress: () => Promise<unknown>;
  releaseCore: () => Promise<unknown>;
  destroy: () => Promise<void>;
}

/** Runs the close once at a time; a failure to destroy allows another attempt. */
export function videoCloseFlow(steps: CloseSteps, onFailure: (text: string) => void) {
  let closing = false;
  return async function close(): Promise<void> {
    if (closing) return;
    closing = true;
    try {
      steps.cancelAi();
      await raceTimeout(steps.saveProgress(), PROGRESS_RACE_MS);
      await raceTimeout(steps.releaseCore(), RELEASE_RACE_MS);
      await steps.destroy();
    } catch {
      closing = false;
      onFailure('关闭视频播放窗口失败');
    }
  };
}

export type MusicCloseAction = 'ask' | 'stop' | 'mini';

export interface MusicCloseSteps {
  saveProgress: () => Promise<unknown>;
  releaseCore: () => Promise<unknown>;
  hide: () => Promise<void>;
  show: () => Promise<void>;
  /** Tells the main window's music bar: "mini" (it drives the hidden window) or "closed". */
  notifyMain: (mode: 'mini' | 'closed') => Promise<void>;
  destroy: () => Promise<void>;
  remember: (action: MusicCloseAction) => void;
  closeAction: () => MusicCloseAction;
  /** Shows or hides the close dialog. */
  dialog: (open: boolean) => void;
  onFailure: (text: string) => void;
}

/**
 * Closing a music window: by the remembered choice, or by asking; "mini" hides the window and
 * hands control to the main window's music bar, "stop" saves the progress, releases the core
 * player (each in bounded time) and destroys the window.
 */
export function musicCloseFlow(steps: MusicCloseSteps) {
  let closing = false;

  const mini = async (remember: boolean) => {
    steps.dialog(false);
    try {
      await steps.hide();
      try {
        await steps.notifyMain('mini');
      } catch (error) {
        await steps.show().catch(() => {});
        throw error;
      }
      if (remember) steps.remember('mini');
    } catch {
      steps.dialog(true);
      steps.onFailure('切换迷你播放失败');
    }
  };

  const stop = async (remember: boolean) => {
    if (closing) return;
    closing = true;
    steps.dialog(false);
    try {
      await raceTimeout(steps.saveProgress(), PROGRESS_RACE_MS);
      await raceTimeout(steps.releaseCore(), RELEASE_RACE_MS);
      await steps.notifyMain('closed').catch(() => {});
      if (remember) steps.remember('stop');
      await steps.destroy();
    } catch {
      if (remember) steps.remember('ask');
      closing = false;
      steps.dialog(true);
      steps.onFailure('关闭音乐播放窗口失败');
    }
  };

  const requested = () => {
    if (closing) return;
    const action = steps.closeAction();
    if (action === 'stop') void stop(false);
    else if (action === 'mini') void mini(false);
    else steps.dialog(true);
  };

  return { requested, mini, stop };
}
