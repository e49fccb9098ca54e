// The player window's layout: the picture (native view underneath, or the canvas fallback), the
// controls, the seek bar, the subtitle line and the side panels, with the keyboard, full screen
// and the close. The item's core player and what it shows are `usePlayerCore`'s.
import { Suspense, useEffect, useLayoutEffect, useRef, useState, type ComponentType, type ReactNode } from 'react';
import { useLatest } from '../../hooks/useLatest';
import { currentWindow } from '../../lib/bridge/window-ops';
import { commandErrorText } from '../../lib/commands/errors';
import { getLocalMediaThumbnail } from '../../lib/commands/local';
import { dynamicRangeName } from './dynamic-range';
import { loadState, networkSpeedText } from './load-state';
import * as core from '../../lib/commands/playback';
import { emitToWindow, isInsideApp } from '../../lib/bridge/bridge';
import { pageFlags } from '../../lib/platform/flags';
import { startWindowDrag } from '../../lib/platform/chrome-drag';
import {
  mergePlayerPreferences,
  readPlayerPreferences,
  type PlayerRuntimePreferences,
} from '../../lib/storage/player-preferences';
import { SoundPanel } from '../../components/SoundPanel';
import { useAudioTracks } from '../../hooks/useAudioTracks';
import { recentKey, type MediaItem, type PosterOrigin, type WindowMediaRecord } from '../../lib/media/media-item';
import type {
  MusicItemDialogProps,
  MusicMediaUpdate,
  MusicStageProps,
  MusicStageRequest,
} from '../../lib/media/music-stage';
import { musicAutoTrackCover } from '../../lib/commands/music';
import {
  BitmapSubtitle,
  PlaylistDrawer,
  SeriesSkipControls,
  SeriesSkipPrompt,
  SubtitleLine,
  SubtitleView,
} from './PlayerPanels';
import { PlayerClock } from './PlayerClock';
import { PlayerNotice, usePlayerNotice } from './PlayerNotice';
import { videoDragGesture } from './video-drag';
import { playlistItemActions, type LibraryChange } from './playlist-item-actions';
import { isFieldTarget, playerKeyAction, shiftSubtitleOffset, stepRate, stepVolume } from './player-keys';
import { MusicExitDialog, ShortcutDialog } from './PlayerDialogs';
import { PlayerSettingsPanel, rateText, type SettingsView } from './PlayerSettingsPanel';
import { offeredSkipSeconds } from './playlist-rules';
import { useSeriesEpisodes } from './useSeriesEpisodes';
import { QualityMenu } from './QualityMenu';
import { SubtitleSearchDialog } from './SubtitleSearchDialog';
import { TimelineScrubber } from './TimelineScrubber';
import type { OnPlayed } from './usePlaybackProgress';
import { canvasLook, recordThumbnail, useCanvasPicture } from './useCanvasPicture';
import { hasShownMedia } from './player-session';
import { hasPlayableSource, usePlayerCore } from './usePlayerCore';
import { usePlayerClose } from './usePlayerClose';
import { usePlayerOutput } from './usePlayerOutput';
import { usePlayerSubtitles, type PlayerSubtitleControls } from './usePlayerSubtitles';
import { usePlaylistPlayback } from './usePlaylistPlayback';
import { usePosterCapture } from './usePosterCapture';
import { useSubtitleSearch } from './useSubtitleSearch';
import { useWindowChrome } from './useWindowChrome';
import { useNativeView } from './native-view';
import { playerCommandQueue, playerLifetime } from './window-player';
import './PlayerShell.css';

type Panel = 'playlist' | 'subtitle-search' | 'settings' | 'help' | null;

// The item as last opened: a new object only when a field that decides the open changes, so that
// a new cover or a song's new title does not open the item again.
const openKey = (item: MediaItem) =>
  [item.kind, item.src, item.path, item.cloudPickCode, item.cloudFileName].join('\u0000');
function useOpenedItem<T extends MediaItem>(item: T): T {
  const [opened, setOpened] = useState(item);
  if (openKey(opened) === openKey(item)) return opened;
  setOpened(item);
  return item;
}

const cancelAiRequest = (subs: PlayerSubtitleControls) =>
  subs.ai.status.requestId !== '' && void subs.aiController.cancel();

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
  const [errorLine, setErrorLine] = useState('');
  const { volume, muted, subtitleOffset, playbackMode: playMode, fitMode, colorAdjustments } = preferences;
  const [panel, setPanel] = useState<Panel>(null);
  const [settingsView, setSettingsView] = useState<SettingsView>('menu');
  const [controlsIdle, setControlsIdle] = useState(false);
  const [controlsPinned, setControlsPinned] = useState(false);
  const [stageRequest, setStageRequest] = useState<MusicStageRequest>();
  const [playlistBulk, setPlaylistBulk] = useState(false);
  const canvas = useRef<HTMLCanvasElement>(null);
  const artwork = useRef<HTMLDivElement>(null);
  const hovering = useRef(false);
  const screen = useRef<HTMLDivElement>(null);
  const chrome = useWindowChrome(pageFlags.isTvLayout, setErrorLine);
  const { fullscreen } = chrome;
  const [notice, showNotice, closeNotice] = usePlayerNotice();
  const playable = hasPlayableSource(media);
  const isMusic = media.kind === '音乐';
  const nativeInUse = nativeVideoAvailable && !isMusic && hasPlayableSource(media);
  const picture = useCanvasPicture(canvas, media, !nativeInUse && !isMusic && hasPlayableSource(media));
  const frameReady = picture.ready;
  const poster = usePosterCapture({
    media,
    current,
    isMusic,
    nativeInUse,
    canvas,
    canvasReady: frameReady,
    onPosterResolved,
  });
  const player = usePlayerCore({
    media,
    onPlayed,
    settings: () => ({ rate: output.rate, volume, muted, audio: preferences.audioProcessing }),
    subtitleOffset: () => subtitleOffset,
    setErrorLine,
    notice: showNotice,
    videoSize: (width, height) => void chrome.applyVideoSize(width, height),
    posterFrame: poster.polled,
    pausedFrame: () =>
      isMusic || !media.path
        ? { kind: 'none' }
        : nativeInUse
          ? { kind: 'native' }
          : { kind: 'canvas', draw: picture.drawThumbnail },
    subs: () => subs,
    list: () => list,
  });
  const {
    snapshot,
    position,
    duration,
    playing,
    startSeeking,
    info,
    chapters,
    network,
    progress,
    quality,
    commitSeek,
    jumpToChapter,
  } = player;
  const audioTracks = useAudioTracks(info, {
    playable: () => playable,
    select: (trackIndex) =>
      playerCommandQueue.run(() => core.selectPlaybackCoreAudioTrack(trackIndex)).then((next) => player.answered(next)),
    setErrorLine,
  });
  const subs = usePlayerSubtitles({
    media,
    playable,
    snapshot,
    position,
    duration,
    playing,
    seeking: player.seeking,
    setSnapshot: player.answered,
    setErrorLine,
    notice: showNotice,
  });
  const search = useSubtitleSearch(media.title, playable, (path, title) =>
    subs.subtitles.loadExternalSubtitle(path, '搜索', title),
  );
  const list = usePlaylistPlayback({
    media: current,
    playMode,
    snapshot,
    position,
    duration,
    playing,
    autoplay: player.autoplay,
    stopAutoplay: player.stopAutoplay,
    seek: core.seekPlaybackCore,
    setSnapshot: player.answered,
    setErrorLine,
    closePlaylist: () => setPanel((open) => (open === 'playlist' ? null : open)),
    focusScreen: () => screen.current?.focus(),
    saveProgress: progress.save,
    onSelectMedia,
  });
  const output = usePlayerOutput({
    playable,
    snapshot,
    audio: preferences.audioProcessing,
    prefer,
    answered: player.answered,
    setErrorLine,
  });
  const { rate, changeRate, changeAudio, changeVolume } = output;
  // A key or the wheel changes these with no slider in sight: a notice says where they landed.
  const announceRate = (next: number) => {
    changeRate(next);
    showNotice('播放速度', rateText(next));
  };
  const nudgeVolume = (direction: 1 | -1) => {
    const next = stepVolume(volume, direction);
    changeVolume(next, false);
    showNotice('音量', `${Math.round(next * 100)}%`);
  };
  const latest = useLatest({ position, duration, rate, snapshot, subs });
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

  const mediaKey = media.path || media.cloudPickCode || media.src;
  useNativeView({
    inUse: nativeInUse,
    artwork,
    mediaKey,
    fitMode,
    colors: colorAdjustments,
    nativeFrame: snapshot?.nativeVideoFrame === true && !startSeeking,
    layoutKey: `${panel}:${fullscreen}`,
    onError: setErrorLine,
  });
  const [videoDrag] = useState(() =>
    videoDragGesture(() => void currentWindow.startDragging().catch(() => {}), {
      set: (run, ms) => window.setTimeout(run, ms),
      clear: (id) => window.clearTimeout(id),
    }),
  );
  useEffect(() => videoDrag.abort, [videoDrag]);

  // What the end of the window's player needs of this item; the canvas is kept, as it is detached
  // from the page before that end runs.
  useLayoutEffect(() => {
    const drawn = canvas.current;
    playerLifetime.attach({
      cancelAi: () => cancelAiRequest(latest.current.subs),
      capturePoster: () => poster.atEnd(latest.current.snapshot, drawn),
    });
  });

  const close = usePlayerClose({
    isMusic,
    saveProgress: progress.save,
    cancelAi: () => cancelAiRequest(latest.current.subs),
    setErrorLine,
  });
  const { exitOpen: musicExitOpen, setExitOpen: setMusicExitOpen, musicClose } = close;

  const showControls = () => setControlsIdle(false);
  const togglePlayback = async () => {
    if (await player.togglePlayback()) showControls();
  };

  const toggleFullscreen = chrome.toggleFullscreen;
  const move = (direction: 1 | -1) => list.navigate(direction);

  // Controls fade after the pointer leaves, unless pinned or a panel is open.
  const panelOpen = panel !== null || quality.menuOpen;
  const idleControls = () => {
    if (!hovering.current && !controlsPinned && !panelOpen) setControlsIdle(true);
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
      const action = playerKeyAction({
        code,
        shiftKey,
        metaKey,
        ctrlKey,
        altKey,
        repeat,
        defaultPrevented,
        inField: isFieldTarget(event.target),
      });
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
        'rate-up': () => announceRate(stepRate(latest.current.rate, 1)),
        'rate-down': () => announceRate(stepRate(latest.current.rate, -1)),
        'rate-reset': () => announceRate(1),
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
        'volume-up': () => nudgeVolume(1),
        'volume-down': () => nudgeVolume(-1),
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

  const fetchThumbnail = (at: number) =>
    media.path ? getLocalMediaThumbnail(media.path, at) : core.getPlaybackCoreThumbnail(at).then(recordThumbnail);
  const control = (label: string, onClick: () => void, body: ReactNode, pressed?: boolean, disabled?: boolean) => (
    <button
      type="button"
      aria-label={label}
      data-tooltip={label}
      aria-pressed={pressed}
      disabled={disabled}
      onClick={onClick}
    >
      {body}
    </button>
  );
  const diagnostics = (snapshot?.projection?.diagnostics ?? {}) as {
    nativeVideoPresentedFps?: number;
    nativeVideoDropRate?: number;
    avDriftMs?: number;
  };
  const dynamicRange = isMusic ? null : dynamicRangeName(snapshot?.projection);
  // An open the host refused leaves no snapshot, only its error line: nothing is loading any more.
  const openRefused = playable && !snapshot && errorLine !== '';
  const load = loadState({
    playable: playable && !openRefused,
    snapshot,
    network,
    nativeVideo: nativeInUse,
    playing,
    canvasFrameDrawn: frameReady,
  });
  // The question counts the episodes that open and offers a skip the episode's length allows; it
  // waits while a panel is open, as the two would lie over each other.
  const episodes = useSeriesEpisodes(
    list.rows,
    list.currentId,
    list.skip.prompt && media.kind !== '音乐' ? list.seriesKey : null,
    hasShownMedia(snapshot),
  );
  const skipOffer = offeredSkipSeconds(duration);
  const seriesPrompt =
    list.skip.prompt &&
    !!list.seriesKey &&
    media.kind !== '音乐' &&
    panel === null &&
    episodes !== null &&
    episodes > 1 &&
    skipOffer > 0;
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
    <div
      className={
        'app-shell player-shell' +
        (pageFlags.isWindowsAgent ? ' is-windows' : '') +
        (fullscreen ? ' is-fullscreen' : '') +
        (panel === 'playlist' ? ' is-playlist-open' : '') +
        (nativeInUse ? ' has-native-video' : '')
      }
    >
      <header className="player-top" data-drag-region onMouseDown={startWindowDrag}>
        <strong className="player-title">{current.title}</strong>
        {dynamicRange && <span className="player-dynamic-range">{dynamicRange}</span>}
        <span className="player-source">{current.source}</span>
        {network && !openRefused && snapshot?.state !== 'error' && (
          <span className="player-speed">{networkSpeedText(snapshot?.downloadSpeedBps)}</span>
        )}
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
            if (event.button === 0 && event.pointerType === 'mouse' && !fullscreen && !pageFlags.isTvLayout)
              videoDrag.down(event.clientX, event.clientY);
          }}
          onPointerMove={(event) => videoDrag.move(event.clientX, event.clientY)}
          onWheel={(event) => event.deltaY !== 0 && nudgeVolume(event.deltaY < 0 ? 1 : -1)}
          onPointerUp={videoDrag.abort}
          onPointerCancel={videoDrag.abort}
          onPointerLeave={videoDrag.abort}
        >
          <canvas
            ref={canvas}
            style={canvasLook(fitMode, colorAdjustments)}
            className={'player-core-canvas' + (frameReady ? ' is-ready' : '')}
            aria-label={frameReady ? 'Ovidra Core 视频画面已就绪' : '正在等待 Ovidra Core 视频画面'}
          />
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
            onRestore={() =>
              void currentWindow
                .show()
                .then(() => currentWindow.focus())
                .catch(() => setErrorLine('打开音乐播放窗口失败'))
            }
            onLoop={(on) => prefer({ playbackMode: on ? '列表循环' : '顺序播放' })}
            onImmersive={() => void toggleFullscreen()}
            request={stageRequest}
          />
        )}
        {!isMusic && (
          <div className="player-floating-actions" role="group" aria-label="视频工具">
            <button type="button" aria-label="截图" data-tooltip="截图" onClick={() => void takeScreenshot()}>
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
            onScrubStart={player.scrubStart}
            onScrub={player.scrub}
            onCommit={commitSeek}
            onInteraction={showControls}
          />
          <div className="player-control-row">
            {isMusic &&
              control(
                liked ? '取消喜欢' : '喜欢这首音乐',
                () => onSetFavorite([current], !liked),
                liked ? '♥' : '♡',
                liked,
              )}
            {control('上一个文件', () => void move(-1), '上一个', undefined, list.rows.length < 2)}
            <button
              type="button"
              aria-label={playing ? '暂停' : '播放'}
              data-tooltip={playing ? '暂停' : '播放'}
              onClick={() => void togglePlayback()}
            >
              {playing ? '❚❚' : '▶'}
            </button>
            {control('下一个文件', () => void move(1), '下一个', undefined, list.rows.length < 2)}
            <PlayerClock position={position} duration={duration} playing={playing} rate={rate} />
            <span className="player-spacer" />
            {control('静音', () => changeVolume(volume, !muted), muted ? '已静音' : '音量', muted)}
            <input
              type="range"
              aria-label="音量"
              min={0}
              max={1}
              step={0.01}
              value={muted ? 0 : volume}
              onChange={(event) => changeVolume(Number(event.target.value), false)}
            />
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
            {control(
              '播放设置',
              () => (panel === 'settings' ? setPanel(null) : openSettings('menu')),
              '设置',
              panel === 'settings',
            )}
            {control(
              fullscreen ? '退出全屏' : '进入全屏',
              () => void toggleFullscreen(),
              fullscreen ? '退出全屏' : '全屏',
              fullscreen,
            )}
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
          hardware={player.hardware}
          seriesControls={
            <SeriesSkipControls
              skip={list.skip}
              inSeries={!!list.seriesKey}
              seriesTitle={media.seriesTitle}
              offer={skipOffer}
            />
          }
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
                  onSetRecommended(current).catch((error: unknown) =>
                    setErrorLine(commandErrorText(error, '设为推荐失败')),
                  );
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
            presentedFps:
              typeof diagnostics.nativeVideoPresentedFps === 'number' ? diagnostics.nativeVideoPresentedFps : null,
            dropRate: typeof diagnostics.nativeVideoDropRate === 'number' ? diagnostics.nativeVideoDropRate : null,
            avDriftMs: typeof diagnostics.avDriftMs === 'number' ? diagnostics.avDriftMs : null,
            dynamicRange,
          }}
        />
      )}
      {panel === 'help' && <ShortcutDialog onClose={() => setPanel(null)} />}
      {musicExitOpen && (
        <MusicExitDialog
          onCancel={() => setMusicExitOpen(false)}
          onStop={(remember) => void musicClose.stop(remember)}
          onMini={(remember) => void musicClose.mini(remember)}
        />
      )}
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
      {seriesPrompt && <SeriesSkipPrompt episodes={episodes} offer={skipOffer} skip={list.skip} />}
      <PlayerNotice notice={notice} onClose={closeNotice} />
    </div>
  );
}
