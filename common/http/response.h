// Response: what the last hop of an exchange answered, whatever its status.
//
// `headers` are those of the final response only (not of redirects or interim 1xx answers), in
// arrival order, names as sent and values trimmed. `body` is empty when the request streamed its
// body to on_chunk. `url` is the URL that answered, after redirects.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovidra::http {

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string url;

  // First value of a header, matched case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
  bool is_success() const { return status >= 200 && status <= 299; }
};

}  // namespace ovidra::http
