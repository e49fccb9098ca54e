// The music library page: featured lists, album and artist grids, unmatched tracks, sources and
// the album and artist details. The snapshot comes from the window's music cache; every change
// goes through a music command, and late answers (a newer load, another user) are dropped.
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { listenEvent } from '../../lib/bridge/bridge';
import { chooseDirectory } from '../../lib/bridge/window-ops';
import type { SessionSnapshot } from '../../lib/commands/cloud';
import { commandErrorText } from '../../lib/commands/errors';
import {
  loadMusicSnapshot, musicAddFolder, musicAddLocalFolder, musicAlbumTracks, musicArtistAlbums, musicArtistTracks, musicCancelScan, musicListAlbums,
  musicListArtists, musicRemoveFolder, musicRemoveTrack, musicReorder, musicScan, musicScanSource, musicSetFeaturedAlbum, musicSetFeaturedTrack, peekMusicSnapshot,
  type AlbumRow, type ArtistRow, type MusicFeaturedView, type MusicLibraryState, type MusicScanProgress, type MusicSnapshot, type TrackRow,
} from '../../lib/commands/music';
import type { MediaItem } from '../../lib/media/media-item';
import type { RecentEntry } from '../../lib/storage/recent-entry';
import { autoComplete, batchSongCovers, batchStatus, clientCoverCommands, targetImage, targetLabel, type BatchProgress, type CoverTarget } from './cover-flows';
import { CoverDialog } from './CoverDialog';
import { likedMusic } from './liked-tracks';
import { albumTrackOrder, isPlayableTrack, NO_CLOUD_PICK_CODE, playQueue, searchTracks, trackMedia, trackMediaKey, type Collection } from './music-tracks';
import { MusicGuest } from './MusicGuest';
import { AddSourceDialog, SourceRows, SourcesPanel } from './MusicSources';
import { AlbumCard, ArtistCard, FeaturedCarousel, Paged, TrackList } from './MusicViews';
import { usePointerSort } from './usePointerSort';
import { EditTrackDialog, menuPlace, MusicContextMenu, removalQuestion, RenameDialog, type MenuTarget, type RenameTarget } from './MusicEditDialogs';
import './MusicLibraryPage.css';

type Tab = 'tracks' | 'albums' | 'artists' | 'unmatched' | 'folders';
const TABS: [Tab, string][] = [['tracks', '精选'], ['albums', '专辑'], ['artists', '艺人'], ['unmatched', '未识别'], ['folders', '文件夹']];

type Detail = { type: 'album'; album: AlbumRow } | { type: 'artist'; artist: ArtistRow } | null;
type Reason = 'initial' | 'manual' | 'event' | 'scan';

interface Props {
  session: SessionSnapshot;
  recent: readonly RecentEntry[];
  query: string;
  backSignal: number;
  onLogin: () => void;
  onPlay: (item: MediaItem, queue: MediaItem[]) => void;
  onToggleLiked: (track: TrackRow, liked: boolean) => void;
  onDetailChanged: (open: boolean) => void;
  onTrackCover?: (fileId: string, url: string) => void;
}

const EMPTY_FEATURED: MusicFeaturedView = { albums: [], tracks: [] };
const EMPTY_TRACKS: TrackRow[] = [];
const EMPTY_ALBUMS: AlbumRow[] = [];
const EMPTY_ARTISTS: ArtistRow[] = [];

function identityOf(session: SessionSnapshot): string {
  if (session.state !== 'signedIn') return session.state;
  const user = (session.profile?.userId ?? '').trim();
  return user ? 'signedIn:' + user : 'pending';
}

export function MusicLibraryPage({ session, recent, query, backSignal, onLogin, onPlay, onToggleLiked, onDetailChanged, onTrackCover }: Props) {
  const cached = peekMusicSnapshot();
  const [tab, setTab] = useState<Tab>('tracks');
  const identity = identityOf(session);
  // The lists belong to the user they were read for; another user sees none of them.
  const [data, setData] = useState<{ owner: string; snapshot: MusicSnapshot } | null>(cached ? { owner: identity, snapshot: cached } : null);
  const shown = data?.owner === identity ? data.snapshot : null;
  const library = shown?.library ?? null;
  const tracks = shown?.tracks ?? EMPTY_TRACKS;
  const albums = shown?.albums ?? EMPTY_ALBUMS;
  const artists = shown?.artists ?? EMPTY_ARTISTS;
  const featured = shown?.featured ?? EMPTY_FEATURED;
  const change = useCallback((part: Partial<MusicSnapshot>) => setData((value) => (value ? { ...value, snapshot: { ...value.snapshot, ...part } } : value)), []);
  const setFeatured = useCallback((view: MusicFeaturedView) => change({ featured: view }), [change]);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState('');
  const [status, setStatus] = useState('');
  const [error, setError] = useState('');
  const [scanning, setScanning] = useState(false);
  const [scanSource, setScanSource] = useState<string | null>(null);
  const [progress, setProgress] = useState<MusicScanProgress | null>(null);
  const [openDetail, setDetail] = useState<{ owner: string; detail: Detail }>({ owner: identity, detail: null });
  const detail = openDetail.owner === identity ? openDetail.detail : null;
  const [detailTracks, setDetailTracks] = useState<TrackRow[]>([]);
  const [detailAlbums, setDetailAlbums] = useState<AlbumRow[]>([]);
  const [detailLoading, setDetailLoading] = useState(false);
  const [cover, setCover] = useState<{ target: CoverTarget; error: string } | null>(null);
  const [batch, setBatch] = useState<BatchProgress | null>(null);
  const [menu, setMenu] = useState<{ target: MenuTarget; x: number; y: number } | null>(null);
  const [editing, setEditing] = useState<TrackRow | null>(null);
  const [renaming, setRenaming] = useState<RenameTarget | null>(null);
  const [albumPage, setAlbumPage] = useState(1);
  const [artistPage, setArtistPage] = useState(1);
  const [sourcesOpen, setSourcesOpen] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);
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
      if (reason === 'scan') setNotice(`扫描完成，音乐库已自动刷新 · ${snapshot.tracks.length} 首音乐 · ${snapshot.albums.length} 张专辑 · ${snapshot.artists.length} 位艺人`);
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
    const stops = ['ovidra:music-cover-updated', 'ovidra:music-library-updated'].map((name) => listenEvent(name, () => void reload('event')));
    return () => stops.forEach((stop) => void stop.then((unlisten) => unlisten()).catch(() => {}));
  }, [signedIn, reload]);

  useEffect(() => {
    const stop = listenEvent<MusicScanProgress>('music://scan-progress', (event) => setProgress(event.payload));
    return () => void stop.then((unlisten) => unlisten()).catch(() => {});
  }, []);

  const scanningRef = useRef(false);
  const runScan = useCallback(async (sourceId: string | null, resume = false) => {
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
  }, [library, reload]);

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

  // Adding a source closes the dialog and scans what was added; a failure stays in the dialog.
  const addLocalSource = async () => {
    const path = await chooseDirectory('选择音乐目录').catch(() => null);
    if (!path) return;
    const label = path.split(/[/\\]/).filter(Boolean).at(-1) || '本地音乐目录';
    const state = (await musicAddLocalFolder(path, label)) as MusicLibraryState | null;
    const folder = state?.folders?.find((entry) => entry.sourceType === 'local' && entry.root === path);
    setPickerOpen(false);
    void runScan(folder?.cid ?? 'local:' + path);
  };
  const addCloudSource = async (cid: string, label: string) => {
    const state = (await musicAddFolder(cid, label)) as MusicLibraryState | null;
    const folder = state?.folders?.find((entry) => entry.cid === cid);
    setPickerOpen(false);
    void runScan(folder?.cid ?? cid);
  };
  const removeSource = (cid: string) => {
    musicRemoveFolder(cid).then(
      () => void reload('manual'),
      (failure: unknown) => setError(commandErrorText(failure, '音乐来源移除失败')),
    );
  };
  const sourceRows = { folders: library?.folders ?? [], scanning, scanSource, onScan: (cid: string) => void runScan(cid) };

  // Derived lists.
  const unmatched = useMemo(() => tracks.filter((track) => track.state === 'unmatched'), [tracks]);
  const featuredAlbumIds = useMemo(() => new Set(featured.albums.map((album) => album.id)), [featured]);
  const featuredTrackIds = useMemo(() => new Set(featured.tracks.map((track) => track.fileId)), [featured]);
  const liked = useMemo(() => likedMusic(recent, tracks), [recent, tracks]);
  const results = useMemo(() => searchTracks(tracks, query), [tracks, query]);

  const play = (track: TrackRow, list?: readonly TrackRow[], collection?: Collection) => {
    if (!isPlayableTrack(track)) return window.alert(NO_CLOUD_PICK_CODE);
    const queue = list ?? playQueue(track, tracks);
    onPlay(trackMedia(track, collection), queue.map((row) => trackMedia(row, collection)));
  };

  const toggleFeaturedAlbum = (album: AlbumRow) => {
    const on = !featuredAlbumIds.has(album.id);
    musicSetFeaturedAlbum(album.id, on).then(setFeatured, (failure: unknown) => setError(commandErrorText(failure, on ? '加入精选失败' : '移出精选失败')));
  };
  const toggleFeaturedTrack = (track: TrackRow) => {
    const on = !featuredTrackIds.has(track.fileId);
    musicSetFeaturedTrack(track.fileId, on).then(setFeatured, (failure: unknown) => setError(commandErrorText(failure, on ? '加入精选失败' : '移出精选失败')));
  };

  const reorder = useCallback((kind: 'album' | 'artist' | 'featured-album' | 'featured-track', itemId: string, beforeId: string) => {
    musicReorder(kind, itemId, beforeId)
      .then(async (view) => {
        setFeatured(view);
        if (kind === 'album') change({ albums: await musicListAlbums() });
        if (kind === 'artist') change({ artists: await musicListArtists() });
        setStatus('排序已保存');
      })
      .catch((failure: unknown) => setError(commandErrorText(failure, '音乐排序保存失败')));
  }, [change, setFeatured]);
  const sort = usePointerSort(reorder);

  // Details.
  const detailNumber = useRef(0);
  const openAlbum = useCallback((album: AlbumRow) => {
    const number = ++detailNumber.current;
    setDetail({ owner: identityRef.current, detail: { type: 'album', album } });
    setTab('albums');
    setDetailLoading(true);
    setDetailTracks([]);
    musicAlbumTracks(album.id)
      .then((rows) => number === detailNumber.current && setDetailTracks(albumTrackOrder(rows)))
      .catch((failure: unknown) => number === detailNumber.current && setError(commandErrorText(failure, '专辑曲目读取失败')))
      .finally(() => number === detailNumber.current && setDetailLoading(false));
  }, []);
  const openArtist = useCallback((artist: ArtistRow) => {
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
      .catch((failure: unknown) => number === detailNumber.current && setError(commandErrorText(failure, '艺人目录读取失败')))
      .finally(() => number === detailNumber.current && setDetailLoading(false));
  }, []);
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
  const showNewImage = (target: CoverTarget, url: string) => {
    if (target.type === 'track') onTrackCover?.(target.track.fileId, url);
    if (target.type === 'album' && detail?.type === 'album' && detail.album.id === target.album.id) {
      setDetail({ owner: identity, detail: { type: 'album', album: { ...detail.album, cover: url, fallbackCover: url } } });
    }
    if (target.type === 'artist' && detail?.type === 'artist' && detail.artist.id === target.artist.id) {
      setDetail({ owner: identity, detail: { type: 'artist', artist: { ...detail.artist, image: url, fallbackCover: url } } });
    }
  };
  const findCover = async (target: CoverTarget) => {
    if (targetImage(target)) return setCover({ target, error: '' });
    const label = targetLabel(target);
    setStatus(`正在自动补全${label}的封面…`);
    setError('');
    const outcome = await autoComplete(clientCoverCommands, target);
    if ('dialogError' in outcome) {
      setStatus('');
      return setCover({ target, error: outcome.dialogError });
    }
    showNewImage(target, outcome.url);
    await reload('manual');
    refreshDetail();
    setStatus(`${label}封面已自动补全`);
  };
  const coverApplied = async (target: CoverTarget, url: string) => {
    setCover(null);
    showNewImage(target, url);
    await reload('manual');
    refreshDetail();
    setStatus('封面已应用');
  };
  const runBatch = async (album: AlbumRow) => {
    if (batch) return;
    setError('');
    setStatus('');
    try {
      const rows = detail?.type === 'album' && detail.album.id === album.id ? detailTracks : await musicAlbumTracks(album.id);
      if (rows.length === 0) return setStatus('该专辑没有可补全封面的歌曲');
      const result = await batchSongCovers(clientCoverCommands, album, rows, setBatch, (track, url) => {
        setDetailTracks((list) => list.map((row) => (row.fileId === track.fileId ? { ...row, cover: url } : row)));
        onTrackCover?.(track.fileId, url);
      });
      await reload('manual');
      refreshDetail();
      setStatus(batchStatus(result));
    } catch (failure) {
      setError(commandErrorText(failure, '批量补全歌曲封面失败'));
    } finally {
      setBatch(null);
    }
  };

  // The right-click menu of a card, row or detail header; a track inside a detail plays and is
  // remembered with that detail's collection.
  const detailCollection = (): Collection | undefined =>
    detail?.type === 'album' ? { type: 'album', id: detail.album.id, title: detail.album.title } : detail?.type === 'artist' ? { type: 'artist', id: detail.artist.id, title: detail.artist.name } : undefined;
  const contextMenu = (event: MouseEvent) => {
    const element = (event.target as HTMLElement).closest<HTMLElement>('[data-file-id], [data-album-id], [data-artist-id]');
    if (!element) return;
    const { fileId, albumId, artistId } = element.dataset;
    const everyTrack = [...detailTracks, ...tracks, ...featured.tracks, ...liked.list];
    const everyAlbum = [...(detail?.type === 'album' ? [detail.album] : []), ...detailAlbums, ...albums, ...featured.albums];
    const everyArtist = [...(detail?.type === 'artist' ? [detail.artist] : []), ...artists];
    const target: MenuTarget | null = fileId
      ? (() => { const track = everyTrack.find((row) => row.fileId === fileId); return track ? { type: 'track', entity: track } : null; })()
      : albumId
        ? (() => { const album = everyAlbum.find((row) => String(row.id) === albumId); return album ? { type: 'album', entity: album } : null; })()
        : (() => { const artist = everyArtist.find((row) => String(row.id) === artistId); return artist ? { type: 'artist', entity: artist } : null; })();
    if (!target) return;
    event.preventDefault();
    setMenu({ target, ...menuPlace(event.clientX, event.clientY) });
  };
  const closeMenu = useCallback(() => setMenu(null), []);
  const coverTarget = (target: MenuTarget): CoverTarget =>
    target.type === 'album' ? { type: 'album', album: target.entity } : target.type === 'artist' ? { type: 'artist', artist: target.entity } : { type: 'track', track: target.entity };
  const menuActions = {
    openAlbum,
    openArtist,
    findCover: (target: MenuTarget) => void findCover(coverTarget(target)),
    batch: (album: AlbumRow) => void runBatch(album),
    rename: setRenaming,
    feature: (target: MenuTarget) => (target.type === 'album' ? toggleFeaturedAlbum(target.entity) : target.type === 'track' && toggleFeaturedTrack(target.entity)),
    play: (track: TrackRow) => {
      const collection = detailCollection();
      const inDetail = detailTracks.some((row) => row.fileId === track.fileId);
      play(track, undefined, inDetail ? collection : undefined);
    },
    like: (track: TrackRow) => onToggleLiked(track, !liked.keys.has(trackMediaKey(track))),
    edit: setEditing,
    remove: async (track: TrackRow) => {
      if (!window.confirm(removalQuestion(track))) return;
      try {
        await musicRemoveTrack(track.fileId);
        setDetailTracks((rows) => rows.filter((row) => row.fileId !== track.fileId));
        await reload('manual');
        refreshDetail();
      } catch (failure) {
        setError(commandErrorText(failure, '音乐库移除失败'));
      }
    },
  };
  const renamed = async (target: RenameTarget, result: AlbumRow | TrackRow) => {
    if (target.type === 'album') {
      const album = result as AlbumRow;
      if (detail?.type === 'album' && detail.album.id === target.album.id) openAlbum(album);
      setStatus(`专辑已重命名为“${album.title}”，云端目录与乐库索引已同步`);
    } else {
      const track = result as TrackRow;
      setDetailTracks((rows) => rows.map((row) => (row.fileId === target.track.fileId ? track : row)));
      setStatus(`文件已重命名为“${track.name}”，真实文件与乐库索引已同步`);
    }
    setRenaming(null);
    await reload('manual');
    if (detail?.type === 'artist') openArtist(detail.artist);
  };
  const edited = async () => {
    setEditing(null);
    await reload('manual');
    refreshDetail();
  };

  if (!signedIn) {
    return (
      <div className="music-library-page">
        <MusicGuest onLogin={onLogin} />
      </div>
    );
  }

  const likedButtons = { liked: (track: TrackRow) => liked.keys.has(trackMediaKey(track)), onLike: onToggleLiked };
  const featureButtons = { featured: (track: TrackRow) => featuredTrackIds.has(track.fileId), onFeature: toggleFeaturedTrack };
  const albumGrid = (list: readonly AlbumRow[], label: string, kind: string, empty: string, page?: number, onPage?: (page: number) => void) =>
    list.length === 0 ? <p className="music-empty">{empty}</p> : (
      <Paged items={list} unit="张" label={label} page={page} onPage={onPage}>
        {(rows) => (
          <div className="music-entity-grid" {...sort.gridProps}>
            {rows.map((album) => (
              <AlbumCard key={album.id} album={album} sortKind={kind} featured={featuredAlbumIds.has(album.id)} onOpen={() => sort.clickAllowed() && openAlbum(album)} onFeature={() => toggleFeaturedAlbum(album)} onCover={() => void findCover({ type: 'album', album })} />
            ))}
          </div>
        )}
      </Paged>
    );

  const content = () => {
    if (query.trim()) {
      return (
        <section className="music-search-results">
          <header className="music-section-head">
            <small>音乐索引</small>
            <h2>搜索结果</h2>
            <p>从已扫描的本地和 115 音频索引中匹配歌曲、艺人和专辑。</p>
            <span>{`${results.length} 首`}</span>
          </header>
          {results.length === 0 ? <p className="music-empty">{`没有找到与“${query.trim()}”匹配的音乐。`}</p> : <TrackList tracks={results} onPlay={(track) => play(track)} {...likedButtons} {...featureButtons} resetKey={query} />}
        </section>
      );
    }
    if (tab === 'tracks') {
      return (
        <div className="music-featured-view">
          <section>
            <header className="music-section-head">
              <h2>收藏专辑</h2>
              <p>手动加入的专辑会固定在这里，不会因扫描来源自动变化。</p>
              <span>{`${featured.albums.length} 张`}</span>
            </header>
            {featured.albums.length === 0 ? (
              <p className="music-empty"><strong>还没有收藏专辑</strong> 在“专辑”或专辑详情中点击星标加入。</p>
            ) : (
              <FeaturedCarousel gridProps={sort.gridProps}>
                {featured.albums.map((album) => (
                  <AlbumCard key={album.id} album={album} sortKind="featured-album" featured onOpen={() => sort.clickAllowed() && openAlbum(album)} onFeature={() => toggleFeaturedAlbum(album)} />
                ))}
              </FeaturedCarousel>
            )}
          </section>
          <section>
            <header className="music-section-head">
              <h2>我喜欢的音乐</h2>
              <p>播放工具条上的红心会把音乐收进这里。</p>
              <span>{`${liked.list.length} 首`}</span>
            </header>
            {liked.list.length === 0 ? <p className="music-empty">还没有喜欢的音乐。播放一首音乐后点亮工具条上的红心。</p> : <TrackList tracks={liked.list} label="我喜欢的音乐" onPlay={(track) => play(track)} {...likedButtons} />}
          </section>
          <section>
            <header className="music-section-head">
              <h2>最新添加单曲</h2>
              <p>手动加入精选的单曲按最近添加顺序排列。</p>
              <span>{`${featured.tracks.length} 首`}</span>
            </header>
            {featured.tracks.length === 0 ? (
              <p className="music-empty">还没有精选单曲。曲目列表中的星标可以加入这里。</p>
            ) : (
              <TrackList tracks={featured.tracks} label="精选单曲" onPlay={(track) => play(track)} {...featureButtons} onReorder={(id, before) => reorder('featured-track', id, before)} />
            )}
          </section>
        </div>
      );
    }
    if (tab === 'albums') return albumGrid(albums, '专辑', 'album', '暂无专辑。扫描音频来源后会自动整理专辑。', albumPage, setAlbumPage);
    if (tab === 'artists') {
      return artists.length === 0 ? <p className="music-empty">暂无艺人。扫描音频来源后会自动整理艺人。</p> : (
        <Paged items={artists} unit="位" label="艺人" page={artistPage} onPage={setArtistPage}>
          {(rows) => (
            <div className="music-entity-grid music-artist-grid" {...sort.gridProps}>
              {rows.map((artist) => <ArtistCard key={artist.id} artist={artist} onOpen={() => sort.clickAllowed() && openArtist(artist)} onCover={() => void findCover({ type: 'artist', artist })} />)}
            </div>
          )}
        </Paged>
      );
    }
    if (tab === 'unmatched') {
      return unmatched.length === 0 ? <p className="music-empty">当前没有待处理曲目。</p> : <TrackList tracks={unmatched} onPlay={(track) => play(track)} {...featureButtons} />;
    }
    return (
      <section className="music-folders">
        <header className="music-section-head">
          <small>媒体来源</small>
          <h2>已添加的存储</h2>
          <p>每个文件源独立扫描；本地文件只保存索引，115 文件仍留在云端。</p>
          <button type="button" onClick={() => setPickerOpen(true)}>添加存储</button>
        </header>
        {sourceRows.folders.length === 0 ? <p className="music-empty">还没有添加文件源。添加目录后会自动扫描音频，也可以在这里重新扫描。</p> : <SourceRows {...sourceRows} />}
      </section>
    );
  };

  const detailView = () => {
    if (!detail) return null;
    if (detailLoading) return <p className="music-empty">正在打开目录…</p>;
    if (detail.type === 'album') {
      const { album } = detail;
      const collection: Collection = { type: 'album', id: album.id, title: album.title };
      const isFeatured = featuredAlbumIds.has(album.id);
      const artist = artists.find((entry) => entry.id === album.artistId);
      return (
        <section className="music-detail-page">
          <header className="music-detail-head" data-album-id={album.id}>
            <small>专辑</small>
            <h1>{album.title}</h1>
            <button type="button" className="music-link" disabled={!artist} onClick={() => artist && openArtist(artist)}>{album.artist || '未知艺人'}</button>
            <span>{`${album.trackCount} 首曲目` + (album.year ? ` · ${album.year}` : '')}</span>
            <div className="music-detail-actions">
              <button type="button" className="music-primary" disabled={detailTracks.length === 0} onClick={() => play(detailTracks[0], detailTracks, collection)}>播放全部</button>
              <button type="button" onClick={() => toggleFeaturedAlbum(album)}>{isFeatured ? '移出精选' : '加入精选'}</button>
              <button type="button" onClick={() => void findCover({ type: 'album', album })}>{targetImage({ type: 'album', album }) ? '更换封面' : '自动补全封面'}</button>
              <button type="button" disabled={batch !== null} onClick={() => void runBatch(album)}>{batch ? '正在补全' : '批量补全歌曲封面'}</button>
            </div>
            {status && <span className="music-refresh-status" role="status">{status}</span>}
          </header>
          {batch && (
            <div className="music-cover-progress" role="status">
              <strong>{batch.title}</strong>
              <span>{`${batch.current} / ${batch.total} · ${Math.round((batch.current / Math.max(1, batch.total)) * 100)}%`}</span>
              <div className="music-cover-progress-bar"><span style={{ width: `${Math.round((batch.current / Math.max(1, batch.total)) * 100)}%` }} /></div>
              <span>{`已匹配 ${batch.matched} 首` + (batch.failed ? ` · 未匹配 ${batch.failed} 首` : '')}</span>
            </div>
          )}
          {detailTracks.length === 0 ? <p className="music-empty">这个专辑还没有可播放的音频。</p> : <TrackList tracks={detailTracks} onPlay={(track) => play(track, detailTracks, collection)} {...featureButtons} />}
        </section>
      );
    }
    const { artist } = detail;
    const collection: Collection = { type: 'artist', id: artist.id, title: artist.name };
    return (
      <section className="music-detail-page">
        <header className="music-detail-head" data-artist-id={artist.id}>
          <small>艺人</small>
          <h1>{artist.name}</h1>
          <span>{`${artist.albumCount} 张专辑 · ${artist.trackCount} 首曲目`}</span>
          <div className="music-detail-actions">
            <button type="button" className="music-primary" disabled={detailTracks.length === 0} onClick={() => play(detailTracks[0], detailTracks, collection)}>播放全部</button>
            <button type="button" onClick={() => void findCover({ type: 'artist', artist })}>{targetImage({ type: 'artist', artist }) ? '更换艺人图' : '自动补全艺人图'}</button>
          </div>
        </header>
        <header className="music-section-head">
          <small>作品</small>
          <h2>专辑</h2>
          <span>{`${detailAlbums.length} 张`}</span>
        </header>
        {albumGrid(detailAlbums, artist.name + '的专辑', '', '这个艺人还没有专辑。')}
        {detailTracks.length === 0 ? <p className="music-empty">这个艺人还没有可播放的音频。</p> : <TrackList tracks={detailTracks} onPlay={(track) => play(track, detailTracks, collection)} {...featureButtons} />}
      </section>
    );
  };

  const progressText = () => {
    const label = progress?.label || '正在准备扫描';
    const waiting = scanning && progress?.phase !== 'done' ? ' · 请等待文件扫描完成' : '';
    const count = progress ? (progress.total ? ` ${progress.current} / ${progress.total}` : ` ${progress.current}`) : '';
    return label + waiting + count;
  };

  return (
    <div className="music-library-page music-paginated-region" onContextMenu={contextMenu}>
      {detail ? detailView() : (
        <>
          <header className="music-library-head">
            <div>
              <h1>
                音乐库 <span className="music-refresh-status" role="status">{status}</span>
              </h1>
              <p>从本地目录或 115 网络目录读取音频，并建立本机音乐索引。</p>
              {notice && <p className="music-notice">{notice}</p>}
            </div>
            <div className="music-head-actions">
              <button type="button" onClick={() => setSourcesOpen(true)}>媒体来源</button>
              <button type="button" aria-busy={busy} disabled={busy} onClick={() => void reload('manual')}>{busy ? '刷新中' : '刷新音乐库'}</button>
              {scanning && <button type="button" onClick={() => musicCancelScan().catch((failure: unknown) => setError(commandErrorText(failure, '音乐库扫描取消失败')))}>取消</button>}
            </div>
          </header>
          {error && <p className="music-error" role="alert">{error}</p>}
          {(progress || scanning) && <p className="music-progress" role="status">{progressText()}</p>}
          <nav className="music-tabs" aria-label="音乐库视图">
            {TABS.map(([id, label]) => (
              <button key={id} type="button" className={tab === id ? 'is-active' : ''} aria-pressed={tab === id} onClick={() => setTab(id)}>
                {label}
                {id === 'unmatched' && unmatched.length > 0 && <span className="music-tab-count">{unmatched.length}</span>}
              </button>
            ))}
          </nav>
          {content()}
        </>
      )}
      {detail && error && <p className="music-error" role="alert">{error}</p>}
      {menu && (
        <MusicContextMenu
          target={menu.target}
          x={menu.x}
          y={menu.y}
          featured={menu.target.type === 'album' ? featuredAlbumIds.has(menu.target.entity.id) : menu.target.type === 'track' && featuredTrackIds.has(menu.target.entity.fileId)}
          liked={menu.target.type === 'track' && liked.keys.has(trackMediaKey(menu.target.entity))}
          onClose={closeMenu}
          actions={menuActions}
        />
      )}
      {sourcesOpen && (
        <SourcesPanel
          {...sourceRows}
          onRemove={removeSource}
          onAdd={() => {
            setSourcesOpen(false);
            setPickerOpen(true);
          }}
          onRefresh={() => void reload('manual')}
          onClose={() => setSourcesOpen(false)}
        />
      )}
      {pickerOpen && <AddSourceDialog signedIn={signedIn} onLogin={onLogin} onAddLocal={addLocalSource} onAddCloud={addCloudSource} onClose={() => setPickerOpen(false)} />}
      {editing && <EditTrackDialog track={editing} onSaved={() => void edited()} onClose={() => setEditing(null)} />}
      {renaming && <RenameDialog target={renaming} onRenamed={(result) => void renamed(renaming, result)} onClose={() => setRenaming(null)} />}
      {cover && <CoverDialog key={JSON.stringify(cover.target)} target={cover.target} initialError={cover.error} onApplied={(url) => void coverApplied(cover.target, url)} onClose={() => setCover(null)} />}
    </div>
  );
}
