// The shell's request to open an album or artist of the music library (from a recent song): the
// album by its id when the request has one, else by its title; the artist likewise by its name.
import type { AlbumRow, ArtistRow } from '../../lib/commands/music';

export interface MusicDirectoryRequest {
  type: 'album' | 'artist';
  id: number | null;
  title: string;
  nonce: number;
}

export type DirectoryTarget = { type: 'album'; album: AlbumRow } | { type: 'artist'; artist: ArtistRow } | null;

export function directoryTarget(
  request: MusicDirectoryRequest,
  albums: readonly AlbumRow[],
  artists: readonly ArtistRow[],
): DirectoryTarget {
  const title = request.title.trim();
  if (request.type === 'album') {
    const album =
      (request.id !== null ? albums.find((row) => row.id === request.id) : undefined) ??
      albums.find((row) => row.title.trim() === title);
    return album ? { type: 'album', album } : null;
  }
  const artist =
    (request.id !== null ? artists.find((row) => row.id === request.id) : undefined) ??
    artists.find((row) => row.name.trim() === title);
  return artist ? { type: 'artist', artist } : null;
}
