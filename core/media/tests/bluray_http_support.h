// Shared pieces of the Blu-ray range cache tests: a patterned image served by the loopback fake,
// a demuxer with an owner (seek identity, source access, diagnostics, seek-recovery answer),
// recorders for log lines and diagnostics, and the Range log of the fake.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/media/bluray/prefetch.h"
#include "core/media/log.h"
#include "core/media/source_access.h"
#include "testing/http/fake_server.h"

namespace ovra::media::bluray::testing {

using ovidra::testing::FakeServer;
using ovidra::testing::Faults;
using ovidra::testing::RecordedRequest;

// The image: little-endian 32-bit words counting up from 0, so any misplaced block shows. Kept
// in memory for comparisons and written once per process to a temporary file removed at exit.
class PatternImage {
  public:
    static const PatternImage& get(int64_t bytes) {
        static PatternImage image(bytes);
        EXPECT_EQ(image.size(), bytes);
        return image;
    }
    ~PatternImage() { std::filesystem::remove(path_); }
    const std::filesystem::path& path() const { return path_; }
    int64_t size() const { return static_cast<int64_t>(bytes_.size()); }
    bool matches(const uint8_t* data, int64_t offset, int64_t bytes) const {
        return offset >= 0 && offset + bytes <= size() &&
               std::memcmp(data, bytes_.data() + offset, static_cast<size_t>(bytes)) == 0;
    }

  private:
    explicit PatternImage(int64_t bytes) : bytes_(static_cast<size_t>(bytes)) {
        for (size_t i = 0; i + 4 <= bytes_.size(); i += 4) {
            const auto word = static_cast<uint32_t>(i / 4);
            std::memcpy(bytes_.data() + i, &word, 4);
        }
        path_ = std::filesystem::temp_directory_path() / ("ovidra_bluray_range_" + std::to_string(::getpid()) + ".iso");
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    }
    std::vector<uint8_t> bytes_;
    std::filesystem::path path_;
};

struct Range {
    int64_t first = -1;
    int64_t last = -1;
    int64_t bytes() const { return last - first + 1; }
};

inline std::vector<Range> ranges_of(const std::vector<RecordedRequest>& requests) {
    std::vector<Range> out;
    for (const RecordedRequest& r : requests) {
        long long a = -1, b = -1;
        Range range;
        if (std::sscanf(r.header("Range").c_str(), "bytes=%lld-%lld", &a, &b) >= 1) range = Range{a, b};
        out.push_back(range);
    }
    return out;
}

// Every system-log line while alive.
class LogLines {
  public:
    LogLines() {
        lines().clear();
        ovra::log::set_system_sink_for_testing([](int, const char*, const char* message) {
            std::lock_guard lock(mutex());
            lines().emplace_back(message);
        });
    }
    ~LogLines() { ovra::log::set_system_sink_for_testing(nullptr); }
    int count(const std::string& text) const {
        std::lock_guard lock(mutex());
        int n = 0;
        for (const std::string& l : lines()) n += l.find(text) != std::string::npos;
        return n;
    }

  private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
};

// One diagnostic as the owner received it.
struct Diagnostic {
    std::string event;
    std::vector<std::pair<std::string, std::string>> fields;  // value as text
    std::string value(const std::string& key) const {
        for (const auto& f : fields) {
            if (f.first == key) return f.second;
        }
        return "<absent>";
    }
};

// A demuxer as a player installs it, with the facts a test moves by hand.
class OwnedDemuxer {
  public:
    OwnedDemuxer() {
        d_->owner = reinterpret_cast<OvraPlayer*>(this);
        d_->abort_flag = &abort;
        d_->seek_identity = &identity_;
        d_->diagnostic_sink = [](OvraPlayer* player, const char* event, const FfiDiagnosticField* fields, int32_t n) {
            auto* self = reinterpret_cast<OwnedDemuxer*>(player);
            Diagnostic diag{event, {}};
            for (int32_t i = 0; i < n; ++i) {
                const FfiDiagnosticField& f = fields[i];
                std::string v;
                if (f.kind == OVRA_DIAG_TEXT) v = f.text_value ? f.text_value : "";
                if (f.kind == OVRA_DIAG_INT) v = std::to_string(f.int_value);
                if (f.kind == OVRA_DIAG_BOOL) v = f.bool_value ? "true" : "false";
                if (f.kind == OVRA_DIAG_FLOAT) v = std::to_string(f.float_value);
                diag.fields.emplace_back(f.key, v);
            }
            std::unique_lock lock(self->mutex_);
            const bool hold = !self->hold_event_.empty() && diag.event == self->hold_event_;
            self->diagnostics_.push_back(std::move(diag));
            if (!hold) return;
            self->held_ = true;
            self->held_cond_.notify_all();
            self->held_cond_.wait(lock, [self] { return self->hold_event_.empty(); });
        };
        d_->video_seek_recovery_pending = [](OvraPlayer* player) -> uint8_t {
            return reinterpret_cast<OwnedDemuxer*>(player)->recovery.load();
        };
        set_source(0, 0);
    }
    OvraDemuxerContext* get() { return d_.get(); }

    // Publishes source-access facts with a cache quota and a connection limit.
    void set_source(int64_t quota, int32_t max_connections) {
        SourceAccessRuntimeSnapshot s{};
        s.bound = 1;
        s.cache_quota_bytes = quota;
        s.max_concurrent_connections = max_connections;
        ovra_demuxer_store_source_access_runtime(d_.get(), s);
    }
    // A new seek generation, as the engine publishes one.
    void advance_seek_generation() {
        identity_.sequence.fetch_add(1);
        identity_.seek_generation.fetch_add(1);
        identity_.sequence.fetch_add(1);
    }
    std::vector<Diagnostic> diagnostics(const std::string& event) {
        std::lock_guard lock(mutex_);
        std::vector<Diagnostic> out;
        for (const Diagnostic& d : diagnostics_) {
            if (d.event == event) out.push_back(d);
        }
        return out;
    }

    // The thread that emits `event` next stays inside the sink until release_held(): it is held
    // wherever it emits from (the prefetch worker emits with its lock released).
    void hold_at(std::string event) {
        std::lock_guard lock(mutex_);
        hold_event_ = std::move(event);
        held_ = false;
    }
    bool wait_until_held(std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        return held_cond_.wait_for(lock, timeout, [this] { return held_; });
    }
    void release_held() {
        std::lock_guard lock(mutex_);
        hold_event_.clear();
        held_cond_.notify_all();
    }

    std::atomic<uint8_t> abort{0};
    std::atomic<uint8_t> recovery{0};

  private:
    std::unique_ptr<OvraDemuxerContext> d_ = std::make_unique<OvraDemuxerContext>();
    SeekIdentityCell identity_;
    std::mutex mutex_;
    std::condition_variable held_cond_;
    std::string hold_event_;
    bool held_ = false;
    std::vector<Diagnostic> diagnostics_;
};

// A cache over the fake's image for a demuxer.
inline std::unique_ptr<BlurayRangeCache> open_cache(OwnedDemuxer& demuxer, const FakeServer& server,
                                                    const std::string& path, int64_t size) {
    BlurayRemoteSource source;
    source.demuxer = demuxer.get();
    source.external_abort = &demuxer.abort;
    source.url = server.url(path);
    source.disc_size = size;
    return bluray_range_cache_create(std::move(source));
}

// Puts the cache in the title stream phase (a stream is selected and a title read succeeded).
inline void enter_title_stream(BlurayRangeCache* cache, OwnedDemuxer& demuxer) {
    demuxer.get()->open.video_stream = 0;
    bluray_note_title_read_success(cache, bluray_read_phase_snapshot(cache), "test_title_read", true);
}

inline int64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace ovra::media::bluray::testing
