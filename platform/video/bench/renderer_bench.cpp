// The player window's renderer per picture, as the presenter's thread runs it: an SDR BT.709
// picture at its own size and scaled to a 1280x720 window, neutral and with picture adjustments
// (and both at 2160p: an adjusted picture should cost at most 1.5 times a neutral one); an HDR10
// (PQ, BT.2020, 10-bit) picture through the colour table; Dolby Vision profile 5 sequences at
// 1080p and 2160p whose block stays the same or whose per-frame fields change every frame and
// reshaping every 48 frames (the changing one should cost at most 1.2 times the other); and what
// a change costs the presenter: the full table, the coarse one at a reshaping change, the tone
// curve at a change of the per-frame fields. The anchor, in the same run: libswscale's plain
// conversion of the same HDR10 picture (what the window did before, without any tone mapping).
// Times are wall time; the CPU column is the whole process (the table runs on up to four
// threads, and builds its full size on threads of its own).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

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

// A profile 5 block: `peak_pq` is a per-frame field, `reshaping` scales the luma curve.
std::shared_ptr<const FfiVideoColorMetadata> dolby_vision_block(float peak_pq, float reshaping) {
  auto block = std::make_shared<FfiVideoColorMetadata>();
  block->mode = OVRA_COLOR_MODE_DOLBY_VISION;
  block->peak_pq = peak_pq;
  block->trim_slope = block->trim_power = 1;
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
  luma.mmr_coef[0][0][0] = reshaping;
  return block;
}

Ref<PixelBuffer> dolby_vision(ImageSize size = k1080p) {
  Ref<PixelBuffer> b = picture(PixelLayout::kYuv420BiPlanar10FullRange, size);
  b->reconstruction().block = dolby_vision_block(0.75F, 1);
  b->reconstruction().dolby_vision_signalled = true;
  return b;
}

// Pictures after pictures as the player window's presenter renders them (the full table built on
// a thread of its own after a coarse one), each with a block of its own as the decoder hands it
// over: the same values every time, or a source peak that moves between 800 and 1,200 cd/m² from
// frame to frame and a reshaping that changes every 48 frames (a scene cut every two seconds).
void dolby_vision_sequence(benchmark::State& state, ImageSize size, bool changing) {
  Ref<PixelBuffer> buffer = dolby_vision(size);
  std::vector<std::shared_ptr<const FfiVideoColorMetadata>> blocks;
  for (int scene = 0; scene < 2; ++scene) {
    for (int frame = 0; frame < 48; ++frame) {
      const double nits = 800 + 400 * ((frame * 7) % 48) / 47.0;
      const float peak = changing ? static_cast<float>(color::nits_to_pq(nits)) : 0.75F;
      blocks.push_back(dolby_vision_block(peak, changing && scene == 1 ? 0.97F : 1));
    }
  }
  PictureRenderer renderer(TableUse::kPlayback);
  RgbaImage image;
  std::size_t frame = 0;
  for (auto _ : state) {
    buffer->reconstruction().block = blocks[frame++ % blocks.size()];
    if (!renderer.render(*buffer, image, ChannelOrder::kBgra, {}, {})) state.SkipWithError("not rendered");
    benchmark::DoNotOptimize(image.pixels.data());
  }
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
void DolbyVision1080p(benchmark::State& state) { dolby_vision_sequence(state, k1080p, false); }
void DolbyVisionChanging1080p(benchmark::State& state) { dolby_vision_sequence(state, k1080p, true); }
void DolbyVision2160p(benchmark::State& state) { dolby_vision_sequence(state, k2160p, false); }
void DolbyVisionChanging2160p(benchmark::State& state) { dolby_vision_sequence(state, k2160p, true); }

// A new reshaping every picture: the full table as a still waits for it.
void TableBuild(benchmark::State& state) {
  Ref<PixelBuffer> buffer = dolby_vision();
  ColorLut table;
  float reshaping = 1;
  for (auto _ : state) {
    reshaping = reshaping < 0.9F ? 1 : reshaping - 0.001F;
    buffer->reconstruction().block = dolby_vision_block(0.75F, reshaping);
    table.prepare(color_setup(*buffer, {}));
  }
}

// A new reshaping every picture as the presenter meets it: the coarse table, and the stop of the
// full one still being built for the picture before.
void ReshapingChange(benchmark::State& state) {
  Ref<PixelBuffer> buffer = dolby_vision();
  ColorLut table(TableUse::kPlayback);
  float reshaping = 1;
  for (auto _ : state) {
    reshaping = reshaping < 0.9F ? 1 : reshaping - 0.001F;
    buffer->reconstruction().block = dolby_vision_block(0.75F, reshaping);
    table.prepare(color_setup(*buffer, {}));
  }
}

// A new source peak every picture: the tone curve alone.
void PerFrameFieldsChange(benchmark::State& state) {
  Ref<PixelBuffer> buffer = dolby_vision();
  ColorLut table;
  float peak = 0.7F;
  for (auto _ : state) {
    peak = peak > 0.75F ? 0.7F : peak + 0.0001F;
    buffer->reconstruction().block = dolby_vision_block(peak, 1);
    table.prepare(color_setup(*buffer, {}));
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
BENCHMARK(DolbyVisionChanging1080p)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(DolbyVision2160p)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(DolbyVisionChanging2160p)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(TableBuild)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(ReshapingChange)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(PerFrameFieldsChange)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(SwscaleAnchorHdr10_1080p)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace
}  // namespace ovidra::video

BENCHMARK_MAIN();
