// A Blu-ray disc image opened as one MPEG transport stream: the opener the demuxer's ISO router
// hands an image to, the custom IO over libbluray's title stream, the time seek the seek ladder
// calls, and the reopen for a full stream analysis.
//
// On success the demuxer owns the reader (custom IO kind kBlurayReader: the context in its custom
// IO slot and the 262,144-byte FFmpeg IO beside it) and has pinned profile 6; its close frees both.
// Threads: the opener and the reopen run on the thread that opens the demuxer; reads and seeks on
// the thread that drives the format context (serialised by the demuxer).
#pragma once

#include <cstdint>

#include "core/media/bluray/bluray_context.h"
#include "core/media/demuxer_context.h"

struct AVIOContext;
struct AVStream;

namespace ovra::media::bluray {

// Open policies: the full ladder (preferred playlist, main title, serial scan, quick validation),
// the serial scan only, or the preferred playlist then the serial scan.
enum OpenPolicy : int32_t { kPolicyFullLadder = 0, kPolicySerialScan = 1, kPolicyPreferredThenScan = 2 };

// Opens the image behind *source (taken over: *source becomes NULL in every case). 0 opened;
// -1 NULL demuxer or source; -2 no usable title or an open failure; -6 allocation failure.
int try_open_bluray_stream(OvraDemuxerContext* demuxer, AVIOContext** source, const char* url,
                           const FfiCoreConfig* config, int32_t policy);
// Chooses and opens a title on the opened disc `ctx` (taken over: the demuxer owns it on success,
// it is freed otherwise), as try_open_bluray_stream does after opening the disc.
int bluray_open_title_on_disc(OvraDemuxerContext* demuxer, BlurayStreamContext* ctx, const char* url,
                              const FfiCoreConfig* config, int32_t policy);
// Closes the demuxer but keeps its disc (the libbluray handle and a remote image's range cache
// with every byte it holds) for another title choice through bluray_open_title_on_disc; the
// caller owns the result. NULL when the demuxer reads no Blu-ray title (it is left open then).
BlurayStreamContext* bluray_close_keeping_disc(OvraDemuxerContext* demuxer);
// A short stream analysis of the opened title: 1 when a usable video or audio stream was found.
int bluray_quick_validate_streams(OvraDemuxerContext* demuxer);
// Opens the selected playlist's format context afresh (the fast start found no video). 0; -1
// nothing to reopen; -2 failure (the reader is freed then); -6 allocation failure.
int bluray_reopen_selected_playlist(OvraDemuxerContext* demuxer, const char* url);

// The custom IO callbacks over the title stream (opaque = the context).
int bluray_stream_read(void* opaque, uint8_t* buffer, int size);
int64_t bluray_stream_seek(void* opaque, int64_t offset, int whence);
// A time seek of the title: 0, -7 (failed or aborted) or -11 (the source access moved on).
int bluray_seek(BlurayStreamContext* ctx, AVIOContext* io, double seconds);

// Raises (never lowers) the format context's analysis limits and logs "<label> tuned for bluray".
void bluray_raise_analysis_limits(struct AVFormatContext* format, int64_t probesize, int64_t analyze_us, int fps_probe,
                                  const char* label, const char* tag);

// The stream on PID 0x1fff outside any program: the packets libbluray wiped (before a clip's
// in time). Never a stream to play.
bool bluray_wiped_stream(const AVStream* stream);

}  // namespace ovra::media::bluray
