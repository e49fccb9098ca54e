// The online subtitle search of a player window: providers from the provider store (read again
// when another window changes the flags and whenever the search opens, so a key saved elsewhere is
// used), the search form and its results, the one download at a time with its progress events,
// and the provider manager's edits, each written to the store at once.
import { useCallback, useEffect, useRef, useState } from 'react';
import { listenEvent } from '../../lib/bridge/bridge';
import { commandErrorText } from '../../lib/commands/errors';
import * as commands from '../../lib/commands/subtitles';
import {
  EMPTY_CREDENTIALS,
  PROVIDERS_KEY,
  readProviderCredentials,
  writeProviderCredentials,
  type ProviderId,
} from '../../lib/storage/providers';
import {
  downloadSubtitle,
  initialQuery,
  providerEntries,
  randomBase36,
  searchSubtitles,
  selectedProvider,
  sentQuery,
  toCredentials,
  type ProviderEntry,
  type SearchLanguage,
  type SubtitleResult,
} from './subtitle-search';
import {
  downloadAndApply,
  mergeProgress,
  progressLine,
  startDownload,
  type DownloadProgress,
  type SubtitleDownloadStatus,
} from './subtitle-rules';

const searchCommands = {
  searchAssrt: commands.searchAssrt,
  searchOpenSubtitles: commands.searchOpenSubtitles,
  downloadAssrt: commands.downloadAssrt,
  downloadOpenSubtitles: commands.downloadOpenSubtitles,
};

const waiting = (provider: ProviderEntry | null) => (provider ? provider.label + ' · 等待搜索' : '尚未启用字幕源');

export interface SubtitleSearch {
  entries: ProviderEntry[];
  provider: ProviderEntry | null;
  language: SearchLanguage;
  fuzzy: boolean;
  query: string;
  results: SubtitleResult[];
  resultsFrom: string;
  searching: boolean;
  status: string;
  manager: boolean;
  download: SubtitleDownloadStatus | null;
  open: () => void;
  choose: (id: ProviderId | null) => void;
  setLanguage: (language: SearchLanguage) => void;
  setFuzzy: (fuzzy: boolean) => void;
  setQuery: (query: string) => void;
  setManager: (manager: boolean) => void;
  search: () => Promise<void>;
  apply: (result: SubtitleResult) => Promise<void>;
  editCredential: (id: ProviderId, credential: string) => void;
  setEnabled: (id: ProviderId, enabled: boolean, leaveManager?: boolean) => void;
}

export function useSubtitleSearch(
  title: string,
  playable: boolean,
  load: (path: string, title: string) => Promise<unknown>,
): SubtitleSearch {
  const [entries, setEntries] = useState(() => providerEntries(EMPTY_CREDENTIALS));
  const [chosen, setChosen] = useState<ProviderId | null>(null);
  const [language, setLanguage] = useState<SearchLanguage>('简体中文');
  const [fuzzy, setFuzzy] = useState(false);
  const [query, setQuery] = useState(() => initialQuery(title));
  const [results, setResults] = useState<SubtitleResult[]>([]);
  const [resultsFrom, setResultsFrom] = useState('');
  const [searching, setSearching] = useState(false);
  const [status, setStatus] = useState('尚未启用字幕源');
  const [manager, setManager] = useState(false);
  const [download, setDownloadState] = useState<SubtitleDownloadStatus | null>(null);
  const downloadRef = useRef<SubtitleDownloadStatus | null>(null);
  const setDownload = (next: SubtitleDownloadStatus | null) => {
    downloadRef.current = next;
    setDownloadState(next);
  };
  const provider = selectedProvider(entries, chosen);

  // A read that started before the latest edit of this window answers too late to be shown.
  const edits = useRef(0);
  const reload = useCallback((): Promise<ProviderEntry[] | null> => {
    const startedAt = edits.current;
    return readProviderCredentials().then(
      (read) => {
        if (startedAt !== edits.current) return null;
        const next = providerEntries(read);
        setEntries(next);
        return next;
      },
      (error: unknown) => {
        setStatus(commandErrorText(error, '字幕源凭据暂时无法读取'));
        return null;
      },
    );
  }, []);

  useEffect(() => {
    void reload();
    const onStorage = (event: StorageEvent) => event.key === PROVIDERS_KEY && void reload();
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, [reload]);

  useEffect(() => {
    const stop = listenEvent<DownloadProgress>('subtitle-download-progress', ({ payload }) => {
      const current = downloadRef.current;
      // Once the command answered, a late event must not move the row back.
      if (!current || (current.state !== 'downloading' && current.state !== 'saved')) return;
      const merged = mergeProgress(current, payload);
      if (merged === current || !merged) return;
      setDownload(merged);
      setStatus(progressLine(merged));
    });
    return () => void stop.then((unlisten) => unlisten());
  }, []);

  const store = (next: ProviderEntry[]) => {
    edits.current += 1;
    setEntries(next);
    writeProviderCredentials(toCredentials(next)).catch((error: unknown) =>
      setStatus(commandErrorText(error, '字幕源凭据保存失败')),
    );
  };

  const search = async () => {
    if (!provider) {
      setStatus('请先配置并启用字幕源');
      setManager(true);
      return;
    }
    const text = sentQuery(query, fuzzy);
    if (!text) return setStatus('请输入影片名称后再搜索');
    setSearching(true);
    setResults([]);
    setManager(false);
    setStatus(`正在通过 ${provider.label} 搜索“${text}”`);
    try {
      const found = await searchSubtitles(searchCommands, provider, text, language);
      setResults(found);
      setResultsFrom(provider.label);
      setStatus(`${provider.label} · “${text}”找到 ${found.length} 条字幕`);
    } catch (error) {
      setStatus(commandErrorText(error, '在线字幕搜索失败'));
    } finally {
      setSearching(false);
    }
  };

  const apply = async (result: SubtitleResult) => {
    const current = downloadRef.current;
    if (!provider || !playable || current?.state === 'downloading' || current?.state === 'applying') return;
    const started = startDownload(result.id, result.title, Date.now(), randomBase36(6));
    setDownload(started);
    setStatus(`正在连接 ${provider.label} 下载“${result.title}”`);
    await downloadAndApply(
      started,
      {
        download: () => downloadSubtitle(searchCommands, provider, result, started.requestId),
        apply: (path) => load(path, result.title).then(() => undefined),
        update: (next, line) => {
          setDownload(next);
          setStatus(line);
        },
      },
      (error) => commandErrorText(error, '字幕下载或加载失败'),
    );
  };

  const setEnabled = (id: ProviderId, enabled: boolean, leaveManager = false) => {
    const entry = entries.find((item) => item.id === id);
    if (!entry) return;
    if (enabled && !entry.credential.trim()) return setStatus('请先填写 ' + (entry.credentialLabel || '字幕源凭据'));
    store(entries.map((item) => (item.id === id ? { ...item, enabled } : item)));
    if (enabled) {
      setChosen(id);
      if (!leaveManager) return;
      setManager(false);
      setResults([]);
      setStatus(entry.label + ' · 等待搜索');
    } else if (provider?.id === id) setChosen(null);
  };

  return {
    entries,
    provider,
    language,
    fuzzy,
    query,
    results,
    resultsFrom,
    searching,
    status,
    manager,
    download,
    open: () => {
      setManager(false);
      setQuery(initialQuery(title));
      setResults([]);
      setStatus(waiting(provider));
      void reload().then((read) => read && setStatus(waiting(selectedProvider(read, chosen))));
    },
    choose: (id) => {
      const next = selectedProvider(entries, id);
      setChosen(id);
      setResults([]);
      setStatus(waiting(next));
    },
    setLanguage,
    setFuzzy,
    setQuery,
    setManager,
    search,
    apply,
    editCredential: (id, credential) =>
      store(
        entries.map((item) =>
          item.id === id ? { ...item, credential, enabled: item.enabled && credential.trim() !== '' } : item,
        ),
      ),
    setEnabled,
  };
}
