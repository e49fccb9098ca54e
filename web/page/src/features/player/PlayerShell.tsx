// The player window: opens its item in the window's core player, polls the status every 500 ms,
// shows the picture (native view underneath, or the canvas fallback), the controls, the seek bar,
// the subtitle line and the side panels, and handles the keyboard, full screen and the close.
import { useCallback, useEffect, useRef, useState, type ComponentType, type CSSProperties, type ReactNode } from 'react';
import { useLatest } from '../../hooks/useLatest';
import { currentWindow } from '../../lib/bridge/window-ops';
import { commandErrorText } from '../../lib/commands/errors';
import { getLocalMediaThumbnail } from '../../lib/commands/local';
import * as core from '../../lib/commands/playback';
import { formatDuration } from '../../lib/media/format';
import { writeJson } from '../../lib/storage/local-store';
import { readGeneralSettings } from '../../lib/storage/general-settings';
import { PLAYER_PREFERENCES_KEY, readPlayerPreferences, type PlayerPreferences } from '../../lib/storage/player-preferences';
import type { MediaItem, WindowMediaRecord } from '../../lib/media/media-item';
import type { MusicStageProps } from '../../lib/media/music-stage';
import { videoCloseFlow } from './close-flow';
import { BitmapSubtitle, PlaylistDrawer, SeriesSkipControls, SeriesSkipPrompt, SubtitleLine, SubtitleView } from './PlayerPanels';
import { PlayerNotice, usePlayerNotice } from './PlayerNotice';
import { SubtitleSearchDialog } from './SubtitleSearchDialog';
import { usePlayerSubtitles } from './usePlayerSubtitles';
import { usePlaylistPlayback } from './usePlaylistPlayback';
import { useSubtitleSearch } from './useSubtitleSearch';
import { isMediaInfoReady, isPlayingState, openPlayerItem, startStatusPoll, type PlayerCommands } from './player-session';
import { isFieldTarget, playerKeyAction, shiftSubtitleOffset } from './player-keys';
import { useNativeView } from './native-view';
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
};
const clock = { sleep: (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)), now: () => Date.now() };
const RATES = [0.5, 0.75, 1, 1.25, 1.5, 2, 3];
type Panel = 'playlist' | 'subtitle-search' | 'subtitles' | null;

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
  return putPixels(canvas, convertFrameRecord(record as FrameRecord)) ? canvas.toDataURL('image/jpeg', 0.76) : null;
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

export function PlayerShell({
  media,
  nativeVideoAvailable,
  onSelectMedia,
  MusicStage,
}: {
  media: WindowMediaRecord;
  nativeVideoAvailable: boolean;
  onSelectMedia: (item: MediaItem) => void;
  MusicStage?: ComponentType<MusicStageProps>;
}) {
  const [preferences, setPreferences] = useState<PlayerPreferences>(readPlayerPreferences);
  const prefer = (change: Partial<PlayerPreferences>) =>
    setPreferences((current) => {
      const next = { ...current, ...change };
      writeJson(window.localStorage, PLAYER_PREFERENCES_KEY, next);
      return next;
    });
  const [snapshot, setSnapshot] = useState<core.PlaybackCoreSnapshot | null>(null);
  const [position, setPosition] = useState(media.position ?? 0);
  const [duration, setDuration] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [errorLine, setErrorLine] = useState('');
  const [rate, setRate] = useState(() => readGeneralSettings().defaultPlaybackRate);
  const { volume, muted, subtitleOffset, playbackMode: playMode, fitMode, colorAdjustments } = preferences;
  const [panel, setPanel] = useState<Panel>(null);
  const [fullscreen, setFullscreen] = useState(false);
  const [frameReady, setFrameReady] = useState(false);
  const [chapters, setChapters] = useState<Chapter[]>([]);
  const canvas = useRef<HTMLCanvasElement>(null);
  const artwork = useRef<HTMLDivElement>(null);
  const scrubbing = useRef(false);
  const autoplay = useRef(true);
  const screen = useRef<HTMLDivElement>(null);
  const [notice, showNotice, closeNotice] = usePlayerNotice();
  const playable = hasPlayableSource(media);
  const subs = usePlayerSubtitles({ media, playable, snapshot, position, duration, playing, setSnapshot, setErrorLine, notice: showNotice });
  const search = useSubtitleSearch(media.title, playable, (path, title) => subs.subtitles.loadExternal(path, '搜索', title));
  const list = usePlaylistPlayback({
    media,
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
    saveProgress: () => Promise.resolve(),
    onSelectMedia,
  });
  const latest = useLatest({ position, duration, subtitleOffset, subs, list });

  const network = !!media.cloudPickCode || (!media.path && /^https?:/i.test(media.src));
  const mediaKey = media.path || media.cloudPickCode || media.src;
  const nativeInUse = nativeVideoAvailable && media.kind !== '音乐' && hasPlayableSource(media);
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
  const [seeks] = useState(() => seekController(setSnapshot, setDuration, setErrorLine));
  const commitSeek = (target: number) => {
    scrubbing.current = false;
    setPosition(target);
    seeks.commit(target, latest.current.duration, network, Date.now());
  };

  // Open the item, then poll.
  useEffect(() => {
    let live = true;
    const { volume: level, muted: silent } = readPlayerPreferences();
    const start = latest.current.list.startFor();
    const options = { target: start.target, settleTarget: start.settle, rate: readGeneralSettings().defaultPlaybackRate, volume: level, muted: silent, autoplay: true };
    void openPlayerItem(media, options, commands, clock).then((result) => {
      latest.current.list.opened(result.snapshot);
      if (!live) return;
      setErrorLine(result.errorLine);
      if (!result.snapshot) return;
      setSnapshot(result.snapshot);
      setPosition(result.snapshot.currentTime);
      setDuration(result.snapshot.duration);
      setPlaying(result.snapshot.state === 'playing');
    });
    // Media info is read with the polls until it is ready, once per open.
    let infoTaken = false;
    const stop = startStatusPoll(async () => {
      const [status, subtitle, info] = await Promise.all([
        core.getPlaybackCoreStatus(),
        core.getPlaybackCoreSubtitle(latest.current.subtitleOffset).catch(() => null),
        infoTaken ? null : core.getPlaybackCoreMediaInfo().catch(() => null),
      ]);
      if (!live) return;
      if (info && isMediaInfoReady(info)) {
        infoTaken = true;
        setChapters(chaptersOf(info));
        latest.current.subs.takeMediaInfo(info);
      }
      setSnapshot(status);
      setDuration(status.duration);
      setPlaying(status.state === 'playing');
      const diagnostics = (status.projection?.diagnostics ?? {}) as { seekRequestPending?: boolean };
      if (!scrubbing.current) {
        const shownAt = seeks.polledPosition({ state: status.state, currentTime: status.currentTime, seekRequestPending: !!diagnostics.seekRequestPending }, Date.now());
        if (shownAt !== null) setPosition(shownAt);
      }
      latest.current.subs.showCue(subtitle, status.currentTime, latest.current.subtitleOffset);
      if (status.state === 'error') setErrorLine(status.lastError || status.message || 'Ovidra Core 播放失败');
    });
    return () => {
      live = false;
      stop();
    };
  }, [media, latest, seeks]);

  // Canvas fallback: one binary frame request at a time, every animation frame.
  useEffect(() => {
    if (nativeInUse || media.kind === '音乐' || !hasPlayableSource(media)) return;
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
  }, [media, nativeInUse]);

  const togglePlayback = useCallback(async () => {
    try {
      const next = playing ? await core.pausePlaybackCore() : await core.playPlaybackCore();
      setSnapshot(next);
      setPlaying(isPlayingState(next.state));
      setErrorLine('');
    } catch (error) {
      setErrorLine(commandErrorText(error, '播放命令执行失败'));
    }
  }, [playing]);

  const changeRate = (next: number) => {
    setRate(next);
    core.setPlaybackCoreRate(next).catch(() => {});
  };
  const changeVolume = (next: number, mute: boolean) => {
    prefer({ volume: next, muted: mute });
    core.setPlaybackCoreVolume(mute ? 0 : next).catch(() => {});
  };
  const toggleFullscreen = useCallback(
    (value = !fullscreen) => {
      currentWindow.setFullscreen(value).then(
        () => {
          setFullscreen(value);
          core.setPlaybackWindowControlsVisible(!value).catch(() => {});
        },
        () => setErrorLine(value ? '切换全屏失败' : '退出全屏失败'),
      );
    },
    [fullscreen],
  );
  const move = (direction: 1 | -1) => list.navigate(direction);

  // Keyboard shortcuts.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const action = playerKeyAction({ ...event, code: event.code, inField: isFieldTarget(event.target) });
      if (!action) return;
      event.preventDefault();
      const { position: at, duration: total } = latest.current;
      const actions: Partial<Record<typeof action, () => void>> = {
        toggle: () => void togglePlayback(),
        'seek-back': () => commitSeek(Math.max(0, at - 10)),
        'seek-forward': () => commitSeek(total > 0 ? Math.min(total, at + 10) : at + 10),
        playlist: () => setPanel((open) => (open === 'playlist' ? null : 'playlist')),
        previous: () => void move(-1),
        next: () => void move(1),
        fullscreen: () => toggleFullscreen(),
        mute: () => changeVolume(volume, !muted),
        'subtitle-display': () => subs.subtitles.update({ display: !subs.state.display }),
        'subtitle-earlier': () => prefer({ subtitleOffset: shiftSubtitleOffset(subtitleOffset, -0.1) }),
        'subtitle-later': () => prefer({ subtitleOffset: shiftSubtitleOffset(subtitleOffset, 0.1) }),
        fit: () => prefer({ fitMode: '适应' }),
        'play-mode': () => prefer({ playbackMode: playMode === '列表循环' ? '顺序播放' : '列表循环' }),
        'rate-reset': () => changeRate(1),
        escape: () => (fullscreen ? toggleFullscreen(false) : setPanel(null)),
      };
      actions[action]?.();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  });

  // Close: progress and release each get a bounded time before the window goes.
  useEffect(() => {
    const close = videoCloseFlow(
      {
        cancelAi: () => latest.current.subs.ai.status.requestId !== '' && void latest.current.subs.aiController.cancel(),
        saveProgress: () => Promise.resolve(),
        releaseCore: core.closePlaybackCore,
        destroy: currentWindow.destroy,
      },
      setErrorLine,
    );
    const subscription = currentWindow.onCloseRequested(() => void close());
    subscription.catch(() => setErrorLine('无法监听视频窗口关闭事件'));
    return () => void subscription.then((stop) => stop(), () => {});
  }, [latest]);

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
  const control = (label: string, onClick: () => void, body: ReactNode, pressed?: boolean) => (
    <button type="button" aria-label={label} title={label} aria-pressed={pressed} onClick={onClick}>
      {body}
    </button>
  );

  return (
    <div className={'player-shell' + (fullscreen ? ' is-fullscreen' : '') + (panel === 'playlist' ? ' is-playlist-open' : '')}>
      <header className="player-top" data-drag-region>
        <strong className="player-title">{media.title}</strong>
        <span className="player-source">{media.source}</span>
      </header>
      <div ref={screen} tabIndex={-1} className="player-screen" onDoubleClick={() => toggleFullscreen()}>
        <div ref={artwork} className="player-video-artwork">
          <canvas
            ref={canvas}
            style={canvasLook(fitMode, colorAdjustments)}
            className={'player-core-canvas' + (frameReady ? ' is-ready' : '')} aria-label={frameReady ? 'Ovidra Core 视频画面已就绪' : '正在等待 Ovidra Core 视频画面'} />
        </div>
        {media.kind === '音乐' && MusicStage && (
          <MusicStage
            media={media}
            playlist={media.playlist}
            position={position}
            duration={duration}
            playing={playing}
            volume={volume}
            muted={muted}
            onVolume={(next) => changeVolume(next, false)}
            onSeek={commitSeek}
            onSelect={onSelectMedia}
            onError={setErrorLine}
            onToggle={() => void togglePlayback()}
            onPlay={() => !playing && void togglePlayback()}
            onPrevious={() => void move(-1)}
            onNext={() => void move(1)}
            onRestore={() => void currentWindow.show().then(() => currentWindow.focus()).catch(() => {})}
          />
        )}
        <SubtitleLine text={subs.cue.text} preferences={preferences} />
        <BitmapSubtitle cue={subs.state.display ? subs.cue.bitmap : null} fitMode={fitMode} />
        {subs.state.switching > 0 && <div className="player-subtitle-switching">正在切换字幕…</div>}
        {errorLine && <div className="player-error">{errorLine}</div>}
      </div>
      <footer className="player-controls">
        <TimelineScrubber
          value={position}
          duration={duration}
          playing={playing}
          playbackRate={rate}
          bufferedUntil={network && typeof snapshot?.bufferedUntil === 'number' ? snapshot.bufferedUntil : null}
          isAudio={media.kind === '音乐'}
          mediaKey={mediaKey}
          chapters={chapters}
          onChapter={jumpToChapter}
          fetchThumbnail={fetchThumbnail}
          onScrubStart={() => (scrubbing.current = true)}
          onScrub={setPosition}
          onCommit={commitSeek}
          onInteraction={() => {}}
        />
        <div className="player-control-row">
          {control('上一个文件', () => void move(-1), '上一个')}
          {control(playing ? '暂停' : '播放', () => void togglePlayback(), playing ? '❚❚' : '▶')}
          {control('下一个文件', () => void move(1), '下一个')}
          <span className="player-time">{`${formatDuration(position)} / ${formatDuration(duration)}`}</span>
          <span className="player-spacer" />
          {control(muted ? '恢复声音' : '静音', () => changeVolume(volume, !muted), muted ? '已静音' : '音量', muted)}
          <input type="range" aria-label="音量" min={0} max={1} step={0.01} value={muted ? 0 : volume} onChange={(event) => changeVolume(Number(event.target.value), false)} />
          <select aria-label="播放速度" value={rate} onChange={(event) => changeRate(Number(event.target.value))}>
            {RATES.map((value) => (
              <option key={value} value={value}>{`${value}×`}</option>
            ))}
          </select>
          {control('字幕', () => setPanel(panel === 'subtitles' ? null : 'subtitles'), '字幕', panel === 'subtitles')}
          {control('播放列表', () => setPanel(panel === 'playlist' ? null : 'playlist'), '列表', panel === 'playlist')}
          {control(fullscreen ? '退出全屏' : '进入全屏', () => toggleFullscreen(), fullscreen ? '退出全屏' : '全屏', fullscreen)}
        </div>
      </footer>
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
        footer={<SeriesSkipControls skip={list.skip} inSeries={!!list.seriesKey} seriesTitle={media.seriesTitle} />}
      />
      {panel === 'subtitles' && (
        <div className="player-side-panel">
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
            music={media.kind === '音乐'}
            preferences={preferences}
            onPreferences={prefer}
          />
        </div>
      )}
      {panel === 'subtitle-search' && <SubtitleSearchDialog search={search} onClose={() => setPanel(null)} />}
      {list.skip.prompt && list.seriesKey && media.kind !== '音乐' && <SeriesSkipPrompt rows={list.rows.length} skip={list.skip} />}
      <PlayerNotice notice={notice} onClose={closeNotice} />
    </div>
  );
}

// Seeks run one at a time; a failure of the committed target is shown, others stay silent.
function seekController(
  setSnapshot: (snapshot: core.PlaybackCoreSnapshot) => void,
  setDuration: (duration: number) => void,
  setErrorLine: (text: string) => void,
): SeekController {
  return new SeekController(async (target, controller) => {
    try {
      const next = await core.seekPlaybackCore(target);
      setSnapshot(next);
      if (next.duration > 0) setDuration(next.duration);
    } catch (error) {
      if (controller.committed?.position !== target) return;
      setErrorLine(commandErrorText(error, '定位视频失败') + '，当前媒体继续从原位置播放');
      controller.committed = null;
    }
  });
}

// The canvas path's picture controls: the fit mode and the colour filter.
function canvasLook(fitMode: PlayerPreferences['fitMode'], colors: PlayerPreferences['colorAdjustments']): CSSProperties {
  const fit = fitMode === '填充' ? 'cover' : fitMode === '拉伸' ? 'fill' : 'contain';
  const filter = `brightness(${1 + colors.brightness / 100}) saturate(${1 + colors.saturation / 100}) contrast(${1 + colors.contrast / 100}) hue-rotate(${colors.hue}deg)`;
  return { objectFit: fit, filter };
}
