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
