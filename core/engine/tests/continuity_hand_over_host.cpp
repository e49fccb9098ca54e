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

#include "common/runtime/clock.h"
#include "core/tests/dolby_vision/dv_host.h"
#include "platform/audio/virtual_device.h"
#include "platform/video/native_video_view.h"
#include "platform/video/presenter.h"

namespace ovidra::continuity_host {
namespace {

using namespace ovidra::dv_tests;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kRouterId = 71;
constexpr uint64_t kHostTime = 5000;
constexpr uint64_t kHostId = 3;
constexpr size_t kFailAfterSamples = 8;  // the scripted display fails after taking these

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
    OvraPlayer* player = nullptr;
};

// The headless presenter, keeping when it took each compressed sample (only A's lane has any).
class TimedPresenter final : public video::Presenter {
  public:
    explicit TimedPresenter(Clock::time_point start) : start_(start) {}
    void show(const video::Ref<video::PixelBuffer>& picture) override { inner_.show(picture); }
    void remove_image() override { inner_.remove_image(); }
    void record_compressed_sample(const video::SampleBuffer& sample) override {
        inner_.record_compressed_sample(sample);
        std::lock_guard<std::mutex> lock(mutex_);
        compressed_at_.push_back(seconds_since(start_));
    }
    void set_gravity(video::VideoGravity gravity) override { inner_.set_gravity(gravity); }
    void set_color_adjustments(const video::ColorAdjustments& a) override { inner_.set_color_adjustments(a); }
    void set_visible(bool visible) override { inner_.set_visible(visible); }
    void set_frame(const video::Rect& frame) override { inner_.set_frame(frame); }
    void unmount() override { inner_.unmount(); }
    std::vector<double> compressed_at() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return compressed_at_;
    }

  private:
    const Clock::time_point start_;
    video::HeadlessPresenter inner_;
    mutable std::mutex mutex_;
    std::vector<double> compressed_at_;
};

// The picture end: one headless view whose clock is A's until the cut-over and B's after it. A
// picture counts as shown when the view reports it presented; the report goes on to the core.
class PictureEnd {
  public:
    explicit PictureEnd(Clock::time_point start)
        : start_(start),
          render_queue_(video::make_thread_queue("hand-over-render")),
          presenter_(std::make_shared<TimedPresenter>(start)),
          view_(video::NativeVideoView::make(
              {render_queue_, video::make_thread_queue("hand-over-main"), &runtime::system_clock(), presenter_},
              nullptr, nullptr)) {
        s_picture.store(this);
    }
    ~PictureEnd() {
        release();
        view_->shutdown();
        render_queue_->sync([] {});
        s_picture.store(nullptr);
    }
    void attach(OvraPlayer* p) {
        view_->attach_clock(&PictureEnd::clock, p, &PictureEnd::presented, &PictureEnd::frontier, nullptr, nullptr);
    }
    // The host shows B from now on.
    void cut_over(OvraPlayer* b) {
        view_->detach_clock();
        attach(b);
        showing_b_.store(true, std::memory_order_release);
    }
    bool showing_b() const { return showing_b_.load(std::memory_order_acquire); }
    // The display fails, as a failed decode or display would.
    void fail_renderer() {
        std::weak_ptr<video::NativeVideoView> weak = view_;
        render_queue_->async([weak] {
            if (auto view = weak.lock()) view->renderer_for_testing().fail_for_testing("scripted display failure");
        });
    }
    // The view counts the failure when it next feeds the renderer (and flushes it).
    bool renderer_failed() const {
        ovra_native_video_stats stats{};
        return view_->copy_stats(&stats) && stats.renderer_failures > 0;
    }
    int32_t offer(OvraPlayer* p, const FfiCompressedVideoPacket& k) { return view_->accept_compressed_packet(&k, p); }
    void offer(OvraPlayer* p, const FfiVideoFrame& f) { view_->accept_frame(&f, p); }
    // No clock is attached and no tick in flight: the players may go, a held producer is free.
    void release() {
        view_->detach_clock();
        render_queue_->sync([] {});
    }
    std::vector<Shown> shown() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return shown_;
    }
    std::vector<double> compressed_at() const { return presenter_->compressed_at(); }

  private:
    static double clock(void* p) { return ovra_get_current_time(static_cast<OvraPlayer*>(p)); }
    static void presented(void* p) { ovra_note_video_output_presented(static_cast<OvraPlayer*>(p)); }
    static void frontier(void* p, int64_t generation, double pts) {
        if (PictureEnd* self = s_picture.load()) {
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->shown_.push_back({seconds_since(self->start_), pts, static_cast<OvraPlayer*>(p)});
        }
        ovra_note_visible_video_frontier(static_cast<OvraPlayer*>(p), generation, pts);
    }
    static std::atomic<PictureEnd*> s_picture;  // one hand-over at a time

    const Clock::time_point start_;
    const std::shared_ptr<video::SerialQueue> render_queue_;
    const std::shared_ptr<TimedPresenter> presenter_;
    const std::shared_ptr<video::NativeVideoView> view_;
    std::atomic<bool> showing_b_{false};
    mutable std::mutex mutex_;
    std::vector<Shown> shown_;
};

std::atomic<PictureEnd*> PictureEnd::s_picture{nullptr};

struct Played {
    double at = 0;       // when the device handed it back, seconds since the hand-over began
    double seconds = 0;  // its length
    uint64_t frames = 0;
    uint64_t slot = 0;  // the binding generation of its player; 0 for the router's silence
    int64_t pts_us = 0;
};

// The sound end: the audible router in front of one output of the virtual device in real time.
// Each player's audio callback captures a sample token, stages the buffer audible and plays it
// out at its own pace (moving that player's audio clock). The router keeps the device two
// buffers ahead: the oldest staged buffer of the slot the route names, else a little silence;
// another slot keeps only its newest two buffers staged.
// The device's queue thread is the render path: for each buffer played it takes a render token
// and, when the route still names that buffer's slot, reports the buffer rendered.
class AudioEnd {
  public:
    static constexpr double kRate = 48000;  // the fixture's sound
    static constexpr uint32_t kChannels = 2;
    static constexpr uint32_t kSilenceFrames = 480;
    static constexpr size_t kAhead = 2;

    AudioEnd(PlaybackContinuityCoordinator* c, Clock::time_point start) : c_(c), start_(start) {}
    ~AudioEnd() { stop(); }

    void start(const FfiSharedAudibleRouterBinding& router, uint64_t first_slot) {
        router_ = router;
        route_slot_ = first_slot;
        std::unique_ptr<audio::AudioQueue> queue = device_.new_output({kRate, kChannels}, &AudioEnd::on_played, this);
        if (!queue) return;
        std::lock_guard<std::mutex> lock(mutex_);
        queue_ = std::move(queue);
        while (in_flight_.size() < kAhead) feed_locked();
        queue_->start();
        started_.store(true, std::memory_order_release);
    }
    void stop() {
        std::unique_ptr<audio::AudioQueue> queue;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            queue = std::move(queue_);
        }
        queue.reset();  // waits for a callback in flight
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
        if (captured == 1 && started_.load(std::memory_order_acquire) && f.sample_rate == kRate &&
            channels == static_cast<int32_t>(kChannels)) {
            FfiAudibleSampleStageReport r = headed<FfiAudibleSampleStageReport>();
            r.stage = 1;
            r.token = token;
            r.host_time = kHostTime;
            r.host_id = kHostId;
            r.sample_count = samples;
            FfiAudibleSampleStageReceipt receipt{};
            if (ovra_core_internal_submit_audible_sample_stage_if_current(c_, p, &binding, &router_, &r, &receipt) ==
                1) {
                const auto* bytes = reinterpret_cast<const uint8_t*>(f.samples);
                std::lock_guard<std::mutex> lock(mutex_);
                staged_.push_back({token, std::vector<uint8_t>(bytes, bytes + f.size_bytes)});
                prune_locked(token.binding_generation_2);
            }
        }
        const double duration = static_cast<double>(samples) / f.sample_rate;
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(duration, 0.05)));
        ovra_update_audio_clock(p, f.pts + duration);
    }
    std::vector<Played> played() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return played_;
    }
    // The device's time spent on silence between the last buffer of one slot and the first of
    // the other; -1 unless both were played in that order.
    double idle_between(uint64_t from_slot, uint64_t to_slot) const {
        std::lock_guard<std::mutex> lock(mutex_);
        double idle = -1;
        for (const Played& p : played_) {
            if (p.slot == from_slot)
                idle = 0;
            else if (p.slot == 0 && idle >= 0)
                idle += p.seconds;
            else if (p.slot == to_slot && idle >= 0)
                return idle;
        }
        return -1;
    }
    double longest_buffer() const {
        std::lock_guard<std::mutex> lock(mutex_);
        double longest = 0;
        for (const Played& p : played_)
            if (p.slot != 0) longest = std::max(longest, p.seconds);
        return longest;
    }

  private:
    struct Staged {
        FfiAudibleSampleToken token;
        std::vector<uint8_t> pcm;
    };
    struct InFlight {
        audio::AudioBuffer* buffer = nullptr;
        FfiAudibleSampleToken token{};  // status 0 for silence
        uint64_t frames = 0;
    };

    static void on_played(void* self, audio::AudioQueue&, audio::AudioBuffer* buffer) {
        static_cast<AudioEnd*>(self)->render(buffer);
    }
    // The render path, on the device's queue thread.
    void render(audio::AudioBuffer* buffer) {
        InFlight done;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = std::find_if(in_flight_.begin(), in_flight_.end(),
                                   [&](const InFlight& f) { return f.buffer == buffer; });
            if (it == in_flight_.end()) return;
            done = *it;
            in_flight_.erase(it);
        }
        const uint64_t slot = done.token.status == 1 ? done.token.binding_generation_2 : 0;
        FfiAudibleRouteRenderToken rt{};
        const bool leased = ovra_core_internal_acquire_audible_route_render_token_if_current(c_, &router_, &rt) == 1;
        if (leased && slot != 0 && rt.lease.slot_binding_generation_2 == slot) report(rt, done);
        std::lock_guard<std::mutex> lock(mutex_);
        played_.push_back(
            {seconds_since(start_), static_cast<double>(done.frames) / kRate, done.frames, slot, done.token.pts_us});
        if (leased) route_slot_ = rt.lease.slot_binding_generation_2;
        free_.push_back(buffer);
        if (!stopping_ && queue_)
            while (in_flight_.size() < kAhead) feed_locked();
    }
    void report(const FfiAudibleRouteRenderToken& rt, const InFlight& done) {
        FfiAudibleRouteRenderedReport r = headed<FfiAudibleRouteRenderedReport>();
        r.outcome = 1;
        r.render_token = rt;
        r.sample_token = done.token;
        r.router_id = kRouterId;
        r.host_render_sequence = ++render_sequence_;
        r.rendered_sample_count = done.token.sample_count;
        r.render_start_us = done.token.pts_us;
        r.render_end_us = done.token.pts_us + std::llround(static_cast<double>(done.frames) / kRate * 1e6);
        FfiAudibleRouteRenderedReceipt receipt{};
        FfiSuccessorCommit commit{};
        FfiSuccessorCutover cutover{};
        FfiPlaybackContinuityOperation op{};
        ovra_core_internal_submit_audible_route_rendered_if_current(c_, &router_, &r, &receipt, &commit, &cutover, &op);
    }
    // A slot the route does not name keeps only its newest buffers, what it would play next.
    void prune_locked(uint64_t slot) {
        if (slot == route_slot_) return;
        size_t kept = 0;
        for (auto it = staged_.end(); it != staged_.begin();) {
            --it;
            if (it->token.binding_generation_2 != slot) continue;
            if (++kept > kAhead) it = staged_.erase(it);
        }
    }
    // Enqueues the oldest staged buffer of the route's slot, else silence.
    void feed_locked() {
        InFlight next;
        const uint8_t* bytes = nullptr;
        std::vector<uint8_t> silence;
        Staged staged;
        auto it = std::find_if(staged_.begin(), staged_.end(),
                               [&](const Staged& s) { return s.token.binding_generation_2 == route_slot_; });
        if (it != staged_.end()) {
            staged = std::move(*it);
            staged_.erase(it);
            next.token = staged.token;
            bytes = staged.pcm.data();
            next.frames = staged.pcm.size() / (2 * kChannels);
        } else {
            next.frames = kSilenceFrames;
            silence.assign(kSilenceFrames * 2 * kChannels, 0);
            bytes = silence.data();
        }
        const size_t size = next.frames * 2 * kChannels;
        audio::AudioBuffer* b = nullptr;
        if (!free_.empty() && free_.back()->data.size() >= size) {
            b = free_.back();
            free_.pop_back();
        } else {
            b = queue_->allocate_buffer(std::max<size_t>(size, 8192));
        }
        if (!b) return;
        std::copy(bytes, bytes + size, b->data.begin());
        b->byte_size = static_cast<uint32_t>(size);
        next.buffer = b;
        in_flight_.push_back(next);
        if (!queue_->enqueue(b)) {
            in_flight_.pop_back();
            free_.push_back(b);
        }
    }

    PlaybackContinuityCoordinator* const c_;
    const Clock::time_point start_;
    audio::VirtualAudioDevice device_{{audio::VirtualAudioDevice::Pace::kRealTime, false}};
    FfiSharedAudibleRouterBinding router_{};  // written once, before started_
    std::atomic<bool> started_{false};
    uint64_t render_sequence_ = 0;  // render path
    mutable std::mutex mutex_;
    std::unique_ptr<audio::AudioQueue> queue_;
    bool stopping_ = false;
    uint64_t route_slot_ = 0;
    std::deque<Staged> staged_;
    std::vector<InFlight> in_flight_;
    std::vector<audio::AudioBuffer*> free_;  // the queue's, freed with it
    std::vector<Played> played_;
};

// B's host: until the cut-over its pictures are presented out of sight, each held in the video
// callback until B's clock reaches it, then its token captured and the frame reported consumed;
// from the cut-over on, its frames go to the view, which holds them the same way. Its audio goes
// to the shared output.
class SuccessorHost {
  public:
    SuccessorHost(PlaybackContinuityCoordinator* c, AudioEnd* out, PictureEnd* picture,
                  const FfiPlaybackContinuityBinding& bb)
        : c_(c), out_(out), picture_(picture), bb_(bb) {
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
    // Lets a held frame go at once (teardown).
    void stop() { stopping_.store(true, std::memory_order_release); }

  private:
    // At most a second per frame, so a stalled clock never holds the video thread for good.
    void hold_until_due(OvraPlayer* p, double pts) const {
        const Clock::time_point give_up = Clock::now() + 1s;
        while (!stopping_.load(std::memory_order_acquire) && !picture_->showing_b() && ovra_get_current_time(p) < pts &&
               Clock::now() < give_up)
            std::this_thread::sleep_for(2ms);
    }
    void show(OvraPlayer* p, const FfiVideoFrame& f) {
        hold_until_due(p, f.pts);
        const int64_t pts = std::llround(f.pts * 1e6);
        ContinuityVideoDispatchFrame frame{};
        if (!ovra_playback_continuity_begin_video_callback_dispatch(&frame, p, pts, ++frame_identity_)) return;
        FfiSuccessorVideoConsumptionToken token{};
        const int32_t captured =
            ovra_core_internal_capture_successor_video_consumption_token_if_current(c_, p, &bb_, pts, &token);
        ovra_playback_continuity_end_video_callback_dispatch(&frame);
        if (picture_->showing_b()) picture_->offer(p, f);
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
    }

    PlaybackContinuityCoordinator* const c_;
    AudioEnd* const out_;
    PictureEnd* const picture_;
    const FfiPlaybackContinuityBinding bb_;
    FfiCoreCallbacks callbacks_{};
    std::atomic<bool> stopping_{false};
    uint64_t frame_identity_ = 0;  // video thread
    uint64_t video_sequence_ = 0;  // video thread
    uint64_t audio_identity_ = 0;  // audio thread
};

// A's host: every packet goes to the view (its lane hears each one presented); the coordinator
// never hears that the System-A display is ready. Its audio goes to the shared output.
struct InitialHost {
    DvHost host;
    PictureEnd* picture = nullptr;
    AudioEnd* out = nullptr;
    FfiPlaybackContinuityBinding binding{};
    uint64_t audio_identity = 0;  // audio thread
    FfiCoreCallbacks callbacks{};

    explicit InitialHost(PictureEnd* to) : picture(to) {
        host.on_packet([this](OvraPlayer* p, const FfiCompressedVideoPacket& k, size_t nth) {
            if (nth == 1) reduce(p, receipt_for(p, k, 1));
            if (picture->offer(p, k) == 1) reduce(p, receipt_for(p, k, 4));
        });
    }
    // The lane host's table with the audio slot sent to the shared output as well.
    void route_audio(OvraPlayer* p, AudioEnd* to, const FfiPlaybackContinuityBinding& b) {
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

// Between shown pictures, A's until the cut-over and B's after it.
double longest_gap(const std::vector<Shown>& shown, OvraPlayer* a, OvraPlayer* b, double cut) {
    std::vector<double> times;
    for (const Shown& s : shown)
        if ((s.player == a && s.at <= cut) || (s.player == b && s.at > cut)) times.push_back(s.at);
    double gap = 0;
    for (size_t i = 1; i < times.size(); ++i) gap = std::max(gap, times[i] - times[i - 1]);
    return gap;
}

// Everything one hand-over holds; torn down in order whatever step stopped it.
struct Run {
    Clock::time_point start = Clock::now();
    PictureEnd picture{start};
    InitialHost initial{&picture};
    std::unique_ptr<DvPlayer> a = std::make_unique<DvPlayer>(dv_config(true), initial.host);
    PlaybackContinuityCoordinator* c = ovra_core_internal_copy_existing_playback_continuity_coordinator(a->get());
    AudioEnd out{c, start};
    std::unique_ptr<SuccessorHost> successor;
    OvraPlayer* b = nullptr;
    ~Run() {
        if (successor) successor->stop();
        out.stop();
        picture.release();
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

// The readiness arm of A's open, from its operation.
int32_t arm_readiness(PlaybackContinuityCoordinator* c, OvraPlayer* pa, const FfiPlaybackContinuityBinding& ab,
                      const FfiSystemADisplayCapabilityReceipt& capability, FfiSystemADisplayReadinessArm* arm) {
    FfiPlaybackContinuityProjection pr{};
    FfiPlaybackContinuityOperation op{};
    if (ovra_core_internal_project_current_playback_continuity_if_bound(c, pa, &ab, &pr) != 1 ||
        ovra_core_internal_get_playback_continuity_snapshot_if_current(c, pr.operation_id, pr.operation_generation,
                                                                       &op) != 1)
        return 0;
    FfiSystemADisplayReadinessRequest rq = headed<FfiSystemADisplayReadinessRequest>();
    rq.arm_kind = 1;
    rq.source_id = op.source_id;
    rq.seek_generation = op.seek_generation;
    rq.request_id = 1;
    rq.display_identity = 31;
    rq.probe_generation = 32;
    rq.host_reset_value_1 = 33;
    rq.host_reset_value_2 = 34;
    rq.packet_identity = 35;
    return ovra_core_internal_arm_system_a_display_readiness_if_current(c, pa, &ab, &capability, &rq, nullptr, nullptr,
                                                                        nullptr, arm, &op);
}

HandOverResult run_hand_over(const std::string& url, SystemADisplay display) {
    HandOverResult result;
    Run run;
    const Clock::time_point start = run.start;
    OvraPlayer* pa = run.a->get();
    PlaybackContinuityCoordinator* c = run.c;
    FfiPlaybackContinuityBinding ab{};
    STEP(c && ovra_core_internal_get_playback_continuity_binding(c, pa, &ab) == 1, "A's binding");
    run.initial.route_audio(pa, &run.out, ab);
    run.picture.attach(pa);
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
    run.out.start(router, ab.binding_generation_2);
    std::this_thread::sleep_for(200ms);  // A is heard for a while

    FfiPlaybackContinuityOperation op{};
    FfiStrongFallbackTicket ticket{};
    if (display == SystemADisplay::kNeverReady) {
        // The display stays silent: at 2 s the strong fallback ticket is issued.
        FfiPlaybackContinuityProjection pr{};
        STEP(ovra_core_internal_project_current_playback_continuity_if_bound(c, pa, &ab, &pr) == 1, "projection");
        ovra_test_set_playback_continuity_clock_offset_us(2'000'000);
        STEP(ovra_core_internal_tick_playback_continuity_if_current(c, pr.operation_id, pr.operation_generation, &op,
                                                                    &ticket) == 1 &&
                 ticket.status == 1 && op.successor_stage == 1,
             "ticket at 2 s");
    } else {
        // The renderer the display was armed for fails: its terminal report issues the ticket.
        FfiSystemADisplayReadinessArm arm{};
        STEP(arm_readiness(c, pa, ab, capability, &arm) == 1, "readiness arm");
        const Clock::time_point give_up = Clock::now() + 20s;
        while (run.picture.compressed_at().size() < kFailAfterSamples && Clock::now() < give_up)
            std::this_thread::sleep_for(2ms);
        run.picture.fail_renderer();
        while (!run.picture.renderer_failed() && Clock::now() < give_up) std::this_thread::sleep_for(2ms);
        STEP(run.picture.renderer_failed(), "renderer failure");
        FfiSystemARendererTerminalObservation failed = headed<FfiSystemARendererTerminalObservation>();
        failed.terminal_kind = 1;
        failed.host_detail = 2;  // the renderer's failed status
        failed.identity = arm.identity;
        failed.arm_generation = arm.arm_generation;
        failed.host_observation_value = 1;
        FfiSystemARendererTerminalReceipt terminal{};
        STEP(ovra_core_internal_submit_system_a_renderer_terminal_if_current(c, pa, &ab, &failed, &terminal, &ticket,
                                                                             &op) == 1 &&
                 ticket.status == 1 && op.successor_stage == 1,
             "ticket at the renderer's terminal report");
    }
    result.ticket_after_open_s = static_cast<double>(ticket.issued_at_ns - op.admitted_at_ns) / 1e9;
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
    run.successor = std::make_unique<SuccessorHost>(c, &run.out, &run.picture, bb);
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
    run.picture.cut_over(pb);
    // The view's records come from its render queue, which has let A go by now.
    const double view_cut_at = seconds_since(start);

    result.controls_a = ovra_playback_continuity_public_controls_are_allowed(pa);
    result.controls_b = ovra_playback_continuity_public_controls_are_allowed(pb);
    result.teardown_first =
        ovra_core_internal_consume_predecessor_teardown_authorization_if_current(c, pa, &ab, &cutover, &op);
    result.teardown_again =
        ovra_core_internal_consume_predecessor_teardown_authorization_if_current(c, pa, &ab, &cutover, &op);
    result.operation = op;

    // B shows pictures and is heard after the cut-over while A still plays; then A goes.
    auto b_shown = [&] {
        const std::vector<Shown> shown = run.picture.shown();
        return std::count_if(shown.begin(), shown.end(), [&](const Shown& s) { return s.player == pb; });
    };
    const Clock::time_point more = Clock::now() + 20s;
    while (b_shown() < 10 && Clock::now() < more) std::this_thread::sleep_for(2ms);
    run.a.reset();

    const std::vector<Shown> shown = run.picture.shown();
    for (const Shown& s : shown) {
        if (s.player == pa && s.at <= view_cut_at) result.a_last_pts = s.pts;
        if (s.player == pa && s.at > view_cut_at) ++result.a_pictures_after_cutover;
        if (s.player == pb && result.b_first_pts < 0) result.b_first_pts = s.pts;
    }
    for (double at : run.picture.compressed_at())
        if (at > view_cut_at) ++result.a_pictures_after_cutover;
    for (const Played& p : run.out.played())
        if (p.slot == ab.binding_generation_2 && p.at > cut_at) ++result.a_buffers_after_cutover;
    result.longest_gap_s = longest_gap(shown, pa, pb, view_cut_at);
    result.audio_idle_s = run.out.idle_between(ab.binding_generation_2, bb.binding_generation_2);
    result.buffer_s = run.out.longest_buffer();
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
