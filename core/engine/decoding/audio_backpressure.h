// Visible audio backpressure: keeps the audio lane from running ahead of the picture the
// viewer actually sees.
//
// The host reports how far it has shown video (the visible frontier). Before the audio lane
// sends a packet and before it delivers a frame it asks wait(); while the audio end time
// leads the frontier by more than the enter limit it is held, until the lead falls to the
// exit limit. Who governs this is the owner, a small versioned record (even incarnation when
// stable, odd while written) moved by other parts of the player with compare-and-swap rules.
// Every inconsistency resolves toward letting audio go on; only a stopped, completed or
// errored player makes the gate drop audio. An audio-only disc (SACD) has no picture: its audio
// is held instead while it leads the host's audible clock, once the host plays it audibly.
//
// Threads: owner writers take owner_lock() (a leaf, taken inside the player's seek lifecycle
// lock); the audio lane reads the owner without it. wake() ends a wait early: the player calls
// it on pause changes, aborts and seeks; owner commits call it themselves.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "core/engine/decoding/lane_host.h"

namespace ovra::decoding {

enum BackpressureOwner : uint32_t {
    kOwnerUnarmed = 0,
    kOwnerStartupVideo = 1,
    kOwnerSteadyVisible = 2,
    kOwnerAudioReleased = 3,
};

const char* backpressure_owner_name(uint32_t owner);

// What the limits depend on; times in seconds, NaN or 0 when absent.
struct LeadInputs {
    int32_t profile = 0;  // 1 generic_file, 2 matroska_file, ...
    bool transport = false;
    bool bluray = false;
    bool sacd = false;
    double first_audio_lead = 0.0;
    double second_audio_lead = 0.0;
    double ahead_threshold = 0.0;
    double skip_threshold = 0.0;
    double reservoir_floor = 0.0 / 0.0;
    double warmup_cap = 0.0;  // remote HDR MP4 warm-up cap for this owner mode, 0 when inactive
};

struct LeadLimits {
    double enter = 0.0;
    double exit = 0.0;
};

LeadLimits resolve_lead_limits(const LeadInputs& in, uint32_t owner_mode);
// The lane's output format where known, else the media information's; a rate outside 1 ... 192,000
// is taken as 48,000.
AudioFormatFacts resolve_audio_format(AudioFormatFacts output, AudioFormatFacts media);
// The multichannel reservoir floor in seconds of a reservoir source; NaN below 3 channels.
double multichannel_reservoir_floor_seconds(AudioFormatFacts format);
// The audio-only disc's limits against the audible clock (channels outside 1 ... 8 taken as 2).
LeadLimits audio_only_disc_lead_limits(AudioFormatFacts format);
// Cooldown and wait between looks, milliseconds.
int backpressure_wait_milliseconds(const LeadInputs& in, uint32_t owner);
LeadInputs lead_inputs_from_policy(const SyncPolicy& policy);

struct OwnerSnapshot {
    uint32_t owner = kOwnerUnarmed;
    int64_t seek_identity = 0;
    uint64_t incarnation = 0;
};

class AudioBackpressure {
  public:
    std::mutex& owner_lock() { return owner_lock_; }
    // Caller holds owner_lock(). Returns the incarnation after the write.
    uint64_t publish_owned(uint32_t owner, int64_t seek_identity, bool force);
    // Takes owner_lock(): publishes (forced) only while the owner is still `expected`; the new
    // incarnation, or 0 when it was not.
    uint64_t republish_if_current(const OwnerSnapshot& expected, uint32_t owner, int64_t seek_identity);
    // The single checked writer: 1 committed (incarnation written), 0 refused. current_generation
    // is the player's seek generation; the identity must be max(it, 1) - 1.
    int commit(bool compare, uint32_t expected_owner, uint64_t expected_incarnation, uint32_t owner,
               int64_t seek_identity, uint64_t current_generation, uint64_t* incarnation);
    OwnerSnapshot snapshot();
    // Takes owner_lock(): back to unarmed (a teardown or a failure), the wait's times cleared.
    uint64_t disarm(int64_t seek_identity);
    // The next wait starts without a cooldown.
    void clear_wait_start() { wait_start_us_.store(0); }

    // The audio lane's gate: true go on, false drop the packet or frame. output: the format the
    // lane converts to (0 while not yet known).
    bool wait(LaneHost& host, double audio_end, AudioFormatFacts output = {});
    void wake();

  private:
    bool sleep_for_ms(LaneHost& host, int ms);
    int64_t enter_wait_slice(LaneHost& host, int wait_ms);
    bool report_due(int64_t now);
    void wait_for_startup_debt(LaneHost& host);
    bool wait_for_audio_only_disc(LaneHost& host, double audio_end, AudioFormatFacts format);

    std::mutex owner_lock_;
    std::atomic<uint32_t> owner_{kOwnerUnarmed};
    std::atomic<int64_t> seek_identity_{0};
    std::atomic<uint64_t> incarnation_{0};
    std::atomic<int64_t> wait_start_us_{0};
    std::atomic<int64_t> last_log_us_{0};

    std::mutex wake_lock_;
    std::condition_variable wake_cond_;
    uint64_t wake_count_ = 0;
};

}  // namespace ovra::decoding
