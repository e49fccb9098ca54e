// Files and web addresses dropped on a player window replace its medium and playlist. The host hands
// the window the new record ("ovidra:playback-window-media-updated"), which the player follows. A
// dropped local file then has its poster looked up the way the main window does, and what is found
// goes to the player window's own poster handling through the returned feed.
import { useEffect, useState } from 'react';
import { currentWindow } from '../lib/bridge/window-ops';
import { commandErrorText } from '../lib/commands/errors';
import { replacePlaybackWindowMedia } from '../lib/commands/playback';
import type { MediaItem } from '../lib/media/media-item';
import { sortPlaylist } from '../lib/media/playlist';
import type { RecentEntry } from '../lib/storage/recent-entry';
import type { PosterFeed, PosterTaker } from '../features/player/PlayerWindow';
import { useLatest } from '../hooks/useLatest';
import { LOCAL_MISSING, localPathPlay, openRequestOf, URL_UNPLAYABLE } from './local-items';
import { findLocalPoster } from './local-poster';

const replaceWith = (item: MediaItem, list: readonly MediaItem[]) =>
  replacePlaybackWindowMedia({ ...item, playlist: sortPlaylist([...list, item]) });

function posterFeed(): { feed: PosterFeed; take: PosterTaker } {
  const takers = new Set<PosterTaker>();
  return {
    feed: (taker) => {
      takers.add(taker);
      return () => void takers.delete(taker);
    },
    take: (item, image, origin) => takers.forEach((taker) => taker(item, image, origin)),
  };
}

export function usePlayerWindowDrops(recent: readonly RecentEntry[]): PosterFeed {
  const known = useLatest(recent);
  const [posters] = useState(posterFeed);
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
        else if (opened) {
          await replaceWith(opened.item, opened.list).catch(() => {});
          const found = opened.item.path ? await findLocalPoster(opened.item.path, false) : null;
          if (found) posters.take(opened.item, found.poster, found.origin);
        }
      }
    };
    const drops = currentWindow.onFileDrop((paths) => {
      queue = queue.then(() => handle(paths));
    });
    return () =>
      void drops.then(
        (unsubscribe) => unsubscribe(),
        () => {},
      );
  }, [known, posters]);
  return posters.feed;
}
