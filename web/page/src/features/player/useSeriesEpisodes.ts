// How many episodes the current series has, as the series prompt counts them: its rows that may be
// episodes (videos, not disc images) and open as video. A local file counts once the poster
// extractor finds a picture in it (kept per path for the page's lifetime, and the extractor caches
// the picture, so a folder is looked at once); the playing item and cloud files count by their
// rows. null until the local files have been looked at, which waits until the playing item has
// shown itself (`opened`): the extractor reading the folder held its first picture back.
import { useEffect, useState } from 'react';
import { getLocalMediaPoster } from '../../lib/commands/local';
import { seriesKeyOf } from '../../lib/media/media-item';
import { isEpisodeCandidate, type PlaylistRow } from './playlist-rules';

const opensAsVideo = new Map<string, Promise<boolean>>();

function looksAt(path: string): Promise<boolean> {
  let answer = opensAsVideo.get(path);
  if (!answer) {
    answer = getLocalMediaPoster(path).then(
      (poster) => !!poster,
      () => false,
    );
    opensAsVideo.set(path, answer);
  }
  return answer;
}

export function useSeriesEpisodes(
  rows: readonly PlaylistRow[],
  currentId: string,
  seriesKey: string | null,
  opened: boolean,
) {
  const episodes = seriesKey
    ? rows.filter((row) => seriesKeyOf(row.item) === seriesKey && isEpisodeCandidate(row.item))
    : [];
  const key = [currentId, ...episodes.map((row) => row.id)].join('\n');
  const [counted, setCounted] = useState<{ key: string; count: number } | null>(null);
  useEffect(() => {
    if (!opened) return;
    let live = true;
    // One file after another: the playing item's own reading goes first.
    void (async () => {
      let count = 0;
      for (const row of episodes) {
        const local = row.id !== currentId && !!row.item.path;
        if (!local || (await looksAt(row.item.path as string))) count += 1;
        if (!live) return;
      }
      setCounted({ key, count });
    })();
    return () => {
      live = false;
    };
    // The rows are new on every render; their identities are what the count depends on.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, currentId, opened]);
  return counted?.key === key ? counted.count : null;
}
