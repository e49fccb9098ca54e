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
  for (const Case& c : cases) EXPECT_EQ(score_result(c.result, c.query), c.score) << c.name;
}

// The acceptance rule keeps the scores and refuses a best result that owes nothing to its title.
TEST(TmdbScoring, AutomaticMatchNeedsAResemblingTitle) {
  struct Case {
    const char* name;
    json::Value result;
    TmdbScoreQuery query;
    std::int32_t score;
    bool accepted;
  };
  const Case cases[] = {
      {"exact show", office_show(), {"the office", "2005", true}, 231, true},
      {"film sharing nothing",
       {{"media_type", "movie"}, {"title", "Zzz"}},
       {"the office", std::nullopt, false},
       8,
       false},
      {"film sharing one word",
       {{"media_type", "movie"}, {"title", "Office Space"}},
       {"the office", {}, false},
       16,
       true},
      {"show sharing one word, hint", {{"media_type", "tv"}, {"name", "Office"}}, {"the office", {}, true}, 38, true},
      {"title word but wrong type",
       {{"media_type", "movie"}, {"title", "Office"}},
       {"the office", {}, true},
       -10,
       false},
      {"year alone",
       {{"media_type", "movie"}, {"title", "Zzz"}, {"release_date", "2005"}},
       {"the office", "2005", false},
       28,
       false},
  };
  for (const Case& c : cases) {
    const TmdbScore score = score_parts(c.result, c.query);
    EXPECT_EQ(score.total, c.score) << c.name;
    EXPECT_EQ(accepts_automatic_match(score), c.accepted) << c.name;
  }
}

TEST(TmdbScoring, CandidatesReadOnlyUsableResults) {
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
  EXPECT_EQ(*film, (TmdbCandidate{7, "Blue", "Blue", std::nullopt, "电影", "", "http://img.invalid/t/p/w342/p.jpg",
                                  120 + 45 + 8 + 8}));
  const auto show = tmdb_candidate_from_result(
      access, {{"media_type", "tv"}, {"id", 8}, {"name", "B"}, {"first_air_date", "2001-01"}, {"poster_path", ""}},
      query);
  ASSERT_TRUE(show);
  EXPECT_EQ(show->year, "2001");
  EXPECT_EQ(show->poster_url, std::nullopt);
  EXPECT_EQ(show->overview, std::nullopt);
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
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {" TV ", "tv"},    {"MoVie", "movie"},     {"剧集", "tv"},      {"电视", "tv"},
      {"电影", "movie"}, {"动漫", std::nullopt}, {"  ", std::nullopt}};
  for (const auto& [kind, expected] : cases) EXPECT_EQ(tmdb_media_type(kind), expected) << kind;
}

TEST(TmdbCredential, PastedTextIsNormalised) {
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
