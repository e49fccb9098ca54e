// The media-worker start token: a commit or rollback takes effect only for the generation and
// the exact set of threads the owner is starting.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/engine/media_workers.h"
#include "core/engine/player.h"
#include "core/engine/teardown.h"

namespace ovra::engine {
namespace {

using Lock = std::unique_lock<RankedMutex>;

// A player whose worker owner is starting generation 5 with the read and video threads.
struct Starting {
    OvraPlayer* p = ovra_create(nullptr);
    Starting() {
        Lock lock(p->worker_lock);
        p->worker_start.generation = 5;
        p->worker_start.phase = StartPhase::kStarting;
        p->worker_start.pending = OVRA_WORKER_READ | OVRA_WORKER_VIDEO;
    }
    ~Starting() {
        {
            Lock lock(p->worker_lock);
            p->worker_start = WorkerStart{};
        }
        ovra_destroy(p);
    }
    StartPhase phase() {
        Lock lock(p->worker_lock);
        return p->worker_start.phase;
    }
};

TEST(MediaWorkerStart, ATokenOfAnotherGenerationOrMaskIsRejected) {
    const struct {
        const char* what;
        StartToken token;
    } rejected[] = {
        {"mask without the video thread", {5, OVRA_WORKER_READ}},
        {"mask with the audio thread too", {5, OVRA_WORKER_READ | OVRA_WORKER_VIDEO | OVRA_WORKER_AUDIO}},
        {"an older generation", {4, OVRA_WORKER_READ | OVRA_WORKER_VIDEO}},
    };
    for (const auto& c : rejected) {
        Starting player;
        StartToken token = c.token;
        EXPECT_FALSE(commit_worker_start(player.p, &token)) << c.what;
        EXPECT_EQ(player.phase(), StartPhase::kStarting) << c.what;
        rollback_worker_start(player.p, &token);
        EXPECT_EQ(player.phase(), StartPhase::kStarting) << c.what << ": the rollback is rejected too";
        EXPECT_EQ(token.generation, c.token.generation) << c.what << ": the token is kept";
    }

    Starting player;
    StartToken token{5, OVRA_WORKER_READ | OVRA_WORKER_VIDEO};
    EXPECT_TRUE(commit_worker_start(player.p, &token));
    EXPECT_EQ(player.phase(), StartPhase::kCommitted);
    EXPECT_EQ(token.generation, 0u) << "a committed token is cleared";

    StartToken none{0, 0};
    EXPECT_TRUE(commit_worker_start(player.p, &none)) << "nothing started, nothing to commit";
    StartToken stray{0, OVRA_WORKER_READ};
    EXPECT_FALSE(commit_worker_start(player.p, &stray));
}

// A pause and a play right after the start, while the workers of the committed generation are
// still entering: nothing new has to start, and the play resumes.
TEST(MediaWorkerStart, PlayWhileTheCommittedGenerationStillEntersResumes) {
    OvraPlayer* p = ovra_create(nullptr);
    ASSERT_NE(p, nullptr);
    p->worker_running[0].store(1);  // the read thread exists but has not entered yet
    {
        Lock lock(p->worker_lock);
        p->worker_start.generation = 5;
        p->worker_start.phase = StartPhase::kCommitted;
        p->worker_start.pending = OVRA_WORKER_READ;
    }
    p->state.store(OVRA_STATE_PAUSED);

    ovra_play(p);
    EXPECT_EQ(ovra_get_state(p), uint32_t{OVRA_STATE_PLAYING});
    {
        Lock lock(p->worker_lock);
        EXPECT_EQ(p->worker_start.phase, StartPhase::kCommitted) << "the entering generation is left alone";
        EXPECT_EQ(p->worker_start.generation, 5u);
        EXPECT_EQ(p->worker_start.pending, uint32_t{OVRA_WORKER_READ});
        p->worker_start = WorkerStart{};
    }
    p->worker_running[0].store(0);
    ovra_destroy(p);
}

// A thread that another thread's teardown waits for (its open is in flight, or it runs the
// Ready-state seek) is told so at once instead of waiting for itself; any other thread waits for
// that teardown to end.
TEST(Teardown, ACallerTheRunningTeardownWaitsForGetsFourOthersWaitForTheEnd) {
    OvraPlayer* p = ovra_create(nullptr);
    ASSERT_NE(p, nullptr);
    // The owner stays alive throughout, so no other thread of the test takes its id.
    std::atomic<bool> release{false};
    std::thread owner_thread([&] {
        while (!release.load()) std::this_thread::yield();
    });
    const std::thread::id other = owner_thread.get_id();
    auto own_teardown_elsewhere = [&] {
        Lock lock(p->admission_lock);
        p->teardown.in_progress = true;
        p->teardown.owner = other;
    };

    own_teardown_elsewhere();
    {
        Lock lock(p->admission_lock);
        p->teardown.open.active_generation = 7;
        p->teardown.open.owner = std::this_thread::get_id();
    }
    EXPECT_EQ(begin_teardown(p, false), TeardownClaim::kWouldWaitForItself) << "the opening thread";
    {
        Lock lock(p->admission_lock);
        p->teardown.open = OpenAdmission{};
    }
    p->seek.executor_owner.store(std::this_thread::get_id());
    EXPECT_EQ(begin_teardown(p, false), TeardownClaim::kWouldWaitForItself) << "the executor's thread";
    p->seek.executor_owner.store(std::thread::id{});

    std::atomic<int> claim{-1};
    std::thread waiter([&] { claim.store(static_cast<int>(begin_teardown(p, false))); });
    for (;;) {
        Lock lock(p->admission_lock);
        if (p->teardown.waiters == 1 || claim.load() != -1) break;
        lock.unlock();
        std::this_thread::yield();
    }
    EXPECT_EQ(claim.load(), -1) << "a plain caller waits";
    {
        Lock lock(p->admission_lock);
        p->teardown.in_progress = false;
        p->teardown.owner = std::thread::id{};
        p->admission_cond.notify_all();
    }
    waiter.join();
    release.store(true);
    owner_thread.join();
    EXPECT_EQ(claim.load(), static_cast<int>(TeardownClaim::kFinishedElsewhere));
    ovra_destroy(p);
}

}  // namespace
}  // namespace ovra::engine
