// The playback continuity coordinator on real players: attachment at creation, the operation of
// an open and of a seek, the 2 s strong fallback and the 15 s deadline (run on the coordinator's
// test clock), the System-A display receipts, and the argument edges of every export.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/tests/continuity_fixture.h"

namespace {

using namespace ovra::continuity_tests;

// The byte counts are written out as literals because the records are a fixed layout between
// caller and engine. Other tests in this file read the same numbers back from the size field of a
// returned record: 80 for a binding, 104 for a ticket, 120 for an open receipt, 296 for an
// operation. A changed record therefore has to be changed in both places.
TEST(ContinuityRecords, EveryRecordHasItsSize) {
    const std::vector<std::pair<size_t, size_t>> sizes = {
        {sizeof(FfiPlaybackContinuityBinding), 80},
        {sizeof(FfiPlaybackContinuityOperation), 296},
        {sizeof(FfiStrongFallbackTicket), 104},
        {sizeof(FfiPlaybackPhysicalOpenReceipt), 120},
        {sizeof(FfiPlaybackContinuityIntentQuery), 56},
        {sizeof(FfiPlaybackContinuityProjection), 120},
        {sizeof(ContinuityVideoDispatchFrame), 352},
        {sizeof(ContinuityAudioDispatchFrame), 352},
        {sizeof(FfiSystemADisplayCapabilityObservation), 56},
        {sizeof(FfiSystemADisplayCapabilityReceipt), 104},
        {sizeof(FfiSystemADisplayReadinessRequest), 96},
        {sizeof(FfiSystemADisplayIdentity), 160},
        {sizeof(FfiSystemADisplayReadinessArm), 208},
        {sizeof(FfiSystemADisplayReadyObservation), 216},
        {sizeof(FfiSystemADisplayReadyReceipt), 208},
        {sizeof(FfiSystemARendererTerminalObservation), 208},
        {sizeof(FfiSystemARendererTerminalReceipt), 216},
        {sizeof(FfiSuccessorBirthGrant), 80},
        {sizeof(FfiSuccessorVideoConsumptionToken), 176},
        {sizeof(FfiSuccessorVideoConsumedReport), 232},
        {sizeof(FfiSuccessorVideoConsumedReceipt), 192},
        {sizeof(FfiSuccessorCommit), 120},
        {sizeof(FfiSuccessorCutover), 112},
        {sizeof(FfiSharedAudibleRouterDescriptor), 48},
        {sizeof(FfiSharedAudibleRouterBinding), 96},
        {sizeof(FfiAudibleRouteLease), 144},
        {sizeof(FfiAudibleSampleToken), 120},
        {sizeof(FfiAudibleSampleStageReport), 176},
        {sizeof(FfiAudibleSampleStageReceipt), 192},
        {sizeof(FfiAudibleRouteRenderToken), 184},
        {sizeof(FfiAudibleRouteRenderedReport), 384},
        {sizeof(FfiAudibleRouteRenderedReceipt), 136},
    };
    // The index is printed because two records can share a size. Both dispatch frames are 352
    // bytes, so only "record 6" or "record 7" tells which of them moved; counting starts at 0 with
    // the binding.
    for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(sizes[i].first, sizes[i].second) << "record " << i;
}

// The answers tested across this file follow one pattern: 1 done, 0 arguments refused, 2 not the
// current binding or operation, 3 in conflict with what was already accepted or too late, 4 a
// repeat of something already done, 5 no published open or no usable admission. A refusal with 0
// still writes the header of the output, so a caller can read its size afterwards.
TEST(ContinuityRecords, NullAndMalformedArgumentsAnswerZeroWithAHeadedOutput) {
    Continuity t;
    FfiPlaybackContinuityBinding bad = t.binding;
    // One byte short of the real 80. The first call below uses this record as its output and
    // overwrites it, so when it is presented as a binding further down it has a correct size but
    // cleared generations, and it is those that fail to match.
    bad.size = 79;
    FfiPlaybackContinuityOperation op{};
    FfiStrongFallbackTicket ticket{};
    FfiPlaybackPhysicalOpenReceipt receipt{};
    FfiPlaybackContinuityProjection projection{};
    FfiPlaybackContinuityIntentQuery query = headed<FfiPlaybackContinuityIntentQuery>();
    // Opens are intent 1 and seeks are intent 2, so 3 is outside the range and answers 0. A valid
    // intent that is merely not the running one answers 2 instead, as the System-A open test
    // shows.
    query.intent = 3;
    EXPECT_EQ(ovra_core_internal_get_playback_continuity_binding(nullptr, t.p, &bad), 0);
    EXPECT_EQ(bad.size, 80u);  // cleared and headed also when refused
    EXPECT_EQ(ovra_core_internal_get_playback_physical_open_receipt_if_current(t.c, t.p, nullptr, &receipt), 0);
    EXPECT_EQ(receipt.size, 120u);
    EXPECT_EQ(ovra_core_internal_project_current_playback_continuity_if_bound(nullptr, t.p, &t.binding, &projection),
              0);
    EXPECT_EQ(
        ovra_core_internal_get_playback_continuity_operation_for_intent_if_current(t.c, t.p, &t.binding, &query, &op),
        0);
    EXPECT_EQ(op.size, 296u);
    // A zero operation id, and below it a zero operation generation, counts as a bad argument and
    // answers 0. A nonzero generation that does not match is a different case and answers 2.
    EXPECT_EQ(ovra_core_internal_tick_playback_continuity_if_current(t.c, 0, 1, &op, &ticket), 0);
    EXPECT_EQ(ticket.size, 104u);
    EXPECT_EQ(ovra_core_internal_get_playback_continuity_snapshot_if_current(t.c, 1, 0, &op), 0);
    EXPECT_EQ(ovra_playback_continuity_attach_initial_player(t.p), 0);  // already attached
    EXPECT_EQ(ovra_playback_continuity_attach_initial_player(nullptr), 0);

    // A malformed presented binding only fails to be current.
    EXPECT_EQ(ovra_core_internal_project_current_playback_continuity_if_bound(t.c, t.p, &bad, &projection), 2);
    EXPECT_EQ(projection.status, 2u);
    FfiPlaybackContinuityBinding other = t.binding;
    // One flipped bit in one of the generations is enough to make the binding not current.
    other.binding_generation_3 ^= 1;
    EXPECT_EQ(ovra_core_internal_get_playback_physical_open_receipt_if_current(t.c, t.p, &other, &receipt), 2);
    other = t.binding;
    other.reserved[0] = 7;  // not compared
    // The answer 5 shows that the binding was accepted despite the changed reserved field: the
    // call got as far as looking for an open, and none has been published on this player yet.
    EXPECT_EQ(ovra_core_internal_get_playback_physical_open_receipt_if_current(t.c, t.p, &other, &receipt), 5);

    // System-A records that break their rules.
    FfiSystemADisplayCapabilityObservation cap = headed<FfiSystemADisplayCapabilityObservation>();
    FfiSystemADisplayCapabilityReceipt cap_receipt{};
    cap.capable = 1;
    cap.display_identity_1 = 1;  // identities 2 and 3 both 0
    EXPECT_EQ(
        ovra_core_internal_submit_system_a_display_capability_before_open(t.c, t.p, &t.binding, &cap, &cap_receipt), 0);
    // The second identity is filled in before capable is set out of range, so the next refusal can
    // no longer come from the missing identities.
    cap.display_identity_2 = 2;
    cap.capable = 2;
    EXPECT_EQ(
        ovra_core_internal_submit_system_a_display_capability_before_open(t.c, t.p, &t.binding, &cap, &cap_receipt), 0);
    // Only the header is filled in here, and likewise in the terminal observation below. Without
    // the identity and arm generation of an earlier arm, both reports are refused as arguments
    // with 0, not as stale or conflicting.
    FfiSystemADisplayReadyObservation ready = headed<FfiSystemADisplayReadyObservation>();
    FfiSystemADisplayReadyReceipt ready_receipt{};
    EXPECT_EQ(
        ovra_core_internal_submit_system_a_display_ready_if_current(t.c, t.p, &t.binding, &ready, &ready_receipt, &op),
        0);
    FfiSystemARendererTerminalObservation terminal = headed<FfiSystemARendererTerminalObservation>();
    FfiSystemARendererTerminalReceipt terminal_receipt{};
    EXPECT_EQ(ovra_core_internal_submit_system_a_renderer_terminal_if_current(t.c, t.p, &t.binding, &terminal,
                                                                              &terminal_receipt, &ticket, &op),
              0);
}

// Two players live side by side so that uniqueness is tested across coordinators and not just
// within one. The five ids of the second binding are compared with all five of the first as well
// as with each other. The ticket generation is left out of the comparison: it is 0 here because
// neither binding was born under a ticket.
TEST(ContinuityRecords, IdentitiesAreNeverZeroOrAllOnesAndNeverRepeat) {
    Continuity a;
    Continuity b;
    const FfiPlaybackContinuityBinding* bindings[] = {&a.binding, &b.binding};
    std::vector<uint64_t> seen;
    for (const FfiPlaybackContinuityBinding* x : bindings) {
        EXPECT_EQ(x->status, 1u);
        EXPECT_EQ(x->slot_role, 3u);
        EXPECT_EQ(x->ticket_generation, 0u);
        for (uint64_t id : {x->coordinator_generation, x->binding_generation_1, x->binding_generation_2,
                            x->binding_generation_3, x->binding_generation_4}) {
            EXPECT_NE(id, 0u);
            EXPECT_NE(id, UINT64_MAX);
            for (uint64_t s : seen) EXPECT_NE(id, s);
            seen.push_back(id);
        }
    }
}

TEST(ContinuityReferences, ASaturatedCountIsNeitherIncrementedNorDecremented) {
    Continuity t;
    const uint32_t before = ovra_test_playback_continuity_reference_count(t.c);
    EXPECT_EQ(before, 2u);  // the player's and this copy
    // At the maximum the count is pinned. One more retain would wrap it to 0 while references are
    // still held, and a release would start counting down from a number that no longer says how
    // many holders there are.
    ovra_test_set_playback_continuity_reference_count(t.c, UINT32_MAX);
    ovra_core_internal_retain_playback_continuity_coordinator(t.c);
    EXPECT_EQ(ovra_test_playback_continuity_reference_count(t.c), UINT32_MAX);
    // A copy hands out a counted reference, and at the maximum none can be counted, so the answer
    // is null even though the player is still attached.
    EXPECT_EQ(ovra_core_internal_copy_existing_playback_continuity_coordinator(t.p), nullptr);
    ovra_core_internal_release_playback_continuity_coordinator(t.c);
    EXPECT_EQ(ovra_test_playback_continuity_reference_count(t.c), UINT32_MAX);
    // The true count has to be back before the fixture is torn down. A pinned count ignores
    // releases, so the references held by the player and by this copy could otherwise never be
    // given back.
    ovra_test_set_playback_continuity_reference_count(t.c, before);
}

TEST(ContinuityDispatch, FramesStackPerThreadAndOnlyTheTopEnds) {
    OvraPlayer* p = ovra_create(nullptr);
    ContinuityVideoDispatchFrame outer{};
    ContinuityVideoDispatchFrame inner{};
    // The two refused calls, one with INT64_MIN and one with a frame identity of 0, must leave the
    // frame untouched and off the stack; the same frame is accepted right after them.
    EXPECT_EQ(ovra_playback_continuity_begin_video_callback_dispatch(&outer, p, INT64_MIN, 1), 0);
    EXPECT_EQ(ovra_playback_continuity_begin_video_callback_dispatch(&outer, p, 10, 0), 0);
    ASSERT_EQ(ovra_playback_continuity_begin_video_callback_dispatch(&outer, p, 10, 1), 1);
    EXPECT_EQ(ovra_playback_continuity_begin_video_callback_dispatch(&outer, p, 10, 1), 0);  // already active
    // The stack is a list threaded through the callers' own frames, each pointing at the one below
    // it through previous. A frame must therefore stay alive and in place until it is ended, and
    // nested dispatches must end in reverse order: inner first, then outer.
    ASSERT_EQ(ovra_playback_continuity_begin_video_callback_dispatch(&inner, p, 20, 2), 1);
    EXPECT_EQ(inner.previous, &outer);

    ovra_playback_continuity_end_video_callback_dispatch(&outer);  // not on top: unchanged
    EXPECT_EQ(outer.active, 1);
    EXPECT_EQ(outer.frame_identity, 1u);
    ovra_playback_continuity_end_video_callback_dispatch(&inner);
    EXPECT_EQ(inner.active, 0);
    ovra_playback_continuity_end_video_callback_dispatch(&outer);
    EXPECT_EQ(outer.active, 0);

    ContinuityAudioDispatchFrame audio{};
    // A dispatch of 0 samples is refused; the same frame with 1024 samples is accepted.
    EXPECT_EQ(ovra_playback_continuity_begin_audio_callback_dispatch(&audio, p, 0, 0, 1), 0);
    ASSERT_EQ(ovra_playback_continuity_begin_audio_callback_dispatch(&audio, p, 0, 1024, 1), 1);
    EXPECT_EQ(audio.sample_count, 1024u);
    // Another thread has a stack of its own: the frame is not its top.
    std::thread([&] { ovra_playback_continuity_end_audio_callback_dispatch(&audio); }).join();
    EXPECT_EQ(audio.active, 1);
    ovra_playback_continuity_end_audio_callback_dispatch(&audio);
    EXPECT_EQ(audio.active, 0);
    ovra_destroy(p);
}

TEST(ContinuityCoordinator, CreationAttachesAndADecodedOpenPublishesWithoutOperation) {
    Continuity t;
    ASSERT_NE(t.c, nullptr);
    EXPECT_EQ(ovra_playback_continuity_public_controls_are_allowed(t.p), 1);
    FfiPlaybackPhysicalOpenReceipt receipt{};
    // The player is attached from its creation, so the binding is current, but nothing has been
    // opened. That is answer 5, distinct from 2 for a binding that does not match.
    EXPECT_EQ(ovra_core_internal_get_playback_physical_open_receipt_if_current(t.c, t.p, &t.binding, &receipt), 5);
    t.open();
    ASSERT_EQ(ovra_core_internal_get_playback_physical_open_receipt_if_current(t.c, t.p, &t.binding, &receipt), 1);
    EXPECT_EQ(receipt.open_kind, 1u);
    EXPECT_EQ(receipt.open_class, 1u);
    EXPECT_EQ(receipt.coordinator_generation, t.binding.coordinator_generation);
    EXPECT_NE(receipt.physical_open_generation, 0u);
    EXPECT_NE(receipt.open_generation, 0u);
    EXPECT_GE(receipt.source_id, 1);
    // A decoded open publishes a physical open receipt but admits no operation, so there is no
    // deadline to tick and the projected intent stays 0.
    EXPECT_EQ(t.projection().intent, 0u);  // no operation

    // A seek does not change this on the decoded path. On a System-A player the same call admits
    // an operation with intent 2.
    ASSERT_EQ(ovra_seek(t.p, 2.0), 0);
    const FfiPlaybackContinuityProjection after = t.projection();
    EXPECT_EQ(after.intent, 0u);
    EXPECT_EQ(after.physical_open_kind, 1u);
}

// With no capability submitted before the open is published, an operation is still created but no
// attempt is timed. Its deadline, fallback time and budget are all 0, so those zeros mean "no
// limit set" and must not be compared with the clock as if they had already passed.
TEST(ContinuityCoordinator, ASystemAOpenWithoutCapabilityRunsWithoutAttempt) {
    Continuity t;
    t.open();
    t.publish_system_a();
    const FfiPlaybackContinuityOperation op = t.operation();
    EXPECT_EQ(op.intent, 1u);
    EXPECT_EQ(op.operation_state, 6u);
    EXPECT_EQ(op.display_phase, 7u);
    EXPECT_EQ(op.deadline_mode, 2u);
    EXPECT_EQ(op.deadline_ns, 0u);
    EXPECT_EQ(op.strong_fallback_at_ns, 0u);
    EXPECT_EQ(op.fallback_budget_ns, 0u);
    // The capability has to arrive before the publish. Afterwards it is refused with 3 and the
    // operation stays without an attempt.
    EXPECT_EQ(t.submit_capability(1), 3);  // after the publish
    FfiPlaybackContinuityIntentQuery q = headed<FfiPlaybackContinuityIntentQuery>();
    q.intent = 1;
    FfiPlaybackContinuityOperation copy{};
    EXPECT_EQ(
        ovra_core_internal_get_playback_continuity_operation_for_intent_if_current(t.c, t.p, &t.binding, &q, &copy), 1);
    EXPECT_EQ(copy.operation_id, op.operation_id);
    q.intent = 2;
    EXPECT_EQ(
        ovra_core_internal_get_playback_continuity_operation_for_intent_if_current(t.c, t.p, &t.binding, &q, &copy), 2);
}

TEST(ContinuityCoordinator, ABoundedAttemptIssuesItsTicketAtTwoSecondsAndFailsAtFifteen) {
    ClockOffset clock;
    Bounded t;
    FfiPlaybackContinuityOperation op{};
    FfiStrongFallbackTicket ticket{};
    ASSERT_EQ(t.tick(&op, &ticket), 1);
    EXPECT_EQ(op.operation_state, 1u);
    EXPECT_EQ(op.display_phase, 1u);
    EXPECT_EQ(op.deadline_ns, op.admitted_at_ns + 15 * kSecondNs);
    EXPECT_EQ(op.strong_fallback_at_ns, op.admitted_at_ns + 2 * kSecondNs);
    // The budget is what the deadline leaves after the fallback point: 15 s - 2 s = 13 s.
    EXPECT_EQ(op.fallback_budget_ns, 13 * kSecondNs);
    EXPECT_EQ(ticket.status, 0u);
    EXPECT_EQ(op.successor_stage, 0u);

    // The offset is added to a clock that keeps running, so by this tick the time is slightly past
    // admission + 2 s. The ticket is still stamped with exactly the 2 s point, which is why the
    // remaining budget can be compared with 13 s exactly. A late tick does not shorten the budget.
    clock.set(2 * kSecondNs);
    ASSERT_EQ(t.tick(&op, &ticket), 1);
    EXPECT_EQ(op.operation_state, 1u);
    EXPECT_EQ(op.display_phase, 4u);
    EXPECT_EQ(op.phase_reason, 2u);
    EXPECT_EQ(op.successor_stage, 1u);
    EXPECT_EQ(ticket.status, 1u);
    EXPECT_EQ(ticket.ticket_generation, op.ticket_generation);
    EXPECT_EQ(ticket.issued_at_ns, op.strong_fallback_at_ns);  // the earlier of now and 2 s
    EXPECT_EQ(ticket.remaining_budget_ns, 13 * kSecondNs);

    // Issuing the ticket left the operation in state 1; it is the deadline that ends it. The
    // successor stage goes from 1 to 5 in the same tick, so an unused ticket does not outlive its
    // operation. State 3 comes with reason 3 here and with reason 4 when a candidate is aborted.
    clock.set(15 * kSecondNs);
    ASSERT_EQ(t.tick(&op, &ticket), 1);
    EXPECT_EQ(op.operation_state, 3u);
    EXPECT_EQ(op.operation_reason, 3u);
    EXPECT_EQ(op.successor_stage, 5u);
    // The operation id alone is not enough. With the right id and a generation one too high, both
    // the snapshot and the tick answer 2.
    FfiPlaybackContinuityOperation wrong{};
    EXPECT_EQ(ovra_core_internal_get_playback_continuity_snapshot_if_current(t.c, op.operation_id,
                                                                             op.operation_generation + 1, &wrong),
              2);
    EXPECT_EQ(ovra_core_internal_tick_playback_continuity_if_current(t.c, op.operation_id, op.operation_generation + 1,
                                                                     &wrong, &ticket),
              2);
}

TEST(ContinuityCoordinator, ASeekOfASystemAPlayerReplacesTheOperationAndCancelEndsIt) {
    Bounded t;
    const FfiPlaybackContinuityOperation open = t.operation();
    ASSERT_EQ(ovra_seek(t.p, 3.0), 0);
    const FfiPlaybackContinuityOperation seek = t.operation();
    EXPECT_EQ(seek.intent, 2u);
    EXPECT_EQ(seek.operation_state, 1u);
    EXPECT_EQ(seek.deadline_mode, 1u);
    // The seek gets a full 15 s of its own, counted from its own admission and not from that of
    // the open it replaces.
    EXPECT_EQ(seek.deadline_ns - seek.admitted_at_ns, 15 * kSecondNs);
    EXPECT_GE(seek.seek_generation, 1);
    // A seek works on the source that is already open, so the physical open generation carries
    // over while the operation itself is new. A caller still holding the open's id and generation
    // gets 2 and has to fetch the operation again.
    EXPECT_EQ(seek.physical_open_generation, open.physical_open_generation);
    FfiPlaybackContinuityOperation stale{};
    EXPECT_EQ(ovra_core_internal_get_playback_continuity_snapshot_if_current(t.c, open.operation_id,
                                                                             open.operation_generation, &stale),
              2);

    // A cancelled operation is not removed. It stays readable in state 4, and its raised revision
    // counter lets a reader notice the change.
    ovra_playback_continuity_cancel_for_user(t.p);
    const FfiPlaybackContinuityOperation cancelled = t.operation();
    EXPECT_EQ(cancelled.operation_state, 4u);
    EXPECT_EQ(cancelled.operation_reason, 5u);
    EXPECT_EQ(cancelled.display_phase, 5u);
    EXPECT_GT(cancelled.revision_counter, seek.revision_counter);
}

TEST(ContinuityCoordinator, ASeekWhoseDeadlineDriftsIsRefusedAndAnUnattachedPlayerHasNoOwner) {
    Bounded t;
    OvraSeekOperation op;
    op.operation_id = 9;
    op.seek_generation = 9;
    op.transaction_id = 9;
    op.admitted_at_us = ovra::engine::monotonic_us();
    // The deadline must be the admission time plus the seek budget. One microsecond more is
    // refused with 5, and the unchanged revision counter shows that the running operation was left
    // alone.
    op.deadline_us = op.admitted_at_us + ovra::engine::kSeekOperationBudgetUs + 1;
    const uint64_t revision = t.operation().revision_counter;
    EXPECT_EQ(ovra_playback_continuity_admit_seek_locked(t.p, &op, 1), 5);
    EXPECT_EQ(t.operation().revision_counter, revision);  // nothing changed
    // The deadline still drifts at this point, yet the answer is 0 and not 5: an invalid third
    // argument is reported ahead of the drift. A deadline equal to the admission time, tried next,
    // counts as a bad argument too.
    EXPECT_EQ(ovra_playback_continuity_admit_seek_locked(t.p, &op, 3), 0);
    op.deadline_us = op.admitted_at_us;
    EXPECT_EQ(ovra_playback_continuity_admit_seek_locked(t.p, &op, 1), 0);

    OvraPlayer* bare = ovra_create(nullptr);
    ovra_playback_continuity_detach_player(bare);
    // The deadline is made correct again so that the next 5 can only come from the missing
    // coordinator.
    op.deadline_us = op.admitted_at_us + ovra::engine::kSeekOperationBudgetUs;
    EXPECT_EQ(ovra_playback_continuity_admit_seek_locked(bare, &op, 1), 5);
    EXPECT_EQ(ovra_core_internal_copy_existing_playback_continuity_coordinator(bare), nullptr);
    EXPECT_EQ(ovra_playback_continuity_public_controls_are_allowed(bare), 0);
    ovra_destroy(bare);
}

// The first capability accepted for a player stays. The same values again answer 4, while a change
// to either the identity or the capable flag answers 3 and replaces nothing.
TEST(ContinuitySystemA, TheCapabilityIsKeptOnceAndRepeatsAreAnswered) {
    Continuity t;
    FfiSystemADisplayCapabilityReceipt first{};
    ASSERT_EQ(t.submit_capability(1, 22, &first), 1);
    EXPECT_EQ(first.capability_kind, 1u);
    EXPECT_EQ(first.capable, 1u);
    EXPECT_EQ(first.binding_generation_2, t.binding.binding_generation_2);
    FfiSystemADisplayCapabilityReceipt again{};
    EXPECT_EQ(t.submit_capability(1, 22, &again), 4);
    // The whole record is compared, status included: a repeated capability gets the first receipt
    // back byte for byte. A repeated ready report differs, as its receipt carries status 4.
    EXPECT_EQ(std::memcmp(&again, &first, sizeof first), 0);
    EXPECT_EQ(t.submit_capability(1, 23), 3);
    EXPECT_EQ(t.submit_capability(0, 22), 3);
}

// Readiness takes two steps. The arm fixes the identity that the display has to report on and
// gives it a generation; the ready report must then carry both, which is why the helper takes the
// arm itself.
TEST(ContinuitySystemA, AReadyDisplayConfirmsTheOperation) {
    Bounded t;
    FfiSystemADisplayReadinessArm arm{};
    ASSERT_EQ(t.arm(t.capability, 7, &arm), 1);
    EXPECT_NE(arm.arm_generation, 0u);
    EXPECT_EQ(arm.identity.intent, 1u);
    FfiSystemADisplayReadinessArm again{};
    // Arming again with the same value returns the arm that already exists, so a retry is
    // harmless. Another value is refused with 3 while that arm stands.
    EXPECT_EQ(t.arm(t.capability, 7, &again), 4);
    EXPECT_EQ(again.arm_generation, arm.arm_generation);
    EXPECT_EQ(t.arm(t.capability, 8, &again), 3);

    FfiSystemADisplayReadyReceipt receipt{};
    FfiPlaybackContinuityOperation op{};
    ASSERT_EQ(t.ready(arm, 1, 0, &receipt, &op), 1);
    EXPECT_EQ(receipt.verdict, 1u);
    EXPECT_EQ(op.operation_state, 2u);
    EXPECT_EQ(op.operation_reason, 1u);
    EXPECT_EQ(op.display_phase, 2u);
    EXPECT_EQ(op.display_ready_generation, receipt.receipt_generation);
    FfiSystemADisplayReadyReceipt repeat{};
    EXPECT_EQ(t.ready(arm, 1, 0, &repeat, &op), 4);
    EXPECT_EQ(repeat.status, 4u);
    EXPECT_EQ(repeat.receipt_generation, receipt.receipt_generation);
    // Even the value that was repeatable before is refused now: once the ready report has been
    // accepted, arming is over for this operation.
    EXPECT_EQ(t.arm(t.capability, 7, &again), 3);  // after the display-ready report
}

// The report itself is accepted with 1; it is its content that ends the attempt. The operation
// goes to state 6 with its three times cleared, as if no capability had been given, and not to the
// failed state 3. With the fallback time at 0, no ticket falls due later.
TEST(ContinuitySystemA, ANotReadyVerdictDropsTheAttempt) {
    Bounded t;
    FfiSystemADisplayReadinessArm arm{};
    ASSERT_EQ(t.arm(t.capability, 7, &arm), 1);
    FfiSystemADisplayReadyReceipt receipt{};
    FfiPlaybackContinuityOperation op{};
    ASSERT_EQ(t.ready(arm, 1, 1, &receipt, &op), 1);
    EXPECT_EQ(receipt.verdict, 2u);
    EXPECT_EQ(op.display_verdict, 2u);
    EXPECT_EQ(op.operation_state, 6u);
    EXPECT_EQ(op.display_phase, 7u);
    EXPECT_EQ(op.deadline_ns, 0u);
    EXPECT_EQ(op.strong_fallback_at_ns, 0u);
    EXPECT_EQ(op.fallback_budget_ns, 0u);
}

TEST(ContinuitySystemA, ARendererTerminalIssuesTheTicketAtOnce) {
    ClockOffset clock;
    Bounded t;
    FfiSystemADisplayReadinessArm arm{};
    ASSERT_EQ(t.arm(t.capability, 7, &arm), 1);
    // Half a second is well before the 2 s fallback point, so a ticket seen here can only come
    // from the terminal report and not from the timer.
    clock.set(kSecondNs / 2);
    FfiSystemARendererTerminalObservation o = headed<FfiSystemARendererTerminalObservation>();
    o.terminal_kind = 1;
    o.host_detail = 99;
    // The identity and generation are copied from the arm. They tie the report to the renderer of
    // this operation.
    o.identity = arm.identity;
    o.arm_generation = arm.arm_generation;
    o.host_observation_value = 5;
    FfiSystemARendererTerminalReceipt receipt{};
    FfiStrongFallbackTicket ticket{};
    FfiPlaybackContinuityOperation op{};
    ASSERT_EQ(ovra_core_internal_submit_system_a_renderer_terminal_if_current(t.c, t.p, &t.binding, &o, &receipt,
                                                                              &ticket, &op),
              1);
    EXPECT_EQ(op.display_phase, 3u);
    EXPECT_EQ(op.phase_reason, 4u);
    EXPECT_EQ(op.successor_stage, 1u);
    ASSERT_EQ(ticket.status, 1u);
    EXPECT_EQ(ticket.issued_at_ns, receipt.accepted_at_ns);
    EXPECT_EQ(ticket.remaining_budget_ns, ticket.deadline_ns - ticket.issued_at_ns);
    // The deadline stays at admission + 15 s. With at least 0.5 s gone, at most 14.5 s can remain,
    // and more than 13 s remaining shows that the ticket came before the 2 s point. An earlier
    // ticket gives the successor more time but does not move the deadline.
    EXPECT_LE(ticket.remaining_budget_ns, 14 * kSecondNs + kSecondNs / 2);
    EXPECT_GT(ticket.remaining_budget_ns, 13 * kSecondNs);
    EXPECT_GE(ticket.issued_at_ns, op.admitted_at_ns + kSecondNs / 2);
    FfiSystemADisplayReadyReceipt ready{};
    EXPECT_EQ(t.ready(arm, 1, 0, &ready, &op), 3);  // one of the two per operation
    EXPECT_EQ(ready.status, 3u);
}

TEST(ContinuitySuccessor, APreparedGrantBindsADetachedPlayerWhoseOpenIsPublished) {
    Ticketed a;
    FfiSuccessorBirthGrant grant{};
    FfiPlaybackContinuityOperation op{};
    // The count is taken before the grant exists. The grant adds one reference, the successor
    // takes it over when it is bound, and destroying the successor brings the count back to this
    // number.
    const uint32_t references = ovra_test_playback_continuity_reference_count(a.c);
    ASSERT_EQ(a.prepare(&grant, &op), 1);
    EXPECT_EQ(grant.coordinator, a.c);
    EXPECT_EQ(grant.ticket_generation, a.ticket.ticket_generation);
    EXPECT_EQ(op.successor_stage, 2u);
    EXPECT_EQ(op.successor_binding_generation_2, grant.successor_binding_generation_2);
    EXPECT_EQ(ovra_test_playback_continuity_reference_count(a.c), references + 1);
    FfiSuccessorBirthGrant second{};
    EXPECT_EQ(a.prepare(&second, &op), 4);
    FfiStrongFallbackTicket old = a.ticket;
    old.ticket_generation ^= 1;
    uint64_t target = 0;
    EXPECT_EQ(ovra_playback_continuity_begin_successor_prepare(a.c, a.p, &a.binding, &old, &second, &target, &op), 2);

    OvraPlayer* b = ovra_create(nullptr);
    FfiPlaybackContinuityBinding bb{};
    // A new player is attached to a coordinator of its own and cannot be bound until it is
    // detached. This refusal does not use up the grant: the same one succeeds right after the
    // detach.
    EXPECT_EQ(ovra_playback_continuity_bind_candidate_at_birth(b, &grant, &bb), 0);  // still has its own
    ovra_playback_continuity_detach_player(b);
    ASSERT_EQ(ovra_playback_continuity_bind_candidate_at_birth(b, &grant, &bb), 1);
    EXPECT_EQ(bb.slot_role, 2u);
    EXPECT_EQ(bb.ticket_generation, a.ticket.ticket_generation);
    EXPECT_EQ(bb.binding_generation_2, grant.successor_binding_generation_2);
    FfiPlaybackContinuityBinding again{};
    EXPECT_EQ(ovra_playback_continuity_bind_candidate_at_birth(b, &grant, &again), 0);  // bound now
    uint64_t legacy = 0;
    EXPECT_EQ(ovra_playback_continuity_has_legacy_successor_open_grant(b, &legacy), 1);
    EXPECT_EQ(legacy, a.ticket.ticket_generation);
    EXPECT_EQ(ovra_playback_continuity_validate_legacy_successor_open_commit(b, legacy), 1);
    EXPECT_EQ(ovra_playback_continuity_has_legacy_successor_open_grant(a.p, &legacy), 0);
    // The successor is controlled through its ticket. Public controls stay closed to it, so the
    // two checks give opposite answers for the same player.
    EXPECT_EQ(ovra_playback_continuity_candidate_control_is_authorized(b, &a.ticket), 1);
    EXPECT_EQ(ovra_playback_continuity_public_controls_are_allowed(b), 0);

    // The open has to come after the bind, since only then is it made under the ticket. Its
    // receipt is then of kind 4 and carries the ticket generation, unlike the kind 1 of an
    // ordinary decoded open.
    ASSERT_EQ(ovra_open(b, fixture("h264_aac.mp4").c_str()), 0);
    FfiPlaybackPhysicalOpenReceipt receipt{};
    ASSERT_EQ(ovra_playback_continuity_finish_successor_open(a.c, b, &bb, &a.ticket, 0, &receipt, &op), 1);
    EXPECT_EQ(receipt.open_kind, 4u);
    EXPECT_EQ(receipt.ticket_generation, a.ticket.ticket_generation);
    EXPECT_EQ(receipt.physical_open_generation, op.physical_open_generation);
    EXPECT_EQ(op.leg, 4u);
    EXPECT_EQ(op.successor_media, 1u);  // the file has audio
    EXPECT_EQ(ovra_playback_continuity_finish_successor_open(a.c, b, &bb, &a.ticket, 0, &receipt, &op), 4);

    // An abort is possible after a finished open as long as the successor has not been committed.
    // It ends the whole operation, not just the candidate, and a second abort answers 4 without
    // further effect.
    EXPECT_EQ(ovra_core_internal_abort_uncommitted_candidate_if_current(a.c, b, &bb, &a.ticket, &op), 1);
    EXPECT_EQ(op.successor_stage, 5u);
    EXPECT_EQ(op.operation_state, 3u);
    EXPECT_EQ(op.operation_reason, 4u);
    EXPECT_EQ(ovra_core_internal_abort_uncommitted_candidate_if_current(a.c, b, &bb, &a.ticket, &op), 4);
    ovra_destroy(b);  // gives the grant's reference back with its detach
    EXPECT_EQ(ovra_test_playback_continuity_reference_count(a.c), references);
}

TEST(ContinuitySuccessor, ASuccessorWithoutSourceIsAbandonedAtItsOpen) {
    Ticketed a;
    FfiSuccessorBirthGrant grant{};
    FfiPlaybackContinuityOperation op{};
    ASSERT_EQ(a.prepare(&grant, &op), 1);
    OvraPlayer* b = ovra_create(nullptr);
    ovra_playback_continuity_detach_player(b);
    FfiPlaybackContinuityBinding bb{};
    ASSERT_EQ(ovra_playback_continuity_bind_candidate_at_birth(b, &grant, &bb), 1);
    FfiPlaybackPhysicalOpenReceipt receipt{};
    // The successor was never opened, so although 0 is passed as the open's result, the call finds
    // no source. It still answers 1, because the outcome was recorded: the failure is in the
    // receipt, as kind 5 and -11, and in the abandoned stage 5. A caller must read these and not
    // rely on the return value.
    ASSERT_EQ(ovra_playback_continuity_finish_successor_open(a.c, b, &bb, &a.ticket, 0, &receipt, &op), 1);
    EXPECT_EQ(receipt.open_kind, 5u);
    EXPECT_EQ(static_cast<int32_t>(receipt.flag_or_result), -11);
    EXPECT_EQ(op.successor_stage, 5u);
    EXPECT_EQ(op.operation_state, 3u);
    ovra_destroy(b);
}

// A grant is given back once, whether the coordinator still holds it or an admission dropped it.
TEST(ContinuitySuccessor, AnUnusedGrantIsReleasedByItsAbortExactlyOnce) {
    Ticketed a;
    const uint32_t references = ovra_test_playback_continuity_reference_count(a.c);
    FfiSuccessorBirthGrant grant{};
    FfiPlaybackContinuityOperation op{};
    ASSERT_EQ(a.prepare(&grant, &op), 1);
    // The copy keeps its coordinator pointer when the original is cleared, so a null check alone
    // cannot stop a second release. The count shows that aborting through the copy changes
    // nothing.
    FfiSuccessorBirthGrant copy = grant;
    ovra_playback_continuity_abort_candidate_birth_grant(&grant);
    EXPECT_EQ(grant.coordinator, nullptr);
    EXPECT_EQ(ovra_test_playback_continuity_reference_count(a.c), references);
    const FfiPlaybackContinuityOperation aborted = a.operation();
    EXPECT_EQ(aborted.successor_stage, 5u);
    EXPECT_EQ(aborted.operation_state, 3u);
    ovra_playback_continuity_abort_candidate_birth_grant(&copy);
    EXPECT_EQ(ovra_test_playback_continuity_reference_count(a.c), references);

    // A fresh attempt, a grant, then a seek's admission drops the grant unused.
    a.clock.set(0);
    ASSERT_EQ(ovra_seek(a.p, 1.0), 0);
    // The offset is 0 while the seek is admitted and goes to 2 s only afterwards, so the fallback
    // of the new operation falls due at the next tick and gives a fresh ticket to prepare from.
    a.clock.set(2 * kSecondNs);
    ASSERT_EQ(a.tick(&op, &a.ticket), 1);
    ASSERT_EQ(a.prepare(&grant, &op), 1);
    copy = grant;
    a.clock.set(0);
    ASSERT_EQ(ovra_seek(a.p, 2.0), 0);
    // The seek has made the grant useless but has not released it: the extra reference stays until
    // the holder aborts the grant. Whoever holds a grant must therefore bind or abort it, even
    // after its operation has been replaced.
    EXPECT_EQ(ovra_test_playback_continuity_reference_count(a.c), references + 1);
    ovra_playback_continuity_abort_candidate_birth_grant(&grant);
    EXPECT_EQ(ovra_test_playback_continuity_reference_count(a.c), references);
    ovra_playback_continuity_abort_candidate_birth_grant(&copy);
    EXPECT_EQ(ovra_test_playback_continuity_reference_count(a.c), references);
}

// Host threads report, tick and copy while the player seeks: every path takes the coordinator
// lock in order with the seek locks.
TEST(ContinuityThreads, ReportsTicksAndSeeksRunTogether) {
    Bounded t;
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    // This thread sets the pace: twenty seeks from 1.0 s to 2.9 s, then the flag that lets the
    // other two loops stop.
    threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) ovra_seek(t.p, 1.0 + i * 0.1);
        done = true;
    });
    threads.emplace_back([&] {
        while (!done) {
            FfiPlaybackContinuityProjection pr{};
            FfiPlaybackContinuityOperation op{};
            FfiStrongFallbackTicket ticket{};
            // A seek can replace the operation between the projection and the tick. The tick then
            // gets an outdated id and generation and answers 2, which is expected here, so its
            // result is not checked.
            if (ovra_core_internal_project_current_playback_continuity_if_bound(t.c, t.p, &t.binding, &pr) == 1)
                ovra_core_internal_tick_playback_continuity_if_current(t.c, pr.operation_id, pr.operation_generation,
                                                                       &op, &ticket);
        }
    });
    threads.emplace_back([&] {
        while (!done) {
            // The copy is a counted reference, so it is released in the same round; otherwise the
            // coordinator would outlive its player.
            PlaybackContinuityCoordinator* copy = ovra_core_internal_copy_existing_playback_continuity_coordinator(t.p);
            ovra_core_internal_release_playback_continuity_coordinator(copy);
            ovra_playback_continuity_public_controls_are_allowed(t.p);
        }
    });
    for (auto& th : threads) th.join();
    // Read after the joins, when no seek can still replace the operation. The last admission was a
    // seek, hence intent 2, and the cancel shows that the coordinator still takes changes after
    // the contention.
    EXPECT_EQ(t.operation().intent, 2u);
    ovra_playback_continuity_cancel_for_user(t.p);
    EXPECT_EQ(t.operation().operation_state, 4u);
}

}  // namespace
