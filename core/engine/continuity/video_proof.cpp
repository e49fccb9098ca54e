// The successor's video proof: a token captured inside the successor's video callback for the
// frame it delivers, and the host's reports that it showed those frames. Two reports from the
// same host, in order and at most 2 s apart, confirm the video; a successor without audio is
// then committed at once.
#include <cstring>

#include "core/engine/continuity/coordinator.h"
#include "core/engine/player.h"

namespace ovra::engine::continuity {
namespace {

constexpr uint64_t kConfirmationWindowNs = 2'000'000'000ULL;

// The fields at 8 to 27, 32 to 119 and 136 to 159.
bool token_equal(const FfiSuccessorVideoConsumptionToken& a, const FfiSuccessorVideoConsumptionToken& b) {
    // Bytes 0 to 7, 28 to 31 and 120 to 135 are left out, so a difference there does not make a
    // token stale. The offsets are tied to the struct's layout and must move with it.
    const auto* x = reinterpret_cast<const unsigned char*>(&a);
    const auto* y = reinterpret_cast<const unsigned char*>(&b);
    return std::memcmp(x + 8, y + 8, 20) == 0 && std::memcmp(x + 32, y + 32, 88) == 0 &&
           std::memcmp(x + 136, y + 136, 24) == 0;
}

// The host must report the very timestamp the token was captured for, and a frame shown under
// another time is kInvalid. The token's contents are checked against the stored entry later, under
// the lock.
bool report_ok(const FfiSuccessorVideoConsumedReport* r) {
    return well_headed(r) && r->token.size == sizeof(FfiSuccessorVideoConsumptionToken) && r->token.version == 1 &&
           r->token.revision == 1 && r->token.status == 1 && r->host_id != 0 && r->host_sequence != 0 &&
           r->presented_us == r->token.pts_us;
}

VideoTokenEntry* entry_for(Coordinator* c, uint64_t key) {
    for (VideoTokenEntry& e : c->successor.tokens)
        if (e.in_use && e.token.token_generation_1 == key) return &e;
    return nullptr;
}

// Consumed entries are reused only when no unused one is left, which keeps repeats recognisable
// for longer: once its entry is reused, a repeated report gets kStale instead of kAlreadyDone.
// Null means that every entry holds a token still awaiting its report.
VideoTokenEntry* free_entry(Coordinator* c) {
    for (VideoTokenEntry& e : c->successor.tokens)
        if (!e.in_use) return &e;
    for (VideoTokenEntry& e : c->successor.tokens)
        if (e.consumed) return &e;
    return nullptr;
}

void record_evidence(VideoEvidence& v, const FfiSuccessorVideoConsumedReport& r, uint64_t now) {
    v.seen = true;
    v.presented_us = r.presented_us;
    v.reported_at_ns = now;
    v.host_id = r.host_id;
    v.host_sequence = r.host_sequence;
}

// The second report must be strictly later in sequence, presentation time and arrival. After a
// first at 10.0 s with sequence 4, sequence 5 with a later frame confirms at 11.9 s but not at
// 12.1 s; exactly 2 s still counts. Testing now against the earlier time first keeps the unsigned
// subtraction from wrapping.
bool confirms(const VideoEvidence& v, const FfiSuccessorVideoConsumedReport& r, uint64_t now) {
    return !v.confirmed && r.host_id == v.host_id && r.host_sequence > v.host_sequence &&
           r.presented_us > v.presented_us && now > v.reported_at_ns && now - v.reported_at_ns <= kConfirmationWindowNs;
}

}  // namespace
}  // namespace ovra::engine::continuity

using namespace ovra::engine::continuity;

extern "C" {

int32_t ovra_core_internal_capture_successor_video_consumption_token_if_current(
    PlaybackContinuityCoordinator* c, OvraPlayer* p, const FfiPlaybackContinuityBinding* b, int64_t pts_us,
    FfiSuccessorVideoConsumptionToken* out) {
    if (out) clear_record(out);
    // The frame exists only while a video callback is being dispatched, so a call from elsewhere
    // is kInvalid. Player and timestamp must then match that frame.
    ContinuityVideoDispatchFrame* frame = current_video_dispatch();
    if (!c || !p || !b || !out || pts_us == INT64_MIN || !frame) return kInvalid;
    if (frame->player != p || frame->pts_us != pts_us) return kCannotProceed;
    const int64_t source_id = p->source_id.load();
    const int64_t seek_generation = seek_generation_of(p);
    Guard lock(c->lock);
    uint64_t now = 0;
    if (!enter_clock_locked(c, &now)) return kCannotProceed;
    const ContinuitySlot& s = c->slots[kSlotB];
    FfiPlaybackContinuityOperation& op = c->op;
    // The source and seek generation read from the player must still be those of slot B's open, so
    // a frame delivered across a seek or source change gets no token.
    if (current_binding_slot(c, p, b) != kSlotB || !s.open_published || s.open_receipt.open_kind != 4 ||
        s.open_receipt.source_id != source_id || s.open_receipt.seek_generation != seek_generation ||
        !c->operation_present || op.operation_state != 1 || (op.successor_stage != 2 && op.successor_stage != 3))
        return kStale;
    // One token per delivered frame: asking again within the same callback returns the first one
    // and uses no further entry.
    if (frame->token_captured) {
        *out = frame->token;
        return kAlreadyDone;
    }
    VideoTokenEntry* e = free_entry(c);
    uint64_t keys[2] = {};
    // Failing to issue a token costs the whole operation, not just this frame: it moves to stage 5
    // and state 3. With no entry available, the short circuit skips drawing identities.
    if (!e || !draw_identity(&keys[0]) || !draw_identity(&keys[1])) {
        if (e) *e = VideoTokenEntry{};
        op.successor_stage = 5;
        set_operation_state(op, 3, 4);
        drop_render_token(c);
        bump(c);
        return kCannotProceed;
    }
    *e = VideoTokenEntry{};
    FfiSuccessorVideoConsumptionToken& t = e->token;
    clear_record(&t);
    t.status = 1;
    t.marker = 1;
    clear_record(&t.identity);
    t.identity.marker = 1;
    t.identity.coordinator_generation = c->generation;
    t.identity.operation_id = op.operation_id;
    t.identity.operation_generation = op.operation_generation;
    t.identity.ticket_generation = c->ticket.ticket_generation;
    t.identity.successor_binding_generation_2 = s.binding.binding_generation_2;
    t.identity.successor_binding_generation_3 = s.binding.binding_generation_3;
    t.identity.physical_open_generation = c->physical_open_generation;
    t.identity.source_id = source_id;
    t.identity.seek_generation = seek_generation;
    t.identity.frame_identity = frame->frame_identity;
    t.identity.open_generation = s.open_receipt.open_generation;
    // This is the key entry_for looks up when the host reports the frame; the submit call treats a
    // key of 0 as not found.
    t.token_generation_1 = keys[0];
    t.token_generation_2 = keys[1];
    t.pts_us = pts_us;
    e->in_use = true;
    frame->token = t;
    frame->token_captured = 1;
    *out = t;
    return kAccepted;
}

int32_t ovra_core_internal_submit_successor_video_consumed_if_current(
    PlaybackContinuityCoordinator* c, OvraPlayer* p, const FfiPlaybackContinuityBinding* b,
    const FfiSuccessorVideoConsumedReport* r, FfiSuccessorVideoConsumedReceipt* out, FfiSuccessorCommit* commit,
    FfiSuccessorCutover* cutover, FfiPlaybackContinuityOperation* operation) {
    if (out) clear_record(out);
    if (commit) clear_record(commit);
    if (cutover) clear_record(cutover);
    if (operation) clear_record(operation);
    if (!c || !p || !b || !r || !out || !commit || !cutover || !operation || !report_ok(r)) return kInvalid;
    Guard lock(c->lock);
    uint64_t now = 0;
    int32_t result = kAccepted;
    VideoTokenEntry* e = nullptr;
    if (!enter_clock_locked(c, &now)) {
        result = kCannotProceed;
    } else {
        const uint64_t key = r->token.token_generation_1;
        // The key just finds the entry; token_equal must then match the rest, so a right key with
        // altered contents is kStale. Consumption is tested last, and a repeat gets kAlreadyDone
        // with an empty receipt.
        e = key != 0 ? entry_for(c, key) : nullptr;
        if (!e || current_binding_slot(c, p, b) != kSlotB || !token_equal(e->token, r->token) ||
            !c->operation_present || c->op.operation_state != 1)
            result = kStale;
        else if (e->consumed)
            result = kAlreadyDone;
    }
    uint64_t generation = 0;
    // Drawn before the token is marked consumed, so after a failure the host can report the same
    // frame again.
    if (result == kAccepted && !draw_identity(&generation)) result = kCannotProceed;
    if (result == kAccepted) {
        e->consumed = true;
        out->status = 1;
        out->marker = 1;
        out->identity = e->token.identity;
        out->consumption_generation = generation;
        out->accepted_at_ns = now;
        out->presented_us = r->presented_us;
        out->host_id = r->host_id;
        out->host_sequence = r->host_sequence;
        SuccessorState& s = c->successor;
        uint64_t confirmation = 0;
        if (!s.video.seen) {
            record_evidence(s.video, *r, now);
        } else if (confirms(s.video, *r, now)) {
            // If this draw fails, the report is still accepted and its token spent, but the
            // earlier evidence stays, so a later report within the window can still confirm.
            if (draw_identity(&confirmation)) {
                s.video.confirmed = true;
                s.video.confirmation_generation = confirmation;
                c->op.successor_stage = 3;
                if (c->op.successor_media == 2) ovra_continuity_commit_successor_locked(c);
            }
        } else {
            // A report that does not confirm becomes the new starting point. With reports at 0 s,
            // 3 s and 4 s, the second is too late for the first, but the third confirms against
            // the second.
            record_evidence(s.video, *r, now);
        }
        // These depend on the successor's state, not on this report, so reports accepted after the
        // commit or cutover carry the records too.
        if (s.committed) *commit = s.commit;
        if (s.cut_over) *cutover = s.cutover;
        bump(c);
    }
    if (result != kInvalid) copy_operation(c, operation);
    return result;
}

}  // extern "C"
