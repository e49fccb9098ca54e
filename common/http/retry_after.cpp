/*
 * Sorts a response's Retry-After header into absent, seconds or unreadable. The character check
 * runs on the value before it is trimmed, so a control byte anywhere makes the header absent,
 * while an empty value passes that check and ends as unreadable.
 */
#include "common/http/retry_after.h"

#include <optional>
#include <string>
#include <string_view>

#include "common/text/integer_text.h"
#include "common/text/white_space.h"

namespace ovidra::http {
namespace {

bool is_visible_ascii(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return false;
  }
  return true;
}

}  // namespace

RetryAfter read_retry_after(const Response& response) {
  const std::optional<std::string> header = response.header("retry-after");
  if (!header || !is_visible_ascii(*header)) return {};
  const std::optional<std::uint64_t> seconds =
      text::parse_integer<std::uint64_t>(text::trim(*header), {.plus_sign = true});
  if (!seconds) return {RetryAfter::Kind::kUnreadable, 0};
  return {RetryAfter::Kind::kSeconds, *seconds};
}

}  // namespace ovidra::http
