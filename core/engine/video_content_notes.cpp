#include "core/engine/video_content_notes.h"

#include <cmath>
#include <mutex>

#include "core/engine/seek_continuity.h"

namespace ovra::engine {

void note_video_content_delivered(OvraPlayer* p, uint64_t epoch, double pts, double duration) {
    if (epoch < 1 || !std::isfinite(pts) || pts < 0.0 || pts >= kMaxPtsSeconds) return;
    const bool has_duration = std::isfinite(duration) && duration > 0.0 && pts + duration < kMaxPtsSeconds;
    const double end = has_duration ? pts + duration : pts;
    std::unique_lock<RankedMutex> lock(p->worker_lock);
    if (static_cast<uint64_t>(p->seek_epoch.load()) != epoch || p->current_seek_generation.load() != epoch - 1) return;
    DeliveredTail& tail = p->video_tail;
    if (tail.valid && tail.epoch == epoch && tail.end > end) return;
    tail = DeliveredTail{true, epoch, end};
}

}  // namespace ovra::engine

using namespace ovra::engine;

extern "C" {

void ovra_note_video_content_delivered(OvraPlayer* player, int64_t epoch, const OvraVideoTsBinding* binding, double pts,
                                       double duration) {
    if (!player || !binding || epoch < 1 || binding->committed_seek_epoch != static_cast<uint64_t>(epoch)) return;
    const OvraVideoTsBinding current = ovra_video_ts_authority_capture_binding(player);
    if (ovra_video_ts_binding_matches(binding, &current) != 1) return;
    note_video_content_delivered(player, static_cast<uint64_t>(epoch), pts, duration);
}

}  // extern "C"
