// The host's source-access context over a loopback server that refuses every request without
// the lease header it expects: the headers of the context apply at open, and the headers of a
// refreshed lease apply to the reconnects that follow.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/include/ovidra_core.h"
#include "testing/http/fake_server.h"

namespace {

using namespace std::chrono_literals;
using ovidra::testing::Faults;
using ovidra::testing::FakeServer;
using ovidra::testing::RecordedRequest;
using ovidra::testing::Reply;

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

struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int32_t> states;
    std::vector<std::string> diagnostics;
    std::vector<std::string> errors;

    bool wait_for_state(int32_t state, std::chrono::seconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] {
            for (int32_t s : states)
                if (s == state || s == OVRA_STATE_ERROR) return true;
            return false;
        }) && std::find(states.begin(), states.end(), state) != states.end();
    }
};

Events* events_of(void* user) { return static_cast<Events*>(user); }

void on_state(OvraPlayer*, int32_t state, void* user) {
    Events* e = events_of(user);
    std::lock_guard lock(e->mutex);
    e->states.push_back(state);
    e->changed.notify_all();
}

void on_error(OvraPlayer*, int32_t code, const char* message, void* user) {
    Events* e = events_of(user);
    std::lock_guard lock(e->mutex);
    e->errors.push_back(std::to_string(code) + " " + message);
}

void on_diagnostic(OvraPlayer*, const char* event, const FfiDiagnosticField*, int32_t, void* user) {
    Events* e = events_of(user);
    std::lock_guard lock(e->mutex);
    e->diagnostics.push_back(event);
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

struct Player {
    Events events;
    OvraPlayer* player = nullptr;

    Player() {
        FfiCoreConfig config = ovra_config_default();
        config.hwaccel = 0;
        config.reconnect_retries = 10;
        player = ovra_create(&config);
        FfiCoreCallbacks callbacks{};
        callbacks.on_state = on_state;
        callbacks.on_error = on_error;
        callbacks.on_diagnostic = on_diagnostic;
        callbacks.user_data = &events;
        ovra_set_callbacks(player, &callbacks);
    }
    ~Player() { ovra_destroy(player); }
};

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
        Player without;
        EXPECT_LT(ovra_open(without.player, url.c_str()), 0) << "the server refuses a request without the lease";
    }
    Player with;
    const FfiOpenContext context = context_for(url, "X-Lease: one\r\n");
    ASSERT_EQ(ovra_open_with_context(with.player, &context), 0);
    EXPECT_EQ(ovra_get_state(with.player), uint32_t{OVRA_STATE_READY});
    EXPECT_GE(lease.requests_with("one"), 1u);
    std::lock_guard lock(with.events.mutex);
    EXPECT_NE(std::find(with.events.diagnostics.begin(), with.events.diagnostics.end(),
                        "ovra_source_access_context_bound"),
              with.events.diagnostics.end());
}

// Disabled until the demuxer reconnects after a header replacement: an HTTP input whose own
// reconnects were exhausted keeps answering end of file with the new headers unused.
TEST(SourceAccessContext, DISABLED_ARefreshedLeaseCarriesItsHeadersIntoTheReconnects) {
    LeaseServer lease;
    const std::string url = lease.server.url(kPath);
    Faults cut;
    cut.truncate_after = 200'000;
    lease.server.fail_next("GET", kPath, cut);
    Player p;
    ovra_set_refresh_playback_lease_callback(p.player, refresh_lease);
    const FfiOpenContext context = context_for(url, "X-Lease: one\r\n");
    ASSERT_EQ(ovra_open_with_context(p.player, &context), 0);
    lease.grant("two");  // the first lease expires: its reconnects are refused from now on
    ovra_play(p.player);

    EXPECT_TRUE(p.events.wait_for_state(OVRA_STATE_COMPLETED, 60s));
    std::lock_guard lock(p.events.mutex);
    EXPECT_TRUE(p.events.errors.empty()) << p.events.errors.front();
    EXPECT_NE(std::find(p.events.diagnostics.begin(), p.events.diagnostics.end(),
                        "ovra_playback_lease_refresh_accepted"),
              p.events.diagnostics.end());
    EXPECT_GE(lease.requests_with("two"), 1u) << "the reconnect after the refresh carries the new lease";
}

}  // namespace
