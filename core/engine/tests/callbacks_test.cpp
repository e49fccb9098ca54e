// Callback registration, state dispatch, fatal errors and destroy from inside a callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/engine/callback_registry.h"
#include "core/engine/player.h"
#include "core/engine/state_dispatch.h"

namespace {

using namespace std::chrono_literals;
using ovra::engine::set_state_internal;

// What the host saw, shared with the callbacks through user_data.
struct Host {
    // Guards states and errors. Tests read them without it only once the delivering call has
    // returned, its threads were joined or the destroy log line was seen.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int32_t> states;
    int errors = 0;
    // in_callback and release form a handshake polled without the mutex: slow_callback raises the
    // first on entry and stays inside until a test sets the second.
    std::atomic<bool> in_callback{false};
    std::atomic<bool> release{false};
    // Set before the table is registered, because on_state reads it without a lock.
    bool destroy_on_opening = false;
    OvraPlayer* player = nullptr;

    void note_state(int32_t state) {
        std::lock_guard lock(mutex);
        states.push_back(state);
        changed.notify_all();
    }
    template <typename Pred>
    bool wait(Pred pred) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, pred);
    }
};

// The state is recorded before the possible destroy, so OPENING stands in the list ahead of the
// STOPPED that destroy delivers. That second delivery fails the OPENING check and so does not
// destroy again.
void on_state(OvraPlayer* player, int32_t state, void* user) {
    auto* host = static_cast<Host*>(user);
    host->note_state(state);
    if (host->destroy_on_opening && state == OVRA_STATE_OPENING) ovra_destroy(player);
}

void on_error(OvraPlayer*, int32_t, const char*, void* user) {
    auto* host = static_cast<Host*>(user);
    std::lock_guard lock(host->mutex);
    ++host->errors;
    host->changed.notify_all();
}

// A slow "video frame" callback: it signals entry and waits for the test to release it.
void slow_callback(OvraPlayer*, int32_t, void* user) {
    auto* host = static_cast<Host*>(user);
    host->in_callback = true;
    while (!host->release) std::this_thread::sleep_for(1ms);
    host->in_callback = false;
}

// Replaces the table from within a delivery of the old one. The new table carries only user_data,
// its callbacks are all null. The -1 is recorded after ovra_set_callbacks has returned, so finding
// it in states proves that the call came back.
void register_from_inside(OvraPlayer* player, int32_t, void* user) {
    FfiCoreCallbacks callbacks{};
    callbacks.user_data = user;
    ovra_set_callbacks(player, &callbacks);  // must not wait for this very callback
    static_cast<Host*>(user)->note_state(-1);
}

// The host pointer is stored raw as user_data, so the Host has to outlive the player. Callbacks
// not set here stay null through the value initialisation.
FfiCoreCallbacks table(Host* host, OvraStateCallback state = on_state) {
    FfiCoreCallbacks callbacks{};
    callbacks.on_state = state;
    callbacks.on_error = on_error;
    callbacks.user_data = host;
    return callbacks;
}

// The worker is parked inside slow_callback of the old table while a second thread registers a new
// one. The registration may return only when that callback has left, otherwise a host could free
// its old user_data while it is still in use.
TEST(CallbackRegistration, WaitsForACallbackOfTheOldTableOnAnotherThread) {
    Host host;
    OvraPlayer* p = ovra_create(nullptr);
    FfiCoreCallbacks slow = table(&host, slow_callback);
    ovra_set_callbacks(p, &slow);
    std::thread worker([&] { set_state_internal(p, OVRA_STATE_OPENING, false, nullptr); });
    while (!host.in_callback) std::this_thread::sleep_for(1ms);

    std::atomic<bool> registered{false};
    std::thread registrar([&] {
        FfiCoreCallbacks plain = table(&host);
        ovra_set_callbacks(p, &plain);
        registered = true;
    });
    // Gives the registrar time to enter the call. A registrar that starts late still passes, so
    // the sleep can hide an early return but cannot cause a false failure.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(registered.load()) << "registration returned while an old callback still ran";
    // Must come before the joins: the worker waits for this flag and the registrar waits for the
    // worker.
    host.release = true;
    registrar.join();
    worker.join();
    EXPECT_TRUE(registered.load());
    ovra_destroy(p);
}

// The thread that registers is the one delivering the callback, so waiting for running callbacks
// would mean waiting for itself and this test would hang.
TEST(CallbackRegistration, FromInsideACallbackReturnsAtOnce) {
    Host host;
    OvraPlayer* p = ovra_create(nullptr);
    FfiCoreCallbacks callbacks = table(&host, register_from_inside);
    ovra_set_callbacks(p, &callbacks);
    set_state_internal(p, OVRA_STATE_OPENING, false, nullptr);
    EXPECT_EQ(host.states, std::vector<int32_t>{-1});
    ovra_destroy(p);
}

// A record is accepted only with size 24, version 1.1 and a callback. The other rows each change
// one of these: no callback, size 23, major 2, minor 2.
TEST(CallbackRegistration, SeekLandingRecordIsValidated) {
    OvraPlayer* p = ovra_create(nullptr);
    auto landing = [](OvraPlayer*, const FfiSeekLandingTerminalReceiptV1*, void*) {};
    const struct {
        uint32_t size;
        uint16_t major, minor;
        bool callback;
        int32_t expected;
    } cases[] = {
        {24, 1, 1, true, 0}, {24, 1, 1, false, -1}, {23, 1, 1, true, -1}, {24, 2, 1, true, -1}, {24, 1, 2, true, -1}};
    for (const auto& c : cases) {
        // The unary plus turns the lambda into a plain function pointer, a type the conditional
        // shares with nullptr. On failure the three numbers print run together, so 2311 means size
        // 23, version 1.1.
        FfiSeekLandingTerminalCallbackV1 reg{c.size, c.major, c.minor, c.callback ? +landing : nullptr, nullptr};
        EXPECT_EQ(ovra_set_seek_landing_terminal_callback_v1(p, &reg), c.expected) << c.size << c.major << c.minor;
    }
    // A null record is accepted although a record with a null callback is refused. A null player
    // is refused either way.
    EXPECT_EQ(ovra_set_seek_landing_terminal_callback_v1(p, nullptr), 0);
    EXPECT_EQ(ovra_set_seek_landing_terminal_callback_v1(nullptr, nullptr), -1);
    ovra_destroy(p);
}

// The two callbacks are registered through their own setters, yet a null table treats them
// differently: refresh_headers is cleared with it while the seek landing callback survives.
TEST(CallbackRegistration, NullTableAlsoClearsTheRefreshCallbacks) {
    OvraPlayer* p = ovra_create(nullptr);
    auto headers = [](OvraPlayer*, char*, int32_t, char*, int32_t, void*) -> int32_t { return 1; };
    ovra_set_refresh_headers_callback(p, headers);
    auto landing = [](OvraPlayer*, const FfiSeekLandingTerminalReceiptV1*, void*) {};
    FfiSeekLandingTerminalCallbackV1 reg{24, 1, 1, landing, nullptr};
    ovra_set_seek_landing_terminal_callback_v1(p, &reg);
    ovra_set_callbacks(p, nullptr);
    EXPECT_EQ(p->registry.table.refresh_headers, nullptr);
    EXPECT_NE(p->registry.table.seek_landing.callback, nullptr);
    ovra_destroy(p);
}

// Repeating the current state still returns 1, so callers cannot tell it from a change by the
// result. Only the single entry in states and the generation staying at 1 show that nothing was
// committed twice.
TEST(StateDispatch, CurrentStateAgainIsAcceptedWithoutACallback) {
    Host host;
    OvraPlayer* p = ovra_create(nullptr);
    FfiCoreCallbacks callbacks = table(&host);
    ovra_set_callbacks(p, &callbacks);
    EXPECT_EQ(set_state_internal(p, OVRA_STATE_OPENING, false, nullptr), 1);
    EXPECT_EQ(set_state_internal(p, OVRA_STATE_OPENING, false, nullptr), 1);
    EXPECT_EQ(host.states, std::vector<int32_t>{OVRA_STATE_OPENING});
    EXPECT_EQ(p->state_generation.load(), 1u);
    ovra_destroy(p);
}

TEST(StateDispatch, PauseOnlyFromPlayingOrBuffering) {
    const struct {
        uint32_t from, after;
    } cases[] = {{OVRA_STATE_PLAYING, OVRA_STATE_PAUSED},      {OVRA_STATE_BUFFERING, OVRA_STATE_PAUSED},
                 {OVRA_STATE_READY, OVRA_STATE_READY},         {OVRA_STATE_PAUSED, OVRA_STATE_PAUSED},
                 {OVRA_STATE_COMPLETED, OVRA_STATE_COMPLETED}, {OVRA_STATE_ERROR, OVRA_STATE_ERROR}};
    for (const auto& c : cases) {
        OvraPlayer* p = ovra_create(nullptr);
        set_state_internal(p, c.from, false, nullptr);
        // Raised by hand so that the BUFFERING row starts with a flag that the pause has to clear.
        // In the other rows the flag is 0 from the start and must stay so.
        p->buffering = c.from == OVRA_STATE_BUFFERING;
        ovra_pause(p);
        EXPECT_EQ(ovra_get_state(p), c.after) << c.from;
        EXPECT_EQ(p->buffering.load(), 0) << c.from;
        ovra_destroy(p);
    }
}

// The arguments are the seek epoch and the seek generation, here 3 and 2. Epoch 2 is refused as
// outdated, and the right pair is refused while a seek is requested. The accepted call comes last
// because it moves the player to COMPLETED.
TEST(StateDispatch, EndOfStreamCompletionNeedsTheCurrentSeekIdentity) {
    OvraPlayer* p = ovra_create(nullptr);
    set_state_internal(p, OVRA_STATE_PLAYING, false, nullptr);
    p->seek_epoch = 3;
    p->current_seek_generation = 2;
    EXPECT_EQ(ovra_commit_eof_completion_state(p, 2, 2), 0);
    p->seek_requested = 1;
    EXPECT_EQ(ovra_commit_eof_completion_state(p, 3, 2), 0);
    p->seek_requested = 0;
    EXPECT_EQ(ovra_commit_eof_completion_state(p, 3, 2), 1);
    EXPECT_EQ(ovra_get_state(p), static_cast<uint32_t>(OVRA_STATE_COMPLETED));
    ovra_destroy(p);
}

TEST(StateDispatch, ConcurrentCommitsDeliverOneAtATime) {
    Host host;
    OvraPlayer* p = ovra_create(nullptr);
    FfiCoreCallbacks slow = table(&host, slow_callback);
    ovra_set_callbacks(p, &slow);
    std::thread first([&] { set_state_internal(p, OVRA_STATE_OPENING, false, nullptr); });
    while (!host.in_callback) std::this_thread::sleep_for(1ms);
    std::atomic<bool> second_done{false};
    std::thread second([&] {
        set_state_internal(p, OVRA_STATE_READY, false, nullptr);
        second_done = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(second_done.load());
    // The state is still OPENING, so the second commit waits before it publishes READY and not
    // merely before its callback.
    EXPECT_EQ(ovra_get_state(p), static_cast<uint32_t>(OVRA_STATE_OPENING));
    // The flag stays set, so slow_callback returns at once when the second commit delivers READY.
    host.release = true;
    first.join();
    second.join();
    EXPECT_EQ(ovra_get_state(p), static_cast<uint32_t>(OVRA_STATE_READY));
    ovra_destroy(p);
}

TEST(FatalError, ConcurrentErrorsDeliverExactlyOneCallback) {
    for (int round = 0; round < 20; ++round) {
        Host host;
        OvraPlayer* p = ovra_create(nullptr);
        FfiCoreCallbacks callbacks = table(&host);
        ovra_set_callbacks(p, &callbacks);
        set_state_internal(p, OVRA_STATE_PLAYING, false, nullptr);
        // Start gate: the threads spin until all four exist, which makes their errors, codes -7 to
        // -10, overlap as closely as possible. The rounds repeat the race, since a single run
        // could miss a bad interleaving.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, i] {
                while (!go) std::this_thread::yield();
                ovra_fire_error(p, -7 - i, "read failed");
            });
        go = true;
        for (auto& t : threads) t.join();
        EXPECT_EQ(host.errors, 1);
        EXPECT_EQ(ovra_get_state(p), static_cast<uint32_t>(OVRA_STATE_ERROR));
        ovra_destroy(p);
    }
}

TEST(FatalError, AfterStopIsSuppressedAndLeavesTheReservationFree) {
    Host host;
    OvraPlayer* p = ovra_create(nullptr);
    FfiCoreCallbacks callbacks = table(&host);
    ovra_set_callbacks(p, &callbacks);
    // The player has not left its initial state, so the error is dropped. Had it kept the
    // reservation, the error fired after OPENING below could not be delivered.
    ovra_fire_error(p, -7, "late");
    EXPECT_EQ(host.errors, 0);
    EXPECT_EQ(p->error_reservation.load(), 0u);

    set_state_internal(p, OVRA_STATE_OPENING, false, nullptr);
    ovra_fire_error(p, -2, "open failed");
    EXPECT_EQ(host.errors, 1);
    ovra_stop(p);
    EXPECT_EQ(ovra_get_state(p), static_cast<uint32_t>(OVRA_STATE_STOPPED));
    // The stop gives back the reservation taken by the delivered error.
    EXPECT_EQ(p->error_reservation.load(), 0u);
    ovra_destroy(p);
}

// Audio held at the residual producer gate for the first picture must not stay held once the
// playback has failed.
TEST(FatalError, OpensAClosedResidualAudioGate) {
    OvraPlayer* p = ovra_create(nullptr);
    set_state_internal(p, OVRA_STATE_PLAYING, false, nullptr);
    uint64_t closed_generation = 0;
    {
        // The gate is closed and its generation read under the audio debt lock. The scope ends
        // before the error is fired, because opening the gate changes the same guarded state.
        std::unique_lock<ovra::engine::RankedMutex> lock(p->audio_debt.lock);
        ASSERT_TRUE(ovra::engine::close_residual_audio_gate_owned(p, 1, 1, 2, 9));
        closed_generation = p->audio_debt.gate.generation;
    }
    ovra_fire_error(p, -7, "read failed");
    EXPECT_EQ(ovra_get_state(p), static_cast<uint32_t>(OVRA_STATE_ERROR));
    {
        std::unique_lock<ovra::engine::RankedMutex> lock(p->audio_debt.lock);
        EXPECT_FALSE(p->audio_debt.gate.closed);
        EXPECT_EQ(p->audio_debt.gate_closed.load(), 0);
        EXPECT_EQ(p->audio_debt.gate.token, 0u) << "its identity is cleared";
        // Opening advances the generation by one instead of resetting it with the token, so the
        // closed gate and the opened one stay distinguishable.
        EXPECT_EQ(p->audio_debt.gate.generation, closed_generation + 1);
    }
    ovra_destroy(p);
}

// What governs the visible output goes back to its start with a stop and with a failure: the
// audio backpressure owner is unarmed again.
TEST(FatalError, AndStopDisarmTheAudioBackpressureOwner) {
    // The result is checked because a failed call would leave the zeroed snapshot, which looks
    // just like an unarmed owner. It is EXPECT since ASSERT cannot return from a lambda that
    // yields a value.
    auto owner = [](OvraPlayer* p) {
        FfiVisibleAudioBackpressureOwnerSnapshot s{};
        EXPECT_EQ(ovra_core_internal_get_visible_audio_backpressure_owner_snapshot(p, &s), 1);
        return s.owner;
    };
    constexpr uint32_t kSteadyVisible = 2;
    OvraPlayer* p = ovra_create(nullptr);
    ASSERT_EQ(ovra_set_visible_audio_backpressure_owner(p, kSteadyVisible, 0), 1);
    ASSERT_EQ(owner(p), kSteadyVisible);
    ovra_stop(p);
    EXPECT_EQ(owner(p), 0u) << "after a stop";

    // The stop above left the player stopped, where an error would be suppressed, so it has to
    // play again before the failure.
    set_state_internal(p, OVRA_STATE_PLAYING, false, nullptr);
    ASSERT_EQ(ovra_set_visible_audio_backpressure_owner(p, kSteadyVisible, 0), 1);
    ovra_fire_error(p, -7, "read failed");
    EXPECT_EQ(owner(p), 0u) << "after a failure";
    ovra_destroy(p);
}

TEST(Diagnostics, NullNameDeliversNothing) {
    // Static because the callback is a C function pointer and its lambda can capture nothing.
    static int delivered = 0;
    OvraPlayer* p = ovra_create(nullptr);
    FfiCoreCallbacks callbacks{};
    callbacks.on_diagnostic = [](OvraPlayer*, const char*, const FfiDiagnosticField*, int32_t, void*) { ++delivered; };
    ovra_set_callbacks(p, &callbacks);
    ovra_emit_playback_diagnostic(p, nullptr, nullptr, 0);
    EXPECT_EQ(delivered, 0);
    // Shows that the callback is really registered, without which the zero above would prove
    // nothing.
    ovra_emit_playback_diagnostic(p, "ovra_test_event", nullptr, 0);
    EXPECT_EQ(delivered, 1);
    ovra_destroy(p);
}

TEST(Destroy, FromInsideTheStateCallbackFreesOnTheFinalizerThread) {
    static std::mutex log_mutex;
    static std::condition_variable log_changed;
    static bool destroyed = false;
    ovra_set_log_callback(
        [](int32_t, const char*, const char* message, void*) {
            // The test depends on this exact text: if the message changes, the wait below runs out
            // after 5 s.
            if (std::strcmp(message, "player destroyed") != 0) return;
            std::lock_guard lock(log_mutex);
            destroyed = true;
            log_changed.notify_all();
        },
        nullptr);

    Host host;
    // The callback destroys the player, so the test makes no ovra_destroy call of its own and must
    // not touch p after the dispatch.
    host.destroy_on_opening = true;
    OvraPlayer* p = ovra_create(nullptr);
    FfiCoreCallbacks callbacks = table(&host);
    ovra_set_callbacks(p, &callbacks);
    set_state_internal(p, OVRA_STATE_OPENING, false, nullptr);  // returns: destroy did not join us

    {
        std::unique_lock lock(log_mutex);
        EXPECT_TRUE(log_changed.wait_for(lock, 5s, [] { return destroyed; }));
    }
    ovra_set_log_callback(nullptr, nullptr);
    // The host still saw the final Stopped state, delivered during destroy.
    EXPECT_EQ(host.states, (std::vector<int32_t>{OVRA_STATE_OPENING, OVRA_STATE_STOPPED}));
}

TEST(Destroy, OperationsAndRegistrationsAreRefusedOnceDestroyBegan) {
    OvraPlayer* p = ovra_create(nullptr);
    p->registry.phase = ovra::engine::TeardownPhase::kBegun;  // as destroy leaves it for the finalizer
    OvraCallbackOperationGuard guard{};
    EXPECT_EQ(ovra_begin_callback_operation(p, &guard), 0);
    OvraCallbackDispatchFrame frame;
    p->registry.dispatch_allowed = false;
    EXPECT_EQ(ovra_begin_callback_dispatch(p, &frame), 0);
    // The final Stopped mode passes although ordinary dispatch was just refused, which lets
    // destroy still report its last state. Only this successful begin is paired with an end.
    EXPECT_EQ(ovra::engine::begin_callback_dispatch(p, &frame, ovra::engine::DispatchMode::kFinalStopped), 1);
    ovra_end_callback_dispatch(&frame);
    // Both fields go back to their open values so that ovra_destroy runs its teardown from the
    // start.
    p->registry.phase = ovra::engine::TeardownPhase::kOpen;
    p->registry.dispatch_allowed = true;
    ovra_destroy(p);
}

}  // namespace
