// Rules of a collection's detail: the episode list with one version per episode token, the
// versions offered per token, seasons, episode labels and technical tags. Pure.
import type { LibraryEntry } from '../../lib/commands/library';
import { episodeCompare, episodeToken, fileIdentity, olderKey, versionScore } from './library-view';

export const isExtra = (entry: LibraryEntry) => entry.metadata?.mediaRole === 'extra';

export function technicalTags(entry: LibraryEntry): string[] {
  const technical = entry.metadata?.technical ?? {};
  return [technical.resolution, technical.hdr, technical.videoCodec, technical.audioCodec, technical.edition].filter(
    (tag): tag is string => Boolean(tag && tag.trim()),
  );
}

const byName = (a: LibraryEntry, b: LibraryEntry) =>
  a.fileName.toLowerCase() < b.fileName.toLowerCase()
    ? -1
    : a.fileName.toLowerCase() > b.fileName.toLowerCase()
      ? 1
      : 0;

function distinctFiles(entries: readonly LibraryEntry[]): LibraryEntry[] {
  const seen = new Set<string>();
  return entries.filter((entry) => {
    const identity = fileIdentity(entry);
    if (seen.has(identity)) return false;
    seen.add(identity);
    return true;
  });
}

export const variantKey = (collectionKey: string, token: string) => `${collectionKey}:${token}`;

// The chosen version of a token, stored under the collection key or its older form.
function chosenVariant(
  variants: Readonly<Record<string, string>>,
  collectionKey: string,
  token: string,
): string | undefined {
  const older = olderKey(collectionKey);
  return variants[variantKey(collectionKey, token)] ?? (older ? variants[variantKey(older, token)] : undefined);
}

// The main files with one file per episode token: the user's choice, else the best version score
// (the first in collection order on a tie); files without a token all stay. In episode order.
export function episodeList(
  entries: readonly LibraryEntry[],
  collectionKey: string,
  variants: Readonly<Record<string, string>>,
): LibraryEntry[] {
  const main = distinctFiles(entries.filter((entry) => !isExtra(entry)));
  const best = new Map<string, LibraryEntry>();
  const list: LibraryEntry[] = [];
  for (const entry of main) {
    const token = episodeToken(entry.fileName)?.text;
    if (!token) {
      list.push(entry);
      continue;
    }
    const held = best.get(token);
    if (!held || versionScore(entry) > versionScore(held)) best.set(token, entry);
  }
  for (const [token, entry] of best) {
    const chosen = chosenVariant(variants, collectionKey, token);
    list.push(main.find((item) => item.id === chosen && episodeToken(item.fileName)?.text === token) ?? entry);
  }
  return list.sort(episodeCompare);
}

// The distinct files of one token, best score first, then by file name.
export function versionsOf(entries: readonly LibraryEntry[], token: string): LibraryEntry[] {
  return distinctFiles(entries.filter((entry) => !isExtra(entry) && episodeToken(entry.fileName)?.text === token)).sort(
    (a, b) => versionScore(b) - versionScore(a) || byName(a, b),
  );
}

export interface Season {
  season: number;
  episodes: LibraryEntry[];
}

export function seasonsOf(episodes: readonly LibraryEntry[]): Season[] {
  const seasons = new Map<number, LibraryEntry[]>();
  for (const entry of episodes) {
    const season = episodeToken(entry.fileName)?.season ?? 1;
    seasons.set(season, [...(seasons.get(season) ?? []), entry]);
  }
  return [...seasons].sort((a, b) => a[0] - b[0]).map(([season, list]) => ({ season, episodes: list }));
}

export const seasonLabel = (season: number) => (season === 0 ? '特别篇' : `第 ${season} 季`);

const pad = (n: number) => String(n).padStart(2, '0');

export function episodeLabel(fileName: string, position: number): string {
  const token = episodeToken(fileName);
  if (token) return `S${pad(token.season)} · E${pad(token.episode)}`;
  const alone = /(?:^|[\s._\-[\]()])E(\d{1,3})(?=$|[\s._\-[\]()])/i.exec(fileName.replace(/\.[^.]+$/, ''));
  if (alone) return `S01 · E${pad(Number(alone[1]))}`;
  return `第 ${position} 集`;
}

export function extensionLabel(fileName: string): string {
  const match = /\.([^./\\]+)$/.exec(fileName);
  return match ? match[1].toUpperCase() : '媒体文件';
}
