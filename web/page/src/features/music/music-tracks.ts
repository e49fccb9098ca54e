// What the music page derives from index tracks: identities, the queue a click plays, the search,
// the page-number window and the printed sizes and dates.
import { toAssetUrl } from '../../lib/bridge/bridge';
import type { AlbumRow, ArtistRow, TrackRow } from '../../lib/commands/music';
import { placeholderPoster } from '../../lib/media/images';
import type { MediaItem } from '../../lib/media/media-item';

export const PAGE_SIZE = 30;

export function trackMediaKey(track: TrackRow): string {
  if (track.sourceType === 'local') return 'local:' + (track.path || track.fileId);
  return 'cloud:' + (track.pickCode || track.fileId);
}

export function trackFolderKey(track: TrackRow): string {
  if (track.sourceType === 'cloud115') {
    if (track.parentId) return 'cloud:' + track.parentId;
    return track.sourceId ? 'cloud-source:' + track.sourceId : '';
  }
  const path = (track.path ?? '').trim();
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (path && cut >= 0) return 'local:' + path.slice(0, cut);
  return track.sourceId ? 'local-source:' + track.sourceId : '';
}

export const trackCover = (track: TrackRow) => track.cover?.trim() || track.albumCover?.trim() || '';
export const albumImage = (album: AlbumRow) => album.cover || album.fallbackCover || '';
export const artistImage = (artist: ArtistRow) => artist.image || artist.fallbackCover || '';
export const trackTitle = (track: TrackRow) => track.title || track.name;

const collator = new Intl.Collator('zh-CN', { numeric: true });

// Running order of one folder or album: by track number (unnumbered last), then by title.
function byTrackNumber(a: TrackRow, b: TrackRow): number {
  const an = a.trackNo ?? Infinity;
  const bn = b.trackNo ?? Infinity;
  if (an !== bn) return an < bn ? -1 : 1;
  return collator.compare(trackTitle(a), trackTitle(b));
}

// The tracks of the clicked track's folder, one per file, in running order.
export function playQueue(track: TrackRow, all: readonly TrackRow[]): TrackRow[] {
  const folder = trackFolderKey(track);
  if (!folder) return [track];
  const byFile = new Map<string, TrackRow>();
  for (const candidate of all)
    if (trackFolderKey(candidate) === folder && !byFile.has(candidate.fileId)) byFile.set(candidate.fileId, candidate);
  byFile.set(track.fileId, track);
  return Array.from(byFile.values()).sort(byTrackNumber);
}

// An album's tracks come from the index in scan order; the album page lists and plays them in
// running order, as its queue does.
export const albumTrackOrder = (tracks: readonly TrackRow[]): TrackRow[] => [...tracks].sort(byTrackNumber);

export interface Collection {
  type: 'album' | 'artist';
  id: number;
  title: string;
}

/** The folder of a local track's path, for its playlist key. */
const trackFolder = (path: string) => {
  const normalized = path.replace(/\\/g, '/');
  const slash = normalized.lastIndexOf('/');
  return slash > 0 ? normalized.slice(0, slash) : normalized;
};

export const NO_CLOUD_PICK_CODE = '该云端音频没有可用的播放标识';

/** A cloud track can only play through its pick code. */
export const isPlayableTrack = (track: TrackRow) => track.sourceType === 'local' || !!track.pickCode;

export function trackMedia(track: TrackRow, collection?: Collection): MediaItem {
  const local = track.sourceType === 'local';
  const cover = trackCover(track);
  const album = track.album?.trim() || null;
  const artist = track.artist?.trim() || null;
  const collectionType = collection?.type ?? (album ? 'album' : artist ? 'artist' : null);
  return {
    title: trackTitle(track),
    kind: '音乐',
    poster: cover || placeholderPoster('音乐'),
    posterOrigin: cover ? 'remote' : 'fallback',
    source: (local ? '本地文件' : '115生活') + (album ? ' / ' + album : ''),
    src: local && track.path ? toAssetUrl(track.path) : 'ovra-cloud://' + encodeURIComponent(track.pickCode ?? ''),
    path: local ? (track.path ?? null) : null,
    cloudPickCode: local ? null : track.pickCode || null,
    cloudFileName: local ? null : track.name,
    cloudParentId: local ? null : (track.parentId ?? null),
    seriesKey: local ? 'music-local:' + trackFolder(track.path ?? '') : 'music-cloud:' + (track.parentId ?? ''),
    seriesTitle: album ?? '同目录音乐',
    musicFileId: track.fileId,
    musicArtist: track.artist ?? null,
    musicAlbum: track.album ?? null,
    musicCollectionType: collectionType,
    musicCollectionId: collection?.id ?? null,
    musicCollectionTitle: collection?.title || album || artist,
    musicLyric: track.lyric ?? null,
    musicLyricSource: track.lyricSource ?? null,
    position: 0,
    duration: track.durationMs && track.durationMs > 0 ? track.durationMs / 1000 : 0,
  };
}

export function searchTracks(tracks: readonly TrackRow[], query: string): TrackRow[] {
  const tokens = query.trim().toLowerCase().split(/\s+/).filter(Boolean);
  if (tokens.length === 0) return [];
  return tracks.filter((track) => {
    const text = [track.name, track.title, track.artist, track.album, track.format]
      .filter(Boolean)
      .join(' ')
      .toLowerCase();
    return tokens.every((token) => text.includes(token));
  });
}

// The page buttons shown around the current page; null stands for "…".
export function pageWindow(current: number, count: number): (number | null)[] {
  const begin = Math.max(1, Math.min(current - 2, count - 4));
  const end = Math.min(count, Math.max(current + 2, 5));
  const pages: (number | null)[] = [];
  if (begin > 1) pages.push(1);
  if (begin > 2) pages.push(null);
  for (let page = begin; page <= end; page++) pages.push(page);
  if (end < count - 1) pages.push(null);
  if (end < count) pages.push(count);
  return pages;
}

export function formatSize(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || !Number.isFinite(bytes) || bytes <= 0) return '--';
  const units = ['B', 'KB', 'MB', 'GB'];
  let value = bytes;
  let unit = 0;
  while (unit < units.length - 1 && value / 1024 >= 1) {
    value /= 1024;
    unit += 1;
  }
  const shown = value >= 10 || unit === 0 ? String(Math.round(value)) : value.toFixed(1);
  return shown + ' ' + units[unit];
}

const two = (n: number) => String(n).padStart(2, '0');

export function formatTrackDate(value: string | number | null | undefined): string {
  if (value === null || value === undefined || value === '') return '--';
  const numeric = typeof value === 'number' ? value : /^\d+(\.\d+)?$/.test(value) ? Number(value) : null;
  const date = numeric !== null ? new Date(numeric < 10_000_000_000 ? numeric * 1000 : numeric) : new Date(value);
  if (Number.isNaN(date.getTime())) return String(value).slice(0, 10);
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

/** How far an arrow moves the featured albums: as many whole cards as fit, else 88 % of the view. */
export function carouselStep(visibleWidth: number, cardWidth: number | null, gap: number): number {
  if (!cardWidth) return visibleWidth * 0.88;
  const stride = cardWidth + gap;
  return stride * Math.max(1, Math.floor((visibleWidth + gap) / stride));
}

/** The rows whose song got another cover take it; the others stay as they are (the same list when none changed). */
export function withCoverUpdates(rows: TrackRow[], covers: ReadonlyMap<string, string> | undefined): TrackRow[] {
  if (!covers || covers.size === 0) return rows;
  let changed = false;
  const next = rows.map((row) => {
    const cover = covers.get(row.fileId);
    if (!cover || cover === row.cover) return row;
    changed = true;
    return { ...row, cover };
  });
  return changed ? next : rows;
}
