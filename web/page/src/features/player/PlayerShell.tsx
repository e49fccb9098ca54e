// The player window: opens its item in the window's core player, polls the status every 500 ms,
// shows the picture (native view underneath, or the canvas fallback), the controls, the seek bar,
// the subtitle line and the side panels, and handles the keyboard, full screen and the close.
import { useCallback, useEffect, useRef, useState, type ComponentType, type CSSProperties, type ReactNode } from 'react';
import { useLatest } from '../../hooks/useLatest';
import { currentWindow } from '../../lib/bridge/window-ops';
import { commandErrorText } from '../../lib/commands/errors';
import { getLocalMediaThumbnail } from '../../lib/commands/local';
import * as core from '../../lib/commands/playback';
import { cancelAiSubtitle, generateAiSubtitleWindow, getAiSubtitleCapability } from '../../lib/commands/subtitles';
import { formatDuration } from '../../lib/media/format';
import { writeJson } from '../../lib/storage/local-store';
import { readGeneralSettings } from '../../lib/storage/general-settings';
import { PLAYER_PREFERENCES_KEY, readPlayerPreferences, type PlayerPreferences } from '../../lib/storage/player-preferences';
import { mediaIdentity, type MediaItem, type WindowMediaRecord } from '../../lib/media/media-item';
import type { MusicStageProps } from '../../lib/media/music-stage';
import { aiCueText, aiErrorText, windowStartFor, type AiCue } from './ai-subtitles';
import { videoCloseFlow } from './close-flow';
import { AiSubtitlePanel, PlaylistDrawer, SubtitleSearchPanel, type AiPanelState } from './PlayerPanels';
import { isMediaInfoReady, isPlayingState, openPlayerItem, startStatusPoll, type PlayerCommands } from './player-session';
import { isFieldTarget, playerKeyAction, shiftSubtitleOffset } from './player-keys';
import { navigatePlaylist } from './playlist-rules';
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
type Panel = 'playlist' | 'subtitle-search' | 'ai' | null;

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
  const [cue, setCue] = useState('');
  const [subtitleShown, setSubtitleShown] = useState(true);
  const [rate, setRate] = useState(() => readGeneralSettings().defaultPlaybackRate);
  const { volume, muted, subtitleOffset, playbackMode: playMode, fitMode, colorAdjustments } = preferences;
  const [panel, setPanel] = useState<Panel>(null);
  const [fullscreen, setFullscreen] = useState(false);
  const [frameReady, setFrameReady] = useState(false);
  const [chapters, setChapters] = useState<Chapter[]>([]);
  const [aiCues, setAiCues] = useState<AiCue[]>([]);
  const [ai, setAi] = useState<AiPanelState>({ state: 'idle', message: '选择识别方式后开始生成', windowStart: 0, windowEnd: 0, engine: 'jianying', window: 300, available: null });
  const canvas = useRef<HTMLCanvasElement>(null);
  const artwork = useRef<HTMLDivElement>(null);
  const scrubbing = useRef(false);
  const aiRequest = useRef('');
  const latest = useLatest({ position, duration, subtitleOffset, subtitleShown, aiCues });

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
    void openPlayerItem(media, { target: media.position ?? 0, rate: readGeneralSettings().defaultPlaybackRate, volume: level, muted: silent, autoplay: true }, commands, clock).then((result) => {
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
      }
      setSnapshot(status);
      setDuration(status.duration);
      setPlaying(status.state === 'playing');
      const diagnostics = (status.projection?.diagnostics ?? {}) as { seekRequestPending?: boolean };
      if (!scrubbing.current) {
        const shownAt = seeks.polledPosition({ state: status.state, currentTime: status.currentTime, seekRequestPending: !!diagnostics.seekRequestPending }, Date.now());
        if (shownAt !== null) setPosition(shownAt);
      }
      const { subtitleShown: shown, aiCues: cues, subtitleOffset: offset } = latest.current;
      const text = cues.length ? aiCueText(cues, status.currentTime, offset) : typeof subtitle?.text === 'string' ? subtitle.text : '';
      setCue(shown ? text : '');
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
  const rows = [...media.playlist.filter((item) => mediaIdentity(item) !== mediaIdentity(media)), media].length > 1 ? dedupe([...media.playlist, media]) : [media];
  const move = (direction: 1 | -1) =>
    navigatePlaylist(rows, rows.findIndex((item) => mediaIdentity(item) === mediaIdentity(media)), direction, playMode, async (item) => {
      setPanel(null);
      onSelectMedia(item);
      return true;
    }).then((result) => result.text && setErrorLine(result.text));

  const generateAi = async () => {
    if (!media.path && !media.cloudPickCode) return setAi((state) => ({ ...state, state: 'failed', message: '当前网络媒体还没有可用的 AI 音频流' }));
    const start = windowStartFor(position, ai.window);
    const requestId = crypto.randomUUID();
    aiRequest.current = requestId;
    setAi((state) => ({ ...state, state: 'resolving', message: '正在准备媒体音频流', windowStart: start, windowEnd: start + state.window }));
    try {
      const engine = ai.engine as 'jianying';
      const reply = await generateAiSubtitleWindow({ requestId, mediaPath: media.path ?? undefined, cloudPickCode: media.cloudPickCode ?? undefined, engine, language: 'auto', subtitleLanguage: 'zh-cn', translator: 'bing', startSeconds: start, windowSeconds: ai.window });
      if (aiRequest.current !== requestId) return;
      setAiCues(reply.cues);
      setAi((state) => ({ ...state, state: reply.degraded ? 'degraded' : 'ready', message: String(reply.message ?? ''), windowStart: reply.windowStart, windowEnd: reply.windowEnd }));
    } catch (error) {
      if (aiRequest.current !== requestId) return;
      const text = commandErrorText(error, 'AI 字幕生成失败');
      setAi((state) => ({ ...state, state: text.includes('取消') ? 'cancelled' : 'failed', message: text.includes('取消') ? text : aiErrorText(text, state.engine) }));
    }
  };
  const openAi = () => {
    setPanel(panel === 'ai' ? null : 'ai');
    if (ai.available !== null) return;
    setAi((state) => ({ ...state, state: 'checking', message: '正在检测 AI 字幕组件' }));
    getAiSubtitleCapability().then(
      (answer) => setAi((state) => ({ ...state, available: answer.available, state: answer.available ? 'idle' : 'failed', message: answer.message })),
      (error) => setAi((state) => ({ ...state, available: false, state: 'failed', message: commandErrorText(error, '无法检测 AI 字幕组件') })),
    );
  };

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
        fullscreen: () => toggleFullscreen(),
        mute: () => changeVolume(volume, !muted),
        'subtitle-display': () => setSubtitleShown((shown) => !shown),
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
        cancelAi: () => aiRequest.current && void cancelAiSubtitle(aiRequest.current).catch(() => {}),
        saveProgress: () => Promise.resolve(),
        releaseCore: core.closePlaybackCore,
        destroy: currentWindow.destroy,
      },
      setErrorLine,
    );
    const subscription = currentWindow.onCloseRequested(() => void close());
    subscription.catch(() => setErrorLine('无法监听视频窗口关闭事件'));
    return () => void subscription.then((stop) => stop(), () => {});
  }, []);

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
      <div className="player-screen" onDoubleClick={() => toggleFullscreen()}>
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
        {cue && (
          <div className="player-subtitle" aria-live="polite">
            {cue}
          </div>
        )}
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
          {control('在线字幕搜索', () => setPanel(panel === 'subtitle-search' ? null : 'subtitle-search'), '字幕', panel === 'subtitle-search')}
          {control('AI字幕', openAi, 'AI', panel === 'ai')}
          {control('播放列表', () => setPanel(panel === 'playlist' ? null : 'playlist'), '列表', panel === 'playlist')}
          {control(fullscreen ? '退出全屏' : '进入全屏', () => toggleFullscreen(), fullscreen ? '退出全屏' : '全屏', fullscreen)}
        </div>
      </footer>
      <PlaylistDrawer
        open={panel === 'playlist'}
        rows={rows}
        current={media}
        title={media.seriesTitle || '播放列表'}
        playMode={playMode}
        onTogglePlayMode={() => prefer({ playbackMode: playMode === '列表循环' ? '顺序播放' : '列表循环' })}
        onPlay={onSelectMedia}
        onClose={() => setPanel(null)}
      />
      {panel === 'subtitle-search' && <SubtitleSearchPanel title={media.title} providerLabel={null} onClose={() => setPanel(null)} />}
      {panel === 'ai' && (
        <AiSubtitlePanel
          panel={ai}
          onEngine={(engine) => setAi((state) => ({ ...state, engine, state: 'idle', message: '识别方式已更新，开始后应用新设置', windowStart: 0, windowEnd: 0 }))}
          onWindow={(seconds) => setAi((state) => ({ ...state, window: seconds, state: 'idle', message: `片段时长已设为 ${Math.round(seconds / 60)} 分钟`, windowStart: 0, windowEnd: 0 }))}
          onGenerate={() => void generateAi()}
          onCancel={() => {
            const id = aiRequest.current;
            aiRequest.current = '';
            setAi((state) => ({ ...state, state: 'cancelled', message: 'AI 字幕生成已取消' }));
            if (id) cancelAiSubtitle(id).catch(() => {});
          }}
        />
      )}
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

function dedupe(items: MediaItem[]): MediaItem[] {
  const seen = new Set<string>();
  return items.filter((item) => {
    const id = mediaIdentity(item);
    if (seen.has(id)) return false;
    seen.add(id);
    return true;
  });
}
