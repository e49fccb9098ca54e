// Hidden mode: showing the files the user marked hidden, through the web interface only.
//
// The program keeps no hidden-mode state: the page remembers the choice and passes includeHidden
// to listings and searches. hidden_content_capability says whether a usable web-session cookie
// exists (no request). set_hidden_visibility checks the session first, then (when showing) the
// six-digit safe password, which is never stored or logged and travels only as the form field
// safe_pwd of one POST to "/files/hiddenswitch", sent once; after the service agrees the cached
// hidden-mode listings and searches are dropped. Errors: the cookie lookup's, or
// cloud_hidden_session_unavailable, cloud_hidden_safe_password_invalid, cloud_hidden_request_failed,
// invalid_cloud_response and the sending layer's. Blocking (the switch); task threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_state.h"
#include "common/error/outcome.h"

namespace ovidra::cloud115 {

struct HiddenContentCapability {
  bool available = false;
  std::optional<std::string> reason;  // null when available
};

json::Value hidden_capability_json(const HiddenContentCapability& capability);

// Exactly six bytes, each an ASCII digit; never trimmed.
bool is_valid_safe_password(std::string_view password);

Outcome<HiddenContentCapability> hidden_content_capability(Cloud115State& state);
Outcome<bool> set_hidden_visibility(Cloud115State& state, bool show_hidden,
                                    const std::optional<std::string>& safe_password);

}  // namespace ovidra::cloud115
