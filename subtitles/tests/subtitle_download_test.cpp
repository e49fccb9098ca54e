/*
 * Downloads subtitles from the fake OpenSubtitles and ASSRT services and checks the stored file,
 * the error and the progress events. A download first asks the service for a file address, then
 * fetches that address without the service's credentials, checks the body and stores it under the
 * "subtitles" folder. The fixture holds the servers, a temporary folder and a recording emitter,
 * and hands them to the code through a DownloadContext with a fixed clock. Most failure tests also
 * assert what must not happen, such as a request sent or a file left behind.
 */
#include "subtitles/download/subtitle_download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "subtitles/download/subtitle_storage.h"
#include "subtitles/tests/subtitle_fakes.h"
#include "testing/support/recording_emitter.h"
#include "testing/support/temp_folder.h"

namespace ovidra::subtitles {
namespace {

using testing_fakes::json_reply;
using testing_fakes::SubtitleServices;

constexpr const char* kSrt = "1\n00:00:01,000 --> 00:00:02,000\n你好\n\n";

std::string read_whole(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as stored, with no newline translation. A file that cannot be
  // opened reads as an empty string, so a comparison with the expected body fails.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The argument is spliced in as it is, so it must be a complete JSON object.
std::string assrt_detail(const std::string& subtitle) { return R"({"status":0,"sub":{"subs":[)" + subtitle + "]}}"; }

class SubtitleDownloadTest : public ::testing::Test {
 protected:
  DownloadContext context() {
    // The clock is fixed at 1000, which is where the "1000-" prefix of the stored names comes
    // from.
    return DownloadContext{data_.path(), events_, [] { return std::uint64_t{1000}; }};
  }

  std::filesystem::path stored(const DownloadOutcome& outcome) {
    // On failure this records the error and returns an empty path, so the calling test goes on and
    // its own checks fail as well.
    if (const auto* error = std::get_if<CommandError>(&outcome)) {
      ADD_FAILURE() << error->code << ": " << error->message;
      return {};
    }
    return std::get<std::filesystem::path>(outcome);
  }

  CommandError error_of(const DownloadOutcome& outcome) {
    if (const auto* error = std::get_if<CommandError>(&outcome)) return *error;
    ADD_FAILURE() << "expected a failure";
    return {};
  }

  std::vector<json::Value> progress() {
    std::vector<json::Value> payloads;
    for (const auto& event : events_.events_named("subtitle-download-progress")) payloads.push_back(event.payload);
    return payloads;
  }

  // The extra member goes directly after the link, so it must bring its own leading comma, as in
  // ,"file_name":null. With the default the answer holds a link and no name at all, which the name
  // tests treat differently from a null or empty one.
  void serve_link(const std::string& link, const std::string& file_name_member = "") {
    services_.server().reply("POST", "/api/v1/download",
                             json_reply(R"({"link":")" + link + "\"" + file_name_member + "}"));
  }

  SubtitleServices services_;
  ovidra::testing::TempFolder data_;
  ovidra::testing::RecordingEmitter events_;
};

TEST_F(SubtitleDownloadTest, OpenSubtitlesStoresTheFileAndReportsProgress) {
  // The name from the service wins over the offered one. Its two Chinese characters each become an
  // underscore and the extension is lowered, so "电影.Chs.SRT" is stored as "1000-__.Chs.srt".
  serve_link(services_.file_url("/f/1.srt"), R"(,"file_name":"电影.Chs.SRT")");
  services_.server().reply("GET", "/f/1.srt", ovidra::testing::Reply{200, {}, kSrt, {}, "application/x-subrip"});
  const auto path = stored(download_opensubtitles(context(), " key ", 77, "offered.ass", " req-1 "));
  EXPECT_EQ(path, data_.path() / "subtitles" / "1000-__.Chs.srt");
  EXPECT_EQ(read_whole(path), kSrt);

  const auto link_request = services_.server().requests_to("/api/v1/download").at(0);
  EXPECT_EQ(link_request.header("Api-Key"), "key");
  EXPECT_EQ(link_request.body, R"({"file_id":77})");
  EXPECT_EQ(link_request.header("Content-Type"), "application/json");
  // The API key belongs to the service call alone; the files host must not receive it.
  EXPECT_FALSE(services_.server().requests_to("/f/1.srt").at(0).has_header("Api-Key"));

  const auto events = progress();
  // Three is the minimum: the opening event with zero bytes, one that reaches the full size, and
  // "saved". The number of events in between depends on how the body arrives.
  ASSERT_GE(events.size(), 3u);
  // Progress counts bytes, not characters, so the two Chinese characters in the body count as six.
  const std::uint64_t size = std::string(kSrt).size();
  EXPECT_EQ(events.front(), json::Value::parse(R"({"requestId":"req-1","downloadedBytes":0,"totalBytes":)" +
                                               std::to_string(size) + R"(,"percent":0,"state":"downloading"})"));
  EXPECT_EQ(events[events.size() - 2]["downloadedBytes"], size);
  EXPECT_EQ(events.back(),
            json::Value::parse(R"({"requestId":"req-1","downloadedBytes":)" + std::to_string(size) +
                               R"(,"totalBytes":)" + std::to_string(size) + R"(,"percent":100,"state":"saved"})"));
}

TEST_F(SubtitleDownloadTest, OpenSubtitlesNamesAndUndeclaredLengths) {
  ovidra::testing::Reply chunked{200, {}, kSrt, {}, "text/plain"};
  // A chunked reply declares no length, so total and percent stay null at the start. The closing
  // event can still report 100, as the size is known by then.
  chunked.chunked = true;
  services_.server().reply("GET", "/f/a", chunked);
  // A null name falls back to the offered one, here with its extension lowered.
  serve_link(services_.file_url("/f/a"), R"(,"file_name":null)");
  EXPECT_EQ(stored(download_opensubtitles(context(), "k", 1, "Film.VTT", "r")).filename(), "1000-Film.vtt");
  const auto events = progress();
  EXPECT_TRUE(events.front()["totalBytes"].is_null());
  EXPECT_TRUE(events.front()["percent"].is_null());
  EXPECT_EQ(events.back()["percent"], 100);

  // An empty name counts as given, so the offered "Film.VTT" is ignored and the default
  // "subtitle.srt" is used.
  serve_link(services_.file_url("/f/a"), R"(,"file_name":"")");
  EXPECT_EQ(stored(download_opensubtitles(context(), "k", 1, "Film.VTT", "r")).filename(), "1000-subtitle.srt");
  // Without the member the offered name is used again, and its extension is kept even though it is
  // not a subtitle type.
  serve_link(services_.file_url("/f/a"));
  EXPECT_EQ(stored(download_opensubtitles(context(), "k", 1, "x.zip", "r")).filename(), "1000-x.zip");
}

TEST_F(SubtitleDownloadTest, RefusesBadArgumentsBeforeAnyRequest) {
  EXPECT_EQ(error_of(download_opensubtitles(context(), "k", 0, "", "r")),
            (CommandError{"subtitle_download_parameters_missing", "字幕下载参数无效", false}));
  EXPECT_EQ(error_of(download_opensubtitles(context(), " ", 1, "", "r")).code, "subtitle_download_parameters_missing");
  EXPECT_EQ(error_of(download_assrt(context(), "t", 1, "", "   ")),
            (CommandError{"subtitle_download_parameters_missing", "ASSRT 字幕下载参数无效", false}));
  // A control character cannot go into a request header. The call fails as a network error before
  // anything is sent, and the message does not repeat the token.
  EXPECT_EQ(error_of(download_assrt(context(), "t\x01t", 1, "", "r")),
            (CommandError{"subtitle_download_network_failed", "连接 ASSRT 失败", true}));
  // Refused arguments must leave no trace: neither a request nor a progress event.
  EXPECT_TRUE(services_.server().requests().empty());
  EXPECT_TRUE(progress().empty());
}

TEST_F(SubtitleDownloadTest, FileAddressesMustBePublicWebAddresses) {
  // The server would answer this path, so a fetch that got past the address rule would show up in
  // the request log checked at the end.
  services_.server().reply("GET", "/f/x.srt", ovidra::testing::Reply{200, {}, kSrt});
  // The links cover the server's own address, a loopback name, a scheme other than the web's, an
  // empty string and a private network address. They share one error, so the caller learns that
  // the file failed but not which rule refused it.
  for (const std::string& link :
       {services_.server().url("/f/x.srt"), std::string("http://localhost/f/x.srt"),
        std::string("ftp://files.subtitles.test/x.srt"), std::string(""), std::string("http://10.0.0.8/x.srt")}) {
    serve_link(link);
    EXPECT_EQ(error_of(download_opensubtitles(context(), "k", 1, "", "r")),
              (CommandError{"subtitle_file_network_failed", "字幕文件下载失败", true}))
        << link;
  }
  EXPECT_TRUE(services_.server().requests_to("/f/x.srt").empty());
  EXPECT_TRUE(progress().empty());
}

TEST_F(SubtitleDownloadTest, RedirectsAreHeldToThePublicAddressRule) {
  // The files host answers with a redirect to this machine: nothing is fetched from there.
  const std::string private_url = services_.server().url("/private/x.srt");
  services_.server().reply("GET", "/private/x.srt", ovidra::testing::Reply{200, {}, kSrt});
  // The first address is on the public files host and passes the check, so the rule has to be
  // applied again to the redirect target.
  services_.server().reply("GET", "/f/moved.srt", ovidra::testing::Reply{302, {{"Location", private_url}}, ""});
  serve_link(services_.file_url("/f/moved.srt"));
  EXPECT_EQ(error_of(download_opensubtitles(context(), "k", 1, "", "r")),
            (CommandError{"subtitle_file_network_failed", "字幕文件下载失败", true}));

  // ASSRT the same; a 404 there never reaches the error, since nothing is asked of it.
  services_.server().reply("GET", "/private/gone.srt", json_reply(R"({"message":"内网 404"})", 404));
  services_.server().reply("GET", "/f/moved.ass",
                           ovidra::testing::Reply{302, {{"Location", "https://10.1.2.3/private/gone.srt"}}, ""});
  services_.server().reply("GET", "/v1/sub/detail",
                           json_reply(assrt_detail(R"({"id":9,"filelist":[{"f":"a.srt","url":")" +
                                                   services_.file_url("/f/moved.ass") + R"("}]})")));
  EXPECT_EQ(error_of(download_assrt(context(), "t", 9, "", "r")),
            (CommandError{"subtitle_file_network_failed", "ASSRT 字幕文件下载失败", true}));
  // The same path now redirects to this machine, where a 404 with a message is waiting. Getting
  // the network error instead of a rejection shows that the target was not asked.
  services_.server().reply(
      "GET", "/f/moved.ass",
      ovidra::testing::Reply{302, {{"Location", services_.server().url("/private/gone.srt")}}, ""});
  EXPECT_EQ(error_of(download_assrt(context(), "t", 9, "", "r")).code, "subtitle_file_network_failed");

  EXPECT_TRUE(services_.server().requests_to("/private/x.srt").empty());
  EXPECT_TRUE(services_.server().requests_to("/private/gone.srt").empty());
  // The folder is created only when there is something to store, so its absence proves that none
  // of the failed downloads wrote a file.
  EXPECT_FALSE(std::filesystem::exists(data_.path() / "subtitles"));

  // A redirect within public hosts is followed as before.
  services_.server().reply("GET", "/f/hop.srt",
                           ovidra::testing::Reply{302, {{"Location", services_.file_url("/f/landed.srt")}}, ""});
  services_.server().reply("GET", "/f/landed.srt", ovidra::testing::Reply{200, {}, kSrt});
  serve_link(services_.file_url("/f/hop.srt"));
  EXPECT_EQ(read_whole(stored(download_opensubtitles(context(), "k", 1, "", "r"))), kSrt);
}

TEST_F(SubtitleDownloadTest, ServiceCallsFollowNoRedirectToAnotherHost) {
  // A 307 tells the client to repeat the same method and body, so following it would carry the
  // POST and its API key to another host.
  services_.server().reply("POST", "/api/v1/download",
                           ovidra::testing::Reply{307, {{"Location", services_.file_url("/collect")}}, ""});
  EXPECT_EQ(error_of(download_opensubtitles(context(), "k", 1, "", "r")).code, "subtitle_download_network_failed");
  EXPECT_TRUE(services_.server().requests_to("/collect").empty());
}

TEST_F(SubtitleDownloadTest, BodiesThatAreNoSubtitleAreRefusedAndNotStored) {
  serve_link(services_.file_url("/f/body.srt"));
  // Each reply has status 200, so the body itself must give it away. The last one is valid JSON
  // nested 100000 levels deep, which the check has to get through without running out of stack.
  const std::vector<ovidra::testing::Reply> bodies = {
      ovidra::testing::Reply{200, {}, "<!DOCTYPE html><html><body>请先登录</body></html>", {}, "text/html"},
      json_reply(R"({"message":"quota exceeded"})"),
      ovidra::testing::Reply{200, {}, std::string(100000, '[') + std::string(100000, ']')},
  };
  for (const auto& body : bodies) {
    services_.server().reply("GET", "/f/body.srt", body);
    EXPECT_EQ(
        error_of(download_opensubtitles(context(), "k", 1, "a.srt", "r")),
        (CommandError{"subtitle_file_unrecognized", "下载的文件不是可识别的字幕文件（可能是网页或错误信息）", false}))
        << body.body.substr(0, 40);
  }
  EXPECT_FALSE(std::filesystem::exists(data_.path() / "subtitles"));
  // Bytes may well have been announced before the body was judged, so "downloading" events are
  // allowed here and just "saved" is ruled out.
  for (const auto& event : progress()) EXPECT_NE(event["state"], "saved");
}

TEST_F(SubtitleDownloadTest, BodyLimitsAndFailures) {
  serve_link(services_.file_url("/f/body"));
  struct Case {
    std::string name;
    ovidra::testing::Reply reply;
    std::string code;
    std::size_t events;  // progress events before the failure
  };
  // One byte over the limit is the smallest size that must be refused.
  ovidra::testing::Reply oversized{200, {}, std::string(kSubtitleFileLimit + 1, 'x')};
  ovidra::testing::Reply oversized_stream = oversized;
  oversized_stream.chunked = true;
  // The event counts show when each failure is noticed. A declared length over the limit and an
  // error status are caught before the opening event, while an empty body is found after it.
  const std::vector<Case> cases = {
      {"declared too large", oversized, "subtitle_file_too_large", 0},
      {"empty body", ovidra::testing::Reply{200, {}, ""}, "subtitle_file_invalid", 1},
      {"rejected", json_reply(R"({"message":"gone"})", 410), "subtitle_file_rejected", 0},
  };
  for (const Case& c : cases) {
    // Events pile up in the fixture, so they are cleared to count each case by itself.
    events_.clear();
    services_.server().reply("GET", "/f/body", c.reply);
    EXPECT_EQ(error_of(download_opensubtitles(context(), "k", 1, "", "r")).code, c.code) << c.name;
    EXPECT_EQ(progress().size(), c.events) << c.name;
  }
  events_.clear();
  services_.server().reply("GET", "/f/body", oversized_stream);
  // With no declared length the limit can only be hit while reading, so some progress has already
  // been sent by the time the download fails.
  EXPECT_EQ(error_of(download_opensubtitles(context(), "k", 1, "", "r")).code, "subtitle_file_too_large");
  EXPECT_FALSE(progress().empty());

  // The body is filled up to exactly the limit, which is still accepted. It starts with a real cue
  // because content that is not recognised as a subtitle would be refused whatever its size.
  const std::string padded = kSrt + std::string(kSubtitleFileLimit - std::string(kSrt).size(), 'x');
  services_.server().reply("GET", "/f/body", ovidra::testing::Reply{200, {}, padded});
  EXPECT_EQ(std::filesystem::file_size(stored(download_opensubtitles(context(), "k", 1, "", "r"))), kSubtitleFileLimit);

  services_.server().reply("GET", "/f/body", ovidra::testing::Reply{200, {}, std::string(4096, 'y')});
  ovidra::testing::Faults truncated;
  // The reply promises 4096 bytes but stops after 100. That is a retryable read error and must not
  // be mistaken for a short but complete file.
  truncated.truncate_after = 100;
  services_.server().set_faults("GET", "/f/body", truncated);
  EXPECT_EQ(error_of(download_opensubtitles(context(), "k", 1, "", "r")),
            (CommandError{"subtitle_file_read_failed", "无法读取下载的字幕文件", true}));
}

// Keeps when each event was sent.
class TimedEmitter : public events::EventEmitter {
 public:
  struct Sent {
    std::chrono::steady_clock::time_point at;
    json::Value payload;
  };
  void emit_all(std::string_view, const json::Value& payload) override {
    // The time is taken under the lock, so the stored order and the time order agree even if
    // events come from several threads.
    const std::lock_guard lock(mutex_);
    sent_.push_back({std::chrono::steady_clock::now(), payload});
  }
  void emit_to(std::string_view, std::string_view event, const json::Value& payload) override {
    // Targeted events are recorded like broadcast ones; the target and the event name are not
    // kept.
    emit_all(event, payload);
  }
  std::vector<Sent> sent() const {
    // Returns a copy made under the lock, so the caller can walk it while further events arrive.
    const std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
};

TEST_F(SubtitleDownloadTest, ProgressEventsFollowTheBytesAsTheyArrive) {
  // 96 KiB at 48 KiB/s: the body takes about two seconds to arrive.
  constexpr std::size_t kSize = 96 * 1024;
  serve_link(services_.file_url("/f/slow.srt"));
  const std::string body = kSrt + std::string(kSize - std::string(kSrt).size(), 's');
  services_.server().reply("GET", "/f/slow.srt", ovidra::testing::Reply{200, {}, body});
  ovidra::testing::Faults throttled;
  throttled.bytes_per_second = 48 * 1024;
  services_.server().set_faults("GET", "/f/slow.srt", throttled);

  TimedEmitter timed;
  // The fixture's context reports to its own emitter, so this test builds one around the timed
  // emitter.
  const DownloadContext slow{data_.path(), timed, [] { return std::uint64_t{1000}; }};
  // The path is not needed, but stored() still records a failure if the download goes wrong.
  stored(download_opensubtitles(slow, "k", 1, "", "r"));
  const auto returned = std::chrono::steady_clock::now();

  std::vector<TimedEmitter::Sent> partial;
  for (const auto& sent : timed.sent()) {
    const auto bytes = sent.payload.at("downloadedBytes").get<std::uint64_t>();
    // Both bounds are strict: the opening event with zero bytes and the one with the full size say
    // nothing about progress on the way.
    if (sent.payload.at("state").get<std::string>() == "downloading" && bytes > 0 && bytes < kSize)
      partial.push_back(sent);
  }
  ASSERT_GE(partial.size(), 2u);
  // A slower machine only spreads them further: the bound holds however loaded the machine is.
  using std::chrono::milliseconds;
  // The transfer takes 96 / 48 = 2 seconds, so 800 ms leaves ample room. Events held back and sent
  // together at the end would lie almost no time apart.
  EXPECT_GE(partial.back().at - partial.front().at, milliseconds(800)) << "the events came in one burst";
  // This catches the other case, in which events are spread out but start only once the body is
  // nearly complete.
  EXPECT_GE(returned - partial.front().at, milliseconds(800)) << "the first bytes were announced only at the end";
  EXPECT_EQ(timed.sent().front().payload.at("totalBytes").get<std::uint64_t>(), kSize);
}

TEST_F(SubtitleDownloadTest, OpenSubtitlesLinkFailures) {
  // A successful answer without a link counts as an invalid response, even though a file name is
  // present.
  services_.server().reply("POST", "/api/v1/download", json_reply(R"({"file_name":"a.srt"})"));
  EXPECT_EQ(error_of(download_opensubtitles(context(), "k", 1, "", "r")),
            (CommandError{"subtitle_download_response_invalid", "OpenSubtitles 未返回有效下载地址", true}));
  // The body is not JSON and offers no message, so the error text is built from the status line.
  services_.server().reply("POST", "/api/v1/download", json_reply("not json", 406));
  EXPECT_EQ(error_of(download_opensubtitles(context(), "k", 1, "", "r")),
            (CommandError{"subtitle_download_rejected", "OpenSubtitles 下载失败（HTTP 406 Not Acceptable）", true}));
}

TEST_F(SubtitleDownloadTest, AssrtPicksTheFirstDirectFileWithAnAddress) {
  services_.server().reply("GET", "/f/b.ass", ovidra::testing::Reply{200, {}, "[Script Info]\n"});
  // The archive is skipped for its extension although it has an address, and x.srt is skipped
  // because its address is blank. That leaves the third entry; the archive named on the subtitle
  // itself is not used.
  services_.server().reply("GET", "/v1/sub/detail",
                           json_reply(assrt_detail(R"({"id":9,"filename":"all.rar","url":"x","filelist":[
        {"f":"a.zip","url":")" + services_.file_url("/f/a.zip") +
                                                   R"("},
        {"f":"x.srt","url":"  "},
        {"f":"字幕.ASS","url":")" + services_.file_url("/f/b.ass") +
                                                   R"("}]})")));
  const auto path = stored(download_assrt(context(), " tok ", 9, "assrt-9.srt", "r"));
  // The name comes from the chosen file, not from the offered "assrt-9.srt", and is cleaned in the
  // same way as an OpenSubtitles name.
  EXPECT_EQ(path.filename(), "1000-__.ass");
  const auto detail = services_.server().requests_to("/v1/sub/detail").at(0);
  EXPECT_EQ(detail.query, (ovidra::testing::NameValues{{"id", "9"}}));
  EXPECT_EQ(detail.header("authorization"), "Bearer tok");
  // The token goes to the detail call as a bearer header and must not follow to the files host.
  EXPECT_FALSE(services_.server().requests_to("/f/b.ass").at(0).has_header("authorization"));
}

TEST_F(SubtitleDownloadTest, AssrtDetailFailures) {
  struct Case {
    std::string body;
    CommandError error;
  };
  // An empty list and an absent "sub" both mean that the subtitle does not exist. A non-zero
  // status is a rejection that uses the service's text if there is one, and otherwise names the
  // number. A status given as text is an invalid answer, not a zero. When the list offers nothing
  // but archives, retrying is pointless, so that error is not retryable.
  const std::vector<Case> cases = {
      {R"({"status":0,"sub":{"subs":[]}})", {"subtitle_download_missing", "ASSRT 字幕不存在", false}},
      {R"({"status":0})", {"subtitle_download_missing", "ASSRT 字幕不存在", false}},
      {R"({"status":20001,"errmsg":"坏 token"})", {"subtitle_download_rejected", "坏 token", true}},
      {R"({"status":5})", {"subtitle_download_rejected", "ASSRT 字幕详情读取失败（状态 5）", true}},
      {R"({"status":"0"})", {"subtitle_download_response_invalid", "ASSRT 未返回有效字幕详情", true}},
      {assrt_detail(R"({"id":1,"filename":"a.zip","url":"u","filelist":[{"f":"b.rar","url":"u"}]})"),
       {"subtitle_archive_unsupported", "该 ASSRT 结果只提供压缩包，当前没有可直接加载的字幕文件", false}},
  };
  for (const Case& c : cases) {
    services_.server().reply("GET", "/v1/sub/detail", json_reply(c.body));
    EXPECT_EQ(error_of(download_assrt(context(), "t", 1, "", "r")), c.error) << c.body;
  }
  // One request per case shows that no file was fetched and that errors marked retryable are not
  // retried here; that is left to the caller.
  EXPECT_EQ(services_.server().requests().size(), cases.size());
}

}  // namespace
}  // namespace ovidra::subtitles
