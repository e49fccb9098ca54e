// The window's playlist acting on playback: its rows (without removed and missing files), moving to
// the previous or next row in the play mode, the move at the end of an item and at a series'
// outro, and the late jump past a series' intro for an episode that started at its beginning.
import { useEffect, useRef, useState } from 'react';
import { commandErrorText } from '../../lib/commands/errors';
import { isLocalPlaybackMediaAvailable } from '../../lib/commands/local';
import type { PlaybackCoreSnapshot } from '../../lib/commands/playback';
import { mediaIdentity, type MediaItem } from '../../lib/media/media-item';
import { isCompletedSnapshot } from './player-session';
import {
  advanceReason,
  navigatePlaylist,
  playlistRows,
  seriesOf,
  settleStartTarget,
  startTarget,
  wantsLateIntroSkip,
  type PlayMode,
  type PlaylistRow,
} from './playlist-rules';
import { LANDING_TOLERANCE } from './seek-control';
import { useSeriesSkip, type SeriesSkip } from './useSeriesSkip';

export interface PlaylistHost {
  media: MediaItem & { playlist: MediaItem[] };
  playMode: PlayMode;
  snapshot: PlaybackCoreSnapshot | null;
  position: number;
  duration: number;
  playing: boolean;
  autoplay: () => boolean;
  stopAutoplay: () => void;
  seek: (position: number) => Promise<PlaybackCoreSnapshot>;
  setSnapshot: (snapshot: PlaybackCoreSnapshot) => void;
  setErrorLine: (text: string) => void;
  closePlaylist: () => void;
  focusScreen: () => void;
  saveProgress: () => Promise<void>;
  onSelectMedia: (item: MediaItem) => void;
}

export interface PlaylistPlayback {
  rows: PlaylistRow[];
  currentId: string;
  seriesKey: string | null;
  skip: SeriesSkip;
  navigate: (direction: 1 | -1, silent?: boolean) => Promise<boolean>;
  open: (item: MediaItem) => Promise<boolean>;
  remove: (ids: string[]) => void;
  /** Where the open starts and, once the duration is known, where it really goes. */
  startFor: () => { target: number; settle: (duration: number) => number };
  opened: (snapshot: PlaybackCoreSnapshot | null) => void;
}

// Rows removed by hand or found missing, for as long as the window's page lives (the player is
// mounted again for every item it opens).
const removedInWindow = new Set<string>();

export function usePlaylistPlayback(host: PlaylistHost): PlaylistPlayback {
  const { media } = host;
  const [removed, setRemoved] = useState<ReadonlySet<string>>(() => new Set(removedInWindow));
  const rows = playlistRows(media.playlist, media, removed);
  const currentId = mediaIdentity(media);
  const seriesKey = seriesOf(media, rows);
  const skip = useSeriesSkip(media, seriesKey);
  const flags = useRef({
    advanced: false,
    introSkipped: false,
    startSeekPending: false,
    introRunning: false,
    introTarget: 0,
  });

  const remove = (ids: string[]) => {
    for (const id of ids) removedInWindow.add(id);
    setRemoved(new Set(removedInWindow));
  };

  const open = async (item: MediaItem): Promise<boolean> => {
    if (item.path) {
      const present = await isLocalPlaybackMediaAvailable(item.path).catch(() => false);
      if (!present) {
        remove([mediaIdentity(item)]);
        host.setErrorLine('文件已不存在，已从当前播放列表移除：' + item.title);
        return false;
      }
    }
    host.setErrorLine('');
    host.closePlaylist();
    await host.saveProgress();
    requestAnimationFrame(host.focusScreen);
    host.onSelectMedia(item);
    return true;
  };

  const navigate = async (direction: 1 | -1, silent = false) => {
    const index = rows.findIndex((row) => row.id === currentId);
    const result = await navigatePlaylist(rows, index, direction, host.playMode, (row) => open(row.item));
    if (!result.moved && result.text && !silent) host.setErrorLine(result.text);
    return result.moved;
  };

  const music = media.kind === '音乐';
  const startFor = () => {
    const start = startTarget(media.position ?? 0, skip.rule, !!seriesKey, music, media.duration);
    flags.current.startSeekPending = start.target > 0.25;
    flags.current.introTarget = start.introSkip ? start.target : 0;
    return {
      target: start.target,
      settle: (duration: number) => settleStartTarget(start, media.position ?? 0, skip.rule, duration).target,
    };
  };
  const opened = (snapshot: PlaybackCoreSnapshot | null) => {
    const { introTarget } = flags.current;
    if (snapshot && introTarget > 0 && Math.abs(snapshot.currentTime - introTarget) <= LANDING_TOLERANCE)
      flags.current.introSkipped = true;
    flags.current.startSeekPending = false;
  };

  // End of item and outro: move on once; a move that opens nothing stops autoplay or retries.
  const latest = useRef({ host, navigate });
  useEffect(() => {
    latest.current = { host, navigate };
  });
  const { snapshot, position, duration, playing } = host;
  const rule = skip.rule;
  useEffect(() => {
    const state = flags.current;
    if (!snapshot || state.advanced) return;
    const { host: current, navigate: move } = latest.current;
    const reason = advanceReason(
      { completed: isCompletedSnapshot(snapshot), autoplay: current.autoplay(), playing, position, duration },
      rule,
      !!seriesKey,
    );
    if (!reason) return;
    state.advanced = true;
    // Nothing to open: at the end playback stays there; at the outro the move is tried again.
    void move(1, true).then((moved) => {
      if (moved) return;
      if (reason === 'end') current.stopAutoplay();
      else state.advanced = false;
    });
  }, [snapshot, position, duration, playing, rule, seriesKey]);

  // A series episode that started at 0 still jumps past its intro once its first frame shows.
  useEffect(() => {
    const state = flags.current;
    if (!snapshot?.available || !seriesKey || state.introSkipped || state.startSeekPending || state.introRunning)
      return;
    if (
      !(music ? snapshot.firstAudioFrame : snapshot.firstVideoFrame) ||
      !wantsLateIntroSkip(rule, media.position ?? 0, position, duration) ||
      !rule
    )
      return;
    state.introRunning = true;
    const { host: current } = latest.current;
    current
      .seek(rule.introSeconds)
      .then((landed) => {
        if (Math.abs(landed.currentTime - rule.introSeconds) > LANDING_TOLERANCE)
          throw new Error(`Ovidra Core 未跳转到片头结束位置，当前 ${landed.currentTime.toFixed(1)} 秒`);
        state.introSkipped = true;
        current.setSnapshot(landed);
        current.setErrorLine('');
      })
      .catch((error) => {
        state.introSkipped = false;
        current.setErrorLine(commandErrorText(error, '跳过片头失败'));
      })
      .finally(() => (state.introRunning = false));
  }, [snapshot, position, duration, rule, seriesKey, music, media.position]);

  return { rows, currentId, seriesKey, skip, navigate, open, remove, startFor, opened };
}
