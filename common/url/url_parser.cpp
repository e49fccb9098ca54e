// The URL standard's basic URL parser, without state overrides (we never edit a URL through
// it). It walks the input byte by byte: every delimiter is ASCII, and non-ASCII bytes are always
// percent-encoded, so bytes give the same result as code points once the input is valid UTF-8.
#include <string>

#include "common/text/letter_case.h"
#include "common/text/utf8.h"
#include "common/url/host.h"
#include "common/url/percent_encoding.h"
#include "common/url/url.h"

namespace ovidra::url {
namespace {

constexpr int kEnd = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

bool scheme_is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  return text.size() == 2 || std::string_view("/\\?#").find(text[2]) != std::string_view::npos;
}

bool is_single_dot(std::string_view segment) { return segment == "." || text::ascii_iequals(segment, "%2e"); }

bool is_double_dot(std::string_view segment) {
  return segment == ".." || text::ascii_iequals(segment, ".%2e") || text::ascii_iequals(segment, "%2e.") ||
         text::ascii_iequals(segment, "%2e%2e");
}

void append_encoded_byte(std::string& out, int c, EncodeSet set) {
  const char byte = static_cast<char>(c);
  append_percent_encoded(out, std::string_view(&byte, 1), set);
}

// Leading and trailing C0 controls and spaces go; tabs and line breaks go wherever they are.
std::string preprocess(std::string_view input) {
  const std::string valid = text::lossy_utf8(input);
  std::size_t start = 0;
  std::size_t end = valid.size();
  while (start < end && static_cast<unsigned char>(valid[start]) <= 0x20) ++start;
  while (end > start && static_cast<unsigned char>(valid[end - 1]) <= 0x20) --end;
  std::string out;
  for (std::size_t i = start; i < end; ++i) {
    if (valid[i] != '\t' && valid[i] != '\n' && valid[i] != '\r') out.push_back(valid[i]);
  }
  return out;
}

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

}  // namespace

class UrlParser {
 public:
  UrlParser(std::string_view input, const Url* base) : input_(preprocess(input)), base_(base) {}

  std::optional<Url> run() {
    for (;; ++at_) {
      if (!step(current())) return std::nullopt;
      if (at_ >= static_cast<std::ptrdiff_t>(input_.size())) break;
    }
    return url_;
  }

 private:
  int current() const {
    return at_ >= 0 && at_ < static_cast<std::ptrdiff_t>(input_.size()) ? static_cast<unsigned char>(input_[at_])
                                                                        : kEnd;
  }
  std::string_view remaining() const {
    const auto next = static_cast<std::size_t>(at_ + 1);
    return next < input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }
  std::string_view rest_from_here() const {
    const auto here = static_cast<std::size_t>(at_);
    return here < input_.size() ? std::string_view(input_).substr(here) : std::string_view();
  }
  bool special() const { return scheme_is_special(url_.scheme_); }
  bool ends_component(int c) const { return c == kEnd || c == '/' || c == '?' || c == '#' || (special() && c == '\\'); }
  bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }

  void shorten_path() {
    auto& path = url_.path_segments_;
    if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  }

  void copy_authority_from_base() {
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }

  bool step(int c) {
    switch (state_) {
      case State::kSchemeStart:
        return scheme_start(c);
      case State::kScheme:
        return scheme(c);
      case State::kNoScheme:
        return no_scheme(c);
      case State::kSpecialRelativeOrAuthority:
        return authority_slashes(c, State::kRelative);
      case State::kPathOrAuthority:
        return path_or_authority(c);
      case State::kRelative:
        return relative(c);
      case State::kRelativeSlash:
        return relative_slash(c);
      case State::kSpecialAuthoritySlashes:
        return authority_slashes(c, State::kSpecialAuthorityIgnoreSlashes);
      case State::kSpecialAuthorityIgnoreSlashes:
        return special_authority_ignore_slashes(c);
      case State::kAuthority:
        return authority(c);
      case State::kHost:
        return host(c);
      case State::kPort:
        return port(c);
      case State::kFile:
        return file(c);
      case State::kFileSlash:
        return file_slash(c);
      case State::kFileHost:
        return file_host(c);
      case State::kPathStart:
        return path_start(c);
      case State::kPath:
        return path(c);
      case State::kOpaquePath:
        return opaque_path(c);
      case State::kQuery:
        return query(c);
      case State::kFragment:
        return fragment(c);
    }
    return false;
  }

  void go(State next) { state_ = next; }
  void reconsume(State next) {
    state_ = next;
    --at_;
  }

  void start_query() {
    url_.query_ = "";
    go(State::kQuery);
  }
  void start_fragment() {
    url_.fragment_ = "";
    go(State::kFragment);
  }
  // "?" starts the query and "#" the fragment; true when `c` was one of them.
  bool starts_query_or_fragment(int c) {
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else {
      return false;
    }
    return true;
  }

  // The base's path and query carry over to a relative input; true when the input goes on with a
  // path of its own, which drops the base's query.
  bool inherit_base_path(int c) {
    url_.path_segments_ = base_->path_segments_;
    url_.query_ = base_->query_;
    if (c == kEnd || starts_query_or_fragment(c)) return false;
    url_.query_.reset();
    return true;
  }

  bool scheme_start(int c) {
    if (is_alpha(c)) {
      buffer_.push_back(lower(c));
      go(State::kScheme);
    } else {
      reconsume(State::kNoScheme);
    }
    return true;
  }

  bool scheme(int c) {
    if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_.push_back(lower(c));
      return true;
    }
    if (c != ':') {
      buffer_.clear();
      at_ = -1;
      go(State::kNoScheme);
      return true;
    }
    url_.scheme_ = std::move(buffer_);
    buffer_.clear();
    if (url_.scheme_ == "file") {
      go(State::kFile);
    } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
      go(State::kSpecialRelativeOrAuthority);
    } else if (special()) {
      go(State::kSpecialAuthoritySlashes);
    } else if (remaining().starts_with('/')) {
      go(State::kPathOrAuthority);
      ++at_;
    } else {
      url_.opaque_path_ = "";
      go(State::kOpaquePath);
    }
    return true;
  }

  bool no_scheme(int c) {
    if (!base_ || (base_->opaque_path_ && c != '#')) return false;
    if (base_->opaque_path_) {
      url_.scheme_ = base_->scheme_;
      url_.opaque_path_ = base_->opaque_path_;
      url_.query_ = base_->query_;
      start_fragment();
      return true;
    }
    reconsume(base_->scheme_ == "file" ? State::kFile : State::kRelative);
    return true;
  }

  // "//" leads to the authority; anything else is read again in `otherwise`.
  bool authority_slashes(int c, State otherwise) {
    if (c == '/' && remaining().starts_with('/')) {
      go(State::kSpecialAuthorityIgnoreSlashes);
      ++at_;
    } else {
      reconsume(otherwise);
    }
    return true;
  }

  bool path_or_authority(int c) {
    if (c == '/') {
      go(State::kAuthority);
    } else {
      reconsume(State::kPath);
    }
    return true;
  }

  bool relative(int c) {
    url_.scheme_ = base_->scheme_;
    if (is_slash(c)) {
      go(State::kRelativeSlash);
      return true;
    }
    copy_authority_from_base();
    if (inherit_base_path(c)) {
      shorten_path();
      reconsume(State::kPath);
    }
    return true;
  }

  bool relative_slash(int c) {
    if (special() && (c == '/' || c == '\\')) {
      go(State::kSpecialAuthorityIgnoreSlashes);
    } else if (c == '/') {
      go(State::kAuthority);
    } else {
      copy_authority_from_base();
      reconsume(State::kPath);
    }
    return true;
  }

  bool special_authority_ignore_slashes(int c) {
    if (c != '/' && c != '\\') reconsume(State::kAuthority);
    return true;
  }

  bool authority(int c) {
    if (c == '@') {
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (char b : buffer_) {
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_encoded_byte(password_token_seen_ ? url_.password_ : url_.username_, b, EncodeSet::userinfo);
      }
      buffer_.clear();
      return true;
    }
    if (ends_component(c)) {
      if (at_sign_seen_ && buffer_.empty()) return false;
      at_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      go(State::kHost);
      return true;
    }
    buffer_.push_back(static_cast<char>(c));
    return true;
  }

  bool host(int c) {
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return false;
      if (!take_host()) return false;
      go(State::kPort);
      return true;
    }
    if (ends_component(c)) {
      --at_;
      if (special() && buffer_.empty()) return false;
      if (!take_host()) return false;
      go(State::kPathStart);
      return true;
    }
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_.push_back(static_cast<char>(c));
    return true;
  }

  bool take_host() {
    std::optional<std::string> parsed = parse_host(buffer_, special() ? HostKind::kSpecial : HostKind::kOpaque);
    if (!parsed) return false;
    url_.host_ = std::move(parsed);
    buffer_.clear();
    return true;
  }

  bool port(int c) {
    if (is_digit(c)) {
      buffer_.push_back(static_cast<char>(c));
      return true;
    }
    if (!ends_component(c)) return false;
    if (!buffer_.empty()) {
      unsigned long value = 0;
      for (char digit : buffer_) {
        value = value * 10 + static_cast<unsigned long>(digit - '0');
        if (value > 65535) return false;
      }
      const auto number = static_cast<std::uint16_t>(value);
      if (number == default_port(url_.scheme_)) {
        url_.port_.reset();
      } else {
        url_.port_ = number;
      }
      buffer_.clear();
    }
    reconsume(State::kPathStart);
    return true;
  }

  bool file(int c) {
    url_.scheme_ = "file";
    url_.host_ = "";
    if (c == '/' || c == '\\') {
      go(State::kFileSlash);
      return true;
    }
    if (!base_ || base_->scheme_ != "file") {
      reconsume(State::kPath);
      return true;
    }
    url_.host_ = base_->host_;
    if (inherit_base_path(c)) {
      if (starts_with_windows_drive_letter(rest_from_here())) {
        url_.path_segments_.clear();
      } else {
        shorten_path();
      }
      reconsume(State::kPath);
    }
    return true;
  }

  bool file_slash(int c) {
    if (c == '/' || c == '\\') {
      go(State::kFileHost);
      return true;
    }
    if (base_ && base_->scheme_ == "file") {
      url_.host_ = base_->host_;
      if (!starts_with_windows_drive_letter(rest_from_here()) && !base_->path_segments_.empty() &&
          is_normalized_windows_drive_letter(base_->path_segments_.front())) {
        url_.path_segments_.push_back(base_->path_segments_.front());
      }
    }
    reconsume(State::kPath);
    return true;
  }

  bool file_host(int c) {
    if (!(c == kEnd || c == '/' || c == '\\' || c == '?' || c == '#')) {
      buffer_.push_back(static_cast<char>(c));
      return true;
    }
    --at_;
    if (is_windows_drive_letter(buffer_)) {
      go(State::kPath);
      return true;
    }
    if (buffer_.empty()) {
      url_.host_ = "";
      go(State::kPathStart);
      return true;
    }
    if (!take_host()) return false;
    if (url_.host_ == "localhost") url_.host_ = "";
    go(State::kPathStart);
    return true;
  }

  bool path_start(int c) {
    if (!special() && (c == kEnd || starts_query_or_fragment(c))) return true;
    if (is_slash(c)) {
      go(State::kPath);
    } else {
      reconsume(State::kPath);
    }
    return true;
  }

  bool path(int c) {
    if (!(c == kEnd || is_slash(c) || c == '?' || c == '#')) {
      append_encoded_byte(buffer_, c, EncodeSet::kPath);
      return true;
    }
    auto& segments = url_.path_segments_;
    if (is_double_dot(buffer_)) {
      shorten_path();
      if (!is_slash(c)) segments.emplace_back();
    } else if (is_single_dot(buffer_)) {
      if (!is_slash(c)) segments.emplace_back();
    } else {
      if (url_.scheme_ == "file" && segments.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      segments.push_back(buffer_);
    }
    buffer_.clear();
    starts_query_or_fragment(c);
    return true;
  }

  bool opaque_path(int c) {
    if (c != kEnd && !starts_query_or_fragment(c)) append_encoded_byte(*url_.opaque_path_, c, EncodeSet::kC0Control);
    return true;
  }

  bool query(int c) {
    if (c != '#' && c != kEnd) {
      buffer_.push_back(static_cast<char>(c));
      return true;
    }
    append_percent_encoded(*url_.query_, buffer_, special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
    buffer_.clear();
    if (c == '#') start_fragment();
    return true;
  }

  bool fragment(int c) {
    if (c != kEnd) append_encoded_byte(*url_.fragment_, c, EncodeSet::kFragment);
    return true;
  }

  std::string input_;
  const Url* base_;
  Url url_;
  State state_ = State::kSchemeStart;
  std::ptrdiff_t at_ = 0;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool password_token_seen_ = false;
  bool inside_brackets_ = false;
};

std::optional<Url> parse_url(std::string_view input) { return UrlParser(input, nullptr).run(); }

std::optional<Url> parse_url(std::string_view input, const Url& base) { return UrlParser(input, &base).run(); }

}  // namespace ovidra::url
