/*
 * Empties the account caches through clear_map, whose guard is released when it returns, so each
 * map is unlocked before the next is locked; clear_directory_cache clears the two listing maps
 * first, then four more.
 */
#include "cloud/cache_block.h"

namespace ovidra::cloud115 {

namespace {

template <class Map>
void clear_map(runtime::Poisonable<Map>& map) {
  auto guard = map.lock();
  if (!guard.poisoned()) guard->clear();
}

}  // namespace

void clear_directory_listing_cache(Cloud115State& state) {
  clear_map(state.directory_cache);
  clear_map(state.search_cache);
}

void clear_directory_cache(Cloud115State& state) {
  clear_directory_listing_cache(state);
  clear_map(state.playback_history_cache);
  clear_map(state.history_report_times);
  clear_map(state.thumbnail_cache);
  clear_map(state.playback_source_cache);
}

}  // namespace ovidra::cloud115
