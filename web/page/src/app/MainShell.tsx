// The main window: sidebar, top bar, the current page, the dialogs, and the glue that turns a
// page's request to play into a playback window. Features meet only here.
import { Suspense, useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';
import { WindowsWindowControls } from '../components/WindowsWindowControls';
import { useLatest } from '../hooks/useLatest';
import { useCloudSession } from '../features/account/useCloudSession';
import { HomePage } from '../features/home/HomePage';
import { trackMedia } from '../features/music/music-tracks';
import { useMusicBar } from '../features/music/useMusicBar';
import { recentWithMusicUpdate } from '../features/player/play-record';
import { startAmbient } from '../lib/ambient/engine';
import { revealInFolder } from '../lib/bridge/window-ops';
import { commandErrorText } from '../lib/commands/errors';
import { loadLibrarySnapshot, type LibraryEntry } from '../lib/commands/library';
import { closePlaybackCore } from '../lib/commands/playback';
import { pageFlags } from '../lib/platform/flags';
import { startChromeDrag } from '../lib/platform/chrome-drag';
import { focusTvTarget } from '../lib/platform/tv-focus';
import { startWindowSight } from '../lib/platform/window-sight';
import { readGeneralSettings } from '../lib/storage/general-settings';
import { isPlaceholderPoster } from '../lib/media/images';
import type { MediaItem } from '../lib/media/media-item';
import type { RecentEntry } from '../lib/storage/recent-entry';
import type { MusicDirectoryRequest } from '../features/music/music-directory';
import type { SearchResult } from './global-search';
import {
  AccountDialog,
  CloudPage,
  FilesOverview,
  HelpDialog,
  LibraryPage,
  LocalMediaPage,
  MusicArtwork,
  MusicItemDialog,
  MusicLibraryPage,
  MusicPlayerBar,
  OpenUrlDialog,
  RecentPage,
  SettingsDialog,
  TvPlayerPage,
} from './lazy-pages';
import { libraryGroup, libraryItem } from './library-items';
import {
  backAction,
  backButton,
  backButtonLabel,
  INITIAL_SHELL,
  navigate,
  type Dialog,
  type Page,
  type ShellState,
} from './navigation';
import { useExitSequence } from './useExitSequence';
import { useMainStartup } from './useMainStartup';
import { playerRecorded } from './local-poster';
import { useMediaActions } from './useMediaActions';
import { useNowPlaying } from './useNowPlaying';
import { usePosterFill } from './usePosterFill';
import { useRecentList } from './useRecentList';
import { useSearchHistory } from './useSearchHistory';
import { Sidebar } from './Sidebar';
import { Topbar } from './Topbar';
import { useTvKeys } from './useTvKeys';
import './MainShell.css';

export function MainShell() {
  const [shell, setShell] = useState<ShellState>(INITIAL_SHELL);
  const [scope, setScope] = useState<'all' | 'current'>('all');
  const [viewMode, setViewMode] = useState<'list' | 'grid'>('grid');
  const [, setRate] = useState(() => readGeneralSettings().defaultPlaybackRate);
  const [showProgress, setShowProgress] = useState(() => readGeneralSettings().rememberProgress);
  const [musicDirectory, setMusicDirectory] = useState<MusicDirectoryRequest | null>(null);
  const [libraryDetailId, setLibraryDetailId] = useState<string | null>(null);
  const rootRef = useRef<HTMLDivElement>(null);

  const cloud = useCloudSession(true);
  const recent = useRecentList(true);
  useSearchHistory(shell.query);

  const go = useCallback((page: Page) => setShell((state) => navigate(state, page)), []);
  const dialog = useCallback(
    (name: Dialog, open: boolean) =>
      setShell((state) => ({ ...state, menuOpen: false, dialogs: { ...state.dialogs, [name]: open } })),
    [],
  );
  const openAccount = useCallback(() => dialog('account', true), [dialog]);

  const showMusicBar = useCallback(() => setShell((state) => ({ ...state, musicBarClosed: false })), []);
  const playing = useNowPlaying();
  const media = useMediaActions({
    session: cloud.session,
    recent,
    isTvLayout: pageFlags.isTvLayout,
    openAccount,
    showPlayerPage: () => go('player'),
    music: playing,
    showMusicBar,
  });
  const musicBar = useMusicBar({
    ...playing,
    playlist: media.playlist,
    setPlaylist: media.setPlaylist,
    setCurrentMedia: media.setCurrentMedia,
    label: media.playbackWindowLabel,
    forgetLabel: media.forgetPlaybackWindow,
    openMedia: media.openMedia,
    recent: recent.recent,
    changeRecent: recent.change,
    recentWithUpdate: recentWithMusicUpdate,
    setFavorite: media.setFavorite,
    showBar: showMusicBar,
    hideBar: () => setShell((state) => ({ ...state, musicBarClosed: true })),
    spaceToggles: shell.page === 'music-library',
  });
  const musicBarShown = shell.page === 'music-library' && musicBar.nowPlaying?.kind === '音乐' && !shell.musicBarClosed;
  const startup = useMainStartup(cloud.session, media.openLocalPath, media.openMedia);
  useExitSequence(media.playbackWindowLabel, recent);
  usePosterFill(shell.page, recent, cloud.session, media.takeLocalPoster, media.patchCurrentMedia);

  // Leaving the television layout's player page ends what it played.
  const backNow = useLatest(() => {
    const { state: next, effect } = backAction(shell);
    setShell(next);
    if (effect !== 'close-player') return;
    closePlaybackCore().catch(() => {});
    playing.ended();
    media.setPlaylist([]);
  });
  const back = useCallback(() => backNow.current(), [backNow]);
  useTvKeys(pageFlags.isTvLayout, shell, setShell, back);
  const musicDetailChanged = useCallback(
    (open: boolean) => setShell((state) => ({ ...state, musicDetailOpen: open })),
    [],
  );

  // The ambient colour restarts when the page or the current media's poster changes.
  const poster = media.currentMedia?.poster;
  useEffect(() => {
    if (!rootRef.current) return;
    return startAmbient(rootRef.current);
  }, [shell.page, poster, shell.libraryDetailOpen]);

  useEffect(() => startWindowSight(), []);

  useEffect(() => {
    if (!pageFlags.isTvLayout) return;
    const timer = setTimeout(() => focusTvTarget(), 0);
    return () => clearTimeout(timer);
  }, [shell.page]);

  const chrome = (event: MouseEvent) => startChromeDrag(event);
  const openMusicDirectory = (entry: RecentEntry) => {
    const type = entry.musicCollectionType ?? (entry.musicAlbum ? 'album' : entry.musicArtist ? 'artist' : null);
    const title = entry.musicCollectionTitle || (type === 'album' ? entry.musicAlbum : entry.musicArtist) || '';
    if (!type || !title) {
      window.alert('这条音乐记录没有可用的专辑或艺人目录信息。');
      return;
    }
    setMusicDirectory({ type, id: entry.musicCollectionId ?? null, title, nonce: Date.now() });
    go('music-library');
  };
  const directoryHandled = useCallback(
    (nonce: number) => setMusicDirectory((request) => (request?.nonce === nonce ? null : request)),
    [],
  );
  const reveal = (path: string) =>
    revealInFolder(path).catch(() => window.alert('无法打开该文件所在目录，请确认文件仍然存在。'));
  const chooseResult = (result: SearchResult) => {
    setShell((state) => ({ ...state, query: '' }));
    if (result.entry) void playLibraryEntry(result.entry);
    else if (result.media) void media.openMedia(result.media);
  };
  const openUrl = () => dialog('openUrl', true);
  const openLibraryDetail = useCallback((entryId: string | null) => {
    setLibraryDetailId(entryId);
    setShell((state) => ({ ...state, libraryDetailOpen: entryId !== null }));
  }, []);
  // The pages build the items of their local files and songs; songs play in the mini window.
  const playLocalEntry = (item: MediaItem, list: MediaItem[]) => void media.playLocal(item, list);
  const playMusicTrack = (item: MediaItem, list: MediaItem[]) => void media.openMedia(item, list, 'mini');
  // The entry is read again from a fresh snapshot (the known entries when it cannot be read), so a
  // file renamed meanwhile plays by its new name.
  const playLibraryEntry = async (entry: LibraryEntry, list?: LibraryEntry[]) => {
    try {
      const entries = await loadLibrarySnapshot().then(
        (snapshot) => snapshot.entries ?? [],
        () => startup.libraryEntries,
      );
      const current = entries.find((item) => item.id === entry.id) ?? entry;
      const item = libraryItem(current, recent.recent);
      if (!item) {
        window.alert(current.sourceType === 'cloud115' ? '该云端影片没有可用的播放标识' : '该本地影片已经不可用');
        return;
      }
      const fresh = (list ?? []).map((member) => entries.find((found) => found.id === member.id) ?? member);
      const items = libraryGroup(current, entries, fresh).flatMap((member) => libraryItem(member, recent.recent) ?? []);
      const played = item.path && isPlaceholderPoster(item.poster) ? playerRecorded(item.path) : null;
      await media.openMedia(item, items);
      if (item.path && played) {
        await played;
        await media.resolveLocalPoster(item.path);
      }
    } catch (failure) {
      window.alert(commandErrorText(failure, '影库影片地址获取失败'));
    }
  };

  const classes = [
    'app-shell',
    pageFlags.isWindowsAgent && 'is-windows',
    shell.sidebarCollapsed && 'is-sidebar-collapsed',
    shell.tvSidebarOpen && 'is-tv-sidebar-open',
  ].filter(Boolean);

  return (
    <div className={classes.join(' ')} ref={rootRef}>
      <WindowsWindowControls />
      {!pageFlags.isTvLayout && (
        <button
          type="button"
          className="sidebar-fold"
          aria-label={shell.sidebarCollapsed ? '展开侧边栏' : '收起侧边栏'}
          data-tooltip={shell.sidebarCollapsed ? '展开侧边栏' : '收起侧边栏'}
          aria-pressed={shell.sidebarCollapsed}
          onClick={() => setShell((state) => ({ ...state, sidebarCollapsed: !state.sidebarCollapsed }))}
        >
          <span className="sidebar-fold-icon" aria-hidden="true" />
        </button>
      )}
      {pageFlags.isTvLayout && shell.tvSidebarOpen && (
        <button
          type="button"
          className="tv-sidebar-scrim"
          aria-label="关闭导航"
          onClick={() => setShell((state) => ({ ...state, tvSidebarOpen: false }))}
        />
      )}
      <Sidebar
        page={shell.page}
        filesExpanded={shell.filesExpanded}
        musicPlaying={musicBar.nowPlaying?.kind === '音乐' && musicBar.state.playing}
        tvLayout={pageFlags.isTvLayout}
        tvOpen={shell.tvSidebarOpen}
        onNavigate={go}
        onToggleFiles={() => setShell((state) => ({ ...state, filesExpanded: !state.filesExpanded }))}
        onMembership={() => dialog('settings', true)}
        onChromeMouseDown={chrome}
      />
      <main className="workspace">
        <Topbar
          shell={shell}
          backLabel={backButtonLabel(shell)}
          tvLayout={pageFlags.isTvLayout}
          session={cloud.session}
          recent={recent.recent}
          libraryEntries={startup.libraryEntries}
          libraryLoaded={startup.libraryLoaded}
          onBack={() => setShell(backButton)}
          onOpenTvNav={() => setShell((state) => ({ ...state, tvSidebarOpen: true }))}
          onQuery={(query) => setShell((state) => ({ ...state, query }))}
          onSearchRequest={() => setShell((state) => ({ ...state, searchRequest: state.searchRequest + 1 }))}
          scope={scope}
          onScope={setScope}
          onAccount={openAccount}
          onMenu={(open) => setShell((state) => ({ ...state, menuOpen: open }))}
          onHelp={() => dialog('help', true)}
          onSettings={() => dialog('settings', true)}
          onChoose={chooseResult}
          onChromeMouseDown={chrome}
        />
        <section className={'screen is-current screen-' + shell.page}>
          <Suspense fallback={null}>
            {shell.page === 'home' && (
              <HomePage
                recent={recent.recent}
                onOpenMedia={(item) => void media.openMedia(item)}
                onOpenFile={() => void media.openFileDialog()}
                onOpenUrl={openUrl}
                onOpenRecent={() => go('recent')}
              />
            )}
            {shell.page === 'recent' && (
              <RecentPage
                recent={recent.recent}
                showProgress={showProgress}
                onOpenMedia={(item) => void media.openMedia(item)}
                onSetFavorite={media.setFavoriteKeys}
                onDelete={media.deleteRecent}
                onClear={media.clearRecent}
                onReveal={reveal}
                onOpenMusicDirectory={openMusicDirectory}
                onOpenFile={() => void media.openFileDialog()}
                onOpenUrl={openUrl}
              />
            )}
            {shell.page === 'cloud' && (
              <CloudPage
                session={cloud.session}
                migration={startup.migration}
                viewMode={viewMode}
                onViewMode={setViewMode}
                query={shell.query}
                onQuery={(query) => setShell((state) => ({ ...state, query }))}
                searchRequest={shell.searchRequest}
                scope={scope}
                onLogin={openAccount}
                onSession={cloud.setSession}
                onOpenFile={(file, list) => void media.openCloudFile(file, list)}
              />
            )}
            {shell.page === 'library' && (
              <LibraryPage
                session={cloud.session}
                showProgress={showProgress}
                detailId={shell.libraryDetailOpen ? libraryDetailId : null}
                onDetail={openLibraryDetail}
                onLogin={openAccount}
                onEntries={startup.setLibraryEntries}
                onPlay={playLibraryEntry}
              />
            )}
            {shell.page === 'local' && (
              <LocalMediaPage
                recent={recent.recent}
                viewMode={viewMode}
                onViewMode={setViewMode}
                onOpenFile={() => void media.openFileDialog()}
                onPlay={playLocalEntry}
                onReveal={reveal}
                onFavorite={(path, favorite) => media.setFavoriteKeys(['local:' + path], favorite)}
                onWatched={media.markWatched}
              />
            )}
            {shell.page === 'music-library' && (
              <MusicLibraryPage
                session={cloud.session}
                recent={recent.recent}
                query={shell.query}
                backSignal={shell.musicBackSignal}
                coverUpdates={musicBar.covers}
                directoryRequest={musicDirectory}
                onDirectoryHandled={directoryHandled}
                onLogin={openAccount}
                onPlay={playMusicTrack}
                onToggleLiked={(track, liked) => media.setFavorite([trackMedia(track)], liked)}
                onTrackCover={(fileId, url) => musicBar.applyUpdate(fileId, { poster: url, posterOrigin: 'remote' })}
                onDetailChanged={musicDetailChanged}
              />
            )}
            {musicBarShown && <MusicPlayerBar bar={musicBar} />}
            {shell.page === 'player' && media.currentMedia && (
              <TvPlayerPage
                media={media.currentMedia}
                playlist={media.playlist}
                recent={recent}
                onSelect={media.selectMedia}
                onRecommend={musicBar.recommend}
                onMusicUpdate={musicBar.applyUpdate}
                MusicStage={MusicArtwork}
                MusicItemDialog={MusicItemDialog}
              />
            )}
            {shell.page === 'files-overview' && (
              <FilesOverview onOpenCloud={() => go('cloud')} onOpenLocal={() => go('local')} />
            )}
          </Suspense>
        </section>
      </main>
      <Suspense fallback={null}>
        {shell.dialogs.openUrl && (
          <OpenUrlDialog onOpen={(item) => void media.openMedia(item)} onClose={() => dialog('openUrl', false)} />
        )}
        {shell.dialogs.help && <HelpDialog onClose={() => dialog('help', false)} />}
        {shell.dialogs.settings && (
          <SettingsDialog
            setRate={setRate}
            onProgressVisibilityChange={setShowProgress}
            onClose={() => dialog('settings', false)}
          />
        )}
        {shell.dialogs.account && (
          <AccountDialog
            session={cloud.session}
            onBegin={() => cloud.beginLogin(true)}
            onLogout={cloud.logout}
            onClose={() => dialog('account', false)}
          />
        )}
      </Suspense>
    </div>
  );
}
