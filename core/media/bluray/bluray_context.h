// One opened Blu-ray disc: the libbluray handle over a disc image and the selected title that
// FFmpeg reads as one MPEG transport stream (the demuxer's custom reader, kind kBlurayReader).
//
// Ownership: the context owns the disc handle, the local image's byte stream and, for a remote
// image, its range cache (range_cache.h). It is made by bluray_create_stream_context and freed by
// bluray_ctx_free only (the demuxer's close, the openers' failure paths, the title probe); the
// disc handle lives exactly as long as the context.
//
// Threads: opening, reopening and freeing run on the thread that opens or closes the demuxer;
// reads and seeks on whichever thread drives the format context (the open caller, then the read
// thread, or the seek thread). The demuxer serialises those, so the title fields take no lock.
// The stale flag is set by the block reader and consumed by the demuxer's read (atomic).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/include/ovidra_core.h"
#include "core/media/bluray/title_time_map.h"

struct AVIOContext;
struct bluray;
typedef struct bluray BLURAY;

namespace ovra::media::bluray {

inline constexpr int kBlockBytes = 2048;
inline constexpr int kTicksPerSecond = 90000;

struct BlurayRangeCache;  // remote images only (range_cache.h)

// Why the title stream stopped delivering data (bluray_evidence.h).
enum EofEvidenceKind : uint32_t {
    kEofNone = 0,
    kEofTitleEnd = 2,
    kEofNoSizeNoDuration = 4,
    kEofZeroAfterRetry = 5,
    kEofReadError = 6,
};

struct BlurayStreamContext {
    AVIOContext* local_source = nullptr;  // a local image's byte stream; null for HTTP sources
    BLURAY* disc = nullptr;
    int64_t disc_size = 0;
    uint32_t disc_blocks = 0;
    uint64_t title_size = 0;
    double title_duration = 0.0;  // seconds, never negative
    int32_t selected_playlist = 0;
    TitleTimeMap title_map;  // the selected title's clips on its timeline
    // Where the last clip-boundary retry nudged libbluray; a second zero read there is the end of
    // what it can deliver (a retry there may hand out data without ever moving on).
    uint64_t nudged_position = UINT64_MAX;

    // HTTP sources only: the image URL and the request texts of the configuration (empty when absent).
    std::string url, user_agent, cookies, headers;
    uint32_t reconnect_retries = 0;
    int32_t http = 0;

    OvraDemuxerContext* demuxer = nullptr;
    const std::atomic<uint8_t>* external_abort = nullptr;  // the demuxer's abort flag, may be null

    // Evidence for the demuxer's read.
    std::atomic<int32_t> source_access_stale{0};
    uint32_t eof_kind = kEofNone;
    uint64_t eof_position = 0;
    uint64_t eof_title_size = 0;
    int64_t eof_time_us = 0;
    int64_t eof_duration_us = 0;

    BlurayRangeCache* cache = nullptr;
};

// A new context over `source` (a local image's byte stream, or for HTTP the probe stream, which is
// closed once the range cache exists). NULL when source is NULL or the context cannot be built;
// the caller then still owns the source.
BlurayStreamContext* bluray_create_stream_context(AVIOContext* source, const char* url, const FfiCoreConfig* config,
                                                  OvraDemuxerContext* demuxer,
                                                  const std::atomic<uint8_t>* external_abort);
// Opens libbluray over the context's block reader; the handle, or NULL (logged).
BLURAY* bluray_open_disc_handle(BlurayStreamContext* ctx);
// Closes the handle, the local byte stream and the range cache (in that order) and frees the
// context; *ctx becomes NULL.
void bluray_ctx_free(BlurayStreamContext** ctx);

}  // namespace ovra::media::bluray
