/*
 * Answers TMDB-shaped requests from scripted data. Every path is registered through route(), which
 * wraps its handler in the shared steps: hook, latency, redirect, credential check, HTML page,
 * then the handler itself. Setters change State under its mutex while requests read it, so
 * searches, redirects and HTML pages can be scripted while the server runs. Details, seasons and
 * images live inside their handlers instead. Faults and the request record are kept by the server.
 */
#include "testing/fake_tmdb/fake_tmdb.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "common/json/writer.h"
#include "platform/stills/still_image.h"

namespace ovidra::testing {

// The mutex guards the maps, the set and the hook; options is filled in the constructor before the
// first route and not written again, so handlers read it without the lock.
struct FakeTmdb::State {
  Options options;
  std::mutex mutex;
  std::map<std::string, json::Value> searches;
  std::set<std::string> html_paths;
  std::map<std::string, std::string> redirects;
  std::function<void(const RecordedRequest&)> hook;
};

namespace {

Reply json_reply(int status, const json::Value& body) {
  Reply reply;
  reply.status = status;
  reply.body = json::write_compact(body);
  reply.content_type = "application/json;charset=utf-8";
  return reply;
}

}  // namespace

FakeTmdb::FakeTmdb() : FakeTmdb(Options{}) {}

// The lifetime is read here, before the body moves options into the state.
FakeTmdb::FakeTmdb(Options options)
    : state_(std::make_unique<State>()), server_(FakeServer::Options{nullptr, options.lifetime}) {
  state_->options = std::move(options);
  route("/3/configuration", [](const RecordedRequest&) {
    // The .invalid domain never resolves, so a client that built picture addresses from this
    // answer instead of the endpoints table would not reach the fake.
    return json_reply(200, {{"images", {{"base_url", "http://image.invalid/t/p/"}}}});
  });
  // The three search paths share one script, so results set for a query are returned by each of
  // them.
  for (const char* path : {"/3/search/multi", "/3/search/movie", "/3/search/tv"}) {
    route(path, [this](const RecordedRequest& request) {
      json::Value results = json::Value::array();
      {
        std::lock_guard lock(state_->mutex);
        // The match is on the exact query text; an unscripted query keeps the empty array and
        // reports total_results 0.
        const auto found = state_->searches.find(request.query_value("query"));
        if (found != state_->searches.end()) results = found->second;
      }
      return json_reply(200, {{"page", 1}, {"results", results}, {"total_results", results.size()}});
    });
  }
}

// Handlers capture this and read state_, so the server is stopped before the members are
// destroyed.
FakeTmdb::~FakeTmdb() { server_.stop(); }

void FakeTmdb::route(const std::string& path, std::function<Reply(const RecordedRequest&)> answer) {
  // Only API paths need credentials; image paths are answered without them.
  const bool api = path.starts_with("/3/");
  server_.on("GET", path, [this, path, api, answer = std::move(answer)](const RecordedRequest& request) {
    // Copied out under the lock and used after it is released, so the hook may call setters that
    // take the same mutex and a slow answer holds nobody up. A redirect or HTML page set by the
    // hook therefore counts from the next request, while a search it scripts is already seen by
    // this one.
    std::function<void(const RecordedRequest&)> hook;
    bool html = false;
    std::optional<std::string> moved;
    {
      std::lock_guard lock(state_->mutex);
      hook = state_->hook;
      html = state_->html_paths.contains(path);
      if (const auto found = state_->redirects.find(path); found != state_->redirects.end()) moved = found->second;
    }
    if (hook) hook(request);
    if (state_->options.latency.count() > 0) std::this_thread::sleep_for(state_->options.latency);
    if (moved) {
      // The query goes along, as a moved service keeps it.
      Reply redirect;
      redirect.status = 302;
      // The part of the target after the path is the query: "/3/movie/603?language=zh" adds
      // "?language=zh" to the new location.
      redirect.headers = {{"Location", *moved + request.target.substr(request.path.size())}};
      return redirect;
    }
    if (api) {
      const bool v3 = request.query_value("api_key") == state_->options.api_key;
      const bool v4 = request.header("Authorization") == "Bearer " + state_->options.token;
      // Either credential is enough; a request is refused only when both fail.
      if (!v3 && !v4) {
        return json_reply(401, {{"status_code", 7},
                                {"status_message", "Invalid API key: You must be granted a valid key."},
                                {"success", false}});
      }
    }
    // Checked after the credentials, so an API request without a valid key gets the 401 and not
    // the page.
    if (html) {
      Reply page;
      page.body = "<html><body>Service temporarily unavailable</body></html>";
      page.content_type = "text/html; charset=utf-8";
      return page;
    }
    return answer(request);
  });
}

http::Endpoints FakeTmdb::endpoints() const {
  http::Endpoints endpoints;
  endpoints.tmdb = api_base();
  endpoints.tmdb_images = image_base();
  return endpoints;
}

std::string FakeTmdb::api_base() const { return server_.url("/3"); }
std::string FakeTmdb::image_base() const { return server_.url("/t/p"); }

// Scripting the same query again replaces its earlier results.
void FakeTmdb::set_search(std::string query, json::Value results) {
  std::lock_guard lock(state_->mutex);
  state_->searches[std::move(query)] = std::move(results);
}

void FakeTmdb::add_detail(std::string_view media_type, std::int64_t id, json::Value detail) {
  route("/3/" + std::string(media_type) + "/" + std::to_string(id),
        [detail = std::move(detail)](const RecordedRequest&) { return json_reply(200, detail); });
}

void FakeTmdb::add_season(std::int64_t show_id, int season, json::Value answer) {
  route("/3/tv/" + std::to_string(show_id) + "/season/" + std::to_string(season),
        [answer = std::move(answer)](const RecordedRequest&) { return json_reply(200, answer); });
}

// Size and path are joined as they are: "w780" and "/a.jpg" give "/t/p/w780/a.jpg", so a path
// without its leading slash would register a different address.
void FakeTmdb::add_image(std::string size, std::string path, std::string bytes) {
  route("/t/p/" + size + path, [bytes = std::move(bytes)](const RecordedRequest&) {
    Reply reply;
    reply.body = bytes;
    reply.content_type = "image/jpeg";
    return reply;
  });
}

void FakeTmdb::set_faults(std::string_view path, Faults faults) { server_.set_faults("GET", path, std::move(faults)); }

void FakeTmdb::fail_next(std::string_view path, Faults faults, int count) {
  server_.fail_next("GET", path, std::move(faults), count);
}

// Looked up inside route()'s wrapper, so it affects only paths that have a route, whether that was
// added before or after.
void FakeTmdb::answer_html(std::string path) {
  std::lock_guard lock(state_->mutex);
  state_->html_paths.insert(std::move(path));
}

void FakeTmdb::answer_redirect(std::string path, std::string location) {
  std::lock_guard lock(state_->mutex);
  state_->redirects[std::move(path)] = std::move(location);
}

// Replaces the previous hook; an empty function turns it off.
void FakeTmdb::on_request(std::function<void(const RecordedRequest&)> hook) {
  std::lock_guard lock(state_->mutex);
  state_->hook = std::move(hook);
}

std::vector<RecordedRequest> FakeTmdb::requests() const { return server_.requests(); }

std::vector<RecordedRequest> FakeTmdb::requests_to(std::string_view path) const { return server_.requests_to(path); }

void FakeTmdb::clear_requests() { server_.clear_requests(); }

std::size_t FakeTmdb::count(std::string_view path) const { return server_.requests_to(path).size(); }

// Compares plain text, not path segments: "/3/movie/60" also counts "/3/movie/603".
std::size_t FakeTmdb::count_prefix(std::string_view prefix) const {
  std::size_t total = 0;
  for (const RecordedRequest& request : server_.requests()) total += request.path.starts_with(prefix) ? 1 : 0;
  return total;
}

// Fills all 8 * 12 * 3 = 288 bytes with the shade, which gives a uniform grey; a failed encoding
// yields an empty string.
std::string FakeTmdb::sample_jpeg(std::uint8_t shade) {
  stills::RgbImage image;
  image.width = 8;
  image.height = 12;
  image.pixels.assign(static_cast<std::size_t>(image.width * image.height * 3), shade);
  return stills::encode_jpeg_fitted(image, 64).value_or("");
}

}  // namespace ovidra::testing
