// Commands of the film and TV library. Views read the snapshot only through loadLibrarySnapshot,
// which, when the library has no TMDB key and the build carries a default one, tries that key once
// (one shared attempt at a time) before answering.
import { defaultCredentials } from '../storage/default-credentials';
import { invokeCommand, type Invoke } from './invoke';

export interface TmdbStatus {
  configured: boolean;
  verified: boolean;
  message: string;
}

export interface LibrarySource {
  id: string;
  name: string;
  sourceType: string;
  root?: string | null;
  addedAt?: number | null;
  scanState?: string | null;
  scanError?: string | null;
  scrapeState?: string | null;
  scrapeError?: string | null;
  scrapeTotal?: number | null;
  scrapedCount?: number | null;
  matchedCount?: number | null;
  [field: string]: unknown;
}

export interface TechnicalInfo {
  resolution?: string | null;
  hdr?: string | null;
  videoCodec?: string | null;
  audioCodec?: string | null;
  edition?: string | null;
  hasSubtitleHint?: boolean | null;
}

export interface LibraryMetadata {
  certification?: string | null;
  collectionName?: string | null;
  productionCompanies?: string[] | null;
  countries?: string[] | null;
  originalLanguage?: string | null;
  languages?: string[] | null;
  tags?: string[] | null;
  mediaRole?: string | null;
  extraType?: string | null;
  technical?: TechnicalInfo | null;
  sidecarSubtitles?: string[] | null;
  sidecarPoster?: string | null;
  artworkSource?: string | null;
  nfoPath?: string | null;
  lockedFields?: string[] | null;
}

/** The edit `update_library_metadata` applies: every text key must be present (an empty text clears the
 * field), `rating` null clears it, and the listed `lockedFields` are locked afterwards. */
export interface LibraryMetadataUpdate {
  title: string;
  originalTitle: string;
  year: string;
  kind: string;
  overview: string;
  rating: number | null;
  genres: string[];
  director: string;
  cast: string[];
  certification: string;
  collectionName: string;
  productionCompanies: string[];
  countries: string[];
  originalLanguage: string;
  languages: string[];
  tags: string[];
  mediaRole: 'main' | 'extra';
  extraType: string;
  lockedFields: string[];
}

export interface LibraryEntry {
  id: string;
  sourceId: string;
  sourceType: string;
  title?: string | null;
  originalTitle?: string | null;
  fileName: string;
  directory?: string | null;
  sourcePath?: string | null;
  cloudPickCode?: string | null;
  cloudParentId?: string | null;
  posterUrl?: string | null;
  backdropUrl?: string | null;
  thumbnail?: string | null;
  kind?: string | null;
  year?: string | number | null;
  genres?: string[] | null;
  overview?: string | null;
  matchName?: string | null;
  episodeTitle?: string | null;
  tmdbId?: number | null;
  rating?: number | null;
  director?: { name?: string | null } | null;
  cast?: { name?: string | null; role?: string | null }[] | null;
  size?: number | null;
  pickCode?: string | null;
  scrapeState?: string | null;
  scrapeError?: string | null;
  addedAt?: number | null;
  metadata?: LibraryMetadata | null;
  [field: string]: unknown;
}

export interface TmdbCandidate {
  tmdbId: number;
  title: string;
  originalTitle?: string | null;
  year?: string | null;
  kind?: string | null;
  overview?: string | null;
  posterUrl?: string | null;
}

export interface LibraryFileNamePreview {
  matchQuery?: string | null;
  preferredKind?: string | null;
  year?: string | null;
  season?: number | null;
  episode?: number | null;
  mediaRole?: string | null;
  extraType?: string | null;
  technical?: TechnicalInfo | null;
}

export interface LibraryRenameOperation {
  id: string;
  createdAt: number;
  newFileName: string;
  oldFileName: string;
  sourceType: string;
  revertedAt?: number | null;
}

export interface LibraryRefreshReport {
  checkedEntries: number;
  matchedEntries: number;
  migratedEntries: number;
  technicalUpdated: number;
  extrasClassified: number;
  restoredSidecars: number;
  missingLocalFiles: number;
  missingArtwork: number;
}

export interface LibraryScanProgress {
  sourceId: string;
  state: string;
  message?: string | null;
  directoriesVisited?: number;
  mediaFound?: number;
}

export interface LibraryScrapeProgress {
  sourceId: string;
  state: string;
  message?: string | null;
  total?: number;
  completed?: number;
  matched?: number;
  failed?: number;
  currentFile?: string | null;
  entry?: LibraryEntry | null;
}

export interface LibraryRematchProgress {
  entryId?: string;
  state?: string;
  step?: number;
  totalSteps?: number;
  message?: string | null;
}

export interface LibrarySnapshot {
  sources: LibrarySource[];
  entries: LibraryEntry[];
  tmdb: TmdbStatus;
  groupOrder: string[];
}

export type ArtworkKind = 'poster' | 'backdrop';

export function libraryLoader(invoke: Invoke, defaultKey: () => string) {
  let bootstrap: Promise<LibrarySnapshot> | null = null;
  return async function loadLibrarySnapshot(): Promise<LibrarySnapshot> {
    const snapshot = await invoke<LibrarySnapshot>('get_library_snapshot');
    const key = defaultKey();
    if (snapshot.tmdb?.configured || !key) return snapshot;
    if (!bootstrap) {
      const shared = invoke<TmdbStatus>('test_tmdb_api_key', { apiKey: key }).then(() =>
        invoke<LibrarySnapshot>('get_library_snapshot'),
      );
      bootstrap = shared;
      const forget = () => {
        if (bootstrap === shared) bootstrap = null;
      };
      shared.then(forget, forget);
    }
    return bootstrap.catch(() => snapshot);
  };
}

export const loadLibrarySnapshot = libraryLoader(invokeCommand, () => defaultCredentials.tmdbApiKey);

export const saveLibraryGroupOrder = (groupKeys: string[]) =>
  invokeCommand<string[]>('save_library_group_order', { groupKeys });
export const testTmdbApiKey = (apiKey: string) => invokeCommand<TmdbStatus>('test_tmdb_api_key', { apiKey });
export const addLocalLibrarySource = (path: string) =>
  invokeCommand<LibrarySnapshot>('add_local_library_source', { path });
export const addCloudLibrarySource = (name: string, parentId?: string) =>
  invokeCommand<LibrarySnapshot>('add_cloud_library_source', { parentId, name });
export const removeLibrarySource = (sourceId: string) =>
  invokeCommand<LibrarySnapshot>('remove_library_source', { sourceId });
export const removeLibraryEntries = (entryIds: string[]) =>
  invokeCommand<LibrarySnapshot>('remove_library_entries', { entryIds });
export const exportLibraryNfo = (entryId: string, overwrite = false) =>
  invokeCommand<string>('export_library_nfo', { entryId, overwrite });
export const refreshLibraryIndex = () =>
  invokeCommand<{ snapshot: LibrarySnapshot; report: LibraryRefreshReport }>('refresh_library_index');
export const setLibraryArtwork = (entryIds: string[], imagePath: string, artworkKind: ArtworkKind = 'poster') =>
  invokeCommand<LibrarySnapshot>('set_library_artwork', { entryIds, imagePath, artworkKind });
export const clearLibraryArtwork = (entryIds: string[], artworkKind: ArtworkKind) =>
  invokeCommand<LibrarySnapshot>('clear_library_artwork', { entryIds, artworkKind });
export const updateLibraryMetadata = (entryIds: string[], update: LibraryMetadataUpdate) =>
  invokeCommand<LibrarySnapshot>('update_library_metadata', { entryIds, update });
export const searchLibraryMatchCandidates = (query: string, kind: string, year: string | null, tmdbId: number | null) =>
  invokeCommand<TmdbCandidate[]>('search_library_match_candidates', { query, kind, year, tmdbId });
export const rematchLibraryEntry = (args: {
  entryId: string;
  matchName: string;
  fileName: string | null;
  renameOriginal: boolean;
  tmdbId?: number | null;
  tmdbKind?: string | null;
}) => invokeCommand<LibrarySnapshot>('rematch_library_entry', { tmdbId: null, tmdbKind: null, ...args });
export const previewLibraryFileName = (fileName: string, directory: string | null = null) =>
  invokeCommand<LibraryFileNamePreview>('preview_library_file_name', { fileName, directory });
export const listLibraryRenameHistory = (entryIds: string[] | null = null) =>
  invokeCommand<LibraryRenameOperation[]>('list_library_rename_history', { entryIds });
export const rollbackLibraryRename = (operationId: string) =>
  invokeCommand<LibrarySnapshot>('rollback_library_rename', { operationId });
export const scanLibrarySource = (sourceId: string) =>
  invokeCommand<LibrarySnapshot>('scan_library_source', { sourceId });
export const scrapeLibrarySource = (sourceId: string) =>
  invokeCommand<LibrarySnapshot>('scrape_library_source', { sourceId });
export const cancelScrapeLibrary = () => invokeCommand<void>('cancel_scrape_library');
