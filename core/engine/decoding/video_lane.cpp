/*
 * Runs the video decode thread, which takes packets from the queue, feeds them to the decoder and
 * carries each picture through deinterlacing, the gate and the host's output checks to the video
 * callback. Packets travel with a serial and an epoch, and those a seek has overtaken are dropped
 * at several points. handle_packet settles pending flushes and keyframe waits, feed sends,
 * drain_frames receives, and on_failure decides between an error, a hardware reopen and carrying
 * on. While the thread runs, it flushes, closes and reopens the decoder under decoder_lock, and
 * binding_ names the decoder generation its output belongs to.
 */
#include "core/engine/decoding/video_lane.h"

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "core/ffmpeg_compat.h"
#include "core/engine/decoding/decode_worker.h"
#include "core/engine/decoding/nonreference_packet.h"
#include "core/engine/decoding/video_preroll_skip.h"
#include "core/engine/decoding/warmup_nal.h"
#include "core/include/ovidra_core_media.h"
#include "core/media/log.h"

namespace ovra::decoding {
namespace {

// A frame's duration in seconds; 0 when the decoder gave none.
double frame_seconds(int64_t duration, AVRational time_base) {
    return duration > 0 ? stream_seconds(duration, time_base) : 0.0;
}

// Attempts 1 to 3 read out pictures and try again; an EAGAIN on attempt 4 flushes the decoder and
// gives up the packet.
constexpr int kEagainRetries = 3;
// Decoder transitions the lane resolves itself: action, then generation mode.
constexpr uint32_t kFlush = 1;
// Shares the value 2 with kPrecommitted without conflict, because one is passed as the action and
// the other as the generation mode.
constexpr uint32_t kReopen = 2;
constexpr uint32_t kPrecommitted = 2;
constexpr uint32_t kNewGeneration = 4;
constexpr int kKeyframeFallbackPackets = 600;
constexpr int kFireAfterFailures = 8;
constexpr int kHardwareReopenAt = 5;
constexpr int64_t kStaleLogIntervalUs = 1'000'000;

int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The marker holds no data, but its pts carries the drain token that handle_packet reads back.
bool is_drain_marker(const AVPacket* packet) { return !packet->data && packet->size == 0; }

void trace_color(const FfiVideoColorMetadata& c) {
    OVRA_LOG(kInfo, ovra::log::kTagPlayer,
             "video_color_trace: mode=%d trc=%d sig_scale=%.5f peak_pq=%.3f min_pq=%.3f pivots=%d/%d/%d "
             "l2=%.3f/%+.3f/%.3f",
             static_cast<int>(c.mode), static_cast<int>(c.transfer), double{c.sig_scale}, double{c.peak_pq},
             double{c.min_pq}, static_cast<int>(c.curves[0].num_pivots), static_cast<int>(c.curves[1].num_pivots),
             static_cast<int>(c.curves[2].num_pivots), double{c.trim_slope}, double{c.trim_offset},
             double{c.trim_power});
}

// A pause between failing hardware decodes, not a wait for a condition: the next packet is tried
// after it whatever happened meanwhile, and it is short enough for a stop to sit out.
void sleep_hardware_throttle() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

// The one request of the video decoder, at the first open and at a reopen (with the recovery
// options).
DecoderOpenRequest open_request(const AVStream* stream, const VideoLaneConfig& config, bool recovery) {
    DecoderOpenRequest request;
    request.stream = stream;
    request.allow_hwaccel = config.allow_hwaccel;
    request.recovery_options = recovery;
    request.config = config.open;
    request.hardware = config.hardware;
    request.codec = config.codec;
    return request;
}

}  // namespace

// The stream pointer is kept, not owned, and reopen uses it again, so the stream must outlive this
// lane's use of it. When opening fails, the fields below keep their former values and
// decoder_open_ stays false.
int VideoLane::open(const AVStream* stream, int32_t stream_index, const VideoLaneConfig& config) {
    close();
    int err = decoder_open(&slot_, open_request(stream, config, false));
    if (err != 0) return err;
    stream_ = stream;
    stream_index_ = stream_index;
    nal_length_size_ = nal_length_size(stream->codecpar);
    config_ = config;
    // Set last, because handle_packet takes this flag as leave to feed the decoder.
    decoder_open_.store(true);
    return 0;
}

// stream_ and config_ stay in place, which is what lets reopen work after a background close.
void VideoLane::close() {
    decoder_open_.store(false);
    decoder_close(&slot_);
}

// The callers hold decoder_lock. If the open fails, decoder_open_ stays false and handle_packet
// drops the packets it would otherwise decode, until a later open succeeds.
int VideoLane::reopen() {
    if (!stream_) return OVRA_ERR_INVALID;
    SeekPreroll preroll = host_.seek_preroll();
    OVRA_LOG(kInfo, ovra::log::kTagPlayer,
             "video decoder reopen config: codec=%d enable_hw=%d field_order=%d interlaced_recovery=%d "
             "seek_preroll_active=%d seek_preroll_target=%.3fs",
             stream_->codecpar->codec_id, config_.allow_hwaccel ? 1 : 0, stream_->codecpar->field_order,
             host_.transport_seek_recovery(stream_) ? 1 : 0, preroll.active ? 1 : 0, preroll.target);
    decoder_open_.store(false);
    decoder_close(&slot_);
    int err = decoder_open(&slot_, open_request(stream_, config_, true));
    if (err != 0) {
        OVRA_LOG(kError, ovra::log::kTagPlayer, "video decoder reopen failed: %d", err);
        return err;
    }
    decoder_open_.store(true);
    OVRA_LOG(kInfo, ovra::log::kTagPlayer,
             "video decoder reopened: seek_preroll_active=%d seek_preroll_video_done=%d target=%.3fs",
             preroll.active ? 1 : 0, preroll.video_done ? 1 : 0, preroll.target);
    return 0;
}

void VideoLane::run() {
    {
        // The inner block ends the worker scope and frees the packet and frames before the exit
        // line is logged.
        WorkerScope worker(host_, OVRA_WORKER_VIDEO);
        if (!worker.entered()) return;
        OwnedPacket packet;
        OwnedFrame frame;
        if (!allocate_decode_buffers("video_decode_thread", &packet, &frame)) return;
        OwnedFrame filtered(av_frame_alloc());
        if (!filtered) {
            OVRA_LOG(kError, ovra::log::kTagPlayer, "video_decode_thread: alloc failed (pkt=%p frame=%p filtered=%p)",
                     static_cast<void*>(packet.get()), static_cast<void*>(frame.get()), nullptr);
            return;
        }
        // These members only borrow the local frames, so they are cleared again before the owners
        // go out of scope.
        frame_ = frame.get();
        filtered_ = filtered.get();
        OVRA_LOG(kInfo, ovra::log::kTagPlayer, "video_decode_thread started");
        binding_ = host_.current_video_binding();
        int32_t serial = 0;
        uint64_t epoch = 0;
        while (true) {
            if (host_.video_suspended()) {
                sit_out_background();
                continue;
            }
            if (!next_decode_packet(host_, queue_, packet.get(), &serial, &epoch)) break;
            Feed result = handle_packet(packet.get(), serial, epoch);
            // Released before the result is looked at, so the packet gives up its data on the way
            // out of the loop too.
            av_packet_unref(packet.get());
            if (result == Feed::kFatal || result == Feed::kStop) break;
        }
        deinterlacer_.reset();
        format_fallback_.reset();
        frame_ = nullptr;
        filtered_ = nullptr;
    }
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "video_decode_thread exited");
}

// In the background the decoder is closed (its GPU memory released) and no packet is taken; on
// return it is opened again with the recovery options, unless the player is going away or the
// Dolby Vision bypass took the packets meanwhile.
void VideoLane::sit_out_background() {
    bool closed = false;
    // The reopen this close stands for, in the decoder generation it begins.
    OvraVideoTsBinding pending{};
    bool has_pending = false;
    {
        std::lock_guard<ovra::engine::RankedMutex> lock(decoder_lock);
        // Without an open decoder there is nothing to release, and closed stays false, so nothing
        // is reopened on return either.
        if (slot_.context) {
            has_pending = host_.resolve_video_transition(kReopen, kNewGeneration, binding_, &pending);
            deinterlacer_.reset();
            close();
            closed = true;
            OVRA_LOG(kInfo, ovra::log::kTagPlayer, "video decoder closed for background (GPU memory released)");
        }
    }
    // The wait is done without decoder_lock, so other users of the lock are not held up for as
    // long as the player is in the background.
    host_.wait_while_video_suspended();
    if (!closed || host_.aborting() || host_.compressed_bypass_armed()) return;
    int err = 0;
    {
        std::lock_guard<ovra::engine::RankedMutex> lock(decoder_lock);
        OvraVideoTsBinding next{};
        // The generation reserved at the close is tried first, then a fresh one based on binding_.
        // If both are refused, a newer generation has taken over and nothing is reopened here.
        bool resolved = has_pending && host_.resolve_video_transition(kReopen, kPrecommitted, pending, &next);
        if (!resolved) resolved = host_.resolve_video_transition(kReopen, kNewGeneration, binding_, &next);
        if (!resolved) {
            OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                     "background decoder reopen superseded by a newer logical generation");
            hardware_failures_ = 0;
            return;
        }
        binding_ = next;
        err = reopen();
    }
    if (err != 0) {
        OVRA_LOG(kError, ovra::log::kTagPlayer, "video decoder reopen after background failed: %d", err);
        host_.note_decoded_leg_failure();
    }
    hardware_failures_ = 0;
}

// Returns 0 for a current packet. The epoch is compared first, so a packet that fails both tests
// is reported as kStaleEpoch.
uint32_t VideoLane::stale_reason(int32_t serial, uint64_t epoch) const {
    if (epoch != host_.current_epoch()) return kStaleEpoch;
    return static_cast<uint32_t>(serial) != queue_.serial.load() ? kStaleSerial : 0;
}

bool VideoLane::stale(int32_t serial, uint64_t epoch) const { return stale_reason(serial, epoch) != 0; }

// A packet a seek or flush overtook is dropped; the reason stays readable for the host.
bool VideoLane::drop_if_stale(int32_t serial, uint64_t epoch) {
    const uint32_t reason = stale_reason(serial, epoch);
    if (reason != 0) host_.note_stale_output_rejected(reason);
    return reason != 0;
}

// A stale packet that reached the decoder's door: counted, and told at most once a second.
void VideoLane::count_stale_drop(int32_t serial, uint64_t epoch) {
    host_.note_stale_output_rejected(stale_reason(serial, epoch));
    ++stale_dropped_;
    const int64_t now = now_us();
    // The count is cleared only after a line is written, so each line covers the drops since the
    // one before, including those kept silent.
    if (now - stale_logged_us_ <= kStaleLogIntervalUs) return;
    OVRA_LOG(kDebug, ovra::log::kTagPlayer,
             "video decode: dropped %lld packets due to epoch/serial mismatch (last pkt epoch=%lld current=%lld pkt "
             "serial=%d current=%d)",
             static_cast<long long>(stale_dropped_), static_cast<long long>(epoch),
             static_cast<long long>(host_.current_epoch()), serial, static_cast<int>(queue_.serial.load()));
    stale_dropped_ = 0;
    stale_logged_us_ = now;
}

// The order of the checks matters. The bypass comes before the decoder_open_ test because it needs
// no decoder, and pending flushes are settled before the packet is looked at, so new data does not
// meet old decoder state. kNext covers both a packet that was used and one that was dropped.
VideoLane::Feed VideoLane::handle_packet(AVPacket* packet, int32_t serial, uint64_t epoch) {
    if (!host_.wait_for_presentation_lane(kVideoLane, epoch)) return Feed::kNext;
    if (host_.compressed_bypass_armed()) return host_.bypass_packet(packet, serial, epoch) ? Feed::kNext : Feed::kStop;
    if (drop_if_stale(serial, epoch) || !decoder_open_.load()) return Feed::kNext;

    bool reopen_wanted = false;
    bool overtaken = false;
    // Asked again after each flush, since another seek can arrive while one is being carried out.
    // Each true answer is matched by one complete_lane_flush, even when the flush was overtaken
    // and nothing was touched.
    while (host_.begin_video_flush(epoch, packet, &reopen_wanted, &overtaken, &binding_)) {
        if (overtaken) {
            host_.complete_lane_flush(kVideoLane);
            OVRA_LOG(kWarning, ovra::log::kTagPlayer, "stale video decoder transition skipped before physical flush");
            return Feed::kNext;
        }
        int err = 0;
        {
            std::lock_guard<ovra::engine::RankedMutex> lock(decoder_lock);
            // The decoder's buffered pictures and the deinterlacer's held fields belong to the old
            // position and would otherwise mix with pictures from the new one.
            if (slot_.context) avcodec_flush_buffers(slot_.context);
            deinterlacer_.reset();
            if (reopen_wanted) err = reopen();
        }
        host_.complete_lane_flush(kVideoLane);
        if (err != 0) {
            OVRA_LOG(kError, ovra::log::kTagPlayer, "video decoder reopen failed after seek: %d", err);
            // The error callback is used only if note_decoded_leg_failure returns false; the
            // thread ends in either case.
            if (!host_.note_decoded_leg_failure()) host_.fire_error(OVRA_ERR_DRAIN, "video decoder reopen failed");
            return Feed::kFatal;
        }
        consecutive_failures_ = 0;
        hardware_failures_ = 0;
        gate_.restart_trace();
        startup_.restart(seek_recovery_wait_.load() || host_.seek_preroll().active, now_us());
        // Starting from zero gives each flush its own full allowance of packets before the
        // keyframe wait falls back.
        skipped_for_keyframe_ = 0;
        warmup_fed_ = 0;
        warmup_logged_ = 0;
        OVRA_LOG(kDebug, ovra::log::kTagPlayer, "video decoder flushed (reset)");
        // The flush or reopen may have taken long enough for another seek to overtake this packet.
        if (drop_if_stale(serial, epoch)) return Feed::kNext;
    }

    if (is_drain_marker(packet)) {
        host_.note_video_end_of_stream(epoch);
        // A missing timestamp is a negative number in FFmpeg, so it becomes token 0, as does any
        // other pts that is not positive.
        uint64_t token = packet->pts > 0 ? static_cast<uint64_t>(packet->pts) : 0;
        DrainTestFault fault = host_.drain_test_fault(OVRA_WORKER_VIDEO, epoch, token);
        if (fault == DrainTestFault::kStall) return Feed::kNext;
        if (fault == DrainTestFault::kReportFailure) {
            host_.note_drain_failed(OVRA_WORKER_VIDEO, epoch, token);
            return Feed::kNext;
        }
        return feed(packet, serial, epoch, true, token);
    }
    if (!pass_keyframe_wait(packet)) return Feed::kNext;
    if (stale(serial, epoch)) {
        count_stale_drop(serial, epoch);
        return Feed::kNext;
    }
    return feed(packet, serial, epoch, false, 0);
}

bool VideoLane::pass_keyframe_wait(const AVPacket* packet) {
    // When both waits are set, seek recovery wins: it gives the log label and is the one the
    // packet limit below clears.
    bool recovery = seek_recovery_wait_.load() != 0;
    if (!recovery && !steady_state_wait_.load()) return true;
    const char* label = recovery ? "seek recovery" : "steady-state migration";

    bool keyframe = packet->flags & AV_PKT_FLAG_KEY;
    if (!keyframe) {
        WarmupScan scan = scan_warmup_data(packet->data, static_cast<size_t>(packet->size), stream_->codecpar->codec_id,
                                           nal_length_size_);
        if (scan.warmup) {
            if (warmup_logged_ < 6) {
                ++warmup_logged_;
                OVRA_LOG(kInfo, ovra::log::kTagPlayer, "%s: feeding pre-key warmup packet types=%s size=%d", label,
                         scan.types[0] ? scan.types : "unknown", packet->size);
            }
            ++warmup_fed_;
            host_.note_startup_warmup_fed();
        } else {
            if (skipped_for_keyframe_ == 0)
                OVRA_LOG(kInfo, ovra::log::kTagPlayer, "%s: waiting for first video keyframe", label);
            // Warmup packets do not count here. The first 599 others are dropped and the 600th is
            // let through, so a stream that never flags a keyframe still gets decoded.
            if (++skipped_for_keyframe_ < kKeyframeFallbackPackets) return false;
            OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                     "%s: no keyframe after %d video packets, falling back to current packet stream", label,
                     kKeyframeFallbackPackets);
            (recovery ? seek_recovery_wait_ : steady_state_wait_).store(0);
            skipped_for_keyframe_ = 0;
            return true;
        }
    }
    seek_recovery_wait_.store(0);
    steady_state_wait_.store(0);
    OVRA_LOG(kInfo, ovra::log::kTagPlayer,
             "%s: found first video keyframe after skipping %d packets and feeding %d warmup packets", label,
             skipped_for_keyframe_, warmup_fed_);
    if (recovery) startup_.note_keyframe(skipped_for_keyframe_, warmup_fed_, now_us());
    skipped_for_keyframe_ = 0;
    return true;
}

// Follows FFmpeg's send and receive protocol: send one packet, or null to start a drain, then take
// out every picture that is ready. If the decoder refuses input, pictures are taken out first and
// the same packet is sent again.
VideoLane::Feed VideoLane::feed(AVPacket* packet, int32_t serial, uint64_t epoch, bool drain, uint64_t token) {
    const CodecBackend& codec = config_.codec ? *config_.codec : ffmpeg_codec_backend();
    const bool unshown = !drain && slot_.context && skips_unshown(packet, epoch);
    // A picture the decoder would skip and that leaves it nothing is kept from it altogether.
    if (unshown && holds_only_nonreference_slices(packet, stream_->codecpar->codec_id, nal_length_size_))
        return Feed::kNext;
    for (int attempt = 1;; ++attempt) {
        // A refused drain input ends the attempt. Once granted, it is ended right after the send
        // and before the error is examined, so the pair stays balanced on each way out and each
        // retry.
        if (drain && !host_.begin_drain_input(OVRA_WORKER_VIDEO, epoch, token)) return Feed::kNext;
        // The setting stays in the codec context, so it is written before each send; otherwise the
        // first packet to be shown would still be decoded with skipping on. AVDISCARD_NONREF keeps
        // the reference pictures that later ones are built from.
        if (slot_.context) slot_.context->skip_frame = unshown ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
        int err = codec.send(slot_.context, drain ? nullptr : packet);
        if (drain) host_.end_drain_input();
        if (err != AVERROR(EAGAIN)) {
            // AVERROR_EOF means the decoder is already draining, so it is not counted as a failure
            // and the remaining pictures are still read below.
            if (err < 0 && err != AVERROR_EOF) return on_failure("send", err, drain, epoch, token);
            break;
        }
        if (attempt > kEagainRetries) {
            {
                std::lock_guard<ovra::engine::RankedMutex> lock(decoder_lock);
                if (host_.resolve_video_transition(kFlush, kNewGeneration, binding_, &binding_)) deinterlacer_.reset();
                if (slot_.context) avcodec_flush_buffers(slot_.context);
            }
            OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                     "video decoder send EAGAIN retry limit reached, flushed decoder and dropped packet "
                     "attempts=%d",
                     attempt);
            // A drain given up here is reported as failed instead of being left without an answer.
            if (drain) host_.note_drain_failed(OVRA_WORKER_VIDEO, epoch, token);
            return Feed::kNext;
        }
        OVRA_LOG(kDebug, ovra::log::kTagPlayer,
                 "video decoder send returned EAGAIN, draining before retry attempt=%d/%d", attempt, kEagainRetries);
        if (drain_frames(epoch, drain, token) == Drain::kFatal) return Feed::kFatal;
        // Reading pictures can take time, and a failure in it can close the decoder for a reopen
        // that does not succeed, so the epoch and the context are tested again before the retry.
        if (host_.aborting() || stale(serial, epoch) || !slot_.context) return Feed::kNext;
    }
    return drain_frames(epoch, drain, token) == Drain::kFatal ? Feed::kFatal : Feed::kNext;
}

// The gate's best-effort times come from decode times, not from the packet's: nothing is skipped.
bool VideoLane::skips_unshown(const AVPacket* packet, uint64_t epoch) {
    // Reads slot_.context without a test of its own; feed checks it before calling.
    return !gate_.prefers_best_effort() &&
           preroll_skips_packet(host_, packet, slot_.context->pkt_timebase, stream_index_, epoch);
}

// Delivers pictures until the decoder wants input, reaches its end, fails or the host aborts. An
// abort returns kMoreInput and reports no drain.
VideoLane::Drain VideoLane::drain_frames(uint64_t epoch, bool drain, uint64_t token) {
    const CodecBackend& codec = config_.codec ? *config_.codec : ffmpeg_codec_backend();
    while (!host_.aborting()) {
        int err = codec.receive(slot_.context, frame_);
        if (err == AVERROR_EOF) {
            // The last held pictures go out before note_drained, so the drain is reported only
            // after the tail has been processed.
            release_deinterlaced(epoch, true);
            OVRA_LOG(kInfo, ovra::log::kTagPlayer, "video decoder drained");
            if (drain) host_.note_drained(OVRA_WORKER_VIDEO, epoch, token);
            return Drain::kDrained;
        }
        if (err == AVERROR(EAGAIN)) return Drain::kMoreInput;
        if (err < 0)
            return on_failure("receive", err, drain, epoch, token) == Feed::kFatal ? Drain::kFatal : Drain::kFailed;
        // One received picture clears both counters, so they measure failures in a row and not a
        // total.
        consecutive_failures_ = 0;
        hardware_failures_ = 0;
        deliver_decoded(frame_, epoch);
        av_frame_unref(frame_);
    }
    return Drain::kMoreInput;
}

// Eight failures in a row are not enough alone: there must also be a sign that playback is not
// flowing, such as no output yet, I/O errors or buffering. During an abort or a requested seek
// errors are expected, so nothing is fired. A successful hardware reopen at the fifth failure sets
// the count back to zero.
bool VideoLane::should_fire_failure() const {
    if (consecutive_failures_ < kFireAfterFailures) return false;
    if (host_.aborting() || host_.seek_requested()) return false;
    return startup_.active() || !output_seen_.load() || host_.io_errors() > 0 || host_.buffering();
}

VideoLane::Feed VideoLane::on_failure(const char* stage, int error, bool drain, uint64_t epoch, uint64_t token) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    // The stage text also selects the behaviour by its first letter, so a new stage name starting
    // with "s" would be handled as a send failure.
    bool send = stage[0] == 's';
    if (send)
        OVRA_LOG(kError, ovra::log::kTagPlayer, "video decoder %s failed: %s (%d)", stage, text, error);
    else
        OVRA_LOG(kWarning, ovra::log::kTagPlayer, "video decoder %s failed: %s (%d)", stage, text, error);
    // A drain failure is answered to the host and leaves the failure counters alone.
    if (drain) {
        host_.note_drain_failed(OVRA_WORKER_VIDEO, epoch, token);
        return Feed::kNext;
    }
    startup_.note_failure(send);
    ++consecutive_failures_;
    if (should_fire_failure()) {
        OVRA_LOG(kError, ovra::log::kTagPlayer,
                 "video decoder %s failed repeatedly: codec=%s failures=%d ret=%d buffering=%d io_errors=%d startup=%d "
                 "output_seen=%d",
                 stage, slot_.context && slot_.context->codec ? slot_.context->codec->name : "unknown",
                 consecutive_failures_, error, host_.buffering() ? 1 : 0, static_cast<int>(host_.io_errors()),
                 startup_.active() ? 1 : 0, output_seen_.load() ? 1 : 0);
        if (!host_.note_decoded_leg_failure())
            host_.fire_error(OVRA_ERR_DRAIN, send ? "video decoder send failed" : "video decoder receive failed");
        // Repeated send failures end the thread, while repeated receive failures let it go on to
        // the next packet.
        return send ? Feed::kFatal : Feed::kNext;
    }
    try_hardware_recovery(stage, error);
    return Feed::kNext;
}

// Hardware failures 1 to 4 return at once, the fifth tries one reopen, and from the sixth on each
// only pauses 100 ms. Software decoding is not counted.
void VideoLane::try_hardware_recovery(const char* stage, int error) {
    if (!slot_.hardware_active) return;
    ++hardware_failures_;
    if (hardware_failures_ < kHardwareReopenAt) return;
    if (hardware_failures_ == kHardwareReopenAt) {
        OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                 "video hw decode (%s): %d consecutive failures (err=%d), reopening VT decoder to recover "
                 "invalidated session",
                 stage, kHardwareReopenAt, error);
        int err = 0;
        {
            std::lock_guard<ovra::engine::RankedMutex> lock(decoder_lock);
            if (host_.resolve_video_transition(kReopen, kNewGeneration, binding_, &binding_)) {
                deinterlacer_.reset();
                err = reopen();
            } else {
                // A refused transition is treated like a failed reopen: the failure is noted and
                // the pause follows, with the lock already released.
                err = OVRA_ERR_STALE;
            }
        }
        if (err == 0) {
            consecutive_failures_ = 0;
            hardware_failures_ = 0;
            OVRA_LOG(kInfo, ovra::log::kTagPlayer, "video hw decode (%s): VT session reopened, counter reset", stage);
            sleep_hardware_throttle();
            return;
        }
        OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                 "video hw decode (%s): VT reopen failed err=%d, falling through to throttle", stage, err);
        host_.note_decoded_leg_failure();
    }
    sleep_hardware_throttle();
}

void VideoLane::deliver_decoded(AVFrame* frame, uint64_t epoch) {
    if (!VideoDeinterlacer::wants(frame)) {
        // Pictures still held from earlier interlaced input go out first, which keeps the output
        // in order.
        release_deinterlaced(epoch, true);
        process_frame(frame, epoch);
        return;
    }
    if (deinterlacer_.holds_other_input(frame)) release_deinterlaced(epoch, true);
    AVRational time_base = slot_.context->pkt_timebase;
    // A time base without a valid denominator is replaced by 1/1, so the deinterlacer is not given
    // a division by zero.
    if (time_base.den < 1) time_base = AVRational{1, 1};
    if (!deinterlacer_.push(frame, time_base)) {
        // A picture the deinterlacer does not take is shown as it is and not lost.
        process_frame(frame, epoch);
        return;
    }
    release_deinterlaced(epoch, false);
}

void VideoLane::release_deinterlaced(uint64_t epoch, bool end) {
    // Flushing makes the deinterlacer give up what it was holding back for further input. Without
    // it, only pictures that are already finished are pulled.
    if (end) deinterlacer_.flush();
    while (deinterlacer_.pull(filtered_)) {
        process_frame(filtered_, epoch);
        av_frame_unref(filtered_);
    }
}

// Takes one picture through the payload check, startup tracking, the gate, the output ticket, the
// presentation lease, format conversion and the callback. Once begin_video_output has succeeded,
// each way out must call end_output and then dispatch_deferred_seeks.
void VideoLane::process_frame(AVFrame* frame, uint64_t epoch) {
    host_.note_startup_decoded_frame();
    AVRational time_base = slot_.context->pkt_timebase;
    if (time_base.den < 1) time_base.den = 1;
    int32_t format = ovra::compat::pixel_format_from_av(static_cast<AVPixelFormat>(frame->format));
    // Converted only once it goes out: the gate drops many frames of a seek preroll.
    const int32_t converted_format = VideoFormatFallback::target_format(frame);
    // A target of 0 or more is the format the picture will have after conversion, so the gate and
    // the record already use it here.
    if (converted_format >= 0) format = converted_format;
    bool hardware = format == OVRA_PIX_FMT_VIDEOTOOLBOX || format == OVRA_PIX_FMT_HW_SURFACE;
    // Accepts the same two pointers that fill_video_frame_record later reads for a hardware
    // picture.
    bool payload = hardware ? (frame->data[3] || frame->opaque) : frame->data[0] != nullptr;
    // NAN marks a missing timestamp so it is not mistaken for time zero. A pts of 90000 in a
    // 1/90000 time base gives 1.0 s. It is worked out here because frame->pts is overwritten
    // before the gate runs.
    const double raw_pts = frame->pts == AV_NOPTS_VALUE ? NAN : static_cast<double>(frame->pts) * av_q2d(time_base);
    if (!payload || format < 0) {
        // take_trace limits only the log line; the rejection is counted each time.
        if (gate_.take_trace())
            OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                     "video output rejected missing display payload: raw_pts=%.3fs format=%d hw=%d data0=%d data3=%d "
                     "opaque=%d seek_generation=%lld",
                     raw_pts, frame->format, hardware ? 1 : 0, frame->data[0] ? 1 : 0, frame->data[3] ? 1 : 0,
                     frame->opaque ? 1 : 0, static_cast<long long>(host_generation(epoch)));
        host_.note_stale_output_rejected(kRejectedNoPayload);
        return;
    }
    const bool corrupt = (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0;
    // Recorded before the corruption test, so dropped pictures show up in the startup figures as
    // well.
    startup_.note_decoded(raw_pts, now_us(), corrupt, frame->decode_error_flags, frame->interlaced_frame != 0,
                          frame->top_field_first != 0, frame->format);
    if (startup_.drop_corrupt(raw_pts, corrupt, frame->decode_error_flags)) return;
    GateFrameFacts gate_facts;
    gate_facts.decoded_pts = frame->pts;
    gate_facts.pixel_format = format;
    gate_facts.hardware = slot_.hardware_active != 0;
    gate_facts.frame_rate = stream_ ? av_q2d(stream_->avg_frame_rate) : 0.0;
    gate_facts.startup = &startup_;
    gate_facts.binding = &binding_;
    frame->pts = host_.authority_timestamp(frame->pts, &gate_facts.pts_rebuilt);
    // The decision is only a proposal at this point; the gate's own state moves on in
    // commit_delivered, once the host has accepted the frame.
    GateDecision decision = gate_.decide(host_, frame, gate_facts, epoch, stream_index_, time_base);
    if (decision.startup_drop) startup_.note_startup_drop();
    if (decision.held_before_target)
        host_.note_video_held_back(epoch, decision.final_time, frame_seconds(frame->pkt_duration, time_base));
    if (!decision.deliver) return;
    if (!host_.has_callback(ovra::engine::CallbackSlot::kVideoFrame)) {
        host_.note_decoded_leg_failure();
        return;
    }
    if (!host_.accept_video_delivery(epoch, decision.final_time)) return;

    // A seek being admitted keeps the gate shut for a moment, even after it published: a frame
    // of the current epoch waits for it rather than being lost (the end-of-stream drain would
    // miss the tail). A gate found open gets one more try: it may have opened just now.
    uint64_t ticket = 0;
    bool shut = true;
    while (!host_.begin_video_output(epoch, binding_, &ticket)) {
        host_.dispatch_deferred_seeks();
        if (!shut) return;
        shut = host_.wait_out_video_output_gate(epoch);
    }
    // The frame goes out: its plans become current now, against the epoch it was planned on.
    SeekPreroll preroll;
    // The lease covers the last check and the commits together. A frame that finishes a preroll
    // counts only if that preroll is still active and belongs to this epoch. The time plan is
    // committed before the gate, so a refusal leaves the gate as it was.
    bool committed = host_.begin_video_presentation_lease(epoch, binding_);
    if (committed) {
        preroll = host_.seek_preroll();
        if (decision.preroll_done) committed = preroll.active && preroll.generation == epoch;
        committed = committed && host_.commit_video_time(decision.plan);
        if (committed) {
            gate_.commit_delivered(decision);
            if (decision.preroll_done) host_.mark_preroll_lane_done(kVideoLane, epoch, decision.preview);
        }
        host_.end_presentation_lease();
    }
    if (!committed) {
        host_.end_output(ticket);
        host_.dispatch_deferred_seeks();
        return;
    }
    if (decision.preroll_done)
        OVRA_LOG(kInfo, ovra::log::kTagPlayer, "%s: pts=%.3fs target=%.3fs delta=%.3fs",
                 decision.preview ? "seek preroll preview emitted" : "seek preroll video reached target",
                 decision.final_time, preroll.target, decision.final_time - preroll.target);
    startup_.note_output(decision.final_time, now_us());
    if (converted_format >= 0) {
        AVFrame* converted = format_fallback_.convert(frame);
        if (!converted) {
            host_.end_output(ticket);
            host_.dispatch_deferred_seeks();
            return;
        }
        frame = converted;
    }
    VideoFrameFacts facts;
    facts.pixel_format = format;
    facts.pts = decision.final_time;
    facts.duration = frame_seconds(frame->pkt_duration, time_base);
    facts.epoch = epoch;
    facts.field_order = stream_ && stream_->codecpar ? stream_->codecpar->field_order : 0;
    FfiVideoFrame record;
    // The record is filled from uninitialised stack memory, while hdr_cache_ stays with the lane
    // so that constant metadata is serialised once.
    fill_video_frame_record(frame, facts, &hdr_cache_, &record);
    // Has to follow the fill, whose zeroing would wipe the startup trace.
    host_.fill_startup_trace(&record);
    if (gate_.trace_budget() >= 1) trace_color(record.color);
    if (!host_.begin_decoded_frame_dispatch(epoch, decision.final_time)) {
        host_.end_output(ticket);
        host_.dispatch_deferred_seeks();
        return;
    }
    host_.deliver_video(record, binding_);
    host_.end_decoded_frame_dispatch();
    // Set only after a picture has gone to the callback; should_fire_failure treats a lane without
    // output as more likely to need an error.
    output_seen_.store(true);
    // The ticket is given back before deferred seeks are dispatched, so they do not run while this
    // output still counts as in progress.
    host_.end_output(ticket);
    host_.dispatch_deferred_seeks();
}

}  // namespace ovra::decoding
