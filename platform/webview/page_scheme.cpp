// The app scheme: the embedded page, with the security policy and a fresh nonce per HTML load.
#include <string_view>

#include "common/url/percent_encoding.h"
#include "platform/webview/application_parts.h"
#include "platform/webview/content_policy.h"
#include "platform/webview/mime_types.h"
#include "platform/webview/scheme_response.h"

namespace ovidra::webview {

// Each path through here finishes the request exactly once: 400 for a path that can't be decoded,
// 404 for no page or no such asset, 500 without a nonce, otherwise 200.
void serve_page(ApplicationParts& parts, WebKitURISchemeRequest* request) {
  const EmbeddedAssets* page = parts.config.page;
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  auto path = url::percent_decode(raw_path && raw_path[0] ? raw_path : "/");
  if (!path) return finish_request(request, text_response(HttpStatus::kBadRequest, "bad path"));
  // Compared after decoding, so a null path, an empty one, "/" and "%2F" all load the index page.
  if (*path == "/") path = "/index.html";
  auto contents = page ? page->read(*path) : std::nullopt;
  if (!contents) return finish_request(request, text_response(HttpStatus::kNotFound, "not found: " + *path));

  SchemeResponse response{HttpStatus::kOk, content_type_for(*path), std::move(*contents), {}};
  std::string nonce;
  // The nonce stamped into the HTML must be the one named in the policy header, or WebKit would
  // refuse the stamped elements. Other content types leave it empty.
  if (response.content_type.starts_with("text/html")) {
    auto fresh = new_nonce();
    if (!fresh)
      return finish_request(request,
                            text_response(HttpStatus::kInternalServerError, "no nonce could be made for the page"));
    nonce = *fresh;
    response.body = stamp_nonce(response.body, nonce);
  }
  response.headers.emplace_back("Content-Security-Policy", csp_header(parts.config.security, nonce));
  response.headers.emplace_back("Cache-Control", "no-cache");
  finish_request(request, response);
}

}  // namespace ovidra::webview
