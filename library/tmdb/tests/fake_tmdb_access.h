// The library's TMDB access aimed at a FakeTmdb, with a data folder of its own, for tests.
#pragma once

#include <chrono>
#include <filesystem>

#include "library/tmdb/tmdb_request.h"
#include "testing/fake_tmdb/fake_tmdb.h"

namespace ovidra::library {

inline TmdbAccess fake_tmdb_access(const testing::FakeTmdb& fake, const std::filesystem::path& data_folder,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  return TmdbAccess{http::Client(http::ClientSettings{"Ovidra/0.1", {}, {}}), fake.api_base(), fake.image_base(),
                    data_folder, timeout};
}

inline TmdbSettings fake_v3_settings() { return {"fake-v3-key", true, "v3"}; }
inline TmdbSettings fake_v4_settings() { return {"fake-v4-token", true, "v4"}; }

// A film detail answer in TMDB's shape, with a poster and a backdrop.
inline json::Value fake_film_detail(std::int64_t id, const std::string& title, const std::string& date) {
  return {{"id", id},
          {"title", title},
          {"original_title", title},
          {"release_date", date},
          {"vote_average", 7.5},
          {"overview", "简介"},
          {"poster_path", "/poster" + std::to_string(id) + ".jpg"},
          {"backdrop_path", "/backdrop" + std::to_string(id) + ".jpg"},
          {"genres", json::Value::array({{{"id", 1}, {"name", "剧情"}}})},
          {"credits", {{"cast", json::Value::array()}, {"crew", json::Value::array()}}}};
}

// The film's search result (original title = the query), detail and images on the fake.
inline void add_fake_film(testing::FakeTmdb& fake, std::int64_t id, const std::string& title, const std::string& query,
                          const std::string& date = "2019-05-01") {
  fake.set_search(query, json::Value::array({{{"media_type", "movie"},
                                              {"id", id},
                                              {"title", title},
                                              {"original_title", query},
                                              {"release_date", date}}}));
  fake.add_detail("movie", id, fake_film_detail(id, title, date));
  fake.add_image("w780", "/poster" + std::to_string(id) + ".jpg", testing::FakeTmdb::sample_jpeg(80));
  fake.add_image("w1280", "/backdrop" + std::to_string(id) + ".jpg", testing::FakeTmdb::sample_jpeg(160));
}

}  // namespace ovidra::library
