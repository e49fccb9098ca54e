// Seekable byte IO for probing a source (ISO descriptors, transport packets), opened with the
// same options and safety rules as the media open itself.
#pragma once

#include "core/include/ovidra_core.h"

struct AVIOContext;

namespace ovra::media {

// 0 with *io set, or -1 (open failed or not seekable; logged with the label).
int open_seekable_probe_io(AVIOContext** io, const char* url, const FfiCoreConfig* config, const char* label);
void close_probe_io(AVIOContext** io);

}  // namespace ovra::media
