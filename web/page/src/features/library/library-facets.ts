// The library's metadata facets: per category the values found in matched entries with the number
// of collections having each, and the filter a chosen facet applies. Pure.
import type { LibraryEntry } from '../../lib/commands/library';
import { groupCollections, type Collection } from './library-view';

export type FacetCategory =
  | 'genre'
  | 'country'
  | 'resolution'
  | 'hdr'
  | 'videoCodec'
  | 'audioCodec'
  | 'edition'
  | 'collection'
  | 'subtitle'
  | 'extra';

const CATEGORIES: readonly {
  category: FacetCategory;
  label: string;
  values: (entry: LibraryEntry) => (string | null | undefined)[];
}[] = [
  { category: 'genre', label: '题材', values: (entry) => entry.genres ?? [] },
  { category: 'country', label: '国家/地区', values: (entry) => entry.metadata?.countries ?? [] },
  { category: 'resolution', label: '清晰度', values: (entry) => [entry.metadata?.technical?.resolution] },
  { category: 'hdr', label: 'HDR', values: (entry) => [entry.metadata?.technical?.hdr] },
  { category: 'videoCodec', label: '视频编码', values: (entry) => [entry.metadata?.technical?.videoCodec] },
  { category: 'audioCodec', label: '音频编码', values: (entry) => [entry.metadata?.technical?.audioCodec] },
  { category: 'edition', label: '版本', values: (entry) => [entry.metadata?.technical?.edition] },
  { category: 'collection', label: '合集', values: (entry) => [entry.metadata?.collectionName] },
  {
    category: 'subtitle',
    label: '字幕',
    values: (entry) =>
      (entry.metadata?.sidecarSubtitles ?? []).length > 0 || entry.metadata?.technical?.hasSubtitleHint
        ? ['有字幕']
        : [],
  },
  {
    category: 'extra',
    label: '附加内容',
    values: (entry) => (entry.metadata?.mediaRole === 'extra' ? [entry.metadata.extraType || '其他'] : []),
  },
];

export interface FacetOption {
  value: string;
  count: number;
}

export interface FacetGroup {
  category: FacetCategory;
  label: string;
  options: FacetOption[];
}

export interface Facet {
  category: FacetCategory;
  value: string;
}

const valuesOf = (entry: LibraryEntry, category: FacetCategory): string[] =>
  (CATEGORIES.find((item) => item.category === category)?.values(entry) ?? [])
    .map((value) => (value ?? '').trim())
    .filter(Boolean);

const collator = new Intl.Collator('zh-CN', { numeric: true });

// Categories without values are left out; a collection counts once per value any of its entries has.
export function facetGroups(collections: readonly Collection[]): FacetGroup[] {
  return CATEGORIES.flatMap(({ category, label }) => {
    const counts = new Map<string, number>();
    for (const collection of collections) {
      const values = new Set(collection.entries.flatMap((entry) => valuesOf(entry, category)));
      for (const value of values) counts.set(value, (counts.get(value) ?? 0) + 1);
    }
    if (counts.size === 0) return [];
    const options = [...counts]
      .map(([value, count]) => ({ value, count }))
      .sort((a, b) => collator.compare(a.value, b.value));
    return [{ category, label, options }];
  });
}

export const facetLabel = (category: FacetCategory) =>
  CATEGORIES.find((item) => item.category === category)?.label ?? '';

export function facetCollections(matched: readonly LibraryEntry[], facet: Facet | null): Collection[] {
  const all = groupCollections(matched);
  if (!facet) return all;
  return all.filter((collection) =>
    collection.entries.some((entry) => valuesOf(entry, facet.category).includes(facet.value)),
  );
}

// A facet whose value no longer occurs in the data is dropped.
export const facetStillOffered = (groups: readonly FacetGroup[], facet: Facet) =>
  groups.some(
    (group) => group.category === facet.category && group.options.some((option) => option.value === facet.value),
  );
