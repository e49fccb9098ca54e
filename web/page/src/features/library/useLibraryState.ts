// The library page's shared state: the snapshot, the operation runner with its busy label and
// notice, the page error, and the three progress events, listened to while the page is open.
import { useCallback, useEffect, useRef, useState } from 'react';
import { listenEvent } from '../../lib/bridge/bridge';
import { commandErrorText } from '../../lib/commands/errors';
import {
  loadLibrarySnapshot,
  type LibraryEntry,
  type LibraryRematchProgress,
  type LibraryScanProgress,
  type LibraryScrapeProgress,
  type LibrarySnapshot,
} from '../../lib/commands/library';
import { applyScanProgress, applyScrapeProgress, withEntry } from './library-sources-view';

export interface Notice {
  title: string;
  detail: string;
  busy: boolean;
}

const NOTICE_MS = 3000;
const EMPTY: LibrarySnapshot = {
  sources: [],
  entries: [],
  tmdb: { configured: false, verified: false, message: '' },
  groupOrder: [],
};

export function useLibraryState(onEntries: (entries: LibraryEntry[]) => void) {
  const [snapshot, setSnapshotState] = useState<LibrarySnapshot | null>(null);
  const [busy, setBusy] = useState('');
  const [error, setError] = useState('');
  const [notice, setNoticeState] = useState<Notice | null>(null);
  const [scan, setScan] = useState<LibraryScanProgress | null>(null);
  const [scrape, setScrape] = useState<LibraryScrapeProgress | null>(null);
  const [rematch, setRematch] = useState<LibraryRematchProgress | null>(null);
  const noticeRef = useRef<Notice | null>(null);
  const live = useRef(true);

  const setSnapshot = useCallback((next: LibrarySnapshot | ((current: LibrarySnapshot) => LibrarySnapshot)) => {
    if (!live.current) return;
    setSnapshotState((current) => (typeof next === 'function' ? next(current ?? EMPTY) : next));
  }, []);
  // The shell's global search reads the entries of every snapshot.
  useEffect(() => {
    if (snapshot) onEntries(snapshot.entries);
  }, [snapshot, onEntries]);

  const showNotice = useCallback((title: string, detail: string, isBusy = false) => {
    const value = { title, detail, busy: isBusy };
    noticeRef.current = value;
    setNoticeState(value);
  }, []);

  // A notice goes 3 s after it last changed.
  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => {
      noticeRef.current = null;
      setNoticeState(null);
    }, NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  const reload = useCallback(async () => {
    try {
      setSnapshot(await loadLibrarySnapshot());
    } catch {
      // the page keeps what it has
    }
  }, [setSnapshot]);

  const run = useCallback(
    async (command: () => Promise<LibrarySnapshot>, label = '正在更新影库'): Promise<boolean> => {
      setBusy(label);
      setError('');
      showNotice(label, '正在处理影库数据，请稍候…', true);
      let ok = true;
      try {
        setSnapshot(await command());
      } catch (failure) {
        ok = false;
        const message = commandErrorText(failure, '');
        setError(message || '影库操作失败');
        showNotice('影库操作失败', message || '请稍后重试');
        await reload();
      } finally {
        if (live.current) setBusy('');
        if (noticeRef.current?.title === label) showNotice(label.replace(/^正在/, '') + '完成', '影库数据已更新');
      }
      return ok;
    },
    [reload, setSnapshot, showNotice],
  );

  useEffect(() => {
    live.current = true;
    loadLibrarySnapshot().then(setSnapshot, (failure) => {
      setError(commandErrorText(failure, '影库配置读取失败'));
      setSnapshot(EMPTY);
    });
    const unsubscribes = [
      listenEvent<LibraryScanProgress>('library:scan-progress', ({ payload }) => {
        if (!live.current) return;
        setScan(payload);
        setSnapshot((current) => ({ ...current, sources: applyScanProgress(current.sources, payload) }));
        if (payload.state !== 'running') void reload();
      }),
      listenEvent<LibraryScrapeProgress>('library:scrape-progress', ({ payload }) => {
        if (!live.current) return;
        setScrape(payload);
        setSnapshot((current) => ({
          ...current,
          entries: payload.entry ? withEntry(current.entries, payload.entry) : current.entries,
          sources: applyScrapeProgress(current.sources, payload),
        }));
      }),
      listenEvent<LibraryRematchProgress>(
        'library:rematch-progress',
        ({ payload }) => live.current && setRematch(payload),
      ),
    ];
    return () => {
      live.current = false;
      for (const unsubscribe of unsubscribes) void unsubscribe.then((stop) => stop());
    };
  }, [reload, setSnapshot]);

  return {
    snapshot,
    setSnapshot,
    busy,
    setBusy,
    error,
    setError,
    notice,
    showNotice,
    run,
    reload,
    scan,
    scrape,
    setScrape,
    rematch,
    setRematch,
  };
}

export type LibraryState = ReturnType<typeof useLibraryState>;
