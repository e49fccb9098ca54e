/*
 * Checks the steps that turn a service answer into a sorted list of playable sources, using JSON
 * literals with no server or clock. Entries are parsed one at a time, with a counter that numbers
 * repeated ids within an array; the list is then sorted by size, and neighbours with equal URLs
 * collapse. The web parser also builds a header block for each source, with the session cookie
 * depending on the URL's host. Further tests cover what happens to finished lists: merging,
 * filtering, adding the origin file and choosing a default.
 */
#include "cloud/playback_sources.h"

#include <gtest/gtest.h>

#include "cloud/cloud_state.h"
#include "common/json/strict_reader.h"
#include "common/json/writer.h"

namespace ovidra::cloud115 {
namespace {

constexpr std::string_view kSourcesSite = "https://115.com/";
constexpr std::string_view kCookie = "UID=1; CID=2; SEID=3; KID=4";

json::Value parsed_sources(std::string_view text) { return *json::parse_strict(text); }

std::vector<std::string> source_ids(const VideoSources& list) {
  std::vector<std::string> out;
  for (const auto& source : list) out.push_back(source.id);
  return out;
}

// Counts a match only at the start of a line, so a header whose name merely ends in "Cookie" is
// not taken for one. Searching on from at + 1 keeps the loop moving.
std::size_t cookie_lines(const std::string& headers) {
  std::size_t count = 0;
  for (std::size_t at = headers.find("Cookie: "); at != std::string::npos; at = headers.find("Cookie: ", at + 1)) {
    if (at == 0 || headers[at - 1] == '\n') ++count;
  }
  return count;
}

// Label and headers stay empty, so comparing two such sources comes down to id, size, origin flag
// and URL.
ResolvedVideoSource source(std::string id, std::uint64_t width, std::uint64_t height, bool origin, std::string url) {
  return {std::move(id), "", width, height, origin, std::move(url), ""};
}

TEST(VideoQualityLabel, FollowsTheHeightTable) {
  struct Case {
    std::uint64_t width, height;
    bool origin;
    const char* label;
  };
  // The upper bounds are inclusive: 576, 800, 1200 and 1600 still belong to the lower step. Above
  // 1600 lines, a width of 3800 or a height of 2000 is enough for 4K; 3799x1601 reaches neither
  // and shows its own height. Height 0 means unknown and gets the plain cloud label. The origin
  // suffix is added to whatever label the size gives.
  const Case cases[] = {{0, 0, false, "云端"},     {0, 576, false, "576P"},   {0, 577, false, "720P"},
                        {0, 800, false, "720P"},   {0, 801, false, "1080P"},  {0, 1200, false, "1080P"},
                        {0, 1201, false, "2K"},    {0, 1600, false, "2K"},    {3799, 1601, false, "1601P"},
                        {3800, 1601, false, "4K"}, {1000, 2000, false, "4K"}, {1920, 1080, true, "1080P 原画"}};
  for (const Case& c : cases) EXPECT_EQ(video_quality_label(c.width, c.height, c.origin), c.label) << c.height;
}

TEST(VideoSourceEntry, ReadsUrlIdOriginAndLabel) {
  struct Case {
    const char* entry;
    std::optional<std::string> id;  // none: skipped
    const char* label;
    bool origin;
  };
  // The first URL key that is not null decides, so an unusable "url" skips the entry even when a
  // good address follows. A definition gives the id "definition-N"; otherwise the quality or name
  // is lower-cased, stripped to ASCII letters and digits and joined to the size: "HD 高清" at
  // 1280x720 becomes "hd-1280x720". An empty definition still hides the quality after it.
  // Definition 100 or an origin word in the name marks the origin file. Sizes may be numeric text,
  // but negative or fractional ones read as 0.
  const Case cases[] = {
      {R"({"url":"ftp://x/a","video_url":"https://cdn.115.com/a"})", std::nullopt, "", false},
      {R"({"url":5,"play_url":"https://cdn.115.com/a"})", std::nullopt, "", false},
      {R"({"url":null,"m3u8":"https://cdn.115.com/a"})", "0x0", "云端", false},
      {R"({"url":"https://cdn.115.com/a","definition":4,"width":1280,"height":"720"})", "definition-4", "720P", false},
      {R"({"url":"https://cdn.115.com/a","quality":"HD 高清","width":1280,"height":720})", "hd-1280x720", "720P",
       false},
      {R"({"url":"https://cdn.115.com/a","definition":"100","height":1080})", "definition-100", "1080P 原画", true},
      {R"({"url":"https://cdn.115.com/a","definition_name":"原画"})", "0x0", "云端 原画", true},
      {R"({"url":"https://cdn.115.com/a","name":"My ORIGIN copy"})", "myorigincopy-0x0", "云端 原画", true},
      {R"({"url":"https://cdn.115.com/a","is_origin":"0"})", "0x0", "云端", false},
      {R"({"url":"https://cdn.115.com/a","definition_n":100})", "0x0", "云端 原画", true},
      {R"({"url":"https://cdn.115.com/a","definition":"","quality":"hd"})", "0x0", "云端", false},
      {R"({"url":"https://cdn.115.com/a","width":-5,"height":1.5})", "0x0", "云端", false},
      {R"(["https://cdn.115.com/a"])", std::nullopt, "", false},
  };
  for (const Case& c : cases) {
    // A fresh counter per row keeps ids from earlier rows from adding a repeat suffix.
    SourceIdCounter counter;
    const auto read = parse_video_source_entry(parsed_sources(c.entry), counter, kSourcesSite);
    // Must be an ASSERT: the lines below dereference both optionals.
    ASSERT_EQ(read.has_value(), c.id.has_value()) << c.entry;
    if (!read) continue;
    EXPECT_EQ(read->id, *c.id) << c.entry;
    EXPECT_EQ(read->label, c.label) << c.entry;
    EXPECT_EQ(read->is_origin, c.origin) << c.entry;
  }
}

TEST(VideoSourceLists, RepeatedIdsCountPerArrayAndSortBySize) {
  // The second hd entry in video_url gets the suffix -2, while the one in list starts counting
  // afresh and has none. "urls" holds an object instead of an array and adds nothing.
  const json::Value answer = parsed_sources(R"({"state":true,"data":{
    "video_url":[{"url":"https://cdn.115.com/1","quality":"hd","width":1280,"height":720},
                 {"url":"https://cdn.115.com/2","quality":"hd","width":1280,"height":720},
                 {"url":"https://cdn.115.com/4k","definition":9,"width":3840,"height":2160}],
    "list":[{"url":"https://cdn.115.com/3","quality":"hd","width":1280,"height":720},
            {"url":"https://cdn.115.com/2","quality":"sd","width":640,"height":360}],
    "urls":{"url":"https://cdn.115.com/ignored"}}})");
  const VideoSources list = parse_open_video_sources(answer, kSourcesSite);
  // Ids repeat per array; the two /2 entries are not neighbours after the sort, so both stay.
  EXPECT_EQ(source_ids(list),
            (std::vector<std::string>{"sd-640x360", "hd-1280x720", "hd-1280x720-2", "hd-1280x720", "definition-9"}));
  // Data that is not a container gives an empty list rather than an error, and a bare array at the
  // top level is read as the list itself.
  EXPECT_EQ(parse_open_video_sources(parsed_sources(R"({"data":"nothing"})"), kSourcesSite).size(), 0u);
  EXPECT_EQ(parse_open_video_sources(parsed_sources(R"([{"url":"https://cdn.115.com/x"}])"), kSourcesSite).size(), 1u);
}

TEST(VideoSourceLists, AdjacentEqualUrlsCollapse) {
  // Equal sizes put the two entries side by side after the sort, so the shared URL is noticed. The
  // one from video_list is read first and survives.
  const json::Value answer = parsed_sources(R"({"data":{
    "video_list":[{"url":"https://cdn.115.com/same","width":1280,"height":720,"quality":"a"}],
    "list":[{"url":"https://cdn.115.com/same","width":1280,"height":720,"quality":"b"}]}})");
  EXPECT_EQ(source_ids(parse_open_video_sources(answer, kSourcesSite)), (std::vector<std::string>{"a-1280x720"}));
}

TEST(WebVideoAnswer, DefinitionListBecomesOneSourcePerKeyWithTheCookieOnce) {
  // Each key of definition_list becomes a source on the same stream. The size comes from the label
  // where it names one (1080P, 4K); key 1 has an empty label and falls back to the answer's
  // 1280x720. The definition parameter takes the value from definition_index if there is one, so
  // key 4 sends "hd" and key 1 sends "1".
  const json::Value answer = parsed_sources(R"({"state":true,"data":{
    "video_url":"https://cdn.115.com/stream.m3u8?x=1","width":1280,"height":720,
    "definition_list":{"4":"超清 1080P","1":"","8":"4K 蓝光"},
    "definition_index":{"4":"hd"},
    "headers":{"X-Token":"t"},
    "origin_file_url":"https://cdn.115.com/origin.mkv"}})");
  const VideoSources list = parse_cookie_video_sources(answer, kCookie, kSourcesSite);
  ASSERT_EQ(source_ids(list),
            (std::vector<std::string>{"definition-1", "definition-4", "definition-8", "origin-file"}));
  EXPECT_EQ(list[0].label, "云端转码");
  EXPECT_EQ(list[0].width, 1280u);
  // The stream URL already has a query, so the parameter is joined with an ampersand.
  EXPECT_EQ(list[0].url, "https://cdn.115.com/stream.m3u8?x=1&definition=1");
  EXPECT_EQ(list[1].label, "超清 1080P");
  EXPECT_EQ(list[1].height, 1080u);
  EXPECT_EQ(list[1].url, "https://cdn.115.com/stream.m3u8?x=1&definition=hd");
  EXPECT_EQ(list[2].height, 2160u);
  EXPECT_EQ(list[3].label, "4K 原画");
  // The origin has no size of its own here and takes the largest one in the list, 3840x2160 from
  // key 8.
  EXPECT_EQ(list[3].width, 3840u);
  // Headers named in the answer go between the fixed ones and the cookie.
  const std::string expected_headers = "Referer: https://115.com/\r\nUser-Agent: " + std::string(kDesktopUserAgent) +
                                       "\r\nX-Token: t\r\nCookie: " + std::string(kCookie) + "\r\n";
  for (const auto& item : list) EXPECT_EQ(item.headers, expected_headers) << item.id;
}

TEST(WebVideoAnswer, StreamWithoutDefinitionsEntriesAndForeignHosts) {
  // The stream has no definition list and becomes a single source called "transcoded". Neither
  // origin_url, which is not https, nor download_url, which repeats the stream's address, adds an
  // origin file.
  const json::Value single =
      parsed_sources(R"({"data":{"video_url":"https://cdn.115.com/s.m3u8","width":1920,"height":1080,
                 "list":[{"url":"https://cdn.example.net/a.m3u8","height":480}],
                 "origin_url":"ftp://x","download_url":"https://cdn.115.com/s.m3u8"}})");
  const VideoSources list = parse_cookie_video_sources(single, kCookie, kSourcesSite);
  ASSERT_EQ(source_ids(list), (std::vector<std::string>{"0x480", "transcoded"}));
  EXPECT_EQ(list[1].label, "1080P");
  EXPECT_EQ(cookie_lines(list[0].headers), 0u);  // another domain never sees the session cookie
  EXPECT_EQ(cookie_lines(list[1].headers), 1u);
  // An answer without any URL gives an empty list, not an error.
  EXPECT_TRUE(parse_cookie_video_sources(parsed_sources(R"({"data":{"width":1}})"), kCookie, kSourcesSite).empty());
}

TEST(VideoSourceLists, MergeFilterAndDefault) {
  VideoSources merged = {source("definition-4", 1280, 720, false, "u1")};
  // An equal id replaces the old source completely, size and URL included.
  merge_video_sources(merged, {source("definition-4", 1920, 1080, false, "u2")});
  EXPECT_EQ(merged, (VideoSources{source("definition-4", 1920, 1080, false, "u2")}));
  // "other" is dropped because u2 is already held under another id, and "new2" because "new" has
  // just brought in u3. The result is sorted again, which puts the 640 source first.
  merge_video_sources(merged, {source("other", 640, 360, false, "u2"), source("new", 640, 360, false, "u3"),
                               source("new2", 640, 360, false, "u3")});
  EXPECT_EQ(source_ids(merged), (std::vector<std::string>{"new", "definition-4"}));

  EXPECT_TRUE(filter_video_sources({source(std::string(kOriginSourceId), 1, 1, true, "o")}, false).empty());

  struct Case {
    VideoSources list;
    std::optional<std::string> chosen;
  };
  // A 1080 transcode wins over both the origin file of the same size and a 4K one. If only larger
  // transcodes exist, the largest is taken, and an origin file is chosen when nothing else is
  // there. Between equal sizes the later entry wins. Unknown size does not rule a source out.
  const Case cases[] = {
      {{source("720", 1280, 720, false, "a"), source("1080", 1920, 1080, false, "b"),
        source("o", 1920, 1080, true, "c"), source("4k", 3840, 2160, false, "d")},
       "1080"},
      {{source("2160", 3840, 2160, false, "a"), source("4320", 7680, 4320, false, "b")}, "4320"},
      {{source("o", 1920, 1080, true, "a")}, "o"},
      {{source("first", 1920, 1080, false, "a"), source("second", 1920, 1080, false, "b")}, "second"},
      {{source("zero", 0, 0, false, "a")}, "zero"},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    const ResolvedVideoSource* chosen = default_video_source(c.list);
    // An empty list gives a null pointer, mapped to nullopt so one comparison covers both
    // outcomes.
    EXPECT_EQ(chosen ? std::optional<std::string>(chosen->id) : std::nullopt, c.chosen);
  }
}

TEST(VideoSourceLists, OriginIsAppendedOnceWithTheLargestSize) {
  VideoSources list = {source("b", 1920, 1080, false, "u1"), source("a", 1920, 1080, false, "u2")};
  // The address is already in the list as a transcode, so nothing is added.
  append_origin_video_source(list, "u1", "h");
  EXPECT_EQ(list.size(), 2u);
  // Appended at the end without changing the order, with the size of the largest source.
  append_origin_video_source(list, "u3", "h");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2], (ResolvedVideoSource{"origin-file", "1080P 原画", 1920, 1080, true, "u3", "h"}));
  VideoSources empty;
  append_origin_video_source(empty, "u", "h");
  // With no source to borrow a size from, the size is unknown and the label falls back to the
  // cloud one.
  EXPECT_EQ(empty[0].label, "云端 原画");
}

TEST(VideoQualityJson, KeysInOrder) {
  // The exact text pins key order and the escaping of quotes in a label. The short initializer
  // leaves url and headers empty, and neither has a key in the output.
  EXPECT_EQ(json::write_compact(video_quality_json({"definition-4", "1080P \"x\"", 1920, 1080, false})),
            R"({"id":"definition-4","label":"1080P \"x\"","width":1920,"height":1080,"isOrigin":false})");
}

}  // namespace
}  // namespace ovidra::cloud115
