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

// ---- CIE L*a*b* of the display's signal, and CIEDE2000 --------------------------------------

Rgb lab_of_display(const Rgb& signal) {
  // BT.709 primaries, BT.1886 (2.4) response, D65.
  Rgb linear{};
  for (std::size_t k = 0; k < 3; ++k) linear[k] = std::pow(std::clamp(signal[k], 0.0, 1.0), 2.4);
  const double x = 0.4124 * linear[0] + 0.3576 * linear[1] + 0.1805 * linear[2];
  const double y = 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
  const double z = 0.0193 * linear[0] + 0.1192 * linear[1] + 0.9505 * linear[2];
  const auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
  const double fx = f(x / 0.95047), fy = f(y), fz = f(z / 1.08883);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

double ciede2000(const Rgb& lab1, const Rgb& lab2) {
  const double pi = 3.14159265358979323846;
  const auto rad = [pi](double d) { return d * pi / 180; };
  const auto deg = [pi](double r) { return r * 180 / pi; };
  const double c1 = std::hypot(lab1[1], lab1[2]), c2 = std::hypot(lab2[1], lab2[2]);
  const double cm = (c1 + c2) / 2;
  const double g = 0.5 * (1 - std::sqrt(std::pow(cm, 7) / (std::pow(cm, 7) + std::pow(25.0, 7))));
  const double a1 = (1 + g) * lab1[1], a2 = (1 + g) * lab2[1];
  const double cp1 = std::hypot(a1, lab1[2]), cp2 = std::hypot(a2, lab2[2]);
  const auto hue = [&](double b, double a) {
    if (a == 0 && b == 0) return 0.0;
    const double h = deg(std::atan2(b, a));
    return h < 0 ? h + 360 : h;
  };
  const double h1 = hue(lab1[2], a1), h2 = hue(lab2[2], a2);
  const double dl = lab2[0] - lab1[0];
  const double dc = cp2 - cp1;
  double dh = 0;
  if (cp1 * cp2 != 0) {
    dh = h2 - h1;
    if (dh > 180) dh -= 360;
    if (dh < -180) dh += 360;
  }
  const double dhh = 2 * std::sqrt(cp1 * cp2) * std::sin(rad(dh / 2));
  const double lm = (lab1[0] + lab2[0]) / 2;
  const double cpm = (cp1 + cp2) / 2;
  double hm = h1 + h2;
  if (cp1 * cp2 != 0) {
    if (std::fabs(h1 - h2) > 180) hm += h1 + h2 < 360 ? 360 : -360;
    hm /= 2;
  }
  const double t = 1 - 0.17 * std::cos(rad(hm - 30)) + 0.24 * std::cos(rad(2 * hm)) + 0.32 * std::cos(rad(3 * hm + 6)) -
                   0.20 * std::cos(rad(4 * hm - 63));
  const double sl = 1 + 0.015 * (lm - 50) * (lm - 50) / std::sqrt(20 + (lm - 50) * (lm - 50));
  const double sc = 1 + 0.045 * cpm;
  const double sh = 1 + 0.015 * cpm * t;
  const double rt = -2 * std::sqrt(std::pow(cpm, 7) / (std::pow(cpm, 7) + std::pow(25.0, 7))) *
                    std::sin(rad(60 * std::exp(-std::pow((hm - 275) / 25, 2))));
  return std::sqrt(std::pow(dl / sl, 2) + std::pow(dc / sc, 2) + std::pow(dhh / sh, 2) + rt * (dc / sc) * (dhh / sh));
}

TEST(Ciede2000, SharmaReferencePairs) {
  // From Sharma, Wu and Dalal's published test data.
  EXPECT_NEAR(ciede2000({50, 2.6772, -79.7751}, {50, 0, -82.7485}), 2.0425, 1e-4);
  EXPECT_NEAR(ciede2000({50, -1, 2}, {50, 0, 0}), 2.3669, 1e-4);
  EXPECT_NEAR(ciede2000({2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}), 0.9082, 1e-4);
}

// ---- The two renderings --------------------------------------------------------------------

// The mean display signal (0..1) of the middle 12x12 of each patch in a packed picture.
template <typename Sample>
std::vector<Rgb> patch_means(const Sample* pixels, std::size_t row_samples, double full_scale, std::size_t red,
                             std::size_t blue) {
  std::vector<Rgb> out;
  const std::size_t count = testing::patches().size();
  for (std::size_t i = 0; i < count; ++i) {
    const int x0 = static_cast<int>(i % testing::kColumns) * testing::kPatchSide + 10;
    const int y0 = static_cast<int>(i / testing::kColumns) * testing::kPatchSide + 10;
    Rgb sum{};
    for (int y = y0; y < y0 + 12; ++y) {
      for (int x = x0; x < x0 + 12; ++x) {
        const Sample* p = pixels + static_cast<std::size_t>(y) * row_samples + static_cast<std::size_t>(x) * 4;
        sum[0] += p[red];
        sum[1] += p[1];
        sum[2] += p[blue];
      }
    }
    out.push_back({sum[0] / 144 / full_scale, sum[1] / 144 / full_scale, sum[2] / 144 / full_scale});
  }
  return out;
}

std::optional<std::vector<Rgb>> reference(const std::filesystem::path& file, const std::filesystem::path& out) {
  const std::string command =
      std::string("'") + OVIDRA_FFMPEG_CLI + "' -nostdin -hide_banner -loglevel error -y -init_hw_device vulkan -i '" +
      file.string() +
      "' -vf 'hwupload,libplacebo=format=rgba64le:colorspace=gbr:color_primaries=bt709:color_trc=bt709:range=full:"
      "tonemapping=bt.2390:peak_detect=0:apply_dolbyvision=1,hwdownload,format=rgba64le' -frames:v 1 -f rawvideo '" +
      out.string() + "'";
  if (testing::run(command) != 0) return std::nullopt;
  std::ifstream in(out, std::ios::binary);
  std::vector<std::uint16_t> pixels(static_cast<std::size_t>(testing::picture_width() * testing::picture_height() * 4));
  in.read(reinterpret_cast<char*>(pixels.data()), std::streamsize(pixels.size() * 2));
  if (!in) return std::nullopt;
  return patch_means(pixels.data(), static_cast<std::size_t>(testing::picture_width()) * 4, 65535, 0, 2);
}

// The file's first picture as the core hands it to the view, rendered at its own size.
std::optional<std::vector<Rgb>> ours(const std::filesystem::path& file, FfiVideoColorMetadata* block_out) {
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
      while (!got && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(codec, packet) >= 0) {
          got = avcodec_receive_frame(codec, frame) >= 0;
        }
        av_packet_unref(packet);
      }
      if (!got && avcodec_send_packet(codec, nullptr) >= 0) got = avcodec_receive_frame(codec, frame) >= 0;
      if (got && frame->format == AV_PIX_FMT_YUV420P10LE) {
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
        if (block_out) *block_out = f.color;
        const FrameSample sample = sample_from_frame(f);
        if (sample.sample) {
          PictureRenderer renderer;
          RgbaImage image;
          if (renderer.render(*sample.sample->image_buffer(), image, ChannelOrder::kRgba, {}, {})) {
            result = patch_means(image.pixels.data(), image.stride, 255, 0, 2);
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

struct Judged {
  double median = 0;
  std::vector<double> differences;
};

Judged judge(const std::vector<Rgb>& a, const std::vector<Rgb>& b) {
  Judged j;
  for (std::size_t i = 0; i < a.size(); ++i)
    j.differences.push_back(ciede2000(lab_of_display(a[i]), lab_of_display(b[i])));
  std::vector<double> sorted = j.differences;
  std::sort(sorted.begin(), sorted.end());
  j.median = (sorted[(sorted.size() - 1) / 2] + sorted[sorted.size() / 2]) / 2;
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
    const std::filesystem::path file = folder / (std::string(c.name).substr(0, 3) + ".mkv");
    ASSERT_TRUE(testing::make_patch_file(c.encoding, folder.path(), OVIDRA_FFMPEG_CLI, 1, file));
    const std::optional<std::vector<Rgb>> expected = reference(file, folder / "reference.rgba");
    ASSERT_TRUE(expected) << "the reference rendering failed (software Vulkan: mesa-vulkan-drivers)";
    FfiVideoColorMetadata block{};
    const std::optional<std::vector<Rgb>> shown = ours(file, &block);
    ASSERT_TRUE(shown);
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
