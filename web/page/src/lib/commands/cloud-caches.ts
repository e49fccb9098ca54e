// The page's caches in front of the cloud-drive commands: concurrent folder reads and quality reads
// share one call per key, thumbnails and playback histories are kept 300 s, and progress reports
// reach the backend at most once per 15 s per item. A generation counter, bumped by reset() at
// login and logout, keeps answers to calls made before the bump out of the caches. Failures are
// never kept. One instance per page (each window has its own); nothing is persisted.
import type { CloudFileItem, MediaKind, PlaybackHistoryRecord, VideoQuality } from './cloud-records';
import { invokeCommand, type Invoke } from './invoke';

export const TIMED_ENTRY_LIFETIME_MS = 300_000;
export const REPORT_INTERVAL_MS = 15_000;

interface InFlightListing {
  forceRefresh: boolean;
  request: Promise<CloudFileItem[]>;
}

interface TimedEntry<T> {
  value: T;
  cachedAt: number;
}

interface ReportThrottle {
  lastSentAt: number;
  pending: Promise<void> | null;
}

export interface VideoQualities {
  qualities: VideoQuality[];
  defaultQualityId: string | null;
}

export function folderKey(parentId: string | null | undefined, includeHidden: boolean): string {
  return (includeHidden ? 'hidden' : 'normal') + ':' + (parentId?.trim() || 'root');
}

export class CloudCaches {
  private generation = 0;
  private readonly listings = new Map<string, InFlightListing>();
  private readonly qualities = new Map<string, Promise<VideoQualities>>();
  private readonly thumbnails = new Map<string, TimedEntry<string | null>>();
  private readonly thumbnailsInFlight = new Map<string, Promise<string | null>>();
  private readonly histories = new Map<string, TimedEntry<PlaybackHistoryRecord | null>>();
  private readonly historiesInFlight = new Map<string, Promise<PlaybackHistoryRecord | null>>();
  private readonly reports = new Map<string, ReportThrottle>();

  constructor(
    private readonly invoke: Invoke = invokeCommand,
    private readonly now: () => number = () => Date.now(),
  ) {}

  listFolder(
    parentId: string | null | undefined,
    forceRefresh = false,
    includeHidden = false,
  ): Promise<CloudFileItem[]> {
    const key = folderKey(parentId, includeHidden);
    const pending = this.listings.get(key);
    if (pending && (!forceRefresh || pending.forceRefresh)) return pending.request;
    const request = this.invoke<CloudFileItem[]>('list_115_files', {
      parentId: parentId ?? undefined,
      forceRefresh,
      includeHidden,
    });
    this.listings.set(key, { forceRefresh, request });
    const forget = () => {
      if (this.listings.get(key)?.request === request) this.listings.delete(key);
    };
    request.then(forget, forget);
    return request;
  }

  videoQualities(pickCode: string, includeOrigin = true): Promise<VideoQualities> {
    const key = pickCode.trim() + ':' + (includeOrigin ? 'origin' : 'transcoded');
    const pending = this.qualities.get(key);
    if (pending) return pending;
    const request = this.invoke<VideoQualities>('get_115_video_qualities', { pickCode, includeOrigin });
    this.qualities.set(key, request);
    const forget = () => {
      if (this.qualities.get(key) === request) this.qualities.delete(key);
    };
    request.then(forget, forget);
    return request;
  }

  thumbnail(pickCode: string, kind: MediaKind, posterUrl?: string | null): Promise<string | null> {
    const key = pickCode.trim() + ':' + kind + ':' + (posterUrl?.trim() ?? '');
    return this.timedRead(key, this.thumbnails, this.thumbnailsInFlight, () =>
      this.invoke<string | null>('get_115_media_thumbnail', { pickCode, kind, posterUrl: posterUrl ?? undefined }),
    );
  }

  playbackHistory(pickCode: string, kind: MediaKind): Promise<PlaybackHistoryRecord | null> {
    const key = pickCode.trim() + ':' + kind;
    return this.timedRead(key, this.histories, this.historiesInFlight, () =>
      this.invoke<PlaybackHistoryRecord | null>('get_115_playback_history', { pickCode, kind }),
    );
  }

  reportPlaybackHistory(pickCode: string, kind: MediaKind, time: number, watchEnd = false): Promise<void> {
    const key = pickCode.trim() + ':' + kind;
    let throttle = this.reports.get(key);
    if (!throttle) {
      throttle = { lastSentAt: 0, pending: null };
      this.reports.set(key, throttle);
    }
    const send = (end: boolean) => {
      throttle.lastSentAt = this.now();
      this.histories.delete(key);
      return this.invoke<void>('report_115_playback_history', { pickCode, kind, time, watchEnd: end });
    };
    if (watchEnd) return send(true);
    if (throttle.pending) return throttle.pending;
    if (this.now() - throttle.lastSentAt < REPORT_INTERVAL_MS) return Promise.resolve();
    const report = send(false);
    throttle.pending = report;
    const clear = () => {
      if (throttle.pending === report) throttle.pending = null;
    };
    report.then(clear, clear);
    return report;
  }

  reset(): void {
    this.generation += 1;
    this.listings.clear();
    this.qualities.clear();
    this.thumbnails.clear();
    this.thumbnailsInFlight.clear();
    this.histories.clear();
    this.historiesInFlight.clear();
    this.reports.clear();
  }

  private timedRead<T>(
    key: string,
    entries: Map<string, TimedEntry<T>>,
    inFlight: Map<string, Promise<T>>,
    call: () => Promise<T>,
  ): Promise<T> {
    const entry = entries.get(key);
    if (entry && this.now() - entry.cachedAt < TIMED_ENTRY_LIFETIME_MS) return Promise.resolve(entry.value);
    const pending = inFlight.get(key);
    if (pending) return pending;
    const generation = this.generation;
    const request = call();
    inFlight.set(key, request);
    request.then(
      (value) => {
        if (this.generation === generation) entries.set(key, { value, cachedAt: this.now() });
      },
      () => {},
    );
    const forget = () => {
      if (inFlight.get(key) === request) inFlight.delete(key);
    };
    request.then(forget, forget);
    return request;
  }
}

export const pageCloudCaches = new CloudCaches();
