// The audio timestamp fault (seek_faults.h): armed for a seek epoch, it gives one audio frame of
// that epoch a zero time (kept) or a negative one (rejected). The rejecter then reports its
// rejection and waits until the test releases it, so that a test can act while a rejected frame
// is in hand; a seek that moves the epoch on, a new arming or an abort ends the wait too.
#include <chrono>
#include <thread>

#include "core/engine/player.h"
#include "core/media/log.h"

namespace ovra::engine {
namespace {

constexpr uint32_t kZeroPts = 1;
constexpr uint32_t kNegativePts = 2;
constexpr double kNegativePtsSeconds = -0.25;

}  // namespace
}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

int32_t ovra_test_arm_audio_pts_fault(OvraPlayer* player, uint64_t token, int64_t epoch, int32_t mode) {
    const uint32_t kind = static_cast<uint32_t>(mode);
    if (!player || token == 0 || epoch < 1 || (kind != kZeroPts && kind != kNegativePts)) return 0;
    AudioPtsFault& f = player->seek_faults.audio_pts;
    // Unarmed while it changes: the audio thread never applies half a fault.
    f.armed.store(0);
    f.applied.store(0);
    f.rejection_completed.store(0);
    f.released.store(0);
    f.epoch.store(epoch);
    f.mode.store(kind);
    f.armed.store(token);
    return 1;
}

int32_t ovra_test_apply_audio_pts_fault(OvraPlayer* player, int64_t epoch, uint8_t* reject, double* pts) {
    if (!player || !reject || !pts) return 0;
    AudioPtsFault& f = player->seek_faults.audio_pts;
    const uint64_t token = f.armed.load();
    const uint32_t mode = f.mode.load();
    if (token == 0 || epoch != f.epoch.load() || (mode != kZeroPts && mode != kNegativePts)) return 0;
    uint64_t before = f.applied.load();
    if (before == token || !f.applied.compare_exchange_strong(before, token)) return 0;
    *reject = mode == kNegativePts ? 1 : 0;
    *pts = mode == kNegativePts ? kNegativePtsSeconds : 0.0;
    OVRA_LOG(kWarning, ovra::log::kTagPlayer, "fault injection: audio pts=%.3f seek_epoch=%lld token=%llu rejected=%d",
             *pts, static_cast<long long>(epoch), static_cast<unsigned long long>(token), *reject);
    return 1;
}

int32_t ovra_test_complete_audio_pts_fault_rejection(OvraPlayer* player, int64_t epoch) {
    if (!player) return 0;
    AudioPtsFault& f = player->seek_faults.audio_pts;
    const uint64_t token = f.armed.load();
    if (token == 0 || f.applied.load() != token || f.mode.load() != kNegativePts || epoch != f.epoch.load()) return 0;
    f.rejection_completed.store(token);
    while (f.released.load() != token && player->seek_epoch.load() == epoch && f.armed.load() == token &&
           !player->abort_requested.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A fault armed again meanwhile is the test's next one: it stays.
    uint64_t expected = token;
    if (f.armed.compare_exchange_strong(expected, 0)) f.mode.store(0);
    return 1;
}

int32_t ovra_test_release_audio_pts_fault(OvraPlayer* player, uint64_t token) {
    if (!player || token == 0) return 0;
    AudioPtsFault& f = player->seek_faults.audio_pts;
    if (f.rejection_completed.load() != token) return 0;
    f.released.store(token);
    return 1;
}

}  // extern "C"
