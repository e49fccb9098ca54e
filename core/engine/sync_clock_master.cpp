// The player's choice of clock master and what its state and its end of stream tell the system
// master (sync_clock.h).
#include <cmath>
#include <mutex>

#include "core/engine/player.h"
#include "core/engine/sync_clock.h"

namespace ovra::engine {

void follow_state_with_clock(OvraPlayer* p, uint32_t new_state) {
    if (new_state == OVRA_STATE_PLAYING) {
        const bool audio = p->demuxer.open.audio_stream.load() >= 0 && p->audio_open.load();
        sync_choose_system_master(&p->clock, !audio);
    }
    sync_follow_state(&p->clock, new_state);
}

void run_clock_to_video_tail(OvraPlayer* p) {
    double end = NAN;
    {
        std::unique_lock<RankedMutex> lock(p->worker_lock);
        if (p->video_tail.valid && p->video_tail.epoch == static_cast<uint64_t>(p->seek_epoch.load()))
            end = p->video_tail.end;
    }
    sync_run_until(&p->clock, end);
}

}  // namespace ovra::engine
