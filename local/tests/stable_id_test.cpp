/*
 * Pins exact ids for fixed inputs, so a change to the hash, the prefixes or the case handling of
 * paths fails here.
 */
#include "local/media/stable_id.h"

#include <gtest/gtest.h>

namespace ovidra::local {
namespace {

TEST(StableIdTest, WorkedValues) {
  EXPECT_EQ(stable_id_hash("abc"), 0xef09e0f4895a251dULL);
  EXPECT_EQ(source_id("/Users/a/Movies/TV"), "local-source:2ecdf1dc6cc0b4f9");
  EXPECT_EQ(media_id("/Users/a/Movies/Film.mkv"), "local-media:5c6f6e0192d0354c");
  // 12 prefix characters plus 16 hex digits make 28.
  EXPECT_EQ(media_id("/Users/a/Movies/film.mkv").size(), 28u);
  EXPECT_NE(media_id("/Users/a/Movies/film.mkv"), media_id("/Users/a/Movies/Film.mkv"));
  EXPECT_EQ(source_id("/x").size(), 29u);
}

}  // namespace
}  // namespace ovidra::local
