/*
 * Stands in for the web services a music client asks about songs, with one local server per
 * service. Songs a test adds go into one shared list, and a song's id is its position there.
 * Search handlers pick songs by keyword and put that id, often behind a prefix, into their
 * replies; the later lyric request carries it back and it is turned into the song again. A fault
 * set for a service acts partly in its server and partly in the wrapper around its handlers. The
 * endpoints tell a client which local port answers for which host name.
 */
#include "testing/fake_music_services/fake_music_services.h"

#include "common/hash/base64.h"
#include "common/json/value.h"
#include "common/json/writer.h"

namespace ovidra::testing {

using Json = json::Value;

// Shared by the test's calls and the route handlers under one mutex, which is not recursive. Songs
// are appended and not removed, so a position, and the id made from it, stays valid.
struct FakeMusicServices::Script {
  mutable std::mutex mutex;
  std::vector<FakeSong> songs;
  std::map<MusicService, MusicFault> faults;
  std::map<MusicService, std::vector<std::pair<std::string, std::string>>> routes;  // method, path
};

namespace {

// Drives both the host list for the certificates and the creation of servers. A service left out
// here has no server, and servers_.at() throws for it.
constexpr MusicService kAllServices[] = {
    MusicService::kLrclib,      MusicService::kQqMusic,     MusicService::kQqImages,   MusicService::kNetease,
    MusicService::kKugouSearch, MusicService::kKugouLyrics, MusicService::kMiguSearch, MusicService::kMiguLyrics,
    MusicService::kMiguFiles,   MusicService::kKuwoSearch,  MusicService::kKuwoMobile, MusicService::kItunes,
    MusicService::kDeezer,      MusicService::kPictures,
};

std::vector<std::string> all_hosts() {
  std::vector<std::string> hosts;
  for (MusicService service : kAllServices) hosts.push_back(FakeMusicServices::service_host(service));
  return hosts;
}

Reply json_reply(const Json& body) {
  return Reply{.status = 200, .body = json::write_compact(body), .content_type = "application/json"};
}

// The path needs its leading slash. Only the address is made here; the image has to be added with
// add_picture under the same path without the slash, such as "album/Blue.jpg" for the album
// "Blue".
std::string picture_url(const std::string& path) {
  return std::string("https://") + FakeMusicServices::kPicturesHost + path;
}

std::string album_picture(const FakeSong& song) { return picture_url("/album/" + song.album + ".jpg"); }

// Songs get ids from their position: 1, 2, ...
std::size_t song_index(const std::string& id) {
  // std::stoul throws on text that does not start with a number and on overflow. Both become 0,
  // which no song has, so a malformed id is treated as an unknown song.
  try {
    return static_cast<std::size_t>(std::stoul(id));
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

// The names serve twice: the certificates are made for them, and endpoints() uses them as keys.
// Without a default case, compilers that check switches over enums can report a service that has
// no name yet.
std::string FakeMusicServices::service_host(MusicService service) {
  switch (service) {
    case MusicService::kLrclib:
      return "lrclib.net";
    case MusicService::kQqMusic:
      return "c.y.qq.com";
    case MusicService::kQqImages:
      return "y.gtimg.cn";
    case MusicService::kNetease:
      return "music.163.com";
    case MusicService::kKugouSearch:
      return "songsearch.kugou.com";
    case MusicService::kKugouLyrics:
      return "lyrics.kugou.com";
    case MusicService::kMiguSearch:
      return "m.music.migu.cn";
    case MusicService::kMiguLyrics:
      return "c.musicapp.migu.cn";
    case MusicService::kMiguFiles:
      return kMiguFilesHost;
    case MusicService::kKuwoSearch:
      return "search.kuwo.cn";
    case MusicService::kKuwoMobile:
      return "m.kuwo.cn";
    case MusicService::kItunes:
      return "itunes.apple.com";
    case MusicService::kDeezer:
      return "api.deezer.com";
    case MusicService::kPictures:
      return kPicturesHost;
  }
  return {};
}

FakeMusicServices::FakeMusicServices(std::chrono::seconds lifetime)
    : certificates_(all_hosts()), script_(std::make_unique<Script>()) {
  // The servers must exist before install_routes runs, because it looks them up with at(). They
  // share one set of certificates.
  for (MusicService service : kAllServices) {
    servers_[service] = std::make_unique<FakeServer>(FakeServer::Options{&certificates_, lifetime});
  }
  install_routes();
}

// Defined here because std::unique_ptr needs the complete Script type to delete it, and that type
// is defined in this source.
FakeMusicServices::~FakeMusicServices() = default;

// Leads each public host name to the loopback port of its server, so a client can go on using the
// real name and still find it in the certificate.
http::Endpoints FakeMusicServices::endpoints() const {
  http::Endpoints endpoints;
  endpoints.ca_file = certificates_.ca_file();
  for (const auto& [service, server] : servers_) {
    endpoints.loopback[service_host(service)] = "127.0.0.1:" + std::to_string(server->port());
  }
  return endpoints;
}

// Gives the same data as endpoints() in text form: "caFile" holds the path of the CA file, and
// "loopback" is an object from host name to address.
std::string FakeMusicServices::endpoints_file_json() const {
  const http::Endpoints endpoints = this->endpoints();
  Json file = Json::object();
  file["caFile"] = endpoints.ca_file.string();
  Json routes = Json::object();
  for (const auto& [host, address] : endpoints.loopback) routes[host] = address;
  file["loopback"] = routes;
  return json::write_pretty(file);
}

void FakeMusicServices::add_song(FakeSong song) {
  std::size_t id = 0;
  {
    // The lock ends before the route is registered, so the script mutex is not held during the
    // call into the server. The size after the push is the new id, 1 for the first song.
    std::lock_guard lock(script_->mutex);
    script_->songs.push_back(std::move(song));
    id = script_->songs.size();
  }
  // The lyric file Migu's lyric address names.
  servers_.at(MusicService::kMiguFiles)
      ->on("GET", "/lyric/" + std::to_string(id) + ".lrc", [this, id](const RecordedRequest&) {
        // Finds the song by id at request time. A reference kept from add_song could dangle once
        // the vector grows.
        std::lock_guard lock(script_->mutex);
        return Reply{.status = 200, .body = script_->songs[id - 1].lyric, .content_type = "text/plain; charset=utf-8"};
      });
}

void FakeMusicServices::add_picture(const std::string& name, std::string bytes) {
  // The type is the text after the last dot: "a.b.png" gives image/png, while "a.jpg" and a name
  // without a dot both give image/jpeg.
  const std::size_t dot = name.rfind('.');
  std::string type = dot == std::string::npos ? "jpeg" : name.substr(dot + 1);
  if (type == "jpg") type = "jpeg";
  servers_.at(MusicService::kPictures)
      ->reply("GET", "/" + name, Reply{.status = 200, .body = std::move(bytes), .content_type = "image/" + type});
}

// A service has one fault at a time, and a new one replaces the old. Timeouts and server errors
// are handed to the server for each recorded route. The body faults leave the server's faults at
// their defaults and take effect in the route wrapper instead.
void FakeMusicServices::set_fault(MusicService service, MusicFault fault) {
  std::vector<std::pair<std::string, std::string>> routes;
  {
    std::lock_guard lock(script_->mutex);
    script_->faults[service] = fault;
    // Copied so that the server is called without holding the script mutex.
    routes = script_->routes[service];
  }
  Faults faults;
  if (fault == MusicFault::kTimeout) faults.stall = Faults::Stall::kBeforeHeaders;
  if (fault == MusicFault::kServerError) faults.status = 500;
  for (const auto& [method, path] : routes) servers_.at(service)->set_faults(method, path, faults);
}

FakeServer& FakeMusicServices::server(MusicService service) { return *servers_.at(service); }

std::vector<RecordedRequest> FakeMusicServices::requests(MusicService service) const {
  return servers_.at(service)->requests();
}

// The result is grouped by service, so it does not show which of two services was asked first.
std::vector<RecordedRequest> FakeMusicServices::all_requests() const {
  std::vector<RecordedRequest> all;
  for (const auto& [service, server] : servers_) {
    for (RecordedRequest& request : server->requests()) all.push_back(std::move(request));
  }
  return all;
}

void FakeMusicServices::clear_requests() {
  for (const auto& [service, server] : servers_) server->clear_requests();
}

// The keyword must contain the whole title or album, not the other way round: "Blue Sky Anna"
// finds the title "Blue Sky", but "Blue" does not. An artist's name alone is not compared, and an
// empty title or album matches any keyword. A song that lists no services is offered by all of
// them. Copies are returned, so a caller can go on to id_of, which locks the mutex again.
std::vector<FakeSong> FakeMusicServices::songs_for(MusicService service, const std::string& keyword) const {
  std::lock_guard lock(script_->mutex);
  std::vector<FakeSong> found;
  for (const FakeSong& song : script_->songs) {
    const bool offered = song.services.empty() || song.services.contains(service);
    const bool named = keyword.find(song.title) != std::string::npos || keyword.find(song.album) != std::string::npos;
    if (offered && named) found.push_back(song);
  }
  return found;
}

void FakeMusicServices::install_routes() {
  // The handlers keep this reference. It stays valid because the Script lives on the heap for as
  // long as script_ owns it.
  Script& script = *script_;
  // Wraps a handler with the service's body faults and records the route for set_fault.
  auto route = [this, &script](MusicService service, std::string method, std::string path,
                               std::function<Reply(const RecordedRequest&)> handler) {
    {
      std::lock_guard lock(script.mutex);
      script.routes[service].emplace_back(method, path);
    }
    servers_.at(service)->on(method, path, [&script, service, handler](const RecordedRequest& request) {
      MusicFault fault = MusicFault::kNone;
      {
        // Read on each request, so a fault set later also reaches routes that are already
        // installed. The lock is released before the handler runs, since handlers take the same
        // mutex.
        std::lock_guard lock(script.mutex);
        if (auto found = script.faults.find(service); found != script.faults.end()) fault = found->second;
      }
      // Sends 3145728 opening braces with status 200 and a JSON type, so only the length or a
      // parser gives the fault away.
      if (fault == MusicFault::kOversizedBody)
        return Reply{.status = 200, .body = std::string(3 * 1024 * 1024, '{'), .content_type = "application/json"};
      // Status 200 again, with an HTML page where data was asked for: the status alone does not
      // show the failure.
      if (fault == MusicFault::kWrongContentType)
        return Reply{.status = 200, .body = "<html>维护中</html>", .content_type = "text/html"};
      return handler(request);
    });
  };
  // Turns an id from a request back into a copy of its song. 0, unreadable text and numbers past
  // the end of the list give nullopt.
  auto song_by_id = [&script](const std::string& id) -> std::optional<FakeSong> {
    std::lock_guard lock(script.mutex);
    const std::size_t index = song_index(id);
    if (index == 0 || index > script.songs.size()) return std::nullopt;
    return script.songs[index - 1];
  };
  // Searches by title and artist, because the copies from songs_for carry no position. Songs that
  // share both get the id of the first one. A song that is not in the list gives "0", which
  // song_by_id turns down. This locks the mutex, so a handler that already holds it must not call
  // it.
  auto id_of = [&script](const FakeSong& song) {
    std::lock_guard lock(script.mutex);
    for (std::size_t i = 0; i < script.songs.size(); ++i) {
      if (script.songs[i].title == song.title && script.songs[i].artist == song.artist) return std::to_string(i + 1);
    }
    return std::string("0");
  };

  auto lrclib_record = [](const FakeSong& song) {
    // The cast keeps the fraction of a second: 215500 ms becomes 215.5.
    return Json{{"trackName", song.title},
                {"artistName", song.artist},
                {"duration", static_cast<double>(song.duration_ms) / 1000.0},
                {"syncedLyrics", song.lyric}};
  };
  route(MusicService::kLrclib, "GET", "/api/get", [this, lrclib_record](const RecordedRequest& request) {
    // songs_for only narrows the list; exact equality of title and artist decides. With no match
    // the reply is a 404, whereas the search route below answers with an empty list.
    for (const FakeSong& song : songs_for(MusicService::kLrclib, request.query_value("track_name"))) {
      if (song.title == request.query_value("track_name") && song.artist == request.query_value("artist_name")) {
        return json_reply(lrclib_record(song));
      }
    }
    return Reply{.status = 404, .body = R"({"code":404,"name":"TrackNotFound"})", .content_type = "application/json"};
  });
  route(MusicService::kLrclib, "GET", "/api/search", [this, lrclib_record](const RecordedRequest& request) {
    Json list = Json::array();
    for (const FakeSong& song : songs_for(MusicService::kLrclib, request.query_value("q"))) {
      list.push_back(lrclib_record(song));
    }
    return json_reply(list);
  });

  route(MusicService::kQqMusic, "GET", "/soso/fcgi-bin/client_search_cp",
        [this, id_of](const RecordedRequest& request) {
          Json list = Json::array();
          for (const FakeSong& song : songs_for(MusicService::kQqMusic, request.query_value("w"))) {
            list.push_back(Json{{"songmid", "mid" + id_of(song)},
                                {"songname", song.title},
                                {"singer", Json::array({Json{{"name", song.artist}}})},
                                {"interval", song.duration_ms / 1000},
                                {"albummid", "album" + id_of(song)},
                                {"albumname", song.album}});
          }
          const Json body{{"code", 0}, {"data", Json{{"song", Json{{"list", list}}}}}};
          // The JSON is wrapped as a function call, so a client has to strip "callback(" and the
          // closing parenthesis before parsing.
          return Reply{.status = 200,
                       .body = "callback(" + json::write_compact(body) + ")",
                       .content_type = "application/javascript"};
        });
  route(MusicService::kQqMusic, "GET", "/lyric/fcgi-bin/fcg_query_lyric_new.fcg",
        [song_by_id](const RecordedRequest& request) {
          // Drops the prefix that the search put before the id: "mid7" becomes "7".
          const auto song = song_by_id(request.query_value("songmid").substr(3));
          // The lyric travels as Base64. An unknown song still gets retcode 0, with an empty
          // lyric.
          const Json body{{"retcode", 0}, {"lyric", song ? hash::base64_encode(song->lyric) : ""}};
          return Reply{.status = 200,
                       .body = "MusicJsonCallback(" + json::write_compact(body) + ")",
                       .content_type = "application/javascript"};
        });

  route(MusicService::kNetease, "POST", "/api/cloudsearch/pc", [this, id_of](const RecordedRequest& request) {
    const std::string term = request.form_value("s");
    // One path answers two kinds of search: type 100 returns artists, anything else returns songs.
    if (request.form_value("type") == "100") {
      Json artists = Json::array();
      std::set<std::string> seen;
      // Walks the whole list under the lock without going through songs_for, so the services a
      // song lists play no part here.
      std::lock_guard lock(script_->mutex);
      for (const FakeSong& song : script_->songs) {
        // insert is reached only for an artist named in the term and reports false for one already
        // listed, so an artist with three songs appears once.
        if (term.find(song.artist) == std::string::npos || !seen.insert(song.artist).second) continue;
        artists.push_back(Json{{"name", song.artist}, {"picUrl", picture_url("/artist/" + song.artist + ".jpg")}});
      }
      return json_reply(Json{{"code", 200}, {"result", Json{{"artists", artists}}}});
    }
    Json songs = Json::array();
    for (const FakeSong& song : songs_for(MusicService::kNetease, term)) {
      // This reply carries the id as a number, so the text from id_of is converted.
      songs.push_back(Json{{"id", std::stoull(id_of(song))},
                           {"name", song.title},
                           {"ar", Json::array({Json{{"name", song.artist}}})},
                           {"dt", song.duration_ms},
                           {"al", Json{{"name", song.album}, {"picUrl", album_picture(song)}}}});
    }
    return json_reply(Json{{"code", 200}, {"result", Json{{"songs", songs}}}});
  });
  route(MusicService::kNetease, "POST", "/api/song/lyric", [song_by_id](const RecordedRequest& request) {
    const auto song = song_by_id(request.form_value("id"));
    // The lyric is sent as plain text here, not as Base64.
    return json_reply(Json{{"code", 200}, {"lrc", Json{{"lyric", song ? song->lyric : ""}}}});
  });

  route(MusicService::kKugouSearch, "GET", "/song_search_v2", [this, id_of](const RecordedRequest& request) {
    Json info = Json::array();
    for (const FakeSong& song : songs_for(MusicService::kKugouSearch, request.query_value("keyword"))) {
      // First of three steps: song 7 goes out as "HASH7", /search turns that into id "7" with
      // access key "KEY7", and /download finds the song by the id.
      info.push_back(Json{{"FileHash", "HASH" + id_of(song)},
                          {"SongName", song.title},
                          {"SingerName", song.artist},
                          {"Duration", song.duration_ms / 1000}});
    }
    return json_reply(Json{{"status", 1}, {"data", Json{{"info", info}}}});
  });
  route(MusicService::kKugouLyrics, "GET", "/search", [](const RecordedRequest& request) {
    // Cuts off the four letters of "HASH" and offers one candidate without looking the song up. An
    // unknown id comes to light in /download, as empty content.
    const std::string id = request.query_value("hash").substr(4);
    return json_reply(Json{{"candidates", Json::array({Json{{"id", id}, {"accesskey", "KEY" + id}}})}});
  });
  route(MusicService::kKugouLyrics, "GET", "/download", [song_by_id](const RecordedRequest& request) {
    const auto song = song_by_id(request.query_value("id"));
    return json_reply(Json{{"status", 200}, {"content", song ? hash::base64_encode(song->lyric) : ""}});
  });

  route(MusicService::kMiguSearch, "GET", "/v1.0/content/search_all.do", [this, id_of](const RecordedRequest& request) {
    Json result = Json::array();
    for (const FakeSong& song : songs_for(MusicService::kMiguSearch, request.query_value("text"))) {
      // contentId is the bare id, because the lyric handler builds a file name from it.
      result.push_back(Json{{"name", song.title},
                            {"singers", Json::array({Json{{"name", song.artist}}})},
                            {"contentId", id_of(song)},
                            {"copyrightId", "C" + id_of(song)}});
    }
    return json_reply(Json{{"songResultData", Json{{"result", result}}}});
  });
  route(MusicService::kMiguLyrics, "GET", "/MIGUM3.0/strategy/pc/listen/v1.0", [](const RecordedRequest& request) {
    // Answers with an address instead of the lyric. contentId 7 gives "/lyric/7.lrc" on the files
    // host, the path add_song registered for that song.
    const std::string url =
        std::string("https://") + kMiguFilesHost + "/lyric/" + request.query_value("contentId") + ".lrc";
    return json_reply(Json{{"code", "000000"}, {"data", Json{{"lrcUrl", url}}}});
  });
  route(MusicService::kKuwoSearch, "GET", "/search/searchMusicBykeyWord",
        [this, id_of](const RecordedRequest& request) {
          Json list = Json::array();
          for (const FakeSong& song : songs_for(MusicService::kKuwoSearch, request.query_value("all"))) {
            // The duration is sent as text here, while the other searches that give one send a
            // number.
            list.push_back(Json{{"MUSICRID", "MUSIC_MUSIC_" + id_of(song)},
                                {"SONGNAME", song.title},
                                {"ARTIST", song.artist},
                                {"DURATION", std::to_string(song.duration_ms / 1000)}});
          }
          return json_reply(Json{{"abslist", list}});
        });
  route(MusicService::kKuwoMobile, "GET", "/newh5/singles/songinfoandlrc",
        [song_by_id](const RecordedRequest& request) {
          const auto song = song_by_id(request.query_value("musicId"));
          Json lines = Json::array();
          if (song) {
            // The times are invented: the first line is at 1 second and each further one 2.5
            // seconds later, sent as "1.000000", "3.500000" and so on. The lyric's own time stamps
            // are not used.
            double time = 1.0;
            std::size_t start = 0;
            while (start < song->lyric.size()) {
              std::size_t end = song->lyric.find('\n', start);
              // A last line without a newline runs to the end of the text, and start then passes
              // the size and ends the loop. A newline at the very end adds no empty line.
              if (end == std::string::npos) end = song->lyric.size();
              std::string line = song->lyric.substr(start, end - start);
              // Cuts through the last bracket, so a line with two stamps,
              // "[00:01.00][00:09.00]Hi", becomes "Hi". A tag line such as "[ar:Anna]" becomes
              // empty but is still sent and takes up its 2.5 seconds.
              if (const std::size_t close = line.rfind(']'); close != std::string::npos) line = line.substr(close + 1);
              lines.push_back(Json{{"time", std::to_string(time)}, {"lineLyric", line}});
              time += 2.5;
              start = end + 1;
            }
          }
          return json_reply(Json{{"status", 200}, {"data", Json{{"lrclist", lines}}}});
        });

  route(MusicService::kItunes, "GET", "/search", [this](const RecordedRequest& request) {
    Json results = Json::array();
    // Held for the whole loop, because it reads the songs in place. For the same reason id_of
    // cannot be used inside it.
    std::lock_guard lock(script_->mutex);
    for (const FakeSong& song : script_->songs) {
      // Only the album counts, whatever services the song lists. There is one result per song, so
      // two songs of one album give it twice.
      if (request.query_value("term").find(song.album) == std::string::npos) continue;
      results.push_back(Json{{"collectionName", song.album},
                             {"artistName", song.artist},
                             {"artworkUrl100", picture_url("/itunes/" + song.album + "/100x100bb.jpg")}});
    }
    return json_reply(Json{{"resultCount", results.size()}, {"results", results}});
  });
  route(MusicService::kDeezer, "GET", "/search/album", [this](const RecordedRequest& request) {
    Json data = Json::array();
    std::lock_guard lock(script_->mutex);
    for (const FakeSong& song : script_->songs) {
      // Again one entry per matching song, not per album.
      if (request.query_value("q").find(song.album) == std::string::npos) continue;
      data.push_back(
          Json{{"title", song.album}, {"cover_xl", album_picture(song)}, {"artist", Json{{"name", song.artist}}}});
    }
    return json_reply(Json{{"data", data}});
  });
  route(MusicService::kDeezer, "GET", "/search/artist", [this](const RecordedRequest& request) {
    Json data = Json::array();
    std::set<std::string> seen;
    std::lock_guard lock(script_->mutex);
    for (const FakeSong& song : script_->songs) {
      // The artist's full name must occur in the query. The set keeps an artist with several songs
      // to one entry.
      if (request.query_value("q").find(song.artist) == std::string::npos || !seen.insert(song.artist).second) continue;
      data.push_back(Json{{"name", song.artist}, {"picture_xl", picture_url("/artist/" + song.artist + ".jpg")}});
    }
    return json_reply(Json{{"data", data}});
  });
}

}  // namespace ovidra::testing
