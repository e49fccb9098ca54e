/*
 * Runs the audio worker: it takes queued packets, paces them, decodes them and hands 16-bit PCM to
 * the host. Each packet goes through handle_packet, decode, receive and deliver under
 * decoder_lock, which is released around waits and most host callbacks that may block. Since a
 * seek, a track change or a close can happen in those gaps, capture() records what the packet
 * belongs to and matches() checks it each time the lock is retaken. Consecutive decoder errors are
 * counted, and at 100 the lane is muted: it goes on consuming packets and answering drains and
 * seeks, so that video does not wait for audio.
 */
#include "core/engine/decoding/audio_lane.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "core/engine/decoding/decode_worker.h"
#include "core/engine/sync_clock.h"
#include "core/include/ovidra_core_media.h"
#include "core/media/log.h"

namespace ovra::decoding {
namespace {

// Three retries after the first send: the fourth EAGAIN for the same packet flushes the decoder.
constexpr int kEagainRetries = 3;
constexpr int kMuteAfterFailures = 100;

using Lock = std::unique_lock<ovra::engine::RankedMutex>;

// A marker has neither data nor size; its pts carries the drain token instead of a time.
bool is_drain_marker(const AVPacket* packet) { return !packet->data && packet->size == 0; }

const char* codec_name(const AVCodecContext* context) {
    return context && context->codec ? context->codec->name : "unknown";
}

}  // namespace

int AudioLane::open(const AVStream* stream, int32_t stream_index, int32_t track, const AudioLaneConfig& config,
                    const char* reason) {
    // Closing first frees the slot and takes stream_index_ to -1. If the open then fails, the lane
    // stays closed, capture() refuses packets, and an earlier mute remains.
    close();
    // Kept also when the open fails: a reopen (a Blu-ray fallback) starts from what was asked.
    config_ = config;
    DecoderOpenRequest request;
    request.stream = stream;
    request.dts_core_only = config.dts_core_only;
    request.codec = config.codec;
    int err = decoder_open(&slot_, request);
    if (err != 0) return err;
    stream_ = stream;
    stream_index_.store(stream_index);
    track_.store(track);
    failures_ = 0;
    emitted_.store(false);
    if (muted_.exchange(false))
        OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                 "audio decoder mute cleared after reopen: reason=%s stream=%d codec=%s", reason ? reason : "unknown",
                 stream_index, codec_name(slot_.context));
    // Set last, when stream, index and track already describe the new decoder.
    decoder_open_.store(true);
    return 0;
}

void AudioLane::close() {
    decoder_open_.store(false);
    // The index becomes invalid before the decoder is freed. The configuration and the mute flag
    // are kept for a later open().
    stream_index_.store(-1);
    decoder_close(&slot_);
    output_.reset();
}

// Moves the open decoder to another stream without a reopen: buffered audio is discarded, while
// the configuration, the track and a mute stay as they are. It refuses unless the lane is open on
// old_index, so a late call cannot redirect a lane that has already moved on.
bool AudioLane::follow_stream(int32_t old_index, int32_t new_index, const AVStream* new_stream) {
    if (!slot_.context || !decoder_open_.load() || stream_index_.load() != old_index || !new_stream) return false;
    avcodec_flush_buffers(slot_.context);
    output_.reset();
    stream_ = new_stream;
    stream_index_.store(new_index);
    failures_ = 0;
    return true;
}

bool AudioLane::begin_transition() {
    uint64_t sequence = transition_sequence_.load();
    if (sequence & 1) return false;
    // Even to odd marks a transition under way. The compare-exchange lets one of two simultaneous
    // callers win; the other gets false.
    return transition_sequence_.compare_exchange_strong(sequence, sequence + 1);
}

void AudioLane::finish_transition() {
    uint64_t sequence = transition_sequence_.load();
    // Does nothing unless a transition is under way. One transition takes 4 to 5 to 6, so a
    // binding captured at 4 fails both during it and afterwards.
    if (sequence & 1) transition_sequence_.store(sequence + 1);
}

bool AudioLane::capture(uint64_t epoch, int32_t serial, Binding* binding) const {
    *binding = {};
    uint64_t transition = transition_sequence_.load();
    // The binding was cleared above, so after a refusal its decoder is null and matches() rejects
    // it too.
    if ((transition & 1) || !slot_.context || stream_index_.load() < 0) return false;
    // The epoch and the queue serial both have to be current; a packet taken before a seek fails
    // here.
    if (epoch != host_.current_epoch() || static_cast<uint32_t>(serial) != queue_.serial.load()) return false;
    // A transition that began during the checks above is caught by this second look.
    if (transition_sequence_.load() != transition) return false;
    *binding = {epoch, static_cast<uint32_t>(serial), slot_.context, transition, stream_index_.load(), track_.load()};
    return true;
}

// Compares each captured value with the present one and reads the transition number twice, so a
// change during the comparison counts as a mismatch. Call it after every stretch without
// decoder_lock, before touching the decoder or trusting the packet.
bool AudioLane::matches(const Binding& b) const {
    uint64_t transition = transition_sequence_.load();
    return b.decoder && !(transition & 1) && slot_.context == b.decoder && host_.current_epoch() == b.epoch &&
           queue_.serial.load() == b.serial && stream_index_.load() == b.stream_index && track_.load() == b.track &&
           transition == b.transition && transition_sequence_.load() == transition;
}

void AudioLane::run() {
    {
        // Lives in an inner scope, so the worker is left, and the packet and frame are released,
        // before the exit line is logged.
        WorkerScope worker(host_, OVRA_WORKER_AUDIO);
        if (!worker.entered()) return;
        OwnedPacket packet;
        OwnedFrame frame;
        if (!allocate_decode_buffers("audio_decode_thread", &packet, &frame)) return;
        frame_ = frame.get();
        OVRA_LOG(kInfo, ovra::log::kTagPlayer, "audio_decode_thread started");
        int32_t serial = 0;
        uint64_t epoch = 0;
        while (next_decode_packet(host_, queue_, packet.get(), &serial, &epoch)) {
            Step step = handle_packet(packet.get(), serial, epoch);
            av_packet_unref(packet.get());
            // handle_packet has returned and its lock is released by now, so a deferred seek does
            // not run while this worker holds decoder_lock.
            host_.dispatch_deferred_seeks();
            if (step == Step::kFatal) break;
        }
        host_.dispatch_deferred_seeks();
        // receive() uses this borrowed pointer; it is cleared before its owner frees the frame.
        frame_ = nullptr;
    }
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "audio_decode_thread exited");
}

// NaN without a timestamp or stream, which the gate lets through. A pts of 90,000 and a duration
// of 1,920 at 1/90,000 end at 1.021 s before normalization.
double AudioLane::packet_end_seconds(const AVPacket* packet) const {
    int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (ts == AV_NOPTS_VALUE || !stream_) return NAN;
    double tb = av_q2d(stream_->time_base);
    double end =
        static_cast<double>(ts) * tb + (packet->duration > 0 ? static_cast<double>(packet->duration) * tb : 0.0);
    return host_.normalize_pts(stream_index_.load(), end);
}

AudioLane::Step AudioLane::handle_packet(AVPacket* packet, int32_t serial, uint64_t epoch) {
    if (!host_.wait_for_presentation_lane(kAudioLane, epoch)) return Step::kNext;
    bool drain = is_drain_marker(packet);
    // A marker without a positive pts uses token 0.
    uint64_t token = drain && packet->pts > 0 ? static_cast<uint64_t>(packet->pts) : 0;
    if (drain) {
        DrainTestFault fault = host_.drain_test_fault(OVRA_WORKER_AUDIO, epoch, token);
        if (fault == DrainTestFault::kStall) return Step::kNext;
        if (fault == DrainTestFault::kReportFailure) {
            host_.note_drain_failed(OVRA_WORKER_AUDIO, epoch, token);
            return Step::kNext;
        }
    }
    // A muted lane still answers drains and completes seek state; otherwise whoever waits for the
    // audio side would go on waiting.
    if (muted_.load()) {
        if (drain) {
            host_.note_drained(OVRA_WORKER_AUDIO, epoch, token);
            return Step::kNext;
        }
        complete_muted_audio_seek_state(epoch, "packet_skip");
        // Logs the 1st, 201st, 401st skipped packet and so on.
        if (muted_packets_++ % 200 == 0)
            OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                     "audio decoder muted: skipping packet (throttle=%d codec=%s) — video continues, audio "
                     "silenced",
                     muted_packets_, codec_name(slot_.context));
        return Step::kNext;
    }
    double end = drain ? NAN : packet_end_seconds(packet);

    Lock lock(decoder_lock);
    Binding binding;
    if (!capture(epoch, serial, &binding)) return Step::kNext;
    // Packets of the previous stream can still be queued after a switch and must not reach the new
    // decoder.
    if (!drain && packet->stream_index != binding.stream_index) return Step::kNext;
    if (!drain) {
        const AudioFormatFacts output = output_facts();
        // The gate can hold for long. Without the lock, others can meanwhile use or replace the
        // decoder, hence the match afterwards. Drain markers skip this, having no end time to
        // compare.
        lock.unlock();
        if (!backpressure_.wait(host_, end, output)) return Step::kNext;
        lock.lock();
        if (!matches(binding)) return Step::kNext;
    }
    bool reopen = false;
    // The first current packet after a seek finds the flush pending and empties the decoder before
    // it is sent, so old frames do not mix with new ones. Completion is reported without the lock,
    // and the binding is then checked again.
    if (host_.begin_lane_flush(kAudioLane, epoch, &reopen)) {
        avcodec_flush_buffers(slot_.context);
        output_.reset();
        failures_ = 0;
        lock.unlock();
        host_.complete_lane_flush(kAudioLane);
        OVRA_LOG(kDebug, ovra::log::kTagPlayer, "audio decoder flushed (seek)");
        lock.lock();
        if (!matches(binding)) return Step::kNext;
    }
    if (!drain && skip_startup_packet(packet, binding)) return Step::kNext;
    return decode(packet, binding, drain, token);
}

bool AudioLane::skip_startup_packet(const AVPacket* packet, const Binding& binding) {
    const SeekPreroll preroll = host_.seek_preroll();
    // A preroll of another epoch says nothing about this packet.
    if (!slot_.context || !preroll.active || preroll.audio_done || preroll.generation != binding.epoch) return false;
    const SyncPolicy policy = host_.sync_policy();
    const AVRational tb = slot_.context->pkt_timebase;
    const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (!policy.audio_emit_after_preroll || !(policy.seek_preroll > 0.0) || tb.num < 1 || tb.den < 1 ||
        ts == AV_NOPTS_VALUE)
        return false;
    const double emit_target = audio_emit_target_seconds(preroll.target, policy);
    const double pts = host_.normalize_pts(binding.stream_index, static_cast<double>(ts) * av_q2d(tb));
    const double dur = packet->duration > 0 ? static_cast<double>(packet->duration) * av_q2d(tb) : 0.0;
    // With an emit target of 10.0, a packet covering 9.90 to 9.92 is skipped before decoding. One
    // that reaches the target is decoded, and deliver() trims its frames.
    if (!(pts + dur + kPrerollEpsilonSeconds < emit_target)) return false;
    ++preroll_skips_;
    if (!emitted_.load() && (preroll_skips_ <= 2 || preroll_skips_ % 25 == 0))
        OVRA_LOG(kInfo, ovra::log::kTagPlayer,
                 "seek preroll: skip startup audio packet pts=%.3fs emit_target=%.3fs (throttle=%d)", pts, emit_target,
                 preroll_skips_);
    return true;
}

AudioLane::Step AudioLane::decode(AVPacket* packet, const Binding& binding, bool drain, uint64_t token) {
    const CodecBackend& codec = config_.codec ? *config_.codec : ffmpeg_codec_backend();
    for (int attempt = 1;; ++attempt) {
        // begin and end enclose the send alone. end follows before any result is examined, so each
        // accepted begin is closed on every path.
        if (drain && !host_.begin_drain_input(OVRA_WORKER_AUDIO, binding.epoch, token)) return Step::kNext;
        int err = codec.send(slot_.context, drain ? nullptr : packet);
        if (drain) host_.end_drain_input();
        // The decoder takes no input until its output is fetched, so frames are received first and
        // the same packet is sent again.
        if (err == AVERROR(EAGAIN)) {
            if (attempt > kEagainRetries) {
                // Frames still buffered are lost with the packet. A drain can no longer complete
                // then and is reported as failed.
                avcodec_flush_buffers(slot_.context);
                OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                         "audio decoder send EAGAIN retry limit reached, flushed decoder and dropped packet "
                         "attempts=%d",
                         attempt);
                if (drain) host_.note_drain_failed(OVRA_WORKER_AUDIO, binding.epoch, token);
                return Step::kNext;
            }
            OVRA_LOG(kDebug, ovra::log::kTagPlayer,
                     "audio decoder send returned EAGAIN, draining before retry attempt=%d/%d", attempt,
                     kEagainRetries);
            bool finished = false;
            if (receive(binding, drain, token, &finished) == Step::kFatal) return Step::kFatal;
            // finished covers end of stream, an error and a stale binding; matches() also catches
            // receive() leaving because the serial changed. In either case the packet is not sent
            // again.
            if (finished || !matches(binding)) return Step::kNext;
            continue;
        }
        // End of file from send is no failure: the decoder is already draining, and receive()
        // below collects what remains.
        if (err < 0 && err != AVERROR_EOF) {
            // A failed drain goes to its requester and does not count toward the mute.
            if (drain) {
                host_.note_drain_failed(OVRA_WORKER_AUDIO, binding.epoch, token);
                return Step::kNext;
            }
            return on_failure("send", err, binding.epoch);
        }
        bool finished = false;
        return receive(binding, drain, token, &finished);
    }
}

// Does for a muted lane what decoding would have done for a seek: takes the pending flush and
// marks the audio preroll done. Its callers hold no decoder_lock.
void AudioLane::complete_muted_audio_seek_state(uint64_t epoch, const char* reason) {
    const char* why = reason ? reason : "unknown";
    bool reopen = false;
    if (host_.begin_lane_flush(kAudioLane, epoch, &reopen)) {
        output_.reset();
        host_.complete_lane_flush(kAudioLane);
        OVRA_LOG(kDebug, ovra::log::kTagPlayer, "audio decoder muted: consumed audio flush (%s)", why);
    }
    // No frame will come that could reach the seek target, so without this the preroll would keep
    // waiting for audio.
    if (host_.mark_preroll_lane_done(kAudioLane, epoch, false))
        OVRA_LOG(kWarning, ovra::log::kTagPlayer, "audio decoder muted: seek-preroll audio marked done (%s)", why);
    host_.clear_output_catchup();
}

// Called with decoder_lock held; returns with it held.
AudioLane::Step AudioLane::on_failure(const char* stage, int error, uint64_t epoch) REQUIRES(decoder_lock) {
    // The first letter of stage tells send from receive, so callers must pass one of those two
    // words.
    const bool send = stage[0] == 's';
    if (config_.bluray_disc &&
        host_.try_audio_startup_fallback(send ? "decoder_send_failed" : "decoder_receive_failed", error)) {
        failures_ = 0;
        return Step::kNext;
    }
    ++failures_;
    // The count must be exactly 100 and the flag not yet set, so the muting steps run once until a
    // reopen clears the flag.
    if (failures_ == kMuteAfterFailures && !muted_.exchange(true)) {
        if (send)
            OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                     "audio decoder persistent failure (codec=%s failures=%d), muting audio chain — player "
                     "continues video, audio silenced until reopen",
                     codec_name(slot_.context), failures_);
        else
            OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                     "audio decoder persistent failure on receive (codec=%s failures=%d), muting audio chain — "
                     "player continues video",
                     codec_name(slot_.context), failures_);
        // The seek state is completed through host calls, which are made without the decoder lock.
        decoder_lock.unlock();
        complete_muted_audio_seek_state(epoch, send ? "send_failure" : "receive_failure");
        decoder_lock.lock();
    }
    if (should_fire_failure()) {
        OVRA_LOG(kError, ovra::log::kTagPlayer,
                 "audio decoder %s failed repeatedly before first frame: codec=%s failures=%d ret=%d", stage,
                 codec_name(slot_.context), failures_, error);
        host_.fire_error(OVRA_ERR_DRAIN, send ? "audio decoder send failed" : "audio decoder receive failed");
        return Step::kFatal;
    }
    // From the 100th failure on, the single mute message stands in for a line per error.
    if (failures_ < kMuteAfterFailures) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(error, text, sizeof text);
        OVRA_LOG(kError, ovra::log::kTagPlayer, "audio decoder %s failed: %s (%d)", stage, text, error);
    }
    return Step::kNext;
}

// Only WMA Pro fails for good this early, and only while the host has heard nothing and the
// medium is no Blu-ray (whose audio has fallbacks of its own).
bool AudioLane::should_fire_failure() {
    return failures_ >= 3 && slot_.context && slot_.context->codec_id == AV_CODEC_ID_WMAPRO &&
           !host_.first_audible_reported() && !host_.sync_policy().bluray;
}

AudioLane::Step AudioLane::receive(const Binding& binding, bool drain, uint64_t token, bool* finished)
    REQUIRES(decoder_lock) {
    const CodecBackend& codec = config_.codec ? *config_.codec : ffmpeg_codec_backend();
    while (!host_.aborting()) {
        // Leaves finished false; decode() notices the change through its own match before it would
        // resend.
        if (queue_.serial.load() != binding.serial || !slot_.context) return Step::kNext;
        if (host_.residual_audio_gate_closed()) {
            // The wait releases the lock, so the decoder may have been replaced when it ends; a
            // stale binding stops here before the next receive call.
            decoder_lock.unlock();
            const bool go_on = host_.wait_residual_audio_gate();
            decoder_lock.lock();
            if (!go_on || !matches(binding)) {
                *finished = true;
                return Step::kNext;
            }
        }
        int err = codec.receive(slot_.context, frame_);
        if (err == AVERROR_EOF) {
            OVRA_LOG(kInfo, ovra::log::kTagPlayer, "audio decoder drained");
            if (drain) host_.note_drained(OVRA_WORKER_AUDIO, binding.epoch, token);
            *finished = true;
            return Step::kNext;
        }
        // The normal end: every frame available so far has been taken and the decoder wants
        // another packet.
        if (err == AVERROR(EAGAIN)) return Step::kNext;
        if (err < 0) {
            *finished = true;
            if (drain) {
                host_.note_drain_failed(OVRA_WORKER_AUDIO, binding.epoch, token);
                return Step::kNext;
            }
            return on_failure("receive", err, binding.epoch);
        }
        bool still_bound = deliver(frame_, binding);
        // Released whatever deliver() did with it, since the same frame object is used for the
        // next receive.
        av_frame_unref(frame_);
        if (!still_bound) {
            *finished = true;
            return Step::kNext;
        }
        // One decoded frame ends the run of failures, even if deliver() dropped it; 99 errors
        // followed by a frame start again at 0.
        failures_ = 0;
    }
    return Step::kNext;
}

// Called with decoder_lock held; returns with it held. false: the binding went stale.
bool AudioLane::deliver(AVFrame* frame, const Binding& binding) REQUIRES(decoder_lock) {
    AVRational tb = slot_.context->pkt_timebase;
    bool has_pts = frame->pts != AV_NOPTS_VALUE && tb.den > 0;
    double raw = has_pts ? static_cast<double>(frame->pts) * av_q2d(tb) : 0.0;
    bool reject = false;
    // The host may replace the time here, which then counts as valid even if the frame had none.
    if (host_.audio_pts_fault(binding.epoch, &reject, &raw)) {
        has_pts = true;
        if (reject) {
            decoder_lock.unlock();
            host_.hold_rejected_audio(binding.epoch);
            decoder_lock.lock();
            return matches(binding);
        }
    }
    LaneTime time = host_.audio_time(binding.stream_index, has_pts, raw);
    // True although the frame is dropped: the result speaks of the binding, so receive() goes on
    // with the next frame.
    if (!time.valid || !std::isfinite(time.seconds)) return true;

    double end = time.seconds;
    // 1,024 samples at 48,000 add 21.3 ms. Without a usable count or rate, the start serves as the
    // end.
    if (frame->nb_samples >= 1 && frame->sample_rate >= 1)
        end += static_cast<double>(frame->nb_samples) / frame->sample_rate;
    const AudioFormatFacts output = output_facts();
    decoder_lock.unlock();
    // The second wait runs only if the gate let the frame pass.
    bool go_on = backpressure_.wait(host_, end, output) &&
                 host_.wait_while_audio_pacing_consumer_wait(binding.epoch, binding.serial);
    decoder_lock.lock();
    // Tested before go_on, because a stale binding must end receive() while a refused frame is
    // merely skipped.
    if (!matches(binding)) return false;
    if (!go_on || !host_.has_callback(ovra::engine::CallbackSlot::kAudioFrame)) return true;

    OutputFormat format = choose_output_format(frame->ch_layout.nb_channels, frame->sample_rate, config_.bluray_disc);
    if (config_.bluray_disc)
        format.channels = host_.audio_output_channels(frame->ch_layout.nb_channels, format.channels);
    Pcm pcm;
    // Converted before trimming, because the cut is counted in samples at the output rate.
    if (!output_.convert(frame, format, &pcm)) return true;
    double pts = time.seconds;
    SeekPreroll preroll = host_.seek_preroll();
    if (preroll.active && !preroll.audio_done && preroll.generation == binding.epoch &&
        host_.current_epoch() == binding.epoch) {
        PrerollTrim trim = trim_to_preroll(pts, pcm.samples, format.rate, preroll.target);
        if (trim.drop) return true;
        // Two bytes per sample and channel: a cut of 960 stereo samples moves the start by 3,840
        // bytes.
        int cut_bytes = trim.cut_samples * format.channels * 2;
        pcm.data += cut_bytes;
        pcm.bytes -= cut_bytes;
        pcm.samples -= trim.cut_samples;
        OVRA_LOG(kInfo, ovra::log::kTagPlayer,
                 "seek preroll audio reached target: pts=%.2fs target=%.2fs trimmed=%d samples", pts, preroll.target,
                 trim.cut_samples);
        pts = trim.pts;
        // If the host does not accept this as the end of the audio preroll, the frame is dropped
        // instead of being sent for a seek that has moved on.
        if (!host_.mark_preroll_lane_done(kAudioLane, binding.epoch, false)) return true;
    }
    decoder_lock.unlock();
    const bool released = host_.wait_for_video_preroll_release(pts, emitted_.load());
    decoder_lock.lock();
    if (!matches(binding)) return false;
    if (!released) return true;
    uint64_t ticket = 0;
    // From here on each path must give the ticket back through end_output, including the failed
    // allocation.
    if (!host_.begin_output(kAudioLane, binding.epoch, &ticket)) return true;
    ovra_sync_update_audio_clock_from_decode(host_.clock(), pts);
    emitted_.store(true);
    // The callback runs without decoder_lock, when a close or flush may reset the converter behind
    // pcm. The record therefore points to a copy, which stays valid until deliver_audio returns
    // and is then freed.
    auto* copy = static_cast<int16_t*>(av_malloc(static_cast<size_t>(pcm.bytes)));
    if (!copy) {
        OVRA_LOG(kError, ovra::log::kTagPlayer, "audio callback snapshot allocation failed: %d bytes", pcm.bytes);
        host_.end_output(ticket);
        return true;
    }
    std::memcpy(copy, pcm.data, static_cast<size_t>(pcm.bytes));
    FfiAudioFrame record{};
    record.samples = copy;
    record.size_bytes = pcm.bytes;
    record.sample_rate = format.rate;
    record.channels = format.channels;
    record.sample_format = 1;
    record.pts = pts;
    // Taken from the binding, not from the present state, so the record names the transition, seek
    // and stream its samples were decoded for.
    record.transition_sequence = binding.transition;
    record.seek_generation = host_generation(binding.epoch);
    record.stream_index = binding.stream_index;
    record.track_index = binding.track;
    decoder_lock.unlock();
    host_.deliver_audio(record);
    decoder_lock.lock();
    av_free(copy);
    host_.end_output(ticket);
    // The callback ran unlocked, so the binding is checked once more before receive() touches the
    // decoder again.
    return matches(binding);
}

}  // namespace ovra::decoding
