/*
 * Reads JSON tokens from a text view through one shared position that moves forward only. The
 * public readers skip white space, match a token and report refusal by returning false, with the
 * position possibly left mid-token. Strings are copied run by run, with escapes decoded between
 * runs; numbers are accumulated as sign and magnitude, and floats are only checked for range.
 * Skipping a value dispatches on its first byte and recurses through containers, keeping one key
 * set per nesting depth.
 */
#include "common/json/strict_cursor.h"

#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/json/plain_bytes.h"
#include "common/json/strict_reader.h"
#include "common/text/utf8.h"

namespace ovidra::json {
namespace {

bool is_digit(char byte) { return byte >= '0' && byte <= '9'; }

int hex_value(char byte) {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

// Whether a float's text reads as a finite double, whatever the program's locale.
bool is_finite_double(std::string_view literal) {
  // Plain strtod follows the program's locale, where a decimal comma would end the parse at the
  // dot. The C locale is created once and kept for the life of the process.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  // strtod_l needs a terminated string, which a view into the text is not.
  const std::string copy(literal);
  // Overflow comes back as infinity, so 1e400 is refused, while 1e-400 underflows to a finite
  // value and passes.
  return std::isfinite(strtod_l(copy.c_str(), nullptr, c_locale));
}

constexpr std::uint64_t kNegativeLimit = std::uint64_t{1} << 63;

}  // namespace

void StrictCursor::skip_white_space() {
  while (at_ < text_.size()) {
    const char byte = text_[at_];
    if (byte != ' ' && byte != '\t' && byte != '\n' && byte != '\r') return;
    ++at_;
  }
}

bool StrictCursor::take(char byte) {
  if (!next_is(byte)) return false;
  ++at_;
  return true;
}

bool StrictCursor::next_is(char byte) {
  skip_white_space();
  return at_ < text_.size() && text_[at_] == byte;
}

bool StrictCursor::at_end() {
  skip_white_space();
  return at_ == text_.size();
}

bool StrictCursor::read_literal(std::string_view word) {
  skip_white_space();
  // substr shortens near the end of the text, so a cut-off word compares unequal instead of
  // reading past it. What follows the word is left to the caller's next token: "nullx" passes
  // here.
  if (text_.substr(at_, word.size()) != word) return false;
  at_ += word.size();
  return true;
}

bool StrictCursor::read_null() { return read_literal("null"); }

bool StrictCursor::read_boolean(bool& out) {
  if (next_is('t')) return read_literal("true") && (out = true, true);
  return read_literal("false") && (out = false, true);
}

bool StrictCursor::read_string(std::string& out) {
  if (!take('"')) return false;
  out.clear();
  std::size_t run = at_;
  bool wide = false;
  // Appends the bytes since `run`; a run with bytes above ASCII must be valid UTF-8.
  const auto flush = [&] {
    const std::string_view bytes = text_.substr(run, at_ - run);
    // Checking run by run is enough: runs end only at a quote or backslash, and those ASCII bytes
    // cannot lie inside a valid multi-byte sequence.
    if (wide && !text::is_valid_utf8(bytes)) return false;
    out.append(bytes);
    wide = false;
    return true;
  };
  while (at_ < text_.size()) {
    at_ += plain_prefix(text_.substr(at_));
    // Takes up to eight bytes singly, then retries the fast skip. An escape may carry the position
    // past `stop`, which simply ends this loop.
    for (const std::size_t stop = std::min(at_ + 8, text_.size()); at_ < stop;) {
      const auto byte = static_cast<unsigned char>(text_[at_]);
      if (byte == '"') {
        if (!flush()) return false;
        ++at_;
        return true;
      }
      if (byte == '\\') {
        if (!flush()) return false;
        ++at_;
        if (!read_escape(out)) return false;
        run = at_;
        continue;
      }
      if (byte < 0x20) return false;
      if (byte >= 0x80) wide = true;
      ++at_;
    }
  }
  return false;
}

bool StrictCursor::read_escape(std::string& out) {
  if (at_ >= text_.size()) return false;
  const char kind = text_[at_++];
  switch (kind) {
    case '"':
    case '\\':
    case '/':
      out += kind;
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u':
      break;
    default:
      return false;
  }
  const auto unit = [&]() -> long {
    if (text_.size() - at_ < 4) return -1;
    long value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(text_[at_ + static_cast<std::size_t>(i)]);
      if (digit < 0) return -1;
      value = value * 16 + digit;
    }
    at_ += 4;
    return value;
  };
  long scalar = unit();
  if (scalar < 0 || (scalar >= 0xDC00 && scalar <= 0xDFFF)) return false;
  if (scalar >= 0xD800 && scalar <= 0xDBFF) {
    if (text_.substr(at_, 2) != "\\u") return false;
    at_ += 2;
    const long low = unit();
    if (low < 0xDC00 || low > 0xDFFF) return false;
    // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    scalar = 0x10000 + ((scalar - 0xD800) << 10) + (low - 0xDC00);
  }
  text::append_utf8(out, static_cast<char32_t>(scalar));
  return true;
}

bool StrictCursor::read_number(Integer& integer, bool& whole) {
  skip_white_space();
  const std::size_t start = at_;
  integer = {};
  whole = true;
  if (at_ < text_.size() && text_[at_] == '-') {
    integer.negative = true;
    ++at_;
  }
  if (at_ >= text_.size() || !is_digit(text_[at_])) return false;
  bool overflow = false;
  // A leading zero stands alone: "01" reads as 0 and leaves the 1, which no following token
  // accepts.
  if (text_[at_] == '0') {
    ++at_;
  } else {
    while (at_ < text_.size() && is_digit(text_[at_])) {
      const auto digit = static_cast<std::uint64_t>(text_[at_] - '0');
      // Only flagged, since a fraction or exponent may still follow and make this a float, where
      // the magnitude is not used. With 1844674407370955161 so far, a 5 still fits and a 6
      // overflows.
      if (integer.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      integer.magnitude = integer.magnitude * 10 + digit;
      ++at_;
    }
  }
  const auto digits = [&] {
    const std::size_t first = at_;
    while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
    return at_ > first;
  };
  if (at_ < text_.size() && text_[at_] == '.') {
    whole = false;
    ++at_;
    if (!digits()) return false;
  }
  if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
    whole = false;
    ++at_;
    if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
    if (!digits()) return false;
  }
  if (!whole) return is_finite_double(text_.substr(start, at_ - start));
  return !overflow && (!integer.negative || integer.magnitude <= kNegativeLimit);
}

bool StrictCursor::read_integer(Integer& out) {
  bool whole = false;
  return read_number(out, whole) && whole;
}

bool StrictCursor::skip_value(std::size_t depth) {
  skip_white_space();
  if (at_ >= text_.size()) return false;
  switch (text_[at_]) {
    case '"':
      return read_string(scratch_);
    case '{':
      return skip_container('}', depth);
    case '[':
      return skip_container(']', depth);
    case 't':
      return read_literal("true");
    case 'f':
      return read_literal("false");
    case 'n':
      return read_literal("null");
    default: {
      Integer integer;
      bool whole = false;
      return read_number(integer, whole);
    }
  }
}

bool StrictCursor::skip_container(char close, std::size_t depth) {
  // Also bounds the recursion between skip_value and this method.
  if (depth >= kMaxDepth) return false;
  ++at_;
  if (take(close)) return true;
  const bool object = close == '}';
  if (object) {
    // Nested objects may grow this vector and move its elements, so the set is indexed afresh each
    // time, not held by reference.
    if (keys_.size() <= depth) keys_.resize(depth + 1);
    keys_[depth].clear();
  }
  while (true) {
    if (object) {
      std::string key;
      if (!read_string(key) || !keys_[depth].add(key) || !take(':')) return false;
    }
    // After a comma another element is required, so "[1,]" fails here on the bracket.
    if (!skip_value(depth + 1)) return false;
    if (take(close)) return true;
    if (!take(',')) return false;
  }
}

}  // namespace ovidra::json
