/*
 * Checks how a stretch of an HLS stream becomes a local folder with its own playlist. The first
 * tests feed plain values to the playlist reader, the segment selection and the naming helpers.
 * The fixture tests then run the whole path against a fake server: fetch or build a playlist,
 * choose the overlapping segments, download them with their keys and initialization sections, and
 * write window.m3u8. They look at three results together: the returned value or error, the
 * requests the server recorded and the files left on disk. The last test lets ffprobe open such a
 * window.
 */
#include "cloud/ai_audio_window.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

#include "cloud/tests/cloud_harness.h"
#include "cloud/request_sending.h"
#include "common/files/read_file.h"
#include "testing/paths/build_paths.h"
#include "testing/support/temp_folder.h"

namespace ovidra::cloud115::testing {
namespace {

namespace fs = std::filesystem;
using ovidra::testing::RecordedRequest;
using ovidra::testing::Reply;

// Header lines in wire form, each ended by CRLF. X-Play-Token is the marker the tests look for to
// see that these headers reach the server.
constexpr std::string_view kHeaders =
    "Referer: https://115.com/\r\nUser-Agent: Mozilla/5.0 test\r\nX-Play-Token: pt-1\r\n";

// The optional must hold a value, and std::get throws if it is a master playlist. The result
// refers into the argument, so a temporary may be passed only when the reference is used within
// the same expression.
const HlsMediaPlaylist& media_of(const std::optional<HlsPlaylist>& playlist) {
  return std::get<HlsMediaPlaylist>(*playlist);
}

// `count` segments of `seconds` each, named seg-<n>.ts.
HlsMediaPlaylist even_playlist(std::size_t count, float seconds) {
  HlsMediaPlaylist playlist;
  playlist.version = 3;
  playlist.target_duration = static_cast<std::uint64_t>(seconds);
  // Not zero, so that a window's own sequence number shows both parts of the sum: first segment 9
  // gives 100 + 9 = 109.
  playlist.media_sequence = 100;
  for (std::size_t i = 0; i < count; ++i)
    playlist.segments.push_back({.uri = "seg-" + std::to_string(i) + ".ts", .duration = seconds});
  return playlist;
}

TEST(HlsPlaylistReader, ClassifiesMasterAndMediaPlaylists) {
  // Mixes LF with CRLF and puts a comma inside the quoted CODECS value; neither may disturb the
  // URIs and bandwidths read. The I-frame variant has its URI in an attribute instead of on the
  // next line.
  const auto master = parse_hls_playlist(
      "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,CODECS=\"avc1,mp4a\"\nhi/index.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=300000\r\nlo/index.m3u8\r\n"
      "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=100000,URI=\"iframe.m3u8\"\n");
  ASSERT_TRUE(master && std::holds_alternative<HlsMasterPlaylist>(*master));
  const auto& variants = std::get<HlsMasterPlaylist>(*master).variants;
  ASSERT_EQ(variants.size(), 3u);
  EXPECT_EQ(variants[0].uri, "hi/index.m3u8");
  EXPECT_EQ(variants[1].bandwidth, 300000u);
  EXPECT_TRUE(variants[2].iframe_only);
  EXPECT_EQ(variants[2].uri, "iframe.m3u8");

  // The second segment has its BYTERANGE before EXTINF and the first has it after: both orders
  // must attach the range to the URI line that follows.
  const auto media = parse_hls_playlist(
      "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:3\n#EXT-X-START:TIME-OFFSET=5\n"
      "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n#EXT-X-KEY:METHOD=AES-128,URI=\"k1\",IV=0x01\n"
      "#EXTINF:10.0,one\n#EXT-X-BYTERANGE:1000@720\nmain.mp4\n#EXT-X-BYTERANGE:500\n#EXTINF:9.5,\nmain.mp4\n"
      "#EXT-X-KEY:METHOD=NONE\n#EXT-X-DISCONTINUITY\n#EXT-X-CUE-OUT:30\n#EXTINF:4,\nother.mp4\n#EXT-X-ENDLIST\n#EXT-X-"
      "CUE-IN\n");
  ASSERT_TRUE(media && std::holds_alternative<HlsMediaPlaylist>(*media));
  const HlsMediaPlaylist& list = media_of(media);
  EXPECT_EQ(list.version, 7u);
  EXPECT_EQ(list.media_sequence, 3u);
  ASSERT_EQ(list.segments.size(), 3u);
  EXPECT_EQ(list.segments[0].title, "one");
  // The pair is length, then offset. 1000 bytes from 720 end at 1720, which is where the next
  // range, given without an offset, has to start.
  EXPECT_EQ(list.segments[0].byte_range, (HlsByteRange{1000, 720}));
  EXPECT_EQ(list.segments[1].byte_range, (HlsByteRange{500, 1720}));  // continues the previous range
  EXPECT_EQ(list.segments[1].key->get("URI"), "k1");                  // keys stay in force
  EXPECT_EQ(list.segments[1].map->get("URI"), "init.mp4");
  // METHOD=NONE ends the key that was in force; it is not kept as a key of its own.
  EXPECT_FALSE(list.segments[2].key);
  EXPECT_TRUE(list.segments[2].discontinuity);
  // A tag the reader has no field for is kept word for word with the segment it precedes. The
  // CUE-IN after the last URI must not be added to this segment.
  EXPECT_EQ(list.segments[2].other_tags, std::vector<std::string>{"#EXT-X-CUE-OUT:30"});
  EXPECT_TRUE(list.end_list);

  // In order: empty text, a wrong first line, a duration that is no number, a duration without a
  // URI, a URI without a duration, and master and media tags in one list.
  for (const char* bad : {"", "#EXTM3\n", "#EXTM3U\n#EXTINF:x,\na.ts\n", "#EXTM3U\n#EXTINF:2,\n",
                          "#EXTM3U\nno-extinf.ts\n", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n#EXTINF:2,\na.ts\n"}) {
    EXPECT_FALSE(parse_hls_playlist(bad)) << bad;
  }
}

// A segment is selected when it overlaps the time from start to start + length, and touching at an
// edge does not count. From 95 s for 300 s the end is 395, so segments 9 (90 to 100) to 39 (390 to
// 400) are taken, 31 in all. From 100 s, segment 9 ends exactly at the start and segment 40 begins
// exactly at the end, which leaves 30. Near the end of the stream the count is simply smaller:
// from 480 s only segments 48 and 49 remain.
TEST(AiAudioWindowSelection, OverlapTable) {
  struct Case {
    double start;
    double length;
    std::size_t first;
    std::size_t count;
    double offset;
  };
  // Fifty 10 s segments.
  const HlsMediaPlaylist playlist = even_playlist(50, 10);
  const Case cases[] = {
      {95, 300, 9, 31, 5}, {100, 300, 10, 30, 0}, {0, 300, 0, 30, 0}, {480, 300, 48, 2, 0}, {499.5, 60, 49, 1, 9.5}};
  for (const Case& c : cases) {
    const std::optional<WindowSelection> selection = select_window_segments(playlist, c.start, c.length);
    ASSERT_TRUE(selection) << c.start;
    EXPECT_EQ(selection->first, c.first) << c.start;
    EXPECT_EQ(selection->count, c.count) << c.start;
    // The offset is how far into the first selected segment the wanted time lies: 499.5 - 490 =
    // 9.5.
    EXPECT_EQ(std::max(c.start - selection->first_start, 0.0), c.offset) << c.start;
  }
  // The stream ends at 500 s, so a start at that very point overlaps nothing. A start that is not
  // a number selects nothing either.
  EXPECT_FALSE(select_window_segments(playlist, 500, 300));
  EXPECT_FALSE(select_window_segments(playlist, std::nan(""), 300));

  HlsMediaPlaylist flagged = even_playlist(20, 10);
  for (const std::size_t i : {2, 5, 8, 12}) flagged.segments[i].discontinuity = true;
  // The window begins at segment 9, so the marks on 2, 5 and 8 count and the one on 12, inside the
  // window, does not.
  EXPECT_EQ(select_window_segments(flagged, 95, 300)->discontinuities_before, 3u);
}

TEST(AiAudioWindowNames, ExtensionsAndByteSpans) {
  struct Case {
    const char* url;
    const char* extension;
  };
  // The extension comes from the last non-empty path part, without the query, and in lower case.
  // The fallback "ts" replaces a missing extension, an overlong one and one with a character such
  // as '-'. A trailing slash is skipped, so "b.aac/" still gives "aac".
  const Case cases[] = {{"https://cdn.115.com/a/seg.M4A?x=1", "m4a"}, {"https://cdn.115.com/a/seg", "ts"},
                        {"https://cdn.115.com/a/.ts", "ts"},          {"https://cdn.115.com/a/seg.audio1234", "ts"},
                        {"https://cdn.115.com/a/seg.t-s", "ts"},      {"https://cdn.115.com/a/seg/", "ts"},
                        {"https://cdn.115.com/a/b.aac/", "aac"},      {"https://cdn.115.com/a/..", "ts"}};
  for (const Case& c : cases)
    EXPECT_EQ(cloud_ai_resource_extension(*url::parse_url(c.url), "ts"), c.extension) << c.url;

  // Turns length and offset into first and last byte, both included: 5000 + 1000 - 1 = 5999. A
  // missing offset counts as 0.
  EXPECT_EQ(byte_span({1000, 5000}), (ByteSpan{5000, 5999}));
  EXPECT_EQ(byte_span({1000, std::nullopt}), (ByteSpan{0, 999}));
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // kMax - 5 + 10 does not fit in 64 bits. The sum stops at kMax instead of wrapping, and the last
  // byte is one less.
  EXPECT_EQ(byte_span({10, kMax - 5}), (ByteSpan{kMax - 5, kMax - 1}));
  // A zero length must not wrap below zero when one is subtracted.
  EXPECT_EQ(byte_span({0, std::nullopt}), (ByteSpan{0, 0}));
  // An entry is one line of a playlist, so the path must be absolute and free of line breaks.
  // Spaces are fine and stay unescaped.
  EXPECT_FALSE(local_playlist_entry("relative/segment-000001.ts").ok());
  EXPECT_FALSE(local_playlist_entry("/a\nb/segment-000001.ts").ok());
  EXPECT_EQ(local_playlist_entry("/a b/segment-000001.ts").value(), "/a b/segment-000001.ts");
}

// Common ground for the window tests. The client takes its settings from fake, which belongs to
// the base class and is therefore constructed first. The base URL has a query, which must not show
// up in the resolved segment addresses. cancel stays set once a test sets it, but each test gets a
// fixture of its own.
class AiAudioWindowTest : public CloudTest {
 protected:
  // Segments seg-<n>.ts at https://cdn.115.com/syn/, each body "segment <n>".
  void serve_synthetic(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      // Each body names its segment, so a file on disk can be matched to the segment it came from.
      fake.server().serve_bytes("/syn/seg-" + std::to_string(i) + ".ts", "segment " + std::to_string(i));
    }
  }
  Outcome<AiAudioWindow> prepare(const HlsMediaPlaylist& playlist, double start, double length,
                                 const fs::path& target_folder) {
    return prepare_ai_audio_window(cloud(), client, playlist, base, kHeaders, target_folder, cancel, start, length);
  }
  // The space in the name makes the tests cover paths that would break if they were escaped or
  // split.
  fs::path folder() const { return work.path() / "window one"; }

  ovidra::testing::TempFolder work;
  http::Client client{http::client_settings_for(fake.endpoints(), "test")};
  url::Url base = *url::parse_url("https://cdn.115.com/syn/index.m3u8?t=1");
  runtime::SharedFlag cancel;
};

// Follows one window from selection to disk: 95 s to 395 s of 10 s segments is 9 to 39, so 31
// requests and 31 segment files, plus the playlist.
TEST_F(AiAudioWindowTest, NinetyFiveSecondsOfThreeHundred) {
  serve_synthetic(50);
  HlsMediaPlaylist playlist = even_playlist(50, 10);
  playlist.discontinuity_sequence = 2;
  // Marks 1, 4 and 7 lie before the window and are added to the playlist's own 2, which gives the
  // discontinuity sequence 5 expected below. Mark 20 is inside the window and is not added.
  for (const std::size_t i : {1, 4, 7, 20}) playlist.segments[i].discontinuity = true;
  Outcome<AiAudioWindow> window = prepare(playlist, 95, 300, folder());
  ASSERT_TRUE(window.ok()) << window.error().message;
  // Segment 9 starts at 90 s, five seconds before the requested start.
  EXPECT_EQ(window.value().offset, 5);
  EXPECT_EQ(window.value().playlist, folder() / "window.m3u8");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename().string());
  // Directory order is unspecified. The numbers are padded with zeros, so sorting by name also
  // sorts by segment, and "window" comes after "segment".
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 32u);
  EXPECT_EQ(names.front(), "segment-000009.ts");
  EXPECT_EQ(names[30], "segment-000039.ts");
  EXPECT_EQ(names.back(), "window.m3u8");
  EXPECT_EQ(fake.requests().size(), 31u);
  // The caller's headers must go with every segment request.
  for (const RecordedRequest& request : fake.requests()) EXPECT_EQ(request.header("X-Play-Token"), "pt-1");
  std::error_code error;
  EXPECT_EQ(files::read_file(folder() / "segment-000012.ts", error), "segment 12");
  const std::string text = *files::read_file(folder() / "window.m3u8", error);
  EXPECT_TRUE(
      text.starts_with("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:109\n"
                       "#EXT-X-DISCONTINUITY-SEQUENCE:5\n#EXTINF:10.000000,\n" +
                       (folder() / "segment-000009.ts").string() + "\n"))
      << text;
  EXPECT_TRUE(text.ends_with("#EXT-X-ENDLIST\n"));
  // The written playlist must be readable by the same reader and hold each downloaded segment.
  EXPECT_EQ(std::get<HlsMediaPlaylist>(*parse_hls_playlist(text)).segments.size(), 31u);
}

TEST_F(AiAudioWindowTest, AWindowPastTheEndDownloadsNothing) {
  Outcome<AiAudioWindow> window = prepare(even_playlist(5, 10), 60, 300, folder());
  ASSERT_FALSE(window.ok());
  EXPECT_EQ(window.error().code, "cloud_ai_window_unavailable");
  EXPECT_EQ(window.error().message, "115 转码流不包含当前五分钟时间范围");
  // The folder is made before the selection fails, so it exists but has nothing in it.
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_TRUE(fs::is_empty(folder()));
  EXPECT_TRUE(fake.requests().empty());
}

// The second segment has no offset and continues where the first ended, at 5000 + 1000 = 6000. The
// segment itself is requested before its key and its initialization section.
TEST_F(AiAudioWindowTest, KeysMapsAndRangesResolveAgainstThePlaylistAndStayOnItsHosts) {
  fake.server().serve_bytes("/syn/main.mp4", std::string(8000, 'm'));
  fake.server().serve_bytes("/syn/keys/k1", "0123456789abcdef");
  const auto parsed = parse_hls_playlist(
      "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:10\n#EXT-X-MAP:URI=\"main.mp4\",BYTERANGE=\"720@0\"\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"keys/k1\",IV=0x0102\n"
      "#EXTINF:10,\n#EXT-X-BYTERANGE:1000@5000\nmain.mp4\n#EXTINF:10,\n#EXT-X-BYTERANGE:1000\nmain.mp4\n");
  Outcome<AiAudioWindow> window = prepare(media_of(parsed), 0, 20, folder());
  ASSERT_TRUE(window.ok()) << window.error().message;
  std::vector<std::string> ranges;
  // A request without a Range header leaves just the trailing space, as for the key: it is fetched
  // whole.
  for (const RecordedRequest& request : fake.requests()) ranges.push_back(request.path + " " + request.header("Range"));
  // The key and the initialization section are fetched once, for the first segment.
  EXPECT_EQ(ranges, (std::vector<std::string>{"/syn/main.mp4 bytes=5000-5999", "/syn/keys/k1 ",
                                              "/syn/main.mp4 bytes=0-719", "/syn/main.mp4 bytes=6000-6999"}));
  std::error_code error;
  const std::string text = *files::read_file(folder() / "window.m3u8", error);
  const std::string f = folder().string();
  // The local files hold only the requested bytes, so the byte ranges are gone from the written
  // list, while the IV is kept. URIs become absolute local paths, and an end tag is written
  // although the source list had none.
  EXPECT_EQ(text, "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:10\n#EXT-X-MAP:URI=\"" + f +
                      "/init-000000.mp4\"\n#EXT-X-KEY:METHOD=AES-128,URI=\"" + f +
                      "/key-000000.bin\",IV=0x0102\n#EXTINF:10.000000,\n" + f +
                      "/segment-000000.mp4\n#EXTINF:10.000000,\n" + f + "/segment-000001.mp4\n#EXT-X-ENDLIST\n");
  // Only the 720 bytes asked for are stored, not the 8000 of the whole resource.
  EXPECT_EQ(fs::file_size(folder() / "init-000000.mp4"), 720u);
  EXPECT_EQ(fs::file_size(folder() / "segment-000001.mp4"), 1000u);

  struct Case {
    const char* playlist;
    const char* code;
  };
  // The first four cases are another host, a file address, plain http on the right host and a
  // loopback address. The error code tells which kind of resource was refused: segment, key or
  // map.
  const Case refused[] = {
      {"#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nhttps://elsewhere.example/seg.ts\n",
       "cloud_ai_segment_invalid"},
      {"#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nfile:///etc/passwd\n", "cloud_ai_segment_invalid"},
      {"#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-KEY:METHOD=AES-128,URI=\"http://cdn.115.com/k\"\n#EXTINF:10,\n"
       "seg-0.ts\n",
       "cloud_ai_key_invalid"},
      {"#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MAP:URI=\"https://127.0.0.1:1/init.mp4\"\n#EXTINF:10,\nseg-0.ts\n",
       "cloud_ai_map_invalid"},
      // A byte range is decimal digits only; these were read as 720 and as 2^64 - 1.
      {"#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720x@0\"\n#EXTINF:10,\nseg-0.ts\n",
       "cloud_ai_map_invalid"},
      {"#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"-1\"\n#EXTINF:10,\nseg-0.ts\n",
       "cloud_ai_map_invalid"},
  };
  // The segment has to load, because keys and maps are looked at only after it; otherwise those
  // cases would end with a segment error.
  serve_synthetic(1);
  for (const Case& c : refused) {
    fake.server().clear_requests();
    Outcome<AiAudioWindow> out = prepare(media_of(parse_hls_playlist(c.playlist)), 0, 10, work.path() / "refused");
    ASSERT_FALSE(out.ok()) << c.playlist;
    EXPECT_EQ(out.error().code, c.code) << c.playlist;
    // The refused address itself must never be requested, so at most the good segment shows up
    // here.
    for (const RecordedRequest& request : fake.requests()) EXPECT_EQ(request.path, "/syn/seg-0.ts");
  }
}

TEST_F(AiAudioWindowTest, DownloadFailuresAndCancellation) {
  serve_synthetic(5);
  // A 200 answer without a body is still a failure, with a code of its own.
  fake.server().reply("GET", "/syn/seg-1.ts", Reply{.status = 200, .headers = {}, .body = ""});
  Outcome<AiAudioWindow> empty = prepare(even_playlist(5, 10), 0, 50, folder());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().code, "cloud_ai_segment_empty");
  EXPECT_EQ(fake.requests_to("/syn/seg-2.ts").size(), 0u);  // the first failure ends the window

  // Replaces the empty reply above, so the same segment now fails by status.
  fake.server().reply("GET", "/syn/seg-1.ts", Reply{.status = 403, .headers = {}, .body = "no"});
  Outcome<AiAudioWindow> forbidden = prepare(even_playlist(5, 10), 0, 50, folder());
  ASSERT_FALSE(forbidden.ok());
  EXPECT_EQ(forbidden.error().code, "cloud_ai_segment_unavailable");
  EXPECT_EQ(forbidden.error().message, "115 云端音频分片请求返回 HTTP 403 Forbidden");

  // Puts the good reply for segment 1 back, so that the run gets as far as segment 2.
  serve_synthetic(5);
  // Sets the flag while segment 2 is being answered. That download is still completed and written;
  // the flag then stops the run before segment 3, which is what the file checks below show.
  fake.server().on("GET", "/syn/seg-2.ts", [this](const RecordedRequest&) {
    cancel.set();
    return Reply{.status = 200, .headers = {}, .body = "segment 2"};
  });
  Outcome<AiAudioWindow> cancelled = prepare(even_playlist(5, 10), 0, 50, work.path() / "cancelled");
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().code, "ai_subtitle_cancelled");
  EXPECT_FALSE(cancelled.error().retryable);
  EXPECT_TRUE(fs::is_regular_file(work.path() / "cancelled" / "segment-000002.ts"));
  EXPECT_FALSE(fs::exists(work.path() / "cancelled" / "segment-000003.ts"));
}

TEST_F(AiAudioWindowTest, ASegmentBodyIsCapped) {
  // One byte over the limit is enough to refuse the body, and nothing of it may be left in the
  // folder.
  fake.server().serve_bytes("/syn/seg-0.ts", std::string(kCloudBodyLimit + 1, 'G'));
  Outcome<AiAudioWindow> window = prepare(even_playlist(1, 10), 0, 10, folder());
  ASSERT_FALSE(window.ok());
  EXPECT_EQ(window.error().code, "cloud_network_error");
  EXPECT_EQ(window.error().message, "115 云端音频分片读取失败：网络请求失败");
  EXPECT_TRUE(fs::is_empty(folder()));
}

// The path check happens when the playlist entry is made, after the segment has been loaded, hence
// exactly one request.
TEST_F(AiAudioWindowTest, ARelativeFolderFailsAfterTheFirstDownload) {
  serve_synthetic(3);
  const fs::path previous = fs::current_path();
  // The relative folder then lands inside the temporary one. The working directory belongs to the
  // whole process, so it is put back before the first ASSERT, which could leave the test early.
  fs::current_path(work.path());
  Outcome<AiAudioWindow> window = prepare(even_playlist(3, 10), 0, 30, "relative");
  fs::current_path(previous);
  ASSERT_FALSE(window.ok());
  EXPECT_EQ(window.error().code, "cloud_ai_local_path_invalid");
  EXPECT_FALSE(window.error().retryable);
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(AiAudioWindowTest, PlaylistFetchRetriesThenGivesTheLastFailure) {
  fake.server().serve_bytes("/syn/index.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nseg-0.ts\n");
  // Two failures and then the good answer make three requests. The two pauses between them add up
  // to 750 ms on the harness clock.
  fake.server().fail_next("GET", "/syn/index.m3u8", {.status = 404}, 2);
  const runtime::MonotonicTime before = clock.monotonic_now();
  Outcome<HlsPlaylist> playlist = fetch_hls_playlist(cloud(), client, base, kHeaders);
  ASSERT_TRUE(playlist.ok()) << playlist.error().message;
  EXPECT_EQ(clock.monotonic_now() - before, std::chrono::milliseconds(750));
  EXPECT_EQ(fake.requests_to("/syn/index.m3u8").size(), 3u);

  // The status is fine but the body is no playlist, so the reason in the message is the content,
  // not an HTTP status.
  fake.server().reply("GET", "/syn/index.m3u8", Reply{.status = 200, .headers = {}, .body = "<html>"});
  Outcome<HlsPlaylist> invalid = fetch_hls_playlist(cloud(), client, base, kHeaders);
  ASSERT_FALSE(invalid.ok());
  EXPECT_EQ(invalid.error().code, "cloud_ai_playlist_unavailable");
  EXPECT_EQ(invalid.error().message, "115 云端音频清单暂时不可读：HLS 清单内容无效");

  fake.server().reply("GET", "/syn/index.m3u8", Reply{.status = 503, .headers = {}, .body = ""});
  EXPECT_EQ(fetch_hls_playlist(cloud(), client, base, kHeaders).error().message,
            "115 云端音频清单暂时不可读：HLS 清单请求返回 HTTP 503 Service Unavailable");

  // A playlist body is capped: a never-ending answer is refused, not read into memory.
  fake.server().reply("GET", "/syn/index.m3u8",
                      Reply{.status = 200, .headers = {}, .body = "#EXTM3U\n" + std::string(kHlsPlaylistLimit, '#')});
  // The first line adds 8 bytes to kHlsPlaylistLimit, so the body is just over the cap. It starts
  // like a valid playlist, which leaves the size as the reason for the refusal.
  EXPECT_EQ(fetch_hls_playlist(cloud(), client, base, kHeaders).error().message,
            "115 云端音频清单暂时不可读：HLS 清单读取不完整");
}

// An ffmpeg-made HLS stream served by the fake becomes a window ffprobe reads from disk.
TEST_F(AiAudioWindowTest, WindowOfAnFfmpegStreamOpensInFfprobe) {
  // The token given to the fake matches the X-Play-Token in kHeaders.
  const std::string base_url =
      fake.serve_hls(fs::path(ovidra::testing::build_path(OVIDRA_FIXTURE_DIR)) / "hls", "/hls/v1", "pt-1");
  const url::Url playlist_url = *url::parse_url(base_url + "/stream.m3u8");
  Outcome<HlsPlaylist> playlist = fetch_hls_playlist(cloud(), client, playlist_url, kHeaders);
  ASSERT_TRUE(playlist.ok()) << playlist.error().message;
  Outcome<AiAudioWindow> window = prepare_ai_audio_window(cloud(), client, std::get<HlsMediaPlaylist>(playlist.value()),
                                                          playlist_url, kHeaders, folder(), cancel, 9, 10);
  ASSERT_TRUE(window.ok()) << window.error().message;
  // The stream has 2 s segments, so 9 s to 19 s touches segments 4 (8 to 10) to 9 (18 to 20), and
  // the wanted time starts 1 s into the first.
  EXPECT_EQ(window.value().offset, 1);

  std::error_code error;
  std::string text = *files::read_file(window.value().playlist, error);
  // Takes the temporary path out so the text can be compared with a fixed one. The loop ends
  // because the replacement does not contain the path.
  for (std::size_t at; (at = text.find(folder().string())) != std::string::npos;) {
    text.replace(at, folder().string().size(), "<folder>");
  }
  std::string expected =
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:4\n"
      "#EXT-X-PLAYLIST-TYPE:VOD\n";
  for (int i = 4; i <= 9; ++i) expected += "#EXTINF:2.000000,\n<folder>/segment-00000" + std::to_string(i) + ".ts\n";
  expected += "#EXT-X-ENDLIST\n";
  EXPECT_EQ(text, expected);

  // The folder has a space: the entries must open as they stand.
  const std::string command = "ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 '" +
                              window.value().playlist.string() + "' 2>&1";
  // The command sends error output to the same pipe, so a failing ffprobe puts its message into
  // the line printed by the checks below.
  FILE* probe = ::popen(command.c_str(), "r");
  ASSERT_NE(probe, nullptr);
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, probe) != nullptr;
  // Closed before any check on the output, so the pipe is released even when one of them fails.
  const int status = ::pclose(probe);
  ASSERT_TRUE(read);
  EXPECT_EQ(status, 0) << line;
  // The whole segments count, not the 10 s asked for: six of 2 s make 12.
  EXPECT_NEAR(std::atof(line), 12.0, 0.2) << line;
}

}  // namespace
}  // namespace ovidra::cloud115::testing
