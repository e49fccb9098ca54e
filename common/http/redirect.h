// The redirect rule: how a request changes when an answer sends it elsewhere.
//
// 301, 302, 303, 307 and 308 with a Location are followed. 303 turns every method but HEAD into
// GET, and 301 and 302 turn POST into GET, as browsers do; such a GET carries no body. 307 and 308
// keep method and body. When the target's origin (scheme, host, port) differs from the current
// one, Authorization, Cookie and every header marked sensitive are dropped, for this hop and all
// later ones. Pure; any thread.
#pragma once

#include <functional>
#include <string_view>

#include "common/http/request.h"
#include "common/url/url.h"

namespace ovidra::http {

bool is_redirect_status(int status);

bool same_origin(const url::Url& a, const url::Url& b);

// An allow_redirect rule for calls to one service: only targets of the origin of `url` are
// followed (none when `url` is unreadable), so a redirect never carries a query credential or
// the call's answer to another host.
std::function<bool(const url::Url&)> only_to_origin_of(std::string_view url);

// Turns `request`, which was sent to `from` and answered `status`, into the request for `to`.
void follow_redirect(Request& request, int status, const url::Url& from, const url::Url& to);

}  // namespace ovidra::http
