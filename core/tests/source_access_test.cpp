// The host's source-access context over a loopback server that refuses every request without
// the lease header it expects: the headers of the context apply at open, the headers of a
// refreshed lease apply to the reconnects that follow, a renewal on another read URL of the same
// file is followed there (also at the first seek after an address expired) while one for another
// file ends playback asking for a reopen, a stale one gives way to the host's fresh headers, and the
// read thread's count of consecutive IO errors restarts with every packet read and ends
// playback past its budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/include/ovidra_core.h"
#include "testing/host/hosted_player.h"
#include "testing/http/fake_server.h"
#include "testing/paths/build_paths.h"

namespace {

using namespace std::chrono_literals;
using ovidra::testing::AudioClockMode;
using ovidra::testing::DiagnosticRecord;
using ovidra::testing::FakeServer;
using ovidra::testing::Faults;
using ovidra::testing::HostedPlayer;
using ovidra::testing::RecordedRequest;
using ovidra::testing::Recording;
using ovidra::testing::RecordingHost;
using ovidra::testing::Reply;
using ovidra::testing::test_config;

const std::string kMedia = ovidra::testing::build_path(OVIDRA_FIXTURE_DIR) + "/h264_aac.mp4";
constexpr const char* kPath = "/media/h264_aac.mp4";

// Answers the file only to requests that carry the lease currently granted.
struct LeaseServer {
    FakeServer server;
    std::mutex mutex;
    std::string granted = "one";
    std::function<void()> on_granted;  // under the mutex, for each request answered

    LeaseServer() {
        server.on("GET", kPath, [this](const RecordedRequest& request) {
            std::lock_guard lock(mutex);
            if (request.header("X-Lease") != granted) return Reply{.status = 403};
            if (on_granted) on_granted();
            return Reply{.body_file = kMedia, .content_type = "video/mp4", .ranges = true};
        });
    }
    void grant(std::string lease) {
        std::lock_guard lock(mutex);
        granted = std::move(lease);
    }
    size_t requests_with(const std::string& lease) {
        size_t n = 0;
        for (const RecordedRequest& r : server.requests_to(kPath)) n += r.header("X-Lease") == lease;
        return n;
    }
};

bool has_diagnostic(const Recording& r, const std::string& name) {
    return std::any_of(r.diagnostics.begin(), r.diagnostics.end(),
                       [&](const DiagnosticRecord& d) { return d.name == name; });
}

// The refreshed lease: the same read URL and identities, a newer URL generation, new headers.
int32_t refresh_lease(OvraPlayer*, const FfiOpenContext* current, FfiOpenContext* candidate, void*) {
    *candidate = FfiOpenContext{};
    candidate->playback_lease_id = "lease-2";
    candidate->content_identity = current->content_identity;
    candidate->source_kind = current->source_kind;
    candidate->read_url = current->read_url;
    candidate->url_generation = current->url_generation + 1;
    candidate->request_headers = "X-Lease: two\r\n";
    return 1;
}

// A player whose host plays its sound fast, so that the media clock moves and playback ends.
RecordingHost::Options fast_host() {
    RecordingHost::Options options;
    options.audio.mode = AudioClockMode::kRealTime;
    options.audio.speed = 4.0;
    return options;
}

FfiCoreConfig lease_config() {
    FfiCoreConfig config = test_config();
    config.reconnect_retries = 10;
    return config;
}

FfiOpenContext context_for(const std::string& url, const char* headers) {
    FfiOpenContext c{};
    c.playback_lease_id = "lease-1";
    c.content_identity = "content-1";
    c.source_kind = "originFile";
    c.url_generation = 1;
    c.read_url = url.c_str();
    c.request_headers = headers;
    return c;
}

TEST(SourceAccessContext, RequestHeadersOfTheContextApplyAtOpen) {
    LeaseServer lease;
    const std::string url = lease.server.url(kPath);
    {
        HostedPlayer without(lease_config());
        EXPECT_LT(without.open(url), 0) << "the server refuses a request without the lease";
    }
    HostedPlayer with(lease_config());
    const FfiOpenContext context = context_for(url, "X-Lease: one\r\n");
    ASSERT_EQ(ovra_open_with_context(with.get(), &context), 0);
    EXPECT_EQ(ovra_get_state(with.get()), uint32_t{OVRA_STATE_READY});
    EXPECT_GE(lease.requests_with("one"), 1u);
    EXPECT_TRUE(has_diagnostic(with.host().snapshot(), "ovra_source_access_context_bound"));
}

// The first transfer is cut and the old lease is refused from then on, so the HTTP input's own
// reconnects fail until the refreshed lease's headers reach a request.
TEST(SourceAccessContext, ARefreshedLeaseCarriesItsHeadersIntoTheReconnects) {
    LeaseServer lease;
    const std::string url = lease.server.url(kPath);
    Faults cut;
    cut.truncate_after = 200'000;
    lease.server.fail_next("GET", kPath, cut);
    HostedPlayer p(lease_config(), fast_host());
    ovra_set_refresh_playback_lease_callback(p.get(), refresh_lease);
    const FfiOpenContext context = context_for(url, "X-Lease: one\r\n");
    ASSERT_EQ(ovra_open_with_context(p.get(), &context), 0);
    lease.grant("two");  // the first lease expires: its reconnects are refused from now on
    p.play();

    EXPECT_TRUE(p.host().wait_for_completion(60s));
    const Recording r = p.host().snapshot();
    EXPECT_TRUE(r.errors.empty()) << r.errors.front().message;
    EXPECT_TRUE(has_diagnostic(r, "ovra_playback_lease_refresh_accepted"));
    EXPECT_GE(lease.requests_with("two"), 1u) << "the reconnect after the refresh carries the new lease";
}

// A lease the host renews for another read URL of the same file (as a CDN hands out a new
// signed address): the read thread's third consecutive error asks for it.
int32_t lease_on_another_url(OvraPlayer*, const FfiOpenContext* current, FfiOpenContext* candidate, void*) {
    static const std::string other = std::string(current->read_url) + "?cdn=2";
    refresh_lease(nullptr, current, candidate, nullptr);
    candidate->read_url = other.c_str();
    return 1;
}

// The same renewal naming another file.
int32_t lease_on_another_file(OvraPlayer* p, const FfiOpenContext* current, FfiOpenContext* candidate, void* user) {
    lease_on_another_url(p, current, candidate, user);
    candidate->content_identity = "content-2";
    return 1;
}

// A renewal that is no newer than the bound lease: refused, and the host's fresh headers are
// asked for next, so playback goes on under them.
int32_t lease_of_the_same_generation(OvraPlayer* p, const FfiOpenContext* current, FfiOpenContext* candidate,
                                     void* user) {
    refresh_lease(p, current, candidate, user);
    candidate->url_generation = current->url_generation;
    return 1;
}

int32_t headers_of_lease_two_once(OvraPlayer*, char* headers, int32_t, char*, int32_t, void*) {
    std::snprintf(headers, 32, "X-Lease: two\r\n");
    return 1;
}

std::string text_field(const Recording& r, const std::string& event, const std::string& key) {
    for (const DiagnosticRecord& d : r.diagnostics)
        if (d.name == event)
            if (const auto* f = d.field(key)) return f->text_value;
    return "<none>";
}

TEST(ReadThreadIoErrors, ALeaseOnAnotherReadUrlOfTheSameFileCarriesPlaybackOnThere) {
    LeaseServer lease;
    Faults cut;
    cut.truncate_after = 200'000;
    lease.server.fail_next("GET", kPath, cut);
    HostedPlayer p(lease_config(), fast_host());
    ovra_set_refresh_playback_lease_callback(p.get(), lease_on_another_url);
    const std::string url = lease.server.url(kPath);
    const FfiOpenContext context = context_for(url, "X-Lease: one\r\n");
    ASSERT_EQ(ovra_open_with_context(p.get(), &context), 0);
    lease.grant("two");  // the old lease's reconnects are refused
    p.play();

    EXPECT_TRUE(p.host().wait_for_completion(60s));
    const Recording r = p.host().snapshot();
    EXPECT_TRUE(r.errors.empty()) << r.errors.front().message;
    EXPECT_TRUE(has_diagnostic(r, "ovra_playback_lease_refresh_accepted"));
    std::size_t on_new_url = 0;
    for (const RecordedRequest& request : lease.server.requests_to(kPath))
        on_new_url += request.query_value("cdn") == "2" && request.header("X-Lease") == "two";

    EXPECT_GE(on_new_url, 1u) << "the reconnect goes to the new address with the new lease";
}

TEST(ReadThreadIoErrors, ALeaseOnAnotherFileEndsPlaybackAskingForAReopen) {
    LeaseServer lease;
    Faults cut;
    cut.truncate_after = 200'000;
    lease.server.fail_next("GET", kPath, cut);
    HostedPlayer p(lease_config(), fast_host());
    ovra_set_refresh_playback_lease_callback(p.get(), lease_on_another_file);
    const std::string url = lease.server.url(kPath);
    const FfiOpenContext context = context_for(url, "X-Lease: one\r\n");
    ASSERT_EQ(ovra_open_with_context(p.get(), &context), 0);
    lease.grant("two");
    p.play();

    ASSERT_TRUE(p.host().wait_for_state(OVRA_STATE_ERROR, 90s));
    ASSERT_TRUE(p.host().wait_until([](const Recording& r) { return !r.errors.empty(); }, 5s));
    const Recording r = p.host().snapshot();
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].code, OVRA_ERR_STALE);
    EXPECT_EQ(r.errors[0].message, "SourceAccess read URL changed; reopen required");
    EXPECT_EQ(text_field(r, "ovra_playback_lease_refresh_reopen_required", "reason"),
              "read_url_changed_requires_reopen");
    EXPECT_FALSE(has_diagnostic(r, "ovra_playback_lease_refresh_accepted"));
    EXPECT_EQ(lease.requests_with("two"), 0u) << "nothing is read under a lease for another file";
}

// Signed addresses that expire, as the cloud's do: "t=1" is refused once it has expired, and the
// refreshed lease carries "t=2" for the same file.
int32_t lease_with_a_new_signature(OvraPlayer*, const FfiOpenContext* current, FfiOpenContext* candidate, void*) {
    static std::string renewed;
    renewed = std::string(current->read_url);
    renewed.replace(renewed.find("t=1"), 3, "t=2");
    *candidate = FfiOpenContext{};
    candidate->playback_lease_id = "lease-2";
    candidate->content_identity = current->content_identity;
    candidate->source_kind = current->source_kind;
    candidate->read_url = renewed.c_str();
    candidate->url_generation = current->url_generation + 1;
    return 1;
}

TEST(ReadThreadIoErrors, TheFirstSeekAfterTheAddressExpiredResumesAtItsTargetUnderTheRenewedAddress) {
    FakeServer server;
    std::atomic<bool> expired = false;
    server.on("GET", kPath, [&](const RecordedRequest& request) {
        if (request.query_value("t") == "1" && expired) return Reply{.status = 403};
        return Reply{.body_file = kMedia, .content_type = "video/mp4", .ranges = true};
    });
    HostedPlayer p(lease_config(), fast_host());
    ovra_set_refresh_playback_lease_callback(p.get(), lease_with_a_new_signature);
    const std::string url = server.url(std::string(kPath) + "?t=1");
    const FfiOpenContext context = context_for(url, nullptr);
    ASSERT_EQ(ovra_open_with_context(p.get(), &context), 0);
    p.play();
    // Well into the file, then back: the seek needs a new request, and the address has expired.
    ASSERT_TRUE(p.host().wait_until(
        [](const Recording& r) { return !r.video_frames.empty() && r.video_frames.back().pts >= 4.0; }, 30s));
    expired = true;
    const std::size_t before_seek = p.host().snapshot().video_frames.size();
    ASSERT_EQ(ovra_seek(p.get(), 1.0), OVRA_OK);

    EXPECT_TRUE(p.host().wait_for_completion(60s));
    const Recording r = p.host().snapshot();
    EXPECT_TRUE(r.errors.empty()) << r.errors.front().message;
    // Playback went on from the seek's target and onwards from there.
    const auto landed = std::find_if(r.video_frames.begin() + static_cast<std::ptrdiff_t>(before_seek),
                                     r.video_frames.end(), [](const auto& frame) { return frame.pts < 3.5; });
    ASSERT_NE(landed, r.video_frames.end());
    EXPECT_NEAR(landed->pts, 1.0, 0.5);
    EXPECT_TRUE(std::all_of(landed, r.video_frames.end(), [](const auto& frame) { return frame.pts >= 0.9; }));
    EXPECT_GE(r.video_frames.back().pts, 9.0);
    std::size_t renewed = 0;
    for (const RecordedRequest& request : server.requests_to(kPath)) renewed += request.query_value("t") == "2";
    EXPECT_GE(renewed, 1u);
}

TEST(ReadThreadIoErrors, AStaleLeaseIsRefusedAndTheFreshHeadersCarryPlaybackOn) {
    LeaseServer lease;
    Faults cut;
    cut.truncate_after = 200'000;
    lease.server.fail_next("GET", kPath, cut);
    HostedPlayer p(lease_config(), fast_host());
    ovra_set_refresh_playback_lease_callback(p.get(), lease_of_the_same_generation);
    ovra_set_refresh_headers_callback(p.get(), headers_of_lease_two_once);
    const std::string url = lease.server.url(kPath);
    const FfiOpenContext context = context_for(url, "X-Lease: one\r\n");
    ASSERT_EQ(ovra_open_with_context(p.get(), &context), 0);
    lease.grant("two");
    p.play();

    EXPECT_TRUE(p.host().wait_for_completion(60s));
    const Recording r = p.host().snapshot();
    EXPECT_TRUE(r.errors.empty()) << r.errors.front().message;
    EXPECT_EQ(text_field(r, "ovra_playback_lease_refresh_rejected", "reason"), "stale_url_generation");
    EXPECT_FALSE(has_diagnostic(r, "ovra_playback_lease_refresh_accepted"));
    EXPECT_GE(lease.requests_with("two"), 1u) << "the fresh headers reached a reconnect";
}

// The read thread's retry lines, in order: the retry number of each, and -1 for the line that
// gives up.
class RetryLines {
  public:
    RetryLines() {
        ovra_set_log_callback(
            [](int32_t, const char*, const char* message, void* self) {
                auto* lines = static_cast<RetryLines*>(self);
                int retry = 0, budget = 0;
                std::lock_guard lock(lines->mutex_);
                if (std::sscanf(message, "IO error, retry %d/%d", &retry, &budget) == 2)
                    lines->numbers_.push_back(retry);
                if (std::strncmp(message, "read_thread: IO error budget exhausted errors=11/10 ", 52) == 0)
                    lines->numbers_.push_back(-1);
            },
            this);
    }
    ~RetryLines() { ovra_set_log_callback(nullptr, nullptr); }
    std::vector<int> numbers() {
        ovra_log_dispatch_flush();
        std::lock_guard lock(mutex_);
        return numbers_;
    }

  private:
    std::mutex mutex_;
    std::vector<int> numbers_;
};

// The first lease expires under a cut transfer: three errors, then the host's fresh headers
// reach a reconnect that reads on, so the count starts again. That transfer is cut too and its
// lease expires for good (the host has no headers any more): ten retries, and the eleventh
// consecutive error ends playback. Each cut costs the HTTP input's own reconnect attempts (about
// 11 s); the errors after it come at once.
LeaseServer* g_lease = nullptr;

int32_t headers_of_lease_two(OvraPlayer*, char* headers, int32_t, char*, int32_t, void*) {
    static std::atomic<int> calls{0};
    if (calls++ > 0) return 0;  // later refreshes find nothing
    Faults cut;
    cut.truncate_after = 200'000;
    g_lease->server.fail_next("GET", kPath, cut);  // the transfer these headers reach breaks off too
    std::snprintf(headers, 32, "X-Lease: two\r\n");
    return 1;
}

TEST(ReadThreadIoErrors, APacketReadRestartsTheCountAndTheEleventhErrorWithTenRetriesIsFatal) {
    LeaseServer lease;
    g_lease = &lease;
    Faults cut;
    cut.truncate_after = 200'000;
    lease.server.fail_next("GET", kPath, cut);
    lease.on_granted = [&] {
        if (lease.granted == "two") lease.granted = "three";  // nobody refreshes to "three"
    };
    FfiCoreConfig config = lease_config();
    config.packet_buffer_mb = 1;  // read ahead little, so the cuts come while playing
    HostedPlayer p(config, fast_host());
    ovra_set_refresh_headers_callback(p.get(), headers_of_lease_two);
    RetryLines lines;
    const std::string url = lease.server.url(kPath);
    const FfiOpenContext context = context_for(url, "X-Lease: one\r\n");
    ASSERT_EQ(ovra_open_with_context(p.get(), &context), 0);
    lease.grant("two");
    p.play();

    ASSERT_TRUE(p.host().wait_for_state(OVRA_STATE_ERROR, 90s));
    ASSERT_TRUE(p.host().wait_until([](const Recording& r) { return !r.errors.empty(); }, 5s));
    const Recording r = p.host().snapshot();
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].code, OVRA_ERR_FAILED);
    EXPECT_EQ(r.errors[0].message, "Too many IO errors, giving up");
    EXPECT_EQ(lines.numbers(), (std::vector<int>{1, 2, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1}));
    EXPECT_GE(lease.requests_with("two"), 1u) << "the fresh headers reached a request";
    g_lease = nullptr;
}

}  // namespace
