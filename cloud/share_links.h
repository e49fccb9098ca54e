// Share links: create_share asks the web interface's "/share/send" (with the session cookie, not
// the access token) to share the selected files, and answers what the service gave: id, link,
// code, receive code, ready-made share text and title, each read under its alternative keys
// anywhere in the answer. The link is never composed from the code. Sent without the throttle,
// up to three attempts; nothing is cached. Errors: cloud_file_ids_empty,
// cloud_share_session_unavailable (nothing sent), cloud_network_error,
// cloud_share_result_invalid (neither link nor code), and those of the cookie, state and
// response layers. Blocking; task threads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_state.h"
#include "common/error/outcome.h"

namespace ovidra::cloud115 {

struct ShareResult {
  std::optional<std::string> share_id;
  std::optional<std::string> share_url;
  std::optional<std::string> share_code;
  std::optional<std::string> receive_code;
  std::optional<std::string> share_command;
  std::optional<std::string> title;
  bool operator==(const ShareResult&) const = default;
};

// {"shareId","shareUrl","shareCode","receiveCode","shareCommand","title"}, absent ones null.
json::Value share_result_json(const ShareResult& share);

Outcome<ShareResult> parse_share_result(const json::Value& answer);
Outcome<ShareResult> create_share(Cloud115State& state, std::vector<std::string> file_ids);

}  // namespace ovidra::cloud115
