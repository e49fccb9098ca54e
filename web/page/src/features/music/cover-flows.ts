// Completing artwork: the cover dialog's search and apply per target, the automatic completion that
// falls back to the dialog, and the batch that completes the song covers of an album. The commands
// come in as an object so the flows read the same over the real client and in tests.
import { commandErrorText } from '../../lib/commands/errors';
import {
  musicArtistImageCandidatesByName,
  musicAutoAlbumCover,
  musicAutoArtistImage,
  musicAutoTrackCover,
  musicCoverCandidatesByName,
  musicSetAlbumCover,
  musicSetArtistImage,
  musicSetTrackCover,
  musicTrackCoverCandidatesByName,
  type AlbumRow,
  type ArtistRow,
  type MusicCoverCandidate,
  type TrackRow,
} from '../../lib/commands/music';
import { stripMediaExtension } from '../../lib/media/titles';
import { musicCacheKey, SEARCH_CACHE_MS, timedCache } from './music-caches';
import { albumImage, artistImage, trackCover } from './music-tracks';

export type CoverTarget =
  | { type: 'album'; album: AlbumRow }
  | { type: 'artist'; artist: ArtistRow }
  | { type: 'track'; track: TrackRow };

export interface CoverCommands {
  albumCandidates: (name: string, artist: string) => Promise<MusicCoverCandidate[]>;
  artistCandidates: (name: string) => Promise<MusicCoverCandidate[]>;
  trackCandidates: (name: string, artist: string) => Promise<MusicCoverCandidate[]>;
  setAlbumCover: (albumId: number, url: string) => Promise<unknown>;
  setArtistImage: (artistId: number, url: string) => Promise<unknown>;
  setTrackCover: (fileId: string, url: string) => Promise<unknown>;
  autoAlbumCover: (albumId: number) => Promise<string | null>;
  autoArtistImage: (artistId: number) => Promise<string | null>;
  autoTrackCover: (fileId: string, force: boolean) => Promise<string | null>;
}

const searches = timedCache<MusicCoverCandidate[]>();

export const clientCoverCommands: CoverCommands = {
  albumCandidates: (name, artist) =>
    searches.get(musicCacheKey('album-name', name, artist), SEARCH_CACHE_MS, () =>
      musicCoverCandidatesByName(name, artist),
    ),
  artistCandidates: (name) =>
    searches.get(musicCacheKey('artist-name', name), SEARCH_CACHE_MS, () => musicArtistImageCandidatesByName(name)),
  trackCandidates: (name, artist) =>
    searches.get(musicCacheKey('track-name', name, artist), SEARCH_CACHE_MS, () =>
      musicTrackCoverCandidatesByName(name, artist),
    ),
  setAlbumCover: musicSetAlbumCover,
  setArtistImage: musicSetArtistImage,
  setTrackCover: musicSetTrackCover,
  autoAlbumCover: musicAutoAlbumCover,
  autoArtistImage: musicAutoArtistImage,
  autoTrackCover: musicAutoTrackCover,
};

export const trackName = (track: TrackRow) => track.title || stripMediaExtension(track.name);

export function targetImage(target: CoverTarget): string {
  if (target.type === 'album') return albumImage(target.album);
  if (target.type === 'artist') return artistImage(target.artist);
  return trackCover(target.track);
}

export function targetName(target: CoverTarget): string {
  if (target.type === 'album') return target.album.title;
  if (target.type === 'artist') return target.artist.name;
  return trackName(target.track);
}

export function targetLabel(target: CoverTarget): string {
  if (target.type === 'album') return `专辑“${target.album.title}”`;
  if (target.type === 'artist') return `艺人“${target.artist.name}”`;
  return `歌曲“${target.track.title || target.track.name}”`;
}

export function searchCovers(
  commands: CoverCommands,
  target: CoverTarget,
  name: string,
): Promise<MusicCoverCandidate[]> {
  const trimmed = name.trim();
  if (target.type === 'artist') return commands.artistCandidates(trimmed);
  if (target.type === 'track') return commands.trackCandidates(trimmed, target.track.artist ?? '');
  return commands.albumCandidates(trimmed, target.album.artist ?? '');
}

export function applyCover(commands: CoverCommands, target: CoverTarget, url: string): Promise<unknown> {
  const trimmed = url.trim();
  if (target.type === 'album') return commands.setAlbumCover(target.album.id, trimmed);
  if (target.type === 'artist') return commands.setArtistImage(target.artist.id, trimmed);
  return commands.setTrackCover(target.track.fileId, trimmed);
}

export type AutoOutcome = { url: string } | { dialogError: string };
export const AUTO_MISS = '自动检索没有找到可靠匹配，请按名称搜索或粘贴图片地址。';

export async function autoComplete(commands: CoverCommands, target: CoverTarget): Promise<AutoOutcome> {
  try {
    const url =
      target.type === 'album'
        ? await commands.autoAlbumCover(target.album.id)
        : target.type === 'artist'
          ? await commands.autoArtistImage(target.artist.id)
          : await commands.autoTrackCover(target.track.fileId, false);
    return url ? { url } : { dialogError: AUTO_MISS };
  } catch (error) {
    return { dialogError: commandErrorText(error, '自动封面补全失败，请手动检索') };
  }
}

export interface BatchProgress {
  albumId: number;
  current: number;
  total: number;
  matched: number;
  failed: number;
  title: string;
}

export async function batchSongCovers(
  commands: CoverCommands,
  album: AlbumRow,
  tracks: readonly TrackRow[],
  onProgress: (progress: BatchProgress) => void,
  onCover: (track: TrackRow, url: string) => void,
): Promise<{ matched: number; failed: number }> {
  const image = albumImage(album);
  // An album whose cover only comes from its tracks keeps it before the tracks get their own.
  if (image) await commands.setAlbumCover(album.id, image);
  const progress: BatchProgress = {
    albumId: album.id,
    current: 0,
    total: tracks.length,
    matched: 0,
    failed: 0,
    title: '正在准备歌曲封面检索',
  };
  onProgress({ ...progress });
  for (const [index, track] of tracks.entries()) {
    const name = trackName(track);
    onProgress({ ...progress, current: index, title: `正在检索：${name}` });
    const url = await commands.autoTrackCover(track.fileId, true).catch(() => null);
    if (url) {
      progress.matched += 1;
      onCover(track, url);
    } else {
      progress.failed += 1;
    }
    progress.current = index + 1;
    progress.title = `已处理：${name}`;
    onProgress({ ...progress });
  }
  return { matched: progress.matched, failed: progress.failed };
}

export function batchStatus(result: { matched: number; failed: number }): string {
  return `歌曲封面补全完成：匹配 ${result.matched} 首` + (result.failed ? `，未匹配 ${result.failed} 首` : '');
}
