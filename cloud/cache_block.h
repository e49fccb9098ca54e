// The per-account caches and the two ways to empty them wholesale.
//
// The block: the folder listings (listing_cache.h), the searches (file_search_cache.h), the
// playback-history reads and report times, the media thumbnails and the playback sources
// (playback_resolution.h).
// clear_directory_listing_cache empties the listing and search caches; clear_directory_cache
// empties every map of the block, for when the signed-in account changes. Each map is locked on
// its own, never two at once; a poisoned map is left as it is. Never fails; any thread.
#pragma once

#include "cloud/cloud_state.h"

namespace ovidra::cloud115 {

void clear_directory_listing_cache(Cloud115State& state);
void clear_directory_cache(Cloud115State& state);

}  // namespace ovidra::cloud115
