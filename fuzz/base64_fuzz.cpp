// Base64 in both alphabets: bytes survive encode then decode, and the strict decoder accepts only
// the text the encoder writes (decode then encode gives the input back), so anything else is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "common/hash/base64.h"

namespace {

using ovidra::hash::Base64Padding;

void check(std::string_view input, std::string (*encode)(std::string_view),
           std::optional<std::string> (*decode)(std::string_view)) {
  const auto decoded = decode(encode(input));
  if (!decoded || *decoded != input) std::abort();
  if (const auto bytes = decode(input); bytes && encode(*bytes) != input) std::abort();
}

std::string encode_standard(std::string_view bytes) { return ovidra::hash::base64_encode(bytes); }
std::optional<std::string> decode_standard(std::string_view text) { return ovidra::hash::base64_decode(text); }
std::string encode_url_padded(std::string_view bytes) {
  return ovidra::hash::base64url_encode(bytes, Base64Padding::kRequired);
}
std::optional<std::string> decode_url_padded(std::string_view text) {
  return ovidra::hash::base64url_decode(text, Base64Padding::kRequired);
}
std::string encode_url_bare(std::string_view bytes) {
  return ovidra::hash::base64url_encode(bytes, Base64Padding::kNone);
}
std::optional<std::string> decode_url_bare(std::string_view text) {
  return ovidra::hash::base64url_decode(text, Base64Padding::kNone);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input, encode_standard, decode_standard);
  check(input, encode_url_padded, decode_url_padded);
  check(input, encode_url_bare, decode_url_bare);
  return 0;
}
