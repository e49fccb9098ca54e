// The subtitle and AI subtitle state of a player window, wired to the bridge: the source switch
// and its track loads, the cloud drive's matches after the first video frame, the AI controller
// with its progress events and continuous prefetch, and the text the subtitle line shows.
import { useEffect, useLayoutEffect, useState } from 'react';
import { listenEvent } from '../../lib/bridge/bridge';
import { chooseFile } from '../../lib/bridge/window-ops';
import { prepare115MatchingSubtitles } from '../../lib/commands/cloud';
import * as core from '../../lib/commands/playback';
import * as ai from '../../lib/commands/subtitles';
import type { MediaItem } from '../../lib/media/media-item';
import { AiSubtitleController, aiRequestId, type AiView } from './ai-subtitle-controller';
import { aiCueText } from './ai-subtitles';
import { PlayerSubtitles, initialSubtitleState, type SubtitleState } from './subtitle-sources';
import type { SubtitleMediaInfo } from './subtitle-rules';

export const SUBTITLE_FILTER = { name: '字幕文件', extensions: ['srt', 'ass', 'ssa', 'sub', 'vtt', 'lrc'] };
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export interface PlayerSubtitleHost {
  media: MediaItem;
  playable: boolean;
  snapshot: core.PlaybackCoreSnapshot | null;
  position: number;
  duration: number;
  playing: boolean;
  /** Whether a seek of the window is under way or its target still holds. */
  seeking: () => boolean;
  setSnapshot: (snapshot: core.PlaybackCoreSnapshot) => void;
  setErrorLine: (text: string) => void;
  notice: (title: string, message: string) => void;
}

/** A picture cue of the core (Blu-ray subtitles), placed in the video's own coordinates. */
export interface BitmapCue {
  bitmapDataUrl: string;
  bitmapX: number;
  bitmapY: number;
  bitmapWidth: number;
  bitmapHeight: number;
  videoWidth: number;
  videoHeight: number;
}

export interface ShownCue {
  text: string;
  bitmap: BitmapCue | null;
}

export interface PlayerSubtitleControls {
  state: SubtitleState;
  cue: ShownCue;
  ai: AiView;
  subtitles: PlayerSubtitles;
  aiController: AiSubtitleController;
  /** A poll's cue: AI cues or the core's cue, nothing while hidden. */
  showCue: (coreCue: Record<string, unknown> | null, time: number, offset: number) => void;
  takeMediaInfo: (info: Record<string, unknown>) => void;
  chooseAi: () => void;
}

// The two controllers of a window, reaching the player through the host the hook links in.
const NO_CUE: ShownCue = { text: '', bitmap: null };

function bitmapOf(cue: Record<string, unknown> | null): BitmapCue | null {
  if (!cue || typeof cue.bitmapDataUrl !== 'string' || !cue.bitmapDataUrl) return null;
  const number = (key: string) => (typeof cue[key] === 'number' ? (cue[key] as number) : 0);
  return {
    bitmapDataUrl: cue.bitmapDataUrl,
    bitmapX: number('bitmapX'),
    bitmapY: number('bitmapY'),
    bitmapWidth: number('bitmapWidth'),
    bitmapHeight: number('bitmapHeight'),
    videoWidth: number('videoWidth'),
    videoHeight: number('videoHeight'),
  };
}

function createControllers(
  setState: (state: SubtitleState) => void,
  setAiView: (view: AiView) => void,
  setCue: (cue: ShownCue) => void,
) {
  let host: PlayerSubtitleHost | null = null;
  const current = () => host as PlayerSubtitleHost;
  const generation = { value: 0 };
  const subtitles = new PlayerSubtitles(
    {
      selectTrack: core.selectPlaybackCoreSubtitleTrack,
      loadExternal: core.loadPlaybackCoreExternalSubtitle,
      mediaInfo: () => core.getPlaybackCoreMediaInfo() as Promise<unknown> as Promise<SubtitleMediaInfo>,
      seek: core.seekPlaybackCore,
      cloudSubtitles: prepare115MatchingSubtitles,
      chooseFile: () => chooseFile([SUBTITLE_FILTER]),
    },
    {
      playable: () => current().playable,
      generation: () => generation.value,
      latest: () => current().snapshot,
      seeking: () => current().seeking(),
      applySnapshot: (snapshot) => current().setSnapshot(snapshot),
      clearCue: () => setCue(NO_CUE),
      setErrorLine: (text) => current().setErrorLine(text),
      notice: (title, message) => current().notice(title, message),
      sleep,
    },
    setState,
  );
  const aiController: AiSubtitleController = new AiSubtitleController(
    {
      capability: ai.getAiSubtitleCapability,
      generate: ai.generateAiSubtitleWindow,
      loadCache: ai.loadAiSubtitleCache,
      cancel: ai.cancelAiSubtitle,
      clear: ai.clearAiSubtitles,
      requestId: aiRequestId,
    },
    {
      position: () => current().position,
      enabled: (label) => {
        subtitles.takeAi(label);
        setCue({ text: aiCueText(aiController.view.cues, current().position, 0), bitmap: null });
      },
      cleared: () => {
        subtitles.aiCleared();
        setCue(NO_CUE);
      },
      notice: (title, message) => current().notice(title, message),
    },
    setAiView,
  );
  return {
    subtitles,
    aiController,
    link: (next: PlayerSubtitleHost) => void (host = next),
    nextGeneration: () => void (generation.value += 1),
  };
}

export function usePlayerSubtitles(host: PlayerSubtitleHost): PlayerSubtitleControls {
  const [state, setState] = useState<SubtitleState>(initialSubtitleState);
  const [aiView, setAiView] = useState<AiView | null>(null);
  const [cue, setCue] = useState<ShownCue>(NO_CUE);
  const [parts] = useState(() => createControllers(setState, setAiView, setCue));
  const { subtitles, aiController } = parts;
  useLayoutEffect(() => parts.link(host));

  // A new item: subtitles start over, a running AI request is cancelled and the AI cache restored.
  const { media, playable } = host;
  useEffect(() => {
    parts.nextGeneration();
    subtitles.reset();
    void aiController.open(
      { kind: media.kind, path: media.path, cloudPickCode: media.cloudPickCode, playable },
      media.position ?? 0,
    );
  }, [media, playable, parts, subtitles, aiController]);

  useEffect(() => {
    const stop = listenEvent<Parameters<AiSubtitleController['progress']>[0]>('ai-subtitle-progress', ({ payload }) =>
      aiController.progress(payload),
    );
    return () => void stop.then((unlisten) => unlisten());
  }, [aiController]);

  // The first snapshot of an item decides whether subtitles show.
  const policy = (
    host.snapshot?.projection as { interactionPolicy?: { defaultEnableSubtitle?: unknown } } | null | undefined
  )?.interactionPolicy?.defaultEnableSubtitle;
  const [policyTaken, setPolicyTaken] = useState<MediaItem | null>(null);
  if (host.snapshot && policyTaken !== media) {
    setPolicyTaken(media);
    if (typeof policy === 'boolean') subtitles.update({ display: policy });
  }

  // The cloud drive's matching files, once per item and reload, after the first video frame.
  const firstFrame = host.snapshot?.firstVideoFrame === true;
  const { reload } = state.cloud;
  useEffect(() => {
    if (!firstFrame || media.kind === '音乐' || !media.cloudPickCode || !media.cloudParentId) return;
    void subtitles.loadCloudList(media.cloudPickCode, media.cloudParentId, media.cloudFileName || media.title);
  }, [firstFrame, media, reload, subtitles]);

  const aiSource = state.source === 'AI字幕';
  const view = aiView ?? aiController.view;
  useEffect(() => {
    aiController.follow(host.position, host.duration, host.playing, aiSource);
  }, [aiController, host.position, host.duration, host.playing, aiSource, view.status.state, view.settings.window]);

  return {
    state,
    ai: view,
    subtitles,
    aiController,
    cue,
    showCue: (coreCue, time, offset) => {
      const current = subtitles.state;
      if (!current.display) return setCue(NO_CUE);
      if (current.source === 'AI字幕')
        return setCue({ text: aiCueText(aiController.view.cues, time, offset), bitmap: null });
      setCue({ text: typeof coreCue?.text === 'string' ? coreCue.text : '', bitmap: bitmapOf(coreCue) });
    },
    takeMediaInfo: (info) => subtitles.takeMediaInfo(info as unknown as SubtitleMediaInfo),
    chooseAi: () => {
      subtitles.update({ source: 'AI字幕' });
      if (!aiController.view.capability) void aiController.checkCapability();
    },
  };
}
