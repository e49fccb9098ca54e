#include "common/url/url.h"

namespace ovidra::url {
namespace {

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::optional<std::uint16_t> Url::port_or_default() const { return port_ ? port_ : default_port(scheme_); }

std::string Url::path() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const std::string& segment : path_segments_) out += "/" + segment;
  return out;
}

std::string Url::href_without_query() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) out += ":" + password_;
      out += "@";
    }
    out += *host_;
    if (port_) out += ":" + std::to_string(*port_);
  } else if (!opaque_path_ && path_segments_.size() > 1 && path_segments_.front().empty()) {
    // Keeps "web+demo:/.//x" from reading back as a URL with a host.
    out += "/.";
  }
  return out + path();
}

std::string Url::href() const {
  std::string out = href_without_query();
  if (query_) out += "?" + *query_;
  if (fragment_) out += "#" + *fragment_;
  return out;
}

FormPairs Url::query_pairs() const { return query_ ? form_decode_pairs(*query_) : FormPairs{}; }

void Url::append_query_pair(std::string_view key, std::string_view value) {
  const std::string pair = form_encode_pairs({{std::string(key), std::string(value)}});
  if (!query_ || query_->empty()) {
    query_ = pair;
  } else {
    *query_ += "&" + pair;
  }
}

bool Url::set_scheme(std::string_view scheme) {
  const std::optional<Url> probe = parse_url(std::string(scheme) + "://x");
  if (!probe || probe->scheme_.size() != scheme.size()) return false;
  const std::string& lowered = probe->scheme_;
  if (is_special() != is_special_scheme(lowered)) return false;
  if (lowered == "file" && (!username_.empty() || !password_.empty() || port_)) return false;
  if (scheme_ == "file" && host_ && host_->empty()) return false;
  scheme_ = lowered;
  if (port_ && port_ == default_port(scheme_)) port_.reset();
  return true;
}

std::string_view strip_query(std::string_view url_text) { return url_text.substr(0, url_text.find_first_of("?#")); }

}  // namespace ovidra::url
