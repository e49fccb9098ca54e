// The read thread's source-access refresh after consecutive IO errors, on a player with a
// bound context and nothing open: how each refreshed lease is judged (the first failing test
// names the reason), which diagnostic reports it with its six fields, and when the header
// refresh is asked next.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/engine/player.h"
#include "core/engine/source_access_context.h"

namespace {

using namespace ovra::engine;

struct Diagnostic {
    std::string event;
    std::map<std::string, std::string> fields;  // every value as text
};

struct Host {
    std::vector<Diagnostic> diagnostics;
    std::function<int32_t(FfiOpenContext*)> lease;  // fills the candidate; empty: no callback
    int32_t headers_answer = -1;                    // -1: no header callback
    int headers_calls = 0;
};

// The callbacks find their host through this pointer instead of their user-data argument, so one
// LeasePlayer may be alive at a time. It has to be set whenever a callback can run, because none
// of them checks it for null.
Host* g_host = nullptr;

void on_diagnostic(OvraPlayer*, const char* event, const FfiDiagnosticField* fields, int32_t count, void*) {
    Diagnostic d{event, {}};
    for (int32_t i = 0; i < count; ++i) {
        const FfiDiagnosticField& f = fields[i];
        std::string value;
        // The kind decides which value member is read. A field of another kind is stored as an
        // empty string and still counts towards the number of fields the test checks.
        if (f.kind == OVRA_DIAG_INT) value = std::to_string(f.int_value);
        if (f.kind == OVRA_DIAG_BOOL) value = f.bool_value ? "true" : "false";
        if (f.kind == OVRA_DIAG_TEXT) value = f.text_value;
        d.fields[f.key] = value;
    }
    g_host->diagnostics.push_back(d);
}

// Registered by install() when a lease function is set, because calling an empty std::function
// would throw.
int32_t refresh_lease(OvraPlayer*, const FfiOpenContext*, FfiOpenContext* candidate, void*) {
    return g_host->lease(candidate);
}

int32_t refresh_headers(OvraPlayer*, char* headers, int32_t, char*, int32_t, void*) {
    ++g_host->headers_calls;
    // An answer of 0 leaves the header buffer untouched. Otherwise one header line is written, 16
    // characters and the terminator, well within the bound of 64.
    if (g_host->headers_answer) std::snprintf(headers, 64, "X-Lease: fresh\r\n");
    return g_host->headers_answer;
}

// Generation 5 is the reference for the cases: a candidate with 6 is newer, 5 is the same and 4 is
// older. The strings are literals, so copies of the struct can share their pointers.
FfiOpenContext current_context() {
    FfiOpenContext c{};
    c.playback_lease_id = "lease-1";
    c.session_binding = "session-1";
    c.content_identity = "content-1";
    c.source_kind = "originFile";
    c.read_url = "https://cdn.example/a.mkv";
    c.url_generation = 5;
    return c;
}

// The candidate the cases start from: passes every test.
FfiOpenContext good_candidate() {
    FfiOpenContext c = current_context();
    c.playback_lease_id = "lease-2";
    c.url_generation = 6;
    return c;
}

// Binds the given context on construction. A test then fills `host`, calls install() and asks for
// the refresh, in that order.
struct LeasePlayer {
    Host host;
    OvraPlayer* p = ovra_create(nullptr);
    explicit LeasePlayer(const FfiOpenContext& current) {
        g_host = &host;
        FfiCoreCallbacks callbacks{};
        callbacks.on_diagnostic = on_diagnostic;
        ovra_set_callbacks(p, &callbacks);
        // Nothing is open to mark the source as HTTP, so it is marked by hand. With 0 here the
        // refresh would return 0 before judging any lease.
        p->demuxer.open.source_is_http = 1;
        EXPECT_EQ(replace_source_access_context(p, &current), 0);
    }
    ~LeasePlayer() {
        p->demuxer.open.source_is_http = 0;
        replace_source_access_context(p, nullptr);  // a close would, had anything been open
        ovra_destroy(p);
        g_host = nullptr;
    }
    // Reads `host` at the moment of the call, so a lease or header answer set for the first time
    // afterwards would have no callback registered for it.
    void install() {
        if (host.lease) ovra_set_refresh_playback_lease_callback(p, refresh_lease);
        if (host.headers_answer >= 0) ovra_set_refresh_headers_callback(p, refresh_headers);
    }
    // Copies the id into a string before the snapshot is reset, so the result does not depend on
    // the snapshot's storage. Gives an empty string when nothing is bound or the bound context has
    // no id.
    std::string retained_lease() {
        RetainedOpenContext now;
        snapshot_source_access_context(p, &now);
        std::string id = now.valid && now.context.playback_lease_id ? now.context.playback_lease_id : "";
        retained_context_reset(&now);
        return id;
    }
};

TEST(LeaseRefresh, EachRefusedCandidateNamesTheFirstTestItFails) {
    struct Case {
        const char* name;
        std::function<void(FfiOpenContext&)> current;  // edits the bound context
        std::function<int32_t(FfiOpenContext*)> lease;
        int32_t result;
        const char* event;
        const char* reason;
    };
    // Builds a lease function that returns the good candidate with one edit applied, so that a
    // refusal can be traced to that edit. `edit` is captured by value because the returned
    // function outlives this call.
    auto candidate = [](std::function<void(FfiOpenContext&)> edit) {
        return [edit](FfiOpenContext* c) {
            *c = good_candidate();
            edit(*c);
            return 1;
        };
    };
    auto none = [](FfiOpenContext&) {};
    const char* rejected = "ovra_playback_lease_refresh_rejected";
    const char* reopen = "ovra_playback_lease_refresh_reopen_required";
    const Case cases[] = {
        {"accepted", none, candidate(none), 1, "ovra_playback_lease_refresh_accepted", "accepted"},
        {"no context", none, [](FfiOpenContext*) { return 0; }, 3, rejected, "callback_returned_no_context"},
        {"no read URL", none, candidate([](FfiOpenContext& c) { c.read_url = ""; }), 3, rejected, "missing_read_url"},
        {"degraded current", [](FfiOpenContext& c) { c.is_degraded = 1; }, candidate(none), 3, rejected,
         "current_context_degraded_or_absent"},
        {"same generation", none, candidate([](FfiOpenContext& c) { c.url_generation = 5; }), 3, rejected,
         "stale_url_generation"},
        {"older generation", none, candidate([](FfiOpenContext& c) { c.url_generation = 4; }), 3, rejected,
         "stale_url_generation"},
        {"degraded candidate", none, candidate([](FfiOpenContext& c) {
             // This candidate fails two tests, being degraded and carrying a new read URL. The
             // expected reason names the degradation, which fixes the order in which the two are
             // judged.
             c.is_degraded = 1;
             c.read_url = "https://cdn.example/b.mkv";
         }),
         2, reopen, "candidate_degraded_requires_reopen"},
        {"new read URL", none, candidate([](FfiOpenContext& c) { c.read_url = "https://cdn.example/b.mkv"; }), 2,
         reopen, "read_url_changed_requires_reopen"},
        {"other session", none, candidate([](FfiOpenContext& c) { c.session_binding = "session-2"; }), 3, rejected,
         "session_binding_mismatch"},
        {"content identity dropped", none, candidate([](FfiOpenContext& c) { c.content_identity = nullptr; }), 3,
         rejected, "content_identity_mismatch"},
        {"other source kind", none, candidate([](FfiOpenContext& c) { c.source_kind = "transcode"; }), 3, rejected,
         "source_kind_mismatch"},
        {"no session bound before", [](FfiOpenContext& c) { c.session_binding = nullptr; },
         candidate([](FfiOpenContext& c) { c.session_binding = "session-9"; }), 1,
         "ovra_playback_lease_refresh_accepted", "accepted"},
    };
    // Each case gets its own player and host, so the single diagnostic expected below can come
    // from this refresh alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FfiOpenContext current = current_context();
        c.current(current);
        LeasePlayer player(current);
        player.host.lease = c.lease;
        player.install();

        EXPECT_EQ(try_refresh_source_access_after_io_error(player.p, 3), c.result);
        ASSERT_EQ(player.host.diagnostics.size(), 1u);
        const Diagnostic& d = player.host.diagnostics[0];
        EXPECT_EQ(d.event, c.event);
        EXPECT_EQ(d.fields.size(), 6u);
        EXPECT_EQ(d.fields.at("reason"), c.reason);
        EXPECT_EQ(d.fields.at("current_url_generation"), "5");
        EXPECT_EQ(d.fields.at("current_playback_lease_id"), "lease-1");
        const bool filled = std::string(c.reason) != "callback_returned_no_context";
        // Runs the lease function again on a blank context to learn which generation the candidate
        // carried, for example 4 in the older-generation case. The functions keep no state, so the
        // second call gives the same answer.
        FfiOpenContext probe{};
        c.lease(&probe);
        const int64_t generation = probe.url_generation;
        EXPECT_EQ(d.fields.at("candidate_playback_lease_id"), filled ? "lease-2" : "");
        const bool url_changed = c.result == 2;  // both reopen cases carry a new read URL
        EXPECT_EQ(d.fields.at("read_url_changed"), url_changed ? "true" : "false");
        EXPECT_EQ(d.fields.at("candidate_url_generation"), filled ? std::to_string(generation) : "0");
        EXPECT_EQ(player.retained_lease(), c.result == 1 ? "lease-2" : "lease-1")
            << "only an accepted lease replaces the bound context";
    }
}

TEST(LeaseRefresh, ARejectedLeaseFallsThroughToTheHeaderRefresh) {
    struct Case {
        const char* name;
        bool lease_callback;
        bool bound;
        int32_t headers_answer;  // -1: no header callback
        int32_t result;
    };
    // With the lease rejected, the result stays 3 if no header callback exists, and becomes 4 or 5
    // when one gives headers or gives none. With nothing bound the result is 5 even though a lease
    // callback is installed.
    const Case cases[] = {
        {"rejected, no header callback", true, true, -1, 3},
        {"rejected, headers given", true, true, 1, 4},
        {"rejected, no headers given", true, true, 0, 5},
        {"no lease callback, headers given", false, true, 1, 4},
        {"nothing bound, no header callback", true, false, -1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LeasePlayer player(current_context());
        // The fixture has bound a context on construction, so the unbound case has to remove it
        // again.
        if (!c.bound) replace_source_access_context(player.p, nullptr);
        if (c.lease_callback)
            player.host.lease = [](FfiOpenContext* candidate) {
                *candidate = good_candidate();
                // Equal to the bound generation 5, which is enough to have the lease rejected and
                // the header refresh asked.
                candidate->url_generation = 5;  // stale
                return 1;
            };
        player.host.headers_answer = c.headers_answer;
        player.install();
        EXPECT_EQ(try_refresh_source_access_after_io_error(player.p, 4), c.result);
        // An installed header callback is asked exactly once per refresh, whether a lease was
        // rejected before it or no lease callback exists.
        EXPECT_EQ(player.host.headers_calls, c.headers_answer >= 0 ? 1 : 0);
    }
}

// The offered lease is one that an HTTP source would accept, so the result 0, the missing
// diagnostic and the unchanged context all come from the source being local. The flag is cleared
// after construction because the fixture sets it.
TEST(LeaseRefresh, ALocalSourceIsNeverRefreshed) {
    LeasePlayer player(current_context());
    player.host.lease = [](FfiOpenContext* candidate) {
        *candidate = good_candidate();
        return 1;
    };
    player.install();
    player.p->demuxer.open.source_is_http = 0;
    EXPECT_EQ(try_refresh_source_access_after_io_error(player.p, 3), 0);
    EXPECT_TRUE(player.host.diagnostics.empty());
    EXPECT_EQ(player.retained_lease(), "lease-1");
}

}  // namespace
