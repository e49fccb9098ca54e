/*
 * Asks six public lyric services for a song's words and turns their differing replies into one
 * song type. Each search function builds its service's requests, checks the hits against the query
 * and returns songs; an empty list stands for a failed request as well as for no match. One entry
 * point, fetch_lyric_online, tries the services in turn and stops at the first compatible lyric,
 * while collect_lyric_candidates asks all of them and ranks what they gave. Both first reduce the
 * query to a search title and artist and obtain one client, which they pass to each search.
 * Requests run one after another, and nothing is kept here between calls.
 */
#include "music/lyrics/lyric_providers.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/text/integer_text.h"
#include "common/text/white_space.h"
#include "music/lyrics/lyric_text.h"

namespace ovidra::music {
namespace {

// A hit can cost several further requests, so just the first eight are tried. The searches that
// use this cap also ask their service for eight, and it still holds if a service sends more.
constexpr std::size_t kHitsLooked = 8;

using Json = json::Value;

// A trimmed, non-empty string member.
std::optional<std::string> text_field(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  const std::string_view trimmed = text::trim(found->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Takes a count written as a JSON number or as text, so 215 and "215" both give 215. Negative and
// fractional numbers and other JSON types give nothing.
std::optional<std::uint64_t> unsigned_value(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // Unsigned numbers have returned above, so this is a signed one: its sign must be tested before
  // the cast, which would turn -1 into a huge count.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  if (value.is_string())
    return text::parse_integer<std::uint64_t>(value.get_ref<const std::string&>(), {.plus_sign = true});
  return std::nullopt;
}

std::optional<std::uint64_t> unsigned_field(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  return unsigned_value(*found);
}

// The whole text must be a number: "12.5" gives 12.5, while "12.5s", a leading space or a plus
// sign gives nothing. Text such as "inf" or "nan" does parse, which is why callers test the result
// with isfinite.
std::optional<double> decimal_value(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  double parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return parsed;
}

// Follows a JSON pointer such as "/data/song/list" and gives null when a step is missing; a
// pointer string that the JSON library rejects ends as null through the catch. The result points
// into value, so value must outlive it.
const Json* at_pointer(const Json& value, const char* pointer) {
  try {
    const Json::json_pointer path(pointer);
    if (!value.contains(path)) return nullptr;
    return &value.at(path);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Accepts null, so the result of at_pointer can be passed straight in. A value that is missing or
// not an array means no hits.
std::vector<Json> first_hits(const Json* list) {
  if (list == nullptr || !list->is_array()) return {};
  std::vector<Json> hits;
  for (const Json& hit : *list) {
    if (hits.size() == kHitsLooked) break;
    hits.push_back(hit);
  }
  return hits;
}

// Trimming removes the space left at the end when the artist is empty, as in the title-only
// searches.
std::string keyword(const LyricQuery& query) { return std::string(text::trim(query.title + " " + query.artist)); }

void add_header(http::Request& request, std::string name, std::string_view value) {
  request.add_header(std::move(name), std::string(value));
}

void browser_agent(http::Request& request) { add_header(request, "user-agent", kBrowserAgent); }

// The status code is not looked at here, unlike in search_lrclib, so callers must tell from the
// content whether the body is usable. Nothing is returned when the request itself failed.
std::optional<std::string> body_of(const RemoteClient& remote, http::Request request) {
  http::Result result = send_gated_request(remote, std::move(request));
  if (!result) return std::nullopt;
  return std::move(result).response().body;
}

std::optional<Json> json_of(const RemoteClient& remote, http::Request request) {
  const auto body = body_of(remote, std::move(request));
  if (!body) return std::nullopt;
  return parse_json_body(*body);
}

std::optional<Json> jsonp_of(const RemoteClient& remote, http::Request request) {
  const auto body = body_of(remote, std::move(request));
  if (!body) return std::nullopt;
  return parse_jsonp(*body);
}

// Title and artist agree with the query (an unknown query artist accepts any), and the duration
// the service gave does not conflict.
bool hit_passes(const LyricQuery& query, const std::string& title, const std::string& artist,
                std::optional<std::uint64_t> duration_ms) {
  if (!loose_match(title, query.title)) return false;
  if (!unknown_artist(query.artist) && !loose_match(artist, query.artist)) return false;
  return !durations_conflict(query.duration_ms, duration_ms);
}

// If the service gave no duration, the song carries the query's own, so a song's duration is not
// proof that the service stated one.
MusicLyricSong song(std::string title, std::string artist, std::string lyric, std::string source,
                    std::optional<std::uint64_t> duration_ms, const LyricQuery& query) {
  return MusicLyricSong{std::move(title), std::move(artist), std::move(lyric), std::move(source),
                        duration_ms ? duration_ms : query.duration_ms};
}

// An unknown length stays unknown instead of becoming 0; 215 seconds become 215000.
std::optional<std::uint64_t> seconds_to_ms(std::optional<std::uint64_t> seconds) {
  if (!seconds) return std::nullopt;
  return *seconds * 1000;
}

// Pads but does not cut: 3 gives "03" and 125 gives "125".
std::string two_digit(std::uint64_t value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

}  // namespace

// An id may arrive as text or as an integer, and both end up as text for the next request. Text is
// taken as it is, untrimmed, and an empty string still counts as present.
std::optional<std::string> value_id_string(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (found->is_string()) return found->get<std::string>();
  // Unsigned is tested first because is_number_integer is true for unsigned numbers too, and one
  // above the signed range would change its value in the branch below.
  if (found->is_number_unsigned()) return std::to_string(found->get<std::uint64_t>());
  if (found->is_number_integer()) return std::to_string(found->get<std::int64_t>());
  return std::nullopt;
}

// Tries the keys in order and takes the first that yields a name; lists under different keys are
// not merged. Elements without a usable name are skipped, so the names A, blank and B give "A /
// B", and a list with no names at all falls through to the next key.
std::optional<std::string> joined_artist_names(const Json& object, const std::vector<const char*>& keys) {
  if (!object.is_object()) return std::nullopt;
  for (const char* key : keys) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) continue;
    std::string joined;
    for (const Json& element : *found) {
      const auto name = text_field(element, "name");
      if (!name) continue;
      if (!joined.empty()) joined += " / ";
      joined += *name;
    }
    if (!joined.empty()) return joined;
  }
  return std::nullopt;
}

// Turns one record of text and a time in seconds into an LRC line. A time of 75.5 splits into 1
// minute and 15.5 seconds, so the line begins with [01:15.50].
std::optional<std::string> kuwo_lrc_line(const Json& record) {
  const auto line = text_field(record, "lineLyric");
  // The contains test must come before record["time"], because looking up a missing key on a const
  // JSON object is undefined. That record is an object at all is settled by text_field having
  // found the text.
  if (!line || !record.contains("time")) return std::nullopt;
  const std::optional<double> time = decimal_value(record["time"]);
  // Negative and non-finite times have to leave here, since converting them to an unsigned integer
  // below would be undefined.
  if (!time || !std::isfinite(*time) || *time < 0) return std::nullopt;
  const double minutes = std::floor(*time / 60);
  const double seconds = *time - 60 * minutes;
  char fraction[32];
  // A width of five with two decimals pads short seconds with a zero, so 5.2 becomes "05.20".
  std::snprintf(fraction, sizeof fraction, "%05.2f", seconds);
  return "[" + two_digit(static_cast<std::uint64_t>(minutes)) + ":" + fraction + "]" + *line;
}

// Records without text or a valid time are left out and do not spoil the rest. Whether the joined
// text counts as lyrics, also when no line was left, is decided by normalize_lyric_text.
std::optional<std::string> kuwo_lyric_list(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::string joined;
  for (const Json& record : value) {
    const auto line = kuwo_lrc_line(record);
    if (!line) continue;
    if (!joined.empty()) joined.push_back('\n');
    joined += *line;
  }
  return normalize_lyric_text(joined);
}

// Prefers the synced lyrics and falls back to the plain ones when the synced are missing, not text
// or rejected by normalize_lyric_text. Title and artist are not compared here: the two entry
// points at the end do that for the songs returned.
std::optional<MusicLyricSong> lrclib_song(const Json& record, const LyricQuery& query) {
  if (!record.is_object()) return std::nullopt;
  std::optional<std::string> lyric;
  if (const auto synced = record.find("syncedLyrics"); synced != record.end() && synced->is_string()) {
    lyric = normalize_lyric_text(synced->get_ref<const std::string&>());
  }
  if (!lyric) {
    const auto plain = record.find("plainLyrics");
    if (plain == record.end() || !plain->is_string()) return std::nullopt;
    lyric = normalize_lyric_text(plain->get_ref<const std::string&>());
    if (!lyric) return std::nullopt;
  }
  std::optional<std::uint64_t> duration;
  if (const auto field = record.find("duration"); field != record.end()) {
    const std::optional<double> seconds = decimal_value(*field);
    if (seconds && std::isfinite(*seconds) && *seconds > 0) {
      // The service counts in seconds, possibly with a fraction, so 215.4 is rounded to 215400
      // milliseconds. A zero, negative or unreadable duration counts as unknown, and no conflict
      // is tested for it.
      duration = static_cast<std::uint64_t>(std::llround(*seconds * 1000));
      if (durations_conflict(query.duration_ms, duration)) return std::nullopt;
    }
  }
  // Names missing from the record are filled from the query, so later checks then compare the
  // query's own words.
  return song(text_field(record, "trackName").value_or(query.title),
              text_field(record, "artistName").value_or(query.artist), std::move(*lyric), "LRCLIB", duration, query);
}

// Looks the song up by artist and title first and returns that single song if it is usable. A
// failed request, an unreadable reply, missing lyrics or a conflicting duration does not end the
// search but leads on to the free-text one.
std::vector<MusicLyricSong> search_lrclib(const RemoteClient& remote, const LyricQuery& query) {
  const std::string& base = remote.endpoints.lrclib;
  auto headed = [&](http::Request request) {
    add_header(request, "accept", "application/json");
    add_header(request, "referer", remote.endpoints.lrclib_site);
    return request;
  };
  http::Result exact = send_gated_request(
      remote, headed(get_request(base, "/api/get", {{"artist_name", query.artist}, {"track_name", query.title}})));
  if (exact && exact.response().is_success()) {
    if (const auto record = parse_json_body(exact.response().body)) {
      if (auto found = lrclib_song(*record, query)) return {std::move(*found)};
    }
  }
  // Trimming removes the leading space that an empty artist would leave.
  const std::string q(text::trim(query.artist + " " + query.title));
  http::Result search = send_gated_request(remote, headed(get_request(base, "/api/search", {{"q", q}})));
  if (!search || !search.response().is_success()) return {};
  const auto list = parse_json_body(search.response().body);
  if (!list || !list->is_array()) return {};
  std::vector<MusicLyricSong> songs;
  std::size_t looked = 0;
  for (const Json& record : *list) {
    // Counts records looked at, not songs kept: five are examined and the sixth ends the loop. The
    // lyrics are part of this reply, so no further request per record is needed and several songs
    // can be returned, where the other searches return one at most.
    if (looked++ == 5) break;
    if (auto found = lrclib_song(record, query)) songs.push_back(std::move(*found));
  }
  return songs;
}

// Works in two steps: the search gives hits, and the songmid of a fitting hit fetches its lyric. A
// hit that fails at some step is skipped so that a later one can still succeed, and the first
// readable lyric ends the search. The NetEase and Kuwo searches follow the same pattern.
std::vector<MusicLyricSong> search_qq_lyrics(const RemoteClient& remote, const LyricQuery& query) {
  const auto& ends = remote.endpoints;
  http::Request search =
      get_request(ends.qq_music, "/soso/fcgi-bin/client_search_cp",
                  {{"w", keyword(query)}, {"p", "1"}, {"n", "8"}, {"format", "json"}, {"platform", "yqq.json"}});
  add_header(search, "referer", ends.qq_music_site);
  const auto reply = jsonp_of(remote, std::move(search));
  if (!reply) return {};
  for (const Json& hit : first_hits(at_pointer(*reply, "/data/song/list"))) {
    const auto mid = text_field(hit, "songmid");
    if (!mid) continue;
    // A field that the hit lacks is filled from the query, so hit_passes then compares the query
    // with itself and judges the hit by what the service did send.
    const std::string title = text_field(hit, "songname").value_or(query.title);
    std::optional<std::string> singer;
    // Just the first singer is read, so the others of a duet play no part in the comparison.
    if (const Json* first = at_pointer(hit, "/singer/0")) singer = text_field(*first, "name");
    const std::string artist = singer.value_or(query.artist);
    // This service gives the length in seconds, while the query and the resulting song use
    // milliseconds.
    const auto duration = seconds_to_ms(unsigned_field(hit, "interval"));
    // Tested before the second request, so a hit that does not fit costs no further call.
    if (!hit_passes(query, title, artist, duration)) continue;
    http::Request request =
        get_request(ends.qq_music, "/lyric/fcgi-bin/fcg_query_lyric_new.fcg",
                    {{"songmid", *mid}, {"format", "json"}, {"nobase64", "1"}, {"platform", "yqq.json"}});
    add_header(request, "referer", ends.qq_music_site);
    const auto lyric_reply = jsonp_of(remote, std::move(request));
    if (!lyric_reply) continue;
    const auto text = text_field(*lyric_reply, "lyric");
    if (!text) continue;
    if (auto lyric = decode_lyric(*text)) return {song(title, artist, std::move(*lyric), "QQ音乐", duration, query)};
  }
  return {};
}

std::vector<MusicLyricSong> search_netease_lyrics(const RemoteClient& remote, const LyricQuery& query) {
  const auto& ends = remote.endpoints;
  auto headed = [&](http::Request request) {
    add_header(request, "referer", ends.netease_site);
    browser_agent(request);
    return request;
  };
  const auto reply =
      json_of(remote, headed(form_request(ends.netease, "/api/cloudsearch/pc",
                                          {{"s", keyword(query)}, {"type", "1"}, {"limit", "8"}, {"offset", "0"}})));
  if (!reply) return {};
  for (const Json& hit : first_hits(at_pointer(*reply, "/result/songs"))) {
    const auto id = value_id_string(hit, "id");
    if (!id) continue;
    const std::string title = text_field(hit, "name").value_or(query.title);
    // The artists may be listed under either of two names, and the first that gives a name is
    // used; several artists are joined with " / ".
    const std::string artist = joined_artist_names(hit, {"ar", "artists"}).value_or(query.artist);
    // The presence of dt decides: if it is there but unreadable, duration is not tried and the
    // length counts as unknown. Both are taken as milliseconds, so nothing is converted here.
    const auto duration =
        hit.is_object() && hit.contains("dt") ? unsigned_field(hit, "dt") : unsigned_field(hit, "duration");
    if (!hit_passes(query, title, artist, duration)) continue;
    const auto lyric_reply = json_of(remote, headed(form_request(ends.netease_lyrics, "/api/song/lyric",
                                                                 {{"id", *id},
                                                                  {"cp", "false"},
                                                                  {"tv", "0"},
                                                                  {"lv", "0"},
                                                                  {"rv", "0"},
                                                                  {"kv", "0"},
                                                                  {"yv", "0"},
                                                                  {"ytv", "0"},
                                                                  {"yrv", "0"}})));
    if (!lyric_reply) continue;
    const Json* text = at_pointer(*lyric_reply, "/lrc/lyric");
    if (text == nullptr || !text->is_string()) continue;
    if (auto lyric = normalize_lyric_text(text->get_ref<const std::string&>())) {
      return {song(title, artist, std::move(*lyric), "网易云音乐", duration, query)};
    }
  }
  return {};
}

// Needs three steps after one another: the search gives a file hash, the hash gives lyric
// candidates, and the id and access key of the first candidate fetch the text. A gap at one of
// these steps moves on to the next hit.
std::vector<MusicLyricSong> search_kugou_lyrics(const RemoteClient& remote, const LyricQuery& query) {
  const auto& ends = remote.endpoints;
  const std::string word = keyword(query);
  const auto reply = json_of(
      remote, get_request(ends.kugou_search, "/song_search_v2", {{"keyword", word}, {"page", "1"}, {"pagesize", "8"}}));
  if (!reply) return {};
  for (const Json& hit : first_hits(at_pointer(*reply, "/data/info"))) {
    const auto hash = text_field(hit, "FileHash");
    if (!hash) continue;
    const auto duration = seconds_to_ms(unsigned_field(hit, "Duration"));
    // The duration is settled here on its own, which is why hit_passes is later called without
    // one.
    if (durations_conflict(query.duration_ms, duration)) continue;
    const std::string title = text_field(hit, "SongName").value_or(query.title);
    const std::string artist = text_field(hit, "SingerName").value_or(query.artist);
    if (!hit_passes(query, title, artist, std::nullopt)) continue;
    // Sends the original search words, not the hit's title, together with the hit's length in
    // milliseconds; an unknown length is sent as 0.
    const auto candidates = json_of(remote, get_request(ends.kugou_lyrics, "/search",
                                                        {{"ver", "1"},
                                                         {"man", "yes"},
                                                         {"client", "pc"},
                                                         {"keyword", word},
                                                         {"duration", std::to_string(duration.value_or(0))},
                                                         {"hash", *hash}}));
    if (!candidates) continue;
    const Json* first = at_pointer(*candidates, "/candidates/0");
    if (first == nullptr) continue;
    const auto id = unsigned_field(*first, "id");
    const auto key = text_field(*first, "accesskey");
    // Both values are needed for the download, and the other candidates are not tried when the
    // first lacks one.
    if (!id || !key) continue;
    const auto download = json_of(remote, get_request(ends.kugou_lyrics, "/download",
                                                      {{"ver", "1"},
                                                       {"client", "pc"},
                                                       {"fmt", "lrc"},
                                                       {"charset", "utf8"},
                                                       {"id", std::to_string(*id)},
                                                       {"accesskey", *key}}));
    if (!download) continue;
    const auto content = text_field(*download, "content");
    if (!content) continue;
    if (auto lyric = decode_lyric(*content))
      return {song(title, artist, std::move(*lyric), "酷狗音乐", duration, query)};
  }
  return {};
}

// No length is read from these hits, so none is refused over its duration, and the song returned
// carries the query's. The lyric itself lies behind an address that comes either with the hit or
// from one more request.
std::vector<MusicLyricSong> search_migu_lyrics(const RemoteClient& remote, const LyricQuery& query) {
  const auto& ends = remote.endpoints;
  auto headed = [&](http::Request request) {
    add_header(request, "referer", ends.migu_site);
    browser_agent(request);
    return request;
  };
  const auto reply = json_of(
      remote, headed(get_request(
                  ends.migu_search, "/v1.0/content/search_all.do",
                  {{"text", keyword(query)},
                   {"pageNo", "1"},
                   {"pageSize", "8"},
                   {"isCopyright", "1"},
                   {"sort", "1"},
                   {"searchSwitch", R"({"song":1,"album":0,"singer":0,"tagSong":1,"mvSong":0,"bestShow":1})"}})));
  if (!reply) return {};
  for (const Json& hit : first_hits(at_pointer(*reply, "/songResultData/result"))) {
    const std::string title = text_field(hit, "name").value_or(text_field(hit, "songName").value_or(query.title));
    const std::string artist = joined_artist_names(hit, {"singers", "singerList"}).value_or(query.artist);
    if (!hit_passes(query, title, artist, std::nullopt)) continue;
    std::optional<std::string> address = text_field(hit, "lyricUrl");
    // Without an address in the hit, both ids are needed to ask for one; a hit that brings its own
    // address saves this request.
    if (!address) {
      const auto content = value_id_string(hit, "contentId");
      const auto copyright = value_id_string(hit, "copyrightId");
      if (!content || !copyright) continue;
      const auto found = json_of(remote, get_request(ends.migu_lyrics, "/MIGUM3.0/strategy/pc/listen/v1.0",
                                                     {{"scene", ""},
                                                      {"netType", "01"},
                                                      {"resourceType", "2"},
                                                      {"copyrightId", *copyright},
                                                      {"contentId", *content},
                                                      {"toneFlag", "PQ"}}));
      const Json* url = found ? at_pointer(*found, "/data/lrcUrl") : nullptr;
      if (url == nullptr || !url->is_string()) continue;
      // Copied out because url points into found, which ends with this block.
      address = url->get<std::string>();
    }
    // The address comes from the reply: only https to a public host is followed.
    if (!reply_url_allowed(*address, ends)) continue;
    http::Request request;
    // The address is already complete, so the request is filled in directly instead of through
    // get_request, which joins a base and a path.
    request.url = *address;
    const auto body = body_of(remote, headed(std::move(request)));
    if (!body) continue;
    // The body is the lyric text itself, not JSON, so it goes straight to the normaliser.
    if (auto lyric = normalize_lyric_text(*body))
      return {song(title, artist, std::move(*lyric), "咪咕音乐", std::nullopt, query)};
  }
  return {};
}

std::vector<MusicLyricSong> search_kuwo_lyrics(const RemoteClient& remote, const LyricQuery& query) {
  const auto& ends = remote.endpoints;
  http::Request search = get_request(ends.kuwo_search, "/search/searchMusicBykeyWord",
                                     {{"vipver", "1"},
                                      {"client", "kt"},
                                      {"ft", "music"},
                                      {"cluster", "0"},
                                      {"strategy", "2012"},
                                      {"encoding", "utf8"},
                                      {"rformat", "json"},
                                      {"mobi", "1"},
                                      {"issubtitle", "1"},
                                      {"show_copyright_off", "1"},
                                      {"pn", "0"},
                                      {"rn", "8"},
                                      {"all", keyword(query)}});
  browser_agent(search);
  const auto reply = json_of(remote, std::move(search));
  // The key is tested first because a lookup with [] on a const JSON object is undefined when the
  // key is missing.
  if (!reply || !reply->is_object() || !reply->contains("abslist")) return {};
  for (const Json& hit : first_hits(&(*reply)["abslist"])) {
    // The id is looked for under three names. The first two must be text, while rid may also be a
    // number.
    std::optional<std::string> id = text_field(hit, "MUSICRID");
    if (!id) id = text_field(hit, "musicrid");
    if (!id) id = value_id_string(hit, "rid");
    if (!id) continue;
    // A view into the id, which must stay unchanged until music_id copies what is left. The loop
    // drops the six-character prefix, also when it is repeated, so "MUSIC_123" becomes "123" and a
    // bare "123" stays as it is.
    std::string_view rest = *id;
    while (rest.starts_with("MUSIC_")) rest.remove_prefix(6);
    const std::string music_id(rest);
    const std::string title = text_field(hit, "SONGNAME").value_or(text_field(hit, "name").value_or(query.title));
    const std::string artist = text_field(hit, "ARTIST").value_or(text_field(hit, "artist").value_or(query.artist));
    // The second name is tried when the first is missing or unreadable. Both hold seconds, so the
    // conversion waits until one has been chosen.
    auto duration = unsigned_field(hit, "DURATION");
    if (!duration) duration = unsigned_field(hit, "duration");
    duration = seconds_to_ms(duration);
    if (!hit_passes(query, title, artist, duration)) continue;
    http::Request request = get_request(ends.kuwo_mobile, "/newh5/singles/songinfoandlrc", {{"musicId", music_id}});
    add_header(request, "referer", ends.kuwo_mobile + "/yinyue/" + music_id);
    add_header(request, "accept", "application/json, text/plain, */*");
    browser_agent(request);
    const auto lyric_reply = json_of(remote, std::move(request));
    // The reply holds a list of timed lines rather than finished text, so kuwo_lyric_list has to
    // build the LRC text from it.
    const Json* list = lyric_reply ? at_pointer(*lyric_reply, "/data/lrclist") : nullptr;
    if (list == nullptr) continue;
    if (auto lyric = kuwo_lyric_list(*list))
      return {song(title, artist, std::move(*lyric), "酷我音乐", duration, query)};
  }
  return {};
}

// Returns the first compatible lyric, so the order of kChain decides which service wins. A service
// is asked with the artist and then, if the artist is known, by title alone before the next one
// gets its turn, which makes up to twelve searches when nothing fits.
std::optional<MusicLyricSong> fetch_lyric_online(const LyricQuery& query) {
  // Searches and checks below use this reduced title and artist; from the query itself just the
  // duration is still taken.
  const auto [title, artist] = lyric_search_identity(query.title, query.artist);
  if (text::trim(title).empty()) return std::nullopt;
  const auto remote = remote_client();
  // The result holds either a client or an error, and std::get throws if asked for the one that is
  // not there, so the error must be ruled out first. An error here gives the same empty answer as
  // finding no lyric.
  if (error_of(remote)) return std::nullopt;
  const auto& client = std::get<RemoteClient>(remote);
  constexpr LyricProvider kChain[] = {search_lrclib,       search_netease_lyrics, search_qq_lyrics,
                                      search_kugou_lyrics, search_migu_lyrics,    search_kuwo_lyrics};
  const bool artist_known = !unknown_artist(artist);
  for (LyricProvider provider : kChain) {
    const LyricQuery full{title, artist, query.duration_ms};
    if (auto found = select_compatible_lyric(provider(client, full), title, artist, query.duration_ms)) return found;
    // With an unknown artist the first search already accepted hits by any artist, so a title-only
    // round is left out.
    if (!artist_known) continue;
    const LyricQuery title_only{title, "", query.duration_ms};
    // Just the search is widened: the result is still tested against the known artist, not against
    // the empty one that was searched with.
    if (auto found = select_compatible_lyric(provider(client, title_only), title, artist, query.duration_ms)) {
      return found;
    }
  }
  return std::nullopt;
}

// Asks every service and keeps all fitting songs, so it sends more requests than
// fetch_lyric_online, which stops early. A song found both with the artist and by title alone is
// added twice by this loop.
std::vector<MusicLyricSong> collect_lyric_candidates(const LyricQuery& query) {
  const auto [title, artist] = lyric_search_identity(query.title, query.artist);
  if (text::trim(title).empty()) return {};
  const auto remote = remote_client();
  if (error_of(remote)) return {};
  const auto& client = std::get<RemoteClient>(remote);
  // No result ends the loop, so this order does not pick a winner; it sets the order in which
  // candidates reach the ranking.
  constexpr LyricProvider kAll[] = {search_qq_lyrics,   search_migu_lyrics,  search_netease_lyrics,
                                    search_kuwo_lyrics, search_kugou_lyrics, search_lrclib};
  const bool artist_known = !unknown_artist(artist);
  std::vector<MusicLyricSong> collected;
  for (LyricProvider provider : kAll) {
    // The returned list lives until the loop ends, so its songs can be moved out instead of
    // copied.
    for (MusicLyricSong& found : provider(client, LyricQuery{title, artist, query.duration_ms})) {
      if (lyric_is_compatible(found, title, artist, query.duration_ms)) collected.push_back(std::move(found));
    }
    if (!artist_known) continue;
    for (MusicLyricSong& found : provider(client, LyricQuery{title, "", query.duration_ms})) {
      // Unlike the round above, this one tests the content, title and duration but not the artist,
      // so songs of the same title by other artists become candidates too.
      if (lyric_content_is_usable(found.lyric, found.title) && loose_match(found.title, title) &&
          !durations_conflict(query.duration_ms, found.duration_ms)) {
        collected.push_back(std::move(found));
      }
    }
  }
  // The ranking is given the searched artist, so it can weigh the candidates that the title-only
  // rounds let in without an artist check.
  return rank_lyric_candidates(std::move(collected), title, artist);
}

}  // namespace ovidra::music
