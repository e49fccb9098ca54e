// Url: an absolute URL parsed by the URL standard's rules (the way browsers read URLs).
//
// parse_url accepts an absolute URL, or a relative reference resolved against a base URL
// (playlist entries, redirects). It refuses what the standard calls a failure: no scheme and no
// base, a special URL (http, https, ws, wss, ftp, file) without a host where one is required,
// a bad host (see host.h), a port that is not a number or exceeds 65535. The result is
// canonical: scheme and domain lower-cased, default port dropped, "." and ".." segments
// resolved, characters outside each component's set percent-encoded. href() is the standard
// serialisation; parse_url(u.href()) gives u back.
//
// Never log href() of a signed URL: log href_without_query() or strip_query() of the text.
// A Url is a plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/url/form_encoding.h"

namespace ovidra::url {

class Url {
 public:
  const std::string& scheme() const { return scheme_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  // Serialised host: a domain, "1.2.3.4", "[::1]", an opaque host, or "" (as in file:///x).
  // Nothing for URLs without an authority (mailto:x, data:...).
  const std::optional<std::string>& host() const { return host_; }
  // The explicit port; nothing when absent or equal to the scheme's default.
  std::optional<std::uint16_t> port() const { return port_; }
  // The explicit port, else the scheme's default; nothing for schemes without one.
  std::optional<std::uint16_t> port_or_default() const;
  // "/a/b" for hierarchical URLs, the opaque text for others ("x" of mailto:x).
  std::string path() const;
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool is_special() const;

  std::string href() const;
  // href() without "?query" and "#fragment": what may appear in logs.
  std::string href_without_query() const;

  // The query read as form pairs (see form_encoding.h); empty without a query.
  FormPairs query_pairs() const;
  // Appends key=value, form-encoded, after the pairs already there; the rest stays as it was.
  void append_query_pair(std::string_view key, std::string_view value);
  // Changes the scheme where the standard allows it (special to special, and not to "file"
  // while there are credentials or a port); a port equal to the new default is dropped.
  bool set_scheme(std::string_view scheme);

  bool operator==(const Url& other) const { return href() == other.href(); }

 private:
  friend class UrlParser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::vector<std::string> path_segments_;
  std::optional<std::string> opaque_path_;  // set for URLs like mailto:x whose path is one text
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

std::optional<Url> parse_url(std::string_view input);
std::optional<Url> parse_url(std::string_view input, const Url& base);

// The scheme's default port (http 80, https 443, ws 80, wss 443, ftp 21), else nothing.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The text up to its first "?" or "#": a URL safe to log even when it does not parse.
std::string_view strip_query(std::string_view url_text);

}  // namespace ovidra::url
