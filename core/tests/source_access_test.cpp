// The host's source-access context over a loopback server that refuses every request without
// the lease header it expects: the headers of the context apply at open, and the headers of a
// refreshed lease apply to the reconnects that follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "core/include/ovidra_core.h"
#include "testing/host/hosted_player.h"
#include "testing/http/fake_server.h"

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

const std::string kMedia = std::string(OVIDRA_FIXTURE_DIR) + "/h264_aac.mp4";
constexpr const char* kPath = "/media/h264_aac.mp4";

// Answers the file only to requests that carry the lease currently granted.
struct LeaseServer {
    FakeServer server;
    std::mutex mutex;
    std::string granted = "one";

    LeaseServer() {
        server.on("GET", kPath, [this](const RecordedRequest& request) {
            std::lock_guard lock(mutex);
            if (request.header("X-Lease") != granted) return Reply{.status = 403};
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

}  // namespace
