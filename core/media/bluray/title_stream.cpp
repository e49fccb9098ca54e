/*
 * Presents the selected Blu-ray title to FFmpeg as one MPEG transport stream. Opening passes from
 * the source to a disc handle, through the ladder of title selections, to an AVIOContext whose
 * read and seek callbacks call libbluray, and then to the mpegts demuxer. The stream context is
 * shared by all of these and belongs to the demuxer's open state once the format is open; before
 * that, each failure has to release it. A title that fails quick validation is closed with the
 * disc kept, and the serial scan chooses again. Seeks by time move libbluray first and then bring
 * the AVIOContext's own position into line.
 */
#include "core/media/bluray/title_stream.h"

#include <libbluray/bluray.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/time.h>
}

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/media/bluray/bluray_diagnostics.h"
#include "core/media/bluray/range_cache.h"
#include "core/media/bluray/title_selection.h"
#include "core/media/format_options.h"
#include "core/media/interruptible_io.h"
#include "core/media/log.h"
#include "core/media/probe_io.h"

namespace ovra::media::bluray {

using ovra::log::kTagBluray;
namespace {

constexpr int kIoBufferBytes = 262144;
constexpr int kWipedPid = 0x1fff;
constexpr int kSourcePacketBytes = 192;
constexpr int64_t kWarmAlign = 2 << 20;

double seconds(uint64_t ticks) { return static_cast<double>(ticks) / kTicksPerSecond; }
double gigabytes(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0); }

std::string error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The context pointer is untyped, so the kind of reader is checked before the cast. Any other
// reader gives null.
BlurayStreamContext* reader_of(const OvraDemuxerContext* d) {
    return d->open.custom_io == kBlurayReader ? static_cast<BlurayStreamContext*>(d->open.custom_io_context) : nullptr;
}

bool interrupt_wanted(const OvraDemuxerContext* d) { return d->abort_flag || d->seek_pending_flag; }

// The title stream's format context over `io` (which stays the caller's until the open succeeded):
// 0 with *out set, -6 or -2.
int open_title_format(OvraDemuxerContext* d, AVIOContext* io, AVFormatContext** out, const char* failure_log) {
    struct Open {
        AVFormatContext* format = nullptr;
        int ret = 0;
    };
    // Held by shared pointer because the call may be left behind when the wait is interrupted: its
    // lambda then still has a valid place for the format and the result.
    auto open = std::make_shared<Open>();
    open->format = avformat_alloc_context();
    if (!open->format) return OVRA_ERR_NO_MEMORY;
    if (interrupt_wanted(d)) open->format->interrupt_callback = demuxer_interrupt_callback(d);
    open->format->pb = io;
    open->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Must be a string from FFmpeg's allocator, since the format context frees it.
    open->format->protocol_whitelist = av_strdup(kLocalProtocols);
    // Naming the format spares FFmpeg from guessing it from the data.
    const AVInputFormat* mpegts = av_find_input_format("mpegts");
    const bool done = run_interruptible(
        d, [open, mpegts] { open->ret = avformat_open_input(&open->format, nullptr, mpegts, nullptr); },
        [open] {
            // The I/O context is detached before the close because it belongs to the caller. A
            // failed open has already set the format to null, hence the test.
            if (open->format) open->format->pb = nullptr;
            avformat_close_input(&open->format);
        });
    if (!done) return OVRA_ERR_DEMUX_OPEN;
    // avformat_open_input frees the format context itself when it fails, so nothing is closed
    // here.
    if (open->ret < 0) {
        OVRA_LOG(kError, kTagBluray, failure_log, error_text(open->ret).c_str(), open->ret);
        return OVRA_ERR_DEMUX_OPEN;
    }
    *out = open->format;
    return 0;
}

// Makes a read-only I/O context over the title. On success the buffer belongs to it, and only a
// failed allocation leaves the buffer to be freed here. It keeps a plain pointer to `ctx`, which
// therefore has to outlive it.
AVIOContext* title_io(BlurayStreamContext* ctx) {
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
    if (!buffer) return nullptr;
    AVIOContext* io =
        avio_alloc_context(buffer, kIoBufferBytes, 0, ctx, bluray_stream_read, nullptr, bluray_stream_seek);
    if (!io) av_free(buffer);
    return io;
}

// The preferred playlist of the configuration: 1 selected, else 0 (logged).
int select_preferred(OvraDemuxerContext* d, BLURAY* bd, BlurayStreamContext* ctx, int32_t preferred) {
    const auto playlist = static_cast<uint32_t>(preferred);
    BLURAY_TITLE_INFO* info = bd_get_playlist_info(bd, playlist, 0);
    if (!info) {
        OVRA_LOG(kWarning, kTagBluray, "libbluray(stream): preferred playlist=%05u info unavailable, fallback to scan",
                 playlist);
        return 0;
    }
    int selected = 0;
    // A configured playlist is refused too when it loops like a menu, and the caller goes on with
    // its other steps.
    if (bluray_is_looping_short_playlist(info)) {
        bluray_log_suspicious_playlist(playlist, info, "preferred");
    } else {
        const uint32_t titles = bd_get_titles(bd, TITLES_ALL, 0);
        if (bd_select_playlist(bd, playlist)) {
            const uint64_t size = bluray_fill_selected_playlist_info(d, ctx, playlist, info);
            d->open.bluray_selection_source = kSelectionPreferred;
            TitlePlan plan;
            plan.reason = "preferred_playlist";
            plan.playlist = playlist;
            plan.info = info;
            // If libbluray lists no titles the plan still reports 1, for the playlist that was
            // just selected.
            plan.title_count = titles == 0 ? 1 : titles;
            bluray_emit_title_plan_selected_diagnostic(d, ctx, plan);
            OVRA_LOG(kInfo, kTagBluray, "libbluray(stream): preferred playlist hit=%05u duration=%.2fs size=%.1f GB",
                     playlist, ctx->title_duration, gigabytes(size));
            selected = 1;
        } else {
            OVRA_LOG(kWarning, kTagBluray, "libbluray(stream): preferred playlist=%05u select failed, fallback to scan",
                     playlist);
        }
    }
    bd_free_title_info(info);
    return selected;
}

// Clears what a rejected title recorded, so that the next attempt does not start with its titles
// or its selection source.
void reset_disc_info(OvraDemuxerContext* d) {
    d->open.disc_info.disc_type = OVRA_DISC_NONE;
    d->open.disc_info.title_count = 0;
    d->open.disc_info.current_title = -1;
    d->open.bluray_selection_source = kSelectionNone;
}

// The best stream of a type that is not the wiped stream.
const AVStream* best_stream(const AVFormatContext* f, AVMediaType type) {
    const int best = av_find_best_stream(const_cast<AVFormatContext*>(f), type, -1, -1, nullptr, 0);
    // FFmpeg's choice is taken unless it is a wiped stream; then the first other stream of the
    // type serves. If the choice is wiped stream 0 and streams 3 and 4 also match, the result is
    // stream 3.
    if (best >= 0 && !bluray_wiped_stream(f->streams[best])) return f->streams[best];
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        if (f->streams[i]->codecpar->codec_type == type && !bluray_wiped_stream(f->streams[i])) return f->streams[i];
    }
    return nullptr;
}

}  // namespace

// Each limit is only ever raised: asking for 8388608 bytes lifts a probe size of 5000000 but
// leaves one of 20000000 alone.
void bluray_raise_analysis_limits(AVFormatContext* f, int64_t probesize, int64_t analyze_us, int fps_probe,
                                  const char* label, const char* tag) {
    f->probesize = std::max(f->probesize, probesize);
    f->max_analyze_duration = std::max(f->max_analyze_duration, analyze_us);
    f->fps_probe_size = std::max(f->fps_probe_size, fps_probe);
    OVRA_LOG(kWarning, tag, "%s tuned for bluray: probesize=%lld max_analyze=%.2fs fps_probe=%d", label,
             static_cast<long long>(f->probesize), static_cast<double>(f->max_analyze_duration) / 1e6,
             f->fps_probe_size);
}

namespace {

// A read delivered `count` bytes: the evidence and the stale flag are cleared, the read phase
// moves on.
int title_data(BlurayStreamContext* ctx, const ReadPhaseEntry& entry, int count, const char* source,
               bool log_deferral) {
    ctx->eof_kind = kEofNone;
    if (ctx->http) bluray_range_cache_note_title_data(ctx, entry, source, log_deferral);
    ctx->source_access_stale.store(0);
    return count;
}

// The title's length in microseconds, with 0 for unknown. Infinite values are refused because
// converting them to an integer is undefined.
int64_t title_duration_us(const BlurayStreamContext* ctx) {
    const double d = ctx->title_duration;
    return d > 0.0 && std::isfinite(d) ? static_cast<int64_t>(d * 1e6) : 0;
}

}  // namespace

// The mpegts demuxer stores a stream's PID in its id, so the two can be compared directly.
bool bluray_wiped_stream(const AVStream* stream) { return stream && stream->id == kWipedPid; }

// Takes over the source in all cases: a failure before the context exists closes it here, and from
// then on it goes with the context. The caller's pointer is cleared so that it is not closed
// twice.
int try_open_bluray_stream(OvraDemuxerContext* d, AVIOContext** source, const char* url, const FfiCoreConfig* config,
                           int32_t policy) {
    if (!d || !source || !*source) {
        if (source) close_probe_io(source);
        return OVRA_ERR_INVALID;
    }
    const int32_t preferred = config ? config->preferred_bluray_playlist : -1;
    OVRA_LOG(kInfo, kTagBluray, "libbluray(stream): open begin http=%d policy=%d preferred=%d size=%lld",
             url && ovra_is_http_url(url) ? 1 : 0, policy, preferred, static_cast<long long>(avio_size(*source)));
    ovra_demuxer_report_prepare_progress(d, 1, 0.18f);
    BlurayStreamContext* ctx = bluray_create_stream_context(*source, url, config, d, d->abort_flag);
    if (!ctx) {
        close_probe_io(source);
        return OVRA_ERR_NO_MEMORY;
    }
    *source = nullptr;
    if (!bluray_open_disc_handle(ctx)) {
        bluray_ctx_free(&ctx);
        return OVRA_ERR_DEMUX_OPEN;
    }
    ovra_demuxer_report_prepare_progress(d, 1, 0.26f);
    // This call takes over the context, on failure as well, so it must not be used or freed here
    // afterwards.
    return bluray_open_title_on_disc(d, ctx, url, config, policy);
}

// Closes the demuxer but hands the context, with its open disc, to the caller, who then owns it.
// If another kind of reader is installed it returns null and closes nothing.
BlurayStreamContext* bluray_close_keeping_disc(OvraDemuxerContext* d) {
    BlurayStreamContext* ctx = reader_of(d);
    if (!ctx) return nullptr;
    // Taken out of the open state before the close, which would otherwise find the context there
    // and release it with the rest.
    d->open.custom_io_context = nullptr;
    d->open.custom_io = kNoCustomIo;
    ovra_demuxer_close(d);
    // What the last title's reading left.
    ctx->eof_kind = kEofNone;
    // The largest value stands for no position, so the next title may retry at any byte.
    ctx->nudged_position = UINT64_MAX;
    ctx->source_access_stale.store(0);
    return ctx;
}

// Owns `ctx` from the start: it is freed on a failure, handed to the I/O thread when the open was
// abandoned, or stored in the demuxer's open state. Once stored there, a failure no longer frees
// it here.
int bluray_open_title_on_disc(OvraDemuxerContext* d, BlurayStreamContext* ctx, const char* url,
                              const FfiCoreConfig* config, int32_t policy) {
    if (!d || !ctx || !ctx->disc) {
        bluray_ctx_free(&ctx);
        return OVRA_ERR_INVALID;
    }
    BLURAY* bd = ctx->disc;
    const int32_t preferred = config ? config->preferred_bluray_playlist : -1;
    d->open.disc_info.disc_type = OVRA_DISC_BLURAY;
    d->open.disc_info.title_count = 0;
    d->open.disc_info.current_title = -1;
    d->open.bluray_selection_source = kSelectionNone;

    // The steps run from the most specific to the broadest. The serial scan policy skips the
    // preferred playlist, the main title is tried only under the full ladder, and the serial scan
    // is the last resort under each policy.
    bool selected = config && policy != kPolicySerialScan && preferred >= 0 && select_preferred(d, bd, ctx, preferred);
    if (!selected && policy == kPolicyFullLadder) selected = bluray_try_select_main_title(d, bd, ctx) == 1;
    if (!selected) selected = bluray_select_playlist_serial(d, bd, ctx) == 1;
    if (!selected) {
        OVRA_LOG(kWarning, kTagBluray, "libbluray(stream): no playable playlist found policy=%d preferred=%d", policy,
                 preferred);
        bluray_ctx_free(&ctx);
        return OVRA_ERR_DEMUX_OPEN;
    }
    // The size bounds seeking and tells the end of the title from a gap, so a title without one is
    // not opened.
    if (ctx->title_size == 0) {
        OVRA_LOG(kWarning, kTagBluray, "libbluray(stream): selected playlist has zero size");
        bluray_ctx_free(&ctx);
        return OVRA_ERR_DEMUX_OPEN;
    }

    ovra_demuxer_report_prepare_progress(d, 3, 0.4f);
    AVIOContext* io = title_io(ctx);
    if (!io) {
        bluray_ctx_free(&ctx);
        return OVRA_ERR_NO_MEMORY;
    }
    AVFormatContext* format = nullptr;
    if (const int ret =
            open_title_format(d, io, &format, "libbluray(stream): avformat_open_input(mpegts) failed: %s (%d)");
        ret != 0) {
        if (open_abandoned(d)) {
            // The call still reads through the context: it goes with the call (freed there).
            auto left = std::make_shared<DemuxerOpenState>();
            // The open state has not received these two yet, so they travel in a state of their
            // own that the posted task keeps alive.
            left->custom_avio = io;
            left->custom_io_context = ctx;
            left->custom_io = kBlurayReader;
            d->io_thread->post([left] { free_custom_io(*left); });
            return OVRA_ERR_DEMUX_OPEN;
        }
        // The I/O context goes first because it points to the stream context.
        ovra_custom_avio_context_free(&io);
        bluray_ctx_free(&ctx);
        return ret;
    }
    ovra_demuxer_report_prepare_progress(d, 3, 0.64f);
    // From here the demuxer owns the format, the I/O context and the stream context, and closing
    // it releases them.
    DemuxerOpenState& s = d->open;
    s.format = format;
    s.custom_avio = io;
    s.custom_io_context = ctx;
    s.custom_io = kBlurayReader;
    s.disc_info.disc_type = OVRA_DISC_BLURAY;
    s.disc_info.current_title = ctx->selected_playlist;
    s.bluray_quick_validated = 0;
    s.pinned_profile = OVRA_PROFILE_BLURAY_PLAYLIST_TS;

    // A title from the serial scan is not validated. The retry below uses that policy, so the
    // function calls itself at most once.
    if (policy == kPolicyFullLadder && s.bluray_selection_source != kSelectionSerialScan) {
        const int32_t playlist = ctx->selected_playlist;
        if (!bluray_quick_validate_streams(d)) {
            // An abandoned validation says nothing about the title, so no other one is tried. What
            // was opened stays with the demuxer.
            if (open_abandoned(d)) return OVRA_ERR_DEMUX_OPEN;
            OVRA_LOG(kWarning, kTagBluray,
                     "libbluray(stream): %s playlist=%05d failed quick validation, retrying serial scan",
                     bluray_selection_source_name(s.bluray_selection_source), playlist);
            // Keeping the disc handle lets the second attempt select another playlist without
            // opening the disc again.
            BlurayStreamContext* disc = bluray_close_keeping_disc(d);
            reset_disc_info(d);
            return bluray_open_title_on_disc(d, disc, url, config, kPolicySerialScan);
        }
        OVRA_LOG(kInfo, kTagBluray,
                 "libbluray(stream): quick validation passed for playlist=%05d, keeping validated context for fast "
                 "start",
                 playlist);
    }
    OVRA_LOG(kInfo, kTagBluray, "libbluray(stream): opened playlist=%05d size=%.1f GB", ctx->selected_playlist,
             gigabytes(ctx->title_size));
    return 0;
}

// Lets FFmpeg analyse the streams within raised limits and accepts the title if it finds usable
// video or audio. It returns 0 for a failed analysis and for an interrupted one alike; the caller
// tells them apart with open_abandoned.
int bluray_quick_validate_streams(OvraDemuxerContext* d) {
    AVFormatContext* f = d ? d->open.format : nullptr;
    if (!f) return 0;
    d->open.bluray_quick_validated = 0;
    ovra_demuxer_report_prepare_progress(d, 3, 0.45f);
    bluray_raise_analysis_limits(f, 8388608, 5000000, 16, "quick-validate", kTagBluray);
    const int64_t started = av_gettime_relative();
    // Shared with the call, which may still write its result after this function has returned.
    auto result = std::make_shared<int>(0);
    if (!run_interruptible(d, [f, result] { *result = avformat_find_stream_info(f, nullptr); })) return 0;
    const long long cost = static_cast<long long>((av_gettime_relative() - started) / 1000);
    if (*result < 0) {
        OVRA_LOG(kWarning, kTagBluray, "libbluray(stream): quick validate failed: %s (%d), cost=%lldms",
                 error_text(*result).c_str(), *result, cost);
        return 0;
    }
    const AVStream* video = best_stream(f, AVMEDIA_TYPE_VIDEO);
    const AVStream* audio = best_stream(f, AVMEDIA_TYPE_AUDIO);
    const AVStream* subtitle = best_stream(f, AVMEDIA_TYPE_SUBTITLE);
    const AVCodecParameters* vp = video ? video->codecpar : nullptr;
    const AVCodecParameters* ap = audio ? audio->codecpar : nullptr;
    // A stream can be listed without its parameters having been found, so the picture size, or for
    // audio the channels and sample rate, must be known as well as the codec.
    const bool video_ok = vp && vp->width > 0 && vp->height > 0 && vp->codec_id != AV_CODEC_ID_NONE;
    const bool audio_ok =
        ap && ap->ch_layout.nb_channels > 0 && ap->sample_rate > 0 && ap->codec_id != AV_CODEC_ID_NONE;
    const auto* ctx = reader_of(d);
    OVRA_LOG(kInfo, kTagBluray,
             "libbluray(stream): quick validate result playlist=%05d cost=%lldms video=%d(%dx%d) audio=%d(ch=%d "
             "sr=%d) subtitle=%d streams=%u",
             ctx ? ctx->selected_playlist : -1, cost, video ? video->index : -1, vp ? vp->width : 0,
             vp ? vp->height : 0, audio ? audio->index : -1, ap ? ap->ch_layout.nb_channels : 0,
             ap ? ap->sample_rate : 0, subtitle ? subtitle->index : -1, f->nb_streams);
    ovra_demuxer_report_prepare_progress(d, 3, 0.58f);
    // One usable stream is enough: a title with 1920x1080 video and no readable audio passes.
    d->open.bluray_quick_validated = video_ok || audio_ok ? 1 : 0;
    return d->open.bluray_quick_validated;
}

// FFmpeg's read callback. Bytes are passed on at once; a zero from libbluray can mean the end of
// the title or a stop between clips, so position and time decide which. The supposed stop gets one
// fresh read. Each failure is recorded in the context, since FFmpeg sees just an error code.
int bluray_stream_read(void* opaque, uint8_t* buffer, int size) {
    auto* ctx = static_cast<BlurayStreamContext*>(opaque);
    if (!ctx || !ctx->disc) return AVERROR(EIO);
    // Taken before the read, so that title_data reports the phase in which the read began.
    const ReadPhaseEntry entry = ctx->http ? bluray_range_cache_read_phase_entry(ctx) : ReadPhaseEntry{};
    const int got = bd_read(ctx->disc, buffer, size);
    if (got > 0) return title_data(ctx, entry, got, "bluray_stream_read_success", true);
    if (got < 0) {
        bluray_record_source_eof_evidence(ctx, kEofReadError);
        return AVERROR(EIO);
    }
    const uint64_t position = bd_tell(ctx->disc);
    const uint64_t ticks = bd_tell_time(ctx->disc);
    // libbluray counts 90000 ticks a second, so ticks times 100/9 are microseconds: 900000 ticks
    // give 10000000. The added second is tolerance, as the last time reported may lie a little
    // before the end.
    const int64_t time_us = (ticks == 0 ? 0 : static_cast<int64_t>(ticks * 100 / 9)) + 1000000;
    const int64_t duration_us = title_duration_us(ctx);
    // Within one packet of the end counts as the end: in a title of 1920000 bytes that holds from
    // position 1919808 on.
    const bool bytes_done = position + kSourcePacketBytes >= ctx->title_size || ctx->title_size == 0;
    // Both measures must agree when the duration is known. At the last byte but more than a second
    // short of the duration, the read is treated as interrupted; with an unknown duration the
    // bytes decide alone.
    if (bytes_done && !(duration_us >= 1 && time_us < duration_us)) {
        // With neither size nor duration nothing shows that the title really ended, so an error is
        // reported instead of an end of file.
        if (ctx->title_size == 0 && duration_us == 0) {
            bluray_record_source_eof_evidence(ctx, kEofNoSizeNoDuration);
            return AVERROR(EIO);
        }
        bluray_record_source_eof_evidence(ctx, kEofTitleEnd);
        return AVERROR_EOF;
    }
    // This position has had its retry already. Failing here keeps a stuck position from being
    // retried on every call; a seek clears the mark.
    if (position == ctx->nudged_position) {
        OVRA_LOG(kWarning, kTagBluray,
                 "libbluray(stream): retry after clip boundary nudge still returned %d (pos=%llu/%llu)", 0,
                 static_cast<unsigned long long>(position), static_cast<unsigned long long>(ctx->title_size));
        bluray_record_source_eof_evidence(ctx, kEofZeroAfterRetry);
        return AVERROR(EIO);
    }
    ctx->nudged_position = position;
    OVRA_LOG(kWarning, kTagBluray,
             "libbluray(stream): bd_read returned 0 mid-title (pos=%llu/%llu, %.1f%%), retrying clip boundary",
             static_cast<unsigned long long>(position), static_cast<unsigned long long>(ctx->title_size),
             ctx->title_size ? 100.0 * static_cast<double>(position) / static_cast<double>(ctx->title_size) : 0.0);
    // Seeks to the place where libbluray already stands, so that it sets up its reading there anew
    // before the second attempt.
    bd_seek(ctx->disc, position);
    const int again = bd_read(ctx->disc, buffer, size);
    if (again > 0) return title_data(ctx, entry, again, "bluray_stream_read_clip_boundary_success", false);
    OVRA_LOG(kWarning, kTagBluray,
             "libbluray(stream): retry after clip boundary nudge still returned %d (pos=%llu/%llu)", again,
             static_cast<unsigned long long>(position), static_cast<unsigned long long>(ctx->title_size));
    // Mid-title this is an I/O error, not an end of file, so FFmpeg does not take the title as
    // finished.
    bluray_record_source_eof_evidence(ctx, again < 0 ? kEofReadError : kEofZeroAfterRetry);
    return AVERROR(EIO);
}

// FFmpeg's seek callback, in bytes of the title. It returns the position libbluray reports, which
// need not equal the one asked for.
int64_t bluray_stream_seek(void* opaque, int64_t offset, int whence) {
    auto* ctx = static_cast<BlurayStreamContext*>(opaque);
    if (!ctx || !ctx->disc) return AVERROR(EIO);
    const auto size = static_cast<int64_t>(ctx->title_size);
    // A question for the size moves nothing, so it is answered before the end-of-file state and
    // the retry mark are cleared.
    if (whence & AVSEEK_SIZE) return size;
    ctx->eof_kind = kEofNone;
    ctx->nudged_position = UINT64_MAX;
    int64_t target = 0;
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = static_cast<int64_t>(bd_tell(ctx->disc)) + offset;
            break;
        case SEEK_END:
            target = size + offset;
            break;
        default:
            return AVERROR(EINVAL);
    }
    // Targets outside the title go to its nearest edge. In a title of 1920000 bytes, SEEK_END with
    // -192 gives 1919808 and with +192 gives 1920000.
    target = std::clamp<int64_t>(target, 0, size);
    const int64_t landed = bd_seek(ctx->disc, static_cast<uint64_t>(target));
    return landed < 0 ? AVERROR(EIO) : landed;
}

// Seeks by time, past FFmpeg's byte seek: libbluray finds the position and the I/O context is then
// set to it by hand. If libbluray refuses, the I/O context is left untouched.
int bluray_seek(BlurayStreamContext* ctx, AVIOContext* io, double target) {
    if (!ctx || !io || !ctx->disc) {
        OVRA_LOG(kWarning, kTagBluray, "bluray seek failed to %.2fs: invalid context", target);
        return OVRA_ERR_FAILED;
    }
    if (target < 0.0) target = 0.0;
    const double duration = ctx->title_duration;
    if (duration > 0.0) {
        constexpr double kTick = 1.0 / kTicksPerSecond;
        // Stops one tick before the end so that a title of 5400 s asked for 6000 s still has
        // something to read. An unknown duration of 0 sets no upper limit.
        const double limit = duration > kTick ? duration - kTick : duration;
        if (target > limit) {
            OVRA_LOG(kInfo, kTagBluray, "bluray seek clamped: requested=%.2fs clamped=%.2fs duration=%.2fs", target,
                     limit, duration);
            target = limit;
        }
    }
    // Entered before libbluray seeks, so that source reads caused by the seek itself already
    // belong to the recovery phase.
    if (ctx->http) bluray_range_cache_enter_seek_recovery(ctx, "bluray_seek");
    const int64_t position = bd_seek_time(ctx->disc, static_cast<uint64_t>(target * kTicksPerSecond));
    if (position < 0) {
        OVRA_LOG(kWarning, kTagBluray, "bluray seek failed to %.2fs: bd_seek_time returned %lld", target,
                 static_cast<long long>(position));
        return OVRA_ERR_FAILED;
    }
    ctx->nudged_position = UINT64_MAX;
    // Empties the buffer and sets the position that follows it. Otherwise FFmpeg would first hand
    // out bytes from before the seek and count its offsets from the old place.
    io->eof_reached = 0;
    io->buf_ptr = io->buffer;
    io->buf_end = io->buffer;
    io->pos = position;
    if (ctx->http) {
        // A nonzero result ends the seek as failed, though libbluray and the I/O context already
        // stand at the new position.
        if (const int ret = bluray_range_cache_warm_seek(ctx, position); ret != 0) return ret;
    } else {
        // Without HTTP there is no range cache to warm, so the aligned position is only logged:
        // byte 5000000 gives 4194304.
        OVRA_LOG(kWarning, kTagBluray,
                 "bluray seek cache warm fallback: byte_pos=%lld aligned=%lld warmed=%d "
                 "prefetch=deferred_until_title_stream",
                 static_cast<long long>(position), static_cast<long long>(position / kWarmAlign * kWarmAlign), 0);
    }
    OVRA_LOG(kInfo, kTagBluray, "bluray seek to %.2fs succeeded (time=%.2fs, byte_pos=%lld)", target,
             seconds(bd_tell_time(ctx->disc)), static_cast<long long>(position));
    return 0;
}

// Gives the title a fresh format context from its first byte while the disc and the I/O context
// stay open. The selection is not repeated; the playlist comes from the context.
int bluray_reopen_selected_playlist(OvraDemuxerContext* d, const char* /*url*/) {
    if (!d || !d->open.format) return OVRA_ERR_INVALID;
    BlurayStreamContext* ctx = reader_of(d);
    if (!ctx) return OVRA_ERR_INVALID;
    if (!ctx->disc || ctx->selected_playlist < 0) return OVRA_ERR_DEMUX_OPEN;
    DemuxerOpenState& s = d->open;
    AVIOContext* io = s.custom_avio;
    s.format->pb = nullptr;  // ours, not FFmpeg's to close
    avformat_close_input(&s.format);
    s.bluray_quick_validated = 0;
    // The old format is gone by now, so a failure also frees the I/O and stream contexts it used.
    auto fail = [&s](int code) {
        free_custom_io(s);
        return code;
    };
    if (!io) return fail(OVRA_ERR_DEMUX_OPEN);
    // Selecting again sets libbluray back to the start of the playlist. A refusal is only logged,
    // and the earlier selection stays in use.
    if (!bd_select_playlist(ctx->disc, static_cast<uint32_t>(ctx->selected_playlist))) {
        OVRA_LOG(kWarning, kTagBluray, "libbluray(stream): failed to reselect playlist %05d for full analysis",
                 ctx->selected_playlist);
    }
    // Rewinds FFmpeg's side too, as the closed demuxer left the I/O context somewhere inside the
    // title.
    avio_seek(io, 0, SEEK_SET);
    AVFormatContext* format = nullptr;
    const int ret = open_title_format(d, io, &format, "libbluray(stream): reopen avformat_open_input failed: %s (%d)");
    // An abandoned open may still be reading through the I/O context, so that case returns without
    // freeing it and leaves it in the open state.
    if (ret != 0)
        return open_abandoned(d) ? OVRA_ERR_DEMUX_OPEN : fail(ret == OVRA_ERR_NO_MEMORY ? ret : OVRA_ERR_DEMUX_OPEN);
    s.format = format;
    OVRA_LOG(kInfo, kTagBluray, "libbluray(stream): reopened playlist=%05d for full analysis", ctx->selected_playlist);
    return 0;
}

}  // namespace ovra::media::bluray
