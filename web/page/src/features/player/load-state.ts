// The player window's load state: what the screen says while a medium opens, buffers or waits for
// its first picture, and the download speed line of network sources.
import type { PlaybackCoreSnapshot } from '../../lib/commands/playback';

const MIB = 1024 * 1024;

export const networkSpeedText = (bytesPerSecond: unknown): string => {
  if (typeof bytesPerSecond !== 'number' || !Number.isFinite(bytesPerSecond) || bytesPerSecond <= 0) return '测速中';
  if (bytesPerSecond >= MIB) return `${(bytesPerSecond / MIB).toFixed(1)} MB/s`;
  return `${Math.max(1, Math.round(bytesPerSecond / 1024))} KB/s`;
};

export interface LoadStateInput {
  playable: boolean;
  snapshot: PlaybackCoreSnapshot | null;
  network: boolean;
  /** A video plays on the native view. */
  nativeVideo: boolean;
  playing: boolean;
  canvasFrameDrawn: boolean;
}

export interface LoadState {
  text: string;
  detail: string;
}

const fraction = (value: unknown): number | null =>
  typeof value === 'number' && Number.isFinite(value) ? value : null;

/** The two lines of the load state, or null while there is nothing to say. */
export const loadState = (input: LoadStateInput): LoadState | null => {
  const { snapshot } = input;
  const loading = input.playable && (!snapshot || snapshot.state === 'preparing' || snapshot.state === 'idle');
  let text = '';
  if (loading) text = '正在加载媒体';
  else if (snapshot?.state === 'buffering') text = '正在缓冲';
  else if (input.nativeVideo && input.playing && snapshot?.nativeVideoFrame !== true && !input.canvasFrameDrawn)
    text = '正在等待视频画面';
  if (!text) return null;
  const share = fraction(snapshot?.bufferingPercent) ?? (loading ? fraction(snapshot?.prepareProgress) : null);
  const source = input.network ? networkSpeedText(snapshot?.downloadSpeedBps) : '本地媒体';
  return { text, detail: share === null ? source : `${source} · ${Math.round(share * 100)}%` };
};
