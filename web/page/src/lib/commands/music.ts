// Commands of the music library. The page keeps one music snapshot per window; the commands that
// change the library drop it when they succeed, so the next read fetches it again.
import { invokeCommand, type Invoke } from './invoke';

export interface TrackRow {
  fileId: string;
  pickCode: string;
  name: string;
  title?: string | null;
  artist?: string | null;
  album?: string | null;
  cover?: string | null;
  albumCover?: string | null;
  durationMs?: number | null;
  format?: string | null;
  trackNo?: number | null;
  state: string;
  size: number;
  artistDisplay?: string | null;
  parentId?: string | null;
  path?: string | null;
  sourceType: string;
  sourceId?: string | null;
  updatedAt?: string | number | null;
  artistImage?: string | null;
  lyric?: string | null;
  lyricSource?: string | null;
}

export interface AlbumRow {
  id: number;
  title: string;
  artist?: string | null;
  artistId?: number | null;
  year?: number | string | null;
  trackCount: number;
  cover?: string | null;
  fallbackCover?: string | null;
}

export interface ArtistRow {
  id: number;
  name: string;
  albumCount: number;
  trackCount: number;
  image?: string | null;
  fallbackCover?: string | null;
}

export interface MusicFeaturedView {
  albums: AlbumRow[];
  tracks: TrackRow[];
}

export interface MusicFolder {
  cid: string;
  label: string;
  sourceType: string;
  root?: string | null;
  addedAt?: number | string | null;
}

export interface MusicScanProgress {
  phase: string;
  current: number;
  total: number;
  label: string;
}

export interface MusicLibraryState {
  baseDir?: string;
  folders: MusicFolder[];
  stats?: Record<string, unknown>;
  scanResume?: MusicScanProgress | null;
}

export interface MusicSnapshot {
  library: MusicLibraryState;
  tracks: TrackRow[];
  albums: AlbumRow[];
  artists: ArtistRow[];
  featured: MusicFeaturedView;
}

export interface MusicLyricSong {
  title: string;
  artist: string;
  lyric: string;
  source: string;
  durationMs: number | null;
}

export interface MusicCoverCandidate {
  url: string;
  thumb?: string | null;
  title: string;
  artist: string;
  source: string;
  consensus?: boolean;
}

// One window's snapshot: a generation counter keeps an answer that arrives after a drop out of the
// cache, so a change made meanwhile is never hidden behind an older read.
export function musicSnapshotCache(invoke: Invoke) {
  let cached: MusicSnapshot | null = null;
  let inFlight: Promise<MusicSnapshot> | null = null;
  let generation = 0;
  const drop = () => {
    generation += 1;
    cached = null;
    inFlight = null;
  };
  const load = (force = false): Promise<MusicSnapshot> => {
    if (force) drop();
    else if (cached) return Promise.resolve(cached);
    else if (inFlight) return inFlight;
    const started = generation;
    const request = invoke<MusicSnapshot>('music_get_snapshot');
    inFlight = request;
    const settle = () => {
      if (inFlight === request) inFlight = null;
    };
    request.then((value) => {
      if (generation === started) cached = value;
      settle();
    }, settle);
    return request;
  };
  return { load, drop, peek: () => cached };
}

const snapshots = musicSnapshotCache(invokeCommand);
export const loadMusicSnapshot = snapshots.load;
export const dropMusicSnapshot = snapshots.drop;
export const peekMusicSnapshot = snapshots.peek;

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
  changing<MusicFeaturedView>('music_set_featured_album', { albumId, featured });
export const musicSetFeaturedTrack = (fileId: string, featured: boolean) =>
  changing<MusicFeaturedView>('music_set_featured_track', { fileId, featured });
export const musicReorder = (kind: Reorder, itemId: string, beforeId?: string) =>
  changing<MusicFeaturedView>('music_reorder', { kind, itemId, beforeId });
export const musicFetchLyric = (
  fileId: string,
  title: string,
  artist: string,
  durationMs: number | undefined,
  force: boolean,
) => invokeCommand<MusicLyricSong | null>('music_fetch_lyric', { fileId, title, artist, durationMs, force });
export const musicLyricCandidates = (title: string, artist: string, durationMs?: number) =>
  invokeCommand<MusicLyricSong[]>('music_lyric_candidates', { title, artist, durationMs });
export const musicApplyLyric = (fileId: string, song: MusicLyricSong) =>
  invokeCommand<MusicLyricSong>('music_apply_lyric', { fileId, song });
export const musicImportLyric = (fileId: string, path: string, title: string, artist: string, durationMs?: number) =>
  invokeCommand<MusicLyricSong>('music_import_lyric', { fileId, path, title, artist, durationMs });
export const musicUpdateTrack = (fileId: string, title: string, artist: string, album: string) =>
  changing('music_update_track', { fileId, title, artist, album });
export const musicRenameTrack = (fileId: string, newName: string) =>
  changing('music_rename_track', { fileId, newName });
export const musicRenameAlbum = (albumId: number, newName: string) =>
  changing('music_rename_album', { albumId, newName });
export const musicRemoveTrack = (fileId: string) => changing('music_remove_track', { fileId });
export const musicAddFolder = (cid: string, label: string) => changing('music_add_folder', { cid, label });
export const musicAddLocalFolder = (path: string, label: string) => changing('music_add_local_folder', { path, label });
export const musicRemoveFolder = (cid: string) => changing('music_remove_folder', { cid });
export const musicScan = () => changing('music_scan');
export const musicScanSource = (sourceId: string) => changing('music_scan_source', { sourceId });
export const musicCancelScan = () => invokeCommand<void>('music_cancel_scan');
export const musicListAlbums = () => invokeCommand<AlbumRow[]>('music_list_albums');
export const musicListArtists = () => invokeCommand<ArtistRow[]>('music_list_artists');
export const musicAlbumTracks = (albumId: number) => invokeCommand<TrackRow[]>('music_album_tracks', { albumId });
export const musicArtistTracks = (artistId: number) => invokeCommand<TrackRow[]>('music_artist_tracks', { artistId });
export const musicArtistAlbums = (artistId: number) => invokeCommand<AlbumRow[]>('music_artist_albums', { artistId });
export const musicCoverAccent = (url: string) =>
  invokeCommand<{ r: number; g: number; b: number } | null>('music_cover_accent', { url });
export const musicCoverCandidatesByName = (name: string, artist: string) =>
  invokeCommand<MusicCoverCandidate[]>('music_cover_candidates_by_name', { name, artist });
export const musicTrackCoverCandidatesByName = (name: string, artist: string) =>
  invokeCommand<MusicCoverCandidate[]>('music_track_cover_candidates_by_name', { name, artist });
export const musicArtistImageCandidatesByName = (name: string) =>
  invokeCommand<MusicCoverCandidate[]>('music_artist_image_candidates_by_name', { name });
export const musicSetAlbumCover = (albumId: number, url: string) =>
  changing<void>('music_set_album_cover', { albumId, url });
export const musicSetTrackCover = (fileId: string, url: string) =>
  changing<void>('music_set_track_cover', { fileId, url });
export const musicSetArtistImage = (artistId: number, url: string) =>
  changing<void>('music_set_artist_image', { artistId, url });
export const musicAutoTrackCover = (fileId: string, force: boolean) =>
  autoCover('music_auto_track_cover', { fileId, force });
export const musicAutoAlbumCover = (albumId: number) => autoCover('music_auto_album_cover', { albumId });
export const musicAutoArtistImage = (artistId: number) => autoCover('music_auto_artist_image', { artistId });
