// URL parser: an accepted URL serialises to text that parses back to the same URL, alone and as
// a reference resolved against a base. The input is "<base>\n<reference>", or one URL without a
// newline.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/url/url.h"

namespace {

using ovidra::url::Url;

void check_round_trip(const Url& url) {
  const std::string href = url.href();
  const auto again = ovidra::url::parse_url(href);
  if (!again || again->href() != href) std::abort();
  // The loggable forms must not carry the query or fragment.
  const std::string loggable = url.href_without_query();
  if (loggable.size() > href.size() || href.compare(0, loggable.size(), loggable) != 0) std::abort();
  (void)url.query_pairs();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)ovidra::url::strip_query(input);
  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) {
    if (const auto url = ovidra::url::parse_url(input)) check_round_trip(*url);
    return 0;
  }
  const auto base = ovidra::url::parse_url(input.substr(0, newline));
  if (!base) return 0;
  check_round_trip(*base);
  if (const auto resolved = ovidra::url::parse_url(input.substr(newline + 1), *base)) check_round_trip(*resolved);
  return 0;
}
