// Disc-image routing: an ISO 9660 image with a DVD title set opens its largest title VOB
// through a slice reader; SACD images (bare Scarlet Book, or hybrid with 2C_AUDIO) go to the SACD
// reader; Blu-ray structures (a BDMV directory, or an image that is not ISO 9660 at all, such as
// UDF) to the libbluray opener, an ISO 9660 BDMV that libbluray refuses to its largest clip; an
// image with none of them is unsupported (-9). All reads go
// through the demuxer's interruptible IO (interruptible_io.h): an abort leaves them at once.
#pragma once

#include "core/media/demuxer_context.h"

namespace ovra::media {

// 0 opened (custom_io = kIsoSlice, pinned profile set), -2 unusable image, -6 allocation,
// -9 unsupported, or an opener's code. Every code but -9 lets the caller open it plainly.
int try_open_iso(OvraDemuxerContext* demuxer, const char* url, const FfiCoreConfig* config);
// True when the bytes at 32,768 are an ISO 9660 primary volume descriptor (false also when
// the probe was interrupted: open_abandoned tells).
bool ovra_url_looks_like_iso9660_by_content(OvraDemuxerContext* demuxer, const char* url, const FfiCoreConfig* config);
// Frees the slice reader of custom IO kind 1 (its underlying IO included).
void free_iso_slice(void* slice);

}  // namespace ovra::media
