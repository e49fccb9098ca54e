// What the library page lists: the navigation filter or a type facet, the page of the pager, and
// the matched collections grouped, counted and in the saved order. Grouping and counts are
// recomputed only when the snapshot, the filter or the watch state change.
import { useEffect, useMemo, useState } from 'react';
import type { LibrarySnapshot } from '../../lib/commands/library';
import { facetCollections, facetGroups, facetStillOffered, type Facet, type FacetCategory } from './library-facets';
import { filteredCollections, matchedEntries, NAV_FILTERS, type NavFilter, type WatchState } from './library-filters';
import { applySavedOrder, isManualOrder } from './library-view';

export function useLibraryView(snapshot: LibrarySnapshot | null, watch: WatchState) {
  const [filter, setFilter] = useState<NavFilter | 'genres'>('recent');
  const [page, setPage] = useState(1);
  const [facet, setFacet] = useState<Facet | null>(null);
  const [facetPanel, setFacetPanel] = useState(false);
  const [facetMenu, setFacetMenu] = useState<FacetCategory | null>(null);

  const view = useMemo(() => {
    if (!snapshot) return null;
    const matched = matchedEntries(snapshot.entries);
    const grouped = filteredCollections(matched, 'recent', watch);
    const all = applySavedOrder(grouped, snapshot.groupOrder);
    const counts = new Map(
      NAV_FILTERS.map((option) => [
        option.value,
        option.value === 'recent' ? all.length : filteredCollections(matched, option.value, watch).length,
      ]),
    );
    const facets = facetGroups(grouped);
    const chosen = facet && facetStillOffered(facets, facet) ? facet : null;
    const kept =
      filter === 'genres'
        ? facetCollections(matched, chosen)
        : filter === 'recent'
          ? grouped
          : filteredCollections(matched, filter, watch);
    return {
      matched,
      all,
      counts,
      facets,
      facet: chosen,
      listed: applySavedOrder(kept, snapshot.groupOrder),
      manual: isManualOrder(all, snapshot.groupOrder),
    };
  }, [snapshot, filter, watch, facet]);

  useEffect(() => {
    if (!facetMenu) return;
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && setFacetMenu(null);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [facetMenu]);

  const choose = (next: NavFilter | 'genres') => {
    if (next === 'genres') {
      setFilter('genres');
      setFacetPanel(!facetPanel);
      return;
    }
    setFilter(next);
    setFacet(null);
    setFacetPanel(false);
    setFacetMenu(null);
    setPage(1);
  };
  const chooseFacet = (next: Facet | null) => {
    setFacet(next);
    setFacetMenu(null);
    setPage(1);
  };
  return { view, filter, page, setPage, facetPanel, facetMenu, setFacetMenu, choose, chooseFacet };
}
