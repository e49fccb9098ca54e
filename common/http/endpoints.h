// Endpoints: the base URL of every outside service the program talks to, in one table.
//
// The defaults are the production services. Whole-program test runs replace them with a JSON
// file named by the environment variable OVIDRA_ENDPOINTS_FILE; in-process tests install their
// own table with EndpointsOverride. Besides base URLs the table carries what a test needs to
// reach loopback fakes under production names: a CA file to trust instead of the system store,
// and a host-to-loopback map (see ClientSettings in client.h).
//
// The file is one JSON object read strictly; every member is optional and replaces its default:
//   "cloudPassport", "cloudQrcode", "cloudOpen", "cloudWeb", "cloudSite", "tmdb", "tmdbImages",
//   "openSubtitles", "assrt", and the music services "lrclib", "lrclibSite", "qqMusic", "qqMusicSite",
//   "qqMusicImages", "netease", "neteaseLyrics", "neteaseSite", "kugouSearch", "kugouLyrics",
//   "miguSearch", "miguLyrics", "miguSite", "kuwoSearch", "kuwoMobile", "itunes", "deezer":
//   absolute http or https URLs;
//   "caFile": a path; "loopback": an object of host -> "127.0.0.1:PORT".
// Unknown members, other value kinds and bad URLs or routes refuse the whole file.
//
// current_endpoints() reads the file the first time it is called (the defaults when the variable
// is unset or empty) and throws std::runtime_error, with a Chinese message, when the named file
// cannot be read or is refused: a test run must never fall back to production silently. All
// functions are thread-safe.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/http/client.h"

namespace ovidra::http {

struct Endpoints {
  std::string cloud_passport = "https://passportapi.115.com";
  std::string cloud_qrcode = "https://qrcodeapi.115.com";
  std::string cloud_open = "https://proapi.115.com";
  std::string cloud_web = "https://webapi.115.com";
  std::string cloud_site = "https://115.com/";
  std::string tmdb = "https://api.themoviedb.org/3";
  std::string tmdb_images = "https://image.tmdb.org/t/p";
  std::string opensubtitles = "https://api.opensubtitles.com/api/v1";
  std::string assrt = "https://api.assrt.net/v1";
  // Public music services of the music library (lyrics, covers, artist images); site roots are
  // the referers those services expect.
  std::string lrclib = "https://lrclib.net";
  std::string lrclib_site = "https://lrclib.net/";
  std::string qq_music = "https://c.y.qq.com";
  std::string qq_music_site = "https://y.qq.com/";
  std::string qq_music_images = "https://y.gtimg.cn";
  std::string netease = "https://music.163.com";
  std::string netease_lyrics = "https://music.163.com";
  std::string netease_site = "https://music.163.com/";
  std::string kugou_search = "https://songsearch.kugou.com";
  std::string kugou_lyrics = "https://lyrics.kugou.com";
  std::string migu_search = "https://m.music.migu.cn";
  std::string migu_lyrics = "https://c.musicapp.migu.cn";
  std::string migu_site = "https://music.migu.cn/";
  std::string kuwo_search = "https://search.kuwo.cn";
  std::string kuwo_mobile = "https://m.kuwo.cn";
  std::string itunes = "https://itunes.apple.com";
  std::string deezer = "https://api.deezer.com";

  std::filesystem::path ca_file;
  std::map<std::string, std::string> loopback;

  bool operator==(const Endpoints&) const = default;
};

// The defaults with the members of `json` applied; nothing, with `error` set, when refused.
std::optional<Endpoints> read_endpoints(std::string_view json, std::string* error);

// The table of OVIDRA_ENDPOINTS_FILE, or the defaults without one.
std::optional<Endpoints> load_endpoints_from_environment(std::string* error);

Endpoints current_endpoints();

// The client settings that reach these endpoints: their CA file and loopback map.
ClientSettings client_settings_for(const Endpoints& endpoints, std::string user_agent);

// Installs `endpoints` as current_endpoints() for its lifetime and restores the previous table.
class EndpointsOverride {
 public:
  explicit EndpointsOverride(Endpoints endpoints);
  ~EndpointsOverride();
  EndpointsOverride(const EndpointsOverride&) = delete;
  EndpointsOverride& operator=(const EndpointsOverride&) = delete;

 private:
  std::optional<Endpoints> previous_;
};

}  // namespace ovidra::http
