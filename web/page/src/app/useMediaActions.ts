// Opening things from the main window: every page's request to play becomes a playback window
// with a playlist; local files are checked and given their folder's media as the playlist, and
// the poster found for a local file after it opened goes to its recent entries and the current medium.
import { useCallback, useState } from 'react';
import { chooseFile } from '../lib/bridge/window-ops';
import { emitToWindow } from '../lib/bridge/bridge';
import type { CloudFileItem, SessionSnapshot } from '../lib/commands/cloud';
import { commandErrorText } from '../lib/commands/errors';
import { upsertRecentHistory } from '../lib/commands/local';
import { openPlaybackWindow, type PlaybackPresentation } from '../lib/commands/playback';
import { isMediaPath, MEDIA_EXTENSIONS } from '../lib/media/extensions';
import { recentKey, recentToMedia, seriesKeyOf, type MediaItem } from '../lib/media/media-item';
import { sortPlaylist, uniquePlaylist } from '../lib/media/playlist';
import { readGeneralSettings } from '../lib/storage/general-settings';
import { mergeRecentEntry, type RecentEntry } from '../lib/storage/recent-entry';
import { cloudItem, cloudPlaylist } from './cloud-items';
import { findLocalPoster, playerRecorded, type FoundPoster } from './local-poster';
import { isSupportedItem, LOCAL_MISSING, localPathPlay } from './local-items';
import type { RecentList } from './useRecentList';
import { RECENT_UPDATED_EVENT } from './useRecentList';
import { useLatest } from '../hooks/useLatest';
import { favoriteEntry } from '../features/player/play-record';
import type { NowPlaying } from './useNowPlaying';

const UNSUPPORTED = '该文件不是支持的视频或音乐文件';

interface Options {
  session: SessionSnapshot;
  recent: RecentList;
  isTvLayout: boolean;
  openAccount: () => void;
  showPlayerPage: () => void;
  music: NowPlaying;
  // Opening music shows the music bar again.
  showMusicBar: () => void;
}

export function useMediaActions({
  session,
  recent,
  isTvLayout,
  openAccount,
  showPlayerPage,
  music,
  showMusicBar,
}: Options) {
  const [currentMedia, setCurrentMedia] = useState<MediaItem | null>(null);
  const [playlist, setPlaylist] = useState<MediaItem[]>([]);
  const [playbackWindowLabel, setPlaybackWindowLabel] = useState<string | null>(null);
  const latest = useLatest({ session, recent: recent.recent, playbackWindowLabel, looping: music.looping });
  const { opened: nowOpened, playingAt } = music;

  // Only a supported item plays, and a cloud item only once signed in (else the account dialog opens).
  const admits = useCallback(
    (item: MediaItem) => {
      if (!isSupportedItem(item)) {
        window.alert(UNSUPPORTED);
        return false;
      }
      if (item.cloudPickCode && latest.current.session.state !== 'signedIn') {
        openAccount();
        return false;
      }
      return true;
    },
    [latest, openAccount],
  );
  const openMedia = useCallback(
    async (item: MediaItem, list: readonly MediaItem[] = [], presentation: PlaybackPresentation = 'window') => {
      if (!admits(item)) return;
      const { recordPosition } = readGeneralSettings();
      const withPosition = (media: MediaItem): MediaItem => (recordPosition ? media : { ...media, position: 0 });
      const opened = withPosition(item);
      const music = item.kind === '音乐';
      setCurrentMedia(opened);
      const series = seriesKeyOf(item);
      const source =
        list.length > 0 || !series
          ? list
          : latest.current.recent.map(recentToMedia).filter((media) => seriesKeyOf(media) === series);
      const listed = [...source.filter(isSupportedItem).map(withPosition), opened];
      // A music page hands over its queue in running order (track numbers), which titles would undo.
      const items = music && list.length > 0 ? uniquePlaylist(listed) : sortPlaylist(listed);
      setPlaylist(items);
      nowOpened(opened);
      if (music) showMusicBar();
      if (isTvLayout) {
        showPlayerPage();
        return;
      }
      try {
        const { label } = await openPlaybackWindow({ ...opened, playlist: items }, music ? presentation : 'window');
        setPlaybackWindowLabel(label);
        if (music) {
          playingAt(opened);
          await emitToWindow(label, 'ovidra:playback-control', { action: 'play' });
          if (latest.current.looping)
            await emitToWindow(label, 'ovidra:playback-control', { action: 'loop', value: 1 });
        }
      } catch (error) {
        window.alert(commandErrorText(error, '播放窗口打开失败'));
      }
    },
    [admits, isTvLayout, latest, nowOpened, playingAt, showMusicBar, showPlayerPage],
  );
  // The television layout's player page: another item of its list becomes the item.
  const selectMedia = useCallback(
    (item: MediaItem) => {
      if (!admits(item)) return;
      setCurrentMedia(item);
      nowOpened(item);
    },
    [admits, nowOpened],
  );
  // The music window closed or a control could not reach it: the next control opens a new one.
  const forgetPlaybackWindow = useCallback(() => setPlaybackWindowLabel(null), []);

  const patchCurrentMedia = useCallback(
    (matches: (media: MediaItem) => boolean, patch: Partial<MediaItem>) =>
      setCurrentMedia((media) => (media && matches(media) ? { ...media, ...patch } : media)),
    [],
  );

  const change = recent.change;
  const takeLocalPoster = useCallback(
    (path: string, found: FoundPoster) => {
      const patch = { poster: found.poster, posterOrigin: found.origin };
      change((list) =>
        list.some((entry) => entry.path === path)
          ? list.map((entry) => (entry.path === path ? { ...entry, ...patch } : entry))
          : list,
      );
      patchCurrentMedia((media) => media.path === path, patch);
    },
    [change, patchCurrentMedia],
  );

  // An opened file's poster is applied as found: a frame stays a data URL here.
  const resolveLocalPoster = useCallback(
    async (path: string) => {
      const found = await findLocalPoster(path, false);
      if (found) takeLocalPoster(path, found);
    },
    [takeLocalPoster],
  );

  // A local file of a page plays with the list the page built, then, once it plays, its poster is looked up.
  const playLocal = useCallback(
    async (item: MediaItem, list: readonly MediaItem[]) => {
      const played = item.path ? playerRecorded(item.path) : null;
      await openMedia(item, list);
      if (item.path) {
        await played;
        await resolveLocalPoster(item.path);
      }
    },
    [openMedia, resolveLocalPoster],
  );

  const openLocalPath = useCallback(
    async (rawPath: string, siblings: readonly string[] = []) => {
      const opened = await localPathPlay(rawPath, siblings, latest.current.recent);
      if (opened === 'missing') window.alert(LOCAL_MISSING);
      else if (opened) await playLocal(opened.item, opened.list);
    },
    [latest, playLocal],
  );

  const openFileDialog = useCallback(async () => {
    const chosen = await chooseFile([{ name: '媒体文件', extensions: MEDIA_EXTENSIONS }]).catch(() => null);
    if (typeof chosen === 'string' && chosen) await openLocalPath(chosen);
  }, [openLocalPath]);

  const openCloudFile = useCallback(
    async (file: CloudFileItem, folder: readonly CloudFileItem[]) => {
      if (!isMediaPath(file.name)) return;
      if (!file.pickCode) {
        window.alert('该云端文件没有可用的播放标识');
        return;
      }
      if (file.isHidden) recent.change((list) => list.filter((entry) => entry.cloudPickCode !== file.pickCode), true);
      const known = latest.current.recent;
      const list = cloudPlaylist(file, folder).map((item) => cloudItem(item, known));
      const item = list.find((candidate) => candidate.cloudPickCode === file.pickCode) ?? cloudItem(file, known);
      await openMedia(item, list);
    },
    [latest, openMedia, recent],
  );

  const sendRecent = useCallback(
    (entry: RecentEntry) => {
      upsertRecentHistory(entry).catch(() => console.warn('最近播放记录保存失败'));
      const label = latest.current.playbackWindowLabel;
      if (label) emitToWindow(label, RECENT_UPDATED_EVENT, entry).catch(() => {});
    },
    [latest],
  );

  // Favourite marks: an item's recent entry is the base; a song of the music index that never
  // played gets an entry of its own. Stored one after the other.
  const setFavorite = useCallback(
    (items: readonly MediaItem[], favorite: boolean) => {
      const now = Date.now();
      const existingOf = (item: MediaItem) =>
        latest.current.recent.find((entry) => recentKey(entry) === recentKey(item));
      const changed = items
        .map((item) => favoriteEntry(item, existingOf(item), favorite, now))
        .filter((entry): entry is RecentEntry => entry !== null);
      recent.change((list) => changed.reduce(mergeRecentEntry, list));
      changed.reduce((previous, entry) => previous.then(() => sendRecent(entry)), Promise.resolve());
    },
    [latest, recent, sendRecent],
  );
  // The recent page marks its entries by key.
  const setFavoriteKeys = useCallback(
    (keys: readonly string[], favorite: boolean) =>
      setFavorite(
        latest.current.recent.filter((entry) => keys.includes(recentKey(entry))).map(recentToMedia),
        favorite,
      ),
    [latest, setFavorite],
  );

  // Watched sets the position to the duration (at least a second), creating the entry if needed;
  // unwatched rewinds an existing entry.
  const markWatched = useCallback(
    (item: MediaItem, watched: boolean) => {
      const key = recentKey(item);
      const existing = latest.current.recent.find((entry) => recentKey(entry) === key);
      if (!existing && !watched) return;
      const base: RecentEntry = existing ?? { ...item, position: 0, duration: 0, updatedAt: Date.now(), played: true };
      const duration = Math.max(1, base.duration);
      const changed: RecentEntry = {
        ...base,
        duration: watched ? duration : base.duration,
        position: watched ? duration : 0,
        updatedAt: Date.now(),
      };
      recent.change((list) => mergeRecentEntry(list, changed));
      sendRecent(changed);
    },
    [latest, recent, sendRecent],
  );

  const deleteRecent = useCallback(
    (keys: readonly string[]) =>
      recent.change((list) => list.filter((entry) => !keys.includes(recentKey(entry))), true),
    [recent],
  );
  const clearRecent = useCallback(() => recent.change(() => [], true), [recent]);

  return {
    currentMedia,
    setCurrentMedia,
    playlist,
    setPlaylist,
    playbackWindowLabel,
    forgetPlaybackWindow,
    openMedia,
    selectMedia,
    playLocal,
    openLocalPath,
    openCloudFile,
    resolveLocalPoster,
    takeLocalPoster,
    patchCurrentMedia,
    markWatched,
    openFileDialog,
    setFavorite,
    setFavoriteKeys,
    deleteRecent,
    clearRecent,
  };
}
