// Short-lived caches of the by-name picture and lyric searches: one answer per key for a while, and
// one request per key at a time, so typing the same name twice asks the services once.
export const SEARCH_CACHE_MS = 300_000;

export function musicCacheKey(...parts: (string | number | null | undefined)[]): string {
  return parts
    .map((part) =>
      String(part ?? '')
        .trim()
        .toLocaleLowerCase(),
    )
    .join('\u001f');
}

export interface TimedCache<T> {
  get(key: string, lifetimeMs: number, request: () => Promise<T>, keep?: (value: T) => boolean): Promise<T>;
  drop(key: string): void;
  put(key: string, value: T): void;
  keys(): string[];
}

export function timedCache<T>(now: () => number = Date.now): TimedCache<T> {
  const values = new Map<string, { at: number; value: T }>();
  const inFlight = new Map<string, Promise<T>>();
  return {
    get(key, lifetimeMs, request, keep = () => true) {
      const entry = values.get(key);
      if (entry && now() - entry.at < lifetimeMs) return Promise.resolve(entry.value);
      const running = inFlight.get(key);
      if (running) return running;
      const started = request().then(
        (value) => {
          if (keep(value)) values.set(key, { at: now(), value });
          else values.delete(key);
          return value;
        },
        (error: unknown) => {
          values.delete(key);
          throw error;
        },
      );
      const settle = () => inFlight.get(key) === started && inFlight.delete(key);
      inFlight.set(key, started);
      started.then(settle, settle);
      return started;
    },
    drop: (key) => void values.delete(key),
    put: (key, value) => void values.set(key, { at: now(), value }),
    keys: () => Array.from(values.keys()),
  };
}
