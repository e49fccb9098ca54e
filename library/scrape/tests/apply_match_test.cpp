/*
 * Tests what a TMDB match may change in a stored entry. Two fixed values, a film match and an
 * entry with a custom poster, local file facts and an old error, differ on purpose, so each check
 * shows which side a field came from. The plain tests call apply_match alone; the fixture tests
 * add the episode title, using a fake TMDB whose request counts show when the season cache is
 * used.
 */
#include "library/scrape/apply_match.h"

#include <gtest/gtest.h>

#include "library/tmdb/tests/fake_tmdb_access.h"
#include "testing/support/temp_folder.h"

namespace ovidra::library {
namespace {

TmdbMatch film_match() {
  TmdbMatch match;
  // The match brings no media role, so the "extra" seen after applying it can only come from the
  // entry.
  match.metadata.media_role.clear();
  match.metadata.collection_id = 10;
  match.metadata.collection_name = "系列";
  match.metadata.certification = "R";
  match.title = "新标题";
  match.original_title = "New";
  match.year = "2020";
  match.kind = "电影";
  match.genres = {"剧情"};
  match.overview = "简介";
  match.poster_url = "https://img/new.jpg";
  match.tmdb_id = 77;
  match.rating = 6.5;
  return match;
}

// Starts in the "error" state with an old message, an old episode title and an old collection, so
// the tests can see which of them a match clears, replaces or keeps.
LibraryEntry stored_entry() {
  LibraryEntry entry;
  entry.id = "local:/m|/m/a.mkv";
  entry.file_name = "a.mkv";
  entry.title = "旧标题";
  entry.poster_url = "/custom/poster.jpg";
  entry.episode_title = "旧集名";
  entry.metadata = default_metadata();
  entry.metadata.artwork_source = "custom";
  entry.metadata.sidecar_subtitles = {"/m/a.srt"};
  entry.metadata.sidecar_poster = "/m/a-poster.jpg";
  entry.metadata.nfo_path = "/m/a.nfo";
  entry.metadata.technical.resolution = "1080p";
  entry.metadata.tags = {"收藏"};
  entry.metadata.media_role = "extra";
  entry.metadata.extra_type = "花絮";
  entry.metadata.collection_id = 1;
  entry.metadata.collection_name = "旧系列";
  entry.scrape_state = "error";
  entry.scrape_error = "旧错误";
  return entry;
}

TEST(ApplyMatch, LocksKeepTheirFieldsAndEntryFactsStay) {
  LibraryEntry entry = stored_entry();
  // "Year" is written with a capital on purpose: lock names must match exactly, so the year is
  // still replaced.
  entry.metadata.locked_fields = {"title", "poster", "Year", "collection"};
  const LibraryEntry before = entry;
  apply_match(entry, film_match());
  EXPECT_EQ(entry.title, "旧标题");
  EXPECT_EQ(entry.poster_url, "/custom/poster.jpg");
  EXPECT_EQ(entry.metadata.artwork_source, "custom");
  EXPECT_EQ(entry.year, "2020");  // "Year" is not the lock name
  // One "collection" lock covers both the collection's id and its name.
  EXPECT_EQ(entry.metadata.collection_id, 1);
  EXPECT_EQ(entry.metadata.collection_name, "旧系列");
  EXPECT_EQ(entry.metadata.certification, "R");
  // The TMDB id is taken from the match even though several fields are locked.
  EXPECT_EQ(entry.tmdb_id, 77);
  EXPECT_EQ(entry.metadata.sidecar_subtitles, before.metadata.sidecar_subtitles);
  EXPECT_EQ(entry.metadata.sidecar_poster, before.metadata.sidecar_poster);
  EXPECT_EQ(entry.metadata.nfo_path, before.metadata.nfo_path);
  EXPECT_EQ(entry.metadata.technical, before.metadata.technical);
  EXPECT_EQ(entry.metadata.tags, before.metadata.tags);
  EXPECT_EQ(entry.metadata.media_role, "extra");
  EXPECT_EQ(entry.metadata.extra_type, "花絮");
  EXPECT_EQ(entry.metadata.locked_fields, before.metadata.locked_fields);
  EXPECT_EQ(entry.episode_title, "旧集名");  // apply_match alone leaves it
  EXPECT_EQ(entry.scrape_state, "matched");
  EXPECT_EQ(entry.scrape_error, std::nullopt);
}

TEST(ApplyMatch, UnlockedArtworkFollowsTheMatch) {
  LibraryEntry entry = stored_entry();
  TmdbMatch match = film_match();
  // A match without a poster removes the stored one together with its artwork source; without the
  // "poster" lock even a custom poster goes.
  match.poster_url.reset();
  apply_match(entry, match);
  EXPECT_EQ(entry.poster_url, std::nullopt);
  EXPECT_EQ(entry.metadata.artwork_source, std::nullopt);
  EXPECT_EQ(entry.title, "新标题");
}

// GoogleTest builds a new fixture for each test, so the cache and the recorded requests start
// empty every time.
class EpisodeTitles : public ::testing::Test {
 protected:
  TmdbMatch show_match() {
    TmdbMatch match = film_match();
    match.kind = "电视剧";
    match.tmdb_id = 1399;
    return match;
  }
  TmdbAccess access() { return fake_tmdb_access(fake_, root_.path()); }

  testing::TempFolder root_{"library-episodes"};
  testing::FakeTmdb fake_;
  // Shared by the calls within one test, which is what lets the request counts show reuse.
  EpisodeCache cache_;
};

TEST_F(EpisodeTitles, OneSeasonRequestServesItsEpisodes) {
  // Episode 1 has a padded name that must come out trimmed, and episode 2 a blank name that counts
  // as no title. The entries numbered -1 and 1.0 must not disturb the title of episode 1.
  fake_.add_season(1399, 1,
                   {{"episodes", json::Value::array({{{"episode_number", 1}, {"name", "  凛冬将至 "}},
                                                     {{"episode_number", 2}, {"name", " "}},
                                                     {{"episode_number", -1}, {"name", "x"}},
                                                     {{"episode_number", 1.0}, {"name", "y"}}})}});
  // Episode 3 is not in the season's list, so it gets no title, like the blank episode 2.
  const std::pair<const char*, std::optional<std::string>> files[] = {
      {"Show.S01E01.mkv", "凛冬将至"}, {"Show.S01E02.mkv", std::nullopt}, {"Show.S01E03.mkv", std::nullopt}};
  for (const auto& [file, title] : files) {
    // Each entry starts with the old episode title, so an empty result proves that it was cleared
    // and not just never set.
    LibraryEntry entry = stored_entry();
    apply_match_with_episode(access(), show_match(), fake_v3_settings(), entry, file, cache_);
    EXPECT_EQ(entry.episode_title, title) << file;
  }
  // Three files of one season cost a single request; the later two are served from the cache.
  EXPECT_EQ(fake_.count("/3/tv/1399/season/1"), 1u);
  EXPECT_EQ(fake_.requests_to("/3/tv/1399/season/1")[0].query_value("language"), "zh-CN");
}

TEST_F(EpisodeTitles, AFailedSeasonIsAskedAgainAndFilmsClearTheTitle) {
  fake_.add_season(1399, 2, {{"episodes", json::Value::array({{{"episode_number", 1}, {"name", "第一集"}}})}});
  // Only the next request fails, so the second call for the same season can succeed.
  fake_.fail_next("/3/tv/1399/season/2", {.status = 500});
  LibraryEntry first = stored_entry();
  apply_match_with_episode(access(), show_match(), fake_v3_settings(), first, "Show.S02E01.mkv", cache_);
  EXPECT_EQ(first.episode_title, std::nullopt);
  // The missing episode title does not undo the match itself.
  EXPECT_EQ(first.scrape_state, "matched");
  LibraryEntry second = stored_entry();
  apply_match_with_episode(access(), show_match(), fake_v3_settings(), second, "Show.S02E01.mkv", cache_);
  EXPECT_EQ(second.episode_title, "第一集");
  // Two requests show that the failed answer was not kept in the cache.
  EXPECT_EQ(fake_.count("/3/tv/1399/season/2"), 2u);

  LibraryEntry film = stored_entry();
  apply_match_with_episode(access(), film_match(), fake_v3_settings(), film, "Show.S02E01.mkv", cache_);
  EXPECT_EQ(film.episode_title, std::nullopt);
  LibraryEntry no_position = stored_entry();
  apply_match_with_episode(access(), show_match(), fake_v3_settings(), no_position, "Show.mkv", cache_);
  EXPECT_EQ(no_position.episode_title, std::nullopt);
  // Still the two season requests from above: neither a film, even with "S02E01" in its file name,
  // nor a file without an episode position asks for a season.
  EXPECT_EQ(fake_.requests().size(), 2u);
}

}  // namespace
}  // namespace ovidra::library
