// What the policy functions read of a player, and the one hook through which the engine
// supplies it: the engine installs a reader at start-up; without one, every player-taking
// policy function answers as for a null player (zeroed records).
#pragma once

#include <atomic>
#include <mutex>

#include "core/media/demuxer_context.h"

namespace ovra::media {

// The per-player synchronisation-policy cache (embedded in the player).
struct SyncPolicyCache {
    std::mutex mutex;
    SyncPolicy policy{};
    std::atomic<bool> valid{false};
};

struct PlayerPolicyInputs {
    const FfiCoreConfig* config = nullptr;
    OvraDemuxerContext* demuxer = nullptr;
    const FfiMediaInfo* published_media_info = nullptr;
    bool runtime_low_power = false;
    SyncPolicyCache* cache = nullptr;
};

using PlayerPolicySource = bool (*)(OvraPlayer* player, PlayerPolicyInputs* out);
void set_player_policy_source(PlayerPolicySource source);

// The pure builders behind the exports, over explicit inputs.
SyncPolicy build_sync_policy(const PlayerPolicyInputs& in);
FfiPlaybackCapabilityMatrix build_capability_matrix(const PlayerPolicyInputs& in);
FfiPlaybackInteractionPolicy build_interaction_policy(const PlayerPolicyInputs& in);
FfiPlaybackRenderContract build_render_contract(const PlayerPolicyInputs& in);

}  // namespace ovra::media
