// Picture candidates from the public music services: album covers, song covers and artist images.
//
// Album covers come from QQ Music and NetEase songs (their albums), iTunes albums and Deezer
// albums, artist images from NetEase and Deezer artists; each service is asked for 8 results and
// any failure of a service only leaves its candidates out. Ranking marks `matched` (title and
// artist keys agree with the request) and `consensus` (another candidate has the same URL), sorts
// matched first, then consensus, then source bytes (stable), drops a URL equal to its neighbour's
// and keeps 24. Only a client that cannot be built fails a search (music_cover_client_failed).
// Blocking; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/value.h"
#include "music/remote/music_remote.h"
#include "music/storage.h"

namespace ovidra::music {

struct MusicCoverCandidate {
  std::string title;
  std::string artist;
  std::string source;
  std::string url;
  std::string thumb;
  bool matched = false;
  bool consensus = false;
  bool operator==(const MusicCoverCandidate&) const = default;
};

inline constexpr std::size_t kMaxCoverCandidates = 24;

json::Value to_json(const MusicCoverCandidate& candidate);

std::string cover_match_key(std::string_view text);
bool cover_candidate_less(const MusicCoverCandidate& a, const MusicCoverCandidate& b);
std::vector<MusicCoverCandidate> rank_cover_candidates(std::vector<MusicCoverCandidate> candidates,
                                                       std::string_view name, std::string_view artist);

std::optional<MusicCoverCandidate> qq_song_candidate(const json::Value& song, std::string_view name,
                                                     std::string_view artist, bool album_mode,
                                                     const http::Endpoints& endpoints);
std::optional<MusicCoverCandidate> netease_song_candidate(const json::Value& song, std::string_view name,
                                                          std::string_view artist, bool album_mode);

std::vector<MusicCoverCandidate> search_qq_song_covers(std::string_view term, std::string_view name,
                                                       std::string_view artist, bool album_mode);
std::vector<MusicCoverCandidate> search_netease_song_covers(std::string_view term, std::string_view name,
                                                            std::string_view artist, bool album_mode);
// QQ Music then NetEase song covers for "name artist", ranked (the track cover searches).
std::vector<MusicCoverCandidate> search_song_covers(std::string_view name, std::string_view artist);

Outcome<std::vector<MusicCoverCandidate>> search_album_covers(std::string_view album, std::string_view artist);
Outcome<std::vector<MusicCoverCandidate>> search_artist_images(std::string_view name);

}  // namespace ovidra::music
