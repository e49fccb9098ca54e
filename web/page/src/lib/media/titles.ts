// Media titles: extension removal, cleaning, episode numbers, shared prefixes and release tails.
const STRIPPED_EXTENSIONS = /\.(mp4|mkv|mov|webm|avi|m4v|ts|m2ts|iso|mp3|flac|wav|m4a|aac|ogg|opus)$/i;

export function stripMediaExtension(title: string): string {
  return title.replace(STRIPPED_EXTENSIONS, '');
}

export function cleanMediaTitle(title: string): string {
  return stripMediaExtension(title)
    .replace(/[._]+/g, ' ')
    .replace(/\s*-\s*/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
}

export interface EpisodeMatch {
  season: number | null;
  episode: number;
  token: string;
  index: number;
  length: number;
}

const SEPARATOR = '[\\s._-]';
const SEASON_EPISODE = new RegExp(`(^|${SEPARATOR})(S(\\d{1,2})E(\\d{1,3}))(?=$|${SEPARATOR})`, 'i');
const CHINESE_EPISODE = /第\s*(\d{1,3})\s*[集话]/;
const EPISODE_WORD = new RegExp(`(^|${SEPARATOR})((?:Episode|EP|E)${SEPARATOR}?(\\d{1,3}))(?=$|${SEPARATOR})`, 'i');

export function parseEpisode(title: string): EpisodeMatch | null {
  const text = stripMediaExtension(title);
  const se = SEASON_EPISODE.exec(text);
  if (se) {
    const token = se[2];
    return {
      season: Number(se[3]),
      episode: Number(se[4]),
      token,
      index: se.index + se[1].length,
      length: token.length,
    };
  }
  const zh = CHINESE_EPISODE.exec(text);
  if (zh) return { season: null, episode: Number(zh[1]), token: zh[0], index: zh.index, length: zh[0].length };
  const ep = EPISODE_WORD.exec(text);
  if (ep) {
    const token = ep[2];
    return { season: null, episode: Number(ep[3]), token, index: ep.index + ep[1].length, length: token.length };
  }
  return null;
}

const isWordSeparator = (c: string) => /[\s._-]/.test(c);

export function commonTitlePrefix(titles: readonly string[]): string {
  if (titles.length < 2) return '';
  let prefix = titles[0];
  for (const title of titles.slice(1)) {
    let i = 0;
    while (i < prefix.length && i < title.length && prefix[i].toLowerCase() === title[i].toLowerCase()) i += 1;
    prefix = prefix.slice(0, i);
    if (!prefix) return '';
  }
  let end = prefix.length;
  while (end > 0 && !isWordSeparator(prefix[end - 1])) end -= 1;
  while (end > 0 && isWordSeparator(prefix[end - 1])) end -= 1;
  return prefix.slice(0, end);
}

const RELEASE_WORDS = [
  '2160p',
  '1080p',
  '720p',
  '576p',
  '480p',
  'uhd',
  'hdr10\\+',
  'hdr10',
  'hdr',
  'dovi',
  'dv',
  'web[-. ]?dl',
  'webrip',
  'bluray',
  'bdrip',
  'remux',
  'h\\.?264',
  'h\\.?265',
  'x264',
  'x265',
  'av1',
  'ddp',
  'dd',
  'atmos',
  'aac',
  'flac',
  'proper',
  'repack',
];
const RELEASE_TAIL = new RegExp(`(^|[^a-z0-9])(?:${RELEASE_WORDS.join('|')})(?=$|[^a-z0-9])`, 'i');

export function removeReleaseTail(text: string): string {
  const match = RELEASE_TAIL.exec(text);
  return match ? text.slice(0, match.index + match[1].length) : text;
}
