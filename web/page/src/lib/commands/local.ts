// Commands of local media and caches. The catalogue wrappers refuse outside the program with the
// text the local-media views show; the others have no guard.
import { isInsideApp } from '../bridge/bridge';
import type { RecentEntry } from '../storage/recent-entry';
import { OUTSIDE_APP_TEXT } from './errors';
import { invokeCommand } from './invoke';

export interface LocalSource {
  id: string;
  name: string;
  root: string;
  addedAt: number;
  scanState: 'idle' | 'running' | 'ready' | 'error';
  scanError?: string | null;
  lastScanAt?: number | null;
  itemCount?: number | null;
}

export interface LocalMediaEntry {
  id: string;
  sourceId: string;
  fileName: string;
  relativePath: string;
  path: string;
  mediaType: 'audio' | 'video';
  size: number;
  modifiedAt: number;
  lastSeenAt: number;
  isAvailable: boolean;
}

export interface LocalCatalog {
  sources: LocalSource[];
  entries: LocalMediaEntry[];
}

export interface LocalSiblingMedia {
  path: string;
  fileName: string;
  mediaType: 'audio' | 'video';
}

export interface CacheInfo {
  totalBytes: number;
  localPosterBytes?: number;
  remoteImageBytes?: number;
  legacyPosterBytes?: number;
  videoCacheBytes?: number;
  imageCacheBytes?: number;
  subtitleCacheBytes?: number;
  libraryCacheBytes?: number;
  downloadCacheBytes?: number;
  temporaryCacheBytes?: number;
  localPosterLimitBytes?: number;
  remoteImageLimitBytes?: number;
}

export type CacheCategory = 'all' | 'video' | 'image' | 'library' | 'subtitle' | 'download' | 'temporary';
export type ClientStateName = 'recent-history.json' | 'search-history.json';
export interface Rgb {
  r: number;
  g: number;
  b: number;
}

function guarded<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!isInsideApp()) return Promise.reject(new Error(OUTSIDE_APP_TEXT));
  return invokeCommand<T>(name, args);
}

export const getLocalCatalog = () => guarded<LocalCatalog>('get_local_catalog');
export const addLocalSource = (path: string) => guarded<LocalCatalog>('add_local_source', { path });
export const removeLocalSources = (sourceIds: string[]) => guarded<LocalCatalog>('remove_local_sources', { sourceIds });
export const removeLocalEntry = (entryId: string) => guarded<LocalCatalog>('remove_local_entry', { entryId });
export const scanLocalSource = (sourceId: string) => guarded<LocalCatalog>('scan_local_source', { sourceId });
export const listLocalMediaSiblings = (path: string) =>
  guarded<LocalSiblingMedia[]>('list_local_media_siblings', { path });

export const isLocalPlaybackMediaAvailable = (path: string) =>
  invokeCommand<boolean>('is_local_playback_media_available', { path });
export const getLocalMediaPoster = (path: string) => invokeCommand<string | null>('get_local_media_poster', { path });
export const getCachedImageColor = (path: string) => invokeCommand<Rgb | null>('get_cached_image_color', { path });
export const getLocalMediaThumbnail = (path: string, position: number) =>
  invokeCommand<string | null>('get_local_media_thumbnail', { path, position });
export const cachePosterData = (dataUrl: string) => invokeCommand<string | null>('cache_poster_data', { dataUrl });
export const upsertRecentHistory = (entry: RecentEntry) => invokeCommand<void>('upsert_recent_history', { entry });
export const readClientState = (name: ClientStateName) => invokeCommand<unknown>('read_client_state', { name });
export const writeClientState = (name: ClientStateName, value: unknown) =>
  invokeCommand<void>('write_client_state', { name, value });
export const getCacheInfo = () => invokeCommand<CacheInfo>('get_cache_info');
export const clearCacheCategory = (category: CacheCategory) =>
  invokeCommand<CacheInfo>('clear_cache_category', { category });
