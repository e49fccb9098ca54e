// Rules of the library's source side: a source's row in the source manager (state, totals, the
// scan and scrape buttons), the head status of the sources button, the order of sources, the
// index-refresh summary, and how progress events change a source. Pure.
import type {
  LibraryEntry,
  LibraryRefreshReport,
  LibraryScanProgress,
  LibraryScrapeProgress,
  LibrarySource,
} from '../../lib/commands/library';
import { displayKind, episodeToken } from './library-view';

/** An entry TMDB did not match (or whose scrape failed): the failures dialog rescues it. */
export const isFailedEntry = (entry: LibraryEntry) =>
  entry.scrapeState === 'unmatched' || entry.scrapeState === 'error';

export interface SourceProgress {
  scan: LibraryScanProgress | null;
  scrape: LibraryScrapeProgress | null;
  // The source whose scan the page started itself.
  pageScanId: string | null;
}

export interface SourceRow {
  scanning: boolean;
  scraping: boolean;
  total: number;
  done: number;
  percent: number;
  missingTitles: number;
  failures: number;
  matched: number;
  complete: boolean;
  stateLabel: string;
  scanLabel: string;
  scrapeLabel: string;
  scrapeDisabled: boolean;
  // The line under the source about its last scan: a failure, or the subfolders a completed scan
  // had to skip (a completed scan is never called a failure).
  scanNote: { text: string; failed: boolean } | null;
}

const count = (value: number | null | undefined) => (typeof value === 'number' && value > 0 ? value : 0);
export const percentOf = (done: number, total: number) =>
  total > 0 ? Math.min(100, Math.round((done / total) * 100)) : 0;

export function sourceRow(
  source: LibrarySource,
  entries: readonly LibraryEntry[],
  progress: SourceProgress,
  busy: boolean,
  verified: boolean,
): SourceRow {
  const own = entries.filter((entry) => entry.sourceId === source.id);
  const scraping = progress.scrape?.sourceId === source.id && progress.scrape.state === 'running';
  const scanning =
    (progress.scan?.sourceId === source.id && progress.scan.state === 'running') ||
    progress.pageScanId === source.id ||
    source.scanState === 'running';
  const total = scraping ? count(progress.scrape?.total) : count(source.scrapeTotal);
  const done = scraping ? count(progress.scrape?.completed) : count(source.scrapedCount);
  const missingTitles = own.filter(
    (entry) =>
      entry.scrapeState === 'matched' &&
      displayKind(entry) === '电视剧' &&
      !entry.episodeTitle &&
      episodeToken(entry.fileName),
  ).length;
  const failures = own.filter(isFailedEntry).length;
  const matched =
    typeof source.matchedCount === 'number'
      ? source.matchedCount
      : own.filter((entry) => entry.scrapeState === 'matched').length;
  const ready = source.scanState === 'ready';
  const complete = ready && total > 0 && done >= total && matched >= total && failures === 0 && missingTitles === 0;
  const stateLabel = scanning
    ? '扫描中'
    : scraping
      ? '刮削中'
      : ready
        ? '已扫描'
        : source.scanState === 'error'
          ? '扫描需重试'
          : '未扫描';
  const scanLabel = scanning ? '扫描中' : ready ? '重新扫描' : source.scanState === 'error' ? '重试扫描' : '扫描';
  return {
    scanning,
    scraping,
    total,
    done,
    percent: percentOf(done, total),
    missingTitles,
    failures,
    matched,
    complete,
    stateLabel,
    scanLabel,
    scrapeLabel: scrapeLabel(source, { missingTitles, complete, failures, done }),
    scrapeDisabled: complete || busy || !verified || scanning || !ready,
    scanNote: scanNote(source),
  };
}

function scanNote(source: Pick<LibrarySource, 'scanState' | 'scanError'>): SourceRow['scanNote'] {
  if (!source.scanError) return null;
  if (source.scanState === 'error') return { text: '扫描失败：' + source.scanError, failed: true };
  return { text: source.scanError, failed: false };
}

// The scrape button's label: the first that applies.
export function scrapeLabel(
  source: Pick<LibrarySource, 'scanState'>,
  facts: { missingTitles: number; complete: boolean; failures: number; done: number },
): string {
  if (source.scanState === 'error') return '先重扫';
  if (facts.missingTitles > 0) return `补充分集标题 ${facts.missingTitles}`;
  if (facts.complete) return '刮削完成';
  if (facts.failures > 0) return '重试刮削';
  if (facts.done > 0) return '继续刮削';
  return '开始刮削';
}

export interface HeadStatus {
  title: string;
  detail: string;
  percent: number | null;
}

export function headStatus(sources: readonly LibrarySource[], progress: SourceProgress): HeadStatus {
  const { scan, scrape } = progress;
  if (scrape?.state === 'running') {
    const done = count(scrape.completed);
    const total = count(scrape.total);
    return {
      title: '刮削中',
      detail: `${done}/${total} · ${scrape.currentFile || '准备中'}`,
      percent: percentOf(done, total),
    };
  }
  if (scan?.state === 'running') {
    return {
      title: '扫描中',
      detail: `已读 ${count(scan.directoriesVisited)} 个目录 · 发现 ${count(scan.mediaFound)} 个视频`,
      percent: null,
    };
  }
  const scanning =
    sources.find((source) => source.id === progress.pageScanId) ??
    sources.find((source) => source.scanState === 'running');
  if (scanning) return { title: '扫描中', detail: `${scanning.name} · 正在读取目录`, percent: null };
  return { title: '媒体来源', detail: '', percent: null };
}

// Newest first; on equal times the later-listed first.
export function sourcesInOrder(sources: readonly LibrarySource[]): LibrarySource[] {
  return sources
    .map((source, index) => ({ source, index }))
    .sort((a, b) => count(b.source.addedAt) - count(a.source.addedAt) || b.index - a.index)
    .map(({ source }) => source);
}

export function refreshSummary(report: LibraryRefreshReport, collections: number): string {
  const parts = [`${collections} 部影集`, `${report.matchedEntries} 个已匹配文件`];
  const optional: [number, string][] = [
    [report.migratedEntries, `更新 ${report.migratedEntries} 个旧索引条目`],
    [report.technicalUpdated, `补充 ${report.technicalUpdated} 个技术标签`],
    [report.extrasClassified, `识别 ${report.extrasClassified} 个附加视频`],
    [report.restoredSidecars, `恢复 ${report.restoredSidecars} 项本地资产`],
    [report.missingLocalFiles, `${report.missingLocalFiles} 个本地文件缺失`],
    [report.missingArtwork, `${report.missingArtwork} 个条目缺少海报`],
  ];
  for (const [value, text] of optional) if (value > 0) parts.push(text);
  return `已核对 ${report.checkedEntries} 个索引条目：` + parts.join('，');
}

const withSource = (sources: readonly LibrarySource[], id: string, change: Partial<LibrarySource>) =>
  sources.map((source) => (source.id === id ? { ...source, ...change } : source));

export function applyScanProgress(sources: readonly LibrarySource[], event: LibraryScanProgress): LibrarySource[] {
  const scanState = event.state === 'running' ? 'running' : event.state === 'completed' ? 'ready' : 'error';
  return withSource(sources, event.sourceId, {
    scanState,
    scanError: scanState === 'error' ? (event.message ?? null) : null,
  });
}

export function applyScrapeProgress(sources: readonly LibrarySource[], event: LibraryScrapeProgress): LibrarySource[] {
  const states: Record<string, string> = { running: 'running', completed: 'ready', cancelled: 'pending' };
  return withSource(sources, event.sourceId, {
    scrapeState: states[event.state] ?? 'error',
    scrapeError: event.message ?? null,
    scrapeTotal: event.total ?? 0,
    scrapedCount: event.completed ?? 0,
    matchedCount: event.matched ?? 0,
  });
}

export function withEntry(entries: readonly LibraryEntry[], entry: LibraryEntry): LibraryEntry[] {
  const at = entries.findIndex((item) => item.id === entry.id);
  if (at < 0) return [...entries, entry];
  const next = [...entries];
  next[at] = entry;
  return next;
}
