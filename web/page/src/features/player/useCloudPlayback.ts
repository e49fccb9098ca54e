// The cloud side of the player: automatic reconnection of a broken stream and the choice of video
// quality with its fall-back. Both reopen the item on the player's command queue inside a
// transition and hand the resulting snapshot back to the shell.
import { useCallback, useRef, useState } from 'react';
import { getVideoQualities } from '../../lib/commands/cloud';
import type { PlaybackCoreSnapshot } from '../../lib/commands/playback';
import type { MediaItem } from '../../lib/media/media-item';
import { isWebUrl } from '../../lib/media/web-url';
import type { PlayerCommands } from './open-item';
import { type CommandQueue } from './player-session';
import { mergeQualityLists, switchQualityWithFallback, type QualityList } from './quality';
import {
  freshRecovery,
  MAX_RECOVERY_ATTEMPTS,
  noteStability,
  recoverySeekNote,
  recoveryStep,
  reopenCloudAt,
  type ReopenSettings,
} from './recovery';

export interface ReopenContext {
  media: MediaItem;
  commands: PlayerCommands;
  queue: CommandQueue;
  clock: { sleep: (ms: number) => Promise<void>; now: () => number };
  /** Rate, volume and the autoplay intent in force now. */
  settings: () => Omit<ReopenSettings, 'qualityId' | 'refreshSource'>;
  /** Marks a reopen as running (media info is read again afterwards) and ends it. */
  transition: (running: boolean) => void;
  alive: () => boolean;
  /** Takes a reopened item's snapshot: position, duration and playing flag follow it. */
  take: (snapshot: PlaybackCoreSnapshot) => void;
  setErrorLine: (text: string) => void;
  shownPosition: () => number;
}

const EMPTY_LIST: QualityList = { qualities: [], defaultQualityId: null };
const FULL_LIST_TRIES_MS = [0, 450, 1200];

export function useCloudQuality(context: ReopenContext) {
  const { media } = context;
  const pickCode = media.cloudPickCode ?? '';
  const video = !!pickCode && media.kind !== '音乐';
  const [list, setList] = useState<QualityList>(EMPTY_LIST);
  const [selected, setSelectedState] = useState('');
  const selectedRef = useRef('');
  const [switching, setSwitching] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const fullListFor = useRef('');
  const select = useCallback((id: string) => {
    selectedRef.current = id;
    setSelectedState(id);
  }, []);
  const merge = useCallback((reply: QualityList) => setList((current) => mergeQualityLists(current, reply)), []);

  const askFullList = useCallback(async () => {
    const reply = await getVideoQualities(pickCode, true);
    if (context.alive()) merge(reply);
    return reply;
  }, [pickCode, context, merge]);

  /** After the open: the transcoded list, the selected id from the snapshot or the list's default. */
  const afterOpen = useCallback(
    (snapshot: PlaybackCoreSnapshot | null) => {
      if (!video) return;
      getVideoQualities(pickCode, false).then(
        (reply) => {
          if (!context.alive()) return;
          if (!selectedRef.current) select(snapshot?.activeQuality?.id || reply.defaultQualityId || '');
          merge(reply);
        },
        () => {},
      );
    },
    [video, pickCode, context, merge, select],
  );

  /** Every snapshot: the quality in use is the selected one and belongs to the list. */
  const observe = useCallback(
    (snapshot: PlaybackCoreSnapshot) => {
      const active = snapshot.activeQuality;
      if (!video || !active) return;
      if (selectedRef.current !== active.id) select(active.id);
      setList((current) =>
        current.qualities.some((q) => q.id === active.id)
          ? current
          : mergeQualityLists(current, { qualities: [active], defaultQualityId: active.id }),
      );
    },
    [video, select],
  );

  /** Once the first video frame shows, the list with the untranscoded file is asked up to three times. */
  const afterFirstFrame = useCallback(async () => {
    if (!video || fullListFor.current === pickCode) return;
    fullListFor.current = pickCode;
    let previous = 0;
    let answered = false;
    for (const at of FULL_LIST_TRIES_MS) {
      await context.clock.sleep(at - previous);
      previous = at;
      if (!context.alive()) return;
      const reply = await askFullList().catch(() => null);
      if (reply?.qualities.some((q) => q.isOrigin)) return;
      answered ||= reply !== null;
    }
    if (!answered) fullListFor.current = '';
  }, [video, pickCode, context, askFullList]);

  const openFailed = useCallback(() => {
    if (video) void askFullList().catch(() => {});
  }, [video, askFullList]);

  const toggleMenu = useCallback(() => {
    setMenuOpen((open) => !open);
    if (!list.qualities.some((q) => q.isOrigin)) void askFullList().catch(() => {});
  }, [list, askFullList]);

  const switchQuality = useCallback(
    async (id: string) => {
      setMenuOpen(false);
      if (!pickCode || switching || id === selectedRef.current) return;
      const previous = selectedRef.current || null;
      const settings = context.settings();
      const at = context.shownPosition();
      setSwitching(true);
      select(id);
      context.transition(true);
      const isOrigin = (qid: string) => list.qualities.some((q) => q.id === qid && q.isOrigin);
      const outcome = await context.queue.run(() =>
        switchQualityWithFallback(id, previous, {
          isOrigin,
          attempt: async (qid, refresh) => {
            const { snapshot } = await reopenCloudAt(
              media,
              at,
              { ...settings, qualityId: qid, refreshSource: refresh || isOrigin(qid) },
              context.commands,
              context.clock,
            );
            if (context.alive()) context.take(snapshot);
          },
        }),
      );
      if (!context.alive()) return;
      select(outcome.selected ?? '');
      context.setErrorLine(outcome.errorLine);
      context.transition(false);
      setSwitching(false);
    },
    [pickCode, switching, list, media, context, select],
  );

  return {
    video,
    list,
    selected: selectedRef,
    selectedId: selected,
    switching,
    menuOpen,
    setMenuOpen,
    afterOpen,
    observe,
    afterFirstFrame,
    openFailed,
    toggleMenu,
    switchQuality,
  };
}

export function useStreamRecovery(context: ReopenContext, selectedQuality: () => string) {
  const record = useRef(freshRecovery());
  const cloud = !!context.media.cloudPickCode;
  const network = cloud || (!context.media.path && isWebUrl(context.media.src));

  /** An "error" snapshot that is not a normal end: reconnect a broken cloud stream, or report it. */
  const onError = useCallback(
    (snapshot: PlaybackCoreSnapshot) => {
      if (record.current.recovering) return;
      const step = recoveryStep(record.current, snapshot, cloud, network);
      if (step.kind === 'report') {
        context.setErrorLine(step.text);
        return;
      }
      context.transition(true);
      context.setErrorLine('网络流中断，正在重新连接…');
      const position = snapshot.currentTime;
      // The reconnect of a broken stream leaves the external subtitle as the core holds it.
      const settings = {
        ...context.settings(),
        subtitlePath: '',
        qualityId: selectedQuality() || null,
        refreshSource: true,
      };
      void context.queue
        .run(async () => {
          await context.clock.sleep(step.delayMs);
          return reopenCloudAt(context.media, position, settings, context.commands, context.clock, recoverySeekNote);
        })
        .then(
          ({ snapshot: reopened, note }) => {
            if (!context.alive()) return;
            context.take(reopened);
            context.setErrorLine(note);
          },
          () => context.alive() && context.setErrorLine('网络流恢复失败，请稍后重试'),
        )
        .finally(() => {
          record.current.recovering = false;
          context.transition(false);
        });
    },
    [cloud, network, context, selectedQuality],
  );

  const observe = useCallback(
    (snapshot: PlaybackCoreSnapshot) => noteStability(record.current, snapshot, context.clock.now()),
    [context],
  );

  /**
   * A committed seek of a cloud item that failed on a broken stream: the item is opened again with
   * a fresh address and brought to the target. Resolves to whether the reopen succeeded; its
   * failure is shown after the seek's own text.
   */
  const afterSeekFailure = useCallback(
    async (position: number, message: string): Promise<boolean> => {
      const settings = { ...context.settings(), qualityId: selectedQuality() || null, refreshSource: true };
      context.transition(true);
      try {
        const { snapshot } = await context.queue.run(() =>
          reopenCloudAt(context.media, position, settings, context.commands, context.clock),
        );
        if (!context.alive()) return false;
        context.take(snapshot);
        context.setErrorLine('');
        return true;
      } catch {
        if (context.alive()) context.setErrorLine(message + '，自动恢复失败');
        return false;
      } finally {
        context.transition(false);
      }
    },
    [context, selectedQuality],
  );

  /** The play button does not flicker while a broken stream is being reconnected. */
  const showsPlaying = useCallback(
    (snapshot: PlaybackCoreSnapshot, autoplay: boolean) =>
      snapshot.state === 'playing' ||
      (cloud && autoplay && snapshot.state === 'error' && record.current.attempts < MAX_RECOVERY_ATTEMPTS),
    [cloud],
  );

  return { onError, observe, showsPlaying, afterSeekFailure };
}
