/*
 * One page load needs one nonce in two places: csp_header() announces it and stamp_nonce() writes
 * it into the HTML. If the two got different values, the browser would block the stamped scripts.
 * The HTML is scanned as text in a single pass, not parsed, and whatever is not a placeholder or a
 * script tag is copied unchanged.
 */
#include "platform/webview/content_policy.h"

#include <cctype>

#include "common/hash/base64.h"
#include "common/hash/secure_random.h"
#include "common/text/letter_case.h"

namespace ovidra::webview {
namespace {

// 128 random bits per page load.
constexpr std::size_t kNonceBytes = 16;

bool starts_with_ci(std::string_view text, std::size_t at, std::string_view word) {
  return at + word.size() <= text.size() && text::ascii_iequals(text.substr(at, word.size()), word);
}

// A match needs white space before the name and a delimiter after it, so looking for "src" passes
// over both "data-src" and "srcset". The loop bound keeps the character after the name inside the
// tag.
bool has_attribute(std::string_view tag, std::string_view name) {
  for (std::size_t i = 1; i + name.size() < tag.size(); ++i) {
    if (!std::isspace(static_cast<unsigned char>(tag[i - 1]))) continue;
    if (!starts_with_ci(tag, i, name)) continue;
    const char next = tag[i + name.size()];
    if (next == '=' || std::isspace(static_cast<unsigned char>(next)) || next == '>' || next == '/') return true;
  }
  return false;
}

}  // namespace

std::string csp_header(const SecurityConfig& security, std::string_view nonce) {
  std::string text;
  for (const auto& directive : security.csp) {
    if (!text.empty()) text += "; ";
    text += directive.name;
    for (const auto& source : directive.sources) text += " " + source;
    // The nonce goes only into directives the configuration lists; none is added for it.
    if (!nonce.empty() && (directive.name == "script-src" || directive.name == "style-src")) {
      text += " 'nonce-" + std::string(nonce) + "'";
    }
  }
  return text;
}

std::optional<std::string> new_nonce() {
  auto bytes = hash::secure_random_bytes(kNonceBytes);
  if (!bytes) return std::nullopt;
  return hash::base64_encode(*bytes);
}

std::string stamp_nonce(std::string_view html, std::string_view nonce) {
  std::string out;
  out.reserve(html.size() + 64);
  std::size_t i = 0;
  while (i < html.size()) {
    if (html.compare(i, kNoncePlaceholder.size(), kNoncePlaceholder) == 0) {
      out += nonce;
      i += kNoncePlaceholder.size();
      continue;
    }
    // "<script" is 7 characters, so html[i + 7] is the one that ends the tag name; testing it
    // keeps out names such as "<scripts>".
    const bool script_tag = html[i] == '<' && starts_with_ci(html, i + 1, "script") && i + 7 < html.size() &&
                            (std::isspace(static_cast<unsigned char>(html[i + 7])) || html[i + 7] == '>');
    if (!script_tag) {
      out += html[i++];
      continue;
    }
    const std::size_t end = html.find('>', i);
    if (end == std::string_view::npos) {
      out.append(html.substr(i));
      break;
    }
    const std::string_view tag = html.substr(i, end - i + 1);
    out.append(html.substr(i, 7));
    // The attribute goes in right after the tag name: <script src="/a.js"> becomes <script
    // nonce="N" src="/a.js">. Only those 7 characters are skipped, so the rest of the tag passes
    // through the loop and a placeholder inside it is still replaced.
    if (has_attribute(tag, "src") && !has_attribute(tag, "nonce")) out += " nonce=\"" + std::string(nonce) + "\"";
    i += 7;
  }
  return out;
}

}  // namespace ovidra::webview
