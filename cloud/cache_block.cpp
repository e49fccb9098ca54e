#include "cloud/cache_block.h"

namespace ovidra::cloud115 {

void clear_directory_listing_cache(Cloud115State& state) {
  auto listings = state.directory_cache.lock();
  if (!listings.poisoned()) listings->clear();
}

void clear_directory_cache(Cloud115State& state) {
  clear_directory_listing_cache(state);
  auto sources = state.playback_source_cache.lock();
  if (!sources.poisoned()) sources->clear();
}

}  // namespace ovidra::cloud115
