// The cloud browser's state: the folder path and its listing (with a page-local copy per folder),
// the search page, the selection, and the one action that may run at a time. Every listing and
// search is a new ticket object; an effect serves the current one and drops its answer once replaced.
import { useEffect, useState } from 'react';
import {
  get115Session,
  listCloudFolder,
  search115FilesAdvanced,
  type CloudFileItem,
  type CloudSearchPage,
  type SessionSnapshot,
} from '../../lib/commands/cloud';
import { commandErrorText, errorCode } from '../../lib/commands/errors';
import { pageStorage, writeJson } from '../../lib/storage/local-store';
import {
  CLOUD_VIEW_KEY,
  readCloudViewPreferences,
  type CloudViewPreferences,
} from '../../lib/storage/small-preferences';
import { searchOptions, visibleItems, type FolderStep } from './cloud-view';

export interface CloudBrowserInput {
  session: SessionSnapshot;
  query: string;
  searchRequest: number;
  scope: 'all' | 'current';
  onSession: (session: SessionSnapshot) => void;
  onQuery: (query: string) => void;
}

interface ListTicket {
  folderId: string | undefined;
  force: boolean;
  cached: boolean;
}

interface SearchTicket {
  query: string;
  parentId: string | undefined;
  offset: number;
  prefs: CloudViewPreferences;
}

const NOTICE_MS = 3600;
const EMPTY: ReadonlySet<string> = new Set();

export function useCloudBrowser({ session, query, searchRequest, scope, onSession, onQuery }: CloudBrowserInput) {
  const signedIn = session.state === 'signedIn';
  const [path, setPath] = useState<FolderStep[]>([]);
  const [files, setFiles] = useState<CloudFileItem[]>([]);
  const [loading, setLoading] = useState(false);
  const [listError, setListError] = useState('');
  const [searchPage, setSearchPage] = useState<CloudSearchPage | null>(null);
  const [searching, setSearching] = useState(false);
  const [searchError, setSearchError] = useState('');
  const [selected, setSelected] = useState<ReadonlySet<string>>(EMPTY);
  const [busy, setBusy] = useState('');
  const [notice, setNotice] = useState('');
  const [prefs, setPrefsState] = useState<CloudViewPreferences>(() => readCloudViewPreferences());
  const [cache] = useState(() => new Map<string, CloudFileItem[]>());
  const [listTicket, setListTicket] = useState<ListTicket | null>(null);
  const [searchTicket, setSearchTicket] = useState<SearchTicket | null>(null);
  const folderId = path.at(-1)?.id;

  const reauthorize = (error: unknown) => {
    if (errorCode(error) === 'cloud_reauthorization_required') get115Session().then(onSession, () => {});
  };

  const startListing = (target: string | undefined, force: boolean) => {
    const cached = force ? undefined : cache.get(target ?? 'root');
    setListError('');
    if (!force) setFiles(cached ?? []);
    setLoading(!cached);
    setListTicket({ folderId: target, force, cached: Boolean(cached) });
  };

  // A new folder or sign-in state starts over (adjusted while rendering, not in an effect).
  const [seenFolder, setSeenFolder] = useState<{ folderId: string | undefined; signedIn: boolean } | null>(null);
  if (!seenFolder || seenFolder.folderId !== folderId || seenFolder.signedIn !== signedIn) {
    setSeenFolder({ folderId, signedIn });
    setSelected(EMPTY);
    if (signedIn) startListing(folderId, false);
    else {
      cache.clear();
      setFiles([]);
      setSearchPage(null);
      setListError('');
      setListTicket(null);
    }
  }

  useEffect(() => {
    if (!listTicket) return;
    let live = true;
    const key = listTicket.folderId ?? 'root';
    listCloudFolder(listTicket.folderId, listTicket.force).then(
      (list) => {
        if (!live) return;
        cache.set(key, list);
        setFiles(list);
        setLoading(false);
      },
      (error) => {
        if (!live) return;
        reauthorize(error);
        setLoading(false);
        if (listTicket.cached) return;
        setFiles([]);
        setListError(commandErrorText(error, '115 云端目录读取失败'));
      },
    );
    return () => {
      live = false;
    };
    // The ticket carries everything the listing needs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [listTicket]);

  useEffect(() => () => cache.clear(), [cache]);

  const runSearch = (offset: number) => {
    const trimmed = query.trim();
    if (!trimmed || !signedIn) return;
    setSelected(EMPTY);
    setSearching(true);
    setSearchError('');
    setSearchTicket({ query: trimmed, parentId: scope === 'current' ? folderId : undefined, offset, prefs });
  };

  useEffect(() => {
    if (!searchTicket) return;
    let live = true;
    const { query: text, parentId, offset, prefs: view } = searchTicket;
    search115FilesAdvanced(text, parentId, offset, searchOptions(view), false).then(
      (page) => {
        if (!live) return;
        setSearchPage(page);
        setSearching(false);
      },
      (error) => {
        if (!live) return;
        reauthorize(error);
        setSearchPage(null);
        setSearchError(commandErrorText(error, '115 云端搜索失败'));
        setSearching(false);
      },
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [searchTicket]);

  const dropSearch = (keepError: boolean) => {
    setSearchTicket(null);
    setSearching(false);
    setSelected(EMPTY);
    setSearchPage(null);
    if (!keepError) setSearchError('');
  };

  // The top bar's submitted searches, its edits and the scope switch.
  const [seenSearch, setSeenSearch] = useState({ searchRequest, query, scope });
  if (seenSearch.searchRequest !== searchRequest || seenSearch.query !== query || seenSearch.scope !== scope) {
    setSeenSearch({ searchRequest, query, scope });
    if (seenSearch.query !== query) dropSearch(query.trim() !== '');
    else if (seenSearch.scope !== scope) dropSearch(false);
    if (seenSearch.searchRequest !== searchRequest && searchRequest > 0) runSearch(0);
  }

  useEffect(() => writeJson(pageStorage(), CLOUD_VIEW_KEY, prefs), [prefs]);
  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(''), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  const refresh = () => {
    if (searchPage) runSearch(searchPage.offset);
    else startListing(folderId, true);
  };

  const leaveSearch = () => {
    dropSearch(false);
    onQuery('');
  };
  const enter = (item: CloudFileItem) => {
    leaveSearch();
    setPath((steps) => [...steps, { id: item.id, name: item.name }]);
  };
  const cutPath = (length: number) => {
    leaveSearch();
    setPath((steps) => steps.slice(0, length));
  };

  const setPrefs = (change: Partial<CloudViewPreferences>) => {
    setSelected(EMPTY);
    setPrefsState((current) => ({ ...current, ...change }));
  };

  // One action at a time; its failure lands where the user is looking.
  const runAction = async (
    label: string,
    work: () => Promise<string>,
    onFailure?: (text: string) => void,
  ): Promise<boolean> => {
    setBusy(label);
    setNotice('');
    try {
      const done = await work();
      setSelected(EMPTY);
      setNotice(done);
      refresh();
      return true;
    } catch (error) {
      const text = commandErrorText(error, label + '失败');
      if (searchPage) setSearchError(text);
      else {
        setFiles([]);
        setListError(text);
      }
      onFailure?.(text);
      return false;
    } finally {
      setBusy('');
    }
  };

  const searchMode = searchPage !== null || searching || searchError !== '' || query.trim() !== '';
  const shown = visibleItems(searchMode ? (searchPage?.items ?? []) : files, prefs);

  return {
    signedIn,
    path,
    folderId,
    loading,
    listError,
    searchPage,
    searching,
    searchError,
    searchMode,
    shown,
    selected,
    setSelected,
    busy,
    notice,
    setNotice,
    prefs,
    setPrefs,
    refresh,
    runSearch,
    enter,
    cutPath,
    runAction,
  };
}

export type CloudBrowser = ReturnType<typeof useCloudBrowser>;
