// How libbluray reads a disc image: whole 2048-byte blocks through one callback. A local image
// is read straight from its byte stream; a remote one through the range cache (range_cache.h).
//
// Results: the blocks delivered (all of them, or the whole blocks read before a short read or a
// failure), 0 at the image end, -1 on an error before any block. A partial block never reaches
// libbluray. Threads: the thread that drives libbluray (open, read, seek), one at a time.
#pragma once

#include <cstdint>

#include "core/media/bluray/bluray_context.h"

namespace ovra::media::bluray {

// libbluray's read callback (bd_open_stream) for every source; handle is the context.
int bluray_http_read_blocks(void* handle, void* buffer, int first_block, int block_count);
// The local variant: reads at most 32 blocks per step from the context's byte stream.
int bluray_local_read_blocks(BlurayStreamContext* ctx, uint8_t* buffer, int64_t first_block, int block_count);

}  // namespace ovra::media::bluray
