/*
 * Rewrites a request in place for its next hop and supplies the origin and status tests around
 * that step. Credentials are erased from the request itself, so a later hop back to the first
 * origin does not regain them.
 */
#include "common/http/redirect.h"

#include <strings.h>

#include <algorithm>
#include <optional>
#include <string_view>

namespace ovidra::http {
namespace {

bool name_is(const Header& header, std::string_view name) {
  // Equal lengths are required first, so a name that merely starts alike does not match.
  return header.name.size() == name.size() && strncasecmp(header.name.data(), name.data(), name.size()) == 0;
}

bool is_credential(const Header& header) {
  return header.sensitive || name_is(header, "Authorization") || name_is(header, "Cookie");
}

bool turns_into_get(int status, const std::string& method) {
  // False for GET too, so its headers stay as they are; likewise a 302 on PUT keeps PUT and its
  // body.
  if (status == 303) return method != "HEAD" && method != "GET";
  return (status == 301 || status == 302) && method == "POST";
}

void drop_body(Request& request) {
  request.method = "GET";
  request.body.clear();
  request.content_type.clear();
  request.parts.clear();
  std::erase_if(request.headers, [](const Header& header) {
    return name_is(header, "Content-Type") || name_is(header, "Content-Length");
  });
}

}  // namespace

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool same_origin(const url::Url& a, const url::Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port_or_default() == b.port_or_default();
}

std::function<bool(const url::Url&)> only_to_origin_of(std::string_view url) {
  std::optional<url::Url> origin = url::parse_url(url);
  // The returned function owns the parsed origin, so the text behind `url` need not outlive this
  // call.
  return [origin = std::move(origin)](const url::Url& target) { return origin && same_origin(*origin, target); };
}

void follow_redirect(Request& request, int status, const url::Url& from, const url::Url& to) {
  if (turns_into_get(status, request.method)) drop_body(request);
  if (!same_origin(from, to)) std::erase_if(request.headers, is_credential);
  request.url = to.href();
}

}  // namespace ovidra::http
