// The window's copy of the recent-play list. Every window reads the file at start and merges the
// updates other windows send; only the main window writes the file back (debounced), re-reads it
// when it gains focus, and never overwrites it with an empty list unless asked to.
import { useCallback, useEffect, useRef, useState } from 'react';
import { listenEvent } from '../lib/bridge/bridge';
import { readClientState, writeClientState } from '../lib/commands/local';
import { pageStorage, readJson } from '../lib/storage/local-store';
import {
  mergeRecentEntry,
  normalizeRecentEntry,
  parseRecentEntry,
  parseRecentList,
  RECENT_LIMIT,
  type RecentEntry,
} from '../lib/storage/recent-entry';

export const LEGACY_RECENT_KEY = 'ovidra.recent';
export const RECENT_FILE = 'recent-history.json';
export const RECENT_UPDATED_EVENT = 'ovidra:recent-updated';
const WRITE_DELAY_MS = 800;

export function legacyRecentList(): RecentEntry[] {
  return parseRecentList(readJson(pageStorage(), LEGACY_RECENT_KEY))
    .map(normalizeRecentEntry)
    .sort((a, b) => b.updatedAt - a.updatedAt)
    .slice(0, RECENT_LIMIT);
}

export function mergeFileList(current: readonly RecentEntry[], stored: unknown): RecentEntry[] {
  if (!Array.isArray(stored)) return [...current];
  let list = parseRecentList(current);
  for (const entry of parseRecentList(stored)) list = mergeRecentEntry(list, entry);
  return list;
}

export interface RecentList {
  recent: RecentEntry[];
  loaded: boolean;
  change: (update: (list: RecentEntry[]) => RecentEntry[], mustWrite?: boolean) => void;
}

export function useRecentList(isWriter: boolean): RecentList {
  const [recent, setRecent] = useState<RecentEntry[]>(legacyRecentList);
  const [loaded, setLoaded] = useState(false);
  const mustWrite = useRef(false);

  const readFile = useCallback(() => {
    return readClientState(RECENT_FILE).then(
      (stored) => setRecent((current) => mergeFileList(current, stored)),
      () => {},
    );
  }, []);

  useEffect(() => {
    let alive = true;
    readFile().finally(() => alive && setLoaded(true));
    const subscription = listenEvent<unknown>(RECENT_UPDATED_EVENT, (event) => {
      const entry = parseRecentEntry(event.payload);
      if (entry) setRecent((current) => mergeRecentEntry(current, entry));
    });
    return () => {
      alive = false;
      subscription.then(
        (unsubscribe) => unsubscribe(),
        () => {},
      );
    };
  }, [readFile]);

  useEffect(() => {
    if (!isWriter) return;
    const onFocus = () => void readFile();
    const onVisible = () => document.visibilityState === 'visible' && void readFile();
    window.addEventListener('focus', onFocus);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      window.removeEventListener('focus', onFocus);
      document.removeEventListener('visibilitychange', onVisible);
    };
  }, [isWriter, readFile]);

  useEffect(() => {
    if (!isWriter || !loaded) return;
    if (recent.length === 0 && !mustWrite.current) return;
    const timer = setTimeout(() => {
      mustWrite.current = false;
      writeClientState(RECENT_FILE, recent.slice(0, RECENT_LIMIT).map(normalizeRecentEntry)).catch(() => {});
    }, WRITE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [isWriter, loaded, recent]);

  const change = useCallback((update: (list: RecentEntry[]) => RecentEntry[], force = false) => {
    if (force) mustWrite.current = true;
    setRecent(update);
  }, []);

  return { recent, loaded, change };
}
