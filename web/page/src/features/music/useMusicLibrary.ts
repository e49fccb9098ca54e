// The music library's data for the signed-in user: the snapshot from the window's music cache
// and its reloads (late answers of a newer load or another user are dropped), the page's notice,
// status and error lines, the scans with their progress and the resumption of an interrupted one,
// the sources, the featured marks and the saved orders.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { listenEvent } from '../../lib/bridge/bridge';
import type { SessionSnapshot } from '../../lib/commands/cloud';
import { commandErrorText } from '../../lib/commands/errors';
import {
  loadMusicSnapshot,
  musicListAlbums,
  musicListArtists,
  musicRemoveFolder,
  musicReorder,
  musicScan,
  musicScanSource,
  musicSetFeaturedAlbum,
  musicSetFeaturedTrack,
  peekMusicSnapshot,
  type AlbumRow,
  type ArtistRow,
  type MusicFeaturedView,
  type MusicScanProgress,
  type MusicSnapshot,
  type TrackRow,
} from '../../lib/commands/music';

export type Reason = 'initial' | 'manual' | 'event' | 'scan';

const EMPTY_FEATURED: MusicFeaturedView = { albums: [], tracks: [] };
const EMPTY_TRACKS: TrackRow[] = [];
const EMPTY_ALBUMS: AlbumRow[] = [];
const EMPTY_ARTISTS: ArtistRow[] = [];

function identityOf(session: SessionSnapshot): string {
  if (session.state !== 'signedIn') return session.state;
  const user = (session.profile?.userId ?? '').trim();
  return user ? 'signedIn:' + user : 'pending';
}

export function useMusicLibrary(session: SessionSnapshot) {
  const cached = peekMusicSnapshot();
  const identity = identityOf(session);
  // The lists belong to the user they were read for; another user sees none of them.
  const [data, setData] = useState<{ owner: string; snapshot: MusicSnapshot } | null>(
    cached ? { owner: identity, snapshot: cached } : null,
  );
  const shown = data?.owner === identity ? data.snapshot : null;
  const library = shown?.library ?? null;
  const tracks = shown?.tracks ?? EMPTY_TRACKS;
  const albums = shown?.albums ?? EMPTY_ALBUMS;
  const artists = shown?.artists ?? EMPTY_ARTISTS;
  const featured = shown?.featured ?? EMPTY_FEATURED;
  const change = useCallback(
    (part: Partial<MusicSnapshot>) =>
      setData((value) => (value ? { ...value, snapshot: { ...value.snapshot, ...part } } : value)),
    [],
  );
  const setFeatured = useCallback((view: MusicFeaturedView) => change({ featured: view }), [change]);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState('');
  const [status, setStatus] = useState('');
  const [error, setError] = useState('');
  const [scanning, setScanning] = useState(false);
  const [scanSource, setScanSource] = useState<string | null>(null);
  const [progress, setProgress] = useState<MusicScanProgress | null>(null);
  const signedIn = session.state === 'signedIn';
  const loadNumber = useRef(0);
  const identityRef = useRef(identity);
  useEffect(() => {
    identityRef.current = identity;
  }, [identity]);

  const reload = useCallback(async (reason: Reason, force = reason !== 'initial'): Promise<boolean> => {
    if (!identityRef.current.startsWith('signedIn') && identityRef.current !== 'pending') return false;
    const who = identityRef.current;
    const number = ++loadNumber.current;
    const current = () => number === loadNumber.current && who === identityRef.current;
    if (!(reason === 'initial' && peekMusicSnapshot())) setBusy(true);
    setError('');
    if (reason !== 'initial' && reason !== 'event') setNotice('');
    try {
      const snapshot = await loadMusicSnapshot(force);
      if (!current()) return false;
      setData({ owner: who, snapshot });
      if (reason === 'scan')
        setNotice(
          `扫描完成，音乐库已自动刷新 · ${snapshot.tracks.length} 首音乐 · ${snapshot.albums.length} 张专辑 · ${snapshot.artists.length} 位艺人`,
        );
      if (reason === 'manual') setNotice(`已更新 ${snapshot.tracks.length} 首音乐 · ${snapshot.albums.length} 张专辑`);
      return true;
    } catch (failure) {
      if (current()) setError(commandErrorText(failure, '音乐库读取失败'));
      return false;
    } finally {
      if (current()) setBusy(false);
    }
  }, []);

  // Session changes: loads of an earlier identity are void; a new user reads afresh. The first
  // render decides whether a first read is due: a fetch that lands between it and this effect is
  // in the cache but not on the page.
  const lastIdentity = useRef<string | null>(null);
  const renderedWithSnapshot = useRef(cached !== null);
  useEffect(() => {
    const previous = lastIdentity.current;
    lastIdentity.current = identity;
    loadNumber.current += previous !== null && previous !== identity ? 1 : 0;
    if (!signedIn) return;
    if (previous !== null && previous !== identity) void reload('initial', true);
    else if (previous === null && !renderedWithSnapshot.current) void reload('initial');
  }, [identity, signedIn, reload]);

  useEffect(() => {
    if (!signedIn) return;
    const stops = ['ovidra:music-cover-updated', 'ovidra:music-library-updated'].map((name) =>
      listenEvent(name, () => void reload('event')),
    );
    return () => stops.forEach((stop) => void stop.then((unlisten) => unlisten()).catch(() => {}));
  }, [signedIn, reload]);

  useEffect(() => {
    const stop = listenEvent<MusicScanProgress>('music://scan-progress', (event) => setProgress(event.payload));
    return () => void stop.then((unlisten) => unlisten()).catch(() => {});
  }, []);

  const scanningRef = useRef(false);
  const runScan = useCallback(
    async (sourceId: string | null, resume = false) => {
      if (scanningRef.current) return;
      scanningRef.current = true;
      setScanning(true);
      setScanSource(sourceId);
      if (resume && library?.scanResume) setProgress(library.scanResume);
      setError('');
      try {
        await (sourceId && !resume ? musicScanSource(sourceId) : musicScan());
        if (!(await reload('scan'))) setNotice('扫描完成，请刷新音乐库');
      } catch (failure) {
        setError(commandErrorText(failure, '音乐库扫描失败'));
      } finally {
        scanningRef.current = false;
        setScanning(false);
        setScanSource(null);
        setProgress(null);
      }
    },
    [library, reload],
  );

  const resumeTried = useRef(false);
  useEffect(() => {
    if (!signedIn) {
      resumeTried.current = false;
      return;
    }
    if (!library?.scanResume || scanningRef.current || resumeTried.current) return;
    resumeTried.current = true;
    void runScan(null, true);
  }, [signedIn, library, runScan]);

  const removeSource = (cid: string) => {
    musicRemoveFolder(cid).then(
      () => void reload('manual'),
      (failure: unknown) => setError(commandErrorText(failure, '音乐来源移除失败')),
    );
  };
  const featuredAlbumIds = useMemo(() => new Set(featured.albums.map((album) => album.id)), [featured]);
  const featuredTrackIds = useMemo(() => new Set(featured.tracks.map((track) => track.fileId)), [featured]);
  const toggleFeaturedAlbum = (album: AlbumRow) => {
    const on = !featuredAlbumIds.has(album.id);
    musicSetFeaturedAlbum(album.id, on).then(setFeatured, (failure: unknown) =>
      setError(commandErrorText(failure, on ? '加入精选失败' : '移出精选失败')),
    );
  };
  const toggleFeaturedTrack = (track: TrackRow) => {
    const on = !featuredTrackIds.has(track.fileId);
    musicSetFeaturedTrack(track.fileId, on).then(setFeatured, (failure: unknown) =>
      setError(commandErrorText(failure, on ? '加入精选失败' : '移出精选失败')),
    );
  };

  const reorder = useCallback(
    (kind: 'album' | 'artist' | 'featured-album' | 'featured-track', itemId: string, beforeId: string) => {
      musicReorder(kind, itemId, beforeId)
        .then(async (view) => {
          setFeatured(view);
          if (kind === 'album') change({ albums: await musicListAlbums() });
          if (kind === 'artist') change({ artists: await musicListArtists() });
          setStatus('排序已保存');
        })
        .catch((failure: unknown) => setError(commandErrorText(failure, '音乐排序保存失败')));
    },
    [change, setFeatured],
  );

  return {
    identity,
    identityRef,
    signedIn,
    library,
    tracks,
    albums,
    artists,
    featured,
    featuredAlbumIds,
    featuredTrackIds,
    busy,
    notice,
    setNotice,
    status,
    setStatus,
    error,
    setError,
    scanning,
    scanSource,
    progress,
    reload,
    runScan,
    removeSource,
    toggleFeaturedAlbum,
    toggleFeaturedTrack,
    reorder,
  };
}
