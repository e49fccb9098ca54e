/*
 * Cuts a text at its first colon, so "http:/x" fails for its missing second slash and "//host" for
 * want of a colon.
 */
#include "common/url/web_url.h"

#include "common/text/letter_case.h"

namespace ovidra::url {

bool is_web_scheme(std::string_view scheme) {
  return text::ascii_iequals(scheme, "http") || text::ascii_iequals(scheme, "https");
}

bool is_web_url(std::string_view text) {
  const std::size_t colon = text.find(':');
  return colon != std::string_view::npos && is_web_scheme(text.substr(0, colon)) &&
         text.substr(colon + 1).starts_with("//");
}

}  // namespace ovidra::url
