// The exported track and chapter calls on a real player, through the public C API.
#include <gtest/gtest.h>

#include "testing/host/hosted_player.h"
#include "testing/paths/build_paths.h"

namespace {

using ovidra::testing::HostedPlayer;
using ovidra::testing::test_config;

std::string subtitled_media() { return ovidra::testing::build_path(OVIDRA_FIXTURE_DIR) + "/h264_aac_subs.mkv"; }

// Two kinds of refusal are covered: a null handle, and a player that exists but has opened
// nothing. Both give -1, even for subtitle track -1, which on an open medium is a valid request to
// switch subtitles off.
TEST(TrackExports, NothingIsSelectedWithoutAnOpenMedium) {
    HostedPlayer p(test_config());
    EXPECT_EQ(ovra_select_audio_track(nullptr, 0), -1);
    EXPECT_EQ(ovra_select_subtitle_track(nullptr, -1), -1);
    EXPECT_EQ(ovra_seek_to_chapter(nullptr, 0), -1);
    EXPECT_EQ(ovra_select_audio_track(p.get(), 0), -1);
    EXPECT_EQ(ovra_select_subtitle_track(p.get(), -1), -1);
    EXPECT_EQ(ovra_seek_to_chapter(p.get(), 0), -1);
}

TEST(TrackExports, ChaptersOutsideThePublishedRangeAreRefused) {
    HostedPlayer p(test_config());
    ASSERT_EQ(p.open(subtitled_media()), OVRA_OK);
    // The count comes from the published info, so the test holds for whatever number of chapters
    // the medium has. Valid indexes run from 0 to count - 1, which makes count itself the first
    // one past the end.
    const int32_t count = ovra_get_media_info(p.get()).chapterCount;
    ASSERT_GT(count, 0);
    EXPECT_EQ(ovra_seek_to_chapter(p.get(), -1), -1);
    EXPECT_EQ(ovra_seek_to_chapter(p.get(), count), -1);
}

TEST(TrackExports, AReadyPlayerSwitchesSubtitlesAndTellsTheHost) {
    HostedPlayer p(test_config());
    ASSERT_EQ(p.open(subtitled_media()), OVRA_OK);
    // The baseline is taken after the open, so infos delivered while opening do not disturb the
    // count of three further updates checked at the end.
    const std::size_t updates = p.host().snapshot().media_infos.size();

    ASSERT_EQ(ovra_select_subtitle_track(p.get(), 1), OVRA_OK);
    FfiMediaInfo info = ovra_get_media_info(p.get());
    EXPECT_EQ(info.subtitleSelectedIndex, 1);
    EXPECT_EQ(info.subtitleSelectionStatus, OVRA_SELECTION_BY_HOST);
    EXPECT_TRUE(info.subtitleTracks[1].selected);
    EXPECT_FALSE(info.subtitleTracks[0].selected);

    ASSERT_EQ(ovra_select_subtitle_track(p.get(), -1), OVRA_OK);
    info = ovra_get_media_info(p.get());
    EXPECT_EQ(info.subtitleSelectedIndex, -1);
    EXPECT_EQ(info.subtitleSelectionStatus, OVRA_SELECTION_DISABLED);

    // Audio track 0 is already playing, yet choosing it still succeeds, marks the selection as the
    // host's and accounts for the third update.
    EXPECT_EQ(ovra_select_audio_track(p.get(), 0), OVRA_OK) << "the playing track";
    EXPECT_EQ(ovra_get_media_info(p.get()).audioSelectionStatus, OVRA_SELECTION_BY_HOST);

    const auto snapshot = p.host().snapshot();
    ASSERT_EQ(snapshot.media_infos.size(), updates + 3);
    EXPECT_EQ(snapshot.media_infos[updates].subtitle_selected_index, 1);
    EXPECT_EQ(snapshot.media_infos[updates + 1].subtitle_selected_index, -1);
}

}  // namespace
