// The host's note that its audio output produced the first audible sample: from then on the
// Blu-ray start-up fallback stays away, and visible audio backpressure hands its owner to the
// audio of the current seek generation (a steady visible owner of that generation stays). While a
// transport audio debt of the current seek is active its own protocol releases the owner, so the
// note changes nothing then.
#include <algorithm>

#include "core/engine/player.h"
#include "core/engine/transport_audio_debt.h"
#include "core/include/ovidra_core_player.h"

extern "C" void ovra_note_first_audible_audio_output(OvraPlayer* p) {
    if (!p) return;
    bool blocking = false;
    if (ovra::engine::transport_audio_debt_wait_state_for_current_seek(p, &blocking) && blocking) return;
    const uint64_t generation = p->current_seek_generation.load();
    const auto g = static_cast<int64_t>(std::max<uint64_t>(generation, 1) - 1);
    p->first_audible_audio.store(1);
    ovra::decoding::AudioBackpressure& backpressure = p->lanes.backpressure;
    const ovra::decoding::OwnerSnapshot owner = backpressure.snapshot();
    if (g <= owner.seek_identity && owner.owner == ovra::decoding::kOwnerSteadyVisible) return;
    backpressure.commit(false, 0, 0, ovra::decoding::kOwnerAudioReleased, g, generation, nullptr);
}
