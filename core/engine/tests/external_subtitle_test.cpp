// External subtitle files on a real playing player, through the public C API.
#include <gtest/gtest.h>

#include <algorithm>

#include "testing/host/hosted_player.h"
#include "testing/support/temp_folder.h"
#include "testing/support/test_files.h"

namespace {

using namespace std::chrono_literals;
using ovidra::testing::HostedPlayer;
using ovidra::testing::SubtitleRecord;
using ovidra::testing::test_config;

std::string subtitled_media() { return std::string(OVIDRA_FIXTURE_DIR) + "/h264_aac_subs.mkv"; }

constexpr const char* kSrt =
    "1\n00:00:01,500 --> 00:00:03,000\n外挂第一句\n\n2\n00:00:04,000 --> 00:00:06,250\nSecond <i>line</i>\n";
constexpr const char* kAss =
    "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:02.00,0:00:04.50,Default,,0,0,0,,{\\b1}粗体{\\b0}\\N第二行\n";

class ExternalSubtitles : public ::testing::Test {
  protected:
    void SetUp() override {
        ovidra::testing::write_test_file(folder / "外挂.srt", kSrt);
        ovidra::testing::write_test_file(folder / "styled.ass", kAss);
        ovidra::testing::write_test_file(folder / "empty.srt", "1\n00:00:01,000 --> 00:00:02,000\n\n");
        ASSERT_EQ(player.open(subtitled_media()), OVRA_OK);
        player.play();
    }

    std::string path(const char* name) const { return (folder / name).string(); }

    std::vector<SubtitleRecord> cues_of(int32_t track) {
        std::vector<SubtitleRecord> out;
        for (const auto& record : player.host().snapshot().subtitles) {
            if (record.track_index == track) out.push_back(record);
        }
        return out;
    }

    bool wait_for_cues(int32_t track, std::size_t count) {
        return player.host().wait_until(
            [&](const auto& snapshot) {
                return std::count_if(snapshot.subtitles.begin(), snapshot.subtitles.end(),
                                     [&](const SubtitleRecord& r) { return r.track_index == track; }) >=
                       static_cast<std::ptrdiff_t>(count);
            },
            10s);
    }

    ovidra::testing::TempFolder folder{"external-subtitles"};
    HostedPlayer player{test_config()};
};

TEST_F(ExternalSubtitles, SrtAndAssCuesReachTheHostAtTheirTimes) {
    int32_t srt = 0;
    int32_t ass = 0;
    ASSERT_EQ(ovra_load_external_subtitle(player.get(), path("外挂.srt").c_str(), nullptr, nullptr, &srt), OVRA_OK);
    ASSERT_EQ(ovra_load_external_subtitle(player.get(), path("styled.ass").c_str(), "eng", "样式", &ass), OVRA_OK);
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
    EXPECT_EQ(srt_cues[1].text, "Second line");
    FfiMediaInfo info = ovra_get_media_info(player.get());
    EXPECT_EQ(info.subtitleSelectedIndex, 2);
    EXPECT_EQ(info.subtitleSelectionStatus, 2);

    ASSERT_EQ(ovra_select_external_subtitle(player.get(), ass), OVRA_OK);
    ASSERT_TRUE(wait_for_cues(3, 1));
    const auto ass_cues = cues_of(3);
    ASSERT_EQ(ass_cues.size(), 1u);
    EXPECT_DOUBLE_EQ(ass_cues[0].start, 2.0);
    EXPECT_DOUBLE_EQ(ass_cues[0].end, 4.5);
    EXPECT_EQ(ass_cues[0].text, "粗体\n第二行");
    EXPECT_EQ(ovra_get_media_info(player.get()).subtitleSelectedIndex, 3);
}

TEST_F(ExternalSubtitles, OnlyLocalFilesWithCuesLoad) {
    int32_t id = -5;
    const struct {
        std::string source;
        int32_t expected;
    } cases[] = {
        {"http://127.0.0.1:9/sub.srt", OVRA_ERR_DEMUX_OPEN},
        {"file:" + path("外挂.srt"), OVRA_OK},
        {path("missing.srt"), OVRA_ERR_DEMUX_OPEN},
        {path("empty.srt"), OVRA_ERR_NO_STREAMS},
        {std::string(OVIDRA_FIXTURE_DIR) + "/h264_aac.mp4", OVRA_ERR_NO_STREAMS},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ovra_load_external_subtitle(player.get(), c.source.c_str(), nullptr, nullptr, &id), c.expected)
            << c.source;
    }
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
    EXPECT_EQ(ovra_select_external_subtitle(player.get(), 0), OVRA_ERR_INVALID);
    EXPECT_EQ(ovra_select_external_subtitle(player.get(), 1), OVRA_ERR_INVALID) << "nothing loaded";
    ASSERT_EQ(ovra_load_external_subtitle(player.get(), srt.c_str(), nullptr, nullptr, &id), OVRA_OK);
    EXPECT_EQ(ovra_select_external_subtitle(player.get(), id + 1), OVRA_ERR_INVALID);
}

TEST(ExternalSubtitlesWithoutMedium, AreRefused) {
    HostedPlayer player(test_config());
    int32_t id = 0;
    EXPECT_EQ(ovra_load_external_subtitle(player.get(), "/tmp/none.srt", nullptr, nullptr, &id), OVRA_ERR_INVALID);
    EXPECT_EQ(ovra_select_external_subtitle(player.get(), 1), OVRA_ERR_INVALID);
}

}  // namespace
