// Demuxer open and close, prepare progress, the blocking-IO deadline and the interrupt callback.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/time.h>
}

#include "core/media/bluray/disc_metadata.h"
#include "core/media/bluray/range_cache.h"
#include "core/media/bluray/title_selection.h"
#include "core/media/bluray/title_stream.h"
#include "core/media/demuxer_steps.h"
#include "core/media/probe_io.h"
#include "core/media/source_access.h"
#include "core/media/format_options.h"
#include "core/media/interruptible_io.h"
#include "core/media/iso_router.h"
#include "core/media/remote_matroska.h"
#include "core/media/url_rules.h"
#include "core/media/zero_tail.h"
#include "core/media/log.h"

namespace ovra::media {

using ovra::log::kTagDemuxer;
namespace {

// Returns the text as an owned string, so it does not point into the stack buffer. av_strerror
// also writes a generic message for a code it does not know, so the result can be logged without
// checking its return value.
std::string error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Milliseconds on FFmpeg's relative clock, which counts in microseconds: 2,500,999 becomes 2500.
// Use it only for differences between two readings, not as a time of day.
int64_t now_ms() { return av_gettime_relative() / 1000; }

// Rebuilds the open state in place, so d->open keeps its address while everything in it, such as
// the last reported progress and the deadline fields, starts afresh. Pointers still held in the
// old state would be lost, so callers must release or take them out first. The HTTP flag and the
// caller's access snapshot are put back afterwards because an open depends on both.
void reset_for_open(OvraDemuxerContext* d, const char* url, const SourceAccessRuntimeSnapshot& snapshot) {
    d->open.~DemuxerOpenState();
    new (&d->open) DemuxerOpenState();
    d->open.source_is_http = ovra_is_http_url(url) ? 1 : 0;
    ovra_demuxer_store_source_access_runtime(d, snapshot);
}

// True while the state still holds something an earlier open left behind. ovra_demuxer_open
// refuses to start then, because reset_for_open would overwrite the only pointers to it.
bool owns_resources(const DemuxerOpenState& s) {
    return s.format || s.custom_io_context || s.custom_io != kNoCustomIo || s.stream_offsets || s.retained_packet ||
           s.retained_packet_valid;
}

// A local file that ends in a long run of zeros is read only up to its last non-zero byte.
void bound_zero_tail(std::string& url, AVDictionary** options) {
    const char* path = ovra_local_file_path_from_url(url.c_str());
    // No path means the URL is not a local file, and both the URL and the options stay as they
    // were.
    if (!path) return;
    // Copied because url is reassigned below and the path may point into its buffer.
    const std::string file(path);
    const std::optional<int64_t> end = local_media_data_end(file);
    if (!end) return;
    OVRA_LOG(kWarning, kTagDemuxer, "local file ends in zero bytes after byte %lld; reading only its data",
             static_cast<long long>(*end));
    url = bounded_local_url(file, *end);
    // With flags 0 this replaces a whitelist already in the dictionary, so it has to come after
    // the option steps that plain_open runs before this function. The rewritten URL needs its own
    // set of protocols to open.
    av_dict_set(options, "protocol_whitelist", kBoundedLocalProtocols, 0);
}

// A read that has taken in kPacketlessReadLimit bytes without handing out a packet is ended:
// demuxers and parsers buffer what they cannot frame (FFmpeg's FLAC parser aborts the process
// past 512 MiB), and no real medium holds that much between two packets.
bool packetless_read_overrun(OvraDemuxerContext* d) {
    DemuxerOpenState& s = d->open;
    const int64_t entry = s.read_bytes_at_entry.load(std::memory_order_relaxed);
    // A negative entry mark means no read is being measured. Without a format context or its I/O
    // context there is no byte counter to compare either.
    if (entry < 0 || !s.format || !s.format->pb) return false;
    // Compares the growth since the read began, not the total, so a long playback does not trip
    // it. Taking in exactly the limit is still allowed.
    if (s.format->pb->bytes_read - entry <= kPacketlessReadLimit) return false;
    // Marked only while the field is 0, so repeated interrupt checks leave a value that is already
    // there alone.
    if (s.packetless_overrun.load() == 0) s.packetless_overrun.store(kOverrunSeen);
    return true;
}

// The plain FFmpeg open of the URL: 0 with the format context in the demuxer, -6 or -2.
int plain_open(OvraDemuxerContext* d, const char* url, const FfiCoreConfig* config) {
    // Everything the blocking call touches lives here and is held by shared_ptr from both lambdas.
    // If run_interruptible gives up on the call, this frame returns while the call may still be
    // using the URL, the options and the format pointer.
    struct Open {
        std::string url;
        AVDictionary* options = nullptr;
        AVFormatContext* format = nullptr;
        int ret = 0;
    };
    auto open = std::make_shared<Open>(Open{url});
    ovra_build_format_options(&open->options, config);
    ovra_apply_url_format_options(&open->options, url, config);
    apply_safety_options(&open->options, url);
    bound_zero_tail(open->url, &open->options);
    // Paired with resume_connect_retries after a successful open, so the held setting applies to
    // the opening phase only.
    hold_connect_retries(&open->options);
    open->format = avformat_alloc_context();
    if (!open->format) {
        av_dict_free(&open->options);
        return OVRA_ERR_NO_MEMORY;
    }
    // Has to be set before avformat_open_input, since the open itself can block on I/O and FFmpeg
    // polls this callback meanwhile.
    open->format->interrupt_callback = demuxer_interrupt_callback(d);
    OVRA_LOG(kDebug, kTagDemuxer, "avformat_open_input starting...");
    const bool done = run_interruptible(
        d, [open] { open->ret = avformat_open_input(&open->format, open->url.c_str(), nullptr, &open->options); },
        [open] {
            av_dict_free(&open->options);
            avformat_close_input(&open->format);
        });
    // An unfinished call may still be working on the shared struct, so nothing in it is freed or
    // read here. The second lambda carries the cleanup for that case.
    if (!done) return OVRA_ERR_DEMUX_OPEN;
    // avformat_open_input leaves the options it did not consume in the dictionary, so it must be
    // freed on success and on failure alike.
    av_dict_free(&open->options);
    // No close is needed on this path: avformat_open_input frees the context it was given and
    // nulls the pointer when it fails.
    if (open->ret < 0) {
        OVRA_LOG(kError, kTagDemuxer, "avformat_open_input failed: %s (%d)", error_text(open->ret).c_str(), open->ret);
        return OVRA_ERR_DEMUX_OPEN;
    }
    // From here the demuxer owns the context, and ovra_demuxer_close releases it.
    d->open.format = open->format;
    resume_connect_retries(d->open.format->pb, config);
    const AVFormatContext* f = d->open.format;
    // The duration is in AV_TIME_BASE units of a microsecond, so 90,500,000 is logged as 90.50s.
    // Zero or an unknown, negative duration is logged as -1.00s.
    OVRA_LOG(kInfo, kTagDemuxer, "avformat_open_input OK, format=%s, duration=%.2fs",
             f->iformat && f->iformat->name ? f->iformat->name : "unknown",
             f->duration > 0 ? static_cast<double>(f->duration) / AV_TIME_BASE : -1.0);
    return 0;
}

// Where disc routing sends the URL: opened as a disc image, on to the plain open, or failed
// with `code`.
enum class DiscRoute { kOpenedAsImage, kPlainOpen, kFailed };
// The code carries meaning only with kFailed; the other routes leave it at 0.
struct Routing {
    DiscRoute route;
    int32_t code = 0;
};

// Picks the route from the URL first and reads content only when the name settles nothing. A
// disc-like name goes straight to the ISO attempt, a known media extension goes to the plain open,
// and any other name is probed for ISO 9660. If both hints match, the disc hint wins.
Routing route_disc_image(OvraDemuxerContext* d, const char* url, const FfiCoreConfig* config,
                         const SourceAccessRuntimeSnapshot& snapshot) {
    const bool disc_hint = disc_like_url_extension_hint(url);
    const bool known_extension = ovra_url_has_known_non_disc_media_extension_hint(url);
    bool content_probe = false;
    if (!disc_hint && !known_extension) {
        if (!ovra_url_looks_like_iso9660_by_content(d, url, config)) {
            // A negative probe can also come from an open that was abandoned midway. Checking here
            // keeps a cancelled open from going on to the plain one.
            return open_abandoned(d) ? Routing{DiscRoute::kFailed, OVRA_ERR_DEMUX_OPEN}
                                     : Routing{DiscRoute::kPlainOpen};
        }
        OVRA_LOG(kInfo, kTagDemuxer,
                 "disc routing: ISO 9660 PVD detected by content probe (url has no disc-like extension), "
                 "entering ISO path");
        content_probe = true;
    }
    if (known_extension) {
        OVRA_LOG(kDebug, kTagDemuxer, "disc routing: known regular-media extension, skipping ISO content probe");
    }
    if (disc_hint) {
        OVRA_LOG(kInfo, kTagDemuxer, "disc routing: extension hint → ISO 9660 parsing...");
    } else if (!content_probe) {
        return {DiscRoute::kPlainOpen};
    }
    const int ret = try_open_iso(d, url, config);
    // Tested before the result, so an abandoned attempt neither counts as a success nor starts the
    // fallback.
    if (open_abandoned(d)) return {DiscRoute::kFailed, OVRA_ERR_DEMUX_OPEN};
    if (ret == 0) {
        OVRA_LOG(kInfo, kTagDemuxer, "iso: successfully opened inner media stream");
        return {DiscRoute::kOpenedAsImage};
    }
    // The one ISO error that ends the open. Any other failure falls through to a plain open of the
    // same URL.
    if (ret == OVRA_ERR_UNSUPPORTED) {
        OVRA_LOG(kWarning, kTagDemuxer, "iso: unsupported data image, aborting normal media fallback");
        return {DiscRoute::kFailed, OVRA_ERR_UNSUPPORTED};
    }
    OVRA_LOG(kWarning, kTagDemuxer,
             "ovra_iso_offset_profile_fallback reason=iso_open_failed err=%d ext_hint=%d content_probe=%d "
             "source_http=%d",
             ret, disc_hint, content_probe, d->open.source_is_http);
    OVRA_LOG(kWarning, kTagDemuxer, "iso: fallback to normal open (err=%d)", ret);
    // Drops whatever the failed ISO attempt wrote into the state, so the plain open starts as if
    // it had been the first choice.
    reset_for_open(d, url, snapshot);
    // Must follow the reset, which would wipe it. detect_disc_type reads it later to keep a
    // disc-like file name from deciding the disc type.
    d->open.iso_offset_fallback = 1;
    return {DiscRoute::kPlainOpen};
}

// The source opened as a disc image or plainly: 0, or the failure (nothing is left open then).
int open_source(OvraDemuxerContext* d, const char* url, const FfiCoreConfig* config,
                const SourceAccessRuntimeSnapshot& snapshot) {
    const Routing routing = route_disc_image(d, url, config, snapshot);
    switch (routing.route) {
        case DiscRoute::kOpenedAsImage:
            return 0;
        case DiscRoute::kFailed:
            return routing.code;
        case DiscRoute::kPlainOpen:
            break;
    }
    return plain_open(d, url, config);
}

// Goes from the strongest evidence to the weakest: a type already recorded, then the pinned
// profile, then the ISO fallback flag, and last the form of the URL. If none of them decides, the
// type stays none.
void detect_disc_type(OvraDemuxerContext* d, const char* url) {
    FfiDiscInfo& disc = d->open.disc_info;
    if (disc.disc_type != OVRA_DISC_NONE) return;
    disc = FfiDiscInfo{};
    switch (d->open.pinned_profile) {
        case OVRA_PROFILE_SACD_ISO_AUDIO:
        case OVRA_PROFILE_HYBRID_SACD_ISO_AUDIO:
            return;
        case OVRA_PROFILE_BLURAY_PLAYLIST_TS:
        case OVRA_PROFILE_BLURAY_CLIP_FALLBACK_TS:
            disc.disc_type = OVRA_DISC_BLURAY;
            return;
        case OVRA_PROFILE_GENERIC_ISO_OFFSET:
            OVRA_LOG(kInfo, kTagDemuxer, "ovra_iso_offset_disc_type_unset reason=generic_iso_offset_profile");
            return;
        case OVRA_PROFILE_DVD_ISO_PS:
            disc.disc_type = OVRA_DISC_DVD;
            return;
        default:
            break;
    }
    // The source was opened as ordinary media after the ISO attempt failed, so the name tests
    // below are skipped even for a URL that looks like a disc.
    if (d->open.iso_offset_fallback) {
        OVRA_LOG(kInfo, kTagDemuxer, "ovra_iso_offset_profile_fallback_applied disc_type=none");
        return;
    }
    if (strncmp(url, "bluray:", 7) == 0) {
        disc.disc_type = OVRA_DISC_BLURAY;
    } else if (url_names_dvd(url)) {
        disc.disc_type = OVRA_DISC_DVD;
    }
}

// One stream analysis of the open format context, timed: 0 or -3 (logged with `what`).
int find_stream_info(OvraDemuxerContext* d, const char* what) {
    const int64_t started = now_ms();
    // Shared with the call: a call that was left writes its result after this frame is gone.
    auto result = std::make_shared<int>(0);
    // Captured by value, so an analysis that was left behind does not go through d, whose state
    // may have been rebuilt by then.
    AVFormatContext* format = d->open.format;
    if (!run_interruptible(d, [format, result] { *result = avformat_find_stream_info(format, nullptr); }))
        return OVRA_ERR_NO_STREAMS;
    const int ret = *result;
    if (ret < 0) {
        OVRA_LOG(kError, kTagDemuxer, "avformat_find_stream_info failed%s: %s (%d)", what, error_text(ret).c_str(),
                 ret);
        return OVRA_ERR_NO_STREAMS;
    }
    OVRA_LOG(kInfo, kTagDemuxer, "avformat_find_stream_info OK%s, nb_streams=%u, cost=%lldms", what,
             d->open.format->nb_streams, static_cast<long long>(now_ms() - started));
    return 0;
}

bool reads_bluray_title(const OvraDemuxerContext* d) { return d->open.custom_io == kBlurayReader; }

// Blu-ray titles are analysed deeper than other media: their streams start late and sparsely.
void apply_stream_info_tuning(OvraDemuxerContext* d) {
    if (!reads_bluray_title(d)) return;
    ovra::media::bluray::bluray_raise_analysis_limits(d->open.format, 67108864, 20000000, 64, "stream_info",
                                                      kTagDemuxer);
}

// The cast holds only while the custom context belongs to the Blu-ray reader. Both callers get
// here after reads_bluray_title was true. Without a context the result is -1.
int selected_playlist(const OvraDemuxerContext* d) {
    const auto* ctx = static_cast<const ovra::media::bluray::BlurayStreamContext*>(d->open.custom_io_context);
    return ctx ? ctx->selected_playlist : -1;
}

// A quick-validated Blu-ray title without video gets the full analysis on a fresh format context.
int upgrade_bluray_analysis(OvraDemuxerContext* d, const char* url, const FfiCoreConfig* config) {
    DemuxerOpenState& s = d->open;
    // Read before the reopen, so the failure message can still name the playlist whatever becomes
    // of the stream context.
    const int playlist = selected_playlist(d);
    OVRA_LOG(kWarning, kTagDemuxer,
             "bluray: quick start validation for playlist=%05d yielded no video (audio=%d subtitle=%d), upgrading to "
             "full analysis",
             playlist, s.audio_stream.load(), s.subtitle_stream.load());
    if (const int ret = ovra::media::bluray::bluray_reopen_selected_playlist(d, url); ret != 0) {
        OVRA_LOG(kError, kTagDemuxer, "bluray: failed to reopen playlist=%05d for full analysis (err=%d)", playlist,
                 ret);
        return OVRA_ERR_NO_STREAMS;
    }
    ovra_demuxer_report_prepare_progress(d, 3, 0.72f);
    apply_stream_info_tuning(d);
    OVRA_LOG(kDebug, kTagDemuxer, "avformat_find_stream_info starting after bluray quick-start upgrade...");
    if (const int ret = find_stream_info(d, " after bluray upgrade"); ret < 0) return ret;
    ovra_demuxer_report_prepare_progress(d, 3, 0.90f);
    // The stream indices found earlier belong to the replaced format context, so they are chosen
    // again from the new one.
    find_streams(d, config);
    return 0;
}

// The analysis loop: once, or twice when a Blu-ray title without video is replaced by the serial
// scan's choice.
int analyse_streams(OvraDemuxerContext* d, const char* url, const FfiCoreConfig* config,
                    const SourceAccessRuntimeSnapshot& snapshot) {
    for (bool retried = false;; retried = true) {
        ovra_probe_ts_transport_packet_boundary(d, url, config);
        // Evaluated on each pass, because a retry rebuilds the state and opens another title.
        const bool bluray_title = reads_bluray_title(d);
        ovra_demuxer_report_prepare_progress(d, 3, bluray_title ? 0.62f : 0.72f);
        // Quick validation has already prepared this context, so the slow analysis is skipped. If
        // it turns out to have no video, upgrade_bluray_analysis makes up for it below.
        if (bluray_title && d->open.bluray_quick_validated) {
            OVRA_LOG(kInfo, kTagDemuxer,
                     "skipping avformat_find_stream_info: reusing quick-validated bluray context for fast start");
        } else {
            apply_stream_info_tuning(d);
            OVRA_LOG(kDebug, kTagDemuxer, "avformat_find_stream_info starting...");
            if (const int ret = find_stream_info(d, ""); ret < 0) return ret;
        }
        ovra_demuxer_report_prepare_progress(d, 3, bluray_title ? 0.90f : 0.92f);
        find_streams(d, config);
        if (!bluray_title) return 0;
        if (d->open.bluray_quick_validated && d->open.video_stream < 0) {
            if (const int ret = upgrade_bluray_analysis(d, url, config); ret < 0) return ret;
        }
        // Copied out now, because the reset further down clears it.
        const int32_t source = d->open.bluray_selection_source;
        // Returning 0 does not promise video. A title from the serial scan, or one reached on the
        // second pass, is accepted as it is, and analyse_opened then decides whether its audio is
        // enough. The retried test limits the loop to two passes.
        if (d->open.video_stream >= 0 || source == ovra::media::bluray::kSelectionSerialScan || retried) return 0;
        OVRA_LOG(kWarning, kTagDemuxer,
                 "bluray: %s playlist=%05d yielded no video after full analysis (audio=%d subtitle=%d), retrying "
                 "serial scan",
                 ovra::media::bluray::bluray_selection_source_name(source), selected_playlist(d),
                 d->open.audio_stream.load(), d->open.subtitle_stream.load());
        // The same disc, another title: the libbluray handle and the range cache stay.
        ovra::media::bluray::BlurayStreamContext* disc = ovra::media::bluray::bluray_close_keeping_disc(d);
        // Comes after the disc has been taken out of the state and before it is handed to the next
        // title. Resetting earlier would lose the disc pointer, and resetting later would wipe the
        // new title.
        reset_for_open(d, url, snapshot);
        if (const int ret = ovra::media::bluray::bluray_open_title_on_disc(d, disc, url, config,
                                                                           ovra::media::bluray::kPolicySerialScan);
            ret < 0)
            return ret;
    }
}

// Stream analysis, start offsets and the header probe of the opened source: 0 or the failure.
int analyse_opened(OvraDemuxerContext* d, const char* url, const FfiCoreConfig* config,
                   const SourceAccessRuntimeSnapshot& snapshot) {
    if (const int ret = analyse_streams(d, url, config, snapshot); ret < 0) return ret;
    // Runs once the streams are final, since an upgrade or a retry above may have replaced the
    // format context.
    resolve_timestamp_offset(d);
    // Video or audio alone is enough to continue. A source with only subtitles is rejected.
    if (d->open.video_stream < 0 && d->open.audio_stream.load() < 0) {
        OVRA_LOG(kError, kTagDemuxer, "no playable stream found");
        return OVRA_ERR_NO_STREAMS;
    }
    // The probe reads from the same I/O that playback goes on with. If it cannot return to where
    // stream analysis stopped, later packets would be read from the wrong position, so the open
    // fails.
    if (demuxer_refresh_remote_matroska_byte_seek_size(d) == HeaderProbe::kPositionLost) {
        OVRA_LOG(kError, kTagDemuxer,
                 "remote Matroska open failed: header probe could not restore the stream-info AVIO cursor");
        return OVRA_ERR_FAILED;
    }
    return 0;
}

// What the host learns of the opened medium: information, chapters, disc kind and profile.
void describe_opened(OvraDemuxerContext* d, const char* url) {
    extract_media_info(d);
    subtitle_indices_are_stable_with_ebml(d);
    extract_chapter_info(d);
    detect_disc_type(d, url);
    // An image that opened as SACD is no Blu-ray: libbluray's probe of it only prints its failure.
    if (!reads_bluray_title(d) && d->open.custom_io != kSacdReader) ovra::media::bluray::probe_bluray_titles(d, url);
    ovra_refresh_playback_profile(d);
    // This branch only logs; no seek is made here.
    if (demuxer_should_use_video_stream_backward_seek(d)) {
        OVRA_LOG(kInfo, kTagDemuxer,
                 "remote Matroska open preserved stream-info packet continuity without post-probe rewind");
    }
}

// Cookies and headers are logged by length only, and the URL goes through url_for_log, which keeps
// their raw contents out of the log. The user agent is printed in full.
void log_open_request(const char* url, const FfiCoreConfig* config) {
    OVRA_LOG(kInfo, kTagDemuxer, "opening: %s", url_for_log(url).c_str());
    OVRA_LOG(kDebug, kTagDemuxer, "config: seekable=%d, reconnect=%d, ua=%s", config->seekable,
             config->reconnect_retries, config->user_agent ? config->user_agent : "(null)");
    OVRA_LOG(kDebug, kTagDemuxer, "config: cookies_len=%d",
             config->cookies ? static_cast<int>(strlen(config->cookies)) : 0);
    OVRA_LOG(kDebug, kTagDemuxer, "config: headers_len=%d",
             config->http_headers ? static_cast<int>(strlen(config->http_headers)) : 0);
}

}  // namespace
}  // namespace ovra::media

using namespace ovra::media;

extern "C" {

// Opens and analyses the source, returning 0 or a negative code. The demuxer must have been closed
// since its last open: leftover resources are reported and refused, not released here.
int32_t ovra_demuxer_open(OvraDemuxerContext* d, const char* url, const FfiCoreConfig* config) {
    if (!d || !url || !config) return OVRA_ERR_INVALID;
    DemuxerOpenState& s = d->open;
    if (owns_resources(s)) {
        OVRA_LOG(kError, kTagDemuxer,
                 "open rejected: demuxer candidate storage still owns resources fmt_ctx=%p iso_ctx=%p "
                 "custom_io=%d offsets=%p pending_packet=%p pending_valid=%d",
                 static_cast<void*>(s.format), s.custom_io_context, s.custom_io, static_cast<void*>(s.stream_offsets),
                 static_cast<void*>(s.retained_packet), s.retained_packet_valid);
        return OVRA_ERR_INVALID;
    }
    // Taken before the reset so the same access state can be restored now and again at each later
    // reset during this open.
    const SourceAccessRuntimeSnapshot snapshot = ovra_demuxer_source_access_runtime_snapshot(d);
    reset_for_open(d, url, snapshot);
    // Stays in scope until the function returns, so it covers the analysis, the description step
    // and the close on failure as well.
    const OpenIoScope io(d);

    log_open_request(url, config);
    ovra_demuxer_report_prepare_progress(d, 3, 0.05f);
    if (const int ret = open_source(d, url, config, snapshot); ret < 0) return ret;
    if (const int ret = analyse_opened(d, url, config, snapshot); ret < 0) {
        // Releases what open_source left in the demuxer; otherwise owns_resources would refuse the
        // next open.
        ovra_demuxer_close(d);
        return ret;
    }
    describe_opened(d, url);
    return 0;
}

// Releases in dependency order: the retained packet and offsets, then the format context, then the
// custom reader and its AVIO context. The format context reads through the custom I/O, so freeing
// that first would leave it with dangling pointers during its own close.
void ovra_demuxer_close(OvraDemuxerContext* d) {
    if (!d) {
        OVRA_LOG(kInfo, kTagDemuxer, "demuxer_close: begin custom_io=%d fmt_ctx=%p iso_ctx=%p", -1, nullptr, nullptr);
        return;
    }
    DemuxerOpenState& s = d->open;
    OVRA_LOG(kInfo, kTagDemuxer, "demuxer_close: begin custom_io=%d fmt_ctx=%p iso_ctx=%p", s.custom_io,
             static_cast<void*>(s.format), s.custom_io_context);
    // av_packet_free also nulls the pointer, so a second close does not free the packet twice.
    if (s.retained_packet) av_packet_free(&s.retained_packet);
    s.retained_packet_valid = 0;
    s.retained_packet_snapshot = SourceAccessRuntimeSnapshot{};
    delete[] s.stream_offsets;
    s.stream_offsets = nullptr;
    s.stream_offset_count = 0;
    s.stream_offsets_resolved = 0;
    if (s.format) {
        OVRA_LOG(kInfo, kTagDemuxer, "demuxer_close: avformat_close_input begin");
        const int64_t started = av_gettime_relative();
        close_format(s);
        OVRA_LOG(kInfo, kTagDemuxer, "demuxer_close: avformat_close_input done (%lld ms)",
                 static_cast<long long>((av_gettime_relative() - started) / 1000));
    }
    if (s.custom_io_context) {
        OVRA_LOG(kInfo, kTagDemuxer, "demuxer_close: custom io free begin type=%d", s.custom_io);
        const int64_t started = av_gettime_relative();
        free_custom_io(s);
        OVRA_LOG(kInfo, kTagDemuxer, "demuxer_close: custom io free done (%lld ms)",
                 static_cast<long long>((av_gettime_relative() - started) / 1000));
    }
    if (s.custom_avio) ovra_custom_avio_context_free(&s.custom_avio);
    // Cleared only after free_custom_io, which is passed the state with the reader type still in
    // it.
    s.custom_io = kNoCustomIo;
    s.pinned_profile = 0;
    OVRA_LOG(kInfo, kTagDemuxer, "demuxer_close: complete");
}

// Passes progress to the host's sink, filtered against the last value delivered during this open.
// Without a sink nothing is remembered either.
void ovra_demuxer_report_prepare_progress(OvraDemuxerContext* d, uint32_t stage, float progress) {
    if (!d || !d->progress_sink) return;
    DemuxerOpenState& s = d->open;
    progress = std::clamp(progress, 0.0f, 1.0f);
    // Progress does not go backwards, even when the stage changes: after 0.90, a report of 0.72 is
    // dropped. A negative last value means there is nothing to compare with.
    if (s.progress_last_value >= 0.0f && progress < s.progress_last_value) return;
    // Steps below 0.01 within a stage are dropped to spare the host. After 0.90, a report of 0.905
    // is swallowed and 0.92 goes through. A new stage or a full 1.0 is passed on however small the
    // step.
    if (stage == s.progress_last_stage && progress < 1.0f && progress - s.progress_last_value < 0.01f) return;
    s.progress_last_stage = stage;
    s.progress_last_value = progress;
    d->progress_sink(stage, d->progress_opaque, progress);
}

void ovra_custom_avio_context_free(AVIOContext** io) {
    if (!io || !*io) return;
    // avio_context_free does not release the buffer, so it goes first. It is taken from the
    // context because libavformat may have replaced the one originally supplied.
    av_freep(&(*io)->buffer);
    avio_context_free(io);
}

// Reports whether the armed deadline has passed at now_us, and latches the answer. With a deadline
// of 5,000,000, a time of 4,999,999 gives 0 and 5,000,000 gives 1. After that it stays 1, even for
// an earlier time, until the deadline is ended or armed again.
int32_t ovra_demuxer_blocking_io_deadline_expired_at(OvraDemuxerContext* d, int64_t now_us) {
    if (!d || !d->open.deadline_armed.load()) return 0;
    const int64_t deadline = d->open.deadline_us.load();
    if (d->open.deadline_expired.load() || (deadline >= 1 && deadline <= now_us)) {
        d->open.deadline_expired.store(1);
        return 1;
    }
    return 0;
}

void ovra_demuxer_abort_prefetch(OvraDemuxerContext* d) {
    if (!d) return;
    if (d->custom_io_abort_counter) d->custom_io_abort_counter->fetch_add(1);
    // The context pointer is untyped, so the reader type must be checked before the cast; another
    // reader's context would be misread.
    if (d->open.custom_io == kBlurayReader)
        ovra::media::bluray::bluray_abort_prefetch(
            static_cast<ovra::media::bluray::BlurayStreamContext*>(d->open.custom_io_context));
}

// FFmpeg calls this during blocking I/O, and a non-zero result makes it give up the operation. The
// abort flag and the packetless limit apply at any time, while the deadline and the pending seek
// count only when they are active.
int32_t ovra_demuxer_interrupt_cb(void* opaque) {
    auto* d = static_cast<OvraDemuxerContext*>(opaque);
    if (!d) return 0;
    if (d->abort_flag && d->abort_flag->load()) return 1;
    if (packetless_read_overrun(d)) return 1;
    const bool armed = d->open.deadline_armed.load() != 0;
    const bool seek_pending = d->seek_pending_flag && d->seek_pending_flag->load();
    // Done on every poll without a pending seek that gets this far, before the early return below,
    // so the watch is restarted even when no deadline is armed.
    if (!seek_pending) restart_pending_seek_watch(d);
    // With neither condition active there is nothing to time, so the clock is not read.
    if (!armed && !seek_pending) return 0;
    const int64_t now = av_gettime_relative();
    if (armed && ovra_demuxer_blocking_io_deadline_expired_at(d, now)) return 1;
    return seek_pending && pending_seek_interrupts(d, now) ? 1 : 0;
}

// Arms a deadline relative to now, replacing an earlier one. A timeout below 1 is ignored and
// leaves any deadline already armed in force.
void ovra_demuxer_begin_blocking_io_deadline(OvraDemuxerContext* d, int64_t timeout_us, int32_t policy,
                                             const char* reason) {
    if (!d || timeout_us < 1) return;
    d->open.deadline_us.store(av_gettime_relative() + timeout_us);
    d->open.deadline_expired.store(0);
    d->open.deadline_policy.store(static_cast<uint32_t>(policy));
    // Stored last, so an interrupt callback on another thread that sees the deadline armed also
    // sees the new time and a cleared expiry mark.
    d->open.deadline_armed.store(1);
    OVRA_LOG(kInfo, kTagDemuxer, "blocking I/O deadline armed timeout_ms=%lld policy=%d reason=%s",
             static_cast<long long>(timeout_us / 1000), policy, reason ? reason : "unspecified");
}

// Disarms the deadline and returns 1 if it ran out, 0 otherwise. Calling it with nothing armed is
// harmless and gives 0 unless an expiry is still latched.
int32_t ovra_demuxer_end_blocking_io_deadline(OvraDemuxerContext* d, const char* reason) {
    if (!d) return 0;
    DemuxerOpenState& s = d->open;
    const int64_t deadline = s.deadline_us.load();
    // Worked out before the fields are cleared, and against the clock as well as the latch. With a
    // deadline of 8,000,000 and an end at 8,200,000, the result is 1 even if no interrupt check
    // noticed in between.
    const bool expired =
        s.deadline_armed.load() && (s.deadline_expired.load() || (deadline >= 1 && av_gettime_relative() >= deadline));
    s.deadline_armed.store(0);
    s.deadline_us.store(0);
    s.deadline_policy.store(0);
    // Reads and clears the latch in one step, which also catches an expiry recorded by the
    // callback after the test above.
    const bool latched = s.deadline_expired.exchange(0) != 0;
    if (!expired && !latched) return 0;
    OVRA_LOG(kWarning, kTagDemuxer, "blocking I/O deadline expired reason=%s", reason ? reason : "unspecified");
    return 1;
}

}  // extern "C"
