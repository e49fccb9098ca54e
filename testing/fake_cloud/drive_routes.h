// The fake service's search, hidden-mode switch, share and playback-history routes, installed by
// FakeCloud beside its login and listing routes.
//
// What they play: searches over every entry of the account's folders whose name holds the
// search value (ASCII case folded), paged by offset and limit with a "count" — the open platform's
// "/open/ufile/search" behind the access token, the web interface's "/files/search" behind the
// session cookie; the hidden switch accepting the safe password kSafePassword; a share answered
// with a code, a link and a title; positions per pick code kept for both history interfaces (web
// form or open-platform multipart) and read back. Refusals use the service's own shapes. Every
// request is recorded by the server as usual. Thread-safe.
#pragma once

#include <functional>
#include <vector>

#include "common/json/value.h"
#include "testing/http/fake_server.h"

namespace ovidra::testing {

inline constexpr const char* kSafePassword = "246810";

struct DriveAccess {
  // Notes an arrival and says whether it carries the current access token.
  std::function<bool(const RecordedRequest&)> bearer_accepted;
  // Notes an arrival and says whether it carries the account's session cookie.
  std::function<bool(const RecordedRequest&)> cookie_accepted;
  // Every entry of every folder, in folder order.
  std::function<std::vector<json::Value>()> entries;
};

void install_drive_routes(FakeServer& server, DriveAccess access);

}  // namespace ovidra::testing
