// The stable 64-bit hash behind the program's persistent identifiers (local media and source
// ids, scan checkpoint names, image cache names, rename operation ids, music ids).
//
// SipHash-1-3 with both keys zero. Every text it covers is followed by one 0xFF byte, so the
// pieces "ab","c" and "a","bc" hash apart; numbers go in as eight little-endian bytes. Callers say
// which texts go in, in which order. Changing anything here renames stored files: don't.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/hash/siphash.h"

namespace ovidra::hash {

class StableHash {
 public:
  StableHash& add_text(std::string_view text);
  StableHash& add_u64_le(std::uint64_t value);
  std::uint64_t value() const { return hasher_.finish(); }

 private:
  SipHasher13 hasher_;
};

// The hash of one text (its bytes, then 0xFF).
std::uint64_t stable_text_hash(std::string_view text);

// Exactly 16 lower-case hexadecimal digits, leading zeros kept.
std::string hex16(std::uint64_t value);

}  // namespace ovidra::hash
