/*
 * Tests the pure functions that turn track rows into albums, artists and ordered lists; no file is
 * read or written. Albums are identified by a hash of album, separator and artist, artists by a
 * hash of the name, and both also have a shorter id. The tests pin these ids, the sort orders
 * built on the keys, and the way stored order and featured lists are applied to the current
 * tracks. The last two cover the helpers that edit such id lists.
 */
#include "music/identity.h"

#include <gtest/gtest.h>

#include "music/order_lists.h"

namespace ovidra::music {
namespace {

TrackRow track(std::string name, std::optional<std::string> artist, std::optional<std::string> album,
               std::optional<std::uint32_t> track_no = std::nullopt) {
  TrackRow row;
  // Copied before the next line moves `name` away; in the other order the id would come from a
  // moved-from string.
  row.file_id = name;
  row.name = std::move(name);
  row.artist = std::move(artist);
  row.album = std::move(album);
  row.track_no = track_no;
  row.state = "tagged";
  return row;
}

// Builds the expected id independently of album_key: album, the byte 0x1F, artist, then hashed and
// shortened.
std::int64_t album_id(std::string_view album, std::string_view artist) {
  return short_id(hash_id(std::string(album) + "\x1F" + std::string(artist)));
}

// Featured and order lists store album ids, so a change to the key or the hash would leave stored
// entries matching nothing.
TEST(MusicIdentity, UnsortedAlbumIdsAreFixed) {
  const auto none = track("x.mp3", std::nullopt, std::nullopt);
  EXPECT_EQ(album_key(none), "未分类\x1F未知艺人");
  EXPECT_EQ(hash_id(album_key(none)), 4656028447759027284);
  // The short id equals the low 52 bits of the full one: 4656028447759027284 modulo 2^52 is
  // 3810032685304916.
  EXPECT_EQ(short_id(hash_id(album_key(none))), 3810032685304916);
  const auto rows = albums_from_tracks({none}, {});
  ASSERT_EQ(rows.size(), 1u);
  // Integers below 2^53 are exact in a double, so the page's JavaScript can hold the id without
  // rounding.
  EXPECT_LT(rows[0].id, std::int64_t{1} << 53);
  // The placeholder name goes into the key, but the album row leaves its artist absent; the artist
  // list does show the placeholder.
  EXPECT_FALSE(rows[0].artist);
  EXPECT_FALSE(rows[0].artist_id);
  EXPECT_EQ(artists_from_tracks({none}, {})[0].name, "未知艺人");
}

TEST(MusicIdentity, LookupsAcceptFullAndShortIds) {
  const std::vector<TrackRow> tracks{track("a", "Z", "A"), track("b", "Y", "B")};
  const std::int64_t full = hash_id("A\x1FZ");
  // A full hash and its short form must find the same album, as stored lists may hold either.
  EXPECT_EQ(album_identity(full, tracks), album_identity(short_id(full), tracks));
  EXPECT_EQ(album_identity(full, tracks)->first, "A");
  EXPECT_EQ(album_tracks(tracks, full).size(), 1u);
  EXPECT_EQ(artist_tracks(tracks, hash_id("Y"))[0].name, "b");
  EXPECT_FALSE(album_identity(1, tracks));
}

TEST(MusicIdentity, GroupKeysSortBytewise) {
  const std::vector<TrackRow> tracks{track("1", "abe", "Abc"), track("2", "Zed", "Abc"), track("3", "x", "A Side"),
                                     track("4", "x", "A"),     track("5", "Abc", "Abc"), track("6", "abc", "Abc")};
  std::vector<std::string> keys;
  for (const auto& group : grouped_albums(tracks)) keys.push_back(group.key);
  // The separator 0x1F sorts below a space, so album A precedes A Side, and capitals sort before
  // small letters. Literals are split where the artist starts with A or a, since a hex escape
  // would swallow those letters as further digits.
  EXPECT_EQ(keys, (std::vector<std::string>{"A\x1Fx", "A Side\x1Fx",
                                            "Abc\x1F"
                                            "Abc",
                                            "Abc\x1FZed",
                                            "Abc\x1F"
                                            "abc",
                                            "Abc\x1F"
                                            "abe"}));
  EXPECT_EQ(artists_from_tracks(tracks, {}).size(), 5u);  // case makes a different artist
}

TEST(MusicIdentity, AlbumCoverPrefersAnyAlbumCover) {
  auto a = track("1", "P", "X");
  a.cover = "track-cover";
  auto b = track("2", "P", "X");
  auto c = track("3", "P", "X");
  c.album_cover = "album-cover";
  // The album cover sits on the third track, yet it wins over the first track's own cover.
  const auto row = albums_from_tracks({a, b, c}, {})[0];
  EXPECT_EQ(row.cover, "album-cover");
  EXPECT_EQ(row.fallback_cover, "album-cover");
  EXPECT_EQ(row.track_count, 3u);
  EXPECT_EQ(row.artist_id, short_id(hash_id("P")));
  auto only_album = track("4", "Q", "Y");
  only_album.album_cover = "ac";
  const auto artist = artists_from_tracks({only_album}, {})[0];
  // An album cover alone gives the artist no fallback cover.
  EXPECT_FALSE(artist.fallback_cover);
}

TEST(MusicIdentity, UserOrderComesFirstThenKeyOrder) {
  const std::vector<TrackRow> tracks{track("1", "p", "A"), track("2", "p", "B"), track("3", "p", "C"),
                                     track("4", "p", "D")};
  // The list names B, an unknown id, A and B again. The unknown and the repeated id are skipped,
  // and the unlisted C and D follow in key order.
  const auto rows = albums_from_tracks(tracks, {album_id("B", "p"), 12345, album_id("A", "p"), album_id("B", "p")});
  std::vector<std::string> titles;
  for (const auto& row : rows) titles.push_back(row.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"B", "A", "C", "D"}));

  const std::vector<TrackRow> by_artist{track("1", "b", "x"), track("2", "a", "x"), track("3", "c", "y"),
                                        track("4", "c", "z")};
  auto artists = artists_from_tracks(by_artist, {});
  EXPECT_EQ(artists[0].name, "a");
  // Without a user order c is last; its tracks lie in albums y and z, hence two albums.
  EXPECT_EQ(artists[2].album_count, 2u);
  artists = artists_from_tracks(by_artist, {short_id(hash_id("c"))});
  EXPECT_EQ(artists[0].name, "c");
  EXPECT_EQ(artists[1].name, "a");
}

TEST(MusicIdentity, FeaturedViewResolvesFullIdsOnceAndSkipsStale) {
  const std::vector<TrackRow> tracks{track("t1", "p", "A"), track("t2", "p", "B")};
  const auto albums = albums_from_tracks(tracks, {});
  // The first two ids are the full and short form of album B, so B appears once. 77 and "gone"
  // match nothing and are left out of the view.
  const FeaturedState featured{{hash_id("B\x1Fp"), album_id("B", "p"), 77, album_id("A", "p")}, {"t2", "gone", "t1"}};
  const auto view = featured_view(tracks, albums, featured);
  ASSERT_EQ(view.albums.size(), 2u);
  EXPECT_EQ(view.albums[0].title, "B");
  EXPECT_EQ(view.albums[1].title, "A");
  ASSERT_EQ(view.tracks.size(), 2u);
  EXPECT_EQ(view.tracks[0].file_id, "t2");
}

TEST(MusicIdentity, TrackOrder) {
  std::vector<TrackRow> tracks{track("10", "ABBA", "x", 10), track("2", "ABBA", "x", 2), track("n", "ABBA", "x"),
                               track("b", "apple", "x"),     track("a", "Zebra", "x"),   track("z", std::nullopt, "x"),
                               track("same", "ABBA", "x", 2)};
  // The two rows named "same" differ only in this id, which shows how a tie is resolved.
  tracks.back().file_id = "second";
  tracks.push_back(track("same", "ABBA", "x", 2));
  sort_tracks(tracks);
  std::vector<std::string> ids;
  for (const auto& t : tracks) ids.push_back(t.file_id);
  // A missing artist comes first, and so does a missing number within an artist. Numbers compare
  // as numbers, so 2 precedes 10, and capitals precede small letters. The tied rows keep their
  // input order: sorting by id would put "same" before "second".
  EXPECT_EQ(ids, (std::vector<std::string>{"z", "n", "2", "second", "same", "10", "a", "b"}));
}

TEST(MusicOrderLists, MoveBefore) {
  using Ids = std::vector<std::int64_t>;
  struct Case {
    Ids list;
    std::int64_t id;
    std::optional<std::int64_t> before;
    Ids expected;
  };
  // The id is removed wherever it occurs and then inserted once before the target, or at the end
  // if the target is absent. Moving 2 before itself in 1, 2, 3 therefore gives 1, 3, 2, since the
  // target went with the removal.
  const Case cases[] = {
      {{1, 2, 3}, 3, 1, {3, 1, 2}},    {{1, 2, 3}, 1, 3, {2, 1, 3}}, {{1, 2, 3}, 2, std::nullopt, {1, 3, 2}},
      {{1, 2, 3}, 4, 9, {1, 2, 3, 4}}, {{1, 2, 3}, 2, 2, {1, 3, 2}}, {{2, 1, 2}, 2, 1, {2, 1}},
  };
  for (const auto& c : cases) {
    Ids list = c.list;
    move_id_before(list, c.id, c.before);
    EXPECT_EQ(list, c.expected);
  }
}

TEST(MusicOrderLists, RetainAndReplace) {
  std::vector<std::int64_t> order{5, 9, 7};
  // 5 and 7 keep their stored order, 9 is dropped because it is no longer listed, and the new 8
  // goes to the end.
  retain_listed_ids(order, {7, 8, 5});
  EXPECT_EQ(order, (std::vector<std::int64_t>{5, 7, 8}));
  order.clear();
  // With nothing stored the listed order is taken over, each id once.
  retain_listed_ids(order, {3, 3, 1});
  EXPECT_EQ(order, (std::vector<std::int64_t>{3, 1}));
  std::vector<std::int64_t> ids{4, 6, 4};
  // Replacing 6 by 4 would give 4 three times; the result keeps the first.
  replace_album_id(ids, 6, 4);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{4}));
  std::vector<std::string> texts{"a", "b", "c"};
  // The new id is already in the list, so b disappears instead of c appearing twice.
  replace_string_id(texts, "b", "c");
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "c"}));
}

}  // namespace
}  // namespace ovidra::music
