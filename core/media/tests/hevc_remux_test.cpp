// ovra_remux_hevc_mp4_for_native_playback on generated 'hev1' files, with ffprobe and ffmpeg as
// the oracles for the sample entry, the packets and the decoded pictures, and a box walk for the
// layout and the rebuilt hvcC.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/include/ovidra_core.h"
#include "core/media/tests/hevc_media.h"
#include "testing/http/fake_server.h"
#include "testing/paths/build_paths.h"

namespace ovra::media::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Returns all that a shell command prints on standard output. A command that can't be started
// gives an empty string and the exit status is dropped, so callers must judge by the text alone.
std::string run(const std::string& command) {
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// The output has no section wrappers, just one key=value line for each entry, each ended by a
// newline. That lets tests compare the entire text.
std::string probe(const std::string& path, const std::string& entries) {
    return run(std::string(OVIDRA_FFPROBE_CLI) + " -v error -select_streams v:0 -show_entries " + entries +
               " -of default=noprint_wrappers=1 '" + path + "'");
}

// framemd5 of the video packets (copy) or of the decoded pictures, without the header lines.
std::string framemd5(const std::string& path, bool decode) {
    // With "-c copy" the compressed packets are hashed as they are stored. Without it ffmpeg
    // decodes first and the hashes are those of the pictures.
    const std::string out = run(std::string(OVIDRA_FFMPEG_CLI) + " -v error -i '" + path + "' -map 0:v " +
                                (decode ? "" : "-c copy ") + "-f framemd5 -");
    std::string body;
    size_t at = 0;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        // The + 1 keeps the newline in the line, so counting '\n' in the result counts packets or
        // pictures.
        const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
        if (!line.empty() && line[0] != '#') body += line;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return body;
}

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Box sizes and NAL unit lengths are stored with the highest byte first.
uint32_t be32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
// A box starts with its 32-bit size, so the four letters of the type begin at byte 4.
bool is(const Bytes& b, size_t at, const char* type) { return std::equal(type, type + 4, b.begin() + long(at + 4)); }

// Offset of the first box of a type among the boxes in [begin, end); npos when none.
size_t find_box(const Bytes& b, size_t begin, size_t end, const char* type) {
    // Each step is the box's own size. The special sizes 0 (up to the end of the file) and 1 (a
    // 64-bit size follows) are below 8 and end the walk. Without that check, a size of 0 would
    // loop forever.
    for (size_t at = begin; at + 8 <= end && be32(b, at) >= 8; at += be32(b, at))
        if (is(b, at, type)) return at;
    return std::string::npos;
}

// The top-level box types in file order.
std::vector<std::string> top_level(const Bytes& b) {
    std::vector<std::string> types;
    // Stops at the same special sizes as find_box, so a box that uses one isn't listed, and
    // neither is what follows it.
    for (size_t at = 0; at + 8 <= b.size() && be32(b, at) >= 8; at += be32(b, at))
        types.emplace_back(reinterpret_cast<const char*>(&b[at + 4]), 4);
    return types;
}

// The payload of the hvcC of the first track's 'hvc1' entry.
Bytes hvc1_record(const Bytes& b) {
    // Walks down from moov to the sample description, then into its first entry. An empty result
    // means that a box on the way is missing or that the entry isn't 'hvc1'.
    size_t at = find_box(b, 0, b.size(), "moov");
    for (const char* type : {"trak", "mdia", "minf", "stbl", "stsd"}) {
        if (at == std::string::npos) return {};
        // Children start after the parent's 8-byte header. find_box takes the first match at each
        // level, which is why the record is that of the first track.
        const size_t inner = at + 8;
        at = find_box(b, inner, at + be32(b, at), type);
    }
    if (at == std::string::npos) return {};
    // stsd has 8 bytes of header, 4 of version and flags and 4 of entry count before its first
    // entry.
    const size_t entry = at + 16;
    if (!is(b, entry, "hvc1")) return {};
    // A visual sample entry has 78 bytes of fixed fields after its 8-byte header, so its child
    // boxes start at byte 86.
    const size_t hvcc = find_box(b, entry + 8 + 78, entry + be32(b, entry), "hvcC");
    if (hvcc == std::string::npos) return {};
    return Bytes(b.begin() + long(hvcc + 8), b.begin() + long(hvcc + be32(b, hvcc)));
}

// Sizes of the first VPS, SPS and PPS of the input's first video packet (4-byte lengths).
std::vector<int> first_param_set_sizes(const std::string& path) {
    OpenInput input(path);
    // A size that stays 0 means that the packet held no parameter set of that type.
    std::vector<int> sizes(3, 0);
    AVPacket* packet = av_packet_alloc();
    // Leaves the loop with the first video packet still referenced for the walk below. Packets of
    // other streams are released as they are passed.
    while (av_read_frame(input.format, packet) >= 0) {
        if (packet->stream_index == input.video()->index) break;
        av_packet_unref(packet);
    }
    // Requiring a byte beyond the 4-byte length ensures that the NAL header read below lies inside
    // the packet.
    for (int at = 0; at + 4 < packet->size;) {
        const int length = int(be32(Bytes(packet->data + at, packet->data + at + 4), 0));
        // The NAL type is the six bits below the top bit of the first header byte. For example,
        // 0x40 >> 1 gives 32 (VPS), 0x42 gives 33 (SPS) and 0x44 gives 34 (PPS).
        const int type = (packet->data[at + 4] >> 1) & 63;
        // Only the first of each type counts, so a repeated parameter set doesn't replace the size
        // already found.
        if (type >= 32 && type <= 34 && !sizes[size_t(type - 32)]) sizes[size_t(type - 32)] = length;
        at += 4 + length;
    }
    av_packet_free(&packet);
    return sizes;
}

class Remux : public ::testing::Test {
  protected:
    void SetUp() override {
        // The seed and the test name keep the directories of different tests apart.
        dir = fs::temp_directory_path() /
              ("ovidra_remux_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same seed may have left. An old out.mp4 would
        // make the remux refuse its output path.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(Remux, Hev1BecomesHvc1WithTheParameterSetsAndEveryPacketUnchanged) {
    const std::string in = hevc_media("hev1_inband.mp4");
    const std::string out = (dir / "out.mp4").string();
    ASSERT_EQ(ovra_remux_hevc_mp4_for_native_playback(in.c_str(), out.c_str(), nullptr), 0);

    const std::vector<int> sizes = first_param_set_sizes(in);
    // The product is above zero only when all three parameter sets were found.
    ASSERT_GT(sizes[0] * sizes[1] * sizes[2], 0);
    // The record has 23 fixed bytes, then an array for each type: one type byte, two of count and
    // two of length, then the NAL unit itself. Sizes of 24, 40 and 7 would give 23 + 29 + 45 + 12
    // = 109.
    const int record_size = 23 + (5 + sizes[0]) + (5 + sizes[1]) + (5 + sizes[2]);
    EXPECT_EQ(probe(out, "stream=codec_tag_string,extradata_size"),
              "codec_tag_string=hvc1\nextradata_size=" + std::to_string(record_size) + "\n");

    const Bytes file = read_file(out);
    const std::vector<std::string> boxes = top_level(file);
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(moov, boxes.end());
    ASSERT_NE(mdat, boxes.end());
    // The index has to come before the media data. Both iterators point into the same vector, so
    // comparing them compares file order.
    EXPECT_LT(moov, mdat);
    const Bytes record = hvc1_record(file);
    ASSERT_EQ(record.size(), size_t(record_size));
    // Byte 22 holds the number of arrays, and the first array starts right after it.
    EXPECT_EQ(record[22], 3);
    size_t at = 23;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The top bit says that the array is complete, and the low six bits are the NAL type. The
        // expected bytes are 0xA0, 0xA1 and 0xA2, for VPS, SPS and PPS in that order.
        EXPECT_EQ(record[at], 0x80 | (32 + i));
        // Each array holds exactly one NAL unit, which is why a single length follows the count.
        EXPECT_EQ(record[at + 1] << 8 | record[at + 2], 1);
        EXPECT_EQ(record[at + 3] << 8 | record[at + 4], sizes[size_t(i)]);
        at += 5 + size_t(record[at + 3] << 8 | record[at + 4]);
    }

    const std::string packets = framemd5(in, false);
    // The count guards the comparison below: if ffmpeg failed on both files, two empty strings
    // would be equal.
    EXPECT_EQ(std::count(packets.begin(), packets.end(), '\n'), 12);
    // Each framemd5 line also has the timestamps, duration and size, so equal text means that
    // timing was kept as well as the bytes.
    EXPECT_EQ(framemd5(out, false), packets);
    const std::string pictures = framemd5(in, true);
    EXPECT_EQ(std::count(pictures.begin(), pictures.end(), '\n'), 12);
    EXPECT_EQ(framemd5(out, true), pictures);
}

TEST_F(Remux, AnOutputNameNoMuxerClaimsStillGivesAnMp4) {
    const std::string out = (dir / "out.unclaimed").string();
    ASSERT_EQ(ovra_remux_hevc_mp4_for_native_playback(hevc_media("hev1_inband.mp4").c_str(), out.c_str(), nullptr), 0);
    // ffprobe reports a comma-separated list of format names for this family of containers, so the
    // test searches for "mp4" instead of comparing the whole value.
    EXPECT_NE(
        run(std::string(OVIDRA_FFPROBE_CLI) + " -v error -show_entries format=format_name -of csv=p=0 '" + out + "'")
            .find("mp4"),
        std::string::npos);
    EXPECT_EQ(probe(out, "stream=codec_tag_string"), "codec_tag_string=hvc1\n");
}

// The core's "NativeRemux" lines while it lives.
class RemuxLog {
  public:
    RemuxLog() {
        ovra_set_log_callback(
            [](int32_t, const char* tag, const char* message, void* self) {
                // Other parts of the core log through the same callback, so lines with another tag
                // are dropped.
                if (std::string_view(tag) != "NativeRemux") return;
                auto* log = static_cast<RemuxLog*>(self);
                // Lines arrive on the log's dispatch thread while the test thread may be reading
                // them in has().
                std::lock_guard<std::mutex> lock(log->mutex_);
                log->lines_.emplace_back(message);
            },
            this);
    }
    // Unregisters before the members are destroyed, since the callback holds a raw pointer to this
    // object.
    ~RemuxLog() { ovra_set_log_callback(nullptr, nullptr); }
    bool has(const std::string& line) {
        // The flush must come before the lock. The callback takes the same mutex, so flushing
        // while holding it would leave both sides waiting.
        ovra_log_dispatch_flush();
        std::lock_guard<std::mutex> lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_F(Remux, RefusalsAndFailuresLeaveNoOutput) {
    // The result tells the causes apart: -9 for HEVC input that needs no rewrite or can't have
    // one, -3 for no HEVC video, -2 for an input that doesn't open and -1 for a bad argument. The
    // tag 0x31637668 in the first message is 'hvc1' with its first letter in the lowest byte.
    const struct {
        const char* name;
        std::string input;
        int32_t result;
        const char* logged;  // nullptr: not checked
    } cases[] = {
        {"an hvc1 input", hevc_media("hvc1_inband.mp4"), -9,
         "normalize unsupported: sample entry is not hev1 (codec_tag=0x31637668)"},
        {"arrays present", hevc_media("hev1_arrays.mp4"), -9, "normalize unsupported: hvcC arrays already present=4"},
        {"H.264", ovidra::testing::build_path(OVIDRA_FIXTURE_DIR) + "/h264_aac.mp4", -3,
         "normalize unsupported: no HEVC video stream"},
        {"a missing input", (dir / "missing.mp4").string(), -2, nullptr},
        {"an empty input", "", -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new log for each case keeps a line of an earlier case from satisfying this one.
        RemuxLog log;
        // All cases share this path, so a file left by one would also make the next fail with -1,
        // as an existing output is refused.
        const fs::path out = dir / "out.mp4";
        EXPECT_EQ(ovra_remux_hevc_mp4_for_native_playback(c.input.c_str(), out.c_str(), nullptr), c.result);
        EXPECT_FALSE(fs::exists(out));
        if (c.logged) {
            EXPECT_TRUE(log.has(c.logged)) << c.logged;
        }
    }
    // The parent directory doesn't exist, so the input opens but the output can't be created.
    const fs::path unwritable = dir / "missing" / "out.mp4";
    EXPECT_EQ(
        ovra_remux_hevc_mp4_for_native_playback(hevc_media("hev1_inband.mp4").c_str(), unwritable.c_str(), nullptr),
        -7);
    EXPECT_FALSE(fs::exists(unwritable));
    EXPECT_EQ(ovra_remux_hevc_mp4_for_native_playback(nullptr, (dir / "x.mp4").c_str(), nullptr), -1);
    EXPECT_EQ(ovra_remux_hevc_mp4_for_native_playback(hevc_media("hev1_inband.mp4").c_str(), nullptr, nullptr), -1);
    EXPECT_EQ(ovra_remux_hevc_mp4_for_native_playback(hevc_media("hev1_inband.mp4").c_str(), "", nullptr), -1);
}

// A file cut short still lists every sample in its index: the copy that ends early is a failure
// and leaves no output behind.
TEST_F(Remux, ATruncatedInputFailsAndLeavesNoOutput) {
    const std::string in = hevc_media("hev1_inband_truncated.mp4");
    const fs::path out = dir / "out.mp4";
    // The result is -7 and not -2 because the input itself opens, and the failure comes later,
    // during the copy.
    EXPECT_EQ(ovra_remux_hevc_mp4_for_native_playback(in.c_str(), out.c_str(), nullptr), -7);
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(Remux, AnExistingOutputIsRefusedAndLeftAlone) {
    const fs::path out = dir / "existing.mp4";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the remux looks at the path.
    std::ofstream(out) << "keep me";
    const FfiCoreConfig config = ovra_config_default();
    EXPECT_EQ(ovra_remux_hevc_mp4_for_native_playback(hevc_media("hev1_inband.mp4").c_str(), out.c_str(), &config), -1);
    const Bytes kept = read_file(out);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep me");
}

// A remote input is opened with the player's HTTP settings: every request carries the configured
// user agent, cookie and extra header.
TEST_F(Remux, ARemoteInputIsFetchedWithThePlayersHttpSettings) {
    ovidra::testing::FakeServer server;
    server.serve_file("/media/in.mp4", hevc_media("hev1_inband.mp4"));
    FfiCoreConfig config = ovra_config_default();
    config.user_agent = "OvidraTest/1.0";
    config.cookies = "session=abc; path=/";
    config.http_headers = "X-Lease: lease-7\r\n";
    const fs::path out = dir / "out.mp4";
    ASSERT_EQ(ovra_remux_hevc_mp4_for_native_playback(server.url("/media/in.mp4").c_str(), out.c_str(), &config), 0);
    EXPECT_EQ(probe(out.string(), "stream=codec_tag_string"), "codec_tag_string=hvc1\n");
    const auto requests = server.requests_to("/media/in.mp4");
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests) {
        EXPECT_EQ(r.header("User-Agent"), "OvidraTest/1.0");
        // Only the name and value pair is looked for, since the configured string also carries a
        // path attribute.
        EXPECT_NE(r.header("Cookie").find("session=abc"), std::string::npos);
        EXPECT_EQ(r.header("X-Lease"), "lease-7");
    }
}

// A server that never answers is given up on after the player's 30 s I/O timeout (no reconnects
// configured, so one timeout bounds it): the remux fails as an input that cannot be opened and
// leaves no output.
TEST_F(Remux, AStalledServerIsBoundedByTheIoTimeout) {
    ovidra::testing::FakeServer server(ovidra::testing::FakeServer::Options{nullptr, std::chrono::seconds{120}});
    server.serve_file("/media/in.mp4", hevc_media("hev1_inband.mp4"));
    ovidra::testing::Faults stall;
    stall.stall = ovidra::testing::Faults::Stall::kBeforeHeaders;
    server.set_faults("GET", "/media/in.mp4", stall);
    FfiCoreConfig config = ovra_config_default();
    config.reconnect_retries = 0;
    const fs::path out = dir / "out.mp4";
    const std::string url = server.url("/media/in.mp4");
    const auto started = std::chrono::steady_clock::now();
    // Runs on its own thread so that the test can stop waiting. The lambda borrows url, out and
    // config, which stay alive because get() below waits for it to finish.
    auto remux = std::async(std::launch::async,
                            [&] { return ovra_remux_hevc_mp4_for_native_playback(url.c_str(), out.c_str(), &config); });
    // Well past the timeout; an unbounded open would still be waiting then.
    const bool ended = remux.wait_for(std::chrono::seconds{75}) == std::future_status::ready;
    // Stopping the server breaks the stalled connection. Otherwise get() could block for as long
    // as the open does.
    if (!ended) server.stop();
    EXPECT_TRUE(ended);
    EXPECT_EQ(remux.get(), -2);
    // An open that fails at once would also return -2, so the lower bound shows that the timeout
    // was really waited for. One second of slack allows for timer differences.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds{29});
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace ovra::media::testing
