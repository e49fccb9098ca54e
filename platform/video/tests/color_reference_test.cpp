// The renderer's picture of real HDR10, HLG and Dolby Vision profile 5 stills of flat patches
// against a reference rendering of the same files: FFmpeg's libplacebo filter (BT.2390 to a BT.709
// / BT.1886 SDR display, Dolby Vision applied) on a software Vulkan device, with static metadata
// (no peak detection), as this renderer's intent says. The frames are decoded with libavcodec and
// described by the core's own colour-block function, as the player's decode thread does.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "core/include/ovidra_core_frames.h"
#include "platform/video/picture_renderer.h"
#include "platform/video/sample_from_frame.h"
#include "platform/video/tests/colour_difference.h"
#include "platform/video/tests/hdr_patches.h"
#include "testing/support/temp_folder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mastering_display_metadata.h>
}

namespace ovidra::video {
namespace {

using testing::Encoding;
using testing::Rgb;

using testing::ciede2000;
using testing::lab_of_display;

TEST(Ciede2000, SharmaReferencePairs) {
  // From Sharma, Wu and Dalal's published test data.
  EXPECT_NEAR(ciede2000({50, 2.6772, -79.7751}, {50, 0, -82.7485}), 2.0425, 1e-4);
  // The second colour is neutral, so its chroma is zero: this pair takes the path where the hue
  // difference stays 0 and the mean hue is not halved.
  EXPECT_NEAR(ciede2000({50, -1, 2}, {50, 0, 0}), 2.3669, 1e-4);
  // Two near-black colours with negative b*, so both hue angles come out of atan2 below zero and
  // need the added 360 degrees.
  EXPECT_NEAR(ciede2000({2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}), 0.9082, 1e-4);
}

// ---- The two renderings --------------------------------------------------------------------

// The file's first picture as the core hands it to the view, rendered at its own size.
std::optional<std::vector<Rgb>> ours(const std::filesystem::path& file, FfiVideoColorMetadata* block_out) {
  // A failed open leaves nothing to free, so this is the one early return. Every later failure
  // falls through to the frees at the end with an empty result, and those accept a codec context
  // that was never made.
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  std::optional<std::vector<Rgb>> result;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (avformat_find_stream_info(format, nullptr) >= 0) {
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* decoder = stream >= 0 ? avcodec_find_decoder(format->streams[stream]->codecpar->codec_id) : nullptr;
    codec = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    if (codec && avcodec_parameters_to_context(codec, format->streams[stream]->codecpar) >= 0 &&
        avcodec_open2(codec, decoder, nullptr) >= 0) {
      bool got = false;
      // Stops at the first picture. A decoder may take a packet and have no picture ready yet, in
      // which case the receive call returns an error code and the loop simply reads on.
      while (!got && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(codec, packet) >= 0) {
          got = avcodec_receive_frame(codec, frame) >= 0;
        }
        av_packet_unref(packet);
      }
      // A null packet tells the decoder that the stream has ended, so it gives up a picture it
      // still holds. A file with one picture may yield it only here.
      if (!got && avcodec_send_packet(codec, nullptr) >= 0) got = avcodec_receive_frame(codec, frame) >= 0;
      // Another pixel format leaves the result empty, which the test reports as a failure instead
      // of comparing wrongly read planes.
      if (got && frame->format == AV_PIX_FMT_YUV420P10LE) {
        // The planes are borrowed from the decoded frame, not copied here, so the frame must stay
        // referenced until the rendering below is done. Fields not set here stay zero.
        FfiVideoFrame f{};
        f.pixel_format = OVRA_PIX_FMT_YUV420P10LE;
        for (int i = 0; i < 3; ++i) {
          f.planes[i] = frame->data[i];
          f.linesizes[i] = frame->linesize[i];
        }
        f.width = frame->width;
        f.height = frame->height;
        f.color_primaries = frame->color_primaries;
        f.color_transfer = frame->color_trc;
        f.color_matrix = frame->colorspace;
        f.color_range = frame->color_range;
        if (const AVFrameSideData* side = av_frame_get_side_data(frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA)) {
          const auto* m = reinterpret_cast<const AVMasteringDisplayMetadata*>(side->data);
          if (m->has_luminance) {
            // Writes a luminance as a big-endian 32-bit count of 0.0001 cd/m². For 1,000 cd/m² the
            // count is 10,000,000, or 0x00989680, stored as the bytes 00 98 96 80. The maximum
            // goes to bytes 16 to 19 and the minimum to bytes 20 to 23.
            const auto put32 = [&](int at, double v) {
              const auto u = static_cast<std::uint32_t>(std::lround(v * 10000));
              for (int k = 0; k < 4; ++k) f.mastering_display[at + k] = static_cast<std::uint8_t>(u >> (24 - 8 * k));
            };
            put32(16, av_q2d(m->max_luminance));
            put32(20, av_q2d(m->min_luminance));
            f.mastering_display_present = 1;
          }
        }
        f.dolby_vision_metadata_present = av_frame_get_side_data(frame, AV_FRAME_DATA_DOVI_METADATA) ? 1 : 0;
        ovra_fill_video_color_metadata(frame, &f.color);
        // Handed out before rendering, so the caller gets the colour block even when the sample or
        // the picture cannot be made.
        if (block_out) *block_out = f.color;
        const FrameSample sample = sample_from_frame(f);
        if (sample.sample) {
          PictureRenderer renderer;
          RgbaImage image;
          if (renderer.render(*sample.sample->image_buffer(), image, ChannelOrder::kRgba, {}, {})) {
            result = testing::patch_means(image.pixels.data(), image.stride, 255, 0, 2);
          }
        }
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_close_input(&format);
  return result;
}

// The differences keep the order of the patches, so index i here, in both renderings and in the
// patch list names the same patch.
struct Judged {
  double median = 0;
  std::vector<double> differences;
};

// Walks the length of the first list and indexes the second without a check, so the second must
// hold at least as many patches.
Judged judge(const std::vector<Rgb>& a, const std::vector<Rgb>& b) {
  Judged j;
  for (std::size_t i = 0; i < a.size(); ++i)
    j.differences.push_back(ciede2000(lab_of_display(a[i]), lab_of_display(b[i])));
  // The median lets a few far-off patches pass without deciding the result; the per-patch lines
  // printed by the test show which ones they are.
  j.median = testing::median(j.differences);
  return j;
}

TEST(ColorReference, HdrStillsMatchTheReferenceRendering) {
  const ovidra::testing::TempFolder folder("ovidra-colour");
  struct Case {
    const char* name;
    Encoding encoding;
  };
  const Case cases[] = {
      {"HDR10", Encoding::kHdr10}, {"HLG", Encoding::kHlg}, {"Dolby Vision 5", Encoding::kDolbyVision}};
  const std::vector<testing::Patch> all = testing::patches();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first three letters give HDR.mkv, HLG.mkv and Dol.mkv. A new case needs a name that
    // differs within those letters, or it would write over another case's file. The raw reference
    // picture has one name and is replaced in each round.
    const std::filesystem::path file = folder / (std::string(c.name).substr(0, 3) + ".mkv");
    ASSERT_TRUE(testing::make_patch_file(c.encoding, folder.path(), OVIDRA_FFMPEG_CLI, 1, file));
    const std::optional<std::vector<Rgb>> expected =
        testing::reference_rendering(OVIDRA_FFMPEG_CLI, file, folder / "reference.rgba");
    ASSERT_TRUE(expected) << "the reference rendering failed (software Vulkan: mesa-vulkan-drivers)";
    FfiVideoColorMetadata block{};
    const std::optional<std::vector<Rgb>> shown = ours(file, &block);
    ASSERT_TRUE(shown);
    // Checked before any colour is compared, so metadata that was not picked up is reported as
    // such and not as a large colour difference. HDR10 and HLG share one mode.
    if (c.encoding == Encoding::kDolbyVision) {
      ASSERT_EQ(block.mode, static_cast<std::uint32_t>(OVRA_COLOR_MODE_DOLBY_VISION)) << "the RPU was not taken";
    } else {
      ASSERT_EQ(block.mode, static_cast<std::uint32_t>(OVRA_COLOR_MODE_HDR));
    }
    const Judged j = judge(*expected, *shown);
    for (std::size_t i = 0; i < all.size(); ++i) {
      const Rgb& e = (*expected)[i];
      const Rgb& s = (*shown)[i];
      std::printf("%-14s %-12s ref %6.1f %6.1f %6.1f  ours %6.1f %6.1f %6.1f  dE %.2f\n", c.name, all[i].name,
                  e[0] * 255, e[1] * 255, e[2] * 255, s[0] * 255, s[1] * 255, s[2] * 255, j.differences[i]);
    }
    std::printf("%s: median CIEDE2000 %.2f\n", c.name, j.median);
    EXPECT_LE(j.median, 3.0);
    // The grey ramp in order and neutral.
    double last = -1;
    // Relies on the patch list giving its greys from dark to light. Starting from -1 lets a black
    // of L* 0 pass, and equal neighbours are allowed, so only a step back in lightness fails. The
    // tint is the distance from the neutral axis: a* and b* of 1.2 each give 1.70 and pass, 1.5
    // each give 2.12 and fail.
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (!all[i].grey) continue;
      const Rgb lab = lab_of_display((*shown)[i]);
      EXPECT_GE(lab[0], last) << all[i].light[0] << " cd/m²";
      EXPECT_LT(std::hypot(lab[1], lab[2]), 2.0) << all[i].light[0] << " cd/m² is tinted";
      last = lab[0];
    }
  }
}

}  // namespace
}  // namespace ovidra::video
