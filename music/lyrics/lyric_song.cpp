/*
 * Turns raw lyric candidates into one ordered list and picks a usable song from it, and converts
 * songs to and from JSON. A candidate list runs through rank_key for its sort keys, then through
 * the sort, the duplicate drop and the cut in rank_lyric_candidates; select_compatible_lyric walks
 * that result from the top and returns the first song lyric_is_compatible accepts. Ranking
 * therefore decides which song is tried first, and compatibility decides whether it may be used at
 * all. The functions keep no state between calls.
 */
#include "music/lyrics/lyric_song.h"

#include <algorithm>
#include <array>

#include "common/json/members.h"
#include "common/text/white_space.h"
#include "music/lyrics/lyric_text.h"
#include "music/track_names.h"

namespace ovidra::music {
namespace {

// These are compared byte for byte as substrings of match keys, so a new ASCII marker has to be
// spelled the way match_key spells it.
constexpr std::array<std::string_view, 8> kVariantMarkers = {"live",  "现场",  "伴奏",   "翻唱",
                                                             "remix", "cover", "纯音乐", "dj"};

// Lower sorts first. An unlisted label gets 5, which puts it after the five named services at 0 to
// 4 but still ahead of LRCLIB at 9.
unsigned source_priority(std::string_view source) {
  if (source == "QQ音乐") return 0;
  if (source == "咪咕音乐") return 1;
  if (source == "网易云音乐") return 2;
  if (source == "酷我音乐") return 3;
  if (source == "酷狗音乐") return 4;
  if (source == "LRCLIB") return 9;
  return 5;
}

bool song_contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The result is 0 or 1, so two markers weigh no more than one. The test is one-sided: a candidate
// "x live" for the request "x" costs 1, while a candidate "x" for the request "x live" costs
// nothing.
unsigned variant_penalty(std::string_view candidate_key, std::string_view request_key) {
  for (std::string_view marker : kVariantMarkers) {
    if (song_contains(candidate_key, marker) && !song_contains(request_key, marker)) return 1;
  }
  return 0;
}

LyricRankKey rank_key(std::string_view title_key, std::string_view artist_key, bool artist_unknown,
                      const MusicLyricSong& candidate) {
  const std::string candidate_title = match_key(candidate.title);
  // False sorts before true, so each bool is written as a mismatch. An exact title from LRCLIB,
  // (false, 0, false, 9), beats an inexact one from QQ音乐, (true, 0, false, 0), because the source
  // is reached only on a tie. Equal title keys hold the same markers, so the penalty separates
  // inexact titles only.
  return {candidate_title != title_key, variant_penalty(candidate_title, title_key),
          !artist_unknown && match_key(candidate.artist) != artist_key, source_priority(candidate.source),
          candidate.source};
}

std::optional<std::string> text_member(const json::Value& value, const char* key) {
  const auto found = value.find(key);
  if (found == value.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

json::Value to_json(const MusicLyricSong& song) {
  json::Value out = json::Value::object();
  out["title"] = song.title;
  out["artist"] = song.artist;
  out["lyric"] = song.lyric;
  out["source"] = song.source;
  // The key is written even without a duration, and lyric_song_from_json reads null back as none.
  out["durationMs"] = json::or_null(song.duration_ms);
  return out;
}

std::optional<MusicLyricSong> lyric_song_from_json(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  auto title = text_member(value, "title");
  auto artist = text_member(value, "artist");
  auto lyric = text_member(value, "lyric");
  auto source = text_member(value, "source");
  if (!title || !artist || !lyric || !source) return std::nullopt;
  MusicLyricSong song{*title, *artist, *lyric, *source, std::nullopt};
  const auto duration = value.find("durationMs");
  if (duration == value.end() || duration->is_null()) return song;
  // A duration of the wrong kind, such as a negative number or a string, rejects the whole song
  // instead of just losing the duration.
  if (!duration->is_number_unsigned()) return std::nullopt;
  song.duration_ms = duration->get<std::uint64_t>();
  return song;
}

LyricRankKey lyric_rank_key(std::string_view title, std::string_view artist, const MusicLyricSong& candidate) {
  return rank_key(match_key(title), match_key(artist), unknown_artist(artist), candidate);
}

std::vector<MusicLyricSong> rank_lyric_candidates(std::vector<MusicLyricSong> candidates, std::string_view title,
                                                  std::string_view artist) {
  const std::string title_key = match_key(title);
  const std::string artist_key = match_key(artist);
  const bool artist_unknown = unknown_artist(artist);
  std::vector<std::pair<LyricRankKey, MusicLyricSong>> keyed;
  keyed.reserve(candidates.size());
  for (MusicLyricSong& candidate : candidates) {
    // std::move is only a cast here; the strings leave the candidate when the pair is built inside
    // emplace_back, after rank_key has finished reading them.
    keyed.emplace_back(rank_key(title_key, artist_key, artist_unknown, candidate), std::move(candidate));
  }
  // Only the keys are compared. The key ends with the source label, so candidates that tie come
  // from the same source and keep their order of arrival.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<MusicLyricSong> ranked;
  for (auto& [key, song] : keyed) {
    // The comparison is with the last song kept, so a run of equal lyrics shrinks to its
    // best-ranked member: A, A, B becomes A, B, while A, B, A stays whole. Dropped songs do not
    // count towards the limit below.
    if (!ranked.empty() && ranked.back().lyric == song.lyric) continue;
    ranked.push_back(std::move(song));
    if (ranked.size() == kMaxLyricCandidates) break;
  }
  return ranked;
}

bool lyric_is_compatible(const MusicLyricSong& candidate, std::string_view title, std::string_view artist,
                         std::optional<std::uint64_t> duration_ms) {
  if (!lyric_content_is_usable(candidate.lyric, candidate.title)) return false;
  if (!loose_match(candidate.title, title)) return false;
  // Duration is a fallback for a known artist that does not match, for instance one written in
  // another script. It never rescues a title that failed above.
  return unknown_artist(artist) || loose_match(candidate.artist, artist) ||
         !durations_conflict(duration_ms, candidate.duration_ms);
}

std::optional<MusicLyricSong> select_compatible_lyric(std::vector<MusicLyricSong> candidates, std::string_view title,
                                                      std::string_view artist,
                                                      std::optional<std::uint64_t> duration_ms) {
  // The list is cut to kMaxLyricCandidates before this test, so a compatible song ranked below the
  // cut is not considered. The loop owns the temporary list, which is why a song can be moved out
  // of it.
  for (MusicLyricSong& song : rank_lyric_candidates(std::move(candidates), title, artist)) {
    if (lyric_is_compatible(song, title, artist, duration_ms)) return std::move(song);
  }
  return std::nullopt;
}

std::pair<std::string, std::string> lyric_search_identity(std::string_view title, std::string_view artist) {
  const std::string trimmed_title(text::trim(title));
  const std::string trimmed_artist(text::trim(artist));
  const bool artist_unknown = unknown_artist(trimmed_artist);
  const ParsedTrackName parsed = parse_track_name(trimmed_title);
  // With the title "A - B" parsed as artist A and title B, the request artist "A" or an unknown
  // one gives the search title "B". A known artist that does not match A keeps "A - B" whole,
  // since the dash may belong to the title.
  const bool take_parsed =
      parsed.title && (!parsed.artist || artist_unknown || loose_match(*parsed.artist, trimmed_artist));
  std::string search_title = take_parsed ? *parsed.title : trimmed_title;
  // A known request artist wins over the parsed one. If neither exists the artist is an empty
  // string.
  std::string search_artist = !artist_unknown ? trimmed_artist : parsed.artist.value_or(std::string());
  return {std::move(search_title), std::move(search_artist)};
}

}  // namespace ovidra::music
