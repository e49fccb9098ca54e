// The album or artist open on the music library page: its tracks (and an artist's albums) read
// afresh each time it opens, late answers of an earlier detail dropped; the page's back signal
// closes it. A detail belongs to the user it was opened for.
import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { commandErrorText } from '../../lib/commands/errors';
import {
  musicAlbumTracks,
  musicArtistAlbums,
  musicArtistTracks,
  type AlbumRow,
  type ArtistRow,
  type TrackRow,
} from '../../lib/commands/music';
import { albumTrackOrder, type Collection } from './music-tracks';

export type Detail = { type: 'album'; album: AlbumRow } | { type: 'artist'; artist: ArtistRow } | null;

interface Host {
  identity: string;
  identityRef: RefObject<string>;
  setError: (text: string) => void;
  /** The page's tab an opened detail belongs to. */
  setTab: (tab: 'albums' | 'artists') => void;
  backSignal: number;
  onDetailChanged: (open: boolean) => void;
}

export function useMusicDetail({ identity, identityRef, setError, setTab, backSignal, onDetailChanged }: Host) {
  const [openDetail, setDetail] = useState<{ owner: string; detail: Detail }>({ owner: identity, detail: null });
  const detail = openDetail.owner === identity ? openDetail.detail : null;
  const [detailTracks, setDetailTracks] = useState<TrackRow[]>([]);
  const [detailAlbums, setDetailAlbums] = useState<AlbumRow[]>([]);
  const [detailLoading, setDetailLoading] = useState(false);
  const detailNumber = useRef(0);
  const openAlbum = useCallback(
    (album: AlbumRow) => {
      const number = ++detailNumber.current;
      setDetail({ owner: identityRef.current, detail: { type: 'album', album } });
      setTab('albums');
      setDetailLoading(true);
      setDetailTracks([]);
      musicAlbumTracks(album.id)
        .then((rows) => number === detailNumber.current && setDetailTracks(albumTrackOrder(rows)))
        .catch(
          (failure: unknown) =>
            number === detailNumber.current && setError(commandErrorText(failure, '专辑曲目读取失败')),
        )
        .finally(() => number === detailNumber.current && setDetailLoading(false));
    },
    [identityRef, setError, setTab],
  );
  const openArtist = useCallback(
    (artist: ArtistRow) => {
      const number = ++detailNumber.current;
      setDetail({ owner: identityRef.current, detail: { type: 'artist', artist } });
      setTab('artists');
      setDetailLoading(true);
      setDetailTracks([]);
      setDetailAlbums([]);
      Promise.all([musicArtistTracks(artist.id), musicArtistAlbums(artist.id)])
        .then(([rows, own]) => {
          if (number !== detailNumber.current) return;
          setDetailTracks(rows);
          setDetailAlbums(own);
        })
        .catch(
          (failure: unknown) =>
            number === detailNumber.current && setError(commandErrorText(failure, '艺人目录读取失败')),
        )
        .finally(() => number === detailNumber.current && setDetailLoading(false));
    },
    [identityRef, setError, setTab],
  );
  const seenBack = useRef(backSignal);
  useEffect(() => {
    if (seenBack.current === backSignal) return;
    seenBack.current = backSignal;
    detailNumber.current += 1;
    setDetail((value) => ({ ...value, detail: null }));
  }, [backSignal]);
  useEffect(() => onDetailChanged(detail !== null), [detail, onDetailChanged]);

  const refreshDetail = () => {
    if (detail?.type === 'album') openAlbum(detail.album);
    if (detail?.type === 'artist') openArtist(detail.artist);
  };
  // A track inside a detail plays and is remembered with that detail's collection.
  const detailCollection = (): Collection | undefined =>
    detail?.type === 'album'
      ? { type: 'album', id: detail.album.id, title: detail.album.title }
      : detail?.type === 'artist'
        ? { type: 'artist', id: detail.artist.id, title: detail.artist.name }
        : undefined;

  return {
    detail,
    setDetail,
    detailTracks,
    setDetailTracks,
    detailAlbums,
    detailLoading,
    openAlbum,
    openArtist,
    refreshDetail,
    detailCollection,
  };
}
