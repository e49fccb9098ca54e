// The music library page: featured lists, album and artist grids, unmatched tracks, sources and
// the album and artist details, with the right-click menu and the edit dialogs. The data, the
// open detail and the cover flows are the page's hooks; every change goes through a music command.
import { useCallback, useEffect, useMemo, useState, type MouseEvent } from 'react';
import { chooseDirectory } from '../../lib/bridge/window-ops';
import type { SessionSnapshot } from '../../lib/commands/cloud';
import { commandErrorText } from '../../lib/commands/errors';
import {
  musicAddFolder,
  musicAddLocalFolder,
  musicCancelScan,
  musicRemoveTrack,
  type AlbumRow,
  type MusicLibraryState,
  type TrackRow,
} from '../../lib/commands/music';
import type { MediaItem } from '../../lib/media/media-item';
import type { RecentEntry } from '../../lib/storage/recent-entry';
import { targetImage, type CoverTarget } from './cover-flows';
import { CoverDialog } from './CoverDialog';
import { likedMusic } from './liked-tracks';
import { directoryTarget, type MusicDirectoryRequest } from './music-directory';
import {
  isPlayableTrack,
  NO_CLOUD_PICK_CODE,
  playQueue,
  searchTracks,
  trackMedia,
  trackMediaKey,
  withCoverUpdates,
  type Collection,
} from './music-tracks';
import { MusicGuest } from './MusicGuest';
import { AddSourceDialog, SourceRows, SourcesPanel } from './MusicSources';
import { AlbumCard, ArtistCard, FeaturedCarousel, Paged, TrackList } from './MusicViews';
import { useMusicCovers } from './useMusicCovers';
import { useMusicDetail } from './useMusicDetail';
import { useMusicLibrary } from './useMusicLibrary';
import { usePointerSort } from './usePointerSort';
import {
  EditTrackDialog,
  menuPlace,
  MusicContextMenu,
  removalQuestion,
  RenameDialog,
  type MenuTarget,
  type RenameTarget,
} from './MusicEditDialogs';
import './MusicLibraryPage.css';

type Tab = 'tracks' | 'albums' | 'artists' | 'unmatched' | 'folders';
const TABS: [Tab, string][] = [
  ['tracks', '精选'],
  ['albums', '专辑'],
  ['artists', '艺人'],
  ['unmatched', '未识别'],
  ['folders', '文件夹'],
];

interface Props {
  session: SessionSnapshot;
  recent: readonly RecentEntry[];
  query: string;
  backSignal: number;
  /** Covers set since the index was read, by music file id. */
  coverUpdates?: ReadonlyMap<string, string>;
  directoryRequest?: MusicDirectoryRequest | null;
  onDirectoryHandled?: (nonce: number) => void;
  onLogin: () => void;
  onPlay: (item: MediaItem, queue: MediaItem[]) => void;
  onToggleLiked: (track: TrackRow, liked: boolean) => void;
  onDetailChanged: (open: boolean) => void;
  onTrackCover?: (fileId: string, url: string) => void;
}

export function MusicLibraryPage({
  session,
  recent,
  query,
  backSignal,
  coverUpdates,
  directoryRequest,
  onDirectoryHandled,
  onLogin,
  onPlay,
  onToggleLiked,
  onDetailChanged,
  onTrackCover,
}: Props) {
  const [tab, setTab] = useState<Tab>('tracks');
  const music = useMusicLibrary(session);
  const {
    signedIn,
    library,
    albums,
    artists,
    featuredAlbumIds,
    featuredTrackIds,
    busy,
    notice,
    status,
    setStatus,
    error,
    setError,
    scanning,
    scanSource,
    progress,
  } = music;
  const { reload, runScan, removeSource, toggleFeaturedAlbum, toggleFeaturedTrack, reorder } = music;
  const opened = useMusicDetail({
    identity: music.identity,
    identityRef: music.identityRef,
    setError,
    setTab,
    backSignal,
    onDetailChanged,
  });
  // Covers changed elsewhere (the player window, the bar) show on every list of the page.
  const tracks = useMemo(() => withCoverUpdates(music.tracks, coverUpdates), [music.tracks, coverUpdates]);
  const featured = useMemo(
    () => ({ ...music.featured, tracks: withCoverUpdates(music.featured.tracks, coverUpdates) }),
    [music.featured, coverUpdates],
  );
  const detailTracks = useMemo(
    () => withCoverUpdates(opened.detailTracks, coverUpdates),
    [opened.detailTracks, coverUpdates],
  );
  const {
    detail,
    setDetailTracks,
    detailAlbums,
    detailLoading,
    openAlbum,
    openArtist,
    refreshDetail,
    detailCollection,
  } = opened;
  const { cover, setCover, batch, findCover, coverApplied, runBatch } = useMusicCovers(music, opened, onTrackCover);
  const [menu, setMenu] = useState<{ target: MenuTarget; x: number; y: number } | null>(null);
  const [editing, setEditing] = useState<TrackRow | null>(null);
  const [renaming, setRenaming] = useState<RenameTarget | null>(null);
  const [albumPage, setAlbumPage] = useState(1);
  const [artistPage, setArtistPage] = useState(1);
  const [sourcesOpen, setSourcesOpen] = useState(false);
  const [pickerOpen, setPickerOpen] = useState(false);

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
  const sourceRows = {
    folders: library?.folders ?? [],
    scanning,
    scanSource,
    onScan: (cid: string) => void runScan(cid),
  };

  // Derived lists.
  const unmatched = useMemo(() => tracks.filter((track) => track.state === 'unmatched'), [tracks]);
  const liked = useMemo(() => likedMusic(recent, tracks), [recent, tracks]);
  const results = useMemo(() => searchTracks(tracks, query), [tracks, query]);

  // A row plays with its folder's songs from the whole index, whichever list shows it.
  const play = (track: TrackRow, list?: readonly TrackRow[], collection?: Collection) => {
    if (!isPlayableTrack(track)) return window.alert(NO_CLOUD_PICK_CODE);
    const queue = list ?? playQueue(track, tracks);
    onPlay(
      trackMedia(track, collection),
      queue.map((row) => trackMedia(row, collection)),
    );
  };

  // An album or artist asked for by the shell opens once the lists hold it.
  useEffect(() => {
    if (!directoryRequest) return;
    const target = directoryTarget(directoryRequest, albums, artists);
    if (!target) return;
    if (target.type === 'album') openAlbum(target.album);
    else openArtist(target.artist);
    onDirectoryHandled?.(directoryRequest.nonce);
  }, [directoryRequest, albums, artists, openAlbum, openArtist, onDirectoryHandled]);

  const sort = usePointerSort(reorder);

  // The right-click menu of a card, row or detail header; a track inside a detail plays and is
  // remembered with that detail's collection.
  const contextMenu = (event: MouseEvent) => {
    const element = (event.target as HTMLElement).closest<HTMLElement>(
      '[data-file-id], [data-album-id], [data-artist-id]',
    );
    if (!element) return;
    const { fileId, albumId, artistId } = element.dataset;
    const everyTrack = [...detailTracks, ...tracks, ...featured.tracks, ...liked.list];
    const everyAlbum = [
      ...(detail?.type === 'album' ? [detail.album] : []),
      ...detailAlbums,
      ...albums,
      ...featured.albums,
    ];
    const everyArtist = [...(detail?.type === 'artist' ? [detail.artist] : []), ...artists];
    const target: MenuTarget | null = fileId
      ? (() => {
          const track = everyTrack.find((row) => row.fileId === fileId);
          return track ? { type: 'track', entity: track } : null;
        })()
      : albumId
        ? (() => {
            const album = everyAlbum.find((row) => String(row.id) === albumId);
            return album ? { type: 'album', entity: album } : null;
          })()
        : (() => {
            const artist = everyArtist.find((row) => String(row.id) === artistId);
            return artist ? { type: 'artist', entity: artist } : null;
          })();
    if (!target) return;
    event.preventDefault();
    setMenu({ target, ...menuPlace(event.clientX, event.clientY) });
  };
  const closeMenu = useCallback(() => setMenu(null), []);
  const coverTarget = (target: MenuTarget): CoverTarget =>
    target.type === 'album'
      ? { type: 'album', album: target.entity }
      : target.type === 'artist'
        ? { type: 'artist', artist: target.entity }
        : { type: 'track', track: target.entity };
  const menuActions = {
    openAlbum,
    openArtist,
    findCover: (target: MenuTarget) => void findCover(coverTarget(target)),
    batch: (album: AlbumRow) => void runBatch(album),
    rename: setRenaming,
    feature: (target: MenuTarget) =>
      target.type === 'album'
        ? toggleFeaturedAlbum(target.entity)
        : target.type === 'track' && toggleFeaturedTrack(target.entity),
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
  const featureButtons = {
    featured: (track: TrackRow) => featuredTrackIds.has(track.fileId),
    onFeature: toggleFeaturedTrack,
  };
  const albumGrid = (
    list: readonly AlbumRow[],
    label: string,
    kind: string,
    empty: string,
    page?: number,
    onPage?: (page: number) => void,
  ) =>
    list.length === 0 ? (
      <p className="music-empty">{empty}</p>
    ) : (
      <Paged items={list} unit="张" label={label} page={page} onPage={onPage}>
        {(rows) => (
          <div className="music-entity-grid" {...sort.gridProps}>
            {rows.map((album) => (
              <AlbumCard
                key={album.id}
                album={album}
                sortKind={kind}
                featured={featuredAlbumIds.has(album.id)}
                onOpen={() => sort.clickAllowed() && openAlbum(album)}
                onFeature={() => toggleFeaturedAlbum(album)}
                onCover={() => void findCover({ type: 'album', album })}
              />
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
          {results.length === 0 ? (
            <p className="music-empty">{`没有找到与“${query.trim()}”匹配的音乐。`}</p>
          ) : (
            <TrackList
              tracks={results}
              onPlay={(track) => play(track)}
              {...likedButtons}
              {...featureButtons}
              resetKey={query}
            />
          )}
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
              <p className="music-empty">
                <strong>还没有收藏专辑</strong> 在“专辑”或专辑详情中点击星标加入。
              </p>
            ) : (
              <FeaturedCarousel gridProps={sort.gridProps}>
                {featured.albums.map((album) => (
                  <AlbumCard
                    key={album.id}
                    album={album}
                    sortKind="featured-album"
                    featured
                    onOpen={() => sort.clickAllowed() && openAlbum(album)}
                    onFeature={() => toggleFeaturedAlbum(album)}
                  />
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
            {liked.list.length === 0 ? (
              <p className="music-empty">还没有喜欢的音乐。播放一首音乐后点亮工具条上的红心。</p>
            ) : (
              <TrackList tracks={liked.list} label="我喜欢的音乐" onPlay={(track) => play(track)} {...likedButtons} />
            )}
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
              <TrackList
                tracks={featured.tracks}
                label="精选单曲"
                onPlay={(track) => play(track)}
                {...featureButtons}
                onReorder={(id, before) => reorder('featured-track', id, before)}
              />
            )}
          </section>
        </div>
      );
    }
    if (tab === 'albums')
      return albumGrid(albums, '专辑', 'album', '暂无专辑。扫描音频来源后会自动整理专辑。', albumPage, setAlbumPage);
    if (tab === 'artists') {
      return artists.length === 0 ? (
        <p className="music-empty">暂无艺人。扫描音频来源后会自动整理艺人。</p>
      ) : (
        <Paged items={artists} unit="位" label="艺人" page={artistPage} onPage={setArtistPage}>
          {(rows) => (
            <div className="music-entity-grid music-artist-grid" {...sort.gridProps}>
              {rows.map((artist) => (
                <ArtistCard
                  key={artist.id}
                  artist={artist}
                  onOpen={() => sort.clickAllowed() && openArtist(artist)}
                  onCover={() => void findCover({ type: 'artist', artist })}
                />
              ))}
            </div>
          )}
        </Paged>
      );
    }
    if (tab === 'unmatched') {
      return unmatched.length === 0 ? (
        <p className="music-empty">当前没有待处理曲目。</p>
      ) : (
        <TrackList tracks={unmatched} onPlay={(track) => play(track)} {...featureButtons} />
      );
    }
    return (
      <section className="music-folders">
        <header className="music-section-head">
          <small>媒体来源</small>
          <h2>已添加的存储</h2>
          <p>每个文件源独立扫描；本地文件只保存索引，115 文件仍留在云端。</p>
          <button type="button" onClick={() => setPickerOpen(true)}>
            添加存储
          </button>
        </header>
        {sourceRows.folders.length === 0 ? (
          <p className="music-empty">还没有添加文件源。添加目录后会自动扫描音频，也可以在这里重新扫描。</p>
        ) : (
          <SourceRows {...sourceRows} />
        )}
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
            <button
              type="button"
              className="music-link"
              disabled={!artist}
              onClick={() => artist && openArtist(artist)}
            >
              {album.artist || '未知艺人'}
            </button>
            <span>{`${album.trackCount} 首曲目` + (album.year ? ` · ${album.year}` : '')}</span>
            <div className="music-detail-actions">
              <button
                type="button"
                className="music-primary"
                disabled={detailTracks.length === 0}
                onClick={() => play(detailTracks[0], detailTracks, collection)}
              >
                播放全部
              </button>
              <button type="button" onClick={() => toggleFeaturedAlbum(album)}>
                {isFeatured ? '移出精选' : '加入精选'}
              </button>
              <button type="button" onClick={() => void findCover({ type: 'album', album })}>
                {targetImage({ type: 'album', album }) ? '更换封面' : '自动补全封面'}
              </button>
              <button type="button" disabled={batch !== null} onClick={() => void runBatch(album)}>
                {batch ? '正在补全' : '批量补全歌曲封面'}
              </button>
            </div>
            {status && (
              <span className="music-refresh-status" role="status">
                {status}
              </span>
            )}
          </header>
          {batch && (
            <div className="music-cover-progress" role="status">
              <strong>{batch.title}</strong>
              <span>{`${batch.current} / ${batch.total} · ${Math.round((batch.current / Math.max(1, batch.total)) * 100)}%`}</span>
              <div className="music-cover-progress-bar">
                <span style={{ width: `${Math.round((batch.current / Math.max(1, batch.total)) * 100)}%` }} />
              </div>
              <span>{`已匹配 ${batch.matched} 首` + (batch.failed ? ` · 未匹配 ${batch.failed} 首` : '')}</span>
            </div>
          )}
          {detailTracks.length === 0 ? (
            <p className="music-empty">这个专辑还没有可播放的音频。</p>
          ) : (
            <TrackList
              tracks={detailTracks}
              onPlay={(track) => play(track, undefined, collection)}
              {...featureButtons}
            />
          )}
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
            <button
              type="button"
              className="music-primary"
              disabled={detailTracks.length === 0}
              onClick={() => play(detailTracks[0], detailTracks, collection)}
            >
              播放全部
            </button>
            <button type="button" onClick={() => void findCover({ type: 'artist', artist })}>
              {targetImage({ type: 'artist', artist }) ? '更换艺人图' : '自动补全艺人图'}
            </button>
          </div>
        </header>
        <header className="music-section-head">
          <small>作品</small>
          <h2>专辑</h2>
          <span>{`${detailAlbums.length} 张`}</span>
        </header>
        {albumGrid(detailAlbums, artist.name + '的专辑', '', '这个艺人还没有专辑。')}
        {detailTracks.length === 0 ? (
          <p className="music-empty">这个艺人还没有可播放的音频。</p>
        ) : (
          <TrackList tracks={detailTracks} onPlay={(track) => play(track, undefined, collection)} {...featureButtons} />
        )}
      </section>
    );
  };

  const progressText = () => {
    const label = progress?.label || '正在准备扫描';
    const waiting = scanning && progress?.phase !== 'done' ? ' · 请等待文件扫描完成' : '';
    const count = progress
      ? progress.total
        ? ` ${progress.current} / ${progress.total}`
        : ` ${progress.current}`
      : '';
    return label + waiting + count;
  };

  return (
    <div className="music-library-page music-paginated-region" onContextMenu={contextMenu}>
      {detail ? (
        detailView()
      ) : (
        <>
          <header className="music-library-head">
            <div>
              <h1>
                音乐库{' '}
                <span className="music-refresh-status" role="status">
                  {status}
                </span>
              </h1>
              <p>从本地目录或 115 网络目录读取音频，并建立本机音乐索引。</p>
              {notice && <p className="music-notice">{notice}</p>}
            </div>
            <div className="music-head-actions">
              <button type="button" onClick={() => setSourcesOpen(true)}>
                媒体来源
              </button>
              <button type="button" aria-busy={busy} disabled={busy} onClick={() => void reload('manual')}>
                {busy ? '刷新中' : '刷新音乐库'}
              </button>
              {scanning && (
                <button
                  type="button"
                  onClick={() =>
                    musicCancelScan().catch((failure: unknown) =>
                      setError(commandErrorText(failure, '音乐库扫描取消失败')),
                    )
                  }
                >
                  取消
                </button>
              )}
            </div>
          </header>
          {error && (
            <p className="music-error" role="alert">
              {error}
            </p>
          )}
          {(progress || scanning) && (
            <p className="music-progress" role="status">
              {progressText()}
            </p>
          )}
          <nav className="music-tabs" aria-label="音乐库视图">
            {TABS.map(([id, label]) => (
              <button
                key={id}
                type="button"
                className={tab === id ? 'is-active' : ''}
                aria-pressed={tab === id}
                onClick={() => setTab(id)}
              >
                {label}
                {id === 'unmatched' && unmatched.length > 0 && (
                  <span className="music-tab-count">{unmatched.length}</span>
                )}
              </button>
            ))}
          </nav>
          {content()}
        </>
      )}
      {detail && error && (
        <p className="music-error" role="alert">
          {error}
        </p>
      )}
      {menu && (
        <MusicContextMenu
          target={menu.target}
          x={menu.x}
          y={menu.y}
          featured={
            menu.target.type === 'album'
              ? featuredAlbumIds.has(menu.target.entity.id)
              : menu.target.type === 'track' && featuredTrackIds.has(menu.target.entity.fileId)
          }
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
      {pickerOpen && (
        <AddSourceDialog
          signedIn={signedIn}
          onLogin={onLogin}
          onAddLocal={addLocalSource}
          onAddCloud={addCloudSource}
          onClose={() => setPickerOpen(false)}
        />
      )}
      {editing && <EditTrackDialog track={editing} onSaved={() => void edited()} onClose={() => setEditing(null)} />}
      {renaming && (
        <RenameDialog
          target={renaming}
          onRenamed={(result) => void renamed(renaming, result)}
          onClose={() => setRenaming(null)}
        />
      )}
      {cover && (
        <CoverDialog
          key={JSON.stringify(cover.target)}
          target={cover.target}
          initialError={cover.error}
          onApplied={(url) => void coverApplied(cover.target, url)}
          onClose={() => setCover(null)}
        />
      )}
    </div>
  );
}
