import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  confirmSubtitleTrack,
  downloadAndApply,
  fuzzyQuery,
  isDownloadBusy,
  mergeProgress,
  progressLine,
  rowButtonText,
  startDownload,
  type SubtitleMediaInfo,
} from './subtitle-rules';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const info = (streamIndex: number, trackIndex = 2): SubtitleMediaInfo => ({
  subtitleTracks: [{ trackIndex, streamIndex, selected: true }],
  subtitleSelectedIndex: trackIndex,
});
const none: SubtitleMediaInfo = { subtitleTracks: [{ trackIndex: 0, streamIndex: 3 }], subtitleSelectedIndex: -1 };

describe('confirming a subtitle track', () => {
  it('retries with growing waits until the external track shows', async () => {
    const replies = [none, info(-100000), info(-100001)];
    const readInfo = vi.fn(async () => replies.shift() ?? none);
    const result = confirmSubtitleTrack({ kind: 'external' }, { readInfo, generationChanged: () => false, sleep });
    await vi.advanceTimersByTimeAsync(59);
    expect(readInfo).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(readInfo).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(100);
    await expect(result).resolves.toMatchObject({ track: { streamIndex: -100001 } });
    expect(readInfo).toHaveBeenCalledTimes(3);
  });

  it('fails after six tries (60…260 ms waits) with the text for the wanted kind', async () => {
    const readInfo = vi.fn(async () => info(5, 1));
    const result = confirmSubtitleTrack(
      { kind: 'index', index: 4 },
      { readInfo, generationChanged: () => false, sleep },
    );
    const settled = expect(result).rejects.toThrow('Ovidra Core 未确认所选字幕轨道已启用');
    await vi.advanceTimersByTimeAsync(60 + 100 + 140 + 180 + 220);
    expect(readInfo).toHaveBeenCalledTimes(6);
    await vi.advanceTimersByTimeAsync(260);
    await settled;
  });

  it('stops when the item changed', async () => {
    await expect(
      confirmSubtitleTrack({ kind: 'any' }, { readInfo: async () => info(1), generationChanged: () => true, sleep }),
    ).rejects.toThrow('媒体已切换，字幕加载已取消');
  });

  it('confirms a track chosen by the selected index when none is marked', async () => {
    const byIndex: SubtitleMediaInfo = {
      subtitleTracks: [
        { trackIndex: 0, streamIndex: 3 },
        { trackIndex: 1, streamIndex: 4 },
      ],
      subtitleSelectedIndex: 1,
    };
    await expect(
      confirmSubtitleTrack(
        { kind: 'index', index: 1 },
        { readInfo: async () => byIndex, generationChanged: () => false, sleep },
      ),
    ).resolves.toMatchObject({ track: { streamIndex: 4 } });
  });
});

describe('fuzzy query', () => {
  it.each([
    ['Some.Movie.2019.1080p.WEB-DL.x264', 'Some Movie 2019'],
    ['Show_S01E02 web dl', 'Show S01E02'],
    ['Film.H.265.aac', 'Film'],
    ['1080p', '1080p'],
    ['My 720pFilm', 'My'],
    ['Plain title', 'Plain title'],
  ])('%s → %s', (query, sent) => expect(fuzzyQuery(query)).toBe(sent));
});

describe('download state machine', () => {
  it('merges only its own progress and words every state', () => {
    let status = startDownload('r1', '字幕 A', 1000, 'abc123');
    expect(status.requestId).toBe('1000-r1-abc123');
    expect(isDownloadBusy(status)).toBe(true);
    expect(progressLine(status)).toBe('正在下载“字幕 A” · 0%');
    status = mergeProgress(status, { requestId: 'other', percent: 90 }) ?? status;
    expect(status.percent).toBe(0);
    status = mergeProgress(status, { requestId: status.requestId, downloadedBytes: 2048, percent: null }) ?? status;
    expect(progressLine(status)).toBe('正在下载“字幕 A” · 2.0 KB');
    expect(rowButtonText(status, 'r1')).toBe('已下载 2.0 KB');
    expect(rowButtonText(status, 'r2')).toBe('启用');
    status = mergeProgress(status, { requestId: status.requestId, state: 'saved' }) ?? status;
    expect(progressLine(status)).toBe('“字幕 A”下载完成，正在加载字幕');
    expect(rowButtonText(status, 'r1')).toBe('正在启用');
  });

  it('goes downloading → applying → applied, or to failed', async () => {
    const seen: string[] = [];
    const update = (next: { state: string }, line: string) => seen.push(`${next.state}:${line}`);
    const status = startDownload('r1', 'A', 1, 'x');
    await downloadAndApply(status, { download: async () => '/tmp/a.srt', apply: async () => {}, update }, () => '');
    expect(seen).toEqual(['applying:“A”下载完成，正在自动启用', 'applied:已下载并自动启用“A”']);
    seen.length = 0;
    await downloadAndApply(
      status,
      { download: async () => '/tmp/a.srt', apply: async () => Promise.reject(new Error('x')), update },
      () => '字幕下载或加载失败',
    );
    expect(seen).toEqual(['applying:“A”下载完成，正在自动启用', 'failed:字幕下载或加载失败']);
    expect(rowButtonText({ ...status, state: 'failed' }, 'r1')).toBe('重试');
    expect(rowButtonText({ ...status, state: 'applied' }, 'r1')).toBe('已启动');
  });
});
