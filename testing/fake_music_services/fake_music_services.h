// FakeMusicServices: loopback HTTPS stand-ins for the public music services the music library
// reads (LRCLIB, QQ Music, NetEase Cloud Music, Kugou, Migu, Kuwo, iTunes Search, Deezer) and for
// the picture hosts their replies point at.
//
// Each service host gets its own FakeServer (127.0.0.1 only, stops by itself after `lifetime`);
// endpoints() gives the production base URLs with the test CA and a host-to-loopback map, so the
// client speaks real TLS to the production names. The services answer the request shapes the
// music library sends: a search finds every scripted song whose title or album is contained in
// the keyword (LRCLIB's exact lookup wants title and artist equal), and the lyric requests answer
// that song's lyric in the service's own form (plain JSON, JSONP, base64, Kuwo's line records,
// Migu's lyric address). A song can be limited to some services. Picture hosts serve the
// scripted images. Every request of every host is recorded; faults (timeout, 500, oversized
// body, wrong content type) are set per service. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/http/endpoints.h"
#include "testing/http/fake_server.h"
#include "testing/tls/test_certificates.h"

namespace ovidra::testing {

enum class MusicService {
  kLrclib,
  kQqMusic,
  kQqImages,
  kNetease,
  kKugouSearch,
  kKugouLyrics,
  kMiguSearch,
  kMiguLyrics,
  kMiguFiles,
  kKuwoSearch,
  kKuwoMobile,
  kItunes,
  kDeezer,
  kPictures,
};

enum class MusicFault { kNone, kTimeout, kServerError, kOversizedBody, kWrongContentType };

struct FakeSong {
  std::string title;
  std::string artist;
  std::string album;
  std::uint64_t duration_ms = 0;
  std::string lyric;                // LRC text served by every lyric service
  std::set<MusicService> services;  // empty: every service knows the song
};

class FakeMusicServices {
 public:
  // The host of lyric files Migu's lyric address points at, and of the other services' pictures.
  static constexpr const char* kMiguFilesHost = "d.musicapp.migu.cn";
  static constexpr const char* kPicturesHost = "p1.music.126.net";

  explicit FakeMusicServices(std::chrono::seconds lifetime = std::chrono::seconds(90));
  ~FakeMusicServices();
  FakeMusicServices(const FakeMusicServices&) = delete;
  FakeMusicServices& operator=(const FakeMusicServices&) = delete;

  http::Endpoints endpoints() const;
  // A JSON endpoints file body (OVIDRA_ENDPOINTS_FILE) naming the same routes.
  std::string endpoints_file_json() const;

  void add_song(FakeSong song);
  // An image served at https://<picture host>/<name> (image/<ext> by the name's extension).
  void add_picture(const std::string& name, std::string bytes);
  void set_fault(MusicService service, MusicFault fault);

  FakeServer& server(MusicService service);
  std::vector<RecordedRequest> requests(MusicService service) const;
  // Every request of every host, in no particular order.
  std::vector<RecordedRequest> all_requests() const;
  void clear_requests();

  static std::string service_host(MusicService service);

 private:
  struct Script;
  void install_routes();
  std::vector<FakeSong> songs_for(MusicService service, const std::string& keyword) const;

  TestCertificates certificates_;
  std::map<MusicService, std::unique_ptr<FakeServer>> servers_;
  std::unique_ptr<Script> script_;
};

}  // namespace ovidra::testing
