// External subtitle files on a real playing player, through the public C API.
#include <gtest/gtest.h>

#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/host/hosted_player.h"
#include "testing/paths/build_paths.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

using namespace std::chrono_literals;
using ovidra::testing::HostedPlayer;
using ovidra::testing::SubtitleRecord;
using ovidra::testing::test_config;

// Loads subtitle files into a playing player and checks the cues, track lists and error codes that
// come back. Helpers build the input: text constants, a DVD track made with libavcodec, and
// re-encoded copies of the same cues. The test fixture writes the files, then opens a medium with
// two embedded subtitle streams, so the first loaded asset is track 2 while its id is 1. Most
// tests then load, select, wait for the host to record cues, and compare them. Recorded cues pile
// up over a player's life, so waits count totals, not new arrivals.
std::string subtitled_media() { return ovidra::testing::build_path(OVIDRA_FIXTURE_DIR) + "/h264_aac_subs.mkv"; }

constexpr const char* kSrt =
    "1\n00:00:01,500 --> 00:00:03,000\n外挂第一句\n\n2\n00:00:04,000 --> 00:00:06,250\nSecond <i>line</i>\n";
// The header up to the first "Dialogue:" is reused by ass_of, so that word must not appear earlier
// in the text. The event carries bold overrides and a \N break: the expected cue text has the
// overrides removed and \N turned into a newline.
constexpr const char* kAss =
    "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:02.00,0:00:04.50,Default,,0,0,0,,{\\b1}粗体{\\b0}\\N第二行\n";

// A DVD subtitle track in Matroska, encoded by libavcodec (the ffmpeg CLI cannot turn text into
// bitmaps): one 200 x 40 cue from 1 s to 3 s at (220, 300), its left half opaque white, its right
// half half-transparent red, on a transparent frame of 4 pixels.
void write_dvd_subtitle_file(const std::string& path) {
    constexpr int kWidth = 200;
    constexpr int kHeight = 40;
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE);
    ASSERT_NE(encoder, nullptr);
    // Each ASSERT below returns from this function at once, so the contexts sit in smart pointers
    // that free them on every exit. The FFmpeg function wants a pointer to the pointer, hence the
    // lambda around it.
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> codec(
        avcodec_alloc_context3(encoder), [](AVCodecContext* c) { avcodec_free_context(&c); });
    codec->time_base = {1, 1000};
    // The coordinate space of the rectangle below, which ends at x = 420 and y = 340 and so fits
    // inside it.
    codec->width = 640;
    codec->height = 360;
    // Opening comes before the parameters are copied to the stream, so that what the encoder sets
    // up while opening, such as its extradata, reaches the file header.
    ASSERT_GE(avcodec_open2(codec.get(), encoder, nullptr), 0);

    AVFormatContext* out = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&out, nullptr, "matroska", path.c_str()), 0);
    // Freeing the format context does not close the output file, so that is done first. Before
    // avio_open has run, pb is null and the close does nothing.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> format(out, [](AVFormatContext* f) {
        avio_closep(&f->pb);
        avformat_free_context(f);
    });
    AVStream* stream = avformat_new_stream(out, nullptr);
    ASSERT_GE(avcodec_parameters_from_context(stream->codecpar, codec.get()), 0);
    // Only a request: the muxer may pick another time base while writing the header, which is why
    // the packet is rescaled from milliseconds before it is written.
    stream->time_base = {1, 1000};
    ASSERT_GE(avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(out, nullptr), 0);

    // Index 0 everywhere makes the transparent frame. The loops then fill x = 4 to 99 with index 1
    // and x = 100 to 195 with index 2, in rows 4 to 35.
    std::vector<uint8_t> indexes(kWidth * kHeight, 0);
    for (int y = 4; y < kHeight - 4; ++y) {
        for (int x = 4; x < kWidth - 4; ++x) indexes[y * kWidth + x] = x < kWidth / 2 ? 1 : 2;
    }
    // Entries are 0xAARRGGBB: index 1 is opaque white, index 2 is red with alpha 0x80. The fourth
    // of the rectangle's four colours is zero like the rest of the array, and no pixel uses it.
    uint32_t palette[AVPALETTE_COUNT] = {0x00000000, 0xFFFFFFFF, 0x80FF0000};
    AVSubtitleRect rect{};
    rect.type = SUBTITLE_BITMAP;
    rect.x = 220;
    rect.y = 300;
    rect.w = kWidth;
    rect.h = kHeight;
    rect.nb_colors = 4;
    rect.data[0] = indexes.data();
    rect.linesize[0] = kWidth;
    rect.data[1] = reinterpret_cast<uint8_t*>(palette);
    AVSubtitleRect* rects[] = {&rect};
    AVSubtitle subtitle{};
    // Milliseconds after pts. The start offset stays 0 from the initialisation, so the cue runs
    // from 1 s to 3 s.
    subtitle.end_display_time = 2000;
    subtitle.num_rects = 1;
    subtitle.rects = rects;
    // In microseconds, unlike the packet's pts below, which gives the same moment as 1000 ms.
    subtitle.pts = 1 * AV_TIME_BASE;
    std::vector<uint8_t> encoded(1 << 16);
    const int size = avcodec_encode_subtitle(codec.get(), encoded.data(), static_cast<int>(encoded.size()), &subtitle);
    ASSERT_GT(size, 0);

    AVPacket* packet = av_packet_alloc();
    ASSERT_GE(av_new_packet(packet, size), 0);
    std::memcpy(packet->data, encoded.data(), static_cast<size_t>(size));
    packet->pts = packet->dts = 1000;
    packet->duration = 2000;
    packet->stream_index = 0;
    av_packet_rescale_ts(packet, {1, 1000}, stream->time_base);
    // The result is kept and checked after av_packet_free, because a failing ASSERT would return
    // before the packet is freed. The write takes over the packet's data but not the AVPacket
    // itself, so the free is still needed.
    const int written = av_interleaved_write_frame(out, packet);
    av_packet_free(&packet);
    ASSERT_GE(written, 0);
    // Writes out what the muxer still buffers. The file itself is closed when the smart pointers
    // go out of scope, so it is complete by the time the caller goes on.
    ASSERT_GE(av_write_trailer(out), 0);
}

// Three cues in one language, as an SRT file's UTF-8 text.
struct Lines {
    const char* first;
    const char* second;
    const char* third;
};
constexpr Lines kSimplified{"你好，世界。这是第一条字幕。", "我们今天去公园散步，天气很好。", "请问火车站怎么走？"};
constexpr Lines kTraditional{"你好，世界。這是第一條字幕。", "我們今天去公園散步，天氣很好。", "請問火車站怎麼走？"};
constexpr Lines kJapanese{"こんにちは、世界。これは最初の字幕です。", "今日は公園を散歩しましょう。",
                          "駅はどこですか？"};
constexpr Lines kTurkish{"Günaydın, İstanbul'a hoş geldiniz.", "Çok teşekkür ederim, öğretmenim.",
                         "Işığı kapatır mısın? Ağaçların gölgesi."};

// UTF-8 with one stray byte at the end of the third cue, which shows as U+FFFD.
constexpr Lines kStray{"你好，世界。这是第一条字幕。", "我们今天去公园散步，天气很好。",
                       "请问火车站怎么走？\xEF\xBF\xBD"};

// The times match those in ass_of, so one set of checks serves both formats, for instance a third
// cue that starts at 7.0 s.
std::string srt_of(const Lines& lines) {
    return std::string("1\n00:00:01,000 --> 00:00:03,000\n") + lines.first + "\n\n2\n00:00:04,000 --> 00:00:06,000\n" +
           lines.second + "\n\n3\n00:00:07,000 --> 00:00:09,000\n" + lines.third + "\n";
}

// Copies kAss up to its first event, which keeps the style and the Format line the events depend
// on, then appends three events. The italic override before each line must not show up in the cue
// text, which is compared with the bare line.
std::string ass_of(const Lines& lines) {
    std::string text(kAss, std::strstr(kAss, "Dialogue:"));
    const std::pair<const char*, const char*> events[] = {{"0:00:01.00,0:00:03.00", lines.first},
                                                          {"0:00:04.00,0:00:06.00", lines.second},
                                                          {"0:00:07.00,0:00:09.00", lines.third}};
    for (const auto& [times, line] : events)
        text += std::string("Dialogue: 0,") + times + ",Default,,0,0,0,,{\\i1}" + line + "\n";
    return text;
}

// `utf8` in another encoding, by glibc's converter.
std::string encoded(const std::string& utf8, const char* encoding) {
    // Byte order is named in the encodings used here, such as UTF-16LE, and glibc then writes no
    // byte order mark. The callers put one in front where a case needs it.
    iconv_t cd = iconv_open(encoding, "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << encoding;
    // Four bytes of output per input byte is enough for the widest target: UTF-32 takes four bytes
    // for a character that has at least one byte in UTF-8.
    std::string out(utf8.size() * 4 + 16, '\0');
    // iconv takes a non-const input pointer but does not write through it.
    char* in = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size();
    char* next = out.data();
    size_t out_left = out.size();
    // Fails on a character the target encoding lacks, so each text must be paired with an encoding
    // that can hold it, such as kTurkish with ISO-8859-9.
    EXPECT_NE(iconv(cd, &in, &in_left, &next, &out_left), static_cast<size_t>(-1)) << encoding;
    iconv_close(cd);
    // out_left is the room not used, so the difference is the number of bytes written. Searching
    // for a terminator would not work, since UTF-16 and UTF-32 text contains zero bytes.
    out.resize(out.size() - out_left);
    return out;
}

// Every test gets its own folder and player, so asset ids start at 1 again and no cues are left
// from another test.
class ExternalSubtitles : public ::testing::Test {
  protected:
    void SetUp() override {
        ovidra::testing::write_test_file(folder / "外挂.srt", kSrt);
        ovidra::testing::write_test_file(folder / "styled.ass", kAss);
        // A cue with times but no text, which must count as a file without cues.
        ovidra::testing::write_test_file(folder / "empty.srt", "1\n00:00:01,000 --> 00:00:02,000\n\n");
        // An ASSERT inside the helper only leaves the helper. This wrapper makes its failure stop
        // SetUp too.
        ASSERT_NO_FATAL_FAILURE(write_dvd_subtitle_file(path("dvd.mkv")));
        // The medium has to be open before a test loads a subtitle: without one, loading gives
        // OVRA_ERR_INVALID.
        ASSERT_EQ(player.open(subtitled_media()), OVRA_OK);
        player.play();
    }

    std::string path(const char* name) const { return (folder / name).string(); }

    // Filters the host's whole record and keeps its order. A track that was selected twice has its
    // cues in the result twice.
    std::vector<SubtitleRecord> cues_of(int32_t track) {
        std::vector<SubtitleRecord> out;
        for (const auto& record : player.host().snapshot().subtitles) {
            if (record.track_index == track) out.push_back(record);
        }
        return out;
    }

    // Waits up to 10 s for at least `count` cues of the track in total, including those recorded
    // before the call. More cues also satisfy it, so callers that need an exact number check the
    // size of cues_of afterwards.
    bool wait_for_cues(int32_t track, std::size_t count) {
        return player.host().wait_until(
            [&](const auto& snapshot) {
                return std::count_if(snapshot.subtitles.begin(), snapshot.subtitles.end(),
                                     [&](const SubtitleRecord& r) { return r.track_index == track; }) >=
                       static_cast<std::ptrdiff_t>(count);
            },
            10s);
    }

    // Declared before the player, so it is destroyed after it and the files exist for as long as
    // the player does.
    ovidra::testing::TempFolder folder{"external-subtitles"};
    HostedPlayer player{test_config()};
};

TEST_F(ExternalSubtitles, SrtAndAssCuesReachTheHostAtTheirTimes) {
    int32_t srt = 0;
    int32_t ass = 0;
    ASSERT_EQ(ovra_load_external_subtitle(player.get(), path("外挂.srt").c_str(), nullptr, nullptr, &srt), OVRA_OK);
    ASSERT_EQ(ovra_load_external_subtitle(player.get(), path("styled.ass").c_str(), "eng", "样式", &ass), OVRA_OK);
    // Ids and track numbers are separate: ids 1 and 2 stand for tracks 2 and 3 here.
    EXPECT_EQ(srt, 1);
    EXPECT_EQ(ass, 2);

    // Two embedded subtitle streams come first: the assets are tracks 2 and 3.
    ASSERT_EQ(ovra_select_external_subtitle(player.get(), srt), OVRA_OK);
    ASSERT_TRUE(wait_for_cues(2, 2));
    const auto srt_cues = cues_of(2);
    ASSERT_EQ(srt_cues.size(), 2u);
    EXPECT_DOUBLE_EQ(srt_cues[0].start, 1.5);
    EXPECT_DOUBLE_EQ(srt_cues[0].end, 3.0);
    EXPECT_EQ(srt_cues[0].text, "外挂第一句");
    EXPECT_DOUBLE_EQ(srt_cues[1].start, 4.0);
    EXPECT_DOUBLE_EQ(srt_cues[1].end, 6.25);
    // The italic tags of the file are gone from the text.
    EXPECT_EQ(srt_cues[1].text, "Second line");
    FfiMediaInfo info = ovra_get_media_info(player.get());
    EXPECT_EQ(info.subtitleSelectedIndex, 2);
    EXPECT_EQ(info.subtitleSelectionStatus, OVRA_SELECTION_BY_HOST);

    ASSERT_EQ(ovra_select_external_subtitle(player.get(), ass), OVRA_OK);
    ASSERT_TRUE(wait_for_cues(3, 1));
    const auto ass_cues = cues_of(3);
    ASSERT_EQ(ass_cues.size(), 1u);
    EXPECT_DOUBLE_EQ(ass_cues[0].start, 2.0);
    EXPECT_DOUBLE_EQ(ass_cues[0].end, 4.5);
    EXPECT_EQ(ass_cues[0].text, "粗体\n第二行");
    EXPECT_EQ(ovra_get_media_info(player.get()).subtitleSelectedIndex, 3);

    // The asset's track index selects it too, and an embedded track takes over again after it.
    ASSERT_EQ(ovra_select_subtitle_track(player.get(), 2), OVRA_OK);
    // Four, not two: the two cues of the first selection are still recorded, and selecting the
    // track again delivers both once more.
    ASSERT_TRUE(wait_for_cues(2, 4));
    EXPECT_EQ(ovra_get_media_info(player.get()).subtitleSelectedIndex, 2);
    ASSERT_EQ(ovra_select_subtitle_track(player.get(), 0), OVRA_OK);
    info = ovra_get_media_info(player.get());
    EXPECT_EQ(info.subtitleSelectedIndex, 0);
    EXPECT_EQ(info.subtitleTracks[2].selected, 0);
    // Two embedded tracks and two assets make 0 to 3 the valid indexes.
    EXPECT_EQ(ovra_select_subtitle_track(player.get(), 4), -1) << "past the last asset";
}

TEST_F(ExternalSubtitles, OnlyLocalFilesWithCuesLoad) {
    // Shared by all cases, so the check at the end sees the effect of the whole run.
    int32_t id = -5;
    // The empty file and the movie without subtitles can be opened but give no cues, so their
    // error differs from that of the URL and the missing file.
    const struct {
        std::string source;
        int32_t expected;
    } cases[] = {
        {"http://127.0.0.1:9/sub.srt", OVRA_ERR_DEMUX_OPEN},
        {"file:" + path("外挂.srt"), OVRA_OK},
        {path("missing.srt"), OVRA_ERR_DEMUX_OPEN},
        {path("empty.srt"), OVRA_ERR_NO_STREAMS},
        {ovidra::testing::build_path(OVIDRA_FIXTURE_DIR) + "/h264_aac.mp4", OVRA_ERR_NO_STREAMS},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ovra_load_external_subtitle(player.get(), c.source.c_str(), nullptr, nullptr, &id), c.expected)
            << c.source;
    }
    // Being 1 shows two things: the failed load before it used up no id, and the failed loads
    // after it left the output alone.
    EXPECT_EQ(id, 1) << "only the file: source loaded";
}

TEST_F(ExternalSubtitles, NullHandlesAndUnknownIdsAreRefused) {
    int32_t id = 0;
    const std::string srt = path("外挂.srt");
    EXPECT_EQ(ovra_load_external_subtitle(nullptr, srt.c_str(), nullptr, nullptr, &id), OVRA_ERR_INVALID);
    EXPECT_EQ(ovra_load_external_subtitle(player.get(), nullptr, nullptr, nullptr, &id), OVRA_ERR_INVALID);
    EXPECT_EQ(ovra_load_external_subtitle(player.get(), "", nullptr, nullptr, &id), OVRA_ERR_INVALID);
    EXPECT_EQ(ovra_load_external_subtitle(player.get(), srt.c_str(), nullptr, nullptr, nullptr), OVRA_ERR_INVALID);
    EXPECT_EQ(ovra_select_external_subtitle(nullptr, 1), OVRA_ERR_INVALID);
    // Ids start at 1, so 0 never names an asset.
    EXPECT_EQ(ovra_select_external_subtitle(player.get(), 0), OVRA_ERR_INVALID);
    EXPECT_EQ(ovra_select_external_subtitle(player.get(), 1), OVRA_ERR_INVALID) << "nothing loaded";
    EXPECT_EQ(ovra_unload_external_subtitle(nullptr, 1), OVRA_ERR_INVALID);
    EXPECT_EQ(ovra_unload_external_subtitle(player.get(), 0), OVRA_ERR_INVALID);
    EXPECT_EQ(ovra_unload_external_subtitle(player.get(), 1), OVRA_ERR_INVALID) << "nothing loaded";
    EXPECT_EQ(ovra_is_external_subtitle_track(nullptr, 2), 0);
    ASSERT_EQ(ovra_load_external_subtitle(player.get(), srt.c_str(), nullptr, nullptr, &id), OVRA_OK);
    // With one asset loaded, the id next to it must still be refused, so the check is for that id
    // and not just for an empty list.
    EXPECT_EQ(ovra_select_external_subtitle(player.get(), id + 1), OVRA_ERR_INVALID);
    EXPECT_EQ(ovra_unload_external_subtitle(player.get(), id + 1), OVRA_ERR_INVALID);
    // -1 is what the media information reports when no subtitle is selected, and it must not pass
    // for an asset.
    EXPECT_EQ(ovra_is_external_subtitle_track(player.get(), -1), 0);
}

TEST_F(ExternalSubtitles, AssetsAreListedAfterTheEmbeddedTracksAndUnloadShiftsThem) {
    int32_t first = 0;
    int32_t second = 0;
    ASSERT_EQ(ovra_load_external_subtitle(player.get(), path("外挂.srt").c_str(), nullptr, nullptr, &first), OVRA_OK);
    ASSERT_EQ(ovra_load_external_subtitle(player.get(), path("styled.ass").c_str(), "eng", "样式", &second), OVRA_OK);

    FfiMediaInfo info = ovra_get_media_info(player.get());
    ASSERT_EQ(info.subtitleTrackCount, 4);
    const FfiSubtitleTrackInfo& srt = info.subtitleTracks[2];
    // No title or language was given at loading, so the file name and "und" stand in. The second
    // asset keeps the values passed for it.
    EXPECT_STREQ(srt.title, "外挂.srt");
    EXPECT_STREQ(srt.language, "und");
    EXPECT_EQ(srt.codecId, AV_CODEC_ID_SUBRIP);
    EXPECT_EQ(srt.index, 2);
    // The number is -(100000 + id): ids 1, 2 and 3 give -100001, -100002 and -100003. Being
    // negative, it cannot match a stream index of the container.
    EXPECT_EQ(srt.streamIndex, -100001);
    EXPECT_EQ(srt.stableTrackId, -100001);
    EXPECT_NE(srt.stableTrackHash, 0u);
    EXPECT_EQ(srt.autoSelectScore, 2) << "the cue count";
    EXPECT_EQ(srt.bitmap, 0);
    EXPECT_EQ(srt.selected, 0);
    EXPECT_STREQ(info.subtitleTracks[3].title, "样式");
    EXPECT_STREQ(info.subtitleTracks[3].language, "eng");
    EXPECT_EQ(info.subtitleTracks[3].stableTrackId, -100002);
    // Kept to show below that the hash belongs to the asset and does not change when its track
    // index drops from 3 to 2.
    const uint64_t ass_hash = info.subtitleTracks[3].stableTrackHash;
    for (const auto& [track, external] :
         std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 0}})
        EXPECT_EQ(ovra_is_external_subtitle_track(player.get(), track), external) << track;

    // The second asset is shown; unloading the first moves it down a track and keeps it selected.
    ASSERT_EQ(ovra_select_external_subtitle(player.get(), second), OVRA_OK);
    ASSERT_EQ(ovra_unload_external_subtitle(player.get(), first), OVRA_OK);
    info = ovra_get_media_info(player.get());
    EXPECT_EQ(info.subtitleTrackCount, 3);
    // The selection follows the asset, not the number: index 3 became 2 when the track before it
    // went away.
    EXPECT_EQ(info.subtitleSelectedIndex, 2);
    EXPECT_EQ(info.subtitleSelectionStatus, OVRA_SELECTION_BY_HOST);
    EXPECT_EQ(info.subtitleTracks[2].stableTrackId, -100002);
    EXPECT_EQ(info.subtitleTracks[2].stableTrackHash, ass_hash);
    EXPECT_EQ(info.subtitleTracks[2].selected, 1);
    EXPECT_EQ(ovra_is_external_subtitle_track(player.get(), 3), 0);

    // Unloading the shown asset leaves no subtitle selected; ids are not reused.
    ASSERT_EQ(ovra_unload_external_subtitle(player.get(), second), OVRA_OK);
    info = ovra_get_media_info(player.get());
    EXPECT_EQ(info.subtitleTrackCount, 2);
    EXPECT_EQ(info.subtitleSelectedIndex, -1);
    EXPECT_EQ(info.subtitleSelectionStatus, OVRA_SELECTION_DISABLED);
    EXPECT_EQ(ovra_unload_external_subtitle(player.get(), second), OVRA_ERR_INVALID);
    int32_t third = 0;
    ASSERT_EQ(ovra_load_external_subtitle(player.get(), path("外挂.srt").c_str(), nullptr, nullptr, &third), OVRA_OK);
    // No asset is left at this point, yet the count goes on from 2, so an old id cannot come to
    // mean a new asset.
    EXPECT_EQ(third, 3);
    EXPECT_EQ(ovra_get_media_info(player.get()).subtitleTracks[2].stableTrackId, -100003);
}

TEST_F(ExternalSubtitles, SixteenAssetsAtMost) {
    const std::string srt = path("外挂.srt");
    int32_t id = 0;
    // Loading the same file again is allowed, and each load becomes an asset with its own id and
    // track.
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(ovra_load_external_subtitle(player.get(), srt.c_str(), nullptr, nullptr, &id), OVRA_OK) << i;
    EXPECT_EQ(ovra_load_external_subtitle(player.get(), srt.c_str(), nullptr, nullptr, &id), OVRA_ERR_UNSUPPORTED);
    // The refused load left the output at the last id given.
    EXPECT_EQ(id, 16);
    EXPECT_EQ(ovra_get_media_info(player.get()).subtitleTrackCount, 18);
    // Frees one place. The limit is on assets loaded at the same time, not on ids handed out, so
    // the next load succeeds and gets 17, not the freed 3.
    ASSERT_EQ(ovra_unload_external_subtitle(player.get(), 3), OVRA_OK);
    EXPECT_EQ(ovra_load_external_subtitle(player.get(), srt.c_str(), nullptr, nullptr, &id), OVRA_OK);
    EXPECT_EQ(id, 17);
}

TEST_F(ExternalSubtitles, DvdBitmapCuesArriveAsPremultipliedRgbaOnTheVideoFrame) {
    int32_t id = 0;
    ASSERT_EQ(ovra_load_external_subtitle(player.get(), path("dvd.mkv").c_str(), nullptr, nullptr, &id), OVRA_OK);
    const FfiMediaInfo info = ovra_get_media_info(player.get());
    EXPECT_EQ(info.subtitleTracks[2].bitmap, 1);
    EXPECT_EQ(info.subtitleTracks[2].codecId, AV_CODEC_ID_DVD_SUBTITLE);

    ASSERT_EQ(ovra_select_external_subtitle(player.get(), id), OVRA_OK);
    ASSERT_TRUE(wait_for_cues(2, 1));
    const auto cues = cues_of(2);
    ASSERT_EQ(cues.size(), 1u);
    const SubtitleRecord& cue = cues[0];
    EXPECT_FALSE(cue.text.has_value());
    EXPECT_DOUBLE_EQ(cue.start, 1.0);
    // One unit is 1024 / 90,000 s, about 11.4 ms, so the rounded end time can miss 3.0 s by about
    // that much, which 0.02 allows.
    EXPECT_NEAR(cue.end, 3.0, 0.02) << "DVD display times count in 1/90,000 s x 1024";
    EXPECT_EQ(cue.video_width, 640);
    EXPECT_EQ(cue.video_height, 360);
    // The decoder trims the transparent frame; what is left lies inside the drawn rectangle.
    ASSERT_GT(cue.bitmap_width, 0);
    ASSERT_GT(cue.bitmap_height, 0);
    EXPECT_GE(cue.bitmap_x, 220);
    // The drawn rectangle ends at 220 + 200 = 420 and, below, at 300 + 40 = 340.
    EXPECT_LE(cue.bitmap_x + cue.bitmap_width, 420);
    EXPECT_GE(cue.bitmap_y, 300);
    EXPECT_LE(cue.bitmap_y + cue.bitmap_height, 340);
    ASSERT_EQ(cue.bitmap.size(), static_cast<std::size_t>(cue.bitmap_width * cue.bitmap_height * 4));
    // A small overlay gets two-level alpha: the half-transparent red half is opaque too.
    const uint8_t* left = &cue.bitmap[(cue.bitmap_height / 2 * cue.bitmap_width + 8) * 4];
    // Both samples lie on the middle row, 8 pixels in from each side, which clears the 4-pixel
    // frame even if it was not trimmed. For a 192 x 32 bitmap the right one starts at byte (16 *
    // 192 + 192 - 8) * 4 = 13024.
    const uint8_t* right = &cue.bitmap[(cue.bitmap_height / 2 * cue.bitmap_width + cue.bitmap_width - 8) * 4];
    EXPECT_EQ(left[3], 255);
    EXPECT_EQ(right[3], 255);
    EXPECT_GT(right[0], right[1]) << "red stays red";
    // Starts at 3 and steps by 4 to visit only the alpha byte of each pixel.
    for (std::size_t i = 3; i < cue.bitmap.size(); i += 4) ASSERT_TRUE(cue.bitmap[i] == 0 || cue.bitmap[i] == 255);
}

TEST_F(ExternalSubtitles, TextInTheCommonEncodingsShowsTheRightText) {
    const std::string bom16le("\xFF\xFE", 2);
    const std::string bom16be("\xFE\xFF", 2);
    // The explicit length matters: without it the string would end at the first zero byte and
    // leave FF FE, the UTF-16LE mark. The UTF-32LE mark begins with those same two bytes, so this
    // case also shows that the two are told apart.
    const std::string bom32le("\xFF\xFE\0\0", 4);
    const std::string bom8("\xEF\xBB\xBF", 3);
    // `bytes` goes into the file and `lines` is the UTF-8 text expected back. In the last case a
    // single bad byte must not make the rest of the file be read in some other encoding.
    const struct {
        const char* name;
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"gbk.srt", encoded(srt_of(kSimplified), "GBK"), kSimplified},
        {"gb18030.srt", encoded(srt_of(kSimplified), "GB18030"), kSimplified},
        {"gbk.ass", encoded(ass_of(kSimplified), "GBK"), kSimplified},
        {"big5.srt", encoded(srt_of(kTraditional), "BIG5"), kTraditional},
        {"utf16le-bom.srt", bom16le + encoded(srt_of(kSimplified), "UTF-16LE"), kSimplified},
        {"utf16le.srt", encoded(srt_of(kSimplified), "UTF-16LE"), kSimplified},
        {"utf16be-bom.srt", bom16be + encoded(srt_of(kTraditional), "UTF-16BE"), kTraditional},
        {"utf16be.srt", encoded(srt_of(kTraditional), "UTF-16BE"), kTraditional},
        {"utf16le-bom.ass", bom16le + encoded(ass_of(kSimplified), "UTF-16LE"), kSimplified},
        {"utf32le-bom.srt", bom32le + encoded(srt_of(kSimplified), "UTF-32LE"), kSimplified},
        {"utf32be.srt", encoded(srt_of(kSimplified), "UTF-32BE"), kSimplified},
        {"shift-jis.srt", encoded(srt_of(kJapanese), "SHIFT_JIS"), kJapanese},
        {"iso-8859-9.srt", encoded(srt_of(kTurkish), "ISO-8859-9"), kTurkish},
        {"utf8-bom.srt", bom8 + srt_of(kSimplified), kSimplified},
        {"utf8-stray.srt", srt_of({kSimplified.first, kSimplified.second, "请问火车站怎么走？\xFF"}), kStray},
    };
    // No asset is unloaded in the loop, so each case takes the next track. The 15 cases use tracks
    // 2 to 16, which leaves room for one more before the limit of 16 assets.
    int32_t track = 2;  // after the medium's two subtitle streams
    for (const auto& c : cases) {
        // Puts the case's name into failure messages, since the checks below are the same for
        // every file.
        SCOPED_TRACE(c.name);
        ovidra::testing::write_test_file(folder / c.name, c.bytes);
        int32_t id = 0;
        ASSERT_EQ(ovra_load_external_subtitle(player.get(), path(c.name).c_str(), nullptr, nullptr, &id), OVRA_OK);
        ASSERT_EQ(ovra_select_external_subtitle(player.get(), id), OVRA_OK);
        ASSERT_TRUE(wait_for_cues(track, 3));
        const auto cues = cues_of(track);
        ASSERT_EQ(cues.size(), 3u);
        EXPECT_EQ(cues[0].text, c.lines.first);
        EXPECT_EQ(cues[1].text, c.lines.second);
        EXPECT_EQ(cues[2].text, c.lines.third);
        EXPECT_DOUBLE_EQ(cues[2].start, 7.0);
        ++track;
    }
}

TEST_F(ExternalSubtitles, TextOfNoKnownEncodingIsRefusedAndTheShownSubtitleStays) {
    int32_t shown = 0;
    ASSERT_EQ(ovra_load_external_subtitle(player.get(), path("外挂.srt").c_str(), nullptr, nullptr, &shown), OVRA_OK);
    ASSERT_EQ(ovra_select_external_subtitle(player.get(), shown), OVRA_OK);

    // High bytes that no encoding reads as text, and a UTF-16 file of lone surrogates.
    std::string noise = "1\n00:00:01,000 --> 00:00:03,000\n";
    // A fixed seed gives the same bytes on every run. The unsigned arithmetic wraps by definition,
    // and the bytes come from bits 16 to 22 because the low bits of such a generator repeat
    // quickly. Setting 0x80 keeps each byte in 0x80 to 0xFF.
    uint32_t seed = 12345;
    for (int i = 0; i < 2000; ++i) {
        seed = seed * 1103515245u + 12345u;
        noise += static_cast<char>(0x80 | ((seed >> 16) & 0x7F));
    }
    std::string surrogates("\xFF\xFE", 2);
    // In little-endian order these bytes are the unit 0xDC00, a low surrogate that has no high one
    // before it. The length is given because the first byte is zero.
    for (int i = 0; i < 200; ++i) surrogates += std::string("\x00\xDC", 2);
    ovidra::testing::write_test_file(folder / "noise.srt", noise);
    ovidra::testing::write_test_file(folder / "surrogates.srt", surrogates);
    for (const char* name : {"noise.srt", "surrogates.srt"}) {
        int32_t id = -5;
        EXPECT_EQ(ovra_load_external_subtitle(player.get(), path(name).c_str(), nullptr, nullptr, &id),
                  OVRA_ERR_DECODER)
            << name;
        // A refused load must not write the output, so the starting value has to survive.
        EXPECT_EQ(id, -5) << name;
    }
    const FfiMediaInfo info = ovra_get_media_info(player.get());
    // Two embedded tracks and the one asset that loaded at the start.
    EXPECT_EQ(info.subtitleTrackCount, 3) << "nothing was added";
    EXPECT_EQ(info.subtitleSelectedIndex, 2);
    EXPECT_EQ(info.subtitleTracks[2].selected, 1);
}

TEST_F(ExternalSubtitles, SelectingAnAssetAnnouncesTheMediaInformationOnce) {
    int32_t id = 0;
    ASSERT_EQ(ovra_load_external_subtitle(player.get(), path("外挂.srt").c_str(), nullptr, nullptr, &id), OVRA_OK);
    // From an embedded track, by asset id and by the asset's track index.
    const std::function<int32_t()> selections[] = {
        [&] { return ovra_select_external_subtitle(player.get(), id); },
        [&] { return ovra_select_subtitle_track(player.get(), 2); },
    };
    for (const auto& select : selections) {
        // Goes back to an embedded track before each way of selecting. Without it the second pass
        // would start with the asset already shown.
        ASSERT_EQ(ovra_select_subtitle_track(player.get(), 0), OVRA_OK);
        // The host keeps every announcement, so this count marks where those caused by the
        // selection begin.
        const std::size_t before = player.host().snapshot().media_infos.size();
        ASSERT_EQ(select(), OVRA_OK);
        const auto infos = player.host().snapshot().media_infos;
        // Read without waiting, so the announcement has to reach the host before the select call
        // returns.
        ASSERT_GT(infos.size(), before);
        // No "disabled" in between: the track menu goes straight from the old track to the asset.
        for (std::size_t i = before; i < infos.size(); ++i) {
            EXPECT_EQ(infos[i].subtitle_selected_index, 2) << i;
            EXPECT_EQ(infos[i].subtitle_selection_status, OVRA_SELECTION_BY_HOST) << i;
        }
    }
}

// The player has no medium open. The named file plays no part: with a medium a missing file gives
// OVRA_ERR_DEMUX_OPEN, while here the answer is OVRA_ERR_INVALID.
TEST(ExternalSubtitlesWithoutMedium, AreRefused) {
    HostedPlayer player(test_config());
    int32_t id = 0;
    EXPECT_EQ(ovra_load_external_subtitle(player.get(), "/tmp/none.srt", nullptr, nullptr, &id), OVRA_ERR_INVALID);
    EXPECT_EQ(ovra_select_external_subtitle(player.get(), 1), OVRA_ERR_INVALID);
    EXPECT_EQ(ovra_unload_external_subtitle(player.get(), 1), OVRA_ERR_INVALID);
    EXPECT_EQ(ovra_is_external_subtitle_track(player.get(), 0), 0);
}

}  // namespace
