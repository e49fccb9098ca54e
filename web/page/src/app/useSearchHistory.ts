// The main window's search history: read once, then every settled query of at least two
// characters moves to its front (20 kept) and the list is written back.
import { useEffect, useRef, useState } from 'react';
import { readClientState, writeClientState } from '../lib/commands/local';
import { afterFirstPaint } from './after-first-paint';

const FILE = 'search-history.json';
const LIMIT = 20;
const SETTLE_MS = 700;

export function normalizeQuery(query: string): string {
  return query.trim().replace(/\s+/g, ' ');
}

export function addToHistory(history: readonly string[], query: string): string[] {
  return [query, ...history.filter((entry) => entry !== query)].slice(0, LIMIT);
}

export function useSearchHistory(query: string): void {
  const [history, setHistory] = useState<string[]>([]);
  const [loaded, setLoaded] = useState(false);
  const written = useRef<string[] | null>(null);

  // The history is shown only once the user types: it is read after the first view is on screen.
  useEffect(() => {
    let alive = true;
    const cancel = afterFirstPaint(() => {
      readClientState(FILE)
        .then(
          (stored) => {
            if (!alive || !Array.isArray(stored)) return;
            const texts = stored
              .filter((entry): entry is string => typeof entry === 'string')
              .map((entry) => entry.trim())
              .filter(Boolean);
            written.current = texts.slice(0, LIMIT);
            setHistory(texts.slice(0, LIMIT));
          },
          () => {},
        )
        .finally(() => alive && setLoaded(true));
    });
    return () => {
      alive = false;
      cancel();
    };
  }, []);

  useEffect(() => {
    const normalized = normalizeQuery(query);
    if (normalized.length < 2) return;
    const timer = setTimeout(() => setHistory((current) => addToHistory(current, normalized)), SETTLE_MS);
    return () => clearTimeout(timer);
  }, [query]);

  useEffect(() => {
    if (!loaded || written.current === history) return;
    if (written.current && written.current.join('\n') === history.join('\n')) return;
    written.current = history;
    writeClientState(FILE, history.slice(0, LIMIT)).catch(() => {});
  }, [loaded, history]);
}
