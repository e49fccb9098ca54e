// The packet queue's limits, tags and wake-ups, on real FFmpeg packets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

#include "core/engine/packet_queue.h"

namespace {

using namespace std::chrono_literals;

// Drives the queue through its C calls from one test thread, adding a helper thread where a put
// must wait for something to release it. Every test starts from a fresh queue with room for two
// packets, so two puts fill it. Packets come from the fixture, which keeps each shell and frees it
// at the end; an accepted put moves the payload out, so the queue and the fixture don't free the
// same data. A packet made with size 0 has no data and serves both as the target of a get and as a
// control packet.
AVPacket* packet(int size, int64_t pts = 0) {
    AVPacket* p = av_packet_alloc();
    if (size > 0) av_new_packet(p, size);
    p->pts = pts;
    return p;
}

class PacketQueueTest : public ::testing::Test {
  protected:
    void SetUp() override { ovra_packet_queue_init(&q, 2); }
    void TearDown() override {
        ovra_packet_queue_destroy(&q);
        // This frees the shell and whatever payload it still holds, such as that of a refused put.
        // Only the loop's copy of the pointer is nulled, so the vector must not be used
        // afterwards.
        for (AVPacket* p : owned) av_packet_free(&p);
    }
    // The list has no lock. A put that calls this on the helper thread is fine only while the test
    // thread makes no packets of its own, which holds until the join.
    AVPacket* make(int size, int64_t pts = 0) {
        owned.push_back(packet(size, pts));
        return owned.back();
    }
    // Runs a blocking put on another thread; returns its result once it ended.
    int put_async_then(std::function<void()> release, std::function<int()> put) {
        // 99 stands for "not returned yet", so it must stay different from the results puts give
        // here: 0, 2 and -1.
        std::atomic<int> result{99};
        std::thread producer([&] { result = put(); });
        std::this_thread::sleep_for(50ms);
        // A failure here must not leave the function: the producer still has to be released and
        // joined, because destroying a joinable thread ends the process.
        EXPECT_EQ(result.load(), 99) << "the put should be blocked";
        release();
        // The join has no time limit, so a release that fails to end the put hangs the test
        // instead of failing it.
        producer.join();
        return result.load();
    }
    OvraPacketQueue q;
    std::vector<AVPacket*> owned;
};

TEST_F(PacketQueueTest, OversizedPacketEntersAnEmptyQueueOnly) {
    q.byte_limit = 100;
    EXPECT_EQ(ovra_packet_queue_try_put(&q, make(500), 1), 0);
    // Only one of two places is taken, so the refusal comes from the bytes: 500 are already queued
    // against a limit of 100.
    EXPECT_EQ(ovra_packet_queue_try_put(&q, make(10), 1), -1);
    EXPECT_EQ(q.byte_total, 500);
}

TEST_F(PacketQueueTest, FullQueueBlocksUntilAGet) {
    ASSERT_EQ(ovra_packet_queue_put(&q, make(10), 1), 0);
    ASSERT_EQ(ovra_packet_queue_put(&q, make(10), 1), 0);
    AVPacket* out = make(0);
    const int result = put_async_then([&] { ovra_packet_queue_get(&q, out, nullptr, nullptr); },
                                      [&] { return ovra_packet_queue_put(&q, make(10), 1); });
    EXPECT_EQ(result, 0);
    // Two queued, one taken by the get, one added by the released put.
    EXPECT_EQ(q.count, 2);
}

TEST_F(PacketQueueTest, FlushReleasesABlockedPutUnderTheNewSerial) {
    ovra_packet_queue_put(&q, make(10), 1);
    ovra_packet_queue_put(&q, make(10), 1);
    AVPacket* extra = make(10);
    // The flush empties the queue and raises the serial from 1 to 2. A plain put names no serial,
    // so it goes on and its packet is tagged with the one in force when it enters.
    EXPECT_EQ(put_async_then([&] { ovra_packet_queue_flush(&q); }, [&] { return ovra_packet_queue_put(&q, extra, 1); }),
              0);
    AVPacket* out = make(0);
    int32_t serial = 0;
    ASSERT_EQ(ovra_packet_queue_get(&q, out, &serial, nullptr), 0);
    EXPECT_EQ(serial, 2);
}

TEST_F(PacketQueueTest, FlushFailsABlockedPutThatExpectedTheOldSerial) {
    ovra_packet_queue_put(&q, make(10), 1);
    ovra_packet_queue_put(&q, make(10), 1);
    // The last argument is the expected serial. The flush moves the queue to 2, so the woken put
    // answers 2 and adds nothing, although there is now room.
    EXPECT_EQ(put_async_then([&] { ovra_packet_queue_flush(&q); },
                             [&] { return ovra_packet_queue_put_with_expected_serial(&q, make(10), 1, 1); }),
              2);
    EXPECT_EQ(q.count, 0);
}

TEST_F(PacketQueueTest, ExternalInterruptReleasesABlockedPut) {
    std::atomic<uint8_t> seek_requested{0};
    q.external_interrupt = &seek_requested;
    ovra_packet_queue_put(&q, make(10), 1);
    ovra_packet_queue_put(&q, make(10), 1);
    EXPECT_EQ(put_async_then(
                  [&] {
                      // The flag must be set before the notify: a put that woke first and still
                      // read 0 could go back to waiting.
                      seek_requested = 1;
                      ovra_packet_queue_notify_external_interrupt(&q);
                  },
                  [&] { return ovra_packet_queue_put(&q, make(10), 1); }),
              -1);
}

TEST_F(PacketQueueTest, AbortRefusesPutsAndEndsGetsThoughPacketsRemain) {
    ovra_packet_queue_put(&q, make(10), 1);
    ovra_packet_queue_abort(&q);
    AVPacket* out = make(0);
    EXPECT_EQ(ovra_packet_queue_get(&q, out, nullptr, nullptr), -1);
    EXPECT_EQ(ovra_packet_queue_put(&q, make(10), 1), -1);
    EXPECT_EQ(ovra_packet_queue_try_put(&q, make(10), 1), -1);
}

TEST_F(PacketQueueTest, OneControlPacketAtATimeEvenWhenFull) {
    ovra_packet_queue_put(&q, make(10), 1);
    ovra_packet_queue_put(&q, make(10), 1);
    // The queue already holds two packets, so the control packet becomes the third, beyond the
    // capacity.
    EXPECT_EQ(ovra_packet_queue_put_control(&q, make(0), 7), 0);
    EXPECT_EQ(ovra_packet_queue_put_control(&q, make(0), 7), -1);
    EXPECT_EQ(ovra_packet_queue_put_control(&q, make(4), 7), -1);  // not empty
    AVPacket* out = make(0);
    // Two media packets come out first, then the control packet, which leaves room for another.
    // Each round drops the previous payload before the get fills the packet again.
    for (int i = 0; i < 3; ++i) {
        av_packet_unref(out);
        ovra_packet_queue_get(&q, out, nullptr, nullptr);
    }
    EXPECT_EQ(out->data, nullptr);
    EXPECT_EQ(out->size, 0);
    EXPECT_EQ(ovra_packet_queue_put_control(&q, make(0), 7), 0);
}

TEST_F(PacketQueueTest, FlushBumpsTheSerialAndEmpties) {
    ovra_packet_queue_put(&q, make(10, 5), 1);
    AVPacket* before = make(0);
    int32_t old_serial = 0;
    ovra_packet_queue_put(&q, make(10, 6), 1);
    // Takes the packet with pts 5 and leaves the one with pts 6, so the flush has something to
    // discard.
    ovra_packet_queue_get(&q, before, &old_serial, nullptr);
    ovra_packet_queue_flush(&q);
    EXPECT_EQ(old_serial, 1);
    EXPECT_EQ(q.serial.load(), 2u);
    EXPECT_EQ(q.count, 0);
    EXPECT_EQ(q.byte_total, 0);
    EXPECT_EQ(ovra_packet_queue_last_pts(&q), AV_NOPTS_VALUE);
}

TEST_F(PacketQueueTest, LastPtsAndRetagSkipControlPackets) {
    ovra_packet_queue_put(&q, make(10, 40), 1);
    ovra_packet_queue_put_control(&q, make(0, 77), 1);
    EXPECT_EQ(ovra_packet_queue_last_pts(&q), 77);  // a drain marker carries its token in pts
    // Only the media packet moves to epoch 9; the control packet keeps 1.
    ovra_packet_queue_retag_epoch(&q, 9);
    AVPacket* out = make(0);
    uint64_t epoch = 0;
    ovra_packet_queue_get(&q, out, nullptr, &epoch);
    EXPECT_EQ(epoch, 9u);
    av_packet_unref(out);
    ovra_packet_queue_get(&q, out, nullptr, &epoch);
    EXPECT_EQ(epoch, 1u);
}

TEST_F(PacketQueueTest, AMarkerOfAnOlderEpochGivesWayToTheNextOne) {
    ovra_packet_queue_put(&q, make(10, 40), 1);
    ovra_packet_queue_put_control(&q, make(0, 77), 1);
    ovra_packet_queue_retag_epoch(&q, 2);  // a seek landed on the queued packets
    EXPECT_EQ(ovra::engine::packet_queue_drop_stale_control(&q, 1), 0) << "the marker of this epoch stays";
    // The marker still carries epoch 1, and while it is queued it blocks a second one, even one of
    // a newer epoch.
    EXPECT_EQ(ovra_packet_queue_put_control(&q, make(0, 78), 2), -1);
    EXPECT_EQ(ovra::engine::packet_queue_drop_stale_control(&q, 2), 1);
    EXPECT_EQ(q.count, 1);
    // With the marker gone from the tail, the last pts falls back from 77 to that of the media
    // packet.
    EXPECT_EQ(ovra_packet_queue_last_pts(&q), 40);
    ASSERT_EQ(ovra_packet_queue_put_control(&q, make(0, 78), 2), 0);
    AVPacket* out = make(0);
    uint64_t epoch = 0;
    ovra_packet_queue_get(&q, out, nullptr, &epoch);
    EXPECT_EQ(out->pts, 40);
    av_packet_unref(out);
    ovra_packet_queue_get(&q, out, nullptr, &epoch);
    EXPECT_EQ(out->pts, 78) << "the new marker follows the kept packets";
    EXPECT_EQ(epoch, 2u);
    EXPECT_EQ(q.count, 0);
}

TEST_F(PacketQueueTest, ReservePutGoesToTwiceTheCapacityWithinTheByteLimit) {
    std::atomic<uint64_t> generation{3};
    const auto* gen = reinterpret_cast<const uint64_t*>(&generation);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ovra_packet_queue_try_put_with_byte_budget_reserve(&q, make(10), 1, 1, gen, 3), 0) << i;
    EXPECT_EQ(ovra_packet_queue_try_put_with_byte_budget_reserve(&q, make(10), 1, 1, gen, 3), 1);
    // The queue is still full here, yet the answer is not 1: serial and generation are judged
    // before room. Expecting serial 2 while the queue is at 1 gives 3, a wrong generation gives 4,
    // and the outdated serial 0 gives 2.
    EXPECT_EQ(ovra_packet_queue_try_put_with_byte_budget_reserve(&q, make(10), 1, 2, gen, 3), 3);
    EXPECT_EQ(ovra_packet_queue_try_put_with_byte_budget_reserve(&q, make(10), 1, 1, gen, 4), 4);
    EXPECT_EQ(ovra_packet_queue_try_put_with_byte_budget_reserve(&q, make(10), 1, 0, gen, 3), 2);

    // The flush also raises the serial to 2, which the next puts must expect.
    ovra_packet_queue_flush(&q);
    q.byte_limit = 15;
    EXPECT_EQ(ovra_packet_queue_try_put_with_byte_budget_reserve(&q, make(10), 1, 2, gen, 3), 0);
    // One packet is far below the reserve of four, but 10 + 10 bytes exceed the limit of 15.
    EXPECT_EQ(ovra_packet_queue_try_put_with_byte_budget_reserve(&q, make(10), 1, 2, gen, 3), 1);
}

// The bounded put: a queue still full when the wait ends keeps nothing (the caller has the packet
// and looks again); the caller's limit goes up to the reserve and no further; room that comes
// during the wait is taken.
TEST_F(PacketQueueTest, BoundedPutAnswersFullAfterItsWaitAndGoesUpToTheReserve) {
    using ovra::engine::packet_queue_put_within;
    using ovra::engine::PutResult;
    for (int i = 0; i < 2; ++i) ASSERT_EQ(ovra_packet_queue_put(&q, make(10), 1), 0);
    AVPacket* p = make(10);
    EXPECT_EQ(packet_queue_put_within(&q, p, 1, nullptr, nullptr, q.capacity, 1ms), PutResult::kFull);
    EXPECT_EQ(p->size, 10);
    EXPECT_EQ(q.count, 2);
    // The limit of 100 is cut to twice the capacity, so the count can go from 2 to 4 and no
    // further.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(packet_queue_put_within(&q, make(10), 1, nullptr, nullptr, 100, 1ms), PutResult::kQueued) << i;
    EXPECT_EQ(q.count, 4);
    EXPECT_EQ(packet_queue_put_within(&q, p, 1, nullptr, nullptr, 100, 1ms), PutResult::kFull) << "past the reserve";

    AVPacket* out = make(0);
    std::thread consumer([&] {
        std::this_thread::sleep_for(20ms);
        ovra_packet_queue_get(&q, out, nullptr, nullptr);
    });
    // The wait is far longer than the consumer's 20 ms, so the get falls inside it: 4 becomes 3,
    // and this put makes it 4 again. The packet is the one refused twice above, still intact.
    EXPECT_EQ(packet_queue_put_within(&q, p, 1, nullptr, nullptr, 100, 10s), PutResult::kQueued);
    consumer.join();
    EXPECT_EQ(q.count, 4);

    ovra_packet_queue_set_drop_on_put(&q, 1);
    // The queue is at its reserve again, but dropping takes precedence over being full.
    EXPECT_EQ(packet_queue_put_within(&q, make(10), 1, nullptr, nullptr, 100, 1ms), PutResult::kRefused);
}

TEST_F(PacketQueueTest, RefusedPacketStaysWithTheCaller) {
    ovra_packet_queue_set_drop_on_put(&q, 1);
    AVPacket* p = make(10);
    // The queue is empty, so only the drop setting can cause this refusal. The same packet is
    // accepted once the setting is off.
    EXPECT_EQ(ovra_packet_queue_put(&q, p, 1), -1);
    EXPECT_EQ(p->size, 10);
    ovra_packet_queue_set_drop_on_put(&q, 0);
    EXPECT_EQ(ovra_packet_queue_put(&q, p, 1), 0);
    EXPECT_EQ(p->size, 0);  // moved into the queue
}

}  // namespace
