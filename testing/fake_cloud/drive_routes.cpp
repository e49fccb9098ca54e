/*
 * Serves search, hidden-switch, share and playback-history requests from memory. Each handler
 * checks its credential first and returns a refusal before it reads or changes anything else.
 * Searches fetch the entries anew on each request, so they follow changes in the account behind
 * the callback. The four history handlers share one locked position store, so a position posted
 * through one interface can be read through the other.
 */
#include "testing/fake_cloud/drive_routes.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/json/writer.h"

namespace ovidra::testing {

namespace {

Reply json_reply(const json::Value& body, int status = 200) {
  return Reply{.status = status, .headers = {}, .body = json::write_compact(body), .content_type = "application/json"};
}

// The web routes keep the default status 200 and signal failure only through "state" and "errno";
// the access-token routes pass 401 as well.
Reply refusal(int code, const std::string& message, int status = 200) {
  return json_reply(json::Value{{"state", false}, {"errno", code}, {"error", message}}, status);
}

std::string folded(std::string text) {
  // Only A to Z change, whatever the locale, so the bytes of UTF-8 names in other scripts stay
  // intact.
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::uint64_t number_or(const std::string& text, std::uint64_t fallback) {
  try {
    // stoull throws on text without a leading number and on overflow, and both yield the fallback.
    // Trailing text is ignored: "20x" gives 20.
    return text.empty() ? fallback : std::stoull(text);
  } catch (...) {
    return fallback;
  }
}

std::string entry_name(const json::Value& entry) {
  // Entries may name themselves under different keys; the first key holding a string wins, and an
  // entry with none gets an empty name.
  for (const char* key : {"fn", "file_name", "n"}) {
    const auto found = entry.find(key);
    if (found != entry.end() && found->is_string()) return found->get<std::string>();
  }
  return {};
}

bool is_hidden(const json::Value& entry) {
  const auto found = entry.find("hdf");
  // The flag counts as set in any of three JSON forms: the number 1, the string "1" or true.
  return found != entry.end() && (*found == 1 || *found == "1" || *found == true);
}

json::Value search_answer(const std::vector<json::Value>& entries, const RecordedRequest& request, bool with_hidden) {
  const std::string wanted = folded(request.query_value("search_value"));
  std::vector<json::Value> matches;
  for (const json::Value& entry : entries) {
    if (!with_hidden && is_hidden(entry)) continue;
    if (folded(entry_name(entry)).find(wanted) != std::string::npos) matches.push_back(entry);
  }
  const std::uint64_t offset = number_or(request.query_value("offset"), 0);
  const std::uint64_t limit = number_or(request.query_value("limit"), 20);
  json::Value data = json::Value::array();
  for (std::uint64_t i = offset; i < matches.size() && i < offset + limit; ++i) data.push_back(matches[i]);
  // "count" is the number of matches before paging: with 45 matches, offset 40 and limit 20,
  // "data" holds 5 entries and "count" is still 45.
  return json::Value{{"state", true}, {"count", matches.size()}, {"data", data}};
}

struct Position {
  std::uint64_t time = 0;
  std::uint64_t added = 0;
};

// The mutex guards both the map and the stamp counter, since put and answer may run for requests
// on different threads.
struct Positions {
  std::mutex mutex;
  std::map<std::string, Position> by_pick_code;
  std::uint64_t next_stamp = 1'700'000'000;

  void put(const std::string& pick_code, const std::string& time) {
    std::lock_guard lock(mutex);
    // A new position replaces the old one for that pick code. The stamp is a counter, not the
    // clock, so add_time rises by one with each write and is repeatable.
    by_pick_code[pick_code] = Position{number_or(time, 0), next_stamp++};
  }

  json::Value answer(const std::string& pick_code) {
    std::lock_guard lock(mutex);
    const auto found = by_pick_code.find(pick_code);
    // An unknown pick code is still a success, but "data" is then an empty array instead of an
    // object.
    if (found == by_pick_code.end()) return json::Value{{"state", true}, {"data", json::Value::array()}};
    return json::Value{{"state", true},
                       {"data", json::Value{{"pick_code", pick_code},
                                            {"file_name", pick_code + ".mkv"},
                                            {"time", found->second.time},
                                            {"add_time", found->second.added},
                                            {"thumb", "https://115.com/thumbs/" + pick_code + ".png"}}}};
  }
};

std::string part_value(const RecordedRequest& request, std::string_view name) {
  for (const MultipartPart& part : request.parts)
    if (part.name == name) return part.content;
  // A missing part reads as empty text, which put turns into time 0.
  return {};
}

}  // namespace

void install_drive_routes(FakeServer& server, DriveAccess access) {
  // The handlers outlive this function, so each history handler holds a share of the store.
  const auto positions = std::make_shared<Positions>();
  // The open-platform search leaves hidden entries out; the web search below includes them.
  server.on("GET", "/open/ufile/search", [access](const RecordedRequest& request) {
    if (!access.bearer_accepted(request)) return refusal(40140125, "access_token 已过期", 401);
    return json_reply(search_answer(access.entries(), request, false));
  });
  server.on("GET", "/files/search", [access](const RecordedRequest& request) {
    if (!access.cookie_accepted(request)) return refusal(990001, "登录超时，请重新登录");
    return json_reply(search_answer(access.entries(), request, true));
  });
  server.on("POST", "/files/hiddenswitch", [access](const RecordedRequest& request) {
    if (!access.cookie_accepted(request)) return refusal(990001, "登录超时，请重新登录");
    // The password is checked only when showing hidden entries; any other value of "show" succeeds
    // without it.
    if (request.form_value("show") == "1" && request.form_value("safe_pwd") != kSafePassword)
      return refusal(990009, "安全密钥错误");
    return json_reply(json::Value{{"state", true}});
  });
  server.on("POST", "/share/send", [access](const RecordedRequest& request) {
    if (!access.cookie_accepted(request)) return refusal(990001, "登录超时，请重新登录");
    // The code is derived from the ids, so the same request gets the same link: "12" gives
    // "swfake12".
    const std::string ids = request.form_value("file_ids");
    return json_reply(json::Value{{"state", true},
                                  {"data", json::Value{{"share_code", "swfake" + ids},
                                                       {"share_url", "https://115.com/s/swfake" + ids},
                                                       {"receive_code", "k9x2"},
                                                       {"share_title", "分享的文件"}}}});
  });
  server.on("POST", "/files/history", [access, positions](const RecordedRequest& request) {
    if (!access.cookie_accepted(request)) return refusal(990001, "登录超时，请重新登录");
    positions->put(request.form_value("pick_code"), request.form_value("time"));
    return json_reply(json::Value{{"state", true}});
  });
  server.on("GET", "/files/history", [access, positions](const RecordedRequest& request) {
    if (!access.cookie_accepted(request)) return refusal(990001, "登录超时，请重新登录");
    return json_reply(positions->answer(request.query_value("pick_code")));
  });
  server.on("POST", "/open/video/history", [access, positions](const RecordedRequest& request) {
    if (!access.bearer_accepted(request)) return refusal(40140125, "access_token 已过期", 401);
    // The open platform sends multipart fields, unlike the web form above, but both write to the
    // same store.
    positions->put(part_value(request, "pick_code"), part_value(request, "time"));
    return json_reply(json::Value{{"state", true}});
  });
  server.on("GET", "/open/video/history", [access, positions](const RecordedRequest& request) {
    if (!access.bearer_accepted(request)) return refusal(40140125, "access_token 已过期", 401);
    return json_reply(positions->answer(request.query_value("pick_code")));
  });
}

}  // namespace ovidra::testing
