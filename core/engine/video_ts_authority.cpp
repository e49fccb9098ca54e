/*
 * Sorts a video stream into one of four timestamp classes and, for the broken class, rebuilds
 * presentation times from picture order. The packet tap runs each packet through an H.264 parser
 * and a NAL scan, then feeds samples to the classifier while the class is open, or to the grid
 * rings once it is broken. The resolver reads those rings to turn a dts into a pts, and waiters
 * sleep on a condition until a class is set. The commit lock covers the parser during a tap and is
 * taken before the analysis lock, which guards class, samples and rings. Starting a generation
 * resets it all.
 */
#include "core/engine/video_ts_authority.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include "core/engine/player.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

constexpr int64_t kDecisionWindowUs = 500'000;
// Caps a single sleep, so a waiter looks at cancel, class and generation again even when no
// notification arrives.
constexpr int64_t kWaitSliceUs = 50'000;
constexpr int kMaxNalUnits = 32;
// Start codes past this point are not found, so an IDR or SPS lying further into an Annex B packet
// goes unreported.
constexpr int kAnnexBScanBytes = 65536;
// Only this prefix is hashed; the full unit size is kept beside the hash, so sets that differ
// later but also in length still compare as different.
constexpr int kSpsFingerprintBytes = 256;

// A generation leaves kUndecided at most once: each class change below is made only from that
// state, and the result holds until the next generation begins.
enum : uint32_t { kUndecided = 0, kReliable = 1, kBrokenDts = 2, kPassThrough = 3 };

// Compares raw bytes, any padding included, so a binding has to be copied or zeroed as a whole to
// compare equal.
bool same_binding(const OvraVideoTsBinding& a, const OvraVideoTsBinding& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

uint32_t fnv1a(const uint8_t* data, int size) {
    uint32_t hash = 2166136261u;
    for (int i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

void authority_scan_nal(const uint8_t* unit, int size, TsNalScan* scan) {
    if (size < 1) return;
    // The low five bits of the first byte are the H.264 unit type: 0x65 gives 5 (IDR slice), 0x67
    // gives 7 (SPS). Only the first SPS of a packet is fingerprinted.
    const int type = unit[0] & 31;
    if (type == 5) scan->idr = true;
    if (type == 7 && !scan->sps_seen) {
        scan->sps_seen = true;
        scan->sps_hash = fnv1a(unit, std::min(size, kSpsFingerprintBytes));
        scan->sps_size = static_cast<uint32_t>(size);
    }
}

// A player's sample or query counts only under the binding the player publishes now.
bool binding_is_current(OvraPlayer* player, const OvraVideoTsBinding& binding) {
    // With no player there is no published binding to compare with, so the caller's binding is
    // accepted.
    if (!player) return true;
    const OvraVideoTsBinding current = ovra_video_ts_authority_capture_binding(player);
    return same_binding(current, binding);
}

// Analysis lock held. Waiters are woken only on a real change.
void set_class_locked(OvraVideoTsAuthority* a, uint32_t klass) {
    if (a->klass == klass) return;
    a->klass = klass;
    a->analysis_cond.notify_all();
}

// The sample's binding belongs to the generation: the first one sets the reference and arms
// the decision deadline.
bool accept_binding_locked(OvraVideoTsAuthority* a, const OvraVideoTsBinding& binding) {
    if (a->has_reference) return same_binding(a->reference, binding);
    a->reference = binding;
    a->has_reference = true;
    // A waiter may have armed the deadline before the first sample came; that earlier one then
    // stays.
    if (!a->deadline_armed) {
        const int64_t window = monotonic_us() + kDecisionWindowUs;
        // The earlier of the seek deadline and the window. At 10.0 s with a seek deadline of 10.2
        // s the result is 10.2 s; with none, or one at 12 s, it is 10.5 s.
        a->decision_deadline_us =
            a->seek_deadline_us > 0 && a->seek_deadline_us < window ? a->seek_deadline_us : window;
        a->deadline_armed = true;
    }
    return true;
}

void clear_ring(TsGridRing& ring, uint32_t grid_index, bool first) {
    // Old entries stay in the array; a zero count is what makes them unreachable.
    ring.count = 0;
    ring.overflow = false;
    ring.in_use = true;
    ring.timestamps_differ = false;
    ring.first_ring = first;
    ring.highest = INT64_MIN;
    // 0 means no time given yet, 1 that the ring has delivered a time, 2 that the resolver gave up
    // on it.
    ring.resolution = 0;
    ring.grid_index = grid_index;
}

// Before any ring is open the index is -1, which makes the first one 0; after the last ring it
// wraps to the oldest.
int32_t next_ring(const OvraVideoTsAuthority* a) { return (a->ring + 1) % kTsGridRings; }

// The largest step between consecutive output picture numbers of a sequence.
template <typename Get>
int64_t max_step(uint32_t count, Get opn) {
    // Stays 0 for fewer than two entries or when nothing rises, which callers treat as no usable
    // step. The 64-bit casts keep a falling unsigned number from wrapping: 0, 4, 2, 8 gives 6.
    int64_t step = 0;
    for (uint32_t i = 1; i < count; ++i) step = std::max(step, int64_t{opn(i)} - int64_t{opn(i - 1)});
    return step;
}

// Records a packet in decode order. Picture numbers may fall back, as reordered frames do, but by
// no more than the largest rise so far: after 0, 8 a 4 is accepted, while after 0, 2, 4 a 1 falls
// by 3 against a step of 2. A refusal sets overflow, which excludes the whole ring from resolving
// until it is cleared.
void append_entry(TsGridRing& ring, int64_t timestamp, uint32_t opn, bool sps_changed) {
    if (ring.overflow || ring.count >= kTsGridEntries) {
        ring.overflow = true;
        return;
    }
    if (ring.count > 0 && ring.entries[ring.count - 1].output_picture_number > opn) {
        // A single entry offers no forward step to judge the fall against.
        if (ring.count == 1) {
            ring.overflow = true;
            return;
        }
        const int64_t step = max_step(ring.count, [&](uint32_t i) { return ring.entries[i].output_picture_number; });
        const int64_t back = int64_t{ring.entries[ring.count - 1].output_picture_number} - opn;
        if (sps_changed || step < 1 || back > step) {
            ring.overflow = true;
            return;
        }
    }
    ring.entries[ring.count++] = {timestamp, opn};
    ring.highest = std::max(ring.highest, timestamp);
}

// Grid mode begins: the collected samples move into the rings, each IDR opening the next.
void enter_grid_locked(OvraVideoTsAuthority* a, const OvraVideoTsSample& current) {
    bool first = true;
    auto place = [&](int64_t ts, uint32_t opn, uint32_t grid_index, bool idr) {
        // The first sample opens a ring even when it is no IDR. Only that ring is marked as first,
        // which later makes the resolver add the video delay.
        if (a->ring < 0 || idr) {
            a->ring = next_ring(a);
            clear_ring(a->rings[a->ring], grid_index, first);
            first = false;
        }
        append_entry(a->rings[a->ring], ts, opn, false);
    };
    // Stored samples have equal pts and dts, since a difference would have settled the class as
    // reliable, so using pts here matches the dts used for the current sample.
    for (uint32_t i = 0; i < a->sample_count; ++i) {
        const TsAnalysisSample& s = a->samples[i];
        place(s.pts, s.output_picture_number, s.grid_index, s.idr != 0);
    }
    place(current.dts, current.output_picture_number, a->grid_index, current.idr != 0);
    set_class_locked(a, kBrokenDts);
}

}  // namespace

// Analysis lock held. The parser goes too, so no picture order state leaks from the old
// generation; ensure_parser builds a new one on the next tap that needs it.
void authority_begin_generation_locked(OvraVideoTsAuthority* a, int64_t seek_deadline_us, bool keep_cancel) {
    a->klass = kUndecided;
    a->sample_count = 0;
    a->has_reference = false;
    a->reference = {};
    a->grid_index = 0;
    a->has_previous_opn = false;
    a->has_sps = false;
    for (TsGridRing& ring : a->rings) ring = TsGridRing{};
    a->ring = -1;
    a->ring_blocked = false;
    a->last_resolved = INT64_MIN;
    a->deadline_armed = false;
    a->decision_deadline_us = 0;
    av_parser_close(a->parser);
    a->parser = nullptr;
    avcodec_free_context(&a->parser_codec);
    a->parser_failed = false;
    a->seek_deadline_us = seek_deadline_us;
    // Worked out before the generation number moves: only a cancel aimed at the generation now
    // ending is carried over, and it must be restamped to remain in force.
    const bool carry = keep_cancel && a->active_cancel != 0 && a->cancel_generation == a->generation;
    ++a->generation;
    if (carry)
        a->cancel_generation = a->generation;
    else
        a->active_cancel = 0;
    // Waiters still holding the old generation number wake, leave their loop and report reason 2.
    a->analysis_cond.notify_all();
}

namespace {

// The parser on first use: the complete-frames flag, a codec context from the stream.
bool ensure_parser(OvraVideoTsAuthority* a, const AVCodecParameters* parameters) {
    if (a->parser) return true;
    a->parser = av_parser_init(AV_CODEC_ID_H264);
    a->parser_codec = avcodec_alloc_context3(nullptr);
    // Either allocation may have failed alone; both cleanup calls accept null, so one path serves
    // every failure.
    if (!a->parser || !a->parser_codec || !parameters ||
        avcodec_parameters_to_context(a->parser_codec, parameters) < 0) {
        av_parser_close(a->parser);
        a->parser = nullptr;
        avcodec_free_context(&a->parser_codec);
        return false;
    }
    // Tells the parser that each packet is a whole frame, so it does not look for frame boundaries
    // or join packets.
    a->parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    a->video_delay = parameters->video_delay;
    return true;
}

}  // namespace

TsNalScan authority_scan_packet_nals(const uint8_t* extradata, int extradata_size, const uint8_t* data, int size) {
    TsNalScan scan;
    if (!data || size < 1) return scan;
    // An avcC header starts with 1 and means length-prefixed units; anything else is searched for
    // Annex B start codes.
    if (extradata && extradata_size >= 5 && extradata[0] == 1) {
        // The low two bits of the fifth byte hold the prefix size less one: 0xFF gives 4 bytes.
        // The prefix is big-endian, so 00 00 01 2C is a unit of 300 bytes.
        const int length_size = (extradata[4] & 3) + 1;
        int at = 0;
        for (int units = 0; units < kMaxNalUnits && at + length_size <= size; ++units) {
            uint32_t length = 0;
            for (int i = 0; i < length_size; ++i) length = (length << 8) | data[at + i];
            at += length_size;
            // A length running past the packet ends the scan, keeping what was found so far.
            // Comparing with the remaining size also avoids overflow in the position.
            if (length > static_cast<uint32_t>(size - at)) break;
            authority_scan_nal(data + at, static_cast<int>(length), &scan);
            at += static_cast<int>(length);
        }
        return scan;
    }
    const int end = std::min(size, kAnnexBScanBytes);
    int units = 0;
    int start = -1;
    for (int i = 0; i + 2 < end && units < kMaxNalUnits; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        if (start >= 0) {
            int unit_end = i;
            if (unit_end > start && data[unit_end - 1] == 0) --unit_end;  // the next code's zero byte
            authority_scan_nal(data + start, unit_end - start, &scan);
            ++units;
        }
        start = i + 3;
        // Together with the loop's increment this lands on the first byte of the new unit.
        i += 2;
    }
    // The last unit has no following start code to close it. In a packet longer than the scan
    // limit it is cut there, and its recorded size is the cut one.
    if (start >= 0 && units < kMaxNalUnits) authority_scan_nal(data + start, end - start, &scan);
    return scan;
}

void tap_video_packet(OvraVideoTsAuthority* a, OvraPlayer* player, const AVCodecParameters* parameters,
                      const AVPacket* packet, const OvraVideoTsBinding& binding) {
    // A lock-free early exit for other profiles; the profile is checked again under the analysis
    // lock.
    if (!a || a->atomic_profile.load() != 1) return;
    Lock commit(a->commit_lock);
    authority_tap_video_packet_locked(a, player, parameters, packet, binding);
}

// Commit lock held by the caller. The analysis lock is taken only in short stretches and released
// before the sample functions are called, as they take it themselves.
void authority_tap_video_packet_locked(OvraVideoTsAuthority* a, OvraPlayer* player, const AVCodecParameters* parameters,
                                       const AVPacket* packet, const OvraVideoTsBinding& binding) {
    if (!a || !packet || !packet->data || packet->size < 1) return;
    uint32_t klass;
    {
        Lock analysis(a->analysis_lock);
        klass = a->klass;
        if (a->atomic_profile.load() != 1 || a->profile != 1 || (klass != kUndecided && klass != kBrokenDts) ||
            a->parser_failed)
            return;
        if (!ensure_parser(a, parameters)) {
            // Stops further attempts for this generation. An undecided stream falls back to its
            // container times.
            a->parser_failed = true;
            if (a->klass == kUndecided) set_class_locked(a, kPassThrough);
            return;
        }
    }
    // The parser is used only here, under the commit lock.
    uint8_t* out = nullptr;
    int out_size = 0;
    av_parser_parse2(a->parser, a->parser_codec, &out, &out_size, packet->data, packet->size, packet->pts, packet->dts,
                     packet->pos);
    const TsNalScan scan = authority_scan_packet_nals(a->parser_codec->extradata, a->parser_codec->extradata_size,
                                                      packet->data, packet->size);
    OvraVideoTsSample sample;
    sample.dts = packet->dts;
    sample.pts = packet->pts;
    // A negative number from the parser is clamped to 0 before it becomes unsigned.
    sample.output_picture_number = static_cast<uint32_t>(std::max(a->parser->output_picture_number, 0));
    sample.frame_output = out_size > 0;
    sample.idr = scan.idr;
    sample.sps_seen = scan.sps_seen;
    sample.sps_hash = scan.sps_hash;
    sample.sps_size = scan.sps_size;
    if (klass == kUndecided) {
        // Classification compares pts with dts, so a packet lacking either settles the class as
        // pass-through.
        if (sample.pts == AV_NOPTS_VALUE || sample.dts == AV_NOPTS_VALUE) {
            Lock analysis(a->analysis_lock);
            // The lock was dropped during parsing, so a waiter's timeout may have set the class
            // meanwhile.
            if (a->klass == kUndecided) set_class_locked(a, kPassThrough);
            return;
        }
        ovra_video_ts_authority_ingest_packet_sample(a, player, &sample, &binding);
        return;
    }
    if (sample.dts == AV_NOPTS_VALUE || !sample.frame_output) return;
    bool sps_changed = false;
    {
        Lock analysis(a->analysis_lock);
        if (scan.sps_seen) {
            // The first SPS of a generation only sets the fingerprint and does not count as a
            // change.
            sps_changed = a->has_sps && (a->sps_hash != scan.sps_hash || a->sps_size != scan.sps_size);
            a->has_sps = true;
            a->sps_hash = scan.sps_hash;
            a->sps_size = scan.sps_size;
        }
        // A pts that differs from its dts contradicts the broken class, so the resolver skips a
        // ring marked this way.
        if (a->ring >= 0 && sample.pts != AV_NOPTS_VALUE && sample.pts != sample.dts)
            a->rings[a->ring].timestamps_differ = true;
    }
    ovra_video_ts_authority_note_grid_packet(a, player, sample.dts, sample.output_picture_number, sample.idr,
                                             sps_changed, &binding);
}

// False while undecided as well as for broken dts, so a caller needing a final answer has to wait
// for the class first.
bool authority_keeps_container_times(OvraVideoTsAuthority* a) {
    const uint32_t klass = ovra_video_ts_authority_class(a);
    return klass == kReliable || klass == kPassThrough;
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

// The reset closes whatever parser and codec context the struct points to, so these must be null
// or valid on entry. Profile 0 reports pass-through until a reset to profile 1.
void ovra_video_ts_authority_init(OvraVideoTsAuthority* a) {
    if (!a) return;
    Lock analysis(a->analysis_lock);
    a->profile = 0;
    a->atomic_profile.store(0);
    a->generation = 0;
    a->cancel_counter = 0;
    a->active_cancel = 0;
    a->cancel_generation = 0;
    authority_begin_generation_locked(a, 0, false);
}

void ovra_video_ts_authority_destroy(OvraVideoTsAuthority* a) {
    if (!a) return;
    Lock analysis(a->analysis_lock);
    av_parser_close(a->parser);
    a->parser = nullptr;
    avcodec_free_context(&a->parser_codec);
}

void ovra_video_ts_authority_reset_profile(OvraVideoTsAuthority* a, uint32_t profile) {
    if (!a) return;
    // The commit lock keeps a running tap from using the parser while it is closed; the order
    // matches the tap's.
    Lock commit(a->commit_lock);
    Lock analysis(a->analysis_lock);
    a->profile = profile;
    a->atomic_profile.store(profile);
    authority_begin_generation_locked(a, 0, false);
}

int32_t ovra_video_ts_binding_matches(const OvraVideoTsBinding* a, const OvraVideoTsBinding* b) {
    return a && b && same_binding(*a, *b) ? 1 : 0;
}

uint32_t ovra_video_ts_authority_class(OvraVideoTsAuthority* a) {
    if (!a || a->atomic_profile.load() != 1) return kPassThrough;
    Lock analysis(a->analysis_lock);
    return a->profile == 1 ? a->klass : kPassThrough;
}

uint32_t ovra_video_ts_authority_ingest_packet_sample(OvraVideoTsAuthority* a, OvraPlayer* player,
                                                      const OvraVideoTsSample* sample,
                                                      const OvraVideoTsBinding* binding) {
    if (!a || !sample || !binding) return kUndecided;
    Lock analysis(a->analysis_lock);
    if (a->klass != kUndecided) return a->klass;
    // A sample from an outdated binding is dropped without touching the class or the stored
    // samples.
    if (!binding_is_current(player, *binding) || !accept_binding_locked(a, *binding)) return kUndecided;
    // One packet with differing times is enough: the container carries its own presentation order.
    if (sample->pts != sample->dts) {
        set_class_locked(a, kReliable);
        return a->klass;
    }
    if (!sample->frame_output) {
        set_class_locked(a, kPassThrough);
        return a->klass;
    }
    bool sps_changed = false;
    if (sample->sps_seen) {
        sps_changed = a->has_sps && (a->sps_hash != sample->sps_hash || a->sps_size != sample->sps_size);
        a->has_sps = true;
        a->sps_hash = sample->sps_hash;
        a->sps_size = sample->sps_size;
    }
    const uint32_t opn = sample->output_picture_number;
    // A falling picture number is either a new sequence, at an IDR or SPS change, or a sign of
    // reordering although pts equals dts.
    if (a->has_previous_opn && a->previous_opn > opn) {
        if (!sps_changed && !sample->idr) {
            const int64_t step =
                max_step(a->sample_count, [&](uint32_t i) { return a->samples[i].output_picture_number; });
            const int64_t back = int64_t{a->previous_opn} - opn;
            // Numbers 0, 8, 4 fall by 4 within a step of 8 and enter grid mode if the stream
            // declares a delay. Numbers 0, 2, 4, 0 fall by 4 against a step of 2 and pass through.
            if (step < 1 || back > step || a->video_delay < 1) {
                set_class_locked(a, kPassThrough);
                return a->klass;
            }
            enter_grid_locked(a, *sample);
            a->previous_opn = opn;
            return a->klass;
        }
        ++a->grid_index;
    }
    a->previous_opn = opn;
    a->has_previous_opn = true;
    // A full buffer with no reordering found ends the analysis, and also keeps the write below in
    // bounds.
    if (a->sample_count >= kTsAnalysisSamples) {
        set_class_locked(a, kPassThrough);
        return a->klass;
    }
    a->samples[a->sample_count++] = {sample->pts, opn, a->grid_index, sample->idr, *binding};
    return a->klass;
}

void ovra_video_ts_authority_note_grid_packet(OvraVideoTsAuthority* a, OvraPlayer* player, int64_t timestamp,
                                              uint32_t opn, uint8_t idr, uint8_t sps_changed,
                                              const OvraVideoTsBinding* binding) {
    if (!a || !binding) return;
    Lock analysis(a->analysis_lock);
    if (a->klass != kBrokenDts || !binding_is_current(player, *binding) || !accept_binding_locked(a, *binding)) return;
    if (idr) {
        ++a->grid_index;
        const TsGridRing& next = a->rings[next_ring(a)];
        // The next ring still holds times above the last one resolved, so reusing it would lose
        // frames yet to be resolved. Packets are then left out until a later IDR finds the ring
        // free.
        if (next.in_use && next.count > 0 && !next.overflow && next.highest > a->last_resolved) {
            a->ring_blocked = true;
            return;
        }
        a->ring_blocked = false;
        a->ring = next_ring(a);
        clear_ring(a->rings[a->ring], a->grid_index, false);
    } else if (a->ring_blocked) {
        return;
    } else if (a->ring < 0 || !a->rings[a->ring].in_use) {
        a->ring = std::max(a->ring, 0);
        clear_ring(a->rings[a->ring], a->grid_index, false);
    }
    append_entry(a->rings[a->ring], timestamp, opn, sps_changed != 0);
}

// Gives a frame the timestamp whose rank among the ring's sorted times equals the frame's rank in
// output order. For dts 0, 40, 80, 120 with picture numbers 0, 6, 2, 4, the frame at dts 40 ranks
// last and gets 120. Returns 0, leaving *pts alone, when no time can be given.
int32_t ovra_video_ts_authority_resolve_broken_dts(OvraVideoTsAuthority* a, OvraPlayer* player, int64_t dts,
                                                   const OvraVideoTsBinding* binding, int64_t* pts) {
    if (!a || !pts) return 0;
    Lock analysis(a->analysis_lock);
    if (a->klass != kBrokenDts) return 0;
    if (player && (!binding || !binding_is_current(player, *binding))) return 0;
    auto usable = [](const TsGridRing& r) { return r.in_use && !r.overflow && !r.timestamps_differ; };
    TsGridRing* ring = nullptr;
    uint32_t place = 0;
    for (TsGridRing& r : a->rings) {
        if (!usable(r)) continue;
        for (uint32_t i = 0; i < r.count && !ring; ++i)
            if (r.entries[i].timestamp == dts) ring = &r, place = i;
        if (ring) break;
    }
    if (!ring || ring->resolution == 2) return 0;
    const uint32_t opn = ring->entries[place].output_picture_number;
    uint32_t position = 0;
    for (uint32_t i = 0; i < ring->count; ++i) {
        const uint32_t other = ring->entries[i].output_picture_number;
        // Equal picture numbers rank in decode order, so each entry has its own position.
        if (other < opn || (other == opn && i < place)) ++position;
    }
    // The first ring shifts by the video delay. With a delay of 1 the frames of the example get
    // 40, 80 and 120 in output order, and the last one has index 4, past the end.
    const uint32_t index = position + (ring->first_ring ? static_cast<uint32_t>(std::max(a->video_delay, 0)) : 0);
    int64_t sorted[kTsGridEntries];
    for (uint32_t i = 0; i < ring->count; ++i) sorted[i] = ring->entries[i].timestamp;
    std::sort(sorted, sorted + ring->count);
    int64_t candidate;
    if (index < ring->count) {
        candidate = sorted[index];
    } else {
        // Extrapolating needs an earlier time from this ring and at least two entries for a step;
        // otherwise the ring is given up.
        if (ring->resolution != 1 || ring->count < 2 || a->last_resolved == INT64_MIN) {
            ring->resolution = 2;
            return 0;
        }
        // The average spacing: (120 - 0) / 3 = 40, so after 120 the shifted last frame gets 160.
        const int64_t step = (sorted[ring->count - 1] - sorted[0]) / (ring->count - 1);
        if (step <= 0) return 0;
        candidate = a->last_resolved + step;
        for (const TsGridRing& r : a->rings) {
            if (&r == ring || !usable(r) || r.count == 0) continue;
            // Stays below the start of a ring still to come: with 160 proposed, 120 last and a
            // next ring starting at 150, the result is 149.
            if (candidate >= r.entries[0].timestamp && r.entries[0].timestamp > a->last_resolved)
                candidate = r.entries[0].timestamp - 1;
        }
        // Happens when the next ring starts one unit after the last time; that time is then
        // repeated.
        if (candidate <= a->last_resolved) {
            *pts = a->last_resolved;
            return 1;
        }
    }
    // The last resolved time only moves forward within a generation.
    if (a->last_resolved == INT64_MIN || candidate > a->last_resolved) {
        ring->resolution = 1;
        a->last_resolved = candidate;
        *pts = candidate;
        return 1;
    }
    // A ring that has already delivered may return an earlier time, as when a frame is asked for
    // twice, without moving the last resolved time back.
    if (ring->resolution == 1) {
        *pts = candidate;
        return 1;
    }
    // The ring's first answer would run backwards, so the whole ring is refused from here on.
    ring->resolution = 2;
    return 0;
}

// Blocks until the class is settled. *reason is 1 for a cancel, 2 for an outdated binding or a new
// generation, and 0 otherwise, a timeout included.
uint32_t ovra_video_ts_authority_wait_for_class(OvraVideoTsAuthority* a, OvraPlayer* player,
                                                const OvraVideoTsBinding* binding, int64_t deadline_us,
                                                uint32_t* reason) {
    if (reason) *reason = 0;
    if (!a || a->atomic_profile.load() != 1) return kPassThrough;
    Lock analysis(a->analysis_lock);
    if (a->profile != 1) return kPassThrough;
    if (player && (!binding || !binding_is_current(player, *binding))) {
        if (reason) *reason = 2;
        return a->klass;
    }
    if (a->klass != kUndecided) return a->klass;
    if (!a->deadline_armed) {
        const int64_t window = monotonic_us() + kDecisionWindowUs;
        // A deadline below 1 means none was given, and the seek deadline stands in. Either way the
        // wait is held to the 500 ms window.
        const int64_t given = deadline_us >= 1 ? deadline_us : a->seek_deadline_us;
        a->decision_deadline_us = given >= 1 ? std::min(given, window) : window;
        a->deadline_armed = true;
    }
    const uint64_t generation = a->generation;
    while (a->generation == generation) {
        // Checked before the class, so a cancel for this generation is reported even if the class
        // was settled during the sleep.
        if (a->active_cancel != 0 && a->cancel_generation == generation) {
            if (reason) *reason = 1;
            return a->klass;
        }
        if (a->klass != kUndecided) return a->klass;
        const int64_t now = monotonic_us();
        if (now >= a->decision_deadline_us) {
            // A timeout settles the class for the whole generation, not just for this waiter.
            set_class_locked(a, kPassThrough);
            return a->klass;
        }
        a->analysis_cond.wait_for(analysis,
                                  std::chrono::microseconds(std::min(kWaitSliceUs, a->decision_deadline_us - now)));
    }
    if (reason) *reason = 2;
    return a->klass;
}

uint64_t ovra_video_ts_authority_request_cancel(OvraVideoTsAuthority* a) {
    if (!a) return 0;
    Lock analysis(a->analysis_lock);
    // Tickets start at 1 because 0 means no cancel. A newer request replaces the older one.
    a->active_cancel = ++a->cancel_counter;
    a->cancel_generation = a->generation;
    a->analysis_cond.notify_all();
    return a->active_cancel;
}

void ovra_video_ts_authority_clear_cancel(OvraVideoTsAuthority* a, uint64_t ticket) {
    if (!a) return;
    Lock analysis(a->analysis_lock);
    // An older ticket leaves a newer cancel in force.
    if (a->active_cancel == ticket) a->active_cancel = 0;
    a->analysis_cond.notify_all();
}

}  // extern "C"
