// The typed lane through its exports: the probe and the leg plan of the open, receipts from
// inside slot 12, the dispatch ledger and stack limits, and the receipt-validity rules.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/tests/dolby_vision/dv_host.h"

namespace ovidra::dv_tests {
namespace {

// Equal to the Metal-only value 56 plus the three low bits, 7.
constexpr uint64_t kBothLanes = 63;
constexpr uint64_t kMetalOnly = 56;

// Three submissions with the same sequence: the first binds the leg, the identical one is accepted
// without moving the revision, and the one with another output identity is refused with 2.
TEST(TypedLaneProbe, FirstProbeSelectsTheSystemALegAndAnIdenticalProbeChangesNothing) {
    DvHost host;
    DvPlayer player(dv_config(true), host);
    FfiCompressedDvLegDecision d{};
    ASSERT_EQ(submit(player.get(), make_probe(kBothLanes), &d), 1);
    EXPECT_EQ(d.leg, 1u);
    EXPECT_EQ(d.phase, 1u);
    EXPECT_EQ(d.action, 1u);
    EXPECT_EQ(d.reason, 1u);
    // No source is bound before an open. After one, the Metal test below finds 1 or more.
    EXPECT_EQ(d.bound_source, 0);
    const uint64_t revision = lane_revision(player.get());
    EXPECT_EQ(submit(player.get(), make_probe(kBothLanes), &d), 1);
    EXPECT_EQ(lane_revision(player.get()), revision);
    FfiCompressedDvCapabilityProbe other = make_probe(kBothLanes);
    // Content may not change under an unchanged sequence. The commit test below gets a new probe
    // accepted by raising the sequence to 2.
    other.output_identity_1 = 99;
    EXPECT_EQ(submit(player.get(), other, &d), 2);
    EXPECT_EQ(d.reason, 5u);
}

// The host has no compressed slot and the probe offers no System-A leg, so the stream must arrive
// as decoded frames. The receipts come from the frame callback, and the phase goes from 4 after
// the open to 6 once frames are presented.
TEST(TypedLaneOpen, MetalOnlyProbeDecodesTheStreamToSlotOne) {
    DvHost::Slots slots;
    slots.compressed = false;
    DvHost host(slots);
    DvPlayer player(dv_config(true), host);
    ASSERT_EQ(submit(player.get(), make_probe(kMetalOnly)), 1);
    // The Metal host binds its frame ledger on the first frame and presents every frame.
    std::atomic<int32_t> refusals{0};
    host.on_frame([&](OvraPlayer* p, const FfiVideoFrame& f, size_t nth) {
        const FfiCompressedDvLegDecision d = decision_of(p);
        FfiCompressedDvLegReceipt r{};
        // The packet identity keeps its zero from here, since a Metal receipt that carries one is
        // refused as malformed.
        r.size = sizeof r;
        r.version = 2;
        r.minor_version = 2;
        r.leg = 2;
        r.route = 3;
        r.source = d.bound_source;
        // Taken from the frame and not from the decision, so the receipt speaks for the frame in
        // hand.
        r.seek_generation = f.seek_generation;
        r.sequence = 1;
        r.display_identity = d.display_identity;
        r.probe_sequence = d.probe_sequence;
        r.output_identity_1 = d.output_identity_1;
        r.output_identity_2 = d.output_identity_2;
        r.probe_generation = d.probe_generation;
        // The setup receipt has to come first and without a pts, for which INT64_MIN stands. The
        // same record is then changed into the presented receipt of this frame.
        if (nth == 1) {
            r.stage = 3;
            r.kind = 1;
            r.pts_us = INT64_MIN;
            // Refusals are counted in an atomic and checked after the playback, outside the
            // callback.
            if (reduce(p, r) != 1) ++refusals;
        }
        r.stage = 4;
        r.kind = 2;
        r.pts_us = std::llround(f.pts * 1e6);
        if (reduce(p, r) != 1) ++refusals;
    });
    clear_core_log();
    ASSERT_EQ(ovra_open(player.get(), dovi_media("dovi_p5_rpu.mkv").c_str()), 0);
    EXPECT_EQ(count_core_log("typed DV P5 contract selected decoded Metal reconstruction lane"), 1u);
    const FfiCompressedDvLegDecision d = decision_of(player.get());
    // The leg is already settled when the open returns, before anything is played.
    EXPECT_EQ(d.leg, 2u);
    EXPECT_EQ(d.phase, 4u);
    EXPECT_EQ(d.action, 3u);
    EXPECT_GE(d.bound_source, 1);
    ovra_play(player.get());
    ASSERT_TRUE(host.wait_until(ended));
    const Events e = host.snapshot();
    ASSERT_FALSE(e.frames.empty());
    EXPECT_TRUE(e.frames.front().dv_metadata);
    EXPECT_EQ(refusals.load(), 0);
    EXPECT_TRUE(e.actions.empty());
    EXPECT_EQ(decision_of(player.get()).phase, 6u);
    EXPECT_TRUE(e.packets.empty());
}

// One undecodable file, seen through two roads. The typed lane turns the decoder failure into its
// own reason and the code for unsupported, while the untyped road reports the decoder's error as
// it is.
TEST(TypedLaneOpen, AMetalLaneWhoseDecoderKeepsFailingEndsAsUnsupported) {
    struct Case {
        const char* name;
        bool typed;
        int32_t code;
        const char* message;
    };
    for (const Case c : {Case{"typed Metal lane", true, OVRA_ERR_UNSUPPORTED, "typed_dv_physical_failure"},
                         Case{"untyped decoded", false, OVRA_ERR_DRAIN, "video decoder send failed"}}) {
        SCOPED_TRACE(c.name);
        DvHost::Slots slots;
        slots.compressed = false;
        DvHost host(slots);
        DvPlayer player(dv_config(true), host);
        if (c.typed) {
            ASSERT_EQ(submit(player.get(), make_probe(kMetalOnly)), 1);
        }
        ASSERT_EQ(ovra_open(player.get(), dovi_media("dovi_p5_undecodable.mkv").c_str()), 0);
        ovra_play(player.get());
        ASSERT_TRUE(host.wait_until([](const Events& e) { return !e.errors.empty(); }));
        const Events e = host.snapshot();
        EXPECT_EQ(e.errors[0].first, c.code);
        EXPECT_EQ(e.errors[0].second, c.message);
        EXPECT_TRUE(e.frames.empty());
        // Without a probe there is no lane decision to look at.
        if (!c.typed) continue;
        const FfiCompressedDvLegDecision d = decision_of(player.get());
        // A failing System-A leg ends in phase 5 with Metal as the next leg. Here Metal itself
        // failed and the probe offers nothing else, so the lane ends in phase 7.
        EXPECT_EQ(d.phase, 7u);
        EXPECT_EQ(d.action, 4u);
        EXPECT_EQ(d.reason, 12u);
    }
}

// The probe is accepted without the callback. The refusal comes from the open, both as its return
// value and as an error event.
TEST(TypedLaneOpen, NoLegWithoutTheLaneActionCallback) {
    DvHost::Slots slots;
    slots.lane_action = false;
    DvHost host(slots);
    DvPlayer player(dv_config(true), host);
    ASSERT_EQ(submit(player.get(), make_probe(kBothLanes)), 1);
    EXPECT_EQ(ovra_open(player.get(), dovi_media("dovi_p5.mkv").c_str()), OVRA_ERR_UNSUPPORTED);
    const Events e = host.snapshot();
    ASSERT_FALSE(e.errors.empty());
    EXPECT_EQ(e.errors.back().first, OVRA_ERR_UNSUPPORTED);
    EXPECT_EQ(e.errors.back().second, "No supported Dolby Vision Profile 5 output leg");
}

// A plan is made from a readiness snapshot, and the commit must notice when the player has moved
// on since then. Each case changes at most one thing between the two calls.
TEST(TypedLaneOpen, CommitRefusesAProbeOrRegistrationThatChangedSincePlanning) {
    struct Case {
        const char* name;
        int change;  // 0 none, 1 a newer probe, 2 the callbacks registered again
        uint8_t committed;
    };
    for (const Case c : {Case{"unchanged", 0, 1}, Case{"probe", 1, 0}, Case{"callbacks", 2, 0}}) {
        SCOPED_TRACE(c.name);
        DvHost host;
        DvPlayer player(dv_config(true), host);
        ASSERT_EQ(submit(player.get(), make_probe(kBothLanes)), 1);
        CompressedDvCoreReadiness readiness{};
        ASSERT_EQ(ovra_compressed_dv_capture_core_readiness(player.get(), &readiness), 1);
        const CompressedDvOpenPlan plan = ovra_compressed_dv_make_open_plan(player.get(), 1, &readiness, "media");
        // Makes sure that there is a real plan to commit, so a result of 0 below can come only
        // from the change.
        ASSERT_EQ(plan.plan_kind, 3u);
        if (c.change == 1) {
            ASSERT_EQ(submit(player.get(), make_probe(kBothLanes, 2)), 1);
        }
        // The very same callbacks are registered again. The act of registering is enough to void
        // the plan, even with nothing different in them.
        if (c.change == 2) ovra_set_callbacks(player.get(), &host.callbacks());
        EXPECT_EQ(ovra_compressed_dv_commit_open_plan(player.get(), &plan, 1, 1, 0, "media"), c.committed);
    }
}

// The callback records its answers in one flat list: three entries from packet 1, three from
// packet 2 and one from each later packet. The index checks below depend on that layout.
TEST(TypedLaneReceipts, ReceiptsFromInsideSlotTwelveDriveTheSystemALeg) {
    DvHost host;
    DvPlayer player(dv_config(true), host);
    ASSERT_EQ(submit(player.get(), make_probe(kBothLanes)), 1);
    std::vector<int32_t> results;
    std::mutex m;
    host.on_packet([&](OvraPlayer* p, const FfiCompressedVideoPacket& k, size_t nth) {
        std::lock_guard<std::mutex> lock(m);
        if (nth == 1) {
            FfiCompressedDvLegDecision d{};
            results.push_back(reduce(p, receipt_for(p, k, 1), &d));
            results.push_back(static_cast<int32_t>(d.phase));
        }
        results.push_back(reduce(p, receipt_for(p, k, 4)));
        if (nth == 2) {
            const FfiCompressedDvLegDecision before = decision_of(p);
            results.push_back(reduce(p, receipt_for(p, k, 4)));
            const FfiCompressedDvLegDecision after = decision_of(p);
            // Comparing the whole record shows a change in any field, not just in those the checks
            // below name.
            results.push_back(std::memcmp(&before, &after, sizeof before) == 0 ? 1 : 0);
        }
    });
    ASSERT_EQ(ovra_open(player.get(), dovi_media("dovi_p5.mkv").c_str()), 0);
    ovra_play(player.get());
    ASSERT_TRUE(host.wait_until(ended));
    const Events e = host.snapshot();
    EXPECT_EQ(e.states.back(), OVRA_STATE_COMPLETED);
    EXPECT_TRUE(e.actions.empty());
    EXPECT_TRUE(e.frames.empty());
    std::lock_guard<std::mutex> lock(m);
    // Fewer than six entries would mean that packet 2 was not handled, and the indexes below would
    // run past the end.
    ASSERT_GE(results.size(), 6u);
    EXPECT_EQ(results[0], 1);  // stage 1
    EXPECT_EQ(results[1], 3);  // phase 3: the system layer is up
    EXPECT_EQ(results[2], 1);  // stage 4 of packet 1
    EXPECT_EQ(results[3], 1);  // stage 4 of packet 2
    EXPECT_EQ(results[4], 1);  // the second stage 4 of packet 2 ...
    EXPECT_EQ(results[5], 1);  // ... changes nothing
    // From index 6 on there is one stage 4 answer per packet, starting with packet 3.
    for (size_t i = 6; i < results.size(); ++i) EXPECT_EQ(results[i], 1) << i;
    const FfiCompressedDvLegDecision d = decision_of(player.get());
    EXPECT_EQ(d.phase, 3u);
    EXPECT_EQ(d.reason, 9u);
    EXPECT_EQ(d.observation_flags & 3u, 3u);
    EXPECT_NE(d.submitted_progress_identity, 0u);

    // Outside any callback a presented receipt is refused as unavailable.
    FfiCompressedVideoPacket last{};
    // The generations and the pts are those of the last packet really delivered, so the receipt is
    // refused for where it is sent and not for what it says.
    last.seek_generation = 0;
    last.config_generation = 1;
    last.pts = e.packets.back().pts;
    FfiCompressedDvLegDecision out{};
    EXPECT_EQ(reduce(player.get(), receipt_for(player.get(), last, 4), &out), 4);
    EXPECT_EQ(out.reason, 6u);
}

// Stage 2 arrives after the layer is up and before any stage 4. The lane answers by naming leg 2
// and asking for a switch under a new action generation.
TEST(TypedLaneReceipts, FormatRefusalSwitchesToTheMetalLane) {
    DvHost host;
    DvPlayer player(dv_config(true), host);
    ASSERT_EQ(submit(player.get(), make_probe(kBothLanes)), 1);
    FfiCompressedDvLegDecision refused{};
    std::atomic<int32_t> result{-1};
    host.on_packet([&](OvraPlayer* p, const FfiCompressedVideoPacket& k, size_t nth) {
        if (nth != 1) return;
        reduce(p, receipt_for(p, k, 1));
        // Before anything was presented: a refusal of the format.
        result.store(reduce(p, receipt_for(p, k, 2), &refused));
    });
    ASSERT_EQ(ovra_open(player.get(), dovi_media("dovi_p5.mkv").c_str()), 0);
    // Read between open and play as the baseline for the generation that the refusal must raise.
    const uint64_t generation = decision_of(player.get()).action_generation;
    ovra_play(player.get());
    ASSERT_TRUE(host.wait_until([](const Events& e) { return !e.packets.empty(); }));
    ASSERT_TRUE(host.wait_until([&](const Events&) { return result.load() != -1; }));
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(refused.leg, 2u);
    EXPECT_EQ(refused.phase, 5u);
    EXPECT_EQ(refused.action, 2u);
    EXPECT_EQ(refused.reason, 8u);
    EXPECT_GT(refused.action_generation, generation);
}

// No packet handler is set, so the first packet's callback returns without a receipt. That alone
// fails the System-A leg, and with no reopen the playback then runs into an error.
TEST(TypedLaneReceipts, NoReceiptDuringTheCallbackIsAPhysicalFailureAndTheStallEndsInAnError) {
    DvHost host;
    DvPlayer player(dv_config(true), host);
    ASSERT_EQ(submit(player.get(), make_probe(kBothLanes)), 1);
    ASSERT_EQ(ovra_open(player.get(), dovi_media("dovi_p5.mkv").c_str()), 0);
    ovra_play(player.get());
    ASSERT_TRUE(host.wait_until([](const Events& e) { return !e.actions.empty(); }));
    Events e = host.snapshot();
    EXPECT_EQ(e.actions[0].flag, 1);
    EXPECT_EQ(e.actions[0].reason, "typed_dv_physical_failure");
    const FfiCompressedDvLegDecision d = decision_of(player.get());
    // Phase 5 still leaves the host the chance to reopen on the other leg.
    EXPECT_EQ(d.phase, 5u);
    EXPECT_EQ(d.reason, 12u);
    // The host never reopens: the refused packet does not stall the playback silently forever.
    ASSERT_TRUE(host.wait_until([](const Events& ev) { return !ev.errors.empty(); }, std::chrono::seconds(30)));
    e = host.snapshot();
    EXPECT_EQ(e.errors[0].first, OVRA_ERR_FAILED);
    EXPECT_EQ(e.errors[0].second, "Dolby Vision lane kept refusing compressed video packets");
    // The host saw just the first packet. Those the lane refused afterwards did not reach it.
    EXPECT_EQ(e.packets.size(), 1u);
}

// The packet callback already runs inside one dispatch, so seven nested ones fill the eight
// places: 1 + 7 = 8. The eighth call is the ninth dispatch. It answers 0 and fails the leg.
TEST(TypedLaneDispatch, ANinthNestedDispatchOnOneThreadFailsTheSystemALeg) {
    DvHost host;
    DvPlayer player(dv_config(true), host);
    ASSERT_EQ(submit(player.get(), make_probe(kBothLanes)), 1);
    std::vector<int32_t> opened;
    std::vector<int32_t> ends;
    std::atomic<bool> done{false};
    host.on_packet([&](OvraPlayer* p, const FfiCompressedVideoPacket& k, size_t nth) {
        if (nth != 1) return;
        reduce(p, receipt_for(p, k, 1));
        // Gives the callback's own dispatch its receipt, so the failure seen below cannot come
        // from a missing one.
        reduce(p, receipt_for(p, k, 4));
        const int64_t pts = std::llround(k.pts * 1e6);
        for (int i = 0; i < 8; ++i)
            opened.push_back(ovra_compressed_dv_note_frame_dispatch(p, 1, k.seek_generation, k.config_generation, pts));
        // Ends exactly those that were opened. One end too many would reach the entry of the
        // callback itself, which is not this loop's to close.
        for (int32_t o : opened)
            if (o == 1) ends.push_back(ovra_compressed_dv_end_frame_dispatch(p));
        done = true;
    });
    ASSERT_EQ(ovra_open(player.get(), dovi_media("dovi_p5.mkv").c_str()), 0);
    ovra_play(player.get());
    ASSERT_TRUE(host.wait_until([&](const Events& e) { return !e.actions.empty() && done.load(); }));
    ASSERT_EQ(opened.size(), 8u);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(opened[static_cast<size_t>(i)], 1) << i;
    EXPECT_EQ(opened[7], 0);  // the stack holds eight frames
    const FfiCompressedDvLegDecision d = decision_of(player.get());
    EXPECT_EQ(d.leg, 2u);
    EXPECT_EQ(d.reason, 12u);
    EXPECT_EQ(host.snapshot().actions[0].reason, "typed_dv_physical_failure");
}

// The ledger is shared by all threads while each thread has its own stack, so the entries are
// spread to reach one limit without the other: 1 + 8 + 7 = 16, with no thread above eight.
TEST(TypedLaneDispatch, ASeventeenthOpenDispatchAcrossThreadsFailsTheSystemALeg) {
    DvHost host;
    DvPlayer player(dv_config(true), host);
    ASSERT_EQ(submit(player.get(), make_probe(kBothLanes)), 1);
    std::vector<int32_t> held;
    std::atomic<int32_t> seventeenth{-1};
    std::atomic<bool> done{false};
    host.on_packet([&](OvraPlayer* p, const FfiCompressedVideoPacket& k, size_t nth) {
        if (nth != 1) return;
        reduce(p, receipt_for(p, k, 1));
        reduce(p, receipt_for(p, k, 4));
        const int64_t pts = std::llround(k.pts * 1e6);
        auto open_one = [&] {
            return ovra_compressed_dv_note_frame_dispatch(p, 1, k.seek_generation, k.config_generation, pts);
        };
        // This callback holds the first entry; two threads hold 8 and 7 more, each on its own stack.
        std::mutex m;
        std::condition_variable cv;
        int ready = 0;
        bool release = false;
        std::vector<int32_t> first, second;
        auto holder = [&](int count, std::vector<int32_t>* opened) {
            for (int i = 0; i < count; ++i) opened->push_back(open_one());
            // Locked after the opening calls, so the two holders open their entries side by side.
            // The mutex guards just the meeting point.
            std::unique_lock<std::mutex> lock(m);
            ++ready;
            cv.notify_all();
            // The entries stay open until the last thread has tried. Each thread must end its own,
            // because they lie on its own stack.
            cv.wait(lock, [&] { return release; });
            lock.unlock();
            for (int32_t o : *opened)
                if (o == 1) ovra_compressed_dv_end_frame_dispatch(p);
        };
        std::thread a(holder, 8, &first);
        std::thread b(holder, 7, &second);
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return ready == 2; });
        }
        // A fresh thread has an empty stack, so a refusal here can come only from the shared
        // ledger.
        std::thread c([&] {
            seventeenth = open_one();
            if (seventeenth == 1) ovra_compressed_dv_end_frame_dispatch(p);
        });
        // Joined before the holders are let go. Otherwise a freed entry could make room for the
        // seventeenth.
        c.join();
        {
            std::lock_guard<std::mutex> lock(m);
            release = true;
        }
        cv.notify_all();
        a.join();
        b.join();
        // Both writers have been joined, so the two lists can be read without the mutex.
        held = first;
        held.insert(held.end(), second.begin(), second.end());
        done = true;
    });
    ASSERT_EQ(ovra_open(player.get(), dovi_media("dovi_p5.mkv").c_str()), 0);
    ovra_play(player.get());
    ASSERT_TRUE(host.wait_until([&](const Events& e) { return !e.actions.empty() && done.load(); }));
    ASSERT_EQ(held.size(), 15u);
    for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(held[i], 1) << i;
    EXPECT_EQ(seventeenth.load(), 0);  // the ledger holds sixteen
    // The lane names Metal as the next leg, just as it does when the stack limit is passed.
    const FfiCompressedDvLegDecision d = decision_of(player.get());
    EXPECT_EQ(d.leg, 2u);
    EXPECT_EQ(d.phase, 5u);
    EXPECT_EQ(d.reason, 12u);
    EXPECT_EQ(host.snapshot().actions[0].flag, 1);
    EXPECT_EQ(host.snapshot().actions[0].reason, "typed_dv_physical_failure");
}

// The stage 4 receipt is sent before the inner dispatch opens, so it belongs to the packet's own
// one. The inner dispatch gets none and its end answers 5.
TEST(TypedLaneDispatch, ADispatchWithoutReceiptEndsAsFailed) {
    DvHost host;
    DvPlayer player(dv_config(true), host);
    ASSERT_EQ(submit(player.get(), make_probe(kBothLanes)), 1);
    std::atomic<int32_t> end{-1};
    host.on_packet([&](OvraPlayer* p, const FfiCompressedVideoPacket& k, size_t nth) {
        if (nth != 1) return;
        reduce(p, receipt_for(p, k, 1));
        reduce(p, receipt_for(p, k, 4));
        if (ovra_compressed_dv_note_frame_dispatch(p, 1, k.seek_generation, k.config_generation,
                                                   std::llround(k.pts * 1e6)) == 1)
            end = ovra_compressed_dv_end_frame_dispatch(p);
    });
    ASSERT_EQ(ovra_open(player.get(), dovi_media("dovi_p5.mkv").c_str()), 0);
    ovra_play(player.get());
    // The end result stays at -1 if the dispatch could not be opened, and the wait then fails
    // instead of passing on a case that did not occur.
    ASSERT_TRUE(host.wait_until([&](const Events& e) { return !e.actions.empty() && end.load() != -1; }));
    EXPECT_EQ(end.load(), 5);
}

// Starts from one well-formed receipt and breaks a single rule in each case. The receipt itself is
// sent at the end and answers 2 instead of 0, which shows that every 0 came from the edit.
TEST(TypedLaneReceipts, InvalidRecordsAreRefusedBeforeTheLaneIsRead) {
    DvHost host;
    DvPlayer player(dv_config(true), host);
    ASSERT_EQ(submit(player.get(), make_probe(kBothLanes)), 1);
    FfiCompressedVideoPacket k{};
    k.config_generation = 1;
    k.pts = 0.04;
    FfiCompressedDvLegReceipt base = receipt_for(player.get(), k, 4);
    // Nothing has been opened, so the lane has no source or packet to copy from. These are filled
    // by hand to make the record well formed.
    base.source = 1;
    base.packet_identity = 1;
    base.display_identity = 7;
    base.probe_sequence = 1;
    base.probe_generation = 1;
    struct Case {
        const char* name;
        std::function<void(FfiCompressedDvLegReceipt&)> edit;
    };
    const Case cases[] = {
        {"System-A without packet identity", [](FfiCompressedDvLegReceipt& r) { r.packet_identity = 0; }},
        {"Metal with packet identity",
         [](FfiCompressedDvLegReceipt& r) {
             // Leg and route change together, so the packet identity is the only thing left that
             // does not fit.
             r.leg = 2;
             r.route = 3;
         }},
        {"another size", [](FfiCompressedDvLegReceipt& r) { r.size = 120; }},
        {"another minor version", [](FfiCompressedDvLegReceipt& r) { r.minor_version = 1; }},
        {"reserved word", [](FfiCompressedDvLegReceipt& r) { r.reserved1 = 1; }},
        {"presented without pts", [](FfiCompressedDvLegReceipt& r) { r.pts_us = INT64_MIN; }},
        {"setup stage with pts",
         [](FfiCompressedDvLegReceipt& r) {
             // Stage, route and kind form a setup receipt, while the pts is still that of the base
             // record.
             r.stage = 1;
             r.route = 1;
             r.kind = 1;
         }},
        {"stage 11", [](FfiCompressedDvLegReceipt& r) { r.stage = 11; }},
        {"no source", [](FfiCompressedDvLegReceipt& r) { r.source = 0; }},
        {"no outputs", [](FfiCompressedDvLegReceipt& r) { r.output_identity_1 = r.output_identity_2 = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits a fresh copy, so no edit carries over into the next.
        FfiCompressedDvLegReceipt r = base;
        c.edit(r);
        FfiCompressedDvLegDecision d{};
        EXPECT_EQ(reduce(player.get(), r, &d), 0);
        EXPECT_EQ(d.reason, 4u);
        // A refused record still gets a decision filled in, with INT64_MIN for no pts.
        EXPECT_EQ(d.last_presented_pts_us, INT64_MIN);
    }
    // A well-formed receipt with no source bound is merely stale.
    EXPECT_EQ(reduce(player.get(), base), 2);
}

// In the three cases that expect 0 the two numbers share no bit: 56 & 7, 64 & 7 and 7 & 8 are all
// 0. With 63 and 7 all three bits of the entry are present and the answer is 2, while the entry 5,
// with two of them, gives 1.
TEST(TypedLaneReceipts, SystemEntryClassification) {
    struct Case {
        uint64_t bits;
        uint64_t entry;
        int32_t expected;
    };
    for (const Case c : {Case{63, 7, 2}, Case{63, 5, 1}, Case{56, 7, 0}, Case{64, 7, 0}, Case{7, 8, 0}}) {
        EXPECT_EQ(ovra_core_internal_classify_compressed_dv_system_entry(c.bits, c.entry), c.expected)
            << c.bits << "/" << c.entry;
    }
}

}  // namespace
}  // namespace ovidra::dv_tests
