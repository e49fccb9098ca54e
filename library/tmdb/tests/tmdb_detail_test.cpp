/*
 * Runs the TMDB detail fetch, the image cache, the automatic match and the candidate search
 * against a fake TMDB server and a temporary data folder. A test first registers films, search
 * answers, images or faults with the fake, then calls the library code through a TmdbAccess, and
 * last checks both the returned value and the fake's request log. The log is what proves caching,
 * refusal before sending, and giving up, since the returned value alone would look the same.
 * Failures are expected as CommandError values with exact codes or texts, so a changed message
 * breaks a test here.
 */
#include "library/tmdb/tmdb_detail.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "common/runtime/clock.h"
#include "library/tmdb/tests/fake_tmdb_access.h"
#include "platform/stills/tests/test_images.h"
#include "library/tmdb/tmdb_candidates.h"
#include "library/tmdb/tmdb_match.h"
#include "platform/keychain/memory_secret_store.h"
#include "testing/support/temp_folder.h"

namespace ovidra::library {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so the request log and the cache folder start out
// empty and counts can be compared with exact numbers.
class TmdbDetailTest : public ::testing::Test {
 protected:
  // Each call makes a new access over the same fake and data folder, so images stored through one
  // are found through the next. Tests about what a whole run loses to slow images keep a single
  // access instead. Tests that stall a request pass a short timeout, as the default would cost
  // five seconds per stall.
  TmdbAccess access(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return fake_tmdb_access(fake_, root_.path() / "data", timeout);
  }
  // Has to be built from the same data folder that access() passes on, or the file checks would
  // look in the wrong place.
  fs::path cache_folder() const { return root_.path() / "data" / kTmdbCacheFolder; }

  testing::TempFolder root_{"library-tmdb"};
  testing::FakeTmdb fake_;
};

// A detail answer with a flaw or an edge case in nearly every field; DetailAnswerBecomesTheMatch
// lists what must come out of it, so the two have to be changed together.
json::Value matrix_detail() {
  json::Value cast = json::Value::array();
  // Twelve people are more than the eight a match keeps, so the cut is tested as well.
  for (int i = 0; i < 12; ++i) cast.push_back({{"name", "演员" + std::to_string(i)}, {"character", "角色"}});
  // A missing character and an empty one are different cases: the first becomes the default role,
  // the second stays empty.
  cast[1].erase("character");
  cast[2]["character"] = "";
  // Without a name the entry is kept, with a placeholder name, rather than dropped.
  cast[3].erase("name");
  cast[0]["profile_path"] = "/neo.jpg";
  // The genres mix a usable name, an empty name, a bare number and a numeric name; only the two
  // strings survive. The crew lists a lower-case "director" first to show that the job is compared
  // with its case. The first CN certification is blank and a second CN entry says "X", yet the
  // result is "R" from US: a blank first entry moves on to the next country, not to another entry
  // of the same one.
  return {
      {"id", 603},
      {"title", "黑客帝国"},
      {"release_date", "1999-03-30"},
      {"vote_average", 8},
      {"genres", json::Value::array({{{"name", "动作"}}, {{"name", ""}}, 5, {{"name", 3}}})},
      {"poster_path", "/m.jpg"},
      {"backdrop_path", ""},
      {"credits",
       {{"cast", cast},
        {"crew",
         json::Value::array({{{"job", "director"}, {"name", "小写"}}, {{"job", "Director"}, {"name", "导演甲"}}})}}},
      {"release_dates",
       {{"results", json::Value::array(
                        {{{"iso_3166_1", "CN"}, {"release_dates", json::Value::array({{{"certification", " "}}})}},
                         {{"iso_3166_1", "CN"}, {"release_dates", json::Value::array({{{"certification", "X"}}})}},
                         {{"iso_3166_1", "US"}, {"release_dates", json::Value::array({{{"certification", "R"}}})}}})}}},
      {"belongs_to_collection", {{"id", 2344}, {"name", "黑客帝国系列"}}},
      {"production_companies", json::Value::array({{{"name", " "}}, {{"name", "Warner"}}})},
      {"production_countries", json::Value::array({{{"name", "US"}}})},
      {"spoken_languages", json::Value::array({{{"name", "English"}}})},
      {"original_language", "en"},
  };
}

TEST_F(TmdbDetailTest, DetailAnswerBecomesTheMatch) {
  // The images are not fetched by this call: the expected poster and profile addresses are still
  // remote ones, built from the image base, a width and the path.
  const TmdbMatch match = build_tmdb_match(access(), matrix_detail(), "movie");
  TmdbMatch expected;
  // Cleared explicitly because the whole structs are compared, and a built match carries an empty
  // media role.
  expected.metadata.media_role.clear();
  expected.metadata.certification = "R";
  expected.metadata.collection_id = 2344;
  expected.metadata.collection_name = "黑客帝国系列";
  // The blank company name is dropped, whereas the empty genre name below is kept.
  expected.metadata.production_companies = {"Warner"};
  expected.metadata.countries = {"US"};
  expected.metadata.languages = {"English"};
  expected.metadata.original_language = "en";
  expected.title = "黑客帝国";
  // The answer has no original title, so the title stands in for it.
  expected.original_title = "黑客帝国";
  expected.year = "1999";
  expected.kind = "电影";
  // The number 5 and the genre whose name is 3 are skipped without failing the whole answer.
  expected.genres = {"动作", ""};
  // The answer has no overview, which gives this fixed text instead of an empty one.
  expected.overview = "TMDB 暂未提供简介。";
  expected.poster_url = fake_.image_base() + "/w780/m.jpg";
  expected.director = LibraryPerson{"导演甲", "导演", std::nullopt};
  expected.tmdb_id = 603;
  // The vote arrives as the integer 8 and has to be read as a floating-point rating all the same.
  expected.rating = 8.0;
  // Only persons 0 to 7 are expected, in the order of the answer. The lines after the loop patch
  // the four entries that matrix_detail altered.
  for (int i = 0; i < 8; ++i) expected.cast.push_back({"演员" + std::to_string(i), "角色", std::nullopt});
  expected.cast[0].profile_url = fake_.image_base() + "/w185/neo.jpg";
  expected.cast[1].role = "主演";
  expected.cast[2].role = "";
  expected.cast[3].name = "未知";
  // Compares everything at once, including fields left at their defaults: the backdrop is expected
  // to be absent because its path in the answer is empty.
  EXPECT_EQ(match, expected);
}

TEST_F(TmdbDetailTest, MissingIdAndVoteStayAbsent) {
  // An id of 1.5 is not rounded but treated as missing, and the date "20" is too short to hold a
  // four-digit year. The show's title comes under "name" and its date under "first_air_date",
  // unlike a film's.
  const TmdbMatch show = build_tmdb_match(access(), {{"name", "剧"}, {"first_air_date", "20"}, {"id", 1.5}}, "tv");
  EXPECT_EQ(show.tmdb_id, std::nullopt);
  EXPECT_EQ(show.rating, std::nullopt);
  EXPECT_EQ(show.kind, "电视剧");
  EXPECT_EQ(show.year, "未知年份");
  // Even an empty object builds a match, with a placeholder title, so callers get no error for it.
  EXPECT_EQ(build_tmdb_match(access(), json::Value::object(), "movie").title, "未命名影片");
}

TEST_F(TmdbDetailTest, FetchCachesArtworkUnderHashNamesOnce) {
  add_fake_film(fake_, 27205, "盗梦空间", "inception");
  // The first fetch downloads poster and backdrop and replaces their addresses in the match with
  // local paths.
  const auto first = fetch_tmdb_detail(access(), fake_v3_settings(), "movie", 27205);
  ASSERT_TRUE(std::holds_alternative<TmdbMatch>(first));
  const TmdbMatch& match = std::get<TmdbMatch>(first);
  const std::string poster_url = fake_.image_base() + "/w780/poster27205.jpg";
  // The file name depends only on the remote address, so the test can work out the path without
  // asking the cache.
  EXPECT_EQ(match.poster_url, (cache_folder() / tmdb_cache_file_name(poster_url)).string());
  EXPECT_TRUE(fs::is_regular_file(*match.poster_url));
  EXPECT_TRUE(fs::is_regular_file(*match.backdrop_url));
  // Sixteen characters of hash plus ".jpg" make 20.
  EXPECT_EQ(tmdb_cache_file_name(poster_url).size(), 16u + 4u);

  // One poster and one backdrop; the count is kept to show that the second fetch adds nothing to
  // it.
  const std::size_t images = fake_.count_prefix("/t/p/");
  EXPECT_EQ(images, 2u);
  // A new access is used here, so the hit must come from the files on disk and not from anything
  // the first access remembers.
  const auto again = fetch_tmdb_detail(access(), fake_v3_settings(), "movie", 27205);
  ASSERT_TRUE(std::holds_alternative<TmdbMatch>(again));
  EXPECT_EQ(std::get<TmdbMatch>(again).poster_url, match.poster_url);
  EXPECT_EQ(fake_.count_prefix("/t/p/"), images);

  const auto requests = fake_.requests();
  // The detail request comes first because the image addresses are only known from its answer.
  const auto& detail = requests.front();
  EXPECT_EQ(detail.path, "/3/movie/27205");
  // The exact target pins the encoding of the comma as %2C and the order of the parameters, along
  // with the language asked for.
  EXPECT_EQ(detail.target,
            "/3/movie/27205?api_key=fake-v3-key&append_to_response=credits%2Crelease_dates&language=zh-CN");
}

TEST_F(TmdbDetailTest, AuthenticationFollowsTheStoredMode) {
  add_fake_film(fake_, 1, "甲", "a");
  // accepted says whether the fake lets the credential in; query_key says whether it travels as
  // api_key in the query or, if false, in the Authorization header.
  struct Case {
    TmdbSettings settings;
    bool accepted;
    bool query_key;
  };
  // The mode is compared with its case: "V4" is not taken as v4, so the token goes out as a query
  // key and is refused. An absent mode also means the query key. The shape of the credential
  // itself plays no part.
  const Case cases[] = {{fake_v3_settings(), true, true},
                        {fake_v4_settings(), true, false},
                        {{"fake-v4-token", true, "V4"}, false, true},
                        {{"fake-v3-key", true, std::nullopt}, true, true}};
  for (const Case& c : cases) {
    // Without this, front() below would return the first case's request every time.
    fake_.clear_requests();
    const auto outcome = fetch_tmdb_detail(access(), c.settings, "movie", 1);
    EXPECT_EQ(std::holds_alternative<TmdbMatch>(outcome), c.accepted) << c.settings.auth_mode.value_or("-");
    const auto seen = fake_.requests().front();
    EXPECT_EQ(!seen.query_value("api_key").empty(), c.query_key);
    // The two ways exclude each other: a credential sent in the query must not appear in the
    // header too, nor the reverse.
    EXPECT_EQ(seen.has_header("Authorization"), !c.query_key);
  }
}

TEST_F(TmdbDetailTest, DetailFailuresMapToTheirCodes) {
  fake_.add_detail("movie", 5, {{"id", 5}});
  // The film exists, but HTML now answers its path, so the failure comes from parsing and not from
  // a missing entry.
  fake_.answer_html("/3/movie/5");
  auto html = fetch_tmdb_detail(access(), fake_v3_settings(), "movie", 5);
  EXPECT_EQ(std::get<CommandError>(html).code, "tmdb_invalid_response");
  // Only the film with ID 5 was registered, so the same number as a show is unknown; an ID means
  // something only together with its media type.
  auto missing = fetch_tmdb_detail(access(), fake_v3_settings(), "tv", 5);
  EXPECT_EQ(std::get<CommandError>(missing).message, "没有找到对应的 TMDB 条目，请检查 ID 和类型");
  const std::size_t before = fake_.requests().size();
  // "Movie" is refused because the kind must be exactly the lower-case word, and the unchanged
  // request count shows that this happens before anything is sent.
  EXPECT_EQ(std::get<CommandError>(fetch_tmdb_detail(access(), fake_v3_settings(), "Movie", 5)).code,
            "tmdb_kind_invalid");
  EXPECT_EQ(fake_.requests().size(), before);
}

TEST_F(TmdbDetailTest, OnlyWholeImagesAreStored) {
  // Four ways to fail: a body that is no image, an empty body, a JPEG cut in half, and a host that
  // sends no headers. The first three answer at once, so only the last uses up the timeout.
  fake_.add_image("w780", "/html.jpg", "<html>not an image</html>");
  fake_.add_image("w780", "/empty.jpg", "");
  std::string jpeg = testing::FakeTmdb::sample_jpeg(10);
  fake_.add_image("w780", "/cut.jpg", jpeg.substr(0, jpeg.size() / 2));
  fake_.add_image("w780", "/stalled.jpg", jpeg);
  fake_.set_faults("/t/p/w780/stalled.jpg", {.stall = testing::Faults::Stall::kBeforeHeaders});
  for (const char* name : {"/html.jpg", "/empty.jpg", "/cut.jpg", "/stalled.jpg"}) {
    const std::string url = fake_.image_base() + "/w780" + name;
    // On failure the remote address comes back unchanged, so the caller still has something to
    // show.
    EXPECT_EQ(cache_tmdb_image(access(std::chrono::milliseconds(400)), url), url) << name;
  }
  // A folder that was never made and an empty one are both fine; a leftover partial file is not,
  // as a later lookup by name could take it for a stored image.
  EXPECT_FALSE(fs::exists(cache_folder()) && !fs::is_empty(cache_folder()));
  // Text that is not a remote address passes through untouched, and so does an absent one.
  EXPECT_EQ(cache_tmdb_image(access(), std::string("/local/poster.jpg")), "/local/poster.jpg");
  EXPECT_EQ(cache_tmdb_image(access(), std::nullopt), std::nullopt);
}

// Twenty films fetched with one access, as a scrape does; the image host stalls on the first
// poster only. That poster keeps its URL; every other image is stored.
TEST_F(TmdbDetailTest, AStalledImageCostsThatImageOnly) {
  for (int id = 1; id <= 20; ++id) add_fake_film(fake_, id, "片" + std::to_string(id), "q" + std::to_string(id));
  fake_.set_faults("/t/p/w780/poster1.jpg", {.stall = testing::Faults::Stall::kBeforeHeaders});
  // One access for all twenty films, so that a loss on the first poster could affect the later
  // images if it were counted too harshly.
  const TmdbAccess run = access(std::chrono::milliseconds(1500));
  int local_posters = 0;
  int local_backdrops = 0;
  for (int id = 1; id <= 20; ++id) {
    const auto outcome = fetch_tmdb_detail(run, fake_v3_settings(), "movie", id);
    ASSERT_TRUE(std::holds_alternative<TmdbMatch>(outcome)) << id;
    const TmdbMatch& match = std::get<TmdbMatch>(outcome);
    // An image that could not be stored keeps its http address, while a stored one is a path; the
    // prefix tells them apart.
    const bool poster_local = match.poster_url && !match.poster_url->starts_with("http");
    EXPECT_EQ(poster_local, id != 1) << id;
    local_posters += poster_local ? 1 : 0;
    // The first film's backdrop counts too: a stalled poster must not stop the other image of the
    // same film.
    local_backdrops += match.backdrop_url && !match.backdrop_url->starts_with("http") ? 1 : 0;
  }
  EXPECT_EQ(local_posters, 19);
  EXPECT_EQ(local_backdrops, 20);
}

// A host that stalls every image: the time lost adds up to the run's budget, and then no more
// image is asked for; the films themselves are all matched.
TEST_F(TmdbDetailTest, AnImageHostThatStallsEveryImageIsGivenUpAfterTheBudget) {
  TmdbAccess run = access(std::chrono::milliseconds(300));
  // Small enough to run out within a few stalls: three lose about 900 ms, which leaves a little,
  // and the fourth goes past 1000 ms. With no limit the forty images would take about 12 s.
  run.image_time_budget = std::chrono::seconds(1);
  for (int id = 1; id <= 20; ++id) {
    add_fake_film(fake_, id, "片" + std::to_string(id), "q" + std::to_string(id));
    // Both images of each film stall, so the loss grows whichever is asked for first.
    for (const std::string path : {"/t/p/w780/poster", "/t/p/w1280/backdrop"})
      fake_.set_faults(path + std::to_string(id) + ".jpg", {.stall = testing::Faults::Stall::kBeforeHeaders});
  }
  for (int id = 1; id <= 20; ++id)
    ASSERT_TRUE(std::holds_alternative<TmdbMatch>(fetch_tmdb_detail(run, fake_v3_settings(), "movie", id)));
  // Counts requests per image path, since the detail requests in the same log must not be
  // included.
  std::size_t image_requests = 0;
  for (int id = 1; id <= 20; ++id) {
    image_requests += fake_.count("/t/p/w780/poster" + std::to_string(id) + ".jpg") +
                      fake_.count("/t/p/w1280/backdrop" + std::to_string(id) + ".jpg");
  }
  // Each stalled image costs about 300 ms of the 1 s budget.
  EXPECT_GE(image_requests, 2u);
  // The range around the computed four allows for timers that run a little early or late.
  EXPECT_LE(image_requests, 5u);
}

// Every format the page shows is stored whole, whatever the extension of its address says.
TEST_F(TmdbDetailTest, ImagesOfEveryShownFormatAreStored) {
  using stills::testing::Encoding;
  // The last case serves GIF bytes under a .jpg name: the content decides whether an image is
  // accepted, not its extension.
  const std::pair<const char*, Encoding> cases[] = {
      {"/a.png", Encoding::kPng}, {"/b.webp", Encoding::kWebp}, {"/c.gif", Encoding::kGif}, {"/d.jpg", Encoding::kGif}};
  for (const auto& [name, encoding] : cases) {
    const std::string bytes = stills::testing::solid_image(encoding, 40, 60, {90, 20, 200});
    fake_.add_image("w780", name, bytes);
    // The timeout is the default one, as no request here is meant to stall.
    const std::optional<std::string> cached = cache_tmdb_image(access(), fake_.image_base() + "/w780" + name);
    ASSERT_TRUE(cached && fs::is_regular_file(*cached)) << name;
    // Opened as binary so that no line-ending translation can alter the bytes being compared.
    std::ifstream stored(*cached, std::ios::binary);
    // Byte equality shows that the image is stored as received and not re-encoded.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), bytes) << name;
  }
}

TEST_F(TmdbDetailTest, CacheNamesTakeTheExtensionOfTheLastSegment) {
  // The query is cut off before the extension is read, a trailing slash is ignored, and letter
  // case is kept ("PNG"). A leading dot, as in ".hidden", starts no extension. "img" replaces a
  // missing or unsuitable one, such as "j-g", but a name that ends in a dot gives an empty
  // extension, not "img".
  const std::pair<const char*, const char*> cases[] = {{"https://i/t/p/w780/a.jpg?x=1", "jpg"},
                                                       {"https://i/a.jpeg2000", "img"},
                                                       {"https://i/noext", "img"},
                                                       {"https://i/a.PNG/", "PNG"},
                                                       {"https://i/.hidden", "img"},
                                                       {"https://i/x/..", "img"},
                                                       {"https://i/a.", ""},
                                                       {"https://i/a.j-g", "img"}};
  for (const auto& [url, extension] : cases) {
    const std::string name = tmdb_cache_file_name(url);
    EXPECT_EQ(name.substr(17), extension) << url;
    EXPECT_EQ(name[16], '.');
  }
}

TEST_F(TmdbDetailTest, MatchSearchesOncePerParsedNameAndRun) {
  add_fake_film(fake_, 42, "Blue Harbor", "Blue Harbor", "2019-01-01");
  TmdbQueryCache cache;
  // Two spellings that parse to the same title and year, so the second lookup must be answered
  // from the cache.
  for (const char* name : {"Blue.Harbor.2019.1080p.mkv", "Blue Harbor 2019.mp4"}) {
    const MatchOutcome outcome = find_tmdb_match(access(), fake_v3_settings(), name, cache);
    ASSERT_TRUE(std::holds_alternative<TmdbMatch>(outcome)) << name;
    EXPECT_EQ(std::get<TmdbMatch>(outcome).tmdb_id, 42);
  }
  // The detail count below is one as well: the cache holds the finished outcome, not just the
  // search answer.
  EXPECT_EQ(fake_.count("/3/search/multi"), 1u);
  EXPECT_EQ(fake_.count("/3/movie/42"), 1u);
}

TEST_F(TmdbDetailTest, OnlyUnlikeShowsAreNoMatchAndFailuresAreCached) {
  // A show without a shared word and without an episode hint scores 0, below the 8 an automatic
  // match needs.
  fake_.set_search("Nothing Alike", json::Value::array({{{"media_type", "tv"}, {"id", 9}, {"name", "Zzz"}}}));
  TmdbQueryCache cache;
  EXPECT_TRUE(
      std::holds_alternative<NoMatch>(find_tmdb_match(access(), fake_v3_settings(), "Nothing.Alike.mkv", cache)));
  // A result that is turned down costs no detail request.
  EXPECT_EQ(fake_.count("/3/tv/9"), 0u);

  // Set only after the first search, which had to get its answer.
  fake_.set_faults("/3/search/multi", {.stall = testing::Faults::Stall::kBeforeHeaders});
  const auto stalled =
      find_tmdb_match(access(std::chrono::milliseconds(300)), fake_v3_settings(), "Other.S01E01.mkv", cache);
  ASSERT_TRUE(std::holds_alternative<CommandError>(stalled));
  EXPECT_EQ(std::get<CommandError>(stalled).message, "TMDB 搜索请求失败");
  // A timeout may be tried again, unlike the refused key in SearchFailuresMapToTheirCodes.
  EXPECT_TRUE(std::get<CommandError>(stalled).retryable);
  const std::size_t searches = fake_.count("/3/search/multi");
  // Another episode of the same show parses to the same query, so the cached failure answers it. A
  // scrape of a long series thus waits for a dead server once and not once per episode.
  find_tmdb_match(access(), fake_v3_settings(), "Other.S01E02.mkv", cache);
  EXPECT_EQ(fake_.count("/3/search/multi"), searches);
}

// Files named in English of films TMDB knows by their Chinese and Korean titles match on media type
// and year.
TEST_F(TmdbDetailTest, EnglishNamedAsianFilmsMatch) {
  const struct {
    const char* file;
    const char* query;
    std::int64_t id;
    const char* title;
    const char* original;
    const char* date;
  } films[] = {{"Parasite.2019.1080p.BluRay.x264.mkv", "Parasite", 496243, "寄生虫", "기생충", "2019-05-30"},
               {"Hero.2002.720p.mkv", "Hero", 1251, "英雄", "英雄", "2002-12-19"}};
  TmdbQueryCache cache;
  for (const auto& film : films) {
    // The answer is registered under the bare title: year, resolution and codec tags must be
    // parsed off the file name first, or the fake would find nothing for the query.
    fake_.set_search(film.query, json::Value::array({{{"media_type", "movie"},
                                                      {"id", film.id},
                                                      {"title", film.title},
                                                      {"original_title", film.original},
                                                      {"release_date", film.date}}}));
    fake_.add_detail("movie", film.id, fake_film_detail(film.id, film.title, film.date));
    // No text is shared, so a film gets 8 for its type and 20 for the right year, 28 in all, which
    // clears the limit of 8.
    const MatchOutcome outcome = find_tmdb_match(access(), fake_v3_settings(), film.file, cache);
    ASSERT_TRUE(std::holds_alternative<TmdbMatch>(outcome)) << film.file;
    EXPECT_EQ(std::get<TmdbMatch>(outcome).tmdb_id, film.id) << film.file;
  }
}

// Of two results with the same best score the later one is taken; a higher score earlier still wins.
TEST_F(TmdbDetailTest, TheLaterOfEqualBestScoresWins) {
  for (const std::int64_t id : {1, 2, 3}) fake_.add_detail("movie", id, fake_film_detail(id, "Harbor", "2019-01-01"));
  // The three results differ only in id and date. The tied ones score 201 for "Harbor.2019.mkv";
  // the one dated 2001 misses the 20 points for the year and scores 181.
  const json::Value tied = {{"media_type", "movie"}, {"title", "Harbor"}, {"release_date", "2019-01-01"}};
  json::Value first = tied, second = tied, weaker = tied;
  first["id"] = 1;
  second["id"] = 2;
  weaker["id"] = 3;
  weaker["release_date"] = "2001-01-01";
  // The weaker result comes last, so taking simply the last result would give 3 and taking the
  // first would give 1.
  fake_.set_search("Harbor", json::Value::array({first, second, weaker}));
  TmdbQueryCache cache;
  const MatchOutcome tie = find_tmdb_match(access(), fake_v3_settings(), "Harbor.2019.mkv", cache);
  ASSERT_TRUE(std::holds_alternative<TmdbMatch>(tie));
  EXPECT_EQ(std::get<TmdbMatch>(tie).tmdb_id, 2);

  fake_.set_search("Harbor", json::Value::array({second, weaker}));
  // Both lookups use the same file name; without clearing, the second would repeat the cached
  // outcome and never see the new answer.
  cache.clear();
  const MatchOutcome higher_first = find_tmdb_match(access(), fake_v3_settings(), "Harbor.2019.mkv", cache);
  ASSERT_TRUE(std::holds_alternative<TmdbMatch>(higher_first));
  EXPECT_EQ(std::get<TmdbMatch>(higher_first).tmdb_id, 2);
}

TEST_F(TmdbDetailTest, SearchFailuresMapToTheirCodes) {
  // Each call gets its own query cache, because failures are cached too and all calls use the same
  // file name. std::get throws if the outcome is no error, which fails the test.
  const auto search = [&](const TmdbSettings& settings, const char* name) {
    TmdbQueryCache cache;
    return std::get<CommandError>(find_tmdb_match(access(), settings, name, cache));
  };
  const CommandError refused = search({"wrong", true, "v3"}, "Any.mkv");
  // Not retryable, as asking again with the same key cannot help.
  EXPECT_EQ(refused, (CommandError{"tmdb_search_failed", "TMDB 搜索请求失败，请检查 API Key", false}));
  // A rate limit longer than the client waits out ends the search.
  fake_.fail_next("/3/search/multi", {.status = 429, .retry_after = "60"});
  EXPECT_EQ(search(fake_v3_settings(), "Any.mkv").code, "tmdb_search_failed");
  fake_.answer_html("/3/search/multi");
  EXPECT_EQ(search(fake_v3_settings(), "Any.mkv"),
            (CommandError{"tmdb_invalid_response", "TMDB 返回了无法识别的数据", true}));
}

TEST_F(TmdbDetailTest, RateLimitsAreWaitedOutUpToABound) {
  add_fake_film(fake_, 27205, "盗梦空间", "Inception");
  // Waits go to a manual sleeper, so the test records their lengths without spending the seconds.
  runtime::ManualClock clock;
  runtime::ManualSleeper sleeper(clock);
  TmdbAccess waiting = access();
  waiting.sleeper = &sleeper;
  // refusals is how many searches in a row are answered with 429, and sleeps lists the waits
  // expected in between.
  struct Case {
    std::string retry_after;
    int refusals;
    std::vector<std::chrono::nanoseconds> sleeps;
    bool matched;
  };
  using std::chrono::seconds;
  // An empty Retry-After waits one second and "0" retries at once without a sleep. Three refusals
  // use up all three attempts, with a wait only between them, hence two sleeps. Eleven seconds is
  // too long to wait for, and the date form is not waited out either; both fail on the first
  // refusal.
  const std::vector<Case> cases = {
      {"2", 2, {seconds(2), seconds(2)}, true},
      {"", 1, {seconds(1)}, true},
      {"0", 1, {}, true},
      {"3", 3, {seconds(3), seconds(3)}, false},  // three attempts, then the search fails
      {"11", 1, {}, false},
      {"Wed, 21 Oct 2026 07:28:00 GMT", 1, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry_after);
    fake_.clear_requests();
    // The sleeper keeps its record across cases, so each case compares only what was added after
    // this point.
    const std::size_t before = sleeper.sleeps().size();
    fake_.fail_next("/3/search/multi", {.status = 429, .retry_after = c.retry_after}, c.refusals);
    // A new cache per case, or the outcome of the first would answer the rest.
    TmdbQueryCache cache;
    const MatchOutcome outcome = find_tmdb_match(waiting, fake_v3_settings(), "Inception.mkv", cache);
    EXPECT_EQ(std::holds_alternative<TmdbMatch>(outcome), c.matched);
    const auto all = sleeper.sleeps();
    EXPECT_EQ(std::vector<std::chrono::nanoseconds>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              c.sleeps);
  }

  // The detail request rides out a rate limit the same way.
  const std::size_t before = sleeper.sleeps().size();
  fake_.fail_next("/3/movie/27205", {.status = 429, .retry_after = "1"});
  EXPECT_TRUE(std::holds_alternative<TmdbMatch>(fetch_tmdb_detail(waiting, fake_v3_settings(), "movie", 27205)));
  EXPECT_EQ(sleeper.sleeps().size(), before + 1);
}

TEST_F(TmdbDetailTest, ARedirectToAnotherHostIsNotFollowed) {
  ovidra::testing::FakeServer elsewhere;
  // The other host would answer with a valid JSON object, so a followed redirect would show up as
  // a match instead of an error.
  elsewhere.reply("GET", "/3/movie/9", ovidra::testing::Reply{.body = "{}"});
  fake_.add_detail("movie", 9, fake_film_detail(9, "片", "2001-01-01"));
  fake_.answer_redirect("/3/movie/9", elsewhere.url("/3/movie/9"));
  const auto outcome = fetch_tmdb_detail(access(), fake_v3_settings(), "movie", 9);
  EXPECT_EQ(std::get<CommandError>(outcome).code, "tmdb_detail_failed");
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(elsewhere.requests().empty()) << elsewhere.requests().front().target;
}

TEST_F(TmdbDetailTest, ATricklingImageHostCostsOneShortWait) {
  add_fake_film(fake_, 27205, "盗梦空间", "inception");
  // Four bytes per second keeps the transfer alive without finishing it, which a plain stall test
  // does not cover.
  fake_.set_faults("/t/p/w780/poster27205.jpg", {.bytes_per_second = 4});
  const auto start = std::chrono::steady_clock::now();
  // A limit well above the window, so only the low-speed floor can end the trickle early.
  const auto outcome = fetch_tmdb_detail(access(std::chrono::seconds(30)), fake_v3_settings(), "movie", 27205);
  ASSERT_TRUE(std::holds_alternative<TmdbMatch>(outcome));
  const TmdbMatch& match = std::get<TmdbMatch>(outcome);
  // The slow poster is handled like any other failed image and keeps its remote address.
  EXPECT_EQ(match.poster_url, fake_.image_base() + "/w780/poster27205.jpg");
  // The trickle cost the poster alone: the backdrop is still fetched and stored.
  ASSERT_TRUE(match.backdrop_url);
  EXPECT_TRUE(fs::exists(*match.backdrop_url)) << *match.backdrop_url;
  EXPECT_EQ(fake_.count_prefix("/t/p/"), 2u);
  // Below the 30 s limit given to the access, so a transfer that ran until that limit would fail
  // here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(TmdbDetailTest, CandidatesAreTheEightBestInStableOrder) {
  keychain::MemorySecretStore secrets;
  // Uses the same data folder as access(); the store only points to the secrets, which therefore
  // are declared first and live longer.
  const StoreLocation store{root_.path() / "data", &secrets};
  ASSERT_FALSE(LibraryStore(store).write_settings(fake_v3_settings()));
  json::Value results = json::Value::array();
  // Every fifth title is an exact one and even ids are films, which gives four groups: exact
  // films, exact shows, longer-named films and longer-named shows.
  for (int i = 0; i < 20; ++i) {
    const bool exact = i % 5 == 0;
    results.push_back({{"media_type", i % 2 == 0 ? "movie" : "tv"},
                       {"id", i},
                       {"title", exact ? "Harbor" : "Harbor Two"},
                       {"name", exact ? "Harbor" : "Harbor Two"}});
  }
  // A person with the exact name must not take a place in the list.
  results.push_back({{"media_type", "person"}, {"id", 99}, {"name", "Harbor"}});
  fake_.set_search("Harbor", results);
  // An ID of 0 counts as no ID, so this is a search by name.
  const auto found = search_library_match_candidates(access(), store, {"Harbor", "movie", std::nullopt, 0});
  ASSERT_TRUE(std::holds_alternative<std::vector<TmdbCandidate>>(found));
  std::vector<std::int64_t> ids;
  for (const TmdbCandidate& candidate : std::get<std::vector<TmdbCandidate>>(found)) ids.push_back(candidate.tmdb_id);
  // Exact films (0, 10) first, then exact shows (5, 15), then the containing films in TMDB's order.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{0, 10, 5, 15, 2, 4, 6, 8}));

  // The ID is looked at before the name, so the empty name is not what gets reported.
  const auto by_id_without_kind = search_library_match_candidates(access(), store, {"", std::nullopt, std::nullopt, 3});
  EXPECT_EQ(std::get<CommandError>(by_id_without_kind).code, "tmdb_kind_required");
  EXPECT_EQ(std::get<CommandError>(search_library_match_candidates(access(), store, {" ", {}, {}, 0})).code,
            "library_match_name_empty");
  // The settings are checked before the input: the same search that worked above now stops at the
  // unready settings.
  ASSERT_FALSE(LibraryStore(store).write_settings({"fake-v3-key", false, std::nullopt}));
  EXPECT_EQ(std::get<CommandError>(search_library_match_candidates(access(), store, {"Harbor", {}, {}, 0})).code,
            "tmdb_not_ready");
}

TEST_F(TmdbDetailTest, CandidateByIdScores999) {
  keychain::MemorySecretStore secrets;
  const StoreLocation store{root_.path() / "data", &secrets};
  ASSERT_FALSE(LibraryStore(store).write_settings(fake_v4_settings()));
  add_fake_film(fake_, 27205, "盗梦空间", "inception");
  // The kind is given as the page's word for a film and translated to "movie"; the empty name does
  // not matter when an ID is given.
  const auto found = search_library_match_candidates(access(), store, {"", "电影", std::nullopt, 27205});
  const auto& list = std::get<std::vector<TmdbCandidate>>(found);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].score, 999);
  EXPECT_EQ(list[0].year, "2019");
  // A lookup by ID goes straight to the detail request, so the fixed score of 999 does not come
  // from scoring.
  EXPECT_EQ(fake_.count("/3/search/multi"), 0u);
  // Unlike candidates from a search, this one went through the detail fetch, so its poster is
  // already a local file.
  EXPECT_TRUE(fs::is_regular_file(*list[0].poster_url));
}

TEST(TmdbErrorMessage, ReadsTheErrorBody) {
  // "status_message" wins over "message", and a body that is no JSON gives the bare status. A
  // status_message that is present but not a string also gives the status and does not fall back
  // to "message".
  const std::pair<http::Response, const char*> cases[] = {
      {{401, {}, R"({"status_message":"bad key","message":"m"})", ""}, "bad key"},
      {{404, {}, R"({"message":"only message"})", ""}, "only message"},
      {{401, {}, "<html>", ""}, "HTTP 401"},
      {{500, {}, R"({"status_message":3,"message":"m"})", ""}, "HTTP 500"},
  };
  for (const auto& [response, text] : cases) EXPECT_EQ(tmdb_error_message(response), text) << response.body;
}

}  // namespace
}  // namespace ovidra::library
