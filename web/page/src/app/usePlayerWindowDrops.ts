// Files and web addresses dropped on a player window replace its medium and playlist. The host hands
// the window the new record ("ovidra:playback-window-media-updated"), which the player follows.
import { useEffect } from 'react';
import { currentWindow } from '../lib/bridge/window-ops';
import { commandErrorText } from '../lib/commands/errors';
import { replacePlaybackWindowMedia } from '../lib/commands/playback';
import type { MediaItem } from '../lib/media/media-item';
import { sortPlaylist } from '../lib/media/playlist';
import type { RecentEntry } from '../lib/storage/recent-entry';
import { useLatest } from '../hooks/useLatest';
import { LOCAL_MISSING, localPathPlay, openRequestOf, URL_UNPLAYABLE } from './local-items';

const replaceWith = (item: MediaItem, list: readonly MediaItem[]) =>
  replacePlaybackWindowMedia({ ...item, playlist: sortPlaylist([...list, item]) });

export function usePlayerWindowDrops(recent: readonly RecentEntry[]) {
  const known = useLatest(recent);
  useEffect(() => {
    let queue = Promise.resolve();
    const handle = async (texts: string[]) => {
      const request = openRequestOf(texts);
      if (!request) return;
      if ('refusal' in request) {
        window.alert(request.refusal);
      } else if ('media' in request) {
        await replaceWith(request.media, []).catch((error) => window.alert(commandErrorText(error, URL_UNPLAYABLE)));
      } else {
        const opened = await localPathPlay(request.paths[0], request.paths, known.current);
        if (opened === 'missing') window.alert(LOCAL_MISSING);
        else if (opened) await replaceWith(opened.item, opened.list).catch(() => {});
      }
    };
    const drops = currentWindow.onFileDrop((paths) => {
      queue = queue.then(() => handle(paths));
    });
    return () => void drops.then((unsubscribe) => unsubscribe(), () => {});
  }, [known]);
}
