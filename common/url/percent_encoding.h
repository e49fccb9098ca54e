// Percent-encoding of bytes: RFC 3986 for query values we build ourselves, and the encode sets
// of the URL standard that the URL parser and the form encoding use.
//
// Encoders work on bytes (UTF-8 text is encoded byte by byte) and write upper-case hex digits.
// percent_decode is strict: a "%" that is not followed by two hex digits refuses the whole text.
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovidra::url {

// Keeps only the RFC 3986 unreserved bytes A-Z a-z 0-9 - . _ ~; every other byte becomes %XX.
std::string percent_encode(std::string_view bytes);

// Decodes every %XX; nothing when a "%" is not followed by two hex digits. "+" stays "+".
std::optional<std::string> percent_decode(std::string_view text);

// Decodes the %XX escapes and leaves a malformed "%" as it is, as the URL standard reads
// hosts and form data.
std::string percent_decode_lenient(std::string_view text);

// The URL standard's encode sets, each a superset of the one before it (but path_segment).
enum class EncodeSet {
  kC0Control,     // controls and every non-ASCII byte
  kFragment,      // + space " < > `
  kQuery,         // kC0Control + space " # < >
  kSpecialQuery,  // kQuery + '
  kPath,          // kQuery + ? ` { }
  path_segment,   // path + / %: one file-name component, so that its slashes stay inside it
  userinfo,       // path + / : ; = @ [ \ ] ^ |
  component,      // userinfo + $ % & + ,
  form,           // component + ! ' ( ) ~
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `bytes` with each byte of `set` written as %XX.
void append_percent_encoded(std::string& out, std::string_view bytes, EncodeSet set);

// One path component of a file URL, so that "/" and "%" inside it are kept as data.
std::string encode_path_segment(std::string_view bytes);

// The value of one ASCII hex digit of either case (0..15); nothing for any other byte.
std::optional<unsigned> hex_digit_value(char c);

}  // namespace ovidra::url
