/*
 * Hands compressed video packets straight to the host's callback, together with the hvcC and dvcC
 * configuration they need. run_bypass_packet holds one packet and calls dispatch_once until it is
 * delivered, dropped or overtaken by a seek, waiting between attempts for a shut output gate, a
 * rebind or a refusal to clear. One attempt opens a dispatch frame and an output callback, asks
 * the lane for admission, builds and checks the record, calls the host and closes both again. The
 * player's BypassConfig carries the configuration, its generation and the landing epoch from
 * packet to packet. A StallClock bounds the retries, and pausing restarts it.
 */
#include "core/engine/dolby_vision/compressed_dv_bypass.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "core/engine/callback_registry.h"
#include "core/engine/dolby_vision/compressed_dv_actions.h"
#include "core/engine/dolby_vision/compressed_dv_bounds.h"
#include "core/engine/player.h"
#include "core/engine/presentation_lease.h"
#include "core/engine/seek_continuity.h"
#include "core/engine/video_content_notes.h"
#include "core/media/log.h"

namespace ovra::engine::dv {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// The fixed part of an hvcC record: byte 22 is the number of arrays and the arrays start at offset
// 23, so a record of exactly this size carries no parameter sets.
constexpr int32_t kBareHvccBytes = 23;
constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;
constexpr auto kBackoffSlice = std::chrono::milliseconds(4);

// 64-bit FNV-1a. Null or empty input gives the offset basis. The configuration comparison below
// works on the bytes, not on this hash.
uint64_t fnv1a(const uint8_t* bytes, int64_t length) {
    uint64_t hash = kFnvOffset;
    if (!bytes || length < 1) return hash;
    for (int64_t i = 0; i < length; ++i) {
        hash ^= bytes[i];
        hash *= kFnvPrime;
    }
    return hash;
}

uint32_t be16(const uint8_t* b) { return static_cast<uint32_t>(b[0]) << 8 | b[1]; }

// A marker has neither data nor size, and its pts carries the drain token instead of a time.
bool is_drain_marker(const AVPacket* packet) { return !packet->data && packet->size == 0; }

const AVStream* video_stream(OvraPlayer* p) {
    const AVFormatContext* format = p->demuxer.open.format;
    const int32_t index = p->video_stream.load();
    if (!format || index < 0 || index >= static_cast<int32_t>(format->nb_streams)) return nullptr;
    return format->streams[index];
}

bool stale(OvraPlayer* p, int32_t serial, uint64_t epoch) {
    return epoch != static_cast<uint64_t>(p->seek_epoch.load()) ||
           static_cast<uint32_t>(serial) != p->video_queue.serial.load();
}

// Step a: the packet is dropped and the road left.
bool must_leave(OvraPlayer* p, int32_t serial, uint64_t epoch) {
    // The state is read once, so the three comparisons below look at the same value.
    const uint32_t state = p->state.load();
    return p->abort_requested.load() || p->seek_requested.load() || stale(p, serial, epoch) ||
           !p->dv.bypass_armed.load() || state == OVRA_STATE_STOPPED || state == OVRA_STATE_COMPLETED ||
           state == OVRA_STATE_ERROR;
}

double seconds(int64_t ticks, AVRational base) { return static_cast<double>(ticks) * av_q2d(base); }

// The presentation class under a presentation lease: 1 before the seek target, 2 the landing
// packet, 0 otherwise.
uint8_t ovra_classify_compressed_video_presentation_locked(OvraPlayer* p, uint64_t epoch, double pts, double duration) {
    if (!std::isfinite(pts) || epoch != static_cast<uint64_t>(p->seek_epoch.load())) return 0;
    const decoding::SeekPreroll preroll = p->lanes.host.seek_preroll();
    if (!preroll.active || preroll.generation != epoch || preroll.video_done) return 0;
    double end = pts;
    if (std::isfinite(duration) && duration > 0.0 && std::isfinite(pts + duration)) end = pts + duration;
    // One millisecond of tolerance absorbs rounding. With a target of 10.0, a picture at 9.95
    // lasting 0.04 ends at 9.99 and is class 1, while one at 9.98 ends at 10.02 and lands. Without
    // a usable duration the end is the pts itself.
    if (end + 0.001 < preroll.target) return 1;
    // Only the first delivered packet to reach the target is the landing. note_delivered then
    // records the epoch, and later packets get 0.
    return p->dv.config.landing_epoch == epoch ? 0 : 2;
}

bool ovra_commit_bypass_config_identity(OvraPlayer* p, FfiCompressedVideoPacket* record) {
    BypassConfig& c = p->dv.config;
    // A size without its pointer, a negative hvcC size or an oversized dvcC is refused before
    // anything is compared or copied. The caller fires an error for this just as for a failed
    // allocation.
    if (record->hvcc_size < 0 || record->dvcc_size > OVRA_DOVI_DVCC_BYTES || (record->hvcc_size > 0 && !record->hvcc) ||
        (record->dvcc_size > 0 && !record->dvcc))
        return false;
    // Nothing matches until a first commit, so the first packet starts a new generation. After
    // that, only changed bytes or coded dimensions do.
    const bool same =
        c.committed && c.hvcc_size == record->hvcc_size &&
        (record->hvcc_size == 0 || std::memcmp(c.hvcc, record->hvcc, static_cast<size_t>(record->hvcc_size)) == 0) &&
        c.dvcc_size == record->dvcc_size &&
        (record->dvcc_size == 0 || std::memcmp(c.dvcc, record->dvcc, record->dvcc_size) == 0) &&
        c.coded_width == record->coded_width && c.coded_height == record->coded_height;
    if (!same) {
        // The new copy is made before the old one is freed, so a failed allocation leaves the
        // previous identity whole.
        uint8_t* copy = nullptr;
        if (record->hvcc_size > 0) {
            copy = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(record->hvcc_size)));
            if (!copy) return false;
            std::memcpy(copy, record->hvcc, static_cast<size_t>(record->hvcc_size));
        }
        av_free(c.hvcc);
        c.hvcc = copy;
        c.hvcc_size = record->hvcc_size;
        c.hvcc_hash = fnv1a(copy, c.hvcc_size);
        std::memset(c.dvcc, 0, sizeof c.dvcc);
        if (record->dvcc_size > 0) std::memcpy(c.dvcc, record->dvcc, record->dvcc_size);
        c.dvcc_size = record->dvcc_size;
        c.dvcc_hash = fnv1a(c.dvcc, c.dvcc_size);
        c.coded_width = record->coded_width;
        c.coded_height = record->coded_height;
        c.committed = true;
        ++c.generation;
        OVRA_LOG(kInfo, ovra::log::kTagPlayer,
                 "bypass config generation -> %llu (hvcC=%d/%016llx dvcC=%d/%016llx coded=%dx%d)",
                 static_cast<unsigned long long>(c.generation), c.hvcc_size,
                 static_cast<unsigned long long>(c.hvcc_hash), static_cast<int>(c.dvcc_size),
                 static_cast<unsigned long long>(c.dvcc_hash), c.coded_width, c.coded_height);
    }
    // Also set when nothing changed, so packets with the same configuration carry the same
    // generation.
    record->config_generation = c.generation;
    return true;
}

// The hvcC to use for the packet, examining (and once normalising) a bare record. false: drop.
bool admit_hvcc(OvraPlayer* p, const AVStream* stream, const AVPacket* packet, const uint8_t** hvcc, int32_t* size) {
    BypassConfig& c = p->dv.config;
    // A record rebuilt from an earlier keyframe takes the place of the stream's extradata from
    // then on.
    const bool overridden = c.override_hvcc != nullptr;
    *hvcc = overridden ? c.override_hvcc : stream->codecpar->extradata;
    *size = overridden ? c.override_size : stream->codecpar->extradata_size;
    const bool keyframe = packet->flags & AV_PKT_FLAG_KEY;
    const int32_t admission = ovra_classify_bypass_hvcc_admission(*hvcc, *size, keyframe, c.examined);
    // A bare record on a packet that is no keyframe: the packet is dropped. The examined flag
    // stays as it was, so the next keyframe can still supply the parameter sets.
    if (admission == 1) return false;
    // Set before the rebuild, so a failed rebuild is not repeated. The next keyframe with the same
    // bare record is classified 3.
    c.examined = true;
    if (admission != 2) return true;
    uint8_t* rebuilt = nullptr;
    int32_t rebuilt_size = 0;
    const int err = ovra_rebuild_hvcc_from_access_unit(stream->codecpar, packet, &rebuilt, &rebuilt_size);
    if (err == 0 && ovra_bypass_hvcc_is_complete(rebuilt, rebuilt_size)) {
        OVRA_LOG(kInfo, ovra::log::kTagPlayer,
                 "bypass extradata normalized: in-band VPS/SPS/PPS lifted into hvcC (%d -> %d bytes)", *size,
                 rebuilt_size);
        // The configuration takes ownership of the rebuilt buffer and the record only borrows it,
        // so it is not freed here.
        c.override_hvcc = rebuilt;
        c.override_size = rebuilt_size;
        *hvcc = rebuilt;
        *size = rebuilt_size;
        return true;
    }
    av_free(rebuilt);
    OVRA_LOG(kWarning, ovra::log::kTagPlayer,
             "bypass extradata normalization rejected: sync sample carries no complete VPS/SPS/PPS (err=%d)", err);
    // The bare record goes on, and dispatch_once then rejects it as incomplete and reports the
    // failure, which a silent drop would hide.
    return true;
}

enum class Step { kDone, kStop, kRetry, kRebind, kBackoff, kGateShut };

Step after_refusal(int32_t admission) {
    if (admission == 2) return Step::kRebind;
    if (admission == 0) return Step::kBackoff;
    // An answer that asks for neither a rebind nor a backoff ends the work on this packet, without
    // another attempt.
    return Step::kDone;
}

// Ends the output callback and the frame, then runs the seeks asked from inside.
struct OutputWindow {
    OvraPlayer* p;
    OvraCallbackDispatchFrame* frame;
    uint64_t ticket = 0;
    bool output = false;
    // There is no destructor, so each return after the window is created has to call this. The
    // order matters: the output callback ends first, then the frame, and the deferred seek runs
    // only when both are closed.
    void close() {
        if (output) end_output_callback(p, ticket);
        output = false;
        if (frame->active) ovra_end_callback_dispatch(frame);
        dispatch_deferred_output_seek(p);
    }
};

void report_platform_failure(OvraPlayer* p, const char* text) {
    // The typed lane is offered the failure first. Only if it does not take it does the failure
    // count against the untyped bypass.
    if (ovra_compressed_dv_note_core_system_leg_failure(p) != 1)
        ovra_note_compressed_lane_presentation_failure(p, text);
}

void note_delivered(OvraPlayer* p, uint64_t epoch, const OvraVideoTsBinding& binding,
                    const FfiCompressedVideoPacket& r) {
    note_video_terminal_frame(p, epoch, binding);
    // A picture before the seek target is noted only as a candidate for an empty tail. It neither
    // counts as delivered content nor completes the landing.
    if (r.presentation_class == OVRA_PRESENTATION_BEFORE_SEEK_TARGET) {
        note_video_empty_tail_candidate(p, epoch, binding, r.pts, r.duration);
        return;
    }
    note_video_content_delivered(p, epoch, binding, r.pts, r.duration);
    if (r.presentation_class != OVRA_PRESENTATION_SEEK_LANDING) return;
    // Recorded even if the lease below is refused, so no second packet of this epoch is classed as
    // the landing. The preroll itself is marked done only under the lease.
    p->dv.config.landing_epoch = epoch;
    if (begin_presentation_lease(p, epoch, nullptr)) {
        p->lanes.host.mark_preroll_lane_done(decoding::kVideoLane, epoch, false);
        end_presentation_lease(p);
    }
}

// Steps d to p for one attempt.
Step dispatch_once(OvraPlayer* p, AVPacket* packet, uint64_t epoch) {
    const AVStream* stream = video_stream(p);
    if (!stream || !packet->data || packet->size < 1) return Step::kDone;
    OvraCallbackDispatchFrame frame;
    if (!begin_callback_dispatch(p, &frame, DispatchMode::kNormal)) return Step::kDone;
    OutputWindow window{p, &frame};
    const FfiCoreCallbacks& callbacks = frame_callbacks(frame);
    if (!callbacks.on_compressed_video_packet) {
        // Closed before the report, because the report can open a dispatch frame of its own.
        window.close();
        report_platform_failure(p, "compressed_callback_unavailable");
        return Step::kDone;
    }
    // On refusal window.output is still false, so close ends the frame without ending an output
    // callback that never began.
    if (!begin_output_callback(p, epoch, nullptr, &window.ticket)) {
        window.close();
        return Step::kGateShut;
    }
    window.output = true;
    // Captured before the host is called, so the notes made after delivery use the binding that
    // was current at dispatch.
    const OvraVideoTsBinding binding = ovra_video_ts_authority_capture_binding(p);
    // Asked before the configuration is touched, so a refused packet neither uses up the one
    // rebuild nor changes the generation.
    int32_t admission = ovra_compressed_dv_packet_dispatch_admission(p);
    if (admission != 1) {
        window.close();
        return after_refusal(admission);
    }
    FfiCompressedVideoPacket record{};
    if (!admit_hvcc(p, stream, packet, &record.hvcc, &record.hvcc_size)) {
        window.close();
        return Step::kDone;
    }
    const AVRational base = stream->time_base;
    record.data = packet->data;
    record.size = packet->size;
    // A missing pts becomes 0.0 but a missing dts becomes NAN, so only the dts shows the host that
    // it was absent. A pts of 90000 in a 1/90000 time base is 1.0 second.
    record.pts = packet->pts == AV_NOPTS_VALUE ? 0.0 : seconds(packet->pts, base);
    record.dts = packet->dts == AV_NOPTS_VALUE ? NAN : seconds(packet->dts, base);
    record.duration = packet->duration > 0 ? seconds(packet->duration, base) : 0.0;
    record.keyframe = (packet->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
    // The lease is held only for the classification, which reads the preroll state, and is given
    // back before the host is called.
    if (!begin_presentation_lease(p, epoch, nullptr)) {
        window.close();
        return Step::kDone;
    }
    record.presentation_class =
        ovra_classify_compressed_video_presentation_locked(p, epoch, record.pts, record.duration);
    end_presentation_lease(p);
    // One less than the epoch and never negative: epochs 0 and 1 give 0, epoch 5 gives 4.
    record.seek_generation = epoch > 1 ? static_cast<int64_t>(epoch) - 1 : 0;
    // The record points into this array, so its dvcC is valid only until this function returns.
    // The commit keeps a copy of its own.
    uint8_t dvcc[OVRA_DOVI_DVCC_BYTES];
    size_t dovi_size = 0;
    const uint8_t* dovi = av_stream_get_side_data(stream, AV_PKT_DATA_DOVI_CONF, &dovi_size);
    if (ovra_serialize_dovi_profile5_dvcc(dovi, dovi_size, dvcc) == 1) {
        record.dvcc = dvcc;
        record.dvcc_size = OVRA_DOVI_DVCC_BYTES;
    }
    record.coded_width = stream->codecpar->width;
    record.coded_height = stream->codecpar->height;
    // The host gets a packet only with a dvcC, a complete hvcC and positive dimensions. A failed
    // dvcC serialization leaves the pointer null and ends here too.
    if (!record.dvcc || !ovra_bypass_hvcc_is_complete(record.hvcc, record.hvcc_size) || record.coded_width < 1 ||
        record.coded_height < 1) {
        OVRA_LOG(kError, ovra::log::kTagPlayer,
                 "strict-P5 bypass config rejected before dispatch (hvcC=%p/%d dvcC=%p/%d coded=%dx%d)",
                 static_cast<const void*>(record.hvcc), record.hvcc_size, static_cast<const void*>(record.dvcc),
                 static_cast<int>(record.dvcc_size), record.coded_width, record.coded_height);
        window.close();
        report_platform_failure(p, "strict_p5_config_rejected_before_dispatch");
        return Step::kDone;
    }
    if (!ovra_commit_bypass_config_identity(p, &record)) {
        OVRA_LOG(kError, ovra::log::kTagPlayer, "compressed config identity commit failed");
        window.close();
        ovra_fire_error(p, OVRA_ERR_NO_MEMORY, "compressed video config identity allocation failed");
        return Step::kDone;
    }
    ovra_compressed_dv_note_packet_identity(p, record.seek_generation, record.config_generation);
    // Asked again because the lane has now been told the packet's seek and configuration
    // generations.
    admission = ovra_compressed_dv_packet_dispatch_admission(p);
    if (admission != 1) {
        window.close();
        return after_refusal(admission);
    }
    const int64_t pts_us = std::isfinite(record.pts) ? std::llround(record.pts * 1e6) : 0;
    if (!ovra_compressed_dv_note_frame_dispatch(p, 1, record.seek_generation, record.config_generation, pts_us)) {
        window.close();
        // The failed note does not say why, so the admission is read again to choose between a
        // rebind, a backoff and giving up.
        return after_refusal(ovra_compressed_dv_packet_dispatch_admission(p));
    }
    ovra_compressed_dv_note_current_frame_presentation_disposition(p, record.presentation_class);
    // Without sound the clock starts with the first picture the host gets (sync_clock.h).
    sync_note_picture(&p->clock, record.pts);
    callbacks.on_compressed_video_packet(p, &record, callbacks.user_data);
    const int32_t outcome = ovra_compressed_dv_end_frame_dispatch(p);
    // Only outcome 1 counts as delivered. The notes are made before the window closes, so they
    // come before any deferred seek that close starts.
    if (outcome == 1) note_delivered(p, epoch, binding, record);
    window.close();
    // Outcomes 2 and 4 send the same packet through another attempt. Any other outcome finishes
    // it.
    if (outcome == 2) return Step::kRebind;
    if (outcome == 4) return Step::kBackoff;
    return Step::kDone;
}

}  // namespace

// 0 means complete, 1 a bare record without a keyframe, 2 a bare record on a keyframe that may be
// rebuilt, and 3 use as it is. Null or malformed records also give 3, so they are not held back
// here.
int32_t ovra_classify_bypass_hvcc_admission(const uint8_t* hvcc, int32_t size, bool keyframe, bool examined) {
    if (ovra_bypass_hvcc_is_complete(hvcc, size)) return 0;
    if (!hvcc || size != kBareHvccBytes || hvcc[0] != 1 || hvcc[22] != 0) return 3;
    if (!keyframe) return 1;
    return examined ? 3 : 2;
}

bool ovra_bypass_hvcc_is_complete(const uint8_t* hvcc, int32_t size) {
    if (!hvcc || size < kBareHvccBytes || hvcc[0] != 1) return false;
    const uint32_t arrays = hvcc[22];
    // 26 bytes are the 23 fixed ones plus one 3-byte array header, the least that a record with an
    // array can have.
    if (arrays == 0 || size < 26) return false;
    const uint8_t* end = hvcc + size;
    const uint8_t* at = hvcc + kBareHvccBytes;
    bool vps = false, sps = false, pps = false;
    for (uint32_t a = 0; a < arrays; ++a) {
        if (end - at < 3) return false;
        // An array header is a type in the low six bits and a 16-bit count. Each unit after it has
        // a 16-bit length, and the room left is checked before each read.
        const uint32_t type = at[0] & 0x3f;
        const uint32_t count = be16(at + 1);
        at += 3;
        if (count == 0) return false;
        for (uint32_t n = 0; n < count; ++n) {
            if (end - at < 2) return false;
            const uint32_t length = be16(at);
            at += 2;
            // An HEVC unit header takes two bytes, so a shorter unit can't be valid.
            if (length < 2 || static_cast<uint32_t>(end - at) < length) return false;
            // The unit's own type must agree with its array: a first byte of 0x40 shifted right by
            // one gives 32, a VPS.
            if (((at[0] >> 1) & 0x3f) != type) return false;
            at += length;
        }
        vps |= type == 32;
        sps |= type == 33;
        pps |= type == 34;
    }
    // Types 32, 33 and 34 (VPS, SPS, PPS) must all be present and the arrays must fill the record
    // exactly. Other types may appear as long as they are well formed.
    return at == end && vps && sps && pps;
}

int32_t ovra_wait_for_bypass_dispatch_rejection_backoff(OvraPlayer* p, uint32_t rejections) {
    // 1 means the wait is over, 0 that an abort or a seek request cut it short.
    if (rejections == 0) return 1;
    const auto deadline = std::chrono::system_clock::now() +
                          std::chrono::milliseconds(ovra_bypass_dispatch_rejection_backoff_milliseconds(rejections));
    auto ended = [&] { return p->abort_requested.load() || p->seek_requested.load(); };
    Lock lock(p->state_lock);
    // In short slices: a seek publication does not signal the state condition.
    while (!ended()) {
        const auto now = std::chrono::system_clock::now();
        if (now >= deadline) return 1;
        // The lock is released while waiting. Each slice lasts at most 4 ms, so a seek request
        // that signals nothing is noticed about that soon.
        p->state_cond.wait_until(lock, std::min(deadline, now + kBackoffSlice), ended);
    }
    return 0;
}

bool run_bypass_packet(OvraPlayer* p, AVPacket* packet, int32_t serial, uint64_t epoch) {
    // Staleness is reported only on entry, with 1 for the epoch and 2 for the serial. A packet
    // overtaken later is dropped through must_leave without a report.
    if (epoch != static_cast<uint64_t>(p->seek_epoch.load())) {
        note_stale_decoder_output_rejected(p, 1);
        return true;
    }
    if (static_cast<uint32_t>(serial) != p->video_queue.serial.load()) {
        note_stale_decoder_output_rejected(p, 2);
        return true;
    }
    decoding::LaneHost& host = p->lanes.host;
    const bool marker = is_drain_marker(packet);
    // A positive pts is the token itself, so 7 stays 7. Zero, negative and missing values become
    // 0.
    const uint64_t token = marker && packet->pts > 0 ? static_cast<uint64_t>(packet->pts) : 0;
    if (marker) {
        // A stall swallows the marker without noting the drain. The reported failure is the one
        // path on which this function returns false.
        const decoding::DrainTestFault fault = host.drain_test_fault(OVRA_WORKER_VIDEO, epoch, token);
        if (fault == decoding::DrainTestFault::kStall) return true;
        if (fault == decoding::DrainTestFault::kReportFailure) return false;
    }
    uint32_t rejections = 0;
    StallClock stall;
    for (;;) {
        if (must_leave(p, serial, epoch)) return true;
        if (p->state.load() == OVRA_STATE_PAUSED) {
            host.wait_while_paused();
            // Time spent paused must not count as a stall, so the clock starts afresh before the
            // packet is checked again.
            stall.restart();
            continue;
        }
        if (marker) {
            // The marker never reaches the host. The drain is noted only if the lane host accepts
            // it for this epoch and token, and the marker is finished either way.
            if (host.begin_drain_input(OVRA_WORKER_VIDEO, epoch, token)) {
                host.end_drain_input();
                host.note_drained(OVRA_WORKER_VIDEO, epoch, token);
            }
            return true;
        }
        Step step = dispatch_once(p, packet, epoch);
        if (step == Step::kGateShut) {
            // A seek being admitted keeps the output gate shut for a moment, even after it
            // published: a packet of the current epoch waits for the gate rather than being lost
            // (the end-of-stream drain would find no tail); one the seek overtook is dropped above.
            if (must_leave(p, serial, epoch)) return true;
            // One clock covers all retries of this packet. A gate that opens only for the lane to
            // refuse does not restart the limit.
            if (stall.expired(p)) {
                fail_stalled_dispatch(p, kGateStallMessage);
                return true;
            }
            wait_for_output_gate(p, kBackoffSlice);
            continue;
        }
        if (step == Step::kRebind) {
            // True means the same packet can be sent again. Otherwise the admission is read anew:
            // still a rebind waits again, a refusal goes on to the backoff below, and anything
            // else ends the packet.
            if (ovra_compressed_dv_wait_for_packet_rebind(p, static_cast<int64_t>(epoch),
                                                          static_cast<uint32_t>(serial)))
                continue;
            if (must_leave(p, serial, epoch)) return true;
            step = after_refusal(ovra_compressed_dv_packet_dispatch_admission(p));
            if (step == Step::kRebind) continue;
        }
        if (step != Step::kBackoff) return true;
        if (must_leave(p, serial, epoch)) return true;
        // Stops at the maximum, since wrapping to 0 would make the backoff 0 ms.
        if (rejections < UINT32_MAX) ++rejections;
        const int32_t wait_ms = ovra_bypass_dispatch_rejection_backoff_milliseconds(rejections);
        // Logs refusals 1, 64, 128 and so on, to keep a long refusal from flooding the log.
        if (rejections == 1 || rejections % 64 == 0)
            OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                     "compressed bypass dispatch rejected; retaining exact packet and applying producer backpressure "
                     "(consecutive=%u wait_ms=%d seek_epoch=%lld queue_serial=%d)",
                     rejections, wait_ms, static_cast<long long>(epoch), serial);
        if (stall.expired(p)) {
            fail_stalled_dispatch(p, kRefusalStallMessage);
            return true;
        }
        // The result is not needed, because the top of the loop checks for an abort or a seek
        // anyway.
        ovra_wait_for_bypass_dispatch_rejection_backoff(p, rejections);
    }
}

namespace {
// A test's own bound in place of kDispatchStallLimitUs while above 0.
std::atomic<int64_t> s_stall_limit_override_us{0};
int64_t stall_limit_us() {
    const int64_t limit = s_stall_limit_override_us.load(std::memory_order_relaxed);
    return limit > 0 ? limit : kDispatchStallLimitUs;
}
}  // namespace

StallClock::StallClock() : started_us_(monotonic_us()) {}
void StallClock::restart() { started_us_ = monotonic_us(); }
bool StallClock::expired(const OvraPlayer* player) {
    // A pause seen here restarts the clock, so playback gets the full limit again after resuming.
    if (player->state.load() == OVRA_STATE_PAUSED) {
        restart();
        return false;
    }
    return monotonic_us() - started_us_ >= stall_limit_us();
}

void fail_stalled_dispatch(OvraPlayer* player, const char* message) {
    // A player that is aborting or stopped gets no error, since the stall no longer matters to it.
    if (player->abort_requested.load() || player->state.load() == OVRA_STATE_STOPPED) return;
    OVRA_LOG(kError, ovra::log::kTagPlayer, "%s (%lld ms)", message, static_cast<long long>(stall_limit_us() / 1000));
    ovra_fire_error(player, OVRA_ERR_FAILED, message);
}

}  // namespace ovra::engine::dv

using namespace ovra::engine::dv;

extern "C" {

int32_t ovra_bypass_dispatch_rejection_backoff_milliseconds(uint32_t rejections) {
    if (rejections == 0) return 0;
    // The shift stops at 3, so a large count can't shift too far. Refusals 1, 2 and 3 wait 16, 32
    // and 64 ms, and from the fourth on 128 is cut to 100.
    const uint32_t shift = rejections - 1 < 3 ? rejections - 1 : 3;
    const int32_t ms = 16 << shift;
    return ms < 100 ? ms : 100;
}

uint64_t ovra_compressed_config_content_hash(const uint8_t* bytes, int64_t length) { return fnv1a(bytes, length); }

void ovra_test_set_dolby_vision_dispatch_stall_limit_us(int64_t limit_us) {
    // Zero or a negative value brings back the built-in limit. The override is shared by all
    // players in the process.
    s_stall_limit_override_us.store(limit_us > 0 ? limit_us : 0, std::memory_order_relaxed);
}

}  // extern "C"
