/*
 * Holds audio back while it runs too far ahead of what is being shown or, for SACD, of what is
 * heard. Owner writers take owner_lock_ and publish a versioned record of owner, seek identity and
 * incarnation; the gate in wait() reads that record without the lock and compares the audio's end
 * with the video frontier. Limits come as a pair: waiting starts above enter and lasts until the
 * lead has fallen to exit, so the gate does not flicker around one value. Sleeps end early through
 * a wake counter, and commits, republishing and disarming clear the current wait slice before they
 * wake the lane.
 */
#include "core/engine/decoding/audio_backpressure.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/include/ovidra_core_media.h"
#include "core/media/log.h"

namespace ovra::decoding {
namespace {

// False also for NaN and infinity, so an absent time falls through to the next candidate in the
// limit calculations.
bool positive(double v) { return std::isfinite(v) && v > 0.0; }

// The steady clock keeps slices and log intervals unaffected by changes of the wall-clock time.
int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// No picture the audio could wait for: no video lane, or the host keeps the video in the background.
bool video_not_shown(LaneHost& host) { return !host.video_lane_active() || host.video_suspended(); }

// Steady ownership counts as file-like for every profile, startup ownership for profiles 1 and 2
// alone. Transport, Blu-ray and SACD sources are excluded whatever the owner.
bool file_like(const LeadInputs& in, uint32_t mode) {
    if (in.transport || in.bluray || in.sacd) return false;
    return mode == kOwnerSteadyVisible || (mode == kOwnerStartupVideo && (in.profile == 1 || in.profile == 2));
}

// Stable numbers are even and nonzero: 0 gives 2 and 2 gives 4. The largest even value wraps to 0,
// which is replaced by 2 because 0 means that nothing has been published. An odd input restarts at
// 2.
uint64_t next_stable(uint64_t incarnation) {
    if (incarnation & 1) return 2;
    uint64_t next = incarnation + 2;
    return next == 0 ? 2 : next;
}

}  // namespace

const char* backpressure_owner_name(uint32_t owner) {
    switch (owner) {
        case kOwnerUnarmed:
            return "unarmed";
        case kOwnerStartupVideo:
            return "startup_video_owner";
        case kOwnerSteadyVisible:
            return "steady_visible_owner";
        case kOwnerAudioReleased:
            return "audio_owner_released";
        default:
            return "unknown";
    }
}

LeadInputs lead_inputs_from_policy(const SyncPolicy& policy) {
    LeadInputs in;
    in.profile = policy.profile;
    in.transport = policy.transport;
    in.bluray = policy.bluray;
    in.sacd = policy.sacd;
    in.ahead_threshold = policy.d376;
    in.skip_threshold = policy.d384;
    return in;
}

// Other sources tolerate at least 2 seconds of lead; a skip_threshold of 3.0 gives enter 3.0 and
// exit 1.5. File-like sources are held much tighter, and the first positive candidate sets their
// base.
LeadLimits resolve_lead_limits(const LeadInputs& in, uint32_t mode) {
    LeadLimits limits;
    if (!file_like(in, mode)) {
        double base = positive(in.first_audio_lead) ? in.first_audio_lead : in.skip_threshold;
        limits.enter = positive(base) ? std::max(base, 2.0) : 2.0;
        limits.exit = std::max(limits.enter * 0.5, 0.8);
        return limits;
    }
    double base = positive(in.first_audio_lead)    ? in.first_audio_lead
                  : positive(in.second_audio_lead) ? in.second_audio_lead
                  : positive(in.ahead_threshold)   ? in.ahead_threshold
                                                   : 0.12;
    // With a base of 0.12, startup gives 0.4 and steady gives max(0.24, 0.5) = 0.5.
    double limit =
        mode == kOwnerStartupVideo ? std::min(std::max(base, 0.4), 0.6) : std::min(std::max(2.0 * base, 0.5), 0.8);
    // NaN means no floor. A multichannel floor is at most 0.42, so it can raise a startup limit of
    // 0.4 but not a steady one, which starts at 0.5.
    bool reservoir = std::isfinite(in.reservoir_floor) && in.reservoir_floor > limit;
    limits.enter = reservoir ? in.reservoir_floor : limit;
    // Applied after the floor, so an active warm-up cap wins over the reservoir.
    if (positive(in.warmup_cap)) limits.enter = std::min(limits.enter, in.warmup_cap);
    // The outer min keeps exit from exceeding enter when a small cap applies. Without a reservoir,
    // enter 0.5 gives exit 0.28 and enter 0.4 gives 0.26; a cap of 0.05 gives 0.05 for both. With
    // a reservoir the gap is narrow: 0.42 gives 0.39.
    limits.exit = reservoir ? std::min(limits.enter, std::max(limits.enter - 0.03, 0.18))
                            : std::min(limits.enter, std::max(std::min(limits.enter * 0.65, 0.28), 0.1));
    return limits;
}

int backpressure_wait_milliseconds(const LeadInputs& in, uint32_t owner) {
    // A finite floor is enough for the short 8 ms interval, even where it did not raise the enter
    // limit.
    bool reservoir = file_like(in, owner) && std::isfinite(in.reservoir_floor);
    if (reservoir) return 8;
    if (in.transport || in.bluray || in.sacd) return 100;
    bool file_owner =
        owner == kOwnerSteadyVisible || (owner == kOwnerStartupVideo && (in.profile == 1 || in.profile == 2));
    return file_owner ? 50 : 100;
}

// Each field falls back by itself, so channels may come from the output and the rate from the
// media. The channel count is not corrected here; the functions that use it handle values out of
// range.
AudioFormatFacts resolve_audio_format(AudioFormatFacts output, AudioFormatFacts media) {
    AudioFormatFacts f;
    f.channels = output.channels > 0 ? output.channels : media.channels;
    f.rate = output.rate > 0 ? output.rate : media.rate;
    if (f.rate < 1 || f.rate > 192000) f.rate = 48000;
    return f;
}

double multichannel_reservoir_floor_seconds(AudioFormatFacts format) {
    if (format.channels < 3) return 0.0 / 0.0;
    // Two bytes per sample. Six channels at 48,000 make 576,000 bytes per second; 0.384 s of that
    // is 221,184 bytes, so the 262,144 minimum applies. That is 0.455 s, and 85 percent of it
    // gives a floor of about 0.387 s.
    const double bytes_per_second = 2.0 * format.channels * format.rate;
    const double reservoir = std::max(std::ceil(bytes_per_second * 0.32 * 1.2), 262144.0);
    return std::clamp(reservoir / bytes_per_second * 0.85, 0.32, 0.42);
}

LeadLimits audio_only_disc_lead_limits(AudioFormatFacts format) {
    const int channels = format.channels >= 1 && format.channels <= 8 ? format.channels : 2;
    const double bytes_per_second = 2.0 * channels * format.rate;
    LeadLimits limits{0.6, 0.27};
    if (!(bytes_per_second > 0.0)) return limits;
    // The reservoir grows by 524,288 bytes per channel pair, with a minimum of 4,194,304 from
    // three channels up. Stereo at 44,100 holds 524,288 / 176,400 = 2.97 s, which gives enter 2.23
    // and exit 1.34. Six channels at that rate reach the 3.0 cap and exit at 2.4.
    const double pairs = std::max(channels / 2, 1) * 524288.0;
    const double reservoir = (channels < 3 ? pairs : std::max(pairs, 4194304.0)) / bytes_per_second;
    if (!positive(reservoir)) return limits;
    limits.enter = std::clamp(reservoir * 0.75, 0.6, 3.0);
    limits.exit = std::max(std::min(limits.enter * 0.8, reservoir * 0.45), 0.3);
    return limits;
}

uint64_t AudioBackpressure::publish_owned(uint32_t owner, int64_t seek_identity, bool force) {
    uint64_t incarnation = incarnation_.load();
    // An unforced repeat of the same stable record keeps its incarnation, so snapshots taken
    // earlier still compare equal.
    if (!force && incarnation != 0 && !(incarnation & 1) && owner_.load() == owner &&
        seek_identity_.load() == seek_identity)
        return incarnation;
    uint64_t stable = next_stable(incarnation);
    // The odd number goes out before the fields and the even one after them. A reader without the
    // lock can thus recognise a write in progress, or see that the incarnation changed between its
    // two looks. Another order would let it pair a new owner with an old seek identity.
    incarnation_.store(stable - 1);
    owner_.store(owner);
    seek_identity_.store(seek_identity);
    incarnation_.store(stable);
    return stable;
}

// All three fields must match: the incarnation also catches an owner that was changed and then set
// back to the same value.
uint64_t AudioBackpressure::republish_if_current(const OwnerSnapshot& expected, uint32_t owner, int64_t seek_identity) {
    uint64_t incarnation = 0;
    {
        std::lock_guard<std::mutex> lock(owner_lock_);
        if (owner_.load() != expected.owner || seek_identity_.load() != expected.seek_identity ||
            incarnation_.load() != expected.incarnation)
            return 0;
        incarnation = publish_owned(owner, seek_identity, true);
        wait_start_us_.store(0);
    }
    // Called after owner_lock_ is released, so owner_lock_ and wake_lock_ are not held together.
    wake();
    return incarnation;
}

int AudioBackpressure::commit(bool compare, uint32_t expected_owner, uint64_t expected_incarnation, uint32_t owner,
                              int64_t seek_identity, uint64_t current_generation, uint64_t* incarnation_out) {
    if (seek_identity < 0 || owner > kOwnerAudioReleased || (compare && expected_owner > kOwnerAudioReleased)) return 0;
    uint64_t incarnation = 0;
    {
        std::lock_guard<std::mutex> lock(owner_lock_);
        // Generations 0 and 1 both map to identity 0, and generation 5 maps to 4. A request made
        // for an earlier seek is refused here before anything is written.
        int64_t current_identity = static_cast<int64_t>(std::max<uint64_t>(current_generation, 1) - 1);
        if (seek_identity != current_identity) return 0;
        uint32_t previous = owner_.load();
        int64_t previous_identity = seek_identity_.load();
        // A compare commit also demands that the stored identity equals the requested one, so it
        // cannot carry the owner over to a new seek; that takes a commit without compare.
        if (compare && (previous != expected_owner || previous_identity != seek_identity ||
                        incarnation_.load() != expected_incarnation)) {
            OVRA_LOG(kInfo, ovra::log::kTagPlayer,
                     "visible audio backpressure owner compare-exchange miss: expected=%s actual=%s "
                     "expected_seek_gen=%lld actual_seek_gen=%lld expected_incarnation=%llu "
                     "actual_incarnation=%llu",
                     backpressure_owner_name(expected_owner), backpressure_owner_name(previous),
                     static_cast<long long>(seek_identity), static_cast<long long>(previous_identity),
                     static_cast<unsigned long long>(expected_incarnation),
                     static_cast<unsigned long long>(incarnation_.load()));
            return 0;
        }
        // Within one seek, steady ownership may only be repeated or unarmed. Going back to startup
        // or on to released needs a higher seek identity.
        if (seek_identity <= previous_identity && owner != kOwnerUnarmed && previous == kOwnerSteadyVisible &&
            previous != owner) {
            OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                     "visible audio backpressure owner illegal transition: previous=%s next=%s "
                     "previous_seek_gen=%lld next_seek_gen=%lld current_seek_gen=%lld",
                     backpressure_owner_name(previous), backpressure_owner_name(owner),
                     static_cast<long long>(previous_identity), static_cast<long long>(seek_identity),
                     static_cast<long long>(current_identity));
            return 0;
        }
        // Passing compare as force gives each successful compare commit a new incarnation, so a
        // second caller holding the same expected value misses. A plain commit that repeats the
        // record keeps the number but still clears the slice and wakes the lane.
        incarnation = publish_owned(owner, seek_identity, compare);
        wait_start_us_.store(0);
    }
    wake();
    OVRA_LOG(kInfo, ovra::log::kTagPlayer, "visible audio backpressure owner: %s seek_gen=%lld incarnation=%llu",
             backpressure_owner_name(owner), static_cast<long long>(seek_identity),
             static_cast<unsigned long long>(incarnation));
    if (incarnation_out) *incarnation_out = incarnation;
    return 1;
}

uint64_t AudioBackpressure::disarm(int64_t seek_identity) {
    uint64_t incarnation = 0;
    {
        std::lock_guard<std::mutex> lock(owner_lock_);
        // Forced, so the incarnation moves even if the owner was already unarmed, and compare
        // commits prepared earlier fail.
        incarnation = publish_owned(kOwnerUnarmed, seek_identity, true);
        wait_start_us_.store(0);
        last_log_us_.store(0);
    }
    wake();
    return incarnation;
}

OwnerSnapshot AudioBackpressure::snapshot() {
    // Writers hold the same lock while they publish, so the three values belong together and are
    // not caught halfway through a write.
    std::lock_guard<std::mutex> lock(owner_lock_);
    return {owner_.load(), seek_identity_.load(), incarnation_.load()};
}

void AudioBackpressure::wake() {
    std::lock_guard<std::mutex> lock(wake_lock_);
    // The counter, not the notification, is what a sleeper tests; it tells a real wake from a
    // spurious one.
    ++wake_count_;
    wake_cond_.notify_all();
}

bool AudioBackpressure::sleep_for_ms(LaneHost& host, int ms) {
    std::unique_lock<std::mutex> lock(wake_lock_);
    uint64_t seen = wake_count_;
    // A wake that came before this sleep took the lock does not shorten it. The time limit then
    // brings the caller back to look at its conditions again, and at least 1 ms is slept so that
    // loops cannot spin.
    wake_cond_.wait_for(lock, std::chrono::milliseconds(std::max(ms, 1)), [&] { return wake_count_ != seen; });
    return !host.aborting();
}

// Waits run in slices of wait_ms: inside a slice already started, sleeps out its rest and answers
// 0; otherwise starts a new slice and answers its start (the caller reports and sleeps it).
int64_t AudioBackpressure::enter_wait_slice(LaneHost& host, int wait_ms) {
    const int64_t now = now_us();
    const int64_t started = wait_start_us_.load();
    if (started != 0 && now - started < wait_ms * 1000LL) {
        // Rounded up to whole milliseconds: 10 ms into a 50 ms slice leaves 40, and half a
        // millisecond left still sleeps 1. Rounding down would wake just before the slice ends and
        // loop again.
        const int remaining = static_cast<int>((wait_ms * 1000LL - (now - started) + 999) / 1000);
        sleep_for_ms(host, std::clamp(remaining, 1, wait_ms));
        return 0;
    }
    wait_start_us_.store(now);
    return now;
}

// A waiting line at most once a second.
bool AudioBackpressure::report_due(int64_t now) {
    // Both waiting loops share this time, so they also share the one line per second.
    if (now - last_log_us_.load() < 1000000) return false;
    last_log_us_.store(now);
    return true;
}

// The seek's audio is done and its video not yet: a transport audio debt of the seek may still
// hold the audio back; it is polled every 5 ms for at most 2 s.
void AudioBackpressure::wait_for_startup_debt(LaneHost& host) {
    const int64_t until = now_us() + 2'000'000;
    for (;;) {
        const SeekPreroll preroll = host.seek_preroll();
        if (!preroll.active || !preroll.audio_done || preroll.video_done) return;
        // No result is returned for an abort or a seek; the loop in wait() tests both itself
        // before it holds anything.
        if (!host.transport_audio_debt_blocking() || host.seek_requested() || host.aborting()) return;
        if (now_us() >= until) return;
        sleep_for_ms(host, 5);
    }
}

// Paced against the host's audible clock while it reports one; polled every 50 ms.
bool AudioBackpressure::wait_for_audio_only_disc(LaneHost& host, double audio_end, AudioFormatFacts format) {
    // Until the host has reported audible sound there is no position to measure a lead against, so
    // audio passes.
    if (!host.first_audible_reported()) return true;
    const LeadLimits limits = audio_only_disc_lead_limits(format);
    constexpr int kWaitMs = 50;
    bool first = true;
    while (!host.aborting() && !host.seek_requested()) {
        const uint32_t state = host.state();
        if (state == OVRA_STATE_PAUSED) {
            // While paused the audio stays held without measuring the lead; a resume is noticed
            // through wake() or within 10 ms.
            sleep_for_ms(host, 10);
            continue;
        }
        if (state == OVRA_STATE_STOPPED || state == OVRA_STATE_COMPLETED || state == OVRA_STATE_ERROR) return false;
        const int64_t staleness = host.audio_clock_report_age_us();
        // A negative age, or one of 0.8 s or more, ends the pacing. Against a clock that is no
        // longer reported the lead would not shrink, and the audio would stay held.
        if (staleness < 0 || staleness >= 800'000) break;
        const double audible = ovra_sync_get_audio_clock(host.clock());
        const double lead = audio_end - audible;
        if (!std::isfinite(audible) || !std::isfinite(lead) || lead <= (first ? limits.enter : limits.exit)) break;
        const int64_t now = enter_wait_slice(host, kWaitMs);
        // The rest of an earlier slice has been slept out, so state, clock and lead are all read
        // anew before a new slice starts.
        if (now == 0) continue;
        if (report_due(now)) {
            OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                     "ovra_audio_only_disc_backpressure_wait: audio_tail=%.3f audible=%.3f lead=%.3f enter=%.3f "
                     "exit=%.3f clock_staleness_ms=%lld",
                     audio_end, audible, lead, limits.enter, limits.exit, static_cast<long long>(staleness / 1000));
        }
        first = false;
        sleep_for_ms(host, kWaitMs);
    }
    // Without this the next packet or frame would inherit the old slice and sleep before its first
    // real look.
    wait_start_us_.store(0);
    // A seek also ends the loop with true; the lane then discards the outdated audio through its
    // own binding check.
    return !host.aborting();
}

bool AudioBackpressure::wait(LaneHost& host, double audio_end, AudioFormatFacts output) {
    // Audio without a usable end time passes ungated; the lane passes NaN when a packet has no
    // timestamp.
    if (!std::isfinite(audio_end) || audio_end < 0.0) return true;
    const SyncPolicy policy = host.sync_policy();
    // Asked before the picture checks: an audio-only disc has no video lane.
    if (policy.sacd)
        return wait_for_audio_only_disc(host, audio_end, resolve_audio_format(output, host.media_audio_format()));
    if (video_not_shown(host)) {
        wait_start_us_.store(0);
        return true;
    }
    LeadInputs inputs = lead_inputs_from_policy(policy);
    // Only a file can warm up as a remote HDR MP4.
    const bool file = inputs.profile == 1 || inputs.profile == 2;
    const RemoteHdrMp4WarmupPolicy warmup = file ? host.remote_hdr_mp4_warmup() : RemoteHdrMp4WarmupPolicy{};
    // Profiles 1 and 2 are paced only during the HDR warm-up or while the compressed bypass is
    // armed.
    if (file && !warmup.enabled && !host.compressed_bypass_armed()) return true;
    if (host.multichannel_reservoir_source())
        inputs.reservoir_floor =
            multichannel_reservoir_floor_seconds(resolve_audio_format(output, host.media_audio_format()));
    wait_for_startup_debt(host);

    bool first = true;
    while (!host.aborting() && !host.seek_requested()) {
        host.refresh_transport_audio_debt();
        if (video_not_shown(host)) break;
        uint32_t state = host.state();
        if (state == OVRA_STATE_STOPPED || state == OVRA_STATE_COMPLETED || state == OVRA_STATE_ERROR) return false;
        // The incarnation is read before the fields and once more before the limits are used,
        // which stands in for taking owner_lock_ here.
        uint64_t incarnation = incarnation_.load();
        uint32_t owner = owner_.load();
        int64_t identity = seek_identity_.load();
        // Nothing published yet, a write in progress, or an owner that does not pace: each lets
        // the audio go on.
        if (incarnation == 0 || (incarnation & 1) || owner == kOwnerUnarmed || owner == kOwnerAudioReleased) break;
        if (state == OVRA_STATE_PAUSED) {
            sleep_for_ms(host, 10);
            continue;
        }
        inputs.warmup_cap = !warmup.enabled               ? 0.0
                            : owner == kOwnerStartupVideo ? warmup.first_audio_lead_cap_seconds
                                                          : warmup.audio_lead_cap_seconds;
        LeadLimits limits = resolve_lead_limits(inputs, owner);
        int64_t current_identity = static_cast<int64_t>(host_generation(host.current_epoch()));
        // A record that changed meanwhile, or that belongs to another seek, must not hold this
        // audio.
        if (incarnation_.load() != incarnation || identity != current_identity) break;
        // While the System-A lane paces audio only its frontier counts: until it has one, wait.
        bool system_a = false;
        double frontier = host.system_a_frontier(identity, &system_a);
        if (!system_a) frontier = host.visible_video_frontier(identity);
        // NaN means no frontier yet and keeps the audio waiting. An infinite one makes the lead
        // non-finite below and lets it go on.
        if (std::isnan(frontier)) {
            sleep_for_ms(host, 100);
            continue;
        }
        double lead = audio_end - frontier;
        // With enter 0.5 and exit 0.28, audio ending at 10.60 against a frontier of 10.00 leads by
        // 0.60 and is held until the frontier reaches 10.32.
        if (!std::isfinite(lead) || lead <= (first ? limits.enter : limits.exit)) break;

        int wait_ms = backpressure_wait_milliseconds(inputs, owner);
        const int64_t now = enter_wait_slice(host, wait_ms);
        if (now == 0) continue;
        if (report_due(now)) {
            OVRA_LOG(kWarning, ovra::log::kTagPlayer,
                     "live audio backpressure: owner=%s audio_tail=%.3f progress_frontier=%.3f "
                     "frontier_source=%s lead=%.3f enter=%.3f exit=%.3f seek_gen=%lld",
                     backpressure_owner_name(owner), audio_end, frontier,
                     system_a ? "compressed_dv_system_timebase" : "visible_video", lead, limits.enter, limits.exit,
                     static_cast<long long>(identity));
        }
        // From now on the exit limit applies, for the rest of this call.
        first = false;
        sleep_for_ms(host, wait_ms);
    }
    wait_start_us_.store(0);
    host.refresh_transport_audio_debt();
    return !host.aborting();
}

}  // namespace ovra::decoding
