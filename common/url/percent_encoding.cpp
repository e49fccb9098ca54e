/*
 * Writes bytes as %XX escapes and reads them back. Encoding asks for each byte whether the chosen
 * set escapes it, while percent_encode uses its own short list of bytes to keep. Both decoders
 * find escapes through escape_at and differ only when one is malformed: the strict one gives up
 * and the lenient one keeps the "%". Everything works on single bytes, so decoded output need not
 * be valid UTF-8.
 */
#include "common/url/percent_encoding.h"

namespace ovidra::url {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool is_ascii_alphanumeric(unsigned char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}

bool is_unreserved(unsigned char byte) {
  return is_ascii_alphanumeric(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

bool contains(std::string_view set, unsigned char byte) {
  return set.find(static_cast<char>(byte)) != std::string_view::npos;
}

void append_escape(std::string& out, unsigned char byte) {
  out.push_back('%');
  out.push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 0xF]);
}

// The byte the escape at `at` stands for; nothing when there is no well-formed escape there.
std::optional<char> escape_at(std::string_view text, std::size_t at) {
  // Both digits must lie inside the text: "%4" at the end is not an escape.
  if (text[at] != '%' || at + 2 >= text.size()) return std::nullopt;
  const std::optional<unsigned> high = hex_digit_value(text[at + 1]);
  const std::optional<unsigned> low = hex_digit_value(text[at + 2]);
  if (!high || !low) return std::nullopt;
  return static_cast<char>(*high * 16 + *low);
}

}  // namespace

std::optional<unsigned> hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

bool in_encode_set(unsigned char byte, EncodeSet set) {
  // Controls, DEL and non-ASCII bytes are escaped in each set, so the lists below name only
  // printable characters.
  if (byte < 0x20 || byte > 0x7E) return true;
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return contains(" \"<>`", byte);
    case EncodeSet::kQuery:
      return contains(" \"#<>", byte);
    case EncodeSet::kSpecialQuery:
      return contains(" \"#<>'", byte);
    case EncodeSet::kPath:
      // "%" is absent here, so escapes already in a path survive; path_segment includes it.
      return contains(" \"#<>?`{}", byte);
    case EncodeSet::path_segment:
      return contains(" \"#<>?`{}/%", byte);
    case EncodeSet::userinfo:
      return contains(" \"#<>?`{}/:;=@[\\]^|", byte);
    case EncodeSet::component:
      return contains(" \"#<>?`{}/:;=@[\\]^|$%&+,", byte);
    case EncodeSet::form:
      return contains(" \"#<>?`{}/:;=@[\\]^|$%&+,!'()~", byte);
  }
  return true;
}

void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (in_encode_set(byte, set)) {
      append_escape(out, byte);
    } else {
      out.push_back(c);
    }
  }
}

// Stricter than the component set: "!" becomes %21 here but would stay as it is there.
std::string percent_encode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      out.push_back(c);
    } else {
      append_escape(out, byte);
    }
  }
  return out;
}

// Takes raw text: "a/b" becomes "a%2Fb" and stays one segment, while "%20" would become "%2520".
std::string encode_path_segment(std::string_view bytes) {
  std::string out;
  append_percent_encoded(out, bytes, EncodeSet::path_segment);
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  // Enough for any input, since decoding never makes the text longer.
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '%') {
      out.push_back(text[at]);
      continue;
    }
    const std::optional<char> byte = escape_at(text, at);
    if (!byte) return std::nullopt;
    out.push_back(*byte);
    // Skips the two digits; the loop's own step passes the "%". Decoded bytes are not looked at
    // again, so "%2541" gives "%41".
    at += 2;
  }
  return out;
}

std::string percent_decode_lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    const std::optional<char> byte = escape_at(text, at);
    if (!byte) {
      // Only this one character is copied, so a valid escape right after a stray "%" is still
      // decoded: "%%41" gives "%A".
      out.push_back(text[at]);
      continue;
    }
    out.push_back(*byte);
    at += 2;
  }
  return out;
}

}  // namespace ovidra::url
