// Commands of the cloud-drive client. Folder listings, video qualities, thumbnails and playback
// histories go through the page's caches (cloud-caches.ts); login and logout empty those first.
import { pageCloudCaches } from './cloud-caches';
import type { CloudFileItem, MediaKind } from './cloud-records';
import { invokeCommand } from './invoke';

export type { CloudFileItem, MediaKind, PlaybackHistoryRecord, VideoQuality } from './cloud-records';

export type SessionState = 'signedOut' | 'authorizing' | 'signedIn' | 'error';

export interface CloudProfile {
  userId: string;
  userName: string;
  avatarSmallUrl?: string | null;
  avatarMediumUrl?: string | null;
  avatarLargeUrl?: string | null;
}

export interface SessionSnapshot {
  state: SessionState;
  profile: CloudProfile | null;
  qrCodeUrl: string | null;
  message: string | null;
  errorCode: string | null;
  retryAfterMs: number | null;
}

export interface CloudSearchPage {
  items: CloudFileItem[];
  total: number;
  offset: number;
  limit: number;
}

export interface CloudSearchOptions {
  fileType?: number;
  suffix?: string;
  fileCategory?: number;
  order?: string;
  ascending?: boolean;
  limit?: number;
  filesOnly?: boolean;
  mixedFolders?: boolean;
}

export interface ShareResult {
  shareId?: string;
  shareCode?: string;
  receiveCode?: string;
  shareCommand?: string;
  shareUrl?: string;
  shareTitle?: string;
}

export interface CloudSubtitleItem {
  id: string;
  label: string;
  language: string;
  format: string;
  path: string;
}

export const get115Session = () => invokeCommand<SessionSnapshot>('get_115_session');

// A new login or a logout must not serve what the page cached for the old account.
export const resetCloudCaches = () => pageCloudCaches.reset();

export function begin115Login(forceRefresh = false) {
  resetCloudCaches();
  return invokeCommand<SessionSnapshot>('begin_115_login', { forceRefresh });
}

export const poll115Login = () => invokeCommand<SessionSnapshot>('poll_115_login');

export function logout115() {
  resetCloudCaches();
  return invokeCommand<SessionSnapshot>('logout_115');
}

export const listCloudFolder = (parentId?: string | null, forceRefresh = false, includeHidden = false) =>
  pageCloudCaches.listFolder(parentId, forceRefresh, includeHidden);

export const search115Files = (query: string, parentId?: string, offset = 0, includeHidden = false) =>
  invokeCommand<CloudSearchPage>('search_115_files', { query, parentId, offset, includeHidden });

export const search115FilesAdvanced = (
  query: string,
  parentId: string | undefined,
  offset: number,
  options: CloudSearchOptions,
  includeHidden: boolean,
) => invokeCommand<CloudSearchPage>('search_115_files_advanced', { query, parentId, offset, options, includeHidden });

export const rename115File = (fileId: string, newName: string, parentId?: string) =>
  invokeCommand<void>('rename_115_file', { fileId, newName, parentId });
export const create115Folder = (name: string, parentId?: string) =>
  invokeCommand<void>('create_115_folder', { name, parentId });
export const create115Share = (fileIds: string[]) => invokeCommand<ShareResult>('create_115_share', { fileIds });
export const set115FilesStar = (fileIds: string[], starred: boolean, parentIds: string[]) =>
  invokeCommand<void>('set_115_files_star', { fileIds, starred, parentIds });
export const move115Files = (fileIds: string[], toCid: string, sourceParentIds: string[]) =>
  invokeCommand<void>('move_115_files', { fileIds, toCid, sourceParentIds });
export const copy115Files = (fileIds: string[], toCid: string, sourceParentIds: string[]) =>
  invokeCommand<void>('copy_115_files', { fileIds, toCid, sourceParentIds });
export const delete115Files = (fileIds: string[], parentId: string) =>
  invokeCommand<void>('delete_115_files', { fileIds, parentId });
export const resolve115FileUrl = (pickCode: string, fileName: string) =>
  invokeCommand<{ url: string }>('resolve_115_file_url', { pickCode, fileName });

export const getVideoQualities = (pickCode: string, includeOrigin = true) =>
  pageCloudCaches.videoQualities(pickCode, includeOrigin);
export const getCloudThumbnail = (pickCode: string, kind: MediaKind, posterUrl?: string | null) =>
  pageCloudCaches.thumbnail(pickCode, kind, posterUrl);
export const getCloudPlaybackHistory = (pickCode: string, kind: MediaKind) =>
  pageCloudCaches.playbackHistory(pickCode, kind);
export const reportCloudPlaybackHistory = (pickCode: string, kind: MediaKind, time: number, watchEnd = false) =>
  pageCloudCaches.reportPlaybackHistory(pickCode, kind, time, watchEnd);

export const prepare115MatchingSubtitles = (pickCode: string, parentId: string, videoFileName: string) =>
  invokeCommand<CloudSubtitleItem[]>('prepare_115_matching_subtitles', { pickCode, parentId, videoFileName });
