// The player window's close: the video flow or the music flow (with its exit dialog), replaced
// when the item's kind changes.
import { useEffect, useMemo, useState } from 'react';
import { useLatest } from '../../hooks/useLatest';
import { emitToWindow } from '../../lib/bridge/bridge';
import { currentWindow } from '../../lib/bridge/window-ops';
import { pageFlags } from '../../lib/platform/flags';
import { mergeMusicWindowCloseAction, readGeneralSettings } from '../../lib/storage/general-settings';
import { musicCloseFlow, videoCloseFlow } from './close-flow';
import { playerLifetime } from './window-player';

export interface CloseHost {
  isMusic: boolean;
  saveProgress: () => Promise<void>;
  /** Cancels the AI subtitle request running now, if any. */
  cancelAi: () => void;
  setErrorLine: (text: string) => void;
}

export function usePlayerClose({ isMusic, saveProgress, cancelAi, setErrorLine }: CloseHost) {
  const [exitOpen, setExitOpen] = useState(false);
  const cancel = useLatest(cancelAi);
  const musicClose = useMemo(
    () =>
      musicCloseFlow({
        saveProgress,
        releaseCore: () => playerLifetime.release(),
        hide: currentWindow.hide,
        show: currentWindow.show,
        notifyMain: (mode) => emitToWindow('main', 'ovidra:music-playback-window', { mode }),
        destroy: currentWindow.destroy,
        remember: mergeMusicWindowCloseAction,
        closeAction: () => readGeneralSettings().musicWindowCloseAction,
        dialog: setExitOpen,
        onFailure: setErrorLine,
      }),
    [saveProgress, setErrorLine, setExitOpen],
  );
  useEffect(() => {
    // The television layout's player is a page of the main window, whose close is the exit sequence.
    if (pageFlags.isTvLayout) return;
    const close = isMusic
      ? musicClose.requested
      : videoCloseFlow(
          {
            cancelAi: () => cancel.current(),
            saveProgress,
            releaseCore: () => playerLifetime.release(),
            destroy: currentWindow.destroy,
          },
          setErrorLine,
        );
    const subscription = currentWindow.onCloseRequested(() => void close());
    subscription.catch(() => setErrorLine(isMusic ? '无法监听音乐窗口关闭事件' : '无法监听视频窗口关闭事件'));
    return () =>
      void subscription.then(
        (stop) => stop(),
        () => {},
      );
  }, [isMusic, musicClose, saveProgress, cancel, setErrorLine]);
  return { exitOpen, setExitOpen, musicClose };
}
