/*
 * Pins the numbers behind the matching of file names to TMDB results, together with the small text
 * rules around it. Results are JSON literals scored by score_result against a query of text, year
 * and episode hint; accepts_automatic_match then decides on the score alone. The same scoring
 * feeds tmdb_candidate_from_result, which also has to skip entries it cannot use. The tests need
 * no server, and expected scores are mostly written as sums so that a changed weight can be traced
 * to its part.
 */
#include "library/tmdb/tmdb_scoring.h"

#include <gtest/gtest.h>

#include "library/tmdb/tmdb_credential.h"

namespace ovidra::library {
namespace {

json::Value office_show() {
  return {{"media_type", "tv"}, {"id", 2316}, {"name", "The Office"}, {"first_air_date", "2005-03-24"}};
}

TEST(TmdbScoring, WorkedFiguresOfTheScoreTable) {
  const json::Value unrelated_film = {{"media_type", "movie"}, {"id", 1}, {"title", "Zzz"}};
  struct Case {
    const char* name;
    json::Value result;
    TmdbScoreQuery query;
    std::int32_t score;
  };
  // An exact title earns 120 + 45 and each query word found in it 8, so "the office" gets 16 for
  // two words. An episode hint adds 30 to a show and takes 18 from a film; without the hint a film
  // gets 8 and a show nothing. The right year adds 20. "TheOffice" still scores as exact because
  // titles are also compared without spaces. A result without a media type gets no points for
  // type.
  const Case cases[] = {
      {"show with hint and year", office_show(), {"the office", "2005", true}, 120 + 45 + 16 + 30 + 20},
      {"show without hint or year", office_show(), {"the office", std::nullopt, false}, 120 + 45 + 16},
      {"unrelated film, no hint", unrelated_film, {"the office", std::nullopt, false}, 8},
      {"unrelated film, hint", unrelated_film, {"the office", std::nullopt, true}, -18},
      {"original title, spaces removed",
       {{"media_type", "tv"}, {"name", "x"}, {"original_name", "TheOffice"}},
       {"the office", std::nullopt, false},
       120 + 45 + 16},
      {"a repeated word counts twice", {{"title", "go"}}, {"go go", std::nullopt, false}, 8 + 8},
  };
  // c.name is printed on failure, since the numbers alone would not tell which row broke.
  for (const Case& c : cases) EXPECT_EQ(score_result(c.result, c.query), c.score) << c.name;
}

// A best result is taken from a score of 8 up. The search asks in Chinese, so the Chinese, Korean
// and Japanese titles of a file named in English come back with no text in common with it: they are
// taken on their media type and year.
TEST(TmdbScoring, AutomaticMatchTakesScoresFromEight) {
  struct Case {
    const char* name;
    json::Value result;
    TmdbScoreQuery query;
    std::int32_t score;
    bool accepted;
  };
  // A wrong year costs nothing, it only misses the 20 points: the series from 2019 asked for as
  // 2020 still has 30. A film for an episode name gets -18 + 20 = 2 and is refused although the
  // year fits. "Office" for "the office" is not an exact title and gets 8 for the one shared word,
  // just enough for a show without a hint.
  const Case cases[] = {
      {"exact show", office_show(), {"the office", "2005", true}, 231, true},
      {"Korean film named in English",
       {{"media_type", "movie"}, {"title", "寄生虫"}, {"original_title", "기생충"}, {"release_date", "2019-05-30"}},
       {"parasite", "2019", false},
       8 + 20,
       true},
      {"Chinese film named in English, no year",
       {{"media_type", "movie"}, {"title", "英雄"}, {"original_title", "英雄"}, {"release_date", "2002-12-19"}},
       {"hero", std::nullopt, false},
       8,
       true},
      {"Japanese series named in English",
       {{"media_type", "tv"}, {"name", "半泽直树"}, {"original_name", "半沢直樹"}, {"first_air_date", "2013-07-07"}},
       {"hanzawa naoki", std::nullopt, true},
       30,
       true},
      {"Korean series of the wrong year",
       {{"media_type", "tv"}, {"name", "王国"}, {"original_name", "킹덤"}, {"first_air_date", "2019-01-25"}},
       {"kingdom", "2020", true},
       30,
       true},
      {"film for an episode name",
       {{"media_type", "movie"}, {"title", "王国"}, {"release_date", "2019"}},
       {"kingdom", "2019", true},
       -18 + 20,
       false},
      {"show sharing nothing, no hint", {{"media_type", "tv"}, {"name", "Zzz"}}, {"the office", {}, false}, 0, false},
      {"title word but wrong type",
       {{"media_type", "movie"}, {"title", "Office"}},
       {"the office", {}, true},
       -10,
       false},
      {"show sharing one word, no hint",
       {{"media_type", "tv"}, {"name", "Office"}},
       {"the office", {}, false},
       8,
       true},
  };
  for (const Case& c : cases) {
    const std::int32_t score = score_result(c.result, c.query);
    EXPECT_EQ(score, c.score) << c.name;
    EXPECT_EQ(accepts_automatic_match(score), c.accepted) << c.name;
  }
  // The table has no score between 2 and 8, so the limit itself is checked from both sides here.
  EXPECT_TRUE(accepts_automatic_match(8));
  EXPECT_FALSE(accepts_automatic_match(7));
}

TEST(TmdbScoring, CandidatesReadOnlyUsableResults) {
  // Only the image base is used, to build poster addresses; names under .invalid never resolve, so
  // nothing here can depend on a network.
  TmdbAccess access{http::Client(), "http://api.invalid/3", "http://img.invalid/t/p", {}};
  const TmdbScoreQuery query{"blue", std::nullopt, false};
  const auto film = tmdb_candidate_from_result(access,
                                               {{"media_type", "movie"},
                                                {"id", 7},
                                                {"title", "Blue"},
                                                {"release_date", "19"},
                                                {"poster_path", "/p.jpg"},
                                                {"overview", ""}},
                                               query);
  ASSERT_TRUE(film);
  // The date "19" is too short for a year, the missing original title is filled from the title,
  // and the empty overview stays an empty string. The poster is asked for at width w342, smaller
  // than the w780 of a full match. The score is exact title, one word and film without a hint:
  // 181.
  EXPECT_EQ(*film, (TmdbCandidate{7, "Blue", "Blue", std::nullopt, "电影", "", "http://img.invalid/t/p/w342/p.jpg",
                                  120 + 45 + 8 + 8}));
  // An empty poster path gives no address at all, and an overview that is missing stays absent,
  // unlike the empty one above. The year needs only the first four characters of the date.
  const auto show = tmdb_candidate_from_result(
      access, {{"media_type", "tv"}, {"id", 8}, {"name", "B"}, {"first_air_date", "2001-01"}, {"poster_path", ""}},
      query);
  ASSERT_TRUE(show);
  EXPECT_EQ(show->year, "2001");
  EXPECT_EQ(show->poster_url, std::nullopt);
  EXPECT_EQ(show->overview, std::nullopt);
  // Skipped are a person, a fractional id, a missing id, an id of 2^64 - 1, which does not fit
  // into a signed 64-bit integer, and a show that has only "title" where shows need "name".
  for (const json::Value& skipped :
       {json::Value{{"media_type", "person"}, {"id", 1}, {"name", "x"}},
        json::Value{{"media_type", "movie"}, {"id", 1.5}, {"title", "x"}},
        json::Value{{"media_type", "movie"}, {"title", "x"}},
        json::Value{{"media_type", "movie"}, {"id", 18446744073709551615ull}, {"title", "x"}},
        json::Value{{"media_type", "tv"}, {"id", 1}, {"title", "x"}}}) {
    EXPECT_FALSE(tmdb_candidate_from_result(access, skipped, query)) << skipped.dump();
  }
}

TEST(TmdbScoring, MediaTypeOfKindTexts) {
  // Surrounding spaces and letter case do not matter, and several Chinese words mean a show. An
  // unknown word gives no type instead of a default one.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {" TV ", "tv"},    {"MoVie", "movie"},     {"剧集", "tv"},      {"电视", "tv"},
      {"电影", "movie"}, {"动漫", std::nullopt}, {"  ", std::nullopt}};
  for (const auto& [kind, expected] : cases) EXPECT_EQ(tmdb_media_type(kind), expected) << kind;
}

TEST(TmdbCredential, PastedTextIsNormalised) {
  // Quotes and spaces are peeled off in layers, then a "Bearer" or "api_key =" prefix in whatever
  // case; the credential keeps its own case. Nothing but quotes gives an empty text. "Bearer "
  // without a token loses its space first, so it is no longer a prefix and stays as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"  \"'Bearer abc.DEF'\" ", "abc.DEF"},
      {"bEaReR  tok ", "tok"},
      {"API_KEY=Key1", "Key1"},
      {"api_key = 'k2'", "k2"},
      {"\" ' \"", ""},
      {"Bearer ", "Bearer"},
  };
  for (const auto& [pasted, expected] : cases) EXPECT_EQ(normalize_tmdb_credential(pasted), expected) << pasted;
}

}  // namespace
}  // namespace ovidra::library
