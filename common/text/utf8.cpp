/*
 * Walks UTF-8 text one unit at a time, where a unit is a scalar value or a run of invalid bytes.
 * decode_scalar does the decoding, and the functions that check, repair, count, cut or convert
 * text advance by the length it reports. That length is at least 1, so their loops end on any
 * input, and they agree on where units begin. append_utf8 is the opposite direction and also
 * supplies the replacement bytes for lossy_utf8.
 */
#include "common/text/utf8.h"

#include <algorithm>

namespace ovidra::text {
namespace {

struct ByteRange {
  unsigned char low;
  unsigned char high;
};

constexpr ByteRange kContinuation{0x80, 0xBF};

// The well-formed sequences of the Unicode standard (table 3-7): the allowed range of the
// second byte depends on the lead byte; later bytes are plain continuation bytes.
struct LeadRule {
  std::size_t length;
  ByteRange second;
};

// The narrowed second-byte ranges shut out overlong forms (E0, F0), surrogates (ED) and values
// above U+10FFFF (F4). Length 0 means the byte cannot start a sequence: 80-C1 and F5-FF.
LeadRule lead_rule(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, kContinuation};
  if (lead == 0xE0) return {3, {0xA0, 0xBF}};
  // Must come before the E1-EF test, which includes ED and would let surrogates through.
  if (lead == 0xED) return {3, {0x80, 0x9F}};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, kContinuation};
  if (lead == 0xF0) return {4, {0x90, 0xBF}};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, kContinuation};
  if (lead == 0xF4) return {4, {0x80, 0x8F}};
  return {0, kContinuation};
}

bool in_range(unsigned char byte, ByteRange range) { return byte >= range.low && byte <= range.high; }

char32_t lead_bits(unsigned char lead, std::size_t length) {
  switch (length) {
    case 2:
      return lead & 0x1F;
    case 3:
      return lead & 0x0F;
    default:
      return lead & 0x07;
  }
}

}  // namespace

// Collects six bits from each continuation byte. For E4 B8 AD the value goes 0x4, 0x138, 0x4E2D.
DecodedScalar decode_scalar(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1, true};
  const LeadRule rule = lead_rule(lead);
  if (rule.length == 0) return {kReplacementCharacter, 1, false};

  char32_t value = lead_bits(lead, rule.length);
  for (std::size_t i = 1; i < rule.length; ++i) {
    if (at + i >= text.size()) return {kReplacementCharacter, i, false};
    const auto byte = static_cast<unsigned char>(text[at + i]);
    // The length i leaves out the byte that failed, so decoding resumes there: E4 B8 78 gives one
    // invalid unit of two bytes, then "x".
    if (!in_range(byte, i == 1 ? rule.second : kContinuation)) return {kReplacementCharacter, i, false};
    value = (value << 6) | (byte & 0x3F);
  }
  return {value, rule.length, true};
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {  // most text is ASCII: no decoding for it
      ++at;
      continue;
    }
    const DecodedScalar unit = decode_scalar(text, at);
    // Tests the flag and not the value, since U+FFFD may also stand in the text as a valid
    // character.
    if (!unit.valid) return false;
    at += unit.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  // Only a first guess: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const DecodedScalar unit = decode_scalar(text, at);
    if (unit.valid) {
      out.append(text.substr(at, unit.length));
    } else {
      append_utf8(out, kReplacementCharacter);
    }
    at += unit.length;
  }
  return out;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) at += decode_scalar(text, at).length;
  return count;
}

// The result is a view into the caller's buffer. An invalid unit is kept or dropped whole, just
// like a character.
std::string_view truncate_to_bytes(std::string_view text, std::size_t max_bytes) {
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t next = end + decode_scalar(text, end).length;
    if (next > max_bytes) break;
    end = next;
  }
  return text.substr(0, end);
}

std::string_view take_scalars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t taken = 0; taken < count && end < text.size(); ++taken) end += decode_scalar(text, end).length;
  return text.substr(0, end);
}

std::u32string to_scalars(std::string_view text) {
  std::u32string out;
  for (std::size_t at = 0; at < text.size();) {
    const DecodedScalar unit = decode_scalar(text, at);
    out.push_back(unit.value);
    at += unit.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t scalar) {
  // Comes before the length is chosen, so a refused value takes the three-byte branch as U+FFFD.
  if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) scalar = kReplacementCharacter;
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    // Four, six and six bits: U+20AC becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

}  // namespace ovidra::text
