// The media-worker start token: a commit or rollback takes effect only for the generation and
// the exact set of threads the owner is starting.
#include <gtest/gtest.h>

#include <mutex>

#include "core/engine/media_workers.h"
#include "core/engine/player.h"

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

}  // namespace
}  // namespace ovra::engine
