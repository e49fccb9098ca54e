/*
 * Checks how log records reach two sinks: the system sink, which is called during the logging
 * call, and the host callback, which a dispatch thread feeds from a bounded queue. HostSink can
 * hold that thread inside a callback, so a test can fill the queue or replace the callback at a
 * known moment. Tests flush the dispatch before they read what the host received. The fixture
 * installs the counting system sink and resets the callback and level around each test.
 */
#include "core/media/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_system_records{0};
std::mutex g_system_mutex;
std::string g_system_last;

void count_system(int, const char*, const char* message) {
    std::lock_guard lock(g_system_mutex);
    g_system_last = message;
    ++g_system_records;
}

struct HostSink {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::string> messages;
    bool block = false;
    bool entered = false;

    // Records the message, announces that the callback was entered, then stays inside it while
    // block is set. The wait gives up the mutex, so release() and count() still work while the
    // dispatch thread is held here.
    static void deliver(int32_t, const char*, const char* message, void* self) {
        auto* sink = static_cast<HostSink*>(self);
        std::unique_lock lock(sink->mutex);
        sink->messages.emplace_back(message);
        sink->entered = true;
        sink->cond.notify_all();
        sink->cond.wait(lock, [&] { return !sink->block; });
    }
    // entered is never reset, so this waits only for the first delivery.
    void wait_entered() {
        std::unique_lock lock(mutex);
        cond.wait(lock, [&] { return entered; });
    }
    void release() {
        std::lock_guard lock(mutex);
        block = false;
        cond.notify_all();
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return messages.size();
    }
};

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_system_records = 0;
        ovra::log::set_system_sink_for_testing(count_system);
        ovra_set_log_level(3);
    }
    void TearDown() override {
        ovra_set_log_callback(nullptr, nullptr);
        ovra::log::set_system_sink_for_testing(nullptr);
        ovra_set_log_level(3);
    }
};

TEST_F(LogTest, RecordsAboveThresholdReachNeitherSink) {
    HostSink host;
    ovra_set_log_callback(HostSink::deliver, &host);
    // Higher numbers are more detailed: with the threshold at 3, a record of level 4 is dropped
    // and one of level 3 passes.
    ovra_log_internal(4, "Demuxer", "debug %d", 1);
    ovra_log_internal(3, "Demuxer", "info %d", 2);
    ovra_log_dispatch_flush();
    EXPECT_EQ(g_system_records.load(), 1);
    ASSERT_EQ(host.count(), 1u);
    EXPECT_EQ(host.messages[0], "info 2");
}

TEST_F(LogTest, FullQueueDropsHostCopyButKeepsSystemLog) {
    HostSink host;
    host.block = true;
    ovra_set_log_callback(HostSink::deliver, &host);
    ovra_log_internal(3, "Player", "first");
    host.wait_entered();  // the dispatch thread now holds the first record; the queue is empty
    // These 1024 records fill the queue exactly, so the next one finds no room.
    for (int i = 0; i < 1024; ++i) ovra_log_internal(3, "Player", "queued %d", i);
    ovra_log_internal(3, "Player", "overflow");
    // 1 held + 1024 queued + 1 overflowing = 1026. The count is complete before any flush because
    // the system sink doesn't go through the queue.
    EXPECT_EQ(g_system_records.load(), 1026);
    {
        std::lock_guard lock(g_system_mutex);
        EXPECT_EQ(g_system_last, "overflow");
    }
    host.release();
    ovra_log_dispatch_flush();
    // The held record and the 1024 queued ones arrive. The overflowing one is missing, so the
    // newest record is dropped, not the oldest.
    ASSERT_EQ(host.count(), 1025u);
    EXPECT_EQ(host.messages.back(), "queued 1023");
}

TEST_F(LogTest, ReplacingCallbackWaitsForRunningOneAndDiscardsQueue) {
    HostSink old_host;
    old_host.block = true;
    ovra_set_log_callback(HostSink::deliver, &old_host);
    ovra_log_internal(3, "Player", "running");
    old_host.wait_entered();
    ovra_log_internal(3, "Player", "queued for old");

    std::atomic<bool> replaced{false};
    HostSink new_host;
    std::thread replacer([&] {
        ovra_set_log_callback(HostSink::deliver, &new_host);
        replaced = true;
    });
    // Gives the replacing thread time to return too early, which the next check would catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(replaced.load()) << "returned while the old callback was still running";
    // Must come before join(), because the replacer can't return until the old callback has ended.
    old_host.release();
    replacer.join();
    EXPECT_TRUE(replaced.load());

    ovra_log_internal(3, "Player", "after");
    ovra_log_dispatch_flush();
    // Only "running" arrived. The record still queued for the old host went to neither host.
    EXPECT_EQ(old_host.count(), 1u);
    ASSERT_EQ(new_host.count(), 1u);
    EXPECT_EQ(new_host.messages[0], "after");
}

TEST_F(LogTest, LongMessagesAreCutAndNullTagsNamed) {
    std::string seen_tag;
    std::string seen_message;
    struct Seen {
        std::string* tag;
        std::string* message;
    } seen{&seen_tag, &seen_message};
    ovra_set_log_callback(
        [](int32_t, const char* tag, const char* message, void* user) {
            auto* s = static_cast<Seen*>(user);
            *s->tag = tag;
            *s->message = message;
        },
        &seen);
    const std::string long_text(5000, 'x');
    ovra_log_internal(2, nullptr, "%s", long_text.c_str());
    ovra_log_dispatch_flush();
    // 5000 characters are cut to 1023, which with the terminator makes 1024 bytes.
    EXPECT_EQ(seen_message.size(), 1023u);
    EXPECT_EQ(seen_tag, "Ovidra");
}

TEST_F(LogTest, CallbackMayFlushAndReplaceItselfWithoutDeadlock) {
    // Static because a lambda used as a plain function pointer can't capture. It is reset below so
    // that a repeated run starts from zero.
    static std::atomic<int> calls{0};
    calls = 0;
    ovra_set_log_callback(
        [](int32_t, const char*, const char*, void*) {
            // Both calls below would normally wait for the running callback, which here is the
            // caller itself. They have to notice this and return.
            ++calls;
            ovra_log_dispatch_flush();
            ovra_set_log_callback(nullptr, nullptr);
        },
        nullptr);
    ovra_log_internal(3, "Player", "once");
    ovra_log_dispatch_flush();
    ovra_log_internal(3, "Player", "not delivered");
    ovra_log_dispatch_flush();
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace
