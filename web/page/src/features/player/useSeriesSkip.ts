// The intro and outro lengths of the series the current item belongs to: looked up when the series
// changes, the "这是一个影集吗？" prompt for a series without a stored rule, and every change merged
// into the stored map (read again just before writing).
import { useEffect, useState } from 'react';
import { pageStorage, readText, writeJson } from '../../lib/storage/local-store';
import type { MediaItem } from '../../lib/media/media-item';
import { asksSeriesPrompt, nextSkipRule, readSkipRules, SKIP_RULES_KEY, type SeriesSkipRule } from './playlist-rules';

export type SkipChange = Partial<Pick<SeriesSkipRule, 'enabled' | 'introSeconds' | 'outroSeconds'>>;

export interface SeriesSkip {
  key: string | null;
  rule: SeriesSkipRule | null;
  prompt: boolean;
  store: (change: SkipChange) => void;
}

const storedRule = (key: string | null) =>
  key ? (readSkipRules(readText(pageStorage(), SKIP_RULES_KEY))[key] ?? null) : null;

export function useSeriesSkip(media: MediaItem, seriesKey: string | null): SeriesSkip {
  const [rule, setRule] = useState(() => storedRule(seriesKey));
  const [prompt, setPrompt] = useState(() => asksSeriesPrompt(media, seriesKey, storedRule(seriesKey)));
  const [shownKey, setShownKey] = useState(seriesKey);
  if (shownKey !== seriesKey) {
    setShownKey(seriesKey);
    setRule(storedRule(seriesKey));
    setPrompt(asksSeriesPrompt(media, seriesKey, storedRule(seriesKey)));
  }
  // Another window may store the rule of the same series.
  useEffect(() => {
    const onStorage = (event: StorageEvent) => event.key === SKIP_RULES_KEY && setRule(storedRule(seriesKey));
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, [seriesKey]);

  const store = (change: SkipChange) => {
    if (!seriesKey) return;
    const next = nextSkipRule(storedRule(seriesKey) ?? rule, change, Date.now());
    const rules = readSkipRules(readText(pageStorage(), SKIP_RULES_KEY));
    writeJson(pageStorage(), SKIP_RULES_KEY, { ...rules, [seriesKey]: next });
    setRule(next);
    setPrompt(false);
  };
  return { key: seriesKey, rule, prompt, store };
}
