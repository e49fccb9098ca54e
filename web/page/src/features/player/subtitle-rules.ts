// Subtitle rules of the player: confirming that the core switched to a track, the query a fuzzy
// online search sends, and the download record with the texts shown for it.
import { formatBytes } from '../../lib/media/format';

export interface SubtitleTrack {
  trackIndex: number;
  streamIndex: number;
  selected?: boolean;
  title?: string | null;
  language?: string | null;
  bitmap?: boolean;
}

export interface SubtitleMediaInfo {
  subtitleTracks: SubtitleTrack[];
  subtitleSelectedIndex: number;
}

/** The external track the core adds sits below this stream index. */
const EXTERNAL_STREAM_LIMIT = -100000;

export type WantedTrack = { kind: 'external' } | { kind: 'index'; index: number } | { kind: 'any' };

export function selectedTrack(info: SubtitleMediaInfo): SubtitleTrack | null {
  return (
    info.subtitleTracks.find((track) => track.selected) ??
    info.subtitleTracks.find((track) => track.trackIndex === info.subtitleSelectedIndex) ??
    null
  );
}

function confirms(track: SubtitleTrack | null, wanted: WantedTrack): boolean {
  if (!track) return false;
  if (wanted.kind === 'external') return track.streamIndex < EXTERNAL_STREAM_LIMIT;
  if (wanted.kind === 'index') return track.trackIndex === wanted.index;
  return true;
}

/**
 * Reads the media info up to six times until the wanted track shows as selected, waiting 60, 100,
 * …, 260 ms after each miss. Fails when the item changed meanwhile.
 */
export async function confirmSubtitleTrack(
  wanted: WantedTrack,
  deps: {
    readInfo: () => Promise<SubtitleMediaInfo>;
    generationChanged: () => boolean;
    sleep: (ms: number) => Promise<void>;
  },
): Promise<{ track: SubtitleTrack; info: SubtitleMediaInfo }> {
  for (let attempt = 1; attempt <= 6; attempt += 1) {
    const info = await deps.readInfo();
    if (deps.generationChanged()) throw new Error('媒体已切换，字幕加载已取消');
    const track = selectedTrack(info);
    if (track && confirms(track, wanted)) return { track, info };
    await deps.sleep(60 + 40 * (attempt - 1));
  }
  throw new Error(
    wanted.kind === 'external' ? 'Ovidra Core 未确认外挂字幕已启用' : 'Ovidra Core 未确认所选字幕轨道已启用',
  );
}

export function subtitleTrackLabel(track: SubtitleTrack, position: number): string {
  const name = track.title || track.language || '字幕';
  return `${position + 1}. ${name} · ${track.bitmap ? '图像字幕' : '文本字幕'}`;
}

const RELEASE_TOKEN = /(?:^|\s)(?:2160p|1080p|720p|web[\s-]?dl|bluray|h[\s.]?26[45]|x264|x265)/i;

/** The query a fuzzy search sends: separators become spaces, release tags are cut off. */
export function fuzzyQuery(query: string): string {
  const spaced = query.replace(/[._-]+/g, ' ');
  const cut = RELEASE_TOKEN.exec(spaced);
  const text = (cut ? spaced.slice(0, cut.index) : spaced).trim();
  return text || query;
}

export type DownloadState = 'downloading' | 'saved' | 'applying' | 'applied' | 'failed';

export interface SubtitleDownloadStatus {
  requestId: string;
  resultId: string;
  title: string;
  downloadedBytes: number;
  totalBytes: number | null;
  percent: number | null;
  state: DownloadState;
}

export const isDownloadBusy = (status: SubtitleDownloadStatus | null) =>
  !!status && (status.state === 'downloading' || status.state === 'saved' || status.state === 'applying');

export function startDownload(resultId: string, title: string, now: number, random: string): SubtitleDownloadStatus {
  return {
    requestId: `${now}-${resultId}-${random}`,
    resultId,
    title,
    downloadedBytes: 0,
    totalBytes: null,
    percent: 0,
    state: 'downloading',
  };
}

export interface DownloadProgress {
  requestId: string;
  downloadedBytes?: number;
  totalBytes?: number | null;
  percent?: number | null;
  state?: DownloadState;
}

/** Merges a progress event for the current download; others are ignored. */
export function mergeProgress(
  status: SubtitleDownloadStatus | null,
  event: DownloadProgress,
): SubtitleDownloadStatus | null {
  if (!status || event.requestId !== status.requestId) return status;
  return {
    ...status,
    downloadedBytes: event.downloadedBytes ?? status.downloadedBytes,
    totalBytes: event.totalBytes === undefined ? status.totalBytes : event.totalBytes,
    percent: event.percent === undefined ? status.percent : event.percent,
    state: event.state ?? status.state,
  };
}

export function progressLine(status: SubtitleDownloadStatus): string {
  const title = status.title || '在线字幕';
  if (status.state === 'saved') return `“${title}”下载完成，正在加载字幕`;
  const amount =
    status.percent != null
      ? `${status.percent}%`
      : status.downloadedBytes > 0
        ? formatBytes(status.downloadedBytes)
        : '准备中';
  return `正在下载“${title}” · ${amount}`;
}

export function rowButtonText(status: SubtitleDownloadStatus | null, resultId: string): string {
  if (!status || status.resultId !== resultId) return '启用';
  switch (status.state) {
    case 'applied':
      return '已启动';
    case 'applying':
    case 'saved':
      return '正在启用';
    case 'failed':
      return '重试';
    case 'downloading':
      return status.percent != null ? `下载 ${status.percent}%` : `已下载 ${formatBytes(status.downloadedBytes)}`;
  }
}

/** Runs a download to the applied track: downloading → applying → applied, or failed. */
export async function downloadAndApply(
  status: SubtitleDownloadStatus,
  steps: {
    download: () => Promise<string>;
    apply: (path: string) => Promise<void>;
    update: (status: SubtitleDownloadStatus, line: string) => void;
  },
  errorText: (error: unknown) => string,
): Promise<void> {
  try {
    const path = await steps.download();
    steps.update({ ...status, percent: 100, state: 'applying' }, `“${status.title}”下载完成，正在自动启用`);
    await steps.apply(path);
    steps.update({ ...status, percent: 100, state: 'applied' }, `已下载并自动启用“${status.title}”`);
  } catch (error) {
    steps.update({ ...status, state: 'failed' }, errorText(error));
  }
}
