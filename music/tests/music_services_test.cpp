// The lyric providers, cover searches, automatic choices and the accent against loopback fakes of
// the public music services, reached under their production names.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/runtime/clock.h"
#include "common/url/url.h"
#include "music/artwork/cover_accent.h"
#include "music/artwork/cover_apply.h"
#include "music/identity.h"
#include "music/lyrics/lyric_providers.h"
#include "music/lyrics/track_lyric.h"
#include "testing/fake_music_services/fake_music_services.h"
#include "testing/paths/build_paths.h"
#include "testing/support/refused_port.h"
#include "testing/support/temp_data_folder.h"

namespace ovidra::music {
namespace {

using testing::FakeMusicServices;
using testing::FakeServer;
using testing::MusicFault;
using testing::MusicService;
using testing::NameValues;

// One title tag and two timed lines. Services that pass the text through return it unchanged,
// while Kuwo's reply is rebuilt from line records with their own times.
const std::string kLyric = "[ti:晴天]\n[00:01.00]故事的小黄花\n[00:03.50]从出生那年就飘着";

// Binary mode keeps the picture bytes from being altered by newline translation. A file that
// cannot be opened gives an empty string.
std::string fixture(const std::string& name) {
  std::ifstream in(ovidra::testing::build_path(OVIDRA_MUSIC_COVER_DIR) + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The length equals that of the songs added to the fakes, so the duration check does not refuse
// them for these tracks.
TrackRow track(std::string id, std::string title, std::string artist, std::string album) {
  TrackRow row;
  row.file_id = std::move(id);
  row.name = row.file_id + ".flac";
  row.title = std::move(title);
  row.artist = std::move(artist);
  row.album = std::move(album);
  row.state = "tagged";
  row.duration_ms = 269'000;
  return row;
}

// The order of the members matters. The overrides come after the fakes, clock and sleeper they are
// built from, and since members are destroyed in reverse, the overrides go away before the things
// they use.
class MusicServices : public ::testing::Test {
 protected:
  // t1 and t2 share an album and an artist, so a picture set for either shows on two rows. t3
  // belongs to an album and an artist that the added songs do not include, which covers the case
  // of nothing being found.
  MusicServices() {
    IndexLock lock(dir(), IndexFile::tracks);
    EXPECT_FALSE(write_tracks_locked(
        dir(), {track("t1", "晴天", "周杰伦", "叶惠美"), track("t2", "以父之名", "周杰伦", "叶惠美"),
                track("t3", "Nothing", "Nobody", "Nowhere")}));
  }

  // The empty list at the end means that the song is known to all services; add_only names a
  // single one there.
  void add_everywhere() { fakes.add_song({"晴天", "周杰伦", "叶惠美", 269'000, kLyric, {}}); }
  void add_only(MusicService service) { fakes.add_song({"晴天", "周杰伦", "叶惠美", 269'000, kLyric, {service}}); }

  std::filesystem::path dir() const { return home.app_data_dir(); }
  std::vector<TrackRow> tracks() const { return std::get<std::vector<TrackRow>>(read_tracks(dir())); }

  // Keeps the named pairs in the order they were sent, for requests whose other parameters a test
  // does not pin down.
  static NameValues pairs(const NameValues& all, std::initializer_list<const char*> names) {
    NameValues kept;
    for (const auto& pair : all) {
      for (const char* name : names) {
        if (pair.first == name) kept.push_back(pair);
      }
    }
    return kept;
  }

  ovidra::testing::TempDataFolder home;
  FakeMusicServices fakes;
  http::EndpointsOverride endpoints{fakes.endpoints()};
  // Waits at the gate advance this clock and are recorded by the sleeper, so the tests can check
  // the spacing between requests without spending the time.
  runtime::ManualClock clock;
  runtime::ManualSleeper sleeper{clock};
  MusicGateOverrideForTesting gate{clock, sleeper};
  // This limit runs in real time: a fake that never answers costs a test about this long.
  RemoteTimeoutOverrideForTesting timeout{std::chrono::milliseconds(1500)};
  std::vector<std::string> sent;
  std::mutex sent_mutex;
  // Declared last, so the list and its mutex exist before the first call and outlive the observer.
  // The lock allows for requests reported from more than one thread.
  RequestObserverForTesting observer{[this](const std::string& url) {
    std::lock_guard lock(sent_mutex);
    sent.push_back(url);
  }};
};

// Every service refuses the connection at once: both lyric lookups end without waiting out the
// gate between their requests.
TEST(MusicServicesDown, RefusedConnectionsFailAtOnce) {
  const ovidra::testing::RefusedPort port;
  const std::string refused = port.url();
  http::Endpoints table;
  // Pointers to the fields let one loop redirect all ten lyric addresses to the port that refuses
  // connections.
  for (std::string* base :
       {&table.lrclib, &table.qq_music, &table.netease, &table.netease_lyrics, &table.kugou_search, &table.kugou_lyrics,
        &table.migu_search, &table.migu_lyrics, &table.kuwo_search, &table.kuwo_mobile}) {
    *base = refused;
  }
  const http::EndpointsOverride endpoints{table};
  runtime::ManualClock clock;
  runtime::ManualSleeper sleeper{clock};
  const MusicGateOverrideForTesting gate{clock, sleeper};
  std::size_t sent = 0;
  const RequestObserverForTesting observer{[&](const std::string&) { ++sent; }};

  EXPECT_FALSE(fetch_lyric_online({"晴天", "周杰伦", 269'000}));
  EXPECT_TRUE(collect_lyric_candidates({"晴天", "周杰伦", 269'000}).empty());
  // Two lookups, each asking six services with the artist and again by title, make 2 × 2 × 6 = 24.
  // A service may send more than one request per pass, so this is a lower bound.
  EXPECT_GE(sent, 24u) << "every service was asked, with the artist and by title";
  // A refused connection must not make the next request wait its turn, or a lookup while offline
  // would take seconds to fail.
  EXPECT_TRUE(sleeper.sleeps().empty()) << sleeper.sleeps().size() << " waits at the gate";
}

TEST_F(MusicServices, ChainStopsAtTheFirstUsableLyric) {
  add_everywhere();
  const auto found = fetch_lyric_online({"晴天", "周杰伦", 269'000});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, "LRCLIB");
  EXPECT_EQ(found->lyric, kLyric);
  const auto lrclib = fakes.requests(MusicService::kLrclib);
  ASSERT_EQ(lrclib.size(), 1u);
  EXPECT_EQ(lrclib[0].path, "/api/get");
  // The length is part of the query object but is not sent; it serves to judge the reply.
  EXPECT_EQ(lrclib[0].query, (NameValues{{"artist_name", "周杰伦"}, {"track_name", "晴天"}}));
  EXPECT_EQ(lrclib[0].header("accept"), "application/json");
  EXPECT_EQ(lrclib[0].header("referer"), "https://lrclib.net/");
  EXPECT_EQ(lrclib[0].header("user-agent"), "Ovidra/0.1 music-remote");
  // One request over all the fakes proves that the chain asked nobody after the first usable
  // answer.
  EXPECT_EQ(fakes.all_requests().size(), 1u);
}

TEST_F(MusicServices, ChainFallsThroughFailingServicesToKuwo) {
  // Kuwo alone knows the song, and four of the other services fail in four different ways. None of
  // these failures may end the chain.
  add_only(MusicService::kKuwoSearch);
  fakes.set_fault(MusicService::kNetease, MusicFault::kServerError);
  fakes.set_fault(MusicService::kQqMusic, MusicFault::kOversizedBody);
  fakes.set_fault(MusicService::kKugouSearch, MusicFault::kWrongContentType);
  fakes.set_fault(MusicService::kMiguSearch, MusicFault::kTimeout);
  const auto found = fetch_lyric_online({"晴天", "周杰伦", 269'000});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, "酷我音乐");
  // Kuwo's line records: the blank first line (the title tag) is dropped.
  EXPECT_EQ(found->lyric, "[00:03.50]故事的小黄花\n[00:06.00]从出生那年就飘着");
  // LRCLIB: the exact lookup answers 404, then the search with the artist first; twice (title only).
  const auto lrclib = fakes.requests(MusicService::kLrclib);
  ASSERT_EQ(lrclib.size(), 4u);
  EXPECT_EQ(lrclib[1].query, (NameValues{{"q", "周杰伦 晴天"}}));
  EXPECT_EQ(lrclib[3].query, (NameValues{{"q", "晴天"}}));
  const auto lyric = fakes.requests(MusicService::kKuwoMobile);
  ASSERT_EQ(lyric.size(), 1u);
  // The id comes from the search reply and appears again in the referer of the lyric request.
  EXPECT_EQ(lyric[0].query, (NameValues{{"musicId", "1"}}));
  EXPECT_EQ(lyric[0].header("referer"), "https://m.kuwo.cn/yinyue/1");
  EXPECT_EQ(lyric[0].header("accept"), "application/json, text/plain, */*");
  EXPECT_EQ(lyric[0].header("user-agent"), kBrowserAgent);
}

TEST_F(MusicServices, CollectionAsksEveryServiceTwiceWithTheirRequestShapes) {
  add_everywhere();
  const auto found = collect_lyric_candidates({"晴天", "周杰伦", 269'000});
  // Equal texts collapse into the best-ranked neighbour; Kuwo's line form differs from the rest.
  ASSERT_EQ(found.size(), 3u);
  // 酷我音乐 has a different text and stands between 酷狗音乐 and QQ音乐, so these two equal texts are not
  // neighbours and both stay. The remaining services with that text rank next to one of them and
  // are dropped.
  EXPECT_EQ(found[0].source, "QQ音乐");
  EXPECT_EQ(found[1].source, "酷我音乐");
  EXPECT_EQ(found[2].source, "酷狗音乐");

  const auto qq = fakes.server(MusicService::kQqMusic).requests_to("/soso/fcgi-bin/client_search_cp");
  // One search uses title and artist together, the other the title alone. Both passes find the
  // song, so its lyric is requested twice as well.
  ASSERT_EQ(qq.size(), 2u);
  EXPECT_EQ(qq[0].query,
            (NameValues{{"w", "晴天 周杰伦"}, {"p", "1"}, {"n", "8"}, {"format", "json"}, {"platform", "yqq.json"}}));
  EXPECT_EQ(qq[1].query_value("w"), "晴天");
  EXPECT_EQ(qq[0].header("referer"), "https://y.qq.com/");
  const auto qq_lyric = fakes.server(MusicService::kQqMusic).requests_to("/lyric/fcgi-bin/fcg_query_lyric_new.fcg");
  ASSERT_EQ(qq_lyric.size(), 2u);
  EXPECT_EQ(qq_lyric[0].query,
            (NameValues{{"songmid", "mid1"}, {"format", "json"}, {"nobase64", "1"}, {"platform", "yqq.json"}}));

  const auto netease = fakes.server(MusicService::kNetease).requests_to("/api/cloudsearch/pc");
  ASSERT_EQ(netease.size(), 2u);
  // NetEase gets its parameters as a form in the request body, so the query string is not what is
  // checked here.
  EXPECT_EQ(netease[0].form, (NameValues{{"s", "晴天 周杰伦"}, {"type", "1"}, {"limit", "8"}, {"offset", "0"}}));
  EXPECT_EQ(netease[0].header("user-agent"), kBrowserAgent);
  EXPECT_EQ(netease[0].header("referer"), "https://music.163.com/");
  const auto netease_lyric = fakes.server(MusicService::kNetease).requests_to("/api/song/lyric");
  ASSERT_EQ(netease_lyric.size(), 2u);
  EXPECT_EQ(netease_lyric[0].form, (NameValues{{"id", "1"},
                                               {"cp", "false"},
                                               {"tv", "0"},
                                               {"lv", "0"},
                                               {"rv", "0"},
                                               {"kv", "0"},
                                               {"yv", "0"},
                                               {"ytv", "0"},
                                               {"yrv", "0"}}));

  const auto kugou = fakes.requests(MusicService::kKugouSearch);
  ASSERT_EQ(kugou.size(), 2u);
  EXPECT_EQ(kugou[0].query, (NameValues{{"keyword", "晴天 周杰伦"}, {"page", "1"}, {"pagesize", "8"}}));
  // Kugou takes three steps: the song search gives a hash, this lyric search turns the hash into
  // an id and an access key, and the download needs both. The length is sent in milliseconds.
  const auto kugou_search = fakes.server(MusicService::kKugouLyrics).requests_to("/search");
  ASSERT_EQ(kugou_search.size(), 2u);
  EXPECT_EQ(kugou_search[0].query, (NameValues{{"ver", "1"},
                                               {"man", "yes"},
                                               {"client", "pc"},
                                               {"keyword", "晴天 周杰伦"},
                                               {"duration", "269000"},
                                               {"hash", "HASH1"}}));
  const auto kugou_download = fakes.server(MusicService::kKugouLyrics).requests_to("/download");
  ASSERT_EQ(kugou_download.size(), 2u);
  EXPECT_EQ(
      kugou_download[0].query,
      (NameValues{
          {"ver", "1"}, {"client", "pc"}, {"fmt", "lrc"}, {"charset", "utf8"}, {"id", "1"}, {"accesskey", "KEY1"}}));

  const auto migu = fakes.requests(MusicService::kMiguSearch);
  ASSERT_EQ(migu.size(), 2u);
  EXPECT_EQ(migu[0].query,
            (NameValues{{"text", "晴天 周杰伦"},
                        {"pageNo", "1"},
                        {"pageSize", "8"},
                        {"isCopyright", "1"},
                        {"sort", "1"},
                        {"searchSwitch", R"({"song":1,"album":0,"singer":0,"tagSong":1,"mvSong":0,"bestShow":1})"}}));
  // Migu's lyric request answers with the address of a file, and the lyric is then fetched from
  // the file host, hence a third group of requests.
  const auto migu_address = fakes.requests(MusicService::kMiguLyrics);
  ASSERT_EQ(migu_address.size(), 2u);
  EXPECT_EQ(migu_address[0].target.substr(0, migu_address[0].target.find('?')), "/MIGUM3.0/strategy/pc/listen/v1.0");
  // Just these five parameters are pinned; the request may carry others.
  EXPECT_EQ(
      pairs(migu_address[0].query, {"netType", "resourceType", "copyrightId", "contentId", "toneFlag"}),
      (NameValues{
          {"netType", "01"}, {"resourceType", "2"}, {"copyrightId", "C1"}, {"contentId", "1"}, {"toneFlag", "PQ"}}));
  const auto migu_file = fakes.requests(MusicService::kMiguFiles);
  ASSERT_EQ(migu_file.size(), 2u);
  EXPECT_EQ(migu_file[0].header("referer"), "https://music.migu.cn/");

  const auto kuwo = fakes.requests(MusicService::kKuwoSearch);
  ASSERT_EQ(kuwo.size(), 2u);
  EXPECT_EQ(kuwo[0].query_value("all"), "晴天 周杰伦");
  // The long parameter list is held by its size, its first pair and the search words instead of
  // being spelled out.
  EXPECT_EQ(kuwo[0].query.size(), 13u);
  EXPECT_EQ(kuwo[0].query.front(), (std::pair<std::string, std::string>{"vipver", "1"}));
  // The exact lookup finds it with the artist; without it the lookup misses and the search runs.
  EXPECT_EQ(fakes.requests(MusicService::kLrclib).size(), 3u);
}

TEST_F(MusicServices, UnknownArtistAsksEachServiceOnce) {
  fakes.add_song({"晴天", "周杰伦", "叶惠美", 269'000, kLyric, {MusicService::kKuwoSearch}});
  // Without a known artist the search by artist would equal the search by title, so there is one
  // pass and each service is asked once.
  EXPECT_EQ(collect_lyric_candidates({"晴天", "Unknown Artist", std::nullopt}).size(), 1u);
  EXPECT_EQ(fakes.requests(MusicService::kQqMusic).size(), 1u);
  EXPECT_EQ(fakes.requests(MusicService::kQqMusic)[0].query_value("w"), "晴天");
  // A blank title ends both lookups before anything is sent, which the unchanged request count
  // below confirms.
  EXPECT_TRUE(collect_lyric_candidates({"  ", "A", std::nullopt}).empty());
  EXPECT_FALSE(fetch_lyric_online({"", "A", std::nullopt}));
  EXPECT_EQ(fakes.requests(MusicService::kQqMusic).size(), 1u);
}

TEST_F(MusicServices, KugouHitWithConflictingDurationIsSkipped) {
  add_only(MusicService::kKugouSearch);
  // 269 s against 180 s is a gap of 89 s, far above an eighth of the longer one, about 34 s. The
  // hit is dropped after the song search, so the lyric server is never asked.
  EXPECT_TRUE(search_kugou_lyrics(std::get<RemoteClient>(remote_client()), {"晴天", "周杰伦", 180'000}).empty());
  EXPECT_TRUE(fakes.requests(MusicService::kKugouLyrics).empty());
}

TEST_F(MusicServices, RequestsStartAtLeast250MsApartOnTheManualClock) {
  add_everywhere();
  collect_lyric_candidates({"晴天", "周杰伦", 269'000});
  const auto sleeps = sleeper.sleeps();
  // The first request goes out at once and each later one waits, so there is one sleep fewer than
  // requests. The manual clock moves by nothing but these sleeps, so each is the full 250 ms.
  ASSERT_EQ(sleeps.size() + 1, sent.size());
  for (const auto& sleep : sleeps) EXPECT_EQ(sleep, std::chrono::milliseconds(250));
}

TEST_F(MusicServices, FetchTrackLyricStoresTheFoundLyric) {
  add_only(MusicService::kNetease);
  // Title and artist are left empty and taken from the track found by the trimmed id. The final
  // false allows a stored lyric to be used as the answer.
  const auto found = fetch_track_lyric(dir(), " t1 ", "", "", std::nullopt, false);
  ASSERT_FALSE(error_of(found));
  ASSERT_TRUE(std::get<0>(found));
  EXPECT_EQ(std::get<0>(found)->source, "网易云音乐");
  EXPECT_EQ(tracks()[0].lyric, kLyric);
  EXPECT_EQ(tracks()[0].lyric_source, "网易云音乐");
  // Stored and usable: answered without asking anyone.
  fakes.clear_requests();
  EXPECT_EQ(std::get<0>(fetch_track_lyric(dir(), "t1", "", "", std::nullopt, false))->source, "网易云音乐");
  EXPECT_TRUE(fakes.all_requests().empty());
  // A fileId no track has: returned, stored nowhere.
  const std::string before = *home.read_file("music-tracks.json");
  // With no track to fall back on, the title and artist have to be given here.
  EXPECT_TRUE(std::get<0>(fetch_track_lyric(dir(), "nobody", "晴天", "周杰伦", std::nullopt, true)));
  EXPECT_EQ(*home.read_file("music-tracks.json"), before);
}

TEST_F(MusicServices, ReplyUrlsMustBeHttpsToPublicHosts) {
  const http::Endpoints ends = fakes.endpoints();
  EXPECT_TRUE(reply_url_allowed("https://d.musicapp.migu.cn/lyric/1.lrc", ends));
  for (const char* refused : {"http://d.musicapp.migu.cn/lyric/1.lrc", "https://127.0.0.1/x", "https://10.1.2.3/x",
                              "https://192.168.0.4/", "https://[::1]/", "https://169.254.169.254/latest",
                              "https://localhost/", "https://0x7f.1/", "ftp://example.com/"}) {
    EXPECT_FALSE(reply_url_allowed(refused, ends)) << refused;
  }
  // One private address among several refuses the whole host, since a connection could use any of
  // those returned.
  HostResolverOverrideForTesting resolver([](const std::string& host) -> std::vector<std::string> {
    if (host == "inside.example") return {"93.184.216.34", "172.16.0.9"};
    return {"93.184.216.34"};
  });
  EXPECT_FALSE(reply_url_allowed("https://inside.example/a.jpg", ends));
  EXPECT_TRUE(reply_url_allowed("https://outside.example/a.jpg", ends));
}

TEST_F(MusicServices, AlbumCoverCandidatesFromFourServices) {
  add_everywhere();
  const auto result = search_album_covers("叶惠美", "周杰伦");
  ASSERT_FALSE(error_of(result));
  const auto& list = std::get<std::vector<MusicCoverCandidate>>(result);
  ASSERT_EQ(list.size(), 3u);  // NetEase and Deezer share a URL: consensus, then the neighbour drops
  // Consensus means that more than one service named the same picture, and together with a
  // matching title it puts the candidate first.
  EXPECT_TRUE(list[0].matched && list[0].consensus);
  EXPECT_EQ(list[0].source, "Deezer");
  EXPECT_EQ(list[1].source, "Apple Music");
  EXPECT_EQ(list[1].url, "https://p1.music.126.net/itunes/叶惠美/1000x1000bb.jpg");
  EXPECT_EQ(list[2].url, "https://y.gtimg.cn/music/photo_new/T002R800x800M000album1.jpg");
  EXPECT_EQ(list[2].title, "叶惠美");
  const auto itunes = fakes.requests(MusicService::kItunes);
  ASSERT_EQ(itunes.size(), 1u);
  EXPECT_EQ(itunes[0].query,
            (NameValues{{"term", "叶惠美 周杰伦"}, {"media", "music"}, {"entity", "album"}, {"limit", "8"}}));
  EXPECT_EQ(fakes.requests(MusicService::kDeezer)[0].query, (NameValues{{"q", "叶惠美 周杰伦"}, {"limit", "8"}}));
  EXPECT_EQ(fakes.requests(MusicService::kNetease)[0].form.at(1), (std::pair<std::string, std::string>{"type", "1"}));

  // An album's id is derived from its title and artist joined by the 0x1F separator, so the test
  // can compute it without listing the albums. Looking it up must give the same list as searching
  // by name.
  const auto by_id = album_cover_candidates(dir(), short_id(hash_id("叶惠美\x1F周杰伦")));
  EXPECT_EQ(std::get<std::vector<MusicCoverCandidate>>(by_id), list);
  // An id that no album has is an error and not an empty list.
  EXPECT_EQ(error_of(album_cover_candidates(dir(), 42))->message, "找不到需要查找封面的专辑");
}

TEST_F(MusicServices, ArtistImagesAndTrackCovers) {
  add_everywhere();
  const auto images = std::get<std::vector<MusicCoverCandidate>>(search_artist_images("周杰伦"));
  // Services that return the same picture are merged into one candidate, which is then marked as
  // consensus.
  ASSERT_EQ(images.size(), 1u);
  EXPECT_TRUE(images[0].consensus);
  EXPECT_EQ(fakes.requests(MusicService::kNetease)[0].form,
            (NameValues{{"s", "周杰伦"}, {"type", "100"}, {"limit", "8"}, {"offset", "0"}}));
  const auto songs = search_song_covers("晴天", "周杰伦");
  ASSERT_EQ(songs.size(), 2u);
  EXPECT_EQ(songs[0].title, "晴天");
  EXPECT_TRUE(songs[0].matched);
}

TEST_F(MusicServices, AutomaticChoicesStoreThePicture) {
  add_everywhere();
  const std::int64_t album = short_id(hash_id("叶惠美\x1F周杰伦"));
  const auto cover = auto_album_cover(dir(), album);
  ASSERT_FALSE(error_of(cover));
  EXPECT_EQ(std::get<0>(cover), "https://p1.music.126.net/album/叶惠美.jpg");
  // The album picture is written to each track of the album, so t2 has it although the call named
  // only the album.
  EXPECT_EQ(tracks()[0].album_cover, std::get<0>(cover));
  EXPECT_EQ(tracks()[1].album_cover, std::get<0>(cover));

  const auto image = auto_artist_image(dir(), short_id(hash_id("周杰伦")));
  EXPECT_EQ(std::get<0>(image), "https://p1.music.126.net/artist/周杰伦.jpg");
  EXPECT_EQ(tracks()[1].artist_image, std::get<0>(image));

  EXPECT_EQ(std::get<0>(auto_track_cover(dir(), "t1", false)),
            "https://y.gtimg.cn/music/photo_new/T002R800x800M000album1.jpg");
  // Kept without force: no search.
  fakes.clear_requests();
  EXPECT_TRUE(std::get<0>(auto_track_cover(dir(), "t1", false)));
  EXPECT_TRUE(fakes.all_requests().empty());
  // Nothing matched, nothing in consensus: null and nothing written.
  EXPECT_EQ(std::get<0>(auto_album_cover(dir(), short_id(hash_id("Nowhere\x1FNobody")))), std::nullopt);
  EXPECT_EQ(tracks()[2].album_cover, std::nullopt);
  // A missing track is an error, unlike a search without a match, which answers with nullopt.
  EXPECT_EQ(error_of(auto_track_cover(dir(), "nobody", true))->code, "music_track_missing");
}

TEST_F(MusicServices, EnrichStopsOnCancelAndKeepsWhatItFound) {
  add_everywhere();
  // The handler below captures a copy. Copies share one state, so setting the flag inside the
  // handler is seen by enrich_covers.
  runtime::SharedFlag cancel;
  // The search of the second album ("Nowhere" sorts first) sets the flag, as the page's cancel would.
  fakes.server(MusicService::kDeezer).on("GET", "/search/album", [cancel](const auto& request) mutable {
    if (request.query_value("q").find("叶惠美") != std::string::npos) cancel.set();
    return ovidra::testing::Reply{.status = 200, .body = R"({"data":[]})", .content_type = "application/json"};
  });
  const auto result = enrich_covers(dir(), cancel);
  ASSERT_FALSE(error_of(result));
  const auto& summary = std::get<MusicCoverEnrichSummary>(result);
  // The three tracks form two albums and two artists. "Nowhere" has no picture, and the artists
  // are not reached, which leaves one covered album.
  EXPECT_EQ(summary.albums_total, 2u);
  EXPECT_EQ(summary.albums_covered, 1u);
  EXPECT_EQ(summary.artists_total, 2u);
  EXPECT_EQ(summary.artists_covered, 0u);
  EXPECT_TRUE(summary.cancelled);
  // The flag is cleared when the run ends, so that a later job does not start out cancelled.
  EXPECT_FALSE(cancel.is_set());
  // The cancel came during this album's search, and its result is still stored. The run stops
  // afterwards, before any artist search.
  EXPECT_EQ(tracks()[0].album_cover, "https://p1.music.126.net/itunes/叶惠美/1000x1000bb.jpg");
  EXPECT_EQ(tracks()[1].album_cover, tracks()[0].album_cover);
  EXPECT_EQ(tracks()[2].album_cover, std::nullopt);
  EXPECT_TRUE(fakes.server(MusicService::kDeezer).requests_to("/search/artist").empty());
}

TEST_F(MusicServices, CoverUrlsAreUpgradedOrRefused) {
  // Surrounding spaces are removed and http becomes https, with the scheme recognised in any case.
  // Schemes other than these two are refused.
  EXPECT_EQ(std::get<std::string>(validate_cover_url("  http://a.example/x.jpg ")), "https://a.example/x.jpg");
  EXPECT_EQ(std::get<std::string>(validate_cover_url("https://a.example/x.jpg")), "https://a.example/x.jpg");
  EXPECT_EQ(std::get<std::string>(validate_cover_url("HTTP://a.example/x.jpg")), "https://a.example/x.jpg");
  for (const char* refused : {"http:/a.example/x.jpg", "ftp://a.example/x.jpg", ""}) {
    EXPECT_EQ(error_of(validate_cover_url(refused))->code, "music_cover_invalid");
  }
  const auto state = music_set_track_cover(dir(), "t2", "http://a.example/x.jpg");
  ASSERT_FALSE(error_of(state));
  // The track keeps the upgraded address, not the one passed in.
  EXPECT_EQ(tracks()[1].cover, "https://a.example/x.jpg");
  EXPECT_EQ(error_of(music_set_artist_image(dir(), short_id(hash_id("周杰伦")), "x"))->code,
            "music_artist_image_invalid");
}

TEST_F(MusicServices, AccentColoursFromTheFourFormats) {
  // The same blue, 0x33 0x66 0xCC, in four formats. The tolerance of 8 leaves room for what lossy
  // compression changes.
  for (const char* name : {"blue.png", "blue.jpg", "blue.gif", "blue.webp"}) {
    const auto accent = extract_cover_accent(fixture(name));
    ASSERT_TRUE(accent) << name;
    EXPECT_NEAR(accent->r, 0x33, 8) << name;
    EXPECT_NEAR(accent->g, 0x66, 8) << name;
    EXPECT_NEAR(accent->b, 0xCC, 8) << name;
  }
  // A picture without any colourful pixels still gives its grey, but a black one gives no accent
  // at all.
  EXPECT_EQ(extract_cover_accent(fixture("grey.png")), (MusicCoverAccent{128, 128, 128}));
  EXPECT_EQ(extract_cover_accent(fixture("black.png")), std::nullopt);
  EXPECT_EQ(extract_cover_accent("not an image"), std::nullopt);
}

TEST_F(MusicServices, AccentDownloadsOnlyCappedPicturesFromPublicHosts) {
  fakes.add_picture("blue.png", fixture("blue.png"));
  // 13 MiB exceeds the size cap, so the download is given up and no accent results.
  fakes.add_picture("huge.png", std::string(13 * 1024 * 1024, 'x'));
  fakes.add_picture("page.png", "<html></html>");
  // The address uses http and still works, because it is raised to https first.
  EXPECT_NEAR(cover_accent("http://p1.music.126.net/blue.png")->b, 0xCC, 8);
  EXPECT_EQ(cover_accent("https://p1.music.126.net/huge.png"), std::nullopt);
  EXPECT_EQ(cover_accent("https://p1.music.126.net/page.png"), std::nullopt);
  EXPECT_EQ(cover_accent("https://p1.music.126.net/missing.png"), std::nullopt);
  const std::size_t before = fakes.all_requests().size();
  // The loopback address and the file scheme are both refused before a request is made, as the
  // unchanged count shows.
  EXPECT_EQ(cover_accent(fakes.server(MusicService::kPictures).url("/blue.png")), std::nullopt);  // loopback address
  EXPECT_EQ(cover_accent("file:///etc/passwd"), std::nullopt);
  EXPECT_EQ(fakes.all_requests().size(), before);
}

TEST_F(MusicServices, RedirectsOfReplyAddressesAreHeldToTheReplyRule) {
  fakes.add_picture("blue.png", fixture("blue.png"));
  FakeServer& pictures = fakes.server(MusicService::kPictures);
  // The first address is allowed and is requested; what gets refused is the loopback target in its
  // Location header. The picture behind it would decode, so the missing accent is down to the
  // redirect rule.
  pictures.reply("GET", "/moved.png", {.status = 302, .headers = {{"Location", pictures.url("/blue.png")}}});
  pictures.reply("GET", "/hop.png", {.status = 302, .headers = {{"Location", "https://p1.music.126.net/blue.png"}}});
  EXPECT_EQ(cover_accent("https://p1.music.126.net/moved.png"), std::nullopt);
  EXPECT_TRUE(pictures.requests_to("/blue.png").empty());
  // A redirect between public hosts is followed.
  EXPECT_NEAR(cover_accent("https://p1.music.126.net/hop.png")->b, 0xCC, 8);
}

// A PNG whose header claims 30000 × 30000 pixels in a few dozen bytes.
std::string png_bomb() {
  // The CRC-32 that PNG puts after each chunk.
  auto crc = [](std::string_view bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
      c ^= byte;
      // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
      // is applied only when that bit is set, without a branch.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  // PNG stores its numbers with the high byte first, whatever the order of the machine.
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // The length counts the data alone, while the checksum covers the type and the data.
  auto chunk = [&](std::string type, std::string data) {
    const std::string body = type + data;
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc(body));
  };
  // Width, height and five more bytes make the 13 bytes of an IHDR chunk. The explicit length is
  // needed because the literal contains zero bytes, which would otherwise end it early.
  const std::string header = be32(30000) + be32(30000) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n") + chunk("IHDR", header) +
         chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", "");
}

TEST_F(MusicServices, DecompressionBombIsRefusedBeforeDecoding) {
  // At three bytes per pixel the claimed size would need 2.7 GB, so it has to be judged from the
  // header before memory is reserved for the pixels.
  EXPECT_EQ(extract_cover_accent(png_bomb()), std::nullopt);
}

TEST_F(MusicServices, AWholeRunStaysInsideTheFakesOverHttps) {
  add_everywhere();
  fakes.add_picture("blue.png", fixture("blue.png"));
  collect_lyric_candidates({"晴天", "周杰伦", 269'000});
  // This song was not added to the fakes, so the run also covers the requests that follow when
  // nothing is found.
  fetch_lyric_online({"以父之名", "周杰伦", std::nullopt});
  search_album_covers("叶惠美", "周杰伦");
  search_artist_images("周杰伦");
  enrich_covers(dir(), runtime::SharedFlag());
  cover_accent("http://p1.music.126.net/blue.png");
  const http::Endpoints ends = fakes.endpoints();
  ASSERT_FALSE(sent.empty());
  // Each recorded URL must use https and name a host that the fakes answer for. A URL without a
  // host becomes an empty name and fails the lookup.
  for (const std::string& url : sent) {
    const auto parsed = url::parse_url(url);
    ASSERT_TRUE(parsed) << url;
    EXPECT_EQ(parsed->scheme(), "https") << url;
    EXPECT_TRUE(ends.loopback.contains(parsed->host().value_or(""))) << url;
  }
  // Equal counts show that each request seen by the observer arrived at a fake, so none went to
  // another server.
  EXPECT_EQ(fakes.all_requests().size(), sent.size());
}

}  // namespace
}  // namespace ovidra::music
