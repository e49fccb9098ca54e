/*
 * Turns bytes into Base64 text and back for the standard and the URL-safe alphabet. The public
 * functions only choose an alphabet and a padding rule; encode and decode do the work for both.
 * Decoding first strips the padding, then looks up each character in a reverse table built at
 * compile time, and gives nothing at the first thing that does not fit.
 */
#include "common/hash/base64.h"

#include <array>

namespace ovidra::hash {
namespace {

// A character's position is its 6-bit value, so the order matters; the two alphabets differ only
// in the last two places.
constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr int kNotInAlphabet = -1;

using ReverseTable = std::array<int, 256>;

// Inverts an alphabet: the entry for 'A' becomes 0 and for 'B' 1, while bytes outside it keep the
// marker -1. Marking with 0 would not do, as that is the value of 'A'.
constexpr ReverseTable reverse_table(std::string_view alphabet) {
  ReverseTable table{};
  table.fill(kNotInAlphabet);
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  return table;
}

constexpr ReverseTable kStandardReverse = reverse_table(kStandard);
constexpr ReverseTable kUrlSafeReverse = reverse_table(kUrlSafe);

std::string encode(std::string_view bytes, std::string_view alphabet, Base64Padding padding) {
  std::string out;
  // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. Without
  // padding this may be slightly too much.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const std::uint32_t group = static_cast<std::uint8_t>(bytes[at]) << 16 |
                                static_cast<std::uint8_t>(bytes[at + 1]) << 8 |
                                static_cast<std::uint8_t>(bytes[at + 2]);
    // Takes the 24 bits six at a time from the top. "Man" is 0x4D616E, which splits into 19, 22, 5
    // and 46, giving "TWFu".
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(group >> shift) & 0x3F]);
  }
  const std::size_t rest = bytes.size() - at;
  if (rest == 0) return out;
  // One or two bytes are left, and the missing low bits stay zero. "M" becomes "TQ==" and "Ma"
  // becomes "TWE="; without padding the equals signs are left off.
  std::uint32_t group = static_cast<std::uint8_t>(bytes[at]) << 16;
  if (rest == 2) group |= static_cast<std::uint8_t>(bytes[at + 1]) << 8;
  out.push_back(alphabet[(group >> 18) & 0x3F]);
  out.push_back(alphabet[(group >> 12) & 0x3F]);
  if (rest == 2) out.push_back(alphabet[(group >> 6) & 0x3F]);
  if (padding == Base64Padding::kRequired) out.append(rest == 1 ? "==" : "=");
  return out;
}

// Strips the padding the chosen form demands; nothing when it is wrong.
std::optional<std::string_view> unpadded(std::string_view text, Base64Padding padding) {
  if (padding == Base64Padding::kNone) {
    if (text.find('=') != std::string_view::npos) return std::nullopt;
    return text;
  }
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two signs are removed. A third one stays in the text and is refused by decode, as '='
  // is in neither alphabet.
  std::size_t pads = 0;
  while (pads < 2 && pads < text.size() && text[text.size() - 1 - pads] == '=') ++pads;
  return text.substr(0, text.size() - pads);
}

std::optional<std::string> decode(std::string_view text, const ReverseTable& reverse, Base64Padding padding) {
  const std::optional<std::string_view> data = unpadded(text, padding);
  // A single character over carries 6 bits, too few for a byte. Only unpadded text can get here
  // with such a length, since stripping a multiple of 4 leaves a remainder of 0, 2 or 3.
  if (!data || data->size() % 4 == 1) return std::nullopt;

  std::string out;
  out.reserve(data->size() * 3 / 4);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (char c : *data) {
    // char may be signed, so without the cast a byte above 0x7F could become a negative index.
    const int value = reverse[static_cast<unsigned char>(c)];
    if (value == kNotInAlphabet) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    // Bytes are taken from the top of the collected bits. For "TQ", 19 and 16 make 12 bits, 1232;
    // shifting by the 4 that remain gives 77, which is "M". Older bits higher up are masked off.
    // "TR" would leave a 1 in those 4 bits and is refused after the loop.
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  // Leftover bits of the last character must be zero, or two texts would decode alike.
  if ((bits & ((1u << bit_count) - 1)) != 0) return std::nullopt;
  return out;
}

// Only a view: the bytes must outlive its use, which holds here because encode builds its own
// string before returning.
std::string_view as_chars(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStandard, Base64Padding::kRequired); }

std::string base64_encode(std::span<const std::uint8_t> bytes) { return base64_encode(as_chars(bytes)); }

std::optional<std::string> base64_decode(std::string_view text) {
  return decode(text, kStandardReverse, Base64Padding::kRequired);
}

std::string base64url_encode(std::string_view bytes, Base64Padding padding) { return encode(bytes, kUrlSafe, padding); }

std::string base64url_encode(std::span<const std::uint8_t> bytes, Base64Padding padding) {
  return base64url_encode(as_chars(bytes), padding);
}

std::optional<std::string> base64url_decode(std::string_view text, Base64Padding padding) {
  return decode(text, kUrlSafeReverse, padding);
}

}  // namespace ovidra::hash
