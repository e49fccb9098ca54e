/*
 * Drives the core through its C interface for Dolby Vision tests and keeps what comes back for
 * comparison. Core callbacks enter DvHost, which appends to one mutex-guarded event record, wakes
 * waiting tests and then runs the test's own action without the lock. Test threads read that
 * record through snapshot or wait_until, and can check packets against those read_container_video
 * demuxes directly. The receipt helpers read the lane's current decision and echo it back. A
 * DvHost must outlive the DvPlayer it is registered with, so declare the host first.
 */
#include "core/tests/dolby_vision/dv_host.h"
#include "testing/paths/build_paths.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

namespace ovidra::dv_tests {

// 64-bit FNV-1a: each byte is mixed in before the multiplication, which wraps modulo 2^64. Empty
// input returns the starting value. Recorded and demuxed packets use the same function, so equal
// payloads have equal hashes.
uint64_t fnv1a(const uint8_t* bytes, size_t size) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

// The callbacks are lambdas without captures, as C function pointers require; user_data carries
// the object's address back to them, so the host must stay at that address. A slot switched off
// keeps its null pointer, which is how a test plays a host without that callback.
DvHost::DvHost(Slots slots) {
    callbacks_.user_data = this;
    callbacks_.on_state = [](OvraPlayer*, int32_t state, void* u) {
        self(u).record([&](Events& e) { e.states.push_back(state); });
    };
    callbacks_.on_error = [](OvraPlayer*, int32_t code, const char* message, void* u) {
        self(u).record([&](Events& e) { e.errors.emplace_back(code, message ? message : ""); });
    };
    callbacks_.on_audio_frame = [](OvraPlayer*, const FfiAudioFrame*, void* u) {
        DvHost& h = self(u);
        h.record([&](Events& e) { ++e.audio_frames; });
        // The action is copied under the lock and called after it is released. Called under the
        // lock, an action that used snapshot or on_audio would deadlock, since the mutex is not
        // recursive.
        AudioAction action;
        {
            std::lock_guard<std::mutex> lock(h.mutex_);
            action = h.audio_action_;
        }
        if (action) action();
    };
    if (slots.video)
        callbacks_.on_video_frame = [](OvraPlayer* p, const FfiVideoFrame* f, void* u) {
            DvHost& h = self(u);
            size_t nth = 0;
            h.record([&](Events& e) {
                e.frames.push_back({f->pts, f->dolby_vision_metadata_present != 0});
                // Taken inside the same locked step as the append, so the number matches this
                // frame's position in the record.
                nth = e.frames.size();
            });
            FrameAction action;
            {
                std::lock_guard<std::mutex> lock(h.mutex_);
                action = h.frame_action_;
            }
            if (action) action(p, *f, nth);
        };
    if (slots.lane_action)
        callbacks_.on_compressed_dv_lane_action = [](OvraPlayer*, int32_t flag, const char* reason, void* u) {
            self(u).record([&](Events& e) { e.actions.push_back({flag, reason ? reason : ""}); });
        };
    if (slots.compressed)
        callbacks_.on_compressed_video_packet = [](OvraPlayer* p, const FfiCompressedVideoPacket* k, void* u) {
            DvHost& h = self(u);
            PacketRecord r;
            r.size = k->size;
            r.fnv = fnv1a(k->data, static_cast<size_t>(k->size));
            r.pts = k->pts;
            r.dts = k->dts;
            r.duration = k->duration;
            r.keyframe = k->keyframe != 0;
            r.presentation_class = k->presentation_class;
            r.seek_generation = k->seek_generation;
            // The bytes are copied, not referenced, so a test can compare them after the callback
            // has returned.
            r.hvcc.assign(k->hvcc, k->hvcc + k->hvcc_size);
            // Kept apart from the bytes, so a size announced with a null pointer still shows in
            // the record.
            r.dvcc_size = k->dvcc_size;
            if (k->dvcc) r.dvcc.assign(k->dvcc, k->dvcc + k->dvcc_size);
            r.coded_width = k->coded_width;
            r.coded_height = k->coded_height;
            r.config_generation = k->config_generation;
            PacketAction action;
            std::chrono::milliseconds delay{0};
            size_t nth = 0;
            {
                std::lock_guard<std::mutex> lock(h.mutex_);
                action = h.packet_action_;
                delay = h.packet_delay_;
            }
            // Sleeps without the lock and before recording: other callbacks and waiting tests
            // carry on, and the packet becomes visible only after the delay.
            if (delay.count() > 0) std::this_thread::sleep_for(delay);
            h.record([&](Events& e) {
                e.packets.push_back(std::move(r));
                nth = e.packets.size();
            });
            // Uses the callback's own packet, since the record was moved into the list above.
            if (action) action(p, *k, nth);
        };
}

// Takes effect from the next callback that copies the action; one already past its copy still runs
// the old action.
void DvHost::on_packet(PacketAction action) {
    std::lock_guard<std::mutex> lock(mutex_);
    packet_action_ = std::move(action);
}

void DvHost::on_audio(AudioAction action) {
    std::lock_guard<std::mutex> lock(mutex_);
    audio_action_ = std::move(action);
}

void DvHost::on_frame(FrameAction action) {
    std::lock_guard<std::mutex> lock(mutex_);
    frame_action_ = std::move(action);
}

void DvHost::set_packet_delay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    packet_delay_ = delay;
}

// Applies one change to the events under the lock, then notifies after releasing it so that a
// woken waiter does not run straight into a held mutex. The passed function must not call back
// into locking members.
template <class F>
void DvHost::record(F&& f) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        f(events_);
    }
    changed_.notify_all();
}

Events DvHost::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

// The predicate runs with mutex_ held, so it must use the events it is given and not call snapshot
// or the setters. It is tested before the deadline, so a condition already met succeeds even with
// a zero timeout.
bool DvHost::wait_until(const std::function<bool(const Events&)>& predicate, std::chrono::milliseconds timeout) const {
    // Re-checked every 5 ms too: a predicate may read state that no record announces.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!predicate(events_)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
}

// Searches the whole history, so a state that was entered and left again still counts, including
// one from before this call.
bool DvHost::wait_for_state(int32_t state) const {
    return wait_until([&](const Events& e) {
        for (int32_t s : e.states)
            if (s == state) return true;
        return false;
    });
}

namespace {

// Never destroyed: the core's log thread may still deliver a line while the process exits.
std::mutex& g_log_mutex = *new std::mutex;
std::vector<std::string>& g_log = *new std::vector<std::string>;

void record_log(int32_t, const char* tag, const char* message, void*) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log.emplace_back(message ? message : "");
    if (std::getenv("DV_TEST_LOG")) std::fprintf(stderr, "[%s] %s\n", tag ? tag : "", message ? message : "");
}

}  // namespace

// Counts matching lines, not occurrences within a line. The flush comes before the lock because
// record_log takes the same mutex; waiting for delivery while holding it could deadlock.
size_t count_core_log(const std::string& text) {
    ovra_log_dispatch_flush();
    std::lock_guard<std::mutex> lock(g_log_mutex);
    size_t n = 0;
    for (const std::string& line : g_log)
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

void clear_core_log() {
    ovra_log_dispatch_flush();
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log.clear();
}

// The library set-up and log callback are installed once per process, before the first player is
// created, so its creation can already be logged. Callbacks are registered only after creation
// succeeded.
DvPlayer::DvPlayer(const FfiCoreConfig& config, DvHost& host) {
    static std::once_flag init;
    std::call_once(init, [] {
        ovra_global_init();
        ovra_set_log_callback(record_log, nullptr);
    });
    player_ = ovra_create(&config);
    // Throwing here skips the destructor, which is right because there is no player to abort or
    // destroy.
    if (!player_) throw std::runtime_error("ovra_create failed");
    ovra_set_callbacks(player_, &host.callbacks());
}

DvPlayer::~DvPlayer() {
    ovra_request_abort(player_);
    ovra_destroy(player_);
}

FfiCoreConfig dv_config(bool host_takes_compressed_dv) {
    FfiCoreConfig config = ovra_config_default();
    config.hwaccel = 0;
    config.host_takes_compressed_dv = host_takes_compressed_dv ? 1 : 0;
    return config;
}

// Demuxes the best video stream without decoding. A file that cannot be opened, or has no video
// stream, gives an empty result, so a test should check that packets were found before comparing.
// Reading stops at the first failure, end of file or otherwise.
ContainerVideo read_container_video(const std::string& path) {
    ContainerVideo out;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(format, nullptr);
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index >= 0) {
        const AVStream* s = format->streams[index];
        out.extradata.assign(s->codecpar->extradata, s->codecpar->extradata + s->codecpar->extradata_size);
        out.width = s->codecpar->width;
        out.height = s->codecpar->height;
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == index) {
                const double base = av_q2d(s->time_base);
                ContainerPacket c;
                c.fnv = fnv1a(packet->data, static_cast<size_t>(packet->size));
                // Ticks become seconds through the stream's time base: 3003 ticks at 1/90000 are
                // about 0.0334 s. A missing pts becomes 0.0 but a missing dts becomes NaN, which
                // compares unequal even to itself, so comparisons need an isnan check.
                c.pts = packet->pts == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(packet->pts) * base;
                c.dts = packet->dts == AV_NOPTS_VALUE ? NAN : static_cast<double>(packet->dts) * base;
                c.duration = packet->duration > 0 ? static_cast<double>(packet->duration) * base : 0.0;
                c.keyframe = packet->flags & AV_PKT_FLAG_KEY;
                out.packets.push_back(c);
            }
            // Releases the payload of skipped packets as well, before the packet is reused for the
            // next read.
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&format);
    return out;
}

std::string dovi_media(const std::string& name) {
    return ovidra::testing::build_path(OVIDRA_DOVI_FIXTURE_DIR) + "/" + name;
}

// Fills a zeroed record with its size and version. known_bits 63 sets the low six bits, while the
// caller picks which are supported; the output identities are fixed, so probes differ only in the
// arguments.
FfiCompressedDvCapabilityProbe make_probe(uint64_t supported, uint64_t sequence, uint64_t generation,
                                          uint64_t display) {
    FfiCompressedDvCapabilityProbe p{};
    p.size = sizeof p;
    p.version = 2;
    p.minor_version = 2;
    p.known_bits = 63;
    p.supported_bits = supported;
    p.display_identity = display;
    p.probe_sequence = sequence;
    p.output_identity_1 = 11;
    p.output_identity_2 = 12;
    p.probe_generation = generation;
    return p;
}

FfiCompressedDvLegDecision decision_of(OvraPlayer* player) {
    FfiCompressedDvLegDecision d{};
    ovra_core_internal_get_compressed_dv_leg_decision(player, &d);
    return d;
}

// Builds a receipt from the packet and the decision read at this moment. Build a new one for each
// reduce call, as present_every_packet does, so that it echoes the lane as it then stands.
FfiCompressedDvLegReceipt receipt_for(OvraPlayer* p, const FfiCompressedVideoPacket& k, uint32_t stage) {
    const FfiCompressedDvLegDecision d = decision_of(p);
    FfiCompressedDvLegReceipt r{};
    r.size = sizeof r;
    r.version = 2;
    r.minor_version = 2;
    r.leg = 1;
    r.stage = stage;
    r.route = stage == 1 || stage == 2 ? 1 : 2;
    // Stages 1 and 2 give route 1, kind 1; stages 5 and 6 give route 2, kind 3; other stages give
    // route 2, kind 2.
    r.kind = stage == 1 || stage == 2 ? 1 : (stage == 5 || stage == 6 ? 3 : 2);
    r.source = d.bound_source;
    r.seek_generation = k.seek_generation;
    r.sequence = k.config_generation;
    // Only kind 2 carries a time, rounded to whole microseconds: a pts of 1.5 becomes 1500000.
    // Other kinds send INT64_MIN in its place.
    r.pts_us = r.kind == 2 ? std::llround(k.pts * 1e6) : INT64_MIN;
    r.display_identity = d.display_identity;
    r.probe_sequence = d.probe_sequence;
    r.output_identity_1 = d.output_identity_1;
    r.output_identity_2 = d.output_identity_2;
    r.submitted_progress_identity = stage == 1 || stage == 2 ? 0 : d.submitted_progress_identity;
    r.probe_generation = d.probe_generation;
    r.packet_identity = d.packet_identity;
    return r;
}

// Passing null for the decision discards it into a local, leaving just the return code.
int32_t reduce(OvraPlayer* p, const FfiCompressedDvLegReceipt& r, FfiCompressedDvLegDecision* d) {
    FfiCompressedDvLegDecision local{};
    return ovra_core_internal_reduce_compressed_dv_leg_receipt(p, &r, d ? d : &local);
}

int32_t submit(OvraPlayer* p, const FfiCompressedDvCapabilityProbe& probe, FfiCompressedDvLegDecision* d) {
    FfiCompressedDvLegDecision local{};
    return ovra_core_internal_submit_compressed_dv_capability_probe(p, &probe, d ? d : &local);
}

uint64_t lane_revision(OvraPlayer* p) {
    FfiAudioPacingFrontier f{};
    ovra_core_internal_get_audio_pacing_frontier(p, 0, &f);
    return f.lane_revision;
}

// Accepts completion and error alike, so a wait on it ends early when playback fails; the caller
// still has to check which of the two occurred.
bool ended(const Events& e) {
    for (int32_t s : e.states)
        if (s == OVRA_STATE_COMPLETED || s == OVRA_STATE_ERROR) return true;
    return false;
}

// Replaces any packet action set before. The first packet gets a stage 1 receipt and then stage 4,
// later ones stage 4 alone. The count follows the host's record, which is not cleared, so a second
// player on the same host would get no stage 1 receipt.
void present_every_packet(DvHost& host) {
    host.on_packet([](OvraPlayer* p, const FfiCompressedVideoPacket& k, size_t nth) {
        if (nth == 1) reduce(p, receipt_for(p, k, 1));
        reduce(p, receipt_for(p, k, 4));
    });
}

}  // namespace ovidra::dv_tests
