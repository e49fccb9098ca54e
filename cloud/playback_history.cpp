/*
 * Sends and reads play positions over two routes tried in order: the web interface with the
 * session cookie, then the open platform with an access token. A web attempt that is answered or
 * gets no response ends the command; a refused check, or having no cookie, moves on to the second
 * route. The trimmed pick code is the key for requests, throttle and cache alike. Reads try the
 * cache first and fill it through remember, and a successful report erases the entry. The throttle
 * and cache locks are released before a request goes out.
 */
#include "cloud/playback_history.h"

#include "cloud/credential_store.h"
#include "cloud/json_readers.h"
#include "cloud/request_sending.h"
#include "cloud/response_checks.h"
#include "cloud/token_upkeep.h"
#include "cloud/video_thumbnails.h"
#include "common/json/members.h"
#include "common/text/white_space.h"

namespace ovidra::cloud115 {

namespace {

constexpr std::string_view kReportContext = "115 播放进度上报失败";
constexpr std::string_view kReadContext = "115 播放记录获取失败";

bool is_music(std::string_view kind) { return text::trim(kind) == kMusicKind; }
std::string category(std::string_view kind) { return is_music(kind) ? "3" : "1"; }

// Without this, a read after a report would return the old position until the cached entry
// expired.
void forget_cached_read(Cloud115State& state, const std::string& pick_code) {
  auto cache = state.playback_history_cache.lock();
  if (!cache.poisoned()) cache->erase(pick_code);
}

// Unsigned seconds: a non-negative JSON integer or a string of digits with an optional "+".
std::optional<std::uint64_t> seconds_of(const json::Value& data, std::string_view key) {
  const json::Value* found = json::member(data, key);
  return found ? json_u64(*found) : std::nullopt;
}

// The web attempt's outcome: an answer, a failure that ends the command, or a refused check.
struct WebAttempt {
  // At most one of the two is set. Both empty means the service answered but the check refused it,
  // which is what sends the caller to the open platform.
  std::optional<json::Value> answer;
  Status failure;
};

WebAttempt send_web(Cloud115State& state, const http::Client& client, const std::string& cookie, http::Request request,
                    std::string_view context) {
  apply_playback_request_headers(request, cookie, state.endpoints());
  http::Result sent = send_data_request(state, client, std::move(request));
  if (!sent.ok()) return WebAttempt{std::nullopt, network_error(context)};
  Outcome<json::Value> answer = read_playback_response(sent.response());
  // The reason for the refusal is dropped here; if the open platform fails as well, the caller
  // sees that error instead.
  if (!answer) return WebAttempt{};
  return WebAttempt{std::move(answer).value(), std::nullopt};
}

Outcome<json::Value> send_open(Cloud115State& state, http::Request request, std::string_view context,
                               bool allow_retry) {
  // The request goes out on the client that comes with the grant, not on the one from the web
  // session.
  Outcome<AccessGrant> grant = ensure_access_token(state, false);
  if (!grant) return grant.error();
  request.add_header("Authorization", "Bearer " + grant.value().access_token, true);
  Outcome<http::Response> response = send_cloud_request(state, grant.value().client, std::chrono::nanoseconds::zero(),
                                                        std::move(request), context, allow_retry);
  if (!response) return response.error();
  return read_api_response(response.value(), false, true);
}

std::optional<PlaybackHistoryRecord> remember(Cloud115State& state, const std::string& pick_code,
                                              const json::Value& answer) {
  // An answer without a "data" object gives no record, and that absence is stored too, so the next
  // read is served without asking again.
  std::optional<PlaybackHistoryRecord> record =
      parse_playback_history(answer, pick_code, service_web_domain(state.endpoints()));
  store_playback_history(state, pick_code, record);
  return record;
}

}  // namespace

json::Value playback_history_json(const PlaybackHistoryRecord& record) {
  return json::Value{{"pickCode", record.pick_code},
                     {"fileName", json::or_null(record.file_name)},
                     {"thumb", json::or_null(record.thumb)},
                     {"time", record.time},
                     {"addTime", json::or_null(record.add_time)}};
}

bool should_report_playback_history(Cloud115State& state, const std::string& pick_code) {
  // The clock is read before the lock is taken, so another thread may have recorded a later
  // instant meanwhile; the comparison below treats that as still inside the interval.
  const runtime::MonotonicTime now = state.clock().monotonic_now();
  auto times = state.history_report_times.lock();
  // With a poisoned map there is no throttle: each report is let through and no instant is
  // recorded.
  if (times.poisoned()) return true;
  const auto found = times->find(pick_code);
  if (found != times->end()) {
    if (now < found->second) return false;
    // The difference is cut to whole seconds: 14.9 s counts as 14 and is held back, 15.0 s goes.
    // Test and stamp share one lock, so two threads cannot both pass for the same file. A refused
    // report does not move the stamp: calls at 0, 10, 15 and 20 s let 0 and 15 through.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - found->second) < kHistoryReportInterval) return false;
  }
  (*times)[pick_code] = now;
  return true;
}

std::optional<PlaybackHistoryRecord> parse_playback_history(const json::Value& answer, std::string_view pick_code,
                                                            std::string_view domain) {
  const json::Value* data = json::member(answer, "data");
  if (!data || !data->is_object()) return std::nullopt;
  PlaybackHistoryRecord record;
  std::optional<std::string> pick = first_text(*data, {"pick_code"});
  // A missing or blank pick code in the answer is replaced by the one asked for.
  record.pick_code = pick && !text::is_blank(*pick) ? std::move(*pick) : std::string(pick_code);
  if (std::optional<std::string> thumb = first_text(*data, {"thumb"})) {
    // Normalizing serves only as a test; the thumbnail is kept as the service sent it, and one
    // that fails is left out while the rest of the record stays.
    if (normalize_thumbnail_url(*thumb, domain)) record.thumb = std::move(thumb);
  }
  record.file_name = first_text(*data, {"file_name"});
  // An absent or unreadable position becomes 0, whereas an absent add_time stays absent.
  record.time = seconds_of(*data, "time").value_or(0);
  record.add_time = seconds_of(*data, "add_time");
  return record;
}

void store_playback_history(Cloud115State& state, const std::string& pick_code,
                            std::optional<PlaybackHistoryRecord> record) {
  // Storing replaces the entry whole, so a record can give way to a remembered absence, and the
  // age starts again.
  const runtime::MonotonicTime now = state.clock().monotonic_now();
  auto cache = state.playback_history_cache.lock();
  if (cache.poisoned()) return;
  (*cache)[pick_code] = CachedPlaybackHistory{std::move(record), now};
}

std::optional<std::optional<PlaybackHistoryRecord>> cached_playback_history(Cloud115State& state,
                                                                            std::string_view pick_code) {
  const runtime::MonotonicTime now = state.clock().monotonic_now();
  auto cache = state.playback_history_cache.lock();
  if (cache.poisoned()) return std::nullopt;
  const auto found = cache->find(pick_code);
  if (found == cache->end() || !is_fresh_media_entry(found->second.stored_at, now)) return std::nullopt;
  // The outer optional is set even when the record is empty, which lets the caller tell a
  // remembered absence from a miss. The copy is made while the lock is still held.
  return found->second.record;
}

Status report_playback_history(Cloud115State& state, std::string_view pick_code, std::string_view kind,
                               std::uint64_t time, std::optional<bool> watch_end) {
  const std::string pick(text::trim(pick_code));
  // The blank test comes first, so an empty code never enters the throttle map. A held-back report
  // returns success, like one that was sent.
  if (pick.empty() || !should_report_playback_history(state, pick)) return std::nullopt;
  auto session = try_get_playback_cookie(state);
  if (!session) return session.error();
  if (session.value()) {
    const auto& [client, cookie] = *session.value();
    http::Request request;
    request.method = "POST";
    request.url = state.endpoints().cloud_web + "/files/history";
    request.set_form({{"op", "update"},
                      {"pick_code", pick},
                      {"time", std::to_string(time)},
                      {"category", category(kind)},
                      {"share_id", "0"}});
    WebAttempt web = send_web(state, client, cookie, std::move(request), kReportContext);
    if (web.failure) return web.failure;
    if (web.answer) {
      forget_cached_read(state, pick);
      return std::nullopt;
    }
  }
  // Music gets here without a cookie or after a refused web answer. It ends as success, and the
  // cached read is left as it was.
  if (is_music(kind)) return std::nullopt;

  http::Request request;
  request.method = "POST";
  request.url = state.endpoints().cloud_open + "/open/video/history";
  request.parts = {{"pick_code", pick, {}, {}},
                   {"time", std::to_string(time), {}, {}},
                   {"watch_end", watch_end == true ? "1" : "0", {}, {}}};
  Outcome<json::Value> answer = send_open(state, std::move(request), kReportContext, false);
  if (!answer) return answer.error();
  forget_cached_read(state, pick);
  return std::nullopt;
}

Outcome<std::optional<PlaybackHistoryRecord>> get_playback_history(Cloud115State& state, std::string_view pick_code,
                                                                   std::string_view kind) {
  using Answer = std::optional<PlaybackHistoryRecord>;
  const std::string pick(text::trim(pick_code));
  if (pick.empty()) return Answer();
  // A remembered absence also returns here, as success without a record.
  if (auto cached = cached_playback_history(state, pick)) return std::move(*cached);
  auto session = try_get_playback_cookie(state);
  if (!session) return session.error();
  if (session.value()) {
    const auto& [client, cookie] = *session.value();
    http::Request request;
    request.url = state.endpoints().cloud_web + "/files/history?" +
                  url::form_encode_pairs(
                      {{"pick_code", pick}, {"fetch", "one"}, {"category", category(kind)}, {"share_id", "0"}});
    WebAttempt web = send_web(state, client, cookie, std::move(request), kReadContext);
    if (web.failure) return *web.failure;
    // Any answer that passed the check is final: without a "data" object it means no position, and
    // the open platform is not asked.
    if (web.answer) return remember(state, pick, *web.answer);
  }
  // This absence is not cached, so the next read of the file tries the web interface again.
  if (is_music(kind)) return Answer();

  http::Request request;
  request.url = state.endpoints().cloud_open + "/open/video/history?" + url::form_encode_pairs({{"pick_code", pick}});
  Outcome<json::Value> answer = send_open(state, std::move(request), kReadContext, true);
  if (!answer) return answer.error();
  return remember(state, pick, answer.value());
}

}  // namespace ovidra::cloud115
