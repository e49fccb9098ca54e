// Lyrics from the six public music services, and the two ways they are combined.
//
// Each provider asks one service (search, then per hit the lyric requests) and returns at most one
// song (LRCLIB's search up to five); every failure of the service ends in fewer songs, never in an
// error. Only the first 8 hits are looked at. fetch_lyric_online asks LRCLIB, NetEase, QQ Music,
// Kugou, Migu, Kuwo in turn (each with the artist, then with the title only) and stops at the first
// compatible lyric; collect_lyric_candidates asks QQ Music, Migu, NetEase, Kuwo, Kugou, LRCLIB,
// both passes each, and ranks what it kept (at most 12). All requests go through the music gate
// one after another. Blocking; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/value.h"
#include "music/lyrics/lyric_song.h"
#include "music/remote/music_remote.h"

namespace ovidra::music {

struct LyricQuery {
  std::string title;
  std::string artist;
  std::optional<std::uint64_t> duration_ms;
};

using LyricProvider = std::vector<MusicLyricSong> (*)(const RemoteClient&, const LyricQuery&);

std::vector<MusicLyricSong> search_lrclib(const RemoteClient& remote, const LyricQuery& query);
std::vector<MusicLyricSong> search_qq_lyrics(const RemoteClient& remote, const LyricQuery& query);
std::vector<MusicLyricSong> search_netease_lyrics(const RemoteClient& remote, const LyricQuery& query);
std::vector<MusicLyricSong> search_kugou_lyrics(const RemoteClient& remote, const LyricQuery& query);
std::vector<MusicLyricSong> search_migu_lyrics(const RemoteClient& remote, const LyricQuery& query);
std::vector<MusicLyricSong> search_kuwo_lyrics(const RemoteClient& remote, const LyricQuery& query);

std::optional<MusicLyricSong> fetch_lyric_online(const LyricQuery& query);
std::vector<MusicLyricSong> collect_lyric_candidates(const LyricQuery& query);

// Shared reading of service replies.
std::optional<std::string> value_id_string(const json::Value& object, const char* key);
std::optional<std::string> joined_artist_names(const json::Value& object, const std::vector<const char*>& keys);
std::optional<std::string> kuwo_lrc_line(const json::Value& record);
std::optional<std::string> kuwo_lyric_list(const json::Value& value);
std::optional<MusicLyricSong> lrclib_song(const json::Value& record, const LyricQuery& query);

}  // namespace ovidra::music
