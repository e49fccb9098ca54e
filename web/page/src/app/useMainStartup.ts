// The main window's background start-up work: the stored hardware-decode choice, the migration
// report, the library index for the search, the music snapshot while signed in, and the open
// arguments handed to the program (strictly one batch after another).
import { useEffect, useRef, useState } from 'react';
import { listenEvent } from '../lib/bridge/bridge';
import { currentWindow } from '../lib/bridge/window-ops';
import type { SessionSnapshot } from '../lib/commands/cloud';
import { loadLibrarySnapshot, type LibraryEntry } from '../lib/commands/library';
import { dropMusicSnapshot, loadMusicSnapshot } from '../lib/commands/music';
import { setHardwareAccelerationEnabled } from '../lib/commands/playback';
import { getMigrationStatus, takeOpenArguments, type MigrationStatus } from '../lib/commands/shell';
import type { MediaItem } from '../lib/media/media-item';
import { readHardwareAcceleration } from '../lib/storage/general-settings';
import { afterFirstPaint } from './after-first-paint';
import { openRequestOf } from './local-items';
import { useLatest } from '../hooks/useLatest';

export function useMainStartup(
  session: SessionSnapshot,
  openLocalPath: (path: string, siblings: string[]) => Promise<void>,
  openMedia: (item: MediaItem, list: MediaItem[]) => Promise<void>,
) {
  const [migration, setMigration] = useState<MigrationStatus | null>(null);
  const [libraryEntries, setLibraryEntries] = useState<LibraryEntry[]>([]);
  const [libraryLoaded, setLibraryLoaded] = useState(false);
  const openPath = useLatest(openLocalPath);
  const openItem = useLatest(openMedia);

  // None of these is shown by the first view: they wait until it is on screen.
  useEffect(
    () =>
      afterFirstPaint(() => {
        setHardwareAccelerationEnabled(readHardwareAcceleration()).catch(() => {});
        getMigrationStatus().then(setMigration, () => setMigration(null));
        loadLibrarySnapshot()
          .then(
            (snapshot) => setLibraryEntries(snapshot.entries ?? []),
            () => setLibraryEntries([]),
          )
          .finally(() => setLibraryLoaded(true));
      }),
    [],
  );

  // Open arguments and dropped files: a web address opens alone; else local media paths open with
  // their siblings.
  useEffect(() => {
    let queue = Promise.resolve();
    const handle = async (texts: string[]) => {
      const request = openRequestOf(texts);
      if (!request) return;
      if ('paths' in request) await openPath.current(request.paths[0], request.paths);
      else if ('refusal' in request) window.alert(request.refusal);
      else await openItem.current(request.media, [request.media]);
    };
    const step = (texts: string[]) => {
      queue = queue.then(async () => {
        const pending = await takeOpenArguments().catch(() => [] as string[]);
        await handle([...texts, ...pending]);
      });
    };
    step([]);
    const events = listenEvent<unknown>('ovidra:open-arguments', (event) => {
      if (Array.isArray(event.payload)) step(event.payload.filter((text): text is string => typeof text === 'string'));
    });
    const drops = currentWindow.onFileDrop((paths) => {
      queue = queue.then(() => handle(paths));
    });
    return () => {
      for (const subscription of [events, drops])
        subscription.then(
          (unsubscribe) => unsubscribe(),
          () => {},
        );
    };
  }, [openPath, openItem]);

  // The music snapshot is fetched in idle time while signed in and dropped when the user changes.
  const userId = session.state === 'signedIn' ? session.profile?.userId?.trim() || 'pending' : null;
  const lastUser = useRef<string | null>(null);
  useEffect(() => {
    if (userId === null) {
      dropMusicSnapshot();
      lastUser.current = null;
      return;
    }
    if (lastUser.current !== userId) dropMusicSnapshot();
    lastUser.current = userId;
    const prefetch = () => void loadMusicSnapshot().catch(() => {});
    if ('requestIdleCallback' in window) {
      const handle = window.requestIdleCallback(prefetch, { timeout: 1500 });
      return () => window.cancelIdleCallback(handle);
    }
    const timer = setTimeout(prefetch, 500);
    return () => clearTimeout(timer);
  }, [userId]);

  return { migration, libraryEntries, libraryLoaded, setLibraryEntries };
}
