#include "core/engine/tests/continuity_hand_over_host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/tests/dolby_vision/dv_host.h"

namespace ovidra::continuity_host {
namespace {

using namespace ovidra::dv_tests;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kRouterId = 71;
constexpr uint64_t kHostTime = 5000;
constexpr uint64_t kHostId = 3;

template <typename Record>
Record headed() {
    Record r{};
    r.size = sizeof(Record);
    r.version = 1;
    r.revision = 1;
    return r;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Shown {
    double at = 0;  // seconds since the hand-over began
    double pts = 0;
};

// The shared audio output: each player's audio callback captures a sample token, stages the
// buffer audible and plays it out in real time (moving that player's audio clock); the render
// thread takes a render token for the installed route and renders the staged buffers of the
// slot the route names, keeping when it rendered each slot's audio.
class AudioOut {
  public:
    AudioOut(PlaybackContinuityCoordinator* c, Clock::time_point start, std::atomic<bool>* cut_over)
        : c_(c), start_(start), cut_over_(cut_over) {}
    ~AudioOut() { stop(); }

    void start(const FfiSharedAudibleRouterBinding& router) {
        router_ = router;
        started_.store(true, std::memory_order_release);
        render_ = std::thread([this] { render_path(); });
    }
    void stop() {
        stopping_ = true;
        if (render_.joinable()) render_.join();
    }
    void play(OvraPlayer* p, const FfiPlaybackContinuityBinding& binding, const FfiAudioFrame& f, uint64_t identity) {
        const int64_t pts = std::llround(f.pts * 1e6);
        const int32_t channels = f.channels > 0 ? f.channels : 1;
        const uint64_t samples = static_cast<uint64_t>(f.size_bytes / (channels * 2));
        if (samples == 0 || f.sample_rate <= 0) return;
        ContinuityAudioDispatchFrame frame{};
        FfiAudibleSampleToken token{};
        int32_t captured = 0;
        if (ovra_playback_continuity_begin_audio_callback_dispatch(&frame, p, pts, samples, identity)) {
            captured =
                ovra_core_internal_capture_audible_sample_token_if_current(c_, p, &binding, pts, samples, &token);
            ovra_playback_continuity_end_audio_callback_dispatch(&frame);
        }
        if (captured == 1 && started()) {
            FfiAudibleSampleStageReport r = headed<FfiAudibleSampleStageReport>();
            r.stage = 1;
            r.token = token;
            r.host_time = kHostTime;
            r.host_id = kHostId;
            r.sample_count = samples;
            FfiAudibleSampleStageReceipt receipt{};
            if (ovra_core_internal_submit_audible_sample_stage_if_current(c_, p, &binding, &router_, &r, &receipt) ==
                1) {
                std::lock_guard<std::mutex> lock(mutex_);
                staged_.push_back(token);
            }
        }
        const double duration = static_cast<double>(samples) / f.sample_rate;
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(duration, 0.05)));
        ovra_update_audio_clock(p, f.pts + duration);
    }
    // The device's idle time between the last buffer of one slot and the first of the other.
    double idle_between(uint64_t from_slot, uint64_t to_slot) const {
        std::lock_guard<std::mutex> lock(mutex_);
        double last_from = -1;
        for (const auto& [at, slot] : rendered_) {
            if (slot == from_slot) last_from = at;
            if (slot == to_slot && last_from >= 0) return at - last_from;
        }
        return -1;
    }

  private:
    bool started() const { return started_.load(std::memory_order_acquire); }
    // The oldest staged buffer of the route's slot; older buffers of other slots are dropped.
    bool next_staged(uint64_t slot, FfiAudibleSampleToken* token) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = staged_.begin(); it != staged_.end(); ++it) {
            if (it->binding_generation_2 != slot) continue;
            *token = *it;
            staged_.erase(staged_.begin(), it + 1);
            return true;
        }
        return false;
    }
    void render_path() {
        uint64_t sequence = 0;
        while (!stopping_) {
            FfiAudibleRouteRenderToken rt{};
            FfiAudibleSampleToken token{};
            if (ovra_core_internal_acquire_audible_route_render_token_if_current(c_, &router_, &rt) != 1 ||
                !next_staged(rt.lease.slot_binding_generation_2, &token)) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            FfiAudibleRouteRenderedReport r = headed<FfiAudibleRouteRenderedReport>();
            r.outcome = 1;
            r.render_token = rt;
            r.sample_token = token;
            r.router_id = kRouterId;
            r.host_render_sequence = ++sequence;
            r.rendered_sample_count = token.sample_count;
            r.render_start_us = token.pts_us;
            r.render_end_us = token.pts_us + 1;
            FfiAudibleRouteRenderedReceipt receipt{};
            FfiSuccessorCommit commit{};
            FfiSuccessorCutover cutover{};
            FfiPlaybackContinuityOperation op{};
            if (ovra_core_internal_submit_audible_route_rendered_if_current(c_, &router_, &r, &receipt, &commit,
                                                                            &cutover, &op) == 1) {
                std::lock_guard<std::mutex> lock(mutex_);
                rendered_.emplace_back(seconds_since(start_), token.binding_generation_2);
            }
            if (cutover.status == 1) *cut_over_ = true;
        }
    }

    PlaybackContinuityCoordinator* const c_;
    const Clock::time_point start_;
    std::atomic<bool>* const cut_over_;
    FfiSharedAudibleRouterBinding router_{};  // written once, before started_
    std::atomic<bool> started_{false};
    std::atomic<bool> stopping_{false};
    std::thread render_;
    mutable std::mutex mutex_;
    std::deque<FfiAudibleSampleToken> staged_;
    std::vector<std::pair<double, uint64_t>> rendered_;  // when, whose slot
};

// B's host: its video callback captures a token for each frame and reports the frame shown; its
// audio goes to the shared output.
class SuccessorHost {
  public:
    SuccessorHost(PlaybackContinuityCoordinator* c, Clock::time_point start, AudioOut* out,
                  const FfiPlaybackContinuityBinding& bb, std::atomic<bool>* cut_over)
        : c_(c), start_(start), out_(out), bb_(bb), cut_over_(cut_over) {
        callbacks_.user_data = this;
        callbacks_.on_video_frame = [](OvraPlayer* p, const FfiVideoFrame* f, void* u) {
            static_cast<SuccessorHost*>(u)->show(p, *f);
        };
        callbacks_.on_audio_frame = [](OvraPlayer* p, const FfiAudioFrame* f, void* u) {
            auto* h = static_cast<SuccessorHost*>(u);
            h->out_->play(p, h->bb_, *f, ++h->audio_identity_);
        };
    }
    const FfiCoreCallbacks& callbacks() const { return callbacks_; }
    std::vector<Shown> shown() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return shown_;
    }

  private:
    void show(OvraPlayer* p, const FfiVideoFrame& f) {
        const int64_t pts = std::llround(f.pts * 1e6);
        ContinuityVideoDispatchFrame frame{};
        if (!ovra_playback_continuity_begin_video_callback_dispatch(&frame, p, pts, ++frame_identity_)) return;
        FfiSuccessorVideoConsumptionToken token{};
        const int32_t captured =
            ovra_core_internal_capture_successor_video_consumption_token_if_current(c_, p, &bb_, pts, &token);
        ovra_playback_continuity_end_video_callback_dispatch(&frame);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            shown_.push_back({seconds_since(start_), f.pts});
        }
        if (captured != 1) return;
        FfiSuccessorVideoConsumedReport r = headed<FfiSuccessorVideoConsumedReport>();
        r.token = token;
        r.host_id = 1;
        r.host_sequence = ++video_sequence_;
        r.presented_us = pts;
        FfiSuccessorVideoConsumedReceipt receipt{};
        FfiSuccessorCommit commit{};
        FfiSuccessorCutover cutover{};
        FfiPlaybackContinuityOperation op{};
        ovra_core_internal_submit_successor_video_consumed_if_current(c_, p, &bb_, &r, &receipt, &commit, &cutover,
                                                                      &op);
        if (cutover.status == 1) *cut_over_ = true;
    }

    PlaybackContinuityCoordinator* const c_;
    const Clock::time_point start_;
    AudioOut* const out_;
    const FfiPlaybackContinuityBinding bb_;
    std::atomic<bool>* const cut_over_;
    FfiCoreCallbacks callbacks_{};
    uint64_t frame_identity_ = 0;  // video thread
    uint64_t video_sequence_ = 0;  // video thread
    uint64_t audio_identity_ = 0;  // audio thread
    mutable std::mutex mutex_;
    std::vector<Shown> shown_;
};

// A's host: every packet is presented to the lane (its System-A display stays up) and stays on
// screen for a picture's time, counting as shown until the cut-over; the coordinator never hears
// that the display is ready. Its audio goes to the shared output.
struct InitialHost {
    DvHost host;
    std::mutex mutex;
    std::vector<Shown> shown;
    std::atomic<bool> cut_over{false};
    AudioOut* out = nullptr;
    FfiPlaybackContinuityBinding binding{};
    uint64_t audio_identity = 0;  // audio thread
    FfiCoreCallbacks callbacks{};

    explicit InitialHost(Clock::time_point start) {
        host.set_packet_delay(40ms);  // one 25 fps picture on screen per packet
        host.on_packet([this, start](OvraPlayer* p, const FfiCompressedVideoPacket& k, size_t nth) {
            if (nth == 1) reduce(p, receipt_for(p, k, 1));
            reduce(p, receipt_for(p, k, 4));
            if (cut_over) return;  // the host no longer shows A
            std::lock_guard<std::mutex> lock(mutex);
            shown.push_back({seconds_since(start), k.pts});
        });
    }
    // The lane host's table with the audio slot sent to the shared output as well.
    void route_audio(OvraPlayer* p, AudioOut* to, const FfiPlaybackContinuityBinding& b) {
        out = to;
        binding = b;
        s_initial.store(this);
        callbacks = host.callbacks();
        callbacks.on_audio_frame = [](OvraPlayer* player, const FfiAudioFrame* f, void* u) {
            InitialHost* self = s_initial.load();
            self->host.callbacks().on_audio_frame(player, f, u);
            self->out->play(player, self->binding, *f, ++self->audio_identity);
        };
        ovra_set_callbacks(p, &callbacks);
    }
    static std::atomic<InitialHost*> s_initial;  // one hand-over at a time
};

std::atomic<InitialHost*> InitialHost::s_initial{nullptr};

double longest_gap(const std::vector<Shown>& a, const std::vector<Shown>& b, double cut) {
    std::vector<double> times;
    for (const Shown& s : a)
        if (s.at <= cut) times.push_back(s.at);
    for (const Shown& s : b)
        if (s.at > cut) times.push_back(s.at);
    double gap = 0;
    for (size_t i = 1; i < times.size(); ++i) gap = std::max(gap, times[i] - times[i - 1]);
    return gap;
}

// Everything one hand-over holds; torn down in order whatever step stopped it.
struct Run {
    Clock::time_point start = Clock::now();
    InitialHost initial{start};
    std::unique_ptr<DvPlayer> a = std::make_unique<DvPlayer>(dv_config(true), initial.host);
    PlaybackContinuityCoordinator* c = ovra_core_internal_copy_existing_playback_continuity_coordinator(a->get());
    AudioOut out{c, start, &initial.cut_over};
    std::unique_ptr<SuccessorHost> successor;
    OvraPlayer* b = nullptr;
    ~Run() {
        out.stop();
        a.reset();
        if (b) {
            ovra_request_abort(b);
            ovra_destroy(b);
        }
        ovra_core_internal_release_playback_continuity_coordinator(c);
        ovra_test_set_playback_continuity_clock_offset_us(0);
    }
};

}  // namespace

#define STEP(condition, what)        \
    do {                             \
        if (!(condition)) {          \
            result.failure = (what); \
            return result;           \
        }                            \
    } while (0)

HandOverResult run_hand_over(const std::string& url) {
    HandOverResult result;
    Run run;
    const Clock::time_point start = run.start;
    OvraPlayer* pa = run.a->get();
    PlaybackContinuityCoordinator* c = run.c;
    FfiPlaybackContinuityBinding ab{};
    STEP(c && ovra_core_internal_get_playback_continuity_binding(c, pa, &ab) == 1, "A's binding");
    run.initial.route_audio(pa, &run.out, ab);
    FfiSystemADisplayCapabilityObservation o = headed<FfiSystemADisplayCapabilityObservation>();
    o.capable = 1;
    o.display_identity_1 = 11;
    o.display_identity_2 = 12;
    FfiSystemADisplayCapabilityReceipt capability{};
    STEP(ovra_core_internal_submit_system_a_display_capability_before_open(c, pa, &ab, &o, &capability) == 1,
         "capability before the open");
    STEP(submit(pa, make_probe(63)) == 1, "Dolby Vision probe");
    STEP(ovra_open(pa, url.c_str()) == 0, "A's open");
    ovra_play(pa);
    STEP(run.initial.host.wait_until([](const Events& e) { return e.packets.size() >= 5; }), "A's packets");

    FfiSharedAudibleRouterDescriptor d = headed<FfiSharedAudibleRouterDescriptor>();
    d.status = 1;
    d.router_id = kRouterId;
    d.router_instance = 72;
    FfiSharedAudibleRouterBinding router{};
    STEP(ovra_core_internal_bind_shared_audible_router_if_current(c, pa, &ab, &d, &router) == 1, "router binding");
    run.out.start(router);
    std::this_thread::sleep_for(200ms);  // A is heard for a while

    // The display stays silent: at 2 s the strong fallback ticket is issued.
    FfiPlaybackContinuityProjection pr{};
    STEP(ovra_core_internal_project_current_playback_continuity_if_bound(c, pa, &ab, &pr) == 1, "projection");
    ovra_test_set_playback_continuity_clock_offset_us(2'000'000);
    FfiPlaybackContinuityOperation op{};
    FfiStrongFallbackTicket ticket{};
    STEP(ovra_core_internal_tick_playback_continuity_if_current(c, pr.operation_id, pr.operation_generation, &op,
                                                                &ticket) == 1 &&
             ticket.status == 1 && op.successor_stage == 1,
         "ticket at 2 s");
    const Clock::time_point ticket_at = Clock::now();

    FfiSuccessorBirthGrant grant{};
    uint64_t target_us = 0;
    STEP(ovra_playback_continuity_begin_successor_prepare(c, pa, &ab, &ticket, &grant, &target_us, &op) == 1,
         "prepare");
    FfiCoreConfig config = dv_config(false);  // the decoded path
    config.start_position = static_cast<double>(target_us) / 1e6;
    run.b = ovra_create(&config);
    OvraPlayer* pb = run.b;
    STEP(pb, "B's creation");
    ovra_playback_continuity_detach_player(pb);
    FfiPlaybackContinuityBinding bb{};
    STEP(ovra_playback_continuity_bind_candidate_at_birth(pb, &grant, &bb) == 1, "bind at birth");
    run.successor = std::make_unique<SuccessorHost>(c, start, &run.out, bb, &run.initial.cut_over);
    ovra_set_callbacks(pb, &run.successor->callbacks());
    STEP(ovra_open(pb, url.c_str()) == 0, "B's open");
    FfiPlaybackPhysicalOpenReceipt open{};
    STEP(ovra_playback_continuity_finish_successor_open(c, pb, &bb, &ticket, 0, &open, &op) == 1 &&
             open.open_kind == 4 && op.leg == 4 && op.successor_media == 1,
         "B's open published");
    ovra_play(pb);

    // Once B's video is confirmed and its first buffer audible, its probation begins.
    FfiAudibleRouteLease lease{};
    const Clock::time_point give_up = Clock::now() + 30s;
    int32_t probation = 2;
    while (probation == 2 && Clock::now() < give_up) {
        probation =
            ovra_core_internal_begin_successor_audible_probation_if_ready(c, pb, &bb, &router, &ticket, &lease, &op);
        if (probation == 2) std::this_thread::sleep_for(2ms);
    }
    STEP(probation == 1 || probation == 4, "probation");
    FfiSuccessorCutover cutover{};
    while (ovra_core_internal_get_successor_cutover_if_current(c, ticket.operation_id, ticket.operation_generation,
                                                               &cutover) == 5 &&
           Clock::now() < give_up)
        std::this_thread::sleep_for(1ms);
    STEP(cutover.status == 1, "cut-over");
    result.ticket_to_cutover_s = seconds_since(ticket_at);
    const double cut_at = seconds_since(start);
    run.initial.cut_over = true;  // the host shows and plays B from now on

    result.controls_a = ovra_playback_continuity_public_controls_are_allowed(pa);
    result.controls_b = ovra_playback_continuity_public_controls_are_allowed(pb);
    result.teardown_first =
        ovra_core_internal_consume_predecessor_teardown_authorization_if_current(c, pa, &ab, &cutover, &op);
    result.teardown_again =
        ovra_core_internal_consume_predecessor_teardown_authorization_if_current(c, pa, &ab, &cutover, &op);
    result.operation = op;

    // B keeps showing pictures after the cut-over; then A goes.
    const size_t at_cut = run.successor->shown().size();
    const Clock::time_point more = Clock::now() + 20s;
    while (run.successor->shown().size() < at_cut + 3 && Clock::now() < more) std::this_thread::sleep_for(2ms);
    run.a.reset();
    std::vector<Shown> shown_a;
    {
        std::lock_guard<std::mutex> lock(run.initial.mutex);
        shown_a = run.initial.shown;
    }
    const std::vector<Shown> shown_b = run.successor->shown();
    if (!shown_a.empty()) result.a_last_pts = shown_a.back().pts;
    for (const Shown& s : shown_b)
        if (s.at > cut_at) {
            result.b_first_pts = s.pts;
            break;
        }
    result.longest_gap_s = longest_gap(shown_a, shown_b, cut_at);
    result.audio_idle_s = run.out.idle_between(ab.binding_generation_2, bb.binding_generation_2);
    return result;
}

double open_and_seek_seconds(const std::string& url, double target_s) {
    const FfiCoreConfig config = dv_config(false);
    const Clock::time_point start = Clock::now();
    OvraPlayer* p = ovra_create(&config);
    const bool ok = p && ovra_open(p, url.c_str()) == 0 && ovra_seek(p, target_s) == 0;
    const double seconds = seconds_since(start);
    if (p) ovra_destroy(p);
    return ok ? seconds : -1;
}

}  // namespace ovidra::continuity_host
