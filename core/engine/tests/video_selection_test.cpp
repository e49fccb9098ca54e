// The selected video stream is kept at open: while the read thread grows the container's stream
// list (a disc's next clip adds its streams, and the list may move), other threads asking for
// the seek preroll or the stream's end read what was kept, never the list. Run under TSan, any
// read of the list would race the growth. A transport stream expects no video tail: its duration
// is an estimate.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/engine/media_workers.h"
#include "core/engine/player.h"
#include "core/engine/video_selection.h"
#include "core/include/ovidra_core_runtime.h"
#include "testing/paths/build_paths.h"

namespace ovra::engine {
namespace {

const std::string kClip = ovidra::testing::build_path(OVIDRA_BLURAY_FIXTURE_DIR) + "/clips/00003.m2ts";

TEST(VideoSelection, ReadersKeepTheStreamChosenAtOpenWhileTheReaderGrowsTheStreamList) {
    AVFormatContext* format = nullptr;
    ASSERT_EQ(avformat_open_input(&format, kClip.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(format, nullptr), 0);
    OvraPlayer* p = ovra_create(nullptr);
    p->demuxer.open.format = format;
    p->demuxer.open.custom_io = media::kBlurayReader;
    ovra_invalidate_sync_policy_cache(p);
    p->video_working.store(1);

    select_video_stream(p, 0);
    const AVStream* chosen = format->streams[0];
    ASSERT_EQ(selected_video_stream(p), chosen);
    const double preroll = ovra_compute_effective_seek_preroll_seconds(p);
    // A transport stream's video duration is only the demuxer's estimate: no expected tail.
    EXPECT_TRUE(std::isnan(expected_video_tail(p)));

    std::atomic<bool> grown{false};
    std::thread reader([&] {
        for (int i = 0; i < 256; ++i) avformat_new_stream(format, nullptr);
        grown.store(true);
    });
    int asked = 0;
    while (!grown.load() || asked == 0) {
        EXPECT_EQ(ovra_compute_effective_seek_preroll_seconds(p), preroll);
        EXPECT_TRUE(std::isnan(expected_video_tail(p)));
        ++asked;
    }
    reader.join();
    EXPECT_EQ(selected_video_stream(p), chosen);

    select_video_stream(p, static_cast<int32_t>(format->nb_streams));
    EXPECT_EQ(selected_video_stream(p), nullptr) << "an index past the list selects nothing";
    EXPECT_EQ(p->video_stream.load(), -1);
    EXPECT_TRUE(std::isnan(expected_video_tail(p)));

    p->video_working.store(0);
    p->demuxer.open.format = nullptr;
    p->demuxer.open.custom_io = media::kNoCustomIo;
    avformat_close_input(&format);
    ovra_destroy(p);
}

TEST(VideoSelection, AFileWithItsOwnVideoDurationExpectsItsTail) {
    AVFormatContext* format = nullptr;
    const std::string file = ovidra::testing::build_path(OVIDRA_FIXTURE_DIR) + "/h264_aac.mp4";
    ASSERT_EQ(avformat_open_input(&format, file.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(format, nullptr), 0);
    OvraPlayer* p = ovra_create(nullptr);
    p->demuxer.open.format = format;
    ovra_invalidate_sync_policy_cache(p);
    p->video_working.store(1);

    select_video_stream(p, 0);
    EXPECT_NEAR(expected_video_tail(p), 10.0, 0.05);

    p->video_working.store(0);
    p->demuxer.open.format = nullptr;
    avformat_close_input(&format);
    ovra_destroy(p);
}

}  // namespace
}  // namespace ovra::engine
