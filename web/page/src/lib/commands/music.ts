// Commands of the music library. The page keeps one music snapshot per window; the commands that
// change the library drop it when they succeed, so the next read fetches it again.
import { invokeCommand } from './invoke';

export interface MusicSnapshot {
  library: Record<string, unknown>;
  tracks: Record<string, unknown>[];
  albums: Record<string, unknown>[];
  artists: Record<string, unknown>[];
  featured: { albums: Record<string, unknown>[]; tracks: Record<string, unknown>[] };
}

export interface MusicLyricSong {
  title: string;
  artist: string;
  lyric: string;
  source: string;
  durationMs: number | null;
}

let snapshot: Promise<MusicSnapshot> | null = null;

export function loadMusicSnapshot(): Promise<MusicSnapshot> {
  if (snapshot) return snapshot;
  const request = invokeCommand<MusicSnapshot>('music_get_snapshot');
  snapshot = request;
  request.catch(() => {
    if (snapshot === request) snapshot = null;
  });
  return request;
}

export function dropMusicSnapshot(): void {
  snapshot = null;
}

function changing<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return invokeCommand<T>(name, args).then((value) => {
    dropMusicSnapshot();
    return value;
  });
}

// An automatic cover answers the applied URL, or null when nothing was applied.
function autoCover(name: string, args: Record<string, unknown>): Promise<string | null> {
  return invokeCommand<string | null>(name, args).then((url) => {
    if (url !== null) dropMusicSnapshot();
    return url;
  });
}

type Reorder = 'album' | 'artist' | 'featured-album' | 'featured-track';

export const musicSetFeaturedAlbum = (albumId: number, featured: boolean) =>
  changing('music_set_featured_album', { albumId, featured });
export const musicSetFeaturedTrack = (fileId: string, featured: boolean) =>
  changing('music_set_featured_track', { fileId, featured });
export const musicReorder = (kind: Reorder, itemId: string, beforeId?: string) =>
  changing('music_reorder', { kind, itemId, beforeId });
export const musicFetchLyric = (fileId: string, title: string, artist: string, durationMs: number | undefined, force: boolean) =>
  invokeCommand<MusicLyricSong | null>('music_fetch_lyric', { fileId, title, artist, durationMs, force });
export const musicLyricCandidates = (title: string, artist: string, durationMs?: number) =>
  invokeCommand<MusicLyricSong[]>('music_lyric_candidates', { title, artist, durationMs });
export const musicApplyLyric = (fileId: string, song: MusicLyricSong) =>
  invokeCommand<MusicLyricSong>('music_apply_lyric', { fileId, song });
export const musicImportLyric = (fileId: string, path: string, title: string, artist: string, durationMs?: number) =>
  invokeCommand<MusicLyricSong>('music_import_lyric', { fileId, path, title, artist, durationMs });
export const musicUpdateTrack = (fileId: string, title: string, artist: string, album: string) =>
  changing('music_update_track', { fileId, title, artist, album });
export const musicRenameTrack = (fileId: string, newName: string) => changing('music_rename_track', { fileId, newName });
export const musicRenameAlbum = (albumId: number, newName: string) =>
  changing('music_rename_album', { albumId, newName });
export const musicRemoveTrack = (fileId: string) => changing('music_remove_track', { fileId });
export const musicAddFolder = (cid: string, label: string) => changing('music_add_folder', { cid, label });
export const musicAddLocalFolder = (path: string, label: string) => changing('music_add_local_folder', { path, label });
export const musicRemoveFolder = (cid: string) => changing('music_remove_folder', { cid });
export const musicScan = () => changing('music_scan');
export const musicScanSource = (sourceId: string) => changing('music_scan_source', { sourceId });
export const musicCancelScan = () => invokeCommand<void>('music_cancel_scan');
export const musicListAlbums = () => invokeCommand<Record<string, unknown>[]>('music_list_albums');
export const musicListArtists = () => invokeCommand<Record<string, unknown>[]>('music_list_artists');
export const musicAlbumTracks = (albumId: number) => invokeCommand<Record<string, unknown>[]>('music_album_tracks', { albumId });
export const musicArtistTracks = (artistId: number) =>
  invokeCommand<Record<string, unknown>[]>('music_artist_tracks', { artistId });
export const musicArtistAlbums = (artistId: number) =>
  invokeCommand<Record<string, unknown>[]>('music_artist_albums', { artistId });
export const musicCoverAccent = (url: string) =>
  invokeCommand<{ r: number; g: number; b: number } | null>('music_cover_accent', { url });
export const musicCoverCandidatesByName = (name: string, artist: string) =>
  invokeCommand<unknown[]>('music_cover_candidates_by_name', { name, artist });
export const musicTrackCoverCandidatesByName = (name: string, artist: string) =>
  invokeCommand<unknown[]>('music_track_cover_candidates_by_name', { name, artist });
export const musicArtistImageCandidatesByName = (name: string) =>
  invokeCommand<unknown[]>('music_artist_image_candidates_by_name', { name });
export const musicSetAlbumCover = (albumId: number, url: string) => changing<void>('music_set_album_cover', { albumId, url });
export const musicSetTrackCover = (fileId: string, url: string) => changing<void>('music_set_track_cover', { fileId, url });
export const musicSetArtistImage = (artistId: number, url: string) =>
  changing<void>('music_set_artist_image', { artistId, url });
export const musicAutoTrackCover = (fileId: string, force: boolean) => autoCover('music_auto_track_cover', { fileId, force });
export const musicAutoAlbumCover = (albumId: number) => autoCover('music_auto_album_cover', { albumId });
export const musicAutoArtistImage = (artistId: number) => autoCover('music_auto_artist_image', { artistId });
