// A refreshed read URL of the file the demuxer is reading: the demuxer's input is moved to it
// instead of a new open, so that playback goes on where it is.
//
// demuxer_can_follow_read_url tells whether the input is one plain HTTP connection to the file
// (no segmented manifest, no disc or SACD reader of its own). demuxer_follow_read_url opens a
// connection to the new URL with the open's options (the given request headers, or the input's
// current ones when none are given), places it at the byte the input's buffer ends at, and puts
// it under the demuxer's IO in place of the old connection, which is closed; the IO itself, its
// buffered bytes and every pointer the demuxer holds to it stay. FFmpeg's HTTP input always
// reconnects to the URL it was opened with, so a new connection is the only way to another
// address. Nothing changes when the new URL cannot be opened: the old connection stays, and its
// read errors go on as before. The caller has made sure the URL names the same file. Read
// thread, between reads.
#pragma once

#include "core/include/ovidra_core.h"
#include "core/media/demuxer_context.h"

namespace ovra::media {

bool demuxer_can_follow_read_url(const OvraDemuxerContext* demuxer);
// True when the input now reads from `url`.
bool demuxer_follow_read_url(OvraDemuxerContext* demuxer, const char* url, const char* request_headers,
                             const FfiCoreConfig* config);

}  // namespace ovra::media
