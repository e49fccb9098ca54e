/*
 * Turns the host text of a URL into one canonical spelling, or nothing when it is not acceptable.
 * parse_host picks the path: brackets lead to the IPv6 parser and serialiser, opaque hosts are
 * only checked and escaped, and other hosts are percent-decoded and passed through IDNA. The
 * domain result is then checked for forbidden bytes, and one that ends in a number must also parse
 * as IPv4. Steps later in that chain rely on the earlier ones, since decoding and IDNA can both
 * produce new dots, digits or forbidden bytes.
 */
#include "common/url/host.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <vector>

#include "common/text/utf8.h"
#include "common/url/percent_encoding.h"

namespace ovidra::url {
namespace {

using Ipv6Address = std::array<std::uint16_t, 8>;

// The length is given because the list begins with a NUL, which would otherwise end the literal at
// once.
constexpr std::string_view kForbiddenHost{"\0\t\n\r #/:<>?@[\\]^|", 17};

bool is_forbidden_host_byte(char c) { return kForbiddenHost.find(c) != std::string_view::npos; }

// "%" is refused because decoding has already happened: what remains is a malformed escape or a
// decoded %25.
bool is_forbidden_domain_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return is_forbidden_host_byte(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---- IPv6 ----

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t at = 0;
  // Reading past the end gives NUL, which matches no digit, colon or dot, so looking ahead needs
  // no bounds check.
  auto c = [&](std::size_t i = 0) { return at + i < input.size() ? input[at + i] : '\0'; };
  auto at_end = [&] { return at >= input.size(); };

  if (c() == ':') {
    if (c(1) != ':') return std::nullopt;
    at += 2;
    // Remembers the piece index just after the gap. The piece skipped here stays zero, as "::"
    // stands for at least one.
    compress = ++piece;
  }
  while (!at_end()) {
    if (piece == 8) return std::nullopt;
    if (c() == ':') {
      if (compress) return std::nullopt;
      ++at;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four digits are taken; a fifth is left over and fails the separator check below.
    while (length < 4 && !at_end() && hex_digit_value(c())) {
      value = value * 16 + *hex_digit_value(c());
      ++at;
      ++length;
    }
    if (c() == '.') {
      // An IPv4 address in the last 32 bits.
      if (length == 0) return std::nullopt;
      // The digits were read as hex, so go back and read them again as decimal.
      at -= length;
      // The IPv4 form fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!at_end()) {
        if (numbers_seen > 0) {
          if (c() != '.' || numbers_seen >= 4) return std::nullopt;
          ++at;
        }
        if (!is_digit(c())) return std::nullopt;
        int part = -1;
        while (!at_end() && is_digit(c())) {
          // A digit after a leading zero is refused, so "01" fails while "0" passes.
          if (part == 0) return std::nullopt;
          part = (part < 0 ? 0 : part * 10) + (c() - '0');
          if (part > 255) return std::nullopt;
          ++at;
        }
        // Two decimal parts share a piece: 192.168 gives 192 * 256 + 168 = 0xC0A8.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (c() == ':') {
      ++at;
      // A single colon at the very end has no piece after it.
      if (at_end()) return std::nullopt;
    } else if (!at_end()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }

  if (compress) {
    // Moves the pieces read after the gap to the end, last one first. For "1::2" compress is 2 and
    // piece is 3, so one swap takes the 2 from index 2 to index 7 and leaves zeros between.
    std::size_t swaps = piece - *compress;
    for (piece = 7; piece != 0 && swaps > 0; --piece, --swaps)
      std::swap(address[piece], address[*compress + swaps - 1]);
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// The first longest run of at least two zero pieces, which "::" replaces.
std::optional<std::size_t> compressed_run(const Ipv6Address& address) {
  std::optional<std::size_t> best;
  // Starting at 1 keeps a lone zero from being compressed; the strict comparison below keeps the
  // first of equal runs.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best_length) {
      best = i;
      best_length = end - i;
    }
    i = end;
  }
  return best;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::optional<std::size_t> compress = compressed_run(address);
  std::string out = "[";
  bool skipping_zeros = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (skipping_zeros && address[i] == 0) continue;
    skipping_zeros = false;
    if (compress == i) {
      // After an earlier piece its own colon is already written, so one more completes the "::".
      out += i == 0 ? "::" : ":";
      skipping_zeros = true;
      continue;
    }
    std::string piece;
    // Takes hex digits from the low end and puts each in front. This drops leading zeros, and the
    // empty test still writes "0" for a zero piece.
    for (unsigned value = address[i]; value != 0 || piece.empty(); value >>= 4)
      piece.insert(piece.begin(), kDigits[value & 0xF]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// ---- IPv4 ----

// A number part of an IPv4 address in decimal, octal (leading 0) or hex (0x); values above
// 2^32 are capped there, which is already out of range for every use.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const std::optional<unsigned> digit = hex_digit_value(c);
    if (!digit || *digit >= radix) return std::nullopt;
    // The cap keeps long digit strings from overflowing, and 2^32 is still too large for the
    // checks in parse_ipv4.
    value = std::min<std::uint64_t>(value * radix + *digit, 1ULL << 32);
  }
  return value;
}

// Yields at least one part, even for empty text, so callers may use back() directly.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// A domain whose last label is a number is read as an IPv4 address ("1.2.3.4", "example.0x10").
bool ends_in_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Needed besides the number parser: "09" is not valid octal, but it still marks the host as an
  // address, which parse_ipv4 then rejects.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills the bytes the others leave. With two parts it may use three bytes, so it
  // must be below 2^24.
  if (numbers.back() >= (1ULL << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  // For "127.1" this adds 127 << 24 to 1, which gives 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));

  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// ---- domains ----

// UTS #46 ToASCII as the URL standard asks: no hyphen checks, no DNS length checks, bidi and
// joiner checks on, non-transitional.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  static constexpr uint32_t kOptions =
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
  static constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // An open UTS #46 object is immutable and may be shared by threads.
  static UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(kOptions, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  if (idna == nullptr) return std::nullopt;

  std::string ascii(domain.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                  ascii.data(), static_cast<int32_t>(ascii.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU reports the full length needed, so the second attempt has room.
      ascii.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0 || length <= 0) return std::nullopt;
    ascii.resize(static_cast<std::size_t>(length));
    return ascii;
  }
  return std::nullopt;
}

// Nothing is decoded, and "%" is neither forbidden nor escaped, so existing escapes pass through.
// Empty input gives an empty host, not a failure.
std::optional<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_byte(c)) return std::nullopt;
  }
  std::string out;
  append_percent_encoded(out, input, EncodeSet::kC0Control);
  return out;
}

}  // namespace

std::optional<std::string> parse_host(std::string_view input, HostKind kind) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (kind == HostKind::kOpaque) return parse_opaque_host(input);

  // Decoding comes before the forbidden-byte check, so "a%2Fb" is refused for its slash.
  const std::string domain = text::lossy_utf8(percent_decode_lenient(input));
  const std::optional<std::string> ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (char c : *ascii) {
    if (is_forbidden_domain_byte(c)) return std::nullopt;
  }
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace ovidra::url
