// FakeTmdb: a loopback fake of the TMDB v3 API and image host, for tests of the library.
//
// One plain-HTTP FakeServer on 127.0.0.1 serves both: the API under "/3" (configuration,
// search/multi, search/movie, search/tv, movie/{id}, tv/{id}, tv/{id}/season/{n}) and images
// under "/t/p/{size}{path}". endpoints() gives the table that points the program at it.
//
// Authentication as TMDB does it: a request passes with "api_key" equal to the v3 key or with
// "Authorization: Bearer <v4 token>"; anything else gets 401 with TMDB's JSON error body.
// Search answers are scripted per query text (other queries get empty results); details and
// seasons are the objects added. Faults per path: any FakeServer fault (stall, status with
// retry-after for 429, delay), an HTML page answered with 200, and a 302 to another location
// (the request's query appended, before any credential check). `latency` delays every
// answer. on_request runs on the server's thread for every request before it is answered (tests
// use it to act at a precise moment). Counters come from the recorded requests. Stops by itself
// after `lifetime`. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http/endpoints.h"
#include "common/json/value.h"
#include "testing/http/fake_server.h"

namespace ovidra::testing {

class FakeTmdb {
 public:
  struct Options {
    std::string api_key = "fake-v3-key";
    std::string token = "fake-v4-token";
    std::chrono::milliseconds latency{0};
    std::chrono::seconds lifetime{120};
  };

  FakeTmdb();
  explicit FakeTmdb(Options options);
  ~FakeTmdb();
  FakeTmdb(const FakeTmdb&) = delete;
  FakeTmdb& operator=(const FakeTmdb&) = delete;

  http::Endpoints endpoints() const;
  std::string api_base() const;
  std::string image_base() const;

  // Search results (the "results" array) for an exact query text on /search/multi.
  void set_search(std::string query, json::Value results);
  // A detail answer, served at /3/{media_type}/{id}.
  void add_detail(std::string_view media_type, std::int64_t id, json::Value detail);
  void add_season(std::int64_t show_id, int season, json::Value answer);
  // Image bytes at /t/p/{size}{path}; `path` begins with "/".
  void add_image(std::string size, std::string path, std::string bytes);

  // Paths are those on the wire, "/3/movie/603" or "/t/p/w780/a.jpg".
  void set_faults(std::string_view path, Faults faults);
  void fail_next(std::string_view path, Faults faults, int count = 1);
  void answer_html(std::string path);
  void answer_redirect(std::string path, std::string location);
  void on_request(std::function<void(const RecordedRequest&)> hook);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_requests();
  std::size_t count(std::string_view path) const;
  // Requests whose path starts with `prefix`.
  std::size_t count_prefix(std::string_view prefix) const;

  // A small valid JPEG of the given colour, for image routes.
  static std::string sample_jpeg(std::uint8_t shade);

 private:
  struct State;
  void route(const std::string& path, std::function<Reply(const RecordedRequest&)> answer);
  std::unique_ptr<State> state_;
  FakeServer server_;
};

}  // namespace ovidra::testing
