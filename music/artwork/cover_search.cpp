/*
 * Turns a song, album or artist name into a ranked list of picture candidates from public music
 * services. A search joins its words into one term, sends the requests one after another, reads
 * the JSON replies through helpers that treat a missing or mistyped member as absent, and builds
 * candidates whose flags are still unset. rank_cover_candidates then compares them with the
 * requested words, sets the flags, sorts and trims. Nothing is kept between calls, and a search
 * that finds nothing usable simply ranks an empty list.
 */
#include "music/artwork/cover_search.h"

#include <algorithm>
#include <map>

#include "common/text/letter_case.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"

namespace ovidra::music {
namespace {

using Json = json::Value;

// Folds every unusable case into nullopt: not an object, key absent, not a string, or blank after
// trimming. Callers can therefore chain fallbacks without checking types. The view points into the
// object, so the result is copied out.
std::optional<std::string> text_value(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  const std::string_view trimmed = text::trim(found->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Returns a reference so nested lookups copy nothing. It points either into the object, which must
// outlive it, or to the static null, which is why that value is static and not a local. Null is
// safe to pass on, since text_value and first_name both answer nullopt for it.
const Json& member_or_null(const Json& object, const char* key) {
  static const Json null_value;
  if (!object.is_object()) return null_value;
  const auto found = object.find(key);
  return found == object.end() ? null_value : *found;
}

std::optional<std::string> first_name(const Json& list) {
  if (!list.is_array() || list.empty()) return std::nullopt;
  return text_value(list.front(), "name");
}

// The elements of a list in the reply, objects only.
std::vector<Json> reply_objects(const std::optional<Json>& reply, const char* pointer) {
  // The elements are copied out because callers pass the reply as a temporary inside a range-for,
  // where it may be gone before the first iteration. The try block also covers exceptions from the
  // pointer lookup, so a reply of an unexpected shape counts as an empty list.
  if (!reply) return {};
  try {
    const Json::json_pointer path(pointer);
    if (!reply->contains(path)) return {};
    const Json& list = reply->at(path);
    if (!list.is_array()) return {};
    std::vector<Json> objects;
    for (const Json& element : list) {
      if (element.is_object()) objects.push_back(element);
    }
    return objects;
  } catch (const std::exception&) {
    return {};
  }
}

// A failed request and an unreadable body both end as an empty optional, which reply_objects turns
// into no elements; this is how one service drops out without stopping the others. Set jsonp for a
// reply that wraps its JSON in a callback call, as the QQ search does.
std::optional<Json> reply_json(const RemoteClient& remote, http::Request request, bool jsonp = false) {
  http::Result result = send_gated_request(remote, std::move(request));
  if (!result) return std::nullopt;
  const std::string& body = result.response().body;
  return jsonp ? parse_jsonp(body) : parse_json_body(body);
}

MusicCoverCandidate candidate(std::string title, std::string artist, std::string source, std::string url) {
  // The copy has to be taken before url is moved from in the next statement. matched and consensus
  // keep their false defaults until ranking.
  std::string thumb = url;
  return MusicCoverCandidate{std::move(title), std::move(artist), std::move(source), std::move(url), std::move(thumb)};
}

// The search resumes after the inserted text, so a replacement that itself contains the searched
// part is not replaced again. The searched part must not be empty, because an empty one is found
// at every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::vector<MusicCoverCandidate> qq_song_covers(const RemoteClient& remote, std::string_view term,
                                                std::string_view name, std::string_view artist, bool album_mode) {
  http::Request request =
      get_request(remote.endpoints.qq_music, "/soso/fcgi-bin/client_search_cp",
                  {{"w", std::string(term)}, {"p", "1"}, {"n", "8"}, {"format", "json"}, {"platform", "yqq.json"}});
  request.add_header("referer", remote.endpoints.qq_music_site);
  std::vector<MusicCoverCandidate> found;
  // The reply is parsed as JSONP here, unlike the other services. Songs without an album id yield
  // no candidate and are skipped.
  for (const Json& song : reply_objects(reply_json(remote, std::move(request), true), "/data/song/list")) {
    if (auto c = qq_song_candidate(song, name, artist, album_mode, remote.endpoints)) found.push_back(std::move(*c));
  }
  return found;
}

std::vector<MusicCoverCandidate> netease_song_covers(const RemoteClient& remote, std::string_view term,
                                                     std::string_view name, std::string_view artist, bool album_mode) {
  http::Request request = form_request(remote.endpoints.netease, "/api/cloudsearch/pc",
                                       {{"s", std::string(term)}, {"type", "1"}, {"limit", "8"}, {"offset", "0"}});
  request.add_header("referer", remote.endpoints.netease_site);
  std::vector<MusicCoverCandidate> found;
  for (const Json& song : reply_objects(reply_json(remote, std::move(request)), "/result/songs")) {
    if (auto c = netease_song_candidate(song, name, artist, album_mode)) found.push_back(std::move(*c));
  }
  return found;
}

// Trimming the joined text matters when one side is empty: "Hello" with no artist gives "Hello",
// not "Hello " with a trailing space.
std::string joined_term(std::string_view a, std::string_view b) {
  return std::string(text::trim(std::string(a) + " " + std::string(b)));
}

}  // namespace

json::Value to_json(const MusicCoverCandidate& c) {
  Json out = Json::object();
  out["title"] = c.title;
  out["artist"] = c.artist;
  out["source"] = c.source;
  out["url"] = c.url;
  out["thumb"] = c.thumb;
  out["matched"] = c.matched;
  out["consensus"] = c.consensus;
  return out;
}

// Builds the form in which titles and artists are compared: white space, ASCII round and square
// brackets, hyphens and underscores go, the rest is lower-cased. "Abbey Road (Remastered)" becomes
// "abbeyroadremastered". Bytes that do not decode are kept as they are, and text made only of
// dropped characters gives an empty key.
std::string cover_match_key(std::string_view text) {
  std::string kept;
  for (std::size_t at = 0; at < text.size();) {
    const text::DecodedScalar scalar = text::decode_scalar(text, at);
    const bool dropped =
        scalar.valid && (text::is_white_space(scalar.value) || scalar.value == U'(' || scalar.value == U')' ||
                         scalar.value == U'-' || scalar.value == U'[' || scalar.value == U']' || scalar.value == U'_');
    if (!dropped) kept.append(text.substr(at, scalar.length));
    at += scalar.length;
  }
  return text::to_lower(kept);
}

// The flags compare before the source, so a matched candidate precedes an unmatched one whatever
// its service. The source is compared bytewise, which puts "Apple Music" before "Deezer", then "QQ
// 音乐", then "网易云音乐". Equal flags and source make two candidates equivalent, and the stable sort
// then keeps the order in which they were added.
bool cover_candidate_less(const MusicCoverCandidate& a, const MusicCoverCandidate& b) {
  if (a.matched != b.matched) return a.matched;
  if (a.consensus != b.consensus) return a.consensus;
  return a.source < b.source;
}

std::vector<MusicCoverCandidate> rank_cover_candidates(std::vector<MusicCoverCandidate> candidates,
                                                       std::string_view name, std::string_view artist) {
  const std::string name_key = cover_match_key(name);
  const std::string artist_key = cover_match_key(artist);
  std::map<std::string, std::size_t> url_counts;
  // URLs are counted over the whole list before anything is dropped, since consensus depends on
  // the duplicates still being there. The count ignores the source, so two songs of one album from
  // the same service also raise it.
  for (const auto& c : candidates) ++url_counts[c.url];
  for (auto& c : candidates) {
    const std::string t = cover_match_key(c.title);
    const std::string a = cover_match_key(c.artist);
    // Containment is tested both ways, so a request for "Abbey Road" matches "Abbey Road
    // (Remastered)" and the reverse. Title and artist must both agree, and a request whose name or
    // artist key is empty matches nothing.
    c.matched = !name_key.empty() && !artist_key.empty() && (contains(t, name_key) || contains(name_key, t)) &&
                (contains(a, artist_key) || contains(artist_key, a));
    c.consensus = url_counts[c.url] > 1;
  }
  if (candidates.size() > 1) std::stable_sort(candidates.begin(), candidates.end(), cover_candidate_less);
  std::vector<MusicCoverCandidate> ranked;
  for (auto& c : candidates) {
    // Only the last kept entry is compared, so this relies on the sort above: URLs in the order a,
    // a, b leave a, b. The comparison reads ranked.back() because the earlier element of
    // candidates has been moved from.
    if (!ranked.empty() && ranked.back().url == c.url) continue;
    ranked.push_back(std::move(c));
    if (ranked.size() == kMaxCoverCandidates) break;
  }
  return ranked;
}

// Accepts two reply shapes: flat members such as "albummid" are tried first, then the nested
// "album" object. The picture URL is built from the album id, so a song without one is refused.
// Missing titles or singers fall back to the requested words, which makes that half of the later
// match succeed.
std::optional<MusicCoverCandidate> qq_song_candidate(const json::Value& song, std::string_view name,
                                                     std::string_view artist, bool album_mode,
                                                     const http::Endpoints& endpoints) {
  const Json& album = member_or_null(song, "album");
  std::optional<std::string> mid = text_value(song, "albummid");
  if (!mid) mid = text_value(album, "mid");
  if (!mid) return std::nullopt;
  std::optional<std::string> album_title = text_value(song, "albumname");
  if (!album_title) album_title = text_value(album, "title");
  std::string song_title = text_value(song, "songname").value_or(text_value(song, "title").value_or(std::string(name)));
  std::string singer = first_name(member_or_null(song, "singer")).value_or(std::string(artist));
  std::string title = album_mode ? album_title.value_or(std::string(name)) : std::move(song_title);
  return candidate(std::move(title), std::move(singer), "QQ 音乐",
                   endpoints.qq_music_images + "/music/photo_new/T002R800x800M000" + *mid + ".jpg");
}

std::optional<MusicCoverCandidate> netease_song_candidate(const json::Value& song, std::string_view name,
                                                          std::string_view artist, bool album_mode) {
  if (!song.is_object()) return std::nullopt;
  // The presence of "al" decides, not its content; "album" is read only when "al" is absent. The
  // contains check must come first, because operator[] on a const value may not be used with a
  // missing key. The artists below follow the same pattern.
  const Json& album = song.contains("al") ? song["al"] : member_or_null(song, "album");
  const auto picture = text_value(album, "picUrl");
  if (!picture) return std::nullopt;
  const auto album_title = text_value(album, "name");
  std::string song_title = text_value(song, "name").value_or(std::string(name));
  const Json& artists = song.contains("ar") ? song["ar"] : member_or_null(song, "artists");
  std::string singer = first_name(artists).value_or(std::string(artist));
  std::string title = album_mode ? album_title.value_or(std::string(name)) : std::move(song_title);
  return candidate(std::move(title), std::move(singer), "网易云音乐", *picture);
}

// A client that cannot be built gives an empty list here, indistinguishable from no results,
// whereas the album and artist searches return the error. The check must precede std::get, which
// would throw on the error alternative. Results are unranked, with both flags still false.
std::vector<MusicCoverCandidate> search_qq_song_covers(std::string_view term, std::string_view name,
                                                       std::string_view artist, bool album_mode) {
  const auto remote = remote_client();
  if (error_of(remote)) return {};
  return qq_song_covers(std::get<RemoteClient>(remote), term, name, artist, album_mode);
}

std::vector<MusicCoverCandidate> search_netease_song_covers(std::string_view term, std::string_view name,
                                                            std::string_view artist, bool album_mode) {
  const auto remote = remote_client();
  if (error_of(remote)) return {};
  return netease_song_covers(std::get<RemoteClient>(remote), term, name, artist, album_mode);
}

std::vector<MusicCoverCandidate> search_song_covers(std::string_view name, std::string_view artist) {
  const std::string term = joined_term(name, artist);
  std::vector<MusicCoverCandidate> all = search_qq_song_covers(term, name, artist, false);
  for (auto& c : search_netease_song_covers(term, name, artist, false)) all.push_back(std::move(c));
  return rank_cover_candidates(std::move(all), name, artist);
}

// One client serves all four services, and remote refers into built, which must therefore stay
// alive and unmoved to the end. With 8 results asked of each service the list can reach 32, more
// than ranking keeps.
Outcome<std::vector<MusicCoverCandidate>> search_album_covers(std::string_view album, std::string_view artist) {
  auto built = remote_client();
  if (const auto* error = error_of(built)) return *error;
  const RemoteClient& remote = std::get<RemoteClient>(built);
  const std::string term = joined_term(album, artist);
  std::vector<MusicCoverCandidate> all = qq_song_covers(remote, term, album, artist, true);
  for (auto& c : netease_song_covers(remote, term, album, artist, true)) all.push_back(std::move(c));
  const auto itunes =
      reply_json(remote, get_request(remote.endpoints.itunes, "/search",
                                     {{"term", term}, {"media", "music"}, {"entity", "album"}, {"limit", "8"}}));
  for (const Json& element : reply_objects(itunes, "/results")) {
    const auto art = text_value(element, "artworkUrl100");
    if (!art) continue;
    all.push_back(candidate(text_value(element, "collectionName").value_or(std::string(album)),
                            text_value(element, "artistName").value_or(std::string(artist)), "Apple Music",
                            replace_all(*art, "100x100bb", "1000x1000bb")));
  }
  const auto deezer =
      reply_json(remote, get_request(remote.endpoints.deezer, "/search/album", {{"q", term}, {"limit", "8"}}));
  for (const Json& element : reply_objects(deezer, "/data")) {
    // The larger picture is preferred and the smaller one is the fallback; an album with neither
    // is skipped.
    std::optional<std::string> url = text_value(element, "cover_xl");
    if (!url) url = text_value(element, "cover_big");
    if (!url) continue;
    all.push_back(candidate(text_value(element, "title").value_or(std::string(album)),
                            text_value(member_or_null(element, "artist"), "name").value_or(std::string(artist)),
                            "Deezer", *url));
  }
  return rank_cover_candidates(std::move(all), album, artist);
}

// An artist has one name to compare, so it is passed to ranking as both title and artist. NetEase
// candidates carry the shown name in both fields, while Deezer ones carry the requested name as
// artist, leaving the title to decide the match.
Outcome<std::vector<MusicCoverCandidate>> search_artist_images(std::string_view name) {
  auto built = remote_client();
  if (const auto* error = error_of(built)) return *error;
  const RemoteClient& remote = std::get<RemoteClient>(built);
  const std::string requested(name);
  http::Request netease = form_request(remote.endpoints.netease, "/api/cloudsearch/pc",
                                       {{"s", requested}, {"type", "100"}, {"limit", "8"}, {"offset", "0"}});
  netease.add_header("referer", remote.endpoints.netease_site);
  std::vector<MusicCoverCandidate> all;
  for (const Json& element : reply_objects(reply_json(remote, std::move(netease)), "/result/artists")) {
    std::optional<std::string> url = text_value(element, "picUrl");
    if (!url) url = text_value(element, "img1v1Url");
    if (!url) continue;
    const std::string shown = text_value(element, "name").value_or(requested);
    all.push_back(candidate(shown, shown, "网易云音乐", *url));
  }
  const auto deezer =
      reply_json(remote, get_request(remote.endpoints.deezer, "/search/artist", {{"q", requested}, {"limit", "8"}}));
  for (const Json& element : reply_objects(deezer, "/data")) {
    std::optional<std::string> url = text_value(element, "picture_xl");
    if (!url) url = text_value(element, "picture_big");
    if (!url) continue;
    all.push_back(candidate(text_value(element, "name").value_or(requested), requested, "Deezer", *url));
  }
  return rank_cover_candidates(std::move(all), name, name);
}

}  // namespace ovidra::music
