// The host's note that its audio output produced the first audible sample: from then on the
// Blu-ray start-up fallback stays away, and visible audio backpressure hands its owner to the
// audio of the current seek generation (a steady visible owner of that generation stays). While a
// transport audio debt of the current seek is active its own protocol releases the owner, so the
// note changes nothing then.
//
// The owner is written with the identity every other owner writer and the gate use, the current
// seek generation (the committed seek epoch - 1), and under the lifecycle lock so that no seek is
// applied between the steady-owner check and the write.
#include <algorithm>
#include <mutex>

#include "core/engine/player.h"
#include "core/engine/transport_audio_debt.h"
#include "core/include/ovidra_core_player.h"

extern "C" void ovra_note_first_audible_audio_output(OvraPlayer* p) {
    if (!p) return;
    bool blocking = false;
    if (ovra::engine::transport_audio_debt_wait_state_for_current_seek(p, &blocking) && blocking) return;
    p->first_audible_audio.store(1);
    std::unique_lock<ovra::engine::RankedMutex> lifecycle(p->lifecycle_lock);
    const auto epoch = static_cast<uint64_t>(std::max<int64_t>(p->seek_epoch.load(), 0));
    const auto g = static_cast<int64_t>(std::max<uint64_t>(epoch, 1) - 1);
    ovra::decoding::AudioBackpressure& backpressure = p->lanes.backpressure;
    const ovra::decoding::OwnerSnapshot owner = backpressure.snapshot();
    if (g <= owner.seek_identity && owner.owner == ovra::decoding::kOwnerSteadyVisible) return;
    backpressure.commit(false, 0, 0, ovra::decoding::kOwnerAudioReleased, g, epoch, nullptr);
}
