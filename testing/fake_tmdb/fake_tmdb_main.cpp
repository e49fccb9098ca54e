// ovidra_fake_tmdb ENDPOINTS_FILE [SECONDS]: serves a FakeTmdb for a whole-program run.
//
// Writes the endpoints table ("tmdb" and "tmdbImages" on the fake) to ENDPOINTS_FILE for
// OVIDRA_ENDPOINTS_FILE, prints "ready" and serves until its standard input closes or SECONDS
// (default 120) pass. The v3 key is "fake-v3-key"; four films are known, each with a poster and a
// backdrop: "Blue Harbor" (2019) and "Red River" (2001), whose original titles are the English
// names, and "Parasite" (2019) and "Farewell My Concubine" (1993), found by their English release
// names but titled in Chinese and originally in Korean and Chinese (no English text in the answer).
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "common/json/writer.h"
#include "testing/fake_tmdb/fake_tmdb.h"

namespace {

using ovidra::json::Value;

void add_film(ovidra::testing::FakeTmdb& fake, std::int64_t id, const std::string& title, const std::string& query,
              const std::string& original, const std::string& date) {
  const std::string poster = "/poster" + std::to_string(id) + ".jpg";
  const std::string backdrop = "/backdrop" + std::to_string(id) + ".jpg";
  fake.set_search(query, Value::array({{{"media_type", "movie"},
                                        {"id", id},
                                        {"title", title},
                                        {"original_title", original},
                                        {"release_date", date}}}));
  fake.add_detail("movie", id,
                  {{"id", id},
                   {"title", title},
                   {"original_title", original},
                   {"release_date", date},
                   {"vote_average", 7.1},
                   {"overview", "整体测试影片"},
                   {"poster_path", poster},
                   {"backdrop_path", backdrop}});
  fake.add_image("w780", poster, ovidra::testing::FakeTmdb::sample_jpeg(90));
  fake.add_image("w1280", backdrop, ovidra::testing::FakeTmdb::sample_jpeg(150));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: ovidra_fake_tmdb ENDPOINTS_FILE [SECONDS]\n";
    return 2;
  }
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 120;
  ovidra::testing::FakeTmdb::Options options;
  options.lifetime = std::chrono::seconds(seconds + 5);
  ovidra::testing::FakeTmdb fake(options);
  add_film(fake, 101, "蓝色港湾", "Blue Harbor", "Blue Harbor", "2019-05-01");
  add_film(fake, 102, "红河", "Red River", "Red River", "2001-02-03");
  add_film(fake, 103, "寄生虫", "Parasite", "기생충", "2019-05-30");
  add_film(fake, 104, "霸王别姬", "Farewell My Concubine", "霸王别姬", "1993-01-01");

  const std::filesystem::path target = argv[1];
  const std::filesystem::path temporary = target.string() + ".tmp";
  {
    std::ofstream out(temporary);
    out << ovidra::json::write_pretty(Value{{"tmdb", fake.api_base()}, {"tmdbImages", fake.image_base()}});
  }
  std::filesystem::rename(temporary, target);
  std::cout << "ready" << std::endl;

  pollfd input{STDIN_FILENO, POLLIN, 0};
  for (int waited = 0; waited < seconds; ++waited) {
    if (::poll(&input, 1, 1000) > 0) {
      char byte;
      if (::read(STDIN_FILENO, &byte, 1) <= 0) break;
    }
  }
  return 0;
}
