// SipHash-1-3: one SipRound per 8-byte message word, three at finalisation, 128-bit key
// (k0, k1), words read little-endian and the total message length mod 256 in the top byte of
// the last word, exactly as the published SipHash definition.
//
// Used for stable identifiers that must not change between runs or machines, never for
// anything that needs secrecy. SipHasher13 takes the message in pieces; the result equals
// siphash13 of the pieces joined. Pure; a hasher object belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ovidra::hash {

struct SipKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

class SipHasher13 {
 public:
  explicit SipHasher13(SipKey key = {});

  void write(std::string_view bytes);
  void write_byte(std::uint8_t byte);
  // The 64-bit hash of everything written; the hasher is left unchanged.
  std::uint64_t finish() const;

 private:
  void absorb(std::uint64_t word);

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;  // pending bytes, little-endian
  std::size_t tail_length_ = 0;
  std::uint64_t total_length_ = 0;
};

std::uint64_t siphash13(std::string_view bytes, SipKey key = {});

}  // namespace ovidra::hash
