// The window's core player: opens the item and polls its status every 500 ms, keeps what the
// window shows of it by the rules of `playerCoreReducer`, runs the seeks one at a time, and hands
// the snapshot of every reopen (a reconnect, a quality or decoding switch, a replay) back to it.
import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from 'react';
import { useLatest } from '../../hooks/useLatest';
import { commandErrorText } from '../../lib/commands/errors';
import * as core from '../../lib/commands/playback';
import type { MediaItem } from '../../lib/media/media-item';
import { isWebUrl } from '../../lib/media/web-url';
import {
  readGeneralSettings,
  readHardwareAcceleration,
  writeHardwareAcceleration,
} from '../../lib/storage/general-settings';
import { readPlayerPreferences } from '../../lib/storage/player-preferences';
import { initialPlayerCore, playerCoreReducer } from './player-core-state';
import {
  isCompletedSnapshot,
  isMediaInfoReady,
  isTailCompletion,
  openPlayerItem,
  reopenForDecoding,
  replayCompleted,
  seekTo,
  startStatusPoll,
  type PausedFrame,
  type PlaybackSettings,
} from './player-session';
import type { PlayerCommands } from './open-item';
import { reopenCloudAt, seekFailureStep } from './recovery';
import { SeekController } from './seek-control';
import type { Chapter } from './TimelineScrubber';
import { useCloudQuality, useStreamRecovery, type ReopenContext } from './useCloudPlayback';
import { usePlaybackProgress, type OnPlayed } from './usePlaybackProgress';
import type { PlayerSubtitleControls } from './usePlayerSubtitles';
import type { PlaylistPlayback } from './usePlaylistPlayback';
import { playerCommandQueue } from './window-player';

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
const LOST_OUTPUT_NOTICE = { title: '声音输出已断开', message: '声音输出已断开，正在尝试重新连接' };
const LANDING_COVER_MS = 1000;
const clock = { sleep: (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)), now: () => Date.now() };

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

export interface PlayerCoreHost {
  /** The item as opened: another object only when another item opens. */
  media: MediaItem;
  onPlayed: OnPlayed;
  /** Rate, volume, mute and sound processing in force now. */
  settings: () => PlaybackSettings;
  subtitleOffset: () => number;
  setErrorLine: (text: string) => void;
  notice: (title: string, message: string) => void;
  /** The video's size, once the media info knows it. */
  videoSize: (width: number, height: number) => void;
  /** Each poll's status, for the video's own poster. */
  posterFrame: (status: core.PlaybackCoreSnapshot) => void;
  /** How a paused seek brings up the picture of its target. */
  pausedFrame: () => PausedFrame;
  // The subtitles and the playlist are made from this hook's state, so they are reached late.
  subs: () => PlayerSubtitleControls;
  list: () => PlaylistPlayback;
}

export function usePlayerCore(host: PlayerCoreHost) {
  const { media, setErrorLine } = host;
  const [shown, dispatch] = useReducer(playerCoreReducer, media.position ?? 0, initialPlayerCore);
  const { snapshot, position, duration, playing } = shown;
  const [info, setInfo] = useState<Record<string, unknown> | null>(null);
  const chapters = useMemo(() => chaptersOf(info), [info]);
  const scrubbing = useRef(false);
  // A resumed item seeks before it plays; until then the core shows its beginning, which the page
  // keeps covered, and the polls do not move the clock from the item's position. The view shows the
  // landing picture once the core's time moves on from it (its sound is heard), or a moment later
  // when it does not play: the cover stays until the status, read every 40 ms after the landing
  // (the 500 ms polls kept the picture covered while it played), shows that, at most 1 s on.
  const startSeek = useRef<MediaItem | null>(null);
  const landing = useRef<{ media: MediaItem; at: number; until: number } | null>(null);
  const [coveredFor, setCoveredFor] = useState<MediaItem | null>(null);
  const autoplay = useRef(true);
  const transition = useRef(false);
  const infoTaken = useRef(false);
  // Once a window: its sound reaches no sound device.
  const silenceTold = useRef(false);
  const lossTold = useRef(false);
  const isMusic = media.kind === '音乐';
  const network = !!media.cloudPickCode || (!media.path && isWebUrl(media.src));
  const progress = usePlaybackProgress(media, host.onPlayed, () => ({ position, duration }));
  const latest = useLatest({ host, position, duration, snapshot, playing });
  const answered = useCallback((next: core.PlaybackCoreSnapshot) => dispatch({ type: 'answered', snapshot: next }), []);

  // What a failed committed seek leads to needs the recovery below; it is linked in after render
  // and read only when a seek fails.
  const seekFailure = useRef<(target: number, message: string) => Promise<void>>(() => Promise.resolve());
  // The seek itself reads the item and the shown state of the moment it runs.
  const seekStep = useRef<(target: number) => Promise<core.PlaybackCoreSnapshot>>(core.seekPlaybackCore);
  // eslint-disable-next-line react-hooks/refs
  const [seeks] = useState(() =>
    seekController(
      (target) => seekStep.current(target),
      (next) => dispatch({ type: 'seeked', snapshot: next }),
      (target, message) => seekFailure.current(target, message),
    ),
  );
  const commitSeek = (target: number) => {
    scrubbing.current = false;
    dispatch({ type: 'moved', position: target });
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
    dispatch({ type: 'reopened', snapshot: next });
    seeks.release();
  };
  const taker = useLatest(take);
  const [reopen] = useState<ReopenContext>(() => ({
    media,
    commands,
    queue: playerCommandQueue,
    clock,
    settings: () => ({
      ...latest.current.host.settings(),
      autoplay: autoplay.current,
      subtitlePath: latest.current.host.subs().state.externalPath,
    }),
    transition: (running) => {
      transition.current = running;
      if (running) infoTaken.current = false;
      // The reopen loaded the external subtitle again: the core numbered its track anew.
      else void latest.current.host.subs().subtitles.externalReloaded();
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

  // Open the item, then poll.
  useEffect(() => {
    let live = true;
    const { volume: level, muted: silent, audioProcessing: audio } = readPlayerPreferences();
    const start = latest.current.host.list().startFor();
    const options = {
      target: start.target,
      settleTarget: start.settle,
      rate: readGeneralSettings().defaultPlaybackRate,
      volume: level,
      muted: silent,
      audio,
      autoplay: autoplay.current,
    };
    startSeek.current = start.target > 0.25 ? media : null;
    landing.current = null;
    // true once the landing's cover is lifted (or there is none to lift).
    const liftCover = (status: core.PlaybackCoreSnapshot | null) => {
      const landed = landing.current?.media === media ? landing.current : null;
      if (!landed) return true;
      if (!((status && status.currentTime > landed.at + 0.05) || Date.now() >= landed.until)) return false;
      landing.current = null;
      setCoveredFor((covered) => (covered === media ? null : covered));
      return true;
    };
    const watchLanding = async () => {
      while (live && !liftCover(await core.getPlaybackCoreStatus().catch(() => null))) await clock.sleep(40);
    };
    void playerCommandQueue
      .run(() => {
        if (startSeek.current === media) setCoveredFor(media);
        return openPlayerItem(media, options, commands, clock);
      })
      .then((result) => {
        if (startSeek.current === media) {
          startSeek.current = null;
          const at = result.snapshot?.currentTime ?? 0;
          landing.current = { media, at, until: Date.now() + LANDING_COVER_MS };
          void watchLanding();
        }
        latest.current.host.list().opened(result.snapshot);
        if (!live) return;
        setErrorLine(result.errorLine);
        if (!result.snapshot) return quality.openFailed();
        progress.afterOpen(result.snapshot);
        quality.observe(result.snapshot);
        quality.afterOpen(result.snapshot);
        dispatch({ type: 'opened', snapshot: result.snapshot });
      });
    // Media info is read with the polls until it is ready, once per open or reopen.
    let autoplayTried = false;
    const stop = startStatusPoll(async () => {
      const readInfo = !infoTaken.current && !transition.current;
      const [status, subtitle, mediaInfo] = await Promise.all([
        core.getPlaybackCoreStatus(),
        isMusic ? null : core.getPlaybackCoreSubtitle(latest.current.host.subtitleOffset()).catch(() => null),
        readInfo ? core.getPlaybackCoreMediaInfo().catch(() => null) : null,
      ]);
      if (!live) return;
      const { host: now } = latest.current;
      if (mediaInfo && isMediaInfoReady(mediaInfo) && !transition.current) {
        infoTaken.current = true;
        setInfo(mediaInfo);
        if (!isMusic) now.videoSize(Number(mediaInfo.videoWidth) || 0, Number(mediaInfo.videoHeight) || 0);
        now.subs().takeMediaInfo(mediaInfo);
      }
      progress.afterPoll(status, status.state === 'playing');
      if (status.silentAudioOutput && status.firstAudioFrame && !silenceTold.current) {
        silenceTold.current = true;
        now.notice(SILENT_OUTPUT_NOTICE.title, SILENT_OUTPUT_NOTICE.message);
      }
      // Told once per loss; the host reconnects by itself.
      if (status.audioOutputLost && !lossTold.current) now.notice(LOST_OUTPUT_NOTICE.title, LOST_OUTPUT_NOTICE.message);
      lossTold.current = !!status.audioOutputLost;
      now.posterFrame(status);
      recovery.observe(status);
      quality.observe(status);
      if (status.firstVideoFrame) void quality.afterFirstFrame();
      const diagnostics = (status.projection?.diagnostics ?? {}) as { seekRequestPending?: boolean };
      liftCover(status);
      const shownAt =
        scrubbing.current || startSeek.current === media
          ? null
          : seeks.polledPosition(
              {
                state: status.state,
                currentTime: status.currentTime,
                seekRequestPending: !!diagnostics.seekRequestPending,
              },
              Date.now(),
            );
      dispatch({ type: 'polled', snapshot: status, playing: recovery.showsPlaying(status, autoplay.current), shownAt });
      now.subs().showCue(subtitle, status.currentTime, now.subtitleOffset());
      if (isTailCompletion(status)) setErrorLine('');
      else if (status.state === 'error') recovery.onError(status);
      // A resumed item plays once its start seek has landed (the open sequence starts it): played
      // from here, its beginning would play until the seek lands.
      const opening = startSeek.current === media;
      if (status.state === 'ready' && autoplay.current && !autoplayTried && !transition.current && !opening) {
        autoplayTried = true;
        core.playPlaybackCore().then(
          (next) => live && answered(next),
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

  // A finished cloud song that does not replay is opened again from its start.
  const replayFinished = async (current: core.PlaybackCoreSnapshot) => {
    try {
      const next = await replayCompleted(
        media,
        current,
        { ...latest.current.host.settings(), subtitlePath: latest.current.host.subs().state.externalPath },
        commands,
        clock,
      );
      void latest.current.host.subs().subtitles.externalReloaded();
      return next;
    } catch (error) {
      if (!(isMusic && media.cloudPickCode)) throw error;
      const settings = {
        ...latest.current.host.settings(),
        autoplay: true,
        subtitlePath: '',
        qualityId: null,
        refreshSource: true,
      };
      return (await reopenCloudAt(media, 0, settings, commands, clock)).snapshot;
    }
  };

  useLayoutEffect(() => {
    seekStep.current = (target) => {
      const shownNow = { snapshot: latest.current.snapshot, playing: latest.current.playing };
      return seekTo(target, shownNow, replayFinished, latest.current.host.pausedFrame(), commands, clock);
    };
  });

  const toggling = useRef(false);
  /** Play or pause; resolves to whether the core answered. */
  const togglePlayback = async (): Promise<boolean> => {
    if (toggling.current) return false;
    toggling.current = true;
    const previousIntent = autoplay.current;
    const current = latest.current.snapshot;
    autoplay.current = current?.available ? !latest.current.playing : !autoplay.current;
    try {
      if (!hasPlayableSource(media)) {
        dispatch({ type: 'shown-playing', playing: 'flip' });
        return false;
      }
      if (!current?.available) {
        setErrorLine('');
        dispatch({ type: 'shown-playing', playing: false });
        return false;
      }
      // A finished item plays again from the start.
      const next = latest.current.playing
        ? await core.pausePlaybackCore()
        : isCompletedSnapshot(current)
          ? await playerCommandQueue.run(() => replayFinished(current))
          : await core.playPlaybackCore();
      progress.observe(next);
      dispatch({ type: 'toggled', snapshot: next });
      setErrorLine('');
      return true;
    } catch (error) {
      autoplay.current = previousIntent;
      setErrorLine(commandErrorText(error, '播放命令执行失败'));
      return false;
    } finally {
      toggling.current = false;
    }
  };

  // A chapter jump holds the shown position at the chapter's start like a committed seek.
  const jumpToChapter = (chapter: Chapter) => {
    dispatch({ type: 'moved', position: chapter.start });
    seeks.hold(chapter.start, network, Date.now());
    core.seekPlaybackCoreChapter(chapter.index).then(answered, (error) => {
      seeks.release();
      setErrorLine(commandErrorText(error, '跳转章节失败'));
    });
  };

  // The hardware-decode switch starts on and is read once; a change opens the item again. Off
  // although it was asked for means the host has no hardware decoder: that is shown, and nothing
  // reopens for a switch that did not move.
  const [hardware, setHardware] = useState({ enabled: true, busy: false, unavailable: false });
  useEffect(() => {
    core.getHardwareAccelerationEnabled().then(
      (enabled) =>
        setHardware((state) => ({
          ...state,
          enabled: enabled !== false,
          unavailable: enabled === false && readHardwareAcceleration(),
        })),
      () => {},
    );
  }, []);
  const toggleHardware = async () => {
    if (hardware.busy || hardware.unavailable) return;
    setHardware((state) => ({ ...state, busy: true }));
    try {
      const wanted = !hardware.enabled;
      const enabled = (await core.setHardwareAccelerationEnabled(wanted)) !== false;
      if (enabled !== wanted) {
        setHardware({ enabled, busy: true, unavailable: wanted });
        return;
      }
      writeHardwareAcceleration(enabled);
      setHardware({ enabled, busy: true, unavailable: false });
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

  return {
    ...shown,
    /** A resumed item's picture is not its own yet: its start seek runs or has only just landed. */
    startSeeking: coveredFor === media,
    info,
    chapters,
    network,
    progress,
    quality,
    hardware: { ...hardware, onToggle: () => void toggleHardware() },
    answered,
    togglePlayback,
    commitSeek,
    jumpToChapter,
    seeking: () => seeks.queue.isRunning || seeks.committed !== null,
    scrubStart: () => void (scrubbing.current = true),
    scrub: (at: number) => dispatch({ type: 'moved', position: at }),
    autoplay: () => autoplay.current,
    stopAutoplay: () => void (autoplay.current = false),
  };
}

// Seeks run one at a time; a failure of the committed target is handed on, others stay silent.
function seekController(
  seek: (target: number) => Promise<core.PlaybackCoreSnapshot>,
  seeked: (snapshot: core.PlaybackCoreSnapshot) => void,
  failed: (target: number, message: string) => Promise<void>,
): SeekController {
  return new SeekController(async (target, controller) => {
    try {
      seeked(await seek(target));
    } catch (error) {
      if (controller.committed?.position !== target) return;
      await failed(target, commandErrorText(error, '定位视频失败'));
    }
  });
}
