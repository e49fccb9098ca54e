/*
 * Computes SipHash-1-3 over a message given in pieces. Bytes gather in a tail until eight make a
 * word, which is then mixed into the four state words; finish adds the last word and the closing
 * rounds on a copy. How the message is split between calls does not affect the result.
 */
#include "common/hash/siphash.h"

#include <bit>

namespace ovidra::hash {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  // The order of these steps is part of the hash: each line uses values the earlier ones changed,
  // so moving dependent lines changes every stored result.
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  // The word goes into v3 before the round and into v0 after it; both are needed to match the
  // definition.
  void compress(std::uint64_t word) {
    v3 ^= word;
    round();
    v0 ^= word;
  }
};

}  // namespace

SipHasher13::SipHasher13(SipKey key)
    : v0_(key.k0 ^ 0x736f6d6570736575ULL),
      v1_(key.k1 ^ 0x646f72616e646f6dULL),
      v2_(key.k0 ^ 0x6c7967656e657261ULL),
      v3_(key.k1 ^ 0x7465646279746573ULL) {}

void SipHasher13::absorb(std::uint64_t word) {
  State s{v0_, v1_, v2_, v3_};
  s.compress(word);
  v0_ = s.v0;
  v1_ = s.v1;
  v2_ = s.v2;
  v3_ = s.v3;
}

void SipHasher13::write_byte(std::uint8_t byte) {
  // Earlier bytes sit lower: the third pending byte, with tail_length_ at 2, is shifted by 16. The
  // length stays below 8 between calls, so the shift never reaches 64.
  tail_ |= static_cast<std::uint64_t>(byte) << (8 * tail_length_);
  ++total_length_;
  if (++tail_length_ < 8) return;
  absorb(tail_);
  tail_ = 0;
  tail_length_ = 0;
}

void SipHasher13::write(std::string_view bytes) {
  // Whole words go in directly once the pending tail is full; only the edges go byte by byte.
  while (tail_length_ != 0 && !bytes.empty()) {
    write_byte(static_cast<std::uint8_t>(bytes.front()));
    bytes.remove_prefix(1);
  }
  for (; bytes.size() >= 8; bytes.remove_prefix(8)) {
    std::uint64_t word = 0;
    // Reading from the last byte down puts the first byte lowest, as write_byte does, whatever the
    // machine's byte order.
    for (int i = 7; i >= 0; --i) word = (word << 8) | static_cast<std::uint8_t>(bytes[static_cast<std::size_t>(i)]);
    absorb(word);
    total_length_ += 8;
  }
  for (char c : bytes) write_byte(static_cast<std::uint8_t>(c));
}

std::uint64_t SipHasher13::finish() const {
  State s{v0_, v1_, v2_, v3_};
  // At most 7 bytes are pending, so the top byte is free for the length. The shift keeps only its
  // low 8 bits: a length of 259 stores 3. This word is mixed in even when no bytes are pending.
  s.compress(tail_ | (total_length_ << 56));
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t siphash13(std::string_view bytes, SipKey key) {
  SipHasher13 hasher(key);
  hasher.write(bytes);
  return hasher.finish();
}

}  // namespace ovidra::hash
