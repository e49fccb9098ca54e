// The player window: opens its item in the window's core player, polls the status every 500 ms,
// shows the picture (native view underneath, or the canvas fallback), the controls, the seek bar,
// the subtitle line and the side panels, and handles the keyboard, full screen and the close.
import { Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ComponentType, type CSSProperties, type ReactNode } from 'react';
import { useLatest } from '../../hooks/useLatest';
import { currentWindow } from '../../lib/bridge/window-ops';
import { commandErrorText } from '../../lib/commands/errors';
import { getLocalMediaPoster, getLocalMediaThumbnail } from '../../lib/commands/local';
import { canvasSnapshot } from '../../lib/media/snapshot';
import { loadState, networkSpeedText } from './load-state';
import * as core from '../../lib/commands/playback';
import { formatDuration } from '../../lib/media/format';
import { isWebUrl } from '../../lib/media/web-url';
import { emitToWindow, isInsideApp } from '../../lib/bridge/bridge';
import { mergeDefaultPlaybackRate, mergeMusicWindowCloseAction, readGeneralSettings, writeHardwareAcceleration } from '../../lib/storage/general-settings';
import { pageFlags } from '../../lib/platform/flags';
import { startWindowDrag } from '../../lib/platform/chrome-drag';
import { mergePlayerPreferences, readPlayerPreferences, type AudioProcessingSettings, type PlayerRuntimePreferences } from '../../lib/storage/player-preferences';
import { SoundPanel } from '../../components/SoundPanel';
import { useAudioTracks } from '../../hooks/useAudioTracks';
import { recentKey, type MediaItem, type PosterOrigin, type WindowMediaRecord } from '../../lib/media/media-item';
import type { MusicItemDialogProps, MusicMediaUpdate, MusicStageProps, MusicStageRequest } from '../../lib/media/music-stage';
import { musicAutoTrackCover } from '../../lib/commands/music';
import { musicCloseFlow, videoCloseFlow } from './close-flow';
import { BitmapSubtitle, PlaylistDrawer, SeriesSkipControls, SeriesSkipPrompt, SubtitleLine, SubtitleView } from './PlayerPanels';
import { PlayerNotice, usePlayerNotice } from './PlayerNotice';
import { videoDragGesture } from './video-drag';
import { capturePosterImage, POSTER_FROM_SECONDS, posterNeedsReplacing } from './poster-capture';
import { playlistItemActions, type LibraryChange } from './playlist-item-actions';
import { isCompletedSnapshot, reopenForDecoding, replayCompleted, isMediaInfoReady, isPlayingState, isTailCompletion, openPlayerItem, seekTo, startStatusPoll, type PausedFrame, type PlayerCommands } from './player-session';
import { isFieldTarget, playerKeyAction, shiftSubtitleOffset, stepRate } from './player-keys';
import { MusicExitDialog, ShortcutDialog } from './PlayerDialogs';
import { PlayerSettingsPanel, type SettingsView } from './PlayerSettingsPanel';
import { QualityMenu } from './QualityMenu';
import { SubtitleSearchDialog } from './SubtitleSearchDialog';
import { useCloudQuality, useStreamRecovery, type ReopenContext } from './useCloudPlayback';
import { reopenCloudAt, seekFailureStep } from './recovery';
import { usePlaybackProgress, type OnPlayed } from './usePlaybackProgress';
import { usePlayerSubtitles, type PlayerSubtitleControls } from './usePlayerSubtitles';
import { usePlaylistPlayback } from './usePlaylistPlayback';
import { useSubtitleSearch } from './useSubtitleSearch';
import { useWindowChrome } from './useWindowChrome';
import { useNativeView } from './native-view';
import { playerCommandQueue, playerLifetime } from './window-player';
import { SeekController } from './seek-control';
import { TimelineScrubber, type Chapter } from './TimelineScrubber';
import { convertFrame, convertFrameRecord, parseBinaryFrame, type FramePixels, type FrameRecord } from './video-frame';
import './PlayerShell.css';

const commands: PlayerCommands = {
  openMedia: core.openPlaybackCoreMedia,
  openCloud: core.openPlaybackCoreCloudMedia,
  openMusic: core.openPlaybackCoreMusic,
  play: core.playPlaybackCore,
  pause: core.pausePlaybackCore,
  status: core.getPlaybackCoreStatus,
  seek: core.seekPlaybackCore,
  setRate: core.setPlaybackCoreRate,
  setVolume: core.setPlaybackCoreVolume,
  setAudioProcessing: (audio) => core.setPlaybackCoreAudioProcessing(audio.mode, audio.equalizerEnabled, audio.bands),
  loadExternalSubtitle: core.loadPlaybackCoreExternalSubtitle,
};
const SILENT_OUTPUT_NOTICE = { title: '没有可用的声音设备', message: '未找到声音输出设备，当前播放没有声音' };
const clock = { sleep: (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)), now: () => Date.now() };
type Panel = 'playlist' | 'subtitle-search' | 'settings' | 'help' | null;

// A setter whose value goes to the host after a quiet time; the last value of a burst wins.
function useQuietSender<T>(ms: number, send: (value: T) => void) {
  const latest = useLatest(send);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  return useCallback(
    (value: T) => {
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => latest.current(value), ms);
    },
    [ms, latest],
  );
}

function putPixels(canvas: HTMLCanvasElement | null, pixels: FramePixels | null): boolean {
  if (!canvas || !pixels) return false;
  if (canvas.width !== pixels.width || canvas.height !== pixels.height) [canvas.width, canvas.height] = [pixels.width, pixels.height];
  const context = canvas.getContext('2d');
  if (!context) return false;
  const data = new Uint8ClampedArray(pixels.data.length);
  data.set(pixels.data);
  context.putImageData(new ImageData(data, pixels.width, pixels.height), 0, 0);
  return true;
}

function recordThumbnail(record: unknown): string | null {
  if (!record || typeof record !== 'object') return null;
  const canvas = document.createElement('canvas');
  return putPixels(canvas, convertFrameRecord(record as FrameRecord)) ? canvasSnapshot(canvas) : null;
}

const chaptersOf = (info: Record<string, unknown> | null): Chapter[] =>
  Array.isArray(info?.chapters)
    ? (info.chapters as { index?: unknown; startTime?: unknown; title?: unknown }[]).map((chapter, position) => ({
        index: typeof chapter.index === 'number' ? chapter.index : position,
        start: Number(chapter.startTime ?? 0),
        title: typeof chapter.title === 'string' ? chapter.title : '',
      }))
    : [];

/** Built-in samples ("/assets/…") are never opened. */
export const hasPlayableSource = (item: Pick<MediaItem, 'path' | 'cloudPickCode' | 'src'>) =>
  !!item.path || !!item.cloudPickCode || !item.src.startsWith('/assets/');

// The item as last opened: a new object only when a field that decides the open changes, so that
// a new cover or a song's new title does not open the item again.
const openKey = (item: MediaItem) => [item.kind, item.src, item.path, item.cloudPickCode, item.cloudFileName].join('\u0000');
function useOpenedItem<T extends MediaItem>(item: T): T {
  const [opened, setOpened] = useState(item);
  if (openKey(opened) === openKey(item)) return opened;
  setOpened(item);
  return item;
}

const cancelAiRequest = (subs: PlayerSubtitleControls) => subs.ai.status.requestId !== '' && void subs.aiController.cancel();

const libraryUpdated = (reason: LibraryChange) => {
  if (isInsideApp()) emitToWindow('main', 'ovidra:music-library-updated', { reason }).catch(() => {});
};

export function PlayerShell({
  media: current,
  nativeVideoAvailable,
  onSelectMedia,
  onPlayed = () => Promise.resolve(),
  favoriteKeys = new Set(),
  onSetFavorite = () => 0,
  onSetRecommended = () => Promise.resolve(),
  onMusicMediaUpdate = () => {},
  onPosterResolved = () => {},
  MusicStage,
  MusicItemDialog,
}: {
  media: WindowMediaRecord;
  nativeVideoAvailable: boolean;
  onSelectMedia: (item: MediaItem) => void;
  onPlayed?: OnPlayed;
  favoriteKeys?: ReadonlySet<string>;
  onSetFavorite?: (items: readonly MediaItem[], favorite: boolean) => number;
  onSetRecommended?: (item: MediaItem) => Promise<void>;
  onMusicMediaUpdate?: (fileId: string, update: MusicMediaUpdate) => void;
  onPosterResolved?: (image: string, origin: PosterOrigin) => void;
  MusicStage?: ComponentType<MusicStageProps>;
  MusicItemDialog?: ComponentType<MusicItemDialogProps>;
}) {
  const media = useOpenedItem(current);
  const [preferences, setPreferences] = useState<PlayerRuntimePreferences>(readPlayerPreferences);
  // The music stage writes its sound settings into the same record: a change merges into what is
  // stored now, never into the record as this window read it.
  const prefer = (change: Partial<PlayerRuntimePreferences>) => setPreferences(mergePlayerPreferences(change));
  const [snapshot, setSnapshot] = useState<core.PlaybackCoreSnapshot | null>(null);
  const [position, setPosition] = useState(media.position ?? 0);
  const [duration, setDuration] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [errorLine, setErrorLine] = useState('');
  const [rate, setRate] = useState(() => readGeneralSettings().defaultPlaybackRate);
  const { volume, muted, subtitleOffset, playbackMode: playMode, fitMode, colorAdjustments } = preferences;
  const [panel, setPanel] = useState<Panel>(null);
  const [settingsView, setSettingsView] = useState<SettingsView>('menu');
  const [frameReady, setFrameReady] = useState(false);
  const [chapters, setChapters] = useState<Chapter[]>([]);
  const [info, setInfo] = useState<Record<string, unknown> | null>(null);
  const [controlsIdle, setControlsIdle] = useState(false);
  const [controlsPinned, setControlsPinned] = useState(false);
  const [musicExitOpen, setMusicExitOpen] = useState(false);
  const [stageRequest, setStageRequest] = useState<MusicStageRequest>();
  const [playlistBulk, setPlaylistBulk] = useState(false);
  const [hardware, setHardware] = useState({ enabled: true, busy: false });
  const canvas = useRef<HTMLCanvasElement>(null);
  const artwork = useRef<HTMLDivElement>(null);
  const scrubbing = useRef(false);
  const autoplay = useRef(true);
  const transition = useRef(false);
  const hovering = useRef(false);
  const infoTaken = useRef(false);
  const screen = useRef<HTMLDivElement>(null);
  const chrome = useWindowChrome(pageFlags.isTvLayout, setErrorLine);
  const { fullscreen } = chrome;
  const progress = usePlaybackProgress(media, onPlayed, () => ({ position, duration }));
  const [notice, showNotice, closeNotice] = usePlayerNotice();
  // Once a window: its sound reaches no sound device.
  const silenceTold = useRef(false);
  const playable = hasPlayableSource(media);
  const audioTracks = useAudioTracks(info, {
    playable: () => playable,
    select: (trackIndex) => playerCommandQueue.run(() => core.selectPlaybackCoreAudioTrack(trackIndex)).then((next) => setSnapshot(next)),
    setErrorLine,
  });
  const subs = usePlayerSubtitles({ media, playable, snapshot, position, duration, playing, setSnapshot, setErrorLine, notice: showNotice });
  const search = useSubtitleSearch(media.title, playable, (path, title) => subs.subtitles.loadExternalSubtitle(path, '搜索', title));
  const list = usePlaylistPlayback({
    media: current,
    playMode,
    snapshot,
    position,
    duration,
    playing,
    autoplay: () => autoplay.current,
    stopAutoplay: () => (autoplay.current = false),
    seek: core.seekPlaybackCore,
    setSnapshot,
    setErrorLine,
    closePlaylist: () => setPanel((open) => (open === 'playlist' ? null : open)),
    focusScreen: () => screen.current?.focus(),
    saveProgress: progress.save,
    onSelectMedia,
  });
  const latest = useLatest({ position, duration, subtitleOffset, rate, volume, muted, audio: preferences.audioProcessing, snapshot, playing, subs, list });
  const liked = favoriteKeys.has(recentKey(current));
  const [itemDialog, setItemDialog] = useState<{ item: MediaItem; mode: 'cover' | 'rename' } | null>(null);
  const itemActions = playlistItemActions({
    autoCover: (fileId) => musicAutoTrackCover(fileId, false),
    setFavorite: onSetFavorite,
    recommend: onSetRecommended,
    libraryUpdated,
    musicUpdate: onMusicMediaUpdate,
    notice: showNotice,
    clearNotice: closeNotice,
    openDialog: (item, mode) => setItemDialog({ item, mode }),
    setErrorLine,
  });
  const playbackSettings = () => ({ rate: latest.current.rate, volume: latest.current.volume, muted: latest.current.muted, audio: latest.current.audio });

  const network = !!media.cloudPickCode || (!media.path && isWebUrl(media.src));
  const mediaKey = media.path || media.cloudPickCode || media.src;
  const isMusic = media.kind === '音乐';
  const nativeInUse = nativeVideoAvailable && !isMusic && hasPlayableSource(media);
  useNativeView({
    inUse: nativeInUse,
    artwork,
    mediaKey,
    fitMode,
    colors: colorAdjustments,
    nativeFrame: snapshot?.nativeVideoFrame === true,
    layoutKey: `${panel}:${fullscreen}`,
    onError: setErrorLine,
  });
  // What a failed committed seek leads to needs the recovery below; it is linked in after render
  // and read only when a seek fails.
  const seekFailure = useRef<(target: number, message: string) => Promise<void>>(() => Promise.resolve());
  // The seek itself reads the item and the shown state of the moment it runs.
  const seekStep = useRef<(target: number) => Promise<core.PlaybackCoreSnapshot>>(core.seekPlaybackCore);
  // eslint-disable-next-line react-hooks/refs
  const [seeks] = useState(() => seekController((target) => seekStep.current(target), setSnapshot, setDuration, (target, message) => seekFailure.current(target, message)));
  const commitSeek = (target: number) => {
    scrubbing.current = false;
    setPosition(target);
    seeks.commit(target, latest.current.duration, network, Date.now());
  };


  // The reopen sequences (recovery, quality switch) hand their results back here.
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => void (alive.current = false);
  }, []);
  const take = (next: core.PlaybackCoreSnapshot) => {
    progress.observe(next);
    setSnapshot(next);
    if (next.duration > 0) setDuration(next.duration);
    setPosition(next.currentTime);
    setPlaying(next.state === 'playing');
    seeks.release();
  };
  const taker = useLatest(take);
  const [reopen] = useState<ReopenContext>(() => ({
    media,
    commands,
    queue: playerCommandQueue,
    clock,
    settings: () => ({ ...playbackSettings(), autoplay: autoplay.current, subtitlePath: latest.current.subs.state.externalPath }),
    transition: (running) => {
      transition.current = running;
      if (running) infoTaken.current = false;
      // The reopen loaded the external subtitle again: the core numbered its track anew.
      else void latest.current.subs.subtitles.externalReloaded();
    },
    alive: () => alive.current,
    take: (next) => taker.current(next),
    setErrorLine,
    shownPosition: () => Math.max(latest.current.position, latest.current.snapshot?.currentTime ?? 0),
  }));
  const quality = useCloudQuality(reopen);
  const recovery = useStreamRecovery(reopen, () => quality.selected.current);
  useLayoutEffect(() => {
    seekFailure.current = async (target, message) => {
      const step = seekFailureStep(message, !!media.cloudPickCode);
      // After a failed reconnect the shown position keeps holding at the target until a poll accepts one.
      if (step.kind === 'reconnect' && !(await recovery.afterSeekFailure(target, message))) return;
      if (step.kind === 'report' && step.text) setErrorLine(step.text);
      seeks.release();
    };
  });
  const [videoDrag] = useState(() => videoDragGesture(() => void currentWindow.startDragging().catch(() => {}), { set: (run, ms) => window.setTimeout(run, ms), clear: (id) => window.clearTimeout(id) }));
  useEffect(() => videoDrag.abort, [videoDrag]);

  // The video's own poster, once per item; the current poster is looked at again when the still arrives.
  const posterTaken = useRef(!posterNeedsReplacing(media));
  const posterRunning = useRef(false);
  const latestItem = useLatest(current);
  const capturePosterFrame = useLatest(async (status: core.PlaybackCoreSnapshot, drawn: HTMLCanvasElement | null = canvas.current) => {
    if (posterTaken.current || posterRunning.current || !posterNeedsReplacing(latestItem.current)) return;
    posterRunning.current = true;
    try {
      const image = await capturePosterImage({
        nativeInUse,
        nativeFrame: status.nativeVideoFrame === true,
        captureNative: core.captureNativeVideoFrame,
        coreFrame: () => core.getPlaybackCoreVideoFrame().then(recordThumbnail),
        // A canvas that has not drawn a frame of this item holds no picture yet.
        canvas: () => (frameReady && drawn?.width ? canvasSnapshot(drawn) : null),
      });
      if (!image || !posterNeedsReplacing(latestItem.current)) return;
      posterTaken.current = true;
      onPosterResolved(image, 'video-frame');
    } finally {
      posterRunning.current = false;
    }
  });
  // What the end of the window's player needs of this item; the canvas is kept, as it is detached
  // from the page before that end runs.
  useLayoutEffect(() => {
    const drawn = canvas.current;
    playerLifetime.attach({
      cancelAi: () => cancelAiRequest(latest.current.subs),
      capturePoster: async () => {
        const status = latest.current.snapshot;
        if (!isMusic && status && status.currentTime >= POSTER_FROM_SECONDS) await capturePosterFrame.current(status, drawn);
      },
    });
  });
  // A local file's own picture, asked once when it opens.
  useEffect(() => {
    if (!media.path || media.posterOrigin === 'metadata') return;
    getLocalMediaPoster(media.path).then((path) => path && onPosterResolved(path, 'local-native'), () => {});
    // Once per opened item.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [media]);

  // Open the item, then poll.
  useEffect(() => {
    let live = true;
    const { volume: level, muted: silent, audioProcessing: audio } = readPlayerPreferences();
    const start = latest.current.list.startFor();
    const options = { target: start.target, settleTarget: start.settle, rate: readGeneralSettings().defaultPlaybackRate, volume: level, muted: silent, audio, autoplay: autoplay.current };
    void playerCommandQueue
      .run(() => openPlayerItem(media, options, commands, clock))
      .then((result) => {
        latest.current.list.opened(result.snapshot);
        if (!live) return;
        setErrorLine(result.errorLine);
        if (!result.snapshot) return quality.openFailed();
        progress.afterOpen(result.snapshot);
        quality.observe(result.snapshot);
        quality.afterOpen(result.snapshot);
        setSnapshot(result.snapshot);
        setPosition(result.snapshot.currentTime);
        setDuration(result.snapshot.duration);
        setPlaying(result.snapshot.state === 'playing');
      });
    // Media info is read with the polls until it is ready, once per open or reopen.
    let autoplayTried = false;
    const stop = startStatusPoll(async () => {
      const readInfo = !infoTaken.current && !transition.current;
      const [status, subtitle, mediaInfo] = await Promise.all([
        core.getPlaybackCoreStatus(),
        isMusic ? null : core.getPlaybackCoreSubtitle(latest.current.subtitleOffset).catch(() => null),
        readInfo ? core.getPlaybackCoreMediaInfo().catch(() => null) : null,
      ]);
      if (!live) return;
      if (mediaInfo && isMediaInfoReady(mediaInfo) && !transition.current) {
        infoTaken.current = true;
        setInfo(mediaInfo);
        setChapters(chaptersOf(mediaInfo));
        if (!isMusic) void chrome.applyVideoSize(Number(mediaInfo.videoWidth) || 0, Number(mediaInfo.videoHeight) || 0);
        latest.current.subs.takeMediaInfo(mediaInfo);
      }
      progress.afterPoll(status, status.state === 'playing');
      if (status.silentAudioOutput && status.firstAudioFrame && !silenceTold.current) {
        silenceTold.current = true;
        showNotice(SILENT_OUTPUT_NOTICE.title, SILENT_OUTPUT_NOTICE.message);
      }
      if (!isMusic && status.state === 'playing' && status.currentTime >= POSTER_FROM_SECONDS) void capturePosterFrame.current(status);
      recovery.observe(status);
      quality.observe(status);
      if (status.firstVideoFrame) void quality.afterFirstFrame();
      setSnapshot(status);
      setDuration(status.duration);
      setPlaying(recovery.showsPlaying(status, autoplay.current));
      const diagnostics = (status.projection?.diagnostics ?? {}) as { seekRequestPending?: boolean };
      if (!scrubbing.current) {
        const shownAt = seeks.polledPosition({ state: status.state, currentTime: status.currentTime, seekRequestPending: !!diagnostics.seekRequestPending }, Date.now());
        if (shownAt !== null) setPosition(shownAt);
      }
      latest.current.subs.showCue(subtitle, status.currentTime, latest.current.subtitleOffset);
      if (isTailCompletion(status)) setErrorLine('');
      else if (status.state === 'error') recovery.onError(status);
      if (status.state === 'ready' && autoplay.current && !autoplayTried && !transition.current) {
        autoplayTried = true;
        core.playPlaybackCore().then(
          (next) => live && setSnapshot(next),
          (error) => {
            autoplayTried = false;
            if (live) setErrorLine(commandErrorText(error, 'Ovidra Core 自动播放失败'));
          },
        );
      }
    });
    return () => {
      live = false;
      stop();
    };
    // One open and one poll per item; the hooks' callbacks read the latest values themselves.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [media, latest, seeks]);

  // Canvas fallback: one binary frame request at a time, every animation frame.
  useEffect(() => {
    if (nativeInUse || isMusic || !hasPlayableSource(media)) return;
    let live = true;
    let frame = 0;
    const pull = () => {
      core
        .getPlaybackCoreVideoFrameBinary()
        .then((reply) => {
          const parsed = reply ? parseBinaryFrame(new Uint8Array(reply)) : null;
          if (live && parsed && putPixels(canvas.current, convertFrame(parsed.header, parsed.planes))) setFrameReady(true);
        })
        .catch(() => {})
        .finally(() => {
          if (live) frame = requestAnimationFrame(pull);
        });
    };
    frame = requestAnimationFrame(pull);
    return () => {
      live = false;
      cancelAnimationFrame(frame);
    };
  }, [media, nativeInUse, isMusic]);

  // The hardware-decode switch starts on and is read once.
  useEffect(() => {
    core.getHardwareAccelerationEnabled().then((enabled) => setHardware((state) => ({ ...state, enabled: enabled !== false })), () => {});
  }, []);

  const toggling = useRef(false);
  const showControls = () => setControlsIdle(false);
  const togglePlayback = async () => {
    if (toggling.current) return;
    toggling.current = true;
    const previousIntent = autoplay.current;
    const current = latest.current.snapshot;
    autoplay.current = current?.available ? !latest.current.playing : !autoplay.current;
    try {
      if (!hasPlayableSource(media)) return setPlaying((shown) => !shown);
      if (!current?.available) {
        setErrorLine('');
        return setPlaying(false);
      }
      // A finished item plays again from the start.
      const next = latest.current.playing
        ? await core.pausePlaybackCore()
        : isCompletedSnapshot(current)
          ? await playerCommandQueue.run(() => replayFinished(current))
          : await core.playPlaybackCore();
      progress.observe(next);
      setSnapshot(next);
      setPosition(next.currentTime);
      if (next.duration > 0) setDuration(next.duration);
      setPlaying(isPlayingState(next.state));
      setErrorLine('');
      showControls();
    } catch (error) {
      autoplay.current = previousIntent;
      setErrorLine(commandErrorText(error, '播放命令执行失败'));
    } finally {
      toggling.current = false;
    }
  };

  // A finished cloud song that does not replay is opened again from its start.
  const replayFinished = async (current: core.PlaybackCoreSnapshot) => {
    try {
      const next = await replayCompleted(media, current, { ...playbackSettings(), subtitlePath: latest.current.subs.state.externalPath }, commands, clock);
      void latest.current.subs.subtitles.externalReloaded();
      return next;
    } catch (error) {
      if (!(isMusic && media.cloudPickCode)) throw error;
      const settings = { ...playbackSettings(), autoplay: true, subtitlePath: '', qualityId: null, refreshSource: true };
      return (await reopenCloudAt(media, 0, settings, commands, clock)).snapshot;
    }
  };

  useLayoutEffect(() => {
    seekStep.current = (target) => {
      const drawThumbnail = async (at: number) => {
        const record = await core.getPlaybackCoreThumbnail(at).catch(() => null);
        if (record && putPixels(canvas.current, convertFrameRecord(record as unknown as FrameRecord))) setFrameReady(true);
      };
      const frame: PausedFrame = isMusic || !media.path ? { kind: 'none' } : nativeInUse ? { kind: 'native' } : { kind: 'canvas', draw: drawThumbnail };
      const shown = { snapshot: latest.current.snapshot, playing: latest.current.playing };
      return seekTo(target, shown, replayFinished, frame, commands, clock);
    };
  });

  const sendRate = useQuietSender<number>(52, (next) => core.setPlaybackCoreRate(next).then(setSnapshot, (error) => setErrorLine(commandErrorText(error, '播放速度同步失败'))));
  const sendVolume = useQuietSender<number>(36, (next) => core.setPlaybackCoreVolume(next).then(setSnapshot, (error) => setErrorLine(commandErrorText(error, '播放音量同步失败'))));
  const canSend = () => hasPlayableSource(media) && latest.current.snapshot?.available === true;
  const changeRate = (next: number) => {
    setRate(next);
    mergeDefaultPlaybackRate(next);
    if (canSend()) sendRate(next);
  };
  const sendAudio = useQuietSender<AudioProcessingSettings>(48, (next) =>
    core.setPlaybackCoreAudioProcessing(next.mode, next.equalizerEnabled, next.bands).then(setSnapshot, (error) => setErrorLine(commandErrorText(error, '声音设置同步失败'))),
  );
  const changeAudio = (next: AudioProcessingSettings) => {
    prefer({ audioProcessing: next });
    if (canSend()) sendAudio(next);
  };
  // The host's sound chain belongs to its medium: a new one there gets the settings again (the
  // first one got them with the open).
  const mediaPath = snapshot?.mediaPath ?? null;
  const lastMediaPath = useRef<string | null>(null);
  useEffect(() => {
    const previous = lastMediaPath.current;
    lastMediaPath.current = mediaPath ?? previous;
    if (previous && mediaPath && mediaPath !== previous && canSend()) sendAudio(latest.current.audio);
    // Only a change of the medium resends.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mediaPath]);
  const changeVolume = (next: number, mute: boolean) => {
    prefer({ volume: next, muted: mute });
    if (canSend()) sendVolume(mute ? 0 : next);
  };
  const toggleFullscreen = chrome.toggleFullscreen;
  const move = (direction: 1 | -1) => list.navigate(direction);

  // Controls fade after the pointer leaves, unless pinned or a panel is open.
  const panelOpen = panel !== null || quality.menuOpen;
  const idleControls = () => {
    if (!hovering.current && !controlsPinned && !panelOpen) setControlsIdle(true);
  };

  const toggleHardware = async () => {
    if (hardware.busy) return;
    setHardware((state) => ({ ...state, busy: true }));
    try {
      const enabled = (await core.setHardwareAccelerationEnabled(!hardware.enabled)) !== false;
      writeHardwareAcceleration(enabled);
      setHardware({ enabled, busy: true });
      if (hasPlayableSource(media) && latest.current.snapshot) {
        reopen.transition(true);
        const settings = { ...reopen.settings(), qualityId: quality.selected.current || null };
        const at = latest.current.position;
        const next = await playerCommandQueue.run(() => reopenForDecoding(media, at, settings, commands));
        if (alive.current) take(next);
      }
    } catch (error) {
      setErrorLine(commandErrorText(error, '硬件加速设置失败'));
    } finally {
      reopen.transition(false);
      setHardware((state) => ({ ...state, busy: false }));
    }
  };

  const openPanel = (next: 'help') => {
    quality.setMenuOpen(false);
    setPanel((open) => (open === next ? null : next));
  };
  const openSettings = (view: SettingsView) => {
    quality.setMenuOpen(false);
    if (panel === 'settings' && settingsView === view) return setPanel(null);
    setSettingsView(view);
    setPanel('settings');
  };
  const takeScreenshot = async () => {
    let image: string | null = null;
    if (nativeInUse && latest.current.snapshot?.nativeVideoFrame) {
      image = await core.captureNativeVideoFrame().catch(() => null);
      if (!image) return setErrorLine('截取原生视频画面失败');
    } else if (frameReady && canvas.current?.width) {
      image = canvas.current.toDataURL('image/png');
    }
    if (!image) return setErrorLine('当前媒体还没有可截图的真实画面');
    const link = document.createElement('a');
    link.href = image;
    link.download = `${media.title.replace(/\.[^.]*$/, '')}-${Date.now()}.png`;
    link.click();
  };
  const togglePlaylist = () => setPanel((open) => (open === 'playlist' ? null : 'playlist'));
  const closePanels = () => {
    quality.setMenuOpen(false);
    setPanel(null);
  };

  // Keyboard shortcuts.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (musicExitOpen) {
        event.preventDefault();
        if (event.code === 'Escape') setMusicExitOpen(false);
        return;
      }
      // A KeyboardEvent's fields are getters of its prototype: a spread would leave them out.
      const { code, shiftKey, metaKey, ctrlKey, altKey, repeat, defaultPrevented } = event;
      const action = playerKeyAction({ code, shiftKey, metaKey, ctrlKey, altKey, repeat, defaultPrevented, inField: isFieldTarget(event.target) });
      if (!action) return;
      event.preventDefault();
      showControls();
      const { position: at, duration: total } = latest.current;
      const actions: Partial<Record<typeof action, () => void>> = {
        toggle: () => void togglePlayback(),
        'seek-back': () => commitSeek(Math.max(0, at - 10)),
        'seek-forward': () => commitSeek(total > 0 ? Math.min(total, at + 10) : at + 10),
        previous: () => void move(-1),
        next: () => void move(1),
        'rate-up': () => changeRate(stepRate(latest.current.rate, 1)),
        'rate-down': () => changeRate(stepRate(latest.current.rate, -1)),
        'rate-reset': () => changeRate(1),
        'pin-controls': () => {
          setControlsPinned((pinned) => !pinned);
          if (controlsPinned && !hovering.current) setControlsIdle(true);
        },
        'panel-subtitle': () => openSettings('subtitle'),
        'panel-picture': () => openSettings('picture'),
        'panel-playback': () => openSettings('playback'),
        playlist: togglePlaylist,
        fullscreen: () => void toggleFullscreen(),
        fit: () => prefer({ fitMode: '适应' }),
        screenshot: () => void takeScreenshot(),
        'play-mode': () => prefer({ playbackMode: playMode === '列表循环' ? '顺序播放' : '列表循环' }),
        mute: () => changeVolume(volume, !muted),
        'subtitle-display': () => subs.subtitles.update({ display: !subs.state.display }),
        'subtitle-earlier': () => prefer({ subtitleOffset: shiftSubtitleOffset(subtitleOffset, -0.1) }),
        'subtitle-later': () => prefer({ subtitleOffset: shiftSubtitleOffset(subtitleOffset, 0.1) }),
        help: () => openPanel('help'),
        escape: () => (fullscreen && !pageFlags.isTvLayout ? void chrome.leaveFullscreen() : closePanels()),
      };
      actions[action]?.();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  });

  // Close: the video flow or the music flow, replaced when the item's kind changes.
  const musicClose = useMemo(
    () =>
      musicCloseFlow({
        saveProgress: progress.save,
        releaseCore: () => playerLifetime.release(),
        hide: currentWindow.hide,
        show: currentWindow.show,
        notifyMain: (mode) => emitToWindow('main', 'ovidra:music-playback-window', { mode }),
        destroy: currentWindow.destroy,
        remember: mergeMusicWindowCloseAction,
        closeAction: () => readGeneralSettings().musicWindowCloseAction,
        dialog: setMusicExitOpen,
        onFailure: setErrorLine,
      }),
    [progress.save, setErrorLine, setMusicExitOpen],
  );
  useEffect(() => {
    const close = isMusic
      ? musicClose.requested
      : videoCloseFlow(
          {
            cancelAi: () => cancelAiRequest(latest.current.subs),
            saveProgress: progress.save,
            releaseCore: () => playerLifetime.release(),
            destroy: currentWindow.destroy,
          },
          setErrorLine,
        );
    const subscription = currentWindow.onCloseRequested(() => void close());
    subscription.catch(() => setErrorLine(isMusic ? '无法监听音乐窗口关闭事件' : '无法监听视频窗口关闭事件'));
    return () => void subscription.then((stop) => stop(), () => {});
  }, [isMusic, musicClose, progress.save, latest]);

  // A chapter jump holds the shown position at the chapter's start like a committed seek.
  const jumpToChapter = (chapter: Chapter) => {
    setPosition(chapter.start);
    seeks.hold(chapter.start, network, Date.now());
    core.seekPlaybackCoreChapter(chapter.index).then(
      (next) => setSnapshot(next),
      (error) => {
        seeks.release();
        setErrorLine(commandErrorText(error, '跳转章节失败'));
      },
    );
  };
  const fetchThumbnail = (at: number) => (media.path ? getLocalMediaThumbnail(media.path, at) : core.getPlaybackCoreThumbnail(at).then(recordThumbnail));
  const control = (label: string, onClick: () => void, body: ReactNode, pressed?: boolean, disabled?: boolean) => (
    <button type="button" aria-label={label} title={label} aria-pressed={pressed} disabled={disabled} onClick={onClick}>
      {body}
    </button>
  );
  const diagnostics = (snapshot?.projection?.diagnostics ?? {}) as { nativeVideoPresentedFps?: number; nativeVideoDropRate?: number; avDriftMs?: number };
  const load = loadState({ playable, snapshot, network, nativeVideo: nativeInUse, playing, canvasFrameDrawn: frameReady });
  const seriesPrompt = list.skip.prompt && !!list.seriesKey && media.kind !== '音乐';
  const screenClass = [
    'player-screen',
    playing ? 'is-playing' : 'is-paused',
    fullscreen && 'is-fullscreen',
    controlsIdle && !panelOpen ? 'is-controls-idle' : 'is-controls-visible',
    controlsPinned && 'is-controls-pinned',
    panel === 'settings' && 'is-adjust-open',
    panel === 'playlist' && 'is-playlist-open',
    quality.menuOpen && 'is-quality-open',
    panel === 'help' && 'is-shortcut-open',
    panel === 'playlist' && playlistBulk && 'is-playlist-bulk',
    seriesPrompt && 'is-series-prompt-open',
  ]
    .filter(Boolean)
    .join(' ');

  return (
    <div className={'app-shell player-shell' + (pageFlags.isWindowsAgent ? ' is-windows' : '') + (fullscreen ? ' is-fullscreen' : '') + (panel === 'playlist' ? ' is-playlist-open' : '') + (nativeInUse ? ' has-native-video' : '')}>
      <header className="player-top" data-drag-region onMouseDown={startWindowDrag}>
        <strong className="player-title">{current.title}</strong>
        <span className="player-source">{current.source}</span>
        {network && <span className="player-speed">{networkSpeedText(snapshot?.downloadSpeedBps)}</span>}
      </header>
      <div
        ref={screen}
        tabIndex={-1}
        className={screenClass}
        data-player-mode={isMusic ? 'music' : 'video'}
        data-music-immersive={isMusic && fullscreen ? 'true' : 'false'}
        data-fit-mode={fitMode}
        onDoubleClick={() => void toggleFullscreen()}
        onPointerEnter={() => {
          hovering.current = true;
          showControls();
        }}
        onPointerMove={showControls}
        onPointerLeave={() => {
          hovering.current = false;
          idleControls();
        }}
      >
        <div
          ref={artwork}
          className="player-video-artwork"
          onPointerDown={(event) => {
            if (event.button === 0 && event.pointerType === 'mouse' && !fullscreen && !pageFlags.isTvLayout) videoDrag.down(event.clientX, event.clientY);
          }}
          onPointerMove={(event) => videoDrag.move(event.clientX, event.clientY)}
          onPointerUp={videoDrag.abort}
          onPointerCancel={videoDrag.abort}
          onPointerLeave={videoDrag.abort}
        >
          <canvas
            ref={canvas}
            style={canvasLook(fitMode, colorAdjustments)}
            className={'player-core-canvas' + (frameReady ? ' is-ready' : '')} aria-label={frameReady ? 'Ovidra Core 视频画面已就绪' : '正在等待 Ovidra Core 视频画面'} />
        </div>
        {isMusic && MusicStage && (
          <MusicStage
            media={current}
            playlist={current.playlist}
            position={position}
            duration={duration}
            playing={playing}
            volume={volume}
            muted={muted}
            onVolume={(next) => changeVolume(next, false)}
            audio={preferences.audioProcessing}
            onAudio={changeAudio}
            audioTracks={audioTracks}
            onSeek={commitSeek}
            onSelect={onSelectMedia}
            onError={setErrorLine}
            onToggle={() => void togglePlayback()}
            onPlay={() => !playing && void togglePlayback()}
            onPrevious={() => void move(-1)}
            onNext={() => void move(1)}
            onRestore={() => void currentWindow.show().then(() => currentWindow.focus()).catch(() => setErrorLine('打开音乐播放窗口失败'))}
            request={stageRequest}
          />
        )}
        {!isMusic && (
          <div className="player-floating-actions" role="group" aria-label="视频工具">
            <button type="button" aria-label="截图" title="截图" onClick={() => void takeScreenshot()}>
              截图
            </button>
            {control('播放列表', togglePlaylist, '列表', panel === 'playlist')}
          </div>
        )}
        <SubtitleLine text={subs.cue.text} preferences={preferences} />
        <BitmapSubtitle cue={subs.state.display ? subs.cue.bitmap : null} fitMode={fitMode} />
        {load && (
          <div className="player-load-state" role="status">
            <strong>{load.text}</strong>
            <span>{load.detail}</span>
          </div>
        )}
        {subs.state.switching > 0 && <div className="player-subtitle-switching">正在切换字幕…</div>}
        {errorLine && <div className="player-error">{errorLine}</div>}
        <footer className="player-controls">
          <TimelineScrubber
            value={position}
            duration={duration}
            playing={playing}
            playbackRate={rate}
            bufferedUntil={network && typeof snapshot?.bufferedUntil === 'number' ? snapshot.bufferedUntil : null}
            isAudio={isMusic}
            mediaKey={mediaKey}
            mediaPath={media.path ?? null}
            chapters={chapters}
            onChapter={jumpToChapter}
            fetchThumbnail={fetchThumbnail}
            onScrubStart={() => (scrubbing.current = true)}
            onScrub={setPosition}
            onCommit={commitSeek}
            onInteraction={showControls}
          />
          <div className="player-control-row">
            {isMusic && control(liked ? '取消喜欢' : '喜欢这首音乐', () => onSetFavorite([current], !liked), liked ? '♥' : '♡', liked)}
            {control('上一个文件', () => void move(-1), '上一个', undefined, list.rows.length < 2)}
            <button type="button" aria-label={playing ? '暂停' : '播放'} title={playing ? '暂停' : '播放'} onClick={() => void togglePlayback()}>
              {playing ? '❚❚' : '▶'}
            </button>
            {control('下一个文件', () => void move(1), '下一个', undefined, list.rows.length < 2)}
            <span className="player-time">{`${formatDuration(position)} / ${formatDuration(duration)}`}</span>
            <span className="player-spacer" />
            {control('静音', () => changeVolume(volume, !muted), muted ? '已静音' : '音量', muted)}
            <input type="range" aria-label="音量" min={0} max={1} step={0.01} value={muted ? 0 : volume} onChange={(event) => changeVolume(Number(event.target.value), false)} />
            {quality.video && (
              <QualityMenu
                list={quality.list}
                selected={quality.selectedId}
                switching={quality.switching}
                open={quality.menuOpen}
                fileName={media.cloudFileName || media.title}
                onToggle={() => {
                  setPanel(null);
                  quality.toggleMenu();
                }}
                onClose={() => quality.setMenuOpen(false)}
                onSelect={(id) => void quality.switchQuality(id)}
              />
            )}
            {isMusic && control('播放列表', togglePlaylist, '列表', panel === 'playlist')}
            {control('播放设置', () => (panel === 'settings' ? setPanel(null) : openSettings('menu')), '设置', panel === 'settings')}
            {control(fullscreen ? '退出全屏' : '进入全屏', () => void toggleFullscreen(), fullscreen ? '退出全屏' : '全屏', fullscreen)}
          </div>
        </footer>
      </div>
      {panel === 'settings' && (
        <PlayerSettingsPanel
          view={settingsView}
          onView={setSettingsView}
          onClose={() => setPanel(null)}
          onHelp={() => setPanel('help')}
          music={isMusic}
          rate={rate}
          onRate={changeRate}
          playMode={playMode}
          onPlayMode={(mode) => prefer({ playbackMode: mode })}
          rowCount={list.rows.length}
          fitMode={fitMode}
          onFitMode={(mode) => prefer({ fitMode: mode })}
          colors={colorAdjustments}
          onColors={(colors) => prefer({ colorAdjustments: colors })}
          hardware={{ ...hardware, onToggle: () => void toggleHardware() }}
          seriesControls={<SeriesSkipControls skip={list.skip} inSeries={!!list.seriesKey} seriesTitle={media.seriesTitle} />}
          extraEntries={
            <nav className="player-adjust-menu">
              {(
                [
                  ['音效', 'sound'],
                  ['设置沉浸样式', 'style'],
                  ['歌词搜索', 'lyrics-search'],
                ] as const
              ).map(([label, view]) => (
                <button
                  key={view}
                  type="button"
                  className="player-adjust-entry"
                  onClick={() => {
                    setPanel(null);
                    setStageRequest({ view, nonce: Date.now() });
                  }}
                >
                  {label}
                </button>
              ))}
              <button
                type="button"
                className="player-adjust-entry"
                onClick={() => {
                  setPanel(null);
                  onSetRecommended(current).catch((error: unknown) => setErrorLine(commandErrorText(error, '设为推荐失败')));
                }}
              >
                设为推荐
              </button>
            </nav>
          }
          extraViews={
            isMusic
              ? undefined
              : {
                  sound: (
                    <SoundPanel
                      kind="video"
                      audio={preferences.audioProcessing}
                      onAudio={changeAudio}
                      volume={volume}
                      muted={muted}
                      onVolume={(next) => changeVolume(next, false)}
                      tracks={audioTracks}
                      onBack={() => setSettingsView('menu')}
                    />
                  ),
                  subtitle: (
                    <SubtitleView
                      state={subs.state}
                      subtitles={subs.subtitles}
                      cloudItem={!!media.cloudPickCode}
                      providerLabel={search.provider?.label ?? null}
                      onSearch={() => {
                        subs.subtitles.update({ source: '搜索' });
                        search.open();
                        setPanel('subtitle-search');
                      }}
                      onAi={subs.chooseAi}
                      ai={subs.ai}
                      aiController={subs.aiController}
                      music={isMusic}
                      preferences={preferences}
                      onPreferences={prefer}
                    />
                  ),
                }
          }
          facts={{
            videoWidth: Number(info?.videoWidth) || 0,
            videoHeight: Number(info?.videoHeight) || 0,
            videoFps: typeof info?.videoFps === 'number' ? info.videoFps : null,
            presentedFps: typeof diagnostics.nativeVideoPresentedFps === 'number' ? diagnostics.nativeVideoPresentedFps : null,
            dropRate: typeof diagnostics.nativeVideoDropRate === 'number' ? diagnostics.nativeVideoDropRate : null,
            avDriftMs: typeof diagnostics.avDriftMs === 'number' ? diagnostics.avDriftMs : null,
          }}
        />
      )}
      {panel === 'help' && <ShortcutDialog onClose={() => setPanel(null)} />}
      {musicExitOpen && <MusicExitDialog onCancel={() => setMusicExitOpen(false)} onStop={(remember) => void musicClose.stop(remember)} onMini={(remember) => void musicClose.mini(remember)} />}
      <PlaylistDrawer
        open={panel === 'playlist'}
        rows={list.rows}
        currentId={list.currentId}
        title={media.seriesTitle || '播放列表'}
        music={media.kind === '音乐'}
        liveDuration={duration}
        playMode={playMode}
        onTogglePlayMode={() => prefer({ playbackMode: playMode === '列表循环' ? '顺序播放' : '列表循环' })}
        onPlay={(item) => void list.open(item)}
        onRemove={list.remove}
        onError={setErrorLine}
        onClose={() => setPanel(null)}
        bulk={playlistBulk}
        onBulk={setPlaylistBulk}
        favoriteKeys={favoriteKeys}
        onFavorite={onSetFavorite}
        actions={itemActions}
      />
      {itemDialog && MusicItemDialog && (
        // The dialog's chunk loads on first use without hiding the player.
        <Suspense fallback={null}>
        <MusicItemDialog
          item={itemDialog.item}
          mode={itemDialog.mode}
          onCover={(url) => {
            itemActions.coverApplied(itemDialog.item, url);
            setItemDialog(null);
          }}
          onRenamed={(update, name) => {
            itemActions.renamed(itemDialog.item, update, name);
            setItemDialog(null);
          }}
          onClose={() => setItemDialog(null)}
        />
        </Suspense>
      )}
      {panel === 'subtitle-search' && <SubtitleSearchDialog search={search} onClose={() => setPanel(null)} />}
      {seriesPrompt && <SeriesSkipPrompt rows={list.rows.length} skip={list.skip} />}
      <PlayerNotice notice={notice} onClose={closeNotice} />
    </div>
  );
}

// Seeks run one at a time; a failure of the committed target is handed on, others stay silent.
function seekController(
  seek: (target: number) => Promise<core.PlaybackCoreSnapshot>,
  setSnapshot: (snapshot: core.PlaybackCoreSnapshot) => void,
  setDuration: (duration: number) => void,
  failed: (target: number, message: string) => Promise<void>,
): SeekController {
  return new SeekController(async (target, controller) => {
    try {
      const next = await seek(target);
      setSnapshot(next);
      if (next.duration > 0) setDuration(next.duration);
    } catch (error) {
      if (controller.committed?.position !== target) return;
      await failed(target, commandErrorText(error, '定位视频失败'));
    }
  });
}

// The canvas path's picture controls: the fit mode and the colour filter.
function canvasLook(fitMode: PlayerRuntimePreferences['fitMode'], colors: PlayerRuntimePreferences['colorAdjustments']): CSSProperties {
  const fit = fitMode === '填充' ? 'cover' : fitMode === '拉伸' ? 'fill' : 'contain';
  const filter = `brightness(${1 + colors.brightness / 100}) saturate(${1 + colors.saturation / 100}) contrast(${1 + colors.contrast / 100}) hue-rotate(${colors.hue}deg)`;
  return { objectFit: fit, filter };
}
