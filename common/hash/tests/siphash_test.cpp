/*
 * Pins the identifier hash to fixed values and checks both StableHash and the streaming hasher
 * against one-shot SipHash.
 */
#include "common/hash/siphash.h"

#include <gtest/gtest.h>

#include <string>

#include "common/hash/stable_hash.h"

namespace ovidra::hash {
namespace {

// Worked values of the local catalog's identifiers: zero key, the text then one 0xFF byte.
TEST(StableHash, MatchesTheWorkedIdentifierValues) {
  const struct {
    std::string text;
    std::string hex;
  } cases[] = {
      {"abc", "ef09e0f4895a251d"},
      {"/Users/a/Movies/TV", "2ecdf1dc6cc0b4f9"},
      {"/Users/a/Movies/Film.mkv", "5c6f6e0192d0354c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hex16(stable_text_hash(c.text)), c.hex);
    // Passes only while siphash13 defaults to the key StableHash uses; the appended byte stands
    // for the terminator that add_text writes.
    EXPECT_EQ(hex16(siphash13(c.text + "\xFF")), c.hex);
  }
}

TEST(StableHash, TerminatesEachTextAndAddsNumbersLittleEndian) {
  EXPECT_EQ(stable_text_hash(""), siphash13("\xFF"));
  EXPECT_NE(StableHash().add_text("ab").add_text("c").value(), StableHash().add_text("a").add_text("bc").value());
  // The number goes in lowest byte first and gets no 0xFF after it: two text bytes, one terminator
  // and eight number bytes make 11.
  EXPECT_EQ(StableHash().add_text("id").add_u64_le(0x0102030405060708ULL).value(),
            siphash13(std::string("id\xFF\x08\x07\x06\x05\x04\x03\x02\x01", 11)));
  EXPECT_NE(stable_text_hash("/a/File.mkv"), stable_text_hash("/a/file.mkv"));
}

TEST(StableHash, PrintsSixteenDigitsWithLeadingZeros) {
  EXPECT_EQ(hex16(0), "0000000000000000");
  EXPECT_EQ(hex16(0x00ab), "00000000000000ab");
  EXPECT_EQ(hex16(0xFFFFFFFFFFFFFFFFULL), "ffffffffffffffff");
}

// Messages of every length around the 8-byte word boundary, fed in pieces, equal the one-shot hash.
TEST(SipHasher13, StreamingEqualsOneShotAtEveryLength) {
  const SipKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  std::string message;
  // The push comes last, so each pass hashes exactly `length` bytes, from the empty message to one
  // byte past four whole words.
  for (int length = 0; length <= 33; ++length) {
    SipHasher13 pieces(key);
    // Pieces of three bytes straddle the word boundary: the third covers bytes 6 to 8. An empty
    // message makes no write at all.
    for (std::size_t at = 0; at < message.size(); at += 3) pieces.write(std::string_view(message).substr(at, 3));
    EXPECT_EQ(pieces.finish(), siphash13(message, key)) << length;
    EXPECT_NE(siphash13(message, key), siphash13(message)) << length;
    message.push_back(static_cast<char>(length));
  }
}

}  // namespace
}  // namespace ovidra::hash
