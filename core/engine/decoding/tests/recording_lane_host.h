// A LaneHost for driving one lane in a test: a single current epoch, no seeks unless a test
// scripts them, identity timestamps, and every delivered record copied for inspection.
#pragma once

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/engine/decoding/lane_host.h"
#include "core/engine/sync_clock.h"

namespace ovra::decoding::testing {

struct VideoRecord {
    double pts;
    int width;
    int height;
    int format;
    bool has_planes;
    int64_t seek_generation;
    uint64_t luma_hash = 0;  // with hash_pictures: FNV-1a over the luma plane's visible bytes
};

inline uint64_t luma_hash(const FfiVideoFrame& f) {
    if (!f.planes[0]) return 0;
    uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) hash = (hash ^ f.planes[0][y * f.linesizes[0] + x]) * 1099511628211ull;
    return hash;
}

struct AudioRecord {
    double pts;
    int rate;
    int channels;
    int format;
    int bytes;
    std::vector<int16_t> samples;
};

struct SubtitleRecord {
    double start;
    double end;
    std::string text;
    int track;
    // A bitmap event: its rectangle, the video size it is placed on, and its pixels' alpha
    // (how many are opaque, and whether every one is either clear or opaque).
    bool bitmap = false;
    int width = 0, height = 0, x = 0, y = 0;
    int video_width = 0, video_height = 0;
    int opaque = 0;
    bool two_level = true;
};

class RecordingLaneHost : public LaneHost {
  public:
    RecordingLaneHost() { ovra_sync_init(&clock_); }
    ~RecordingLaneHost() override { ovra::engine::sync_destroy(&clock_); }

    bool aborting() const override { return abort.load(); }
    void wait_while_paused() override {}
    uint32_t state() const override { return state_word.load(); }
    bool video_suspended() const override { return suspended.load(); }
    // Blocks until resume() (or an abort); background_waits counts the entries.
    void wait_while_video_suspended() override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++background_waits;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !suspended.load() || abort.load(); });
    }
    void resume() {
        std::lock_guard<std::mutex> lock(mutex_);
        suspended.store(false);
        changed_.notify_all();
    }
    bool compressed_bypass_armed() const override { return bypass_armed.load(); }
    bool bypass_packet(AVPacket*, int32_t, uint64_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++bypassed;
        changed_.notify_all();
        return true;
    }
    // Waits until `done` holds (under the host's lock); false after 20 s.
    template <typename Done>
    bool wait_until(Done done) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), done);
    }
    bool enter_worker(uint32_t) override { return true; }
    void leave_worker(uint32_t, WorkerExit exit) override {
        std::lock_guard<std::mutex> lock(mutex_);
        left_exit = exit;
        left = true;
        changed_.notify_all();
    }
    DrainTestFault drain_test_fault(uint32_t, uint64_t, uint64_t) override { return DrainTestFault::kNone; }
    bool begin_drain_input(uint32_t, uint64_t, uint64_t) override { return true; }
    void end_drain_input() override {}
    void note_drained(uint32_t, uint64_t, uint64_t token) override { note_drain(token, true); }
    void note_drain_failed(uint32_t, uint64_t, uint64_t token) override { note_drain(token, false); }
    uint64_t current_epoch() const override { return epoch.load(); }
    bool seek_requested() const override { return false; }
    bool wait_for_presentation_lane(uint32_t, uint64_t e) override { return e == epoch.load(); }
    bool begin_lane_flush(uint32_t, uint64_t, bool* reopen) override {
        if (!pending_flush.exchange(false)) return false;
        *reopen = flush_reopens;
        return true;
    }
    void complete_lane_flush(uint32_t) override { ++flushes_completed; }
    SeekPreroll seek_preroll() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return preroll;
    }
    bool mark_preroll_lane_done(uint32_t lane, uint64_t, bool) override {
        std::lock_guard<std::mutex> lock(mutex_);
        (lane == kVideoLane ? preroll.video_done : preroll.audio_done) = true;
        return true;
    }
    bool begin_presentation_lease(uint32_t, uint64_t e) override { return e == epoch.load(); }
    bool begin_video_presentation_lease(uint64_t e, const OvraVideoTsBinding& b) override {
        return e == epoch.load() && std::memcmp(&b, &binding, sizeof binding) == 0;
    }
    void end_presentation_lease() override {}
    bool accept_video_delivery(uint64_t e, double) override { return e == epoch.load(); }
    bool preroll_may_skip_pictures(uint64_t) override { return skip_pictures; }
    bool file_like_preroll_preview(double pts, double target) override {
        return preview_shortfall > 0.0 && target - pts > 0.0 && target - pts <= preview_shortfall;
    }
    bool begin_output(uint32_t, uint64_t e, uint64_t* ticket) override {
        *ticket = 1;
        return e == epoch.load();
    }
    void end_output(uint64_t) override {}
    void dispatch_deferred_seeks() override {}
    VideoTimePlan plan_video_time(int32_t, double raw) override {
        VideoTimePlan plan;
        plan.time = {true, raw, raw, raw};
        plan.anchor_resolved = anchor_resolved;
        plan.anchor.input_pts = raw;
        plan.transport.has_new_correction = transport_jump;
        return plan;
    }
    bool commit_video_time(const VideoTimePlan& plan) override {
        std::lock_guard<std::mutex> lock(mutex_);
        committed_times.push_back(plan.anchor.input_pts);
        return !refuse_commits;
    }
    LaneTime audio_time(int32_t, bool, double raw) override { return {true, raw}; }
    SubtitleTime subtitle_time(const AVPacket* packet, const AVSubtitle* subtitle, AVRational tb) override {
        const double at = static_cast<double>(packet->pts) * av_q2d(tb);
        double start = at + subtitle->start_display_time / 1000.0;
        double end = subtitle->end_display_time > 0 ? at + subtitle->end_display_time / 1000.0
                                                    : start + static_cast<double>(packet->duration) * av_q2d(tb);
        return {true, start, end};
    }
    double normalize_pts(int32_t, double seconds) override { return seconds; }
    OvraSyncClock* clock() override { return &clock_; }
    SyncPolicy sync_policy() override { return policy; }
    bool first_audible_reported() const override { return audible.load(); }
    void note_stale_output_rejected(uint32_t reason) override {
        std::lock_guard<std::mutex> lock(mutex_);
        stale_reasons.push_back(reason);
    }
    uint32_t io_errors() const override { return io_error_count.load(); }
    bool note_decoded_leg_failure() override {
        ++decoded_leg_failures;
        return dolby_vision_absorbs;
    }
    double visible_video_frontier(int64_t) override { return frontier.load(); }
    bool video_lane_active() const override { return video_active; }
    VideoDimensions video_dimensions() override { return video_size; }
    bool has_callback(ovra::engine::CallbackSlot) override { return callbacks_registered; }
    void deliver_video(const FfiVideoFrame& f, const OvraVideoTsBinding&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        video.push_back({f.pts, f.width, f.height, f.pixel_format, f.planes[0] != nullptr, f.seek_generation,
                         hash_pictures ? luma_hash(f) : 0});
    }
    void deliver_audio(const FfiAudioFrame& f) override {
        std::lock_guard<std::mutex> lock(mutex_);
        AudioRecord r{f.pts, f.sample_rate, f.channels, f.sample_format, f.size_bytes, {}};
        r.samples.assign(f.samples, f.samples + f.size_bytes / 2);
        audio.push_back(std::move(r));
    }
    void deliver_subtitle(const FfiSubtitleEvent& e) override {
        std::lock_guard<std::mutex> lock(mutex_);
        SubtitleRecord r{e.start, e.end, e.text ? e.text : "", e.track_index};
        r.bitmap = e.bitmap != nullptr;
        r.width = e.bitmap_width;
        r.height = e.bitmap_height;
        r.x = e.bitmap_x;
        r.y = e.bitmap_y;
        r.video_width = e.video_width;
        r.video_height = e.video_height;
        for (int i = 0; r.bitmap && i < e.bitmap_width * e.bitmap_height; ++i) {
            const uint8_t alpha = e.bitmap[4 * i + 3];
            r.opaque += alpha == 255;
            r.two_level = r.two_level && (alpha == 0 || alpha == 255);
        }
        subtitles.push_back(std::move(r));
    }
    void fire_error(int32_t code, const char* message) override {
        std::lock_guard<std::mutex> lock(mutex_);
        errors.push_back(std::to_string(code) + " " + message);
    }
    int32_t selected_audio_track() const override { return 0; }
    int32_t selected_subtitle_track() const override { return subtitle_track; }

    // Waits until the lane reported its drain or left; false after 20 s.
    bool wait_drained_or_left() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return drains > 0 || left; });
    }
    void set_preroll(SeekPreroll p) {
        std::lock_guard<std::mutex> lock(mutex_);
        preroll = p;
    }

    std::atomic<bool> abort{false};
    std::atomic<uint32_t> state_word{OVRA_STATE_PLAYING};
    std::atomic<bool> suspended{false};     // the host keeps the video in the background
    std::atomic<bool> bypass_armed{false};  // the Dolby Vision bypass takes the video packets
    int background_waits = 0;
    int bypassed = 0;
    std::atomic<uint64_t> epoch{1};
    OvraVideoTsBinding binding{};  // the current video binding the leases compare
    std::atomic<bool> pending_flush{false};
    bool flush_reopens = false;
    std::atomic<int> flushes_completed{0};
    std::atomic<double> frontier{NAN};
    bool video_active = false;
    bool anchor_resolved = true;
    bool transport_jump = false;   // every plan corrects a transport jump
    bool skip_pictures = false;    // the preroll may leave non-reference pictures undecoded
    bool hash_pictures = false;    // delivered records carry their luma hash
    double preview_shortfall = 0;  // a frame this short of the target or less may be the preview
    bool refuse_commits = false;
    std::vector<double> committed_times;  // the planned times the lane committed, in order
    bool callbacks_registered = true;
    int32_t subtitle_track = 0;
    VideoDimensions video_size;
    SyncPolicy policy{};
    std::atomic<bool> audible{false};
    std::vector<uint32_t> stale_reasons;  // every rejection the lane recorded, in order
    std::atomic<uint32_t> io_error_count{0};
    std::atomic<int> decoded_leg_failures{0};
    bool dolby_vision_absorbs = false;  // the Dolby Vision plan takes a decoded-leg failure

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    SeekPreroll preroll;
    std::vector<VideoRecord> video;
    std::vector<AudioRecord> audio;
    std::vector<SubtitleRecord> subtitles;
    std::vector<std::string> errors;
    int drains = 0;
    bool drain_ok = false;
    bool left = false;
    WorkerExit left_exit = WorkerExit::kAfterAbort;

  private:
    void note_drain(uint64_t, bool ok) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++drains;
        drain_ok = ok;
        changed_.notify_all();
    }
    OvraSyncClock clock_{};
};

}  // namespace ovra::decoding::testing
