// Playlist order and the labels of its items.
import { mediaIdentity, type MediaItem } from './media-item';
import { cleanMediaTitle, commonTitlePrefix, parseEpisode, removeReleaseTail, stripMediaExtension } from './titles';

const titleCollator = new Intl.Collator('zh-CN', { numeric: true, sensitivity: 'base' });

type Titled = Pick<MediaItem, 'path' | 'cloudPickCode' | 'src' | 'title'>;

/** The first item of each identity, in the given order. */
export function uniquePlaylist<T extends Titled>(items: readonly T[]): T[] {
  const seen = new Set<string>();
  return items.filter((item) => {
    const identity = mediaIdentity(item);
    if (seen.has(identity)) return false;
    seen.add(identity);
    return true;
  });
}

export function sortPlaylist<T extends Titled>(items: readonly T[]): T[] {
  return uniquePlaylist(items).sort((a, b) => {
    const ea = parseEpisode(a.title);
    const eb = parseEpisode(b.title);
    if (ea && eb) {
      const bySeason = (ea.season ?? 0) - (eb.season ?? 0);
      if (bySeason !== 0) return bySeason;
      if (ea.episode !== eb.episode) return ea.episode - eb.episode;
    }
    return titleCollator.compare(a.title, b.title);
  });
}

export interface EpisodeLabel {
  primary: string;
  secondary: string;
}

function withoutEpisodeRepeat(text: string, episode: number): string {
  const repeat = new RegExp(`^(?:Episode|EP|E|第)?\\s*0*${episode}\\s*(?:集|话)?(?:\\s+|$)`, 'i');
  return text.replace(repeat, '');
}

export function episodeLabels<T extends Titled & Pick<MediaItem, 'seriesTitle'>>(
  items: readonly T[],
): Map<string, EpisodeLabel> {
  const stripped = items.map((item) => stripMediaExtension(item.title));
  const prefix = commonTitlePrefix(stripped);
  const labels = new Map<string, EpisodeLabel>();
  items.forEach((item, i) => {
    const title = stripped[i];
    const series = item.seriesTitle ?? '';
    const episode = parseEpisode(item.title);
    if (episode) {
      const primary =
        episode.season === null ? `第 ${episode.episode} 集` : `第 ${episode.season} 季 · 第 ${episode.episode} 集`;
      const rest = cleanMediaTitle(title.slice(episode.index + episode.length));
      const secondary = removeReleaseTail(withoutEpisodeRepeat(rest, episode.episode)).trim();
      labels.set(mediaIdentity(item), { primary, secondary: secondary || series });
      return;
    }
    const own = prefix && items.length >= 2 ? title.slice(prefix.length) : title;
    const primary = removeReleaseTail(cleanMediaTitle(own)).trim() || cleanMediaTitle(item.title);
    labels.set(mediaIdentity(item), { primary, secondary: series });
  });
  return labels;
}
