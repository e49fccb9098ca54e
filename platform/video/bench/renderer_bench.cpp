// The player window's renderer per 1080p picture, as the presenter's thread runs it: an SDR BT.709
// picture at its own size and scaled to a 1280x720 window, neutral and with picture adjustments
// (and both at 2160p: an adjusted picture should cost at most 1.5 times a neutral one), an HDR10
// (PQ, BT.2020, 10-bit) picture
// and a Dolby Vision one through the colour table, and the table's build after a change of the
// colour setup. The anchor, in the same run: libswscale's plain conversion of the same HDR10
// picture (what the window did before, without any tone mapping). Times are wall time; the CPU
// column is the whole process (the table runs on up to four threads).
#include <benchmark/benchmark.h>

#include <cstring>

#include "platform/video/picture_renderer.h"

namespace ovidra::video {
namespace {

constexpr ImageSize k1080p{1920, 1080};
constexpr ImageSize k2160p{3840, 2160};

// A picture with a horizontal ramp in luma and chroma, so that the table is read all over.
Ref<PixelBuffer> picture(PixelLayout layout, ImageSize size = k1080p) {
  Ref<PixelBuffer> buffer = PixelBuffer::create(size.width, size.height, layout);
  const bool wide = is_ten_bit(layout);
  for (std::size_t plane = 0; plane < buffer->plane_count(); ++plane) {
    const auto rows = static_cast<std::size_t>(plane == 0 ? size.height : size.height / 2);
    for (std::size_t row = 0; row < rows; ++row) {
      std::uint8_t* line = buffer->base_address(plane) + row * buffer->bytes_per_row(plane);
      const std::size_t samples = buffer->row_bytes(plane) / (wide ? 2 : 1);
      for (std::size_t x = 0; x < samples; ++x) {
        const auto v = static_cast<std::uint16_t>((x * 7 + row * 3) % 1024);
        if (wide) {
          const auto word = static_cast<std::uint16_t>(v << 6);
          std::memcpy(line + 2 * x, &word, 2);
        } else {
          line[x] = static_cast<std::uint8_t>(v / 4);
        }
      }
    }
  }
  return buffer;
}

Ref<PixelBuffer> sdr(ImageSize size = k1080p) {
  Ref<PixelBuffer> b = picture(PixelLayout::kYuv420Planar8VideoRange, size);
  b->attachments().matrix = YCbCrMatrix::kItuR709_2;
  b->attachments().primaries = ColorPrimaries::kItuR709_2;
  b->attachments().transfer = TransferFunction::kItuR709_2;
  return b;
}

Ref<PixelBuffer> hdr10() {
  Ref<PixelBuffer> b = picture(PixelLayout::kYuv420BiPlanar10VideoRange);
  b->attachments().matrix = YCbCrMatrix::kItuR2020;
  b->attachments().primaries = ColorPrimaries::kItuR2020;
  b->attachments().transfer = TransferFunction::kSmpteSt2084Pq;
  return b;
}

Ref<PixelBuffer> dolby_vision() {
  Ref<PixelBuffer> b = picture(PixelLayout::kYuv420BiPlanar10FullRange);
  auto block = std::make_shared<FfiVideoColorMetadata>();
  block->mode = OVRA_COLOR_MODE_DOLBY_VISION;
  block->peak_pq = 0.75F;
  const float ycc[9] = {1, 0.0976F, 0.2052F, 1, -0.1139F, 0.1332F, 1, 0.0326F, -0.6769F};
  std::memcpy(block->ycc_to_rgb, ycc, sizeof ycc);
  block->ycc_to_rgb_offset[1] = block->ycc_to_rgb_offset[2] = 0.5F;
  for (int i = 0; i < 3; ++i) block->lms_to_rgb[i * 4] = 1;
  FfiDoviReshapingCurve& luma = block->curves[0];
  luma.num_pivots = 2;
  luma.pivots[1] = 1;
  luma.last_pivot = 1;
  luma.mapping_method[0] = 1;
  luma.mmr_order[0] = 3;
  luma.mmr_coef[0][0][0] = 1;
  b->reconstruction().block = block;
  b->reconstruction().dolby_vision_signalled = true;
  return b;
}

void render(benchmark::State& state, const Ref<PixelBuffer>& buffer, ImageSize area,
            const ColorAdjustments& adjustments = {}) {
  PictureRenderer renderer;
  RgbaImage image;
  for (auto _ : state) {
    if (!renderer.render(*buffer, image, ChannelOrder::kBgra, area, adjustments)) state.SkipWithError("not rendered");
    benchmark::DoNotOptimize(image.pixels.data());
  }
}

void Sdr1080p(benchmark::State& state) { render(state, sdr(), {}); }
void Sdr1080pTo720p(benchmark::State& state) { render(state, sdr(), {1280, 720}); }
void Sdr2160p(benchmark::State& state) { render(state, sdr(k2160p), {}); }
// A brighter, more contrasted, more saturated and slightly turned picture.
constexpr ColorAdjustments kAdjusted{0.1, 1.2, 1.3, 15};
void SdrAdjusted1080p(benchmark::State& state) { render(state, sdr(), {}, kAdjusted); }
void SdrAdjusted1080pTo720p(benchmark::State& state) { render(state, sdr(), {1280, 720}, kAdjusted); }
void SdrAdjusted2160p(benchmark::State& state) { render(state, sdr(k2160p), {}, kAdjusted); }
void Hdr10_1080p(benchmark::State& state) { render(state, hdr10(), {}); }
void Hdr10_1080pTo720p(benchmark::State& state) { render(state, hdr10(), {1280, 720}); }
void DolbyVision1080p(benchmark::State& state) { render(state, dolby_vision(), {}); }

// A new colour setup every picture (the adjustments change): the table is built each time.
void TableBuild(benchmark::State& state) {
  const Ref<PixelBuffer> buffer = hdr10();
  ColorLut table;
  double brightness = 0;
  for (auto _ : state) {
    brightness = brightness > 0.5 ? 0 : brightness + 0.01;
    table.prepare(color_setup(*buffer, {brightness, 1, 1, 0}));
  }
}

void SwscaleAnchorHdr10_1080p(benchmark::State& state) {
  const Ref<PixelBuffer> buffer = hdr10();
  RgbaConverter converter;
  RgbaImage image;
  for (auto _ : state) {
    if (!converter.convert(*buffer, image, ChannelOrder::kBgra)) state.SkipWithError("not converted");
    benchmark::DoNotOptimize(image.pixels.data());
  }
}

BENCHMARK(Sdr1080p)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Sdr1080pTo720p)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(SdrAdjusted1080p)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(SdrAdjusted1080pTo720p)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Sdr2160p)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(SdrAdjusted2160p)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Hdr10_1080p)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Hdr10_1080pTo720p)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(DolbyVision1080p)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(TableBuild)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(SwscaleAnchorHdr10_1080p)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace ovidra::video

BENCHMARK_MAIN();
