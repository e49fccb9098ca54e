#include "platform/video/color_lut.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <thread>
#include <type_traits>

#include <sys/resource.h>
#include <unistd.h>

namespace ovidra::video {
namespace {

using color::Gamut;
using color::Vec3;

struct Coefficients {
  double kr;
  double kb;
};

Coefficients coefficients(YCbCrMatrix matrix) {
  switch (matrix) {
    case YCbCrMatrix::kItuR2020:
      return {0.2627, 0.0593};
    case YCbCrMatrix::kItuR601_4:
      return {0.299, 0.114};
    case YCbCrMatrix::kItuR709_2:
      break;
  }
  return {0.2126, 0.0722};
}

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

Gamut gamut_of(const std::optional<ColorPrimaries>& primaries) {
  if (primaries == ColorPrimaries::kItuR2020) return Gamut::kBt2020;
  if (primaries == ColorPrimaries::kSmpteC) return Gamut::kSmpteC;
  return Gamut::kBt709;
}

// The matrices of each source gamut, made once: the table's build asks for them at every point.
struct GamutMatrices {
  color::Mat3 to_xyz;
  color::Mat3 to_709;
};

const GamutMatrices& matrices(Gamut gamut) {
  static const std::array<GamutMatrices, 3> all = [] {
    std::array<GamutMatrices, 3> m{};
    for (const Gamut g : {Gamut::kBt709, Gamut::kSmpteC, Gamut::kBt2020}) {
      m[static_cast<std::size_t>(g)] = {color::rgb_to_xyz(g), color::gamut_conversion(g, Gamut::kBt709)};
    }
    return m;
  }();
  return all[static_cast<std::size_t>(gamut)];
}

// Rows [begin, end) of the picture through the table, on `threads` threads.
template <typename RowFn>
void for_rows(int height, RowFn row) {
  const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 2, 1, 4);
  const int stripe = (height + threads - 1) / threads;
  std::vector<std::jthread> workers;
  for (int t = 1; t < threads; ++t) {
    const int begin = t * stripe;
    const int end = std::min(height, begin + stripe);
    if (begin < end) {
      workers.emplace_back([&row, begin, end] {
        for (int y = begin; y < end; ++y) row(y);
      });
    }
  }
  for (int y = 0; y < std::min(height, stripe); ++y) row(y);
}

}  // namespace

bool same_light(const ColorSetup& a, const ColorSetup& b) {
  // The block without its per-frame fields: peak, minimum and trims lie between sig_scale and the
  // matrices.
  constexpr std::size_t kFrameFieldsBegin = offsetof(FfiVideoColorMetadata, peak_pq);
  constexpr std::size_t kFrameFieldsEnd = offsetof(FfiVideoColorMetadata, ycc_to_rgb);
  const auto* x = reinterpret_cast<const unsigned char*>(a.dolby_vision.get());
  const auto* y = reinterpret_cast<const unsigned char*>(b.dolby_vision.get());
  const bool same_block = x == y || (x && y && std::memcmp(x, y, kFrameFieldsBegin) == 0 &&
                                     std::memcmp(x + kFrameFieldsEnd, y + kFrameFieldsEnd,
                                                 sizeof(FfiVideoColorMetadata) - kFrameFieldsEnd) == 0);
  // HLG's light depends on the display peak its system gamma is worked out for.
  const bool same_peak = a.transfer != SignalTransfer::kHlg || a.source_peak == b.source_peak;
  return same_block && same_peak && a.bits == b.bits && a.full_range == b.full_range && a.matrix == b.matrix &&
         a.gamut == b.gamut && a.transfer == b.transfer;
}

bool needs_color_table(const PixelBuffer& buffer) {
  const ColorAttachments& a = buffer.attachments();
  return buffer.reconstruction().block || buffer.reconstruction().dolby_vision_signalled ||
         a.transfer == TransferFunction::kSmpteSt2084Pq || a.transfer == TransferFunction::kItuR2100Hlg ||
         a.primaries == ColorPrimaries::kItuR2020;
}

ColorSetup color_setup(const PixelBuffer& buffer, const ColorAdjustments& adjustments) {
  const ColorAttachments& a = buffer.attachments();
  const ColorReconstruction& r = buffer.reconstruction();
  ColorSetup s;
  s.bits = is_ten_bit(buffer.layout()) ? 10 : 8;
  s.full_range = is_full_range(buffer.layout());
  s.matrix = a.matrix.value_or(YCbCrMatrix::kItuR601_4);
  s.gamut = gamut_of(a.primaries);
  s.adjustments = adjustments;
  if (a.transfer == TransferFunction::kSmpteSt2084Pq) s.transfer = SignalTransfer::kPq;
  if (a.transfer == TransferFunction::kItuR2100Hlg) s.transfer = SignalTransfer::kHlg;
  if (r.block && r.block->mode == OVRA_COLOR_MODE_DOLBY_VISION) {
    s.dolby_vision = r.block;
    s.transfer = SignalTransfer::kPq;
    s.gamut = Gamut::kBt2020;
    s.source_min = color::pq_to_nits(r.block->min_pq);
    s.source_peak = r.block->peak_pq > 0 ? color::pq_to_nits(r.block->peak_pq) : 10000;
    return s;
  }
  if (r.dolby_vision_signalled) {
    // A Dolby Vision picture whose block the core refused: shown as the HDR10 picture its base
    // layer signals, never as the raw signal.
    s.transfer = SignalTransfer::kPq;
    s.gamut = Gamut::kBt2020;
    s.matrix = YCbCrMatrix::kItuR2020;
  }
  if (s.transfer == SignalTransfer::kHlg) {
    s.source_peak = 1000;
  } else if (s.transfer == SignalTransfer::kPq) {
    s.source_peak = 10000;
    if (a.mastering_display) {
      const double max = be32(a.mastering_display->data() + 16) / 10000.0;
      if (max > 0) s.source_peak = max;
      s.source_min = be32(a.mastering_display->data() + 20) / 10000.0;
    }
    if (r.block && r.block->peak_pq > 0) s.source_peak = color::pq_to_nits(r.block->peak_pq);
    s.source_min = std::min(s.source_min, s.source_peak);
  }
  return s;
}

namespace {

// The light of one stored sample (code values 0..1 of the full code range): cd/m² in the source's
// primaries (BT.2020 for Dolby Vision), SDR with its white at the reference white.
Vec3 source_light(const ColorSetup& setup, const Vec3& code) {
  if (setup.dolby_vision) return color::dolby_vision_to_light(*setup.dolby_vision, code);
  const double levels = std::ldexp(1.0, setup.bits) - 1;
  const double step = std::ldexp(1.0, setup.bits - 8);
  const Vec3 n{code[0] * levels, code[1] * levels, code[2] * levels};
  double y = 0;
  double cb = 0;
  double cr = 0;
  if (setup.full_range) {
    y = n[0] / levels;
    cb = (n[1] - 128 * step) / levels;
    cr = (n[2] - 128 * step) / levels;
  } else {
    y = (n[0] - 16 * step) / (219 * step);
    cb = (n[1] - 128 * step) / (224 * step);
    cr = (n[2] - 128 * step) / (224 * step);
  }
  const Coefficients k = coefficients(setup.matrix);
  const double r = y + 2 * (1 - k.kr) * cr;
  const double b = y + 2 * (1 - k.kb) * cb;
  const double g = (y - k.kr * r - k.kb * b) / (1 - k.kr - k.kb);
  switch (setup.transfer) {
    case SignalTransfer::kPq:
      return {color::pq_to_nits(r), color::pq_to_nits(g), color::pq_to_nits(b)};
    case SignalTransfer::kHlg:
      return color::hlg_scene_to_display({color::hlg_to_scene(r), color::hlg_to_scene(g), color::hlg_to_scene(b)},
                                         setup.source_peak);
    case SignalTransfer::kSdr:
      break;
  }
  const double white = color::kReferenceWhite;
  return {color::display_decode(r) * white, color::display_decode(g) * white, color::display_decode(b) * white};
}

// The tone curve: 1,024 steps of the luminance's PQ signal to relative display light (1 is the
// reference white). The display's response: relative light in steps of 1/65536 (fine enough near
// black) to its signal in 1/256 of an 8-bit level.
constexpr int kToneSteps = 1024;
constexpr int kLightSteps = 1 << 16;
// A light point in 16 bits a value: the colour relative to the luminance in 1/1024 (up to 64), the
// PQ signal in 1/65536 (of which the top ten bits are the tone curve's step).
constexpr double kRatioUnit = 1024;
constexpr double kSignalUnit = 65536;
constexpr int kStepShift = 6;

const std::vector<std::uint16_t>& display_response() {
  static const std::vector<std::uint16_t> table = [] {
    std::vector<std::uint16_t> t(kLightSteps + 1);
    for (int i = 0; i <= kLightSteps; ++i) {
      t[static_cast<std::size_t>(i)] =
          static_cast<std::uint16_t>(std::lround(color::display_encode(i / double(kLightSteps)) * 255 * 256));
    }
    return t;
  }();
  return table;
}

}  // namespace

struct ColorLut::Table {
  // Where a code value falls on the table's axis: the point below it and the weight (0..256) of
  // the point above.
  struct Axis {
    std::vector<std::int32_t> index;
    std::vector<std::int32_t> weight;
    Axis(int points, int codes) : index(static_cast<std::size_t>(codes)), weight(static_cast<std::size_t>(codes)) {
      for (int c = 0; c < codes; ++c) {
        const double at = c * double(points - 1) / (codes - 1);
        const int below = std::min(static_cast<int>(at), points - 2);
        index[static_cast<std::size_t>(c)] = below;
        weight[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(std::lround((at - below) * 256));
      }
    }
  };
  int points = 0;
  // points³ entries, Y slowest and Cr fastest: the BT.709 colour relative to the luminance (the
  // tone curve keeps hue and saturation: it scales the light by a gain of its luminance), then
  // the luminance's PQ signal.
  std::vector<std::array<std::uint16_t, 4>> entries;
  Axis axis8;
  Axis axis10;
  explicit Table(int n) : points(n), entries(static_cast<std::size_t>(n) * n * n), axis8(n, 256), axis10(n, 1024) {}
};

struct ColorLut::Builder {
  std::mutex mutex;
  std::shared_ptr<const Table> finished;  // the full table of the setup asked for last
};

namespace {

enum class Threads { kShared, kOne };

// The table of `points` points for the setup's light, on up to four threads or on the calling one;
// null when stopped first.
template <typename Table>
std::shared_ptr<const Table> build_table(const ColorSetup& setup, int points, Threads threads, std::stop_token stop) {
  auto table = std::make_shared<Table>(points);
  const int n = points;
  const Gamut gamut = setup.dolby_vision ? Gamut::kBt2020 : setup.gamut;
  const color::Mat3& to_xyz = matrices(gamut).to_xyz;
  const color::Mat3& to_709 = matrices(gamut).to_709;
  const auto row = [&](int yi) {
    for (int bi = 0; bi < n; ++bi) {
      // Asked often: a new reshaping waits for this build to stop.
      if (stop.stop_requested()) return;
      for (int ri = 0; ri < n; ++ri) {
        const Vec3 light = source_light(setup, {yi / double(n - 1), bi / double(n - 1), ri / double(n - 1)});
        const double luminance = to_xyz[3] * light[0] + to_xyz[4] * light[1] + to_xyz[5] * light[2];
        auto& entry = table->entries[(static_cast<std::size_t>(yi) * n + bi) * n + ri];
        if (!(luminance > 0)) {
          entry = {};
          continue;
        }
        const Vec3 shown = color::mul(to_709, light);
        for (std::size_t k = 0; k < 3; ++k) {
          entry[k] =
              static_cast<std::uint16_t>(std::lround(std::clamp(shown[k] / luminance * kRatioUnit, 0.0, 65535.0)));
        }
        entry[3] = static_cast<std::uint16_t>(
            std::lround(std::clamp(color::nits_to_pq(luminance) * kSignalUnit, 0.0, 65535.0)));
      }
    }
  };
  if (threads == Threads::kShared) {
    for_rows(n, row);
  } else {
    for (int yi = 0; yi < n; ++yi) row(yi);
  }
  if (stop.stop_requested()) return nullptr;
  return table;
}

}  // namespace

ColorLut::ColorLut(TableUse use) : use_(use), builder_(std::make_shared<Builder>()) {}

ColorLut::~ColorLut() = default;

void ColorLut::adopt_finer_table() {
  std::lock_guard lock(builder_->mutex);
  if (builder_->finished) table_ = std::move(builder_->finished);
}

void ColorLut::prepare(const ColorSetup& setup) {
  if (!light_ || !same_light(*light_, setup)) {
    build_ = {};  // a build for the setup before is stopped and waited for
    {
      std::lock_guard lock(builder_->mutex);
      builder_->finished.reset();
    }
    light_ = setup;
    if (use_ == TableUse::kStill) {
      table_ = build_table<Table>(setup, kPoints, Threads::kShared, {});
    } else {
      table_ = build_table<Table>(setup, kCoarsePoints, Threads::kShared, {});
      // One thread, at a lower priority: the pictures meanwhile keep their time, through the
      // coarse table, and the full one comes a few pictures later.
      build_ = std::jthread([builder = builder_, setup](std::stop_token stop) {
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
        std::shared_ptr<const Table> full = build_table<Table>(setup, kPoints, Threads::kOne, stop);
        if (!full) return;
        std::lock_guard lock(builder->mutex);
        builder->finished = std::move(full);
      });
    }
  } else if (table_->points < kPoints) {
    adopt_finer_table();
  }
  const bool tone_changed = tone_.empty() || setup.transfer != tone_transfer_ || setup.source_min != tone_min_ ||
                            setup.source_peak != tone_peak_;
  if (tone_changed) {
    tone_transfer_ = setup.transfer;
    tone_min_ = setup.source_min;
    tone_peak_ = setup.source_peak;
    // BT.2390 onto the display's black to the reference white; SDR as it stands.
    const color::ToneCurve curve{setup.source_min, setup.source_peak, color::kDisplayBlack * color::kReferenceWhite,
                                 color::kReferenceWhite};
    tone_.resize(kToneSteps + 2);  // one more, so that the last step interpolates too
    for (int i = 0; i <= kToneSteps; ++i) {
      const double signal = i / double(kToneSteps);
      const double nits = setup.transfer == SignalTransfer::kSdr ? color::pq_to_nits(signal) : curve.map_pq(signal);
      tone_[static_cast<std::size_t>(i)] = static_cast<float>(nits / color::kReferenceWhite);
    }
    tone_.back() = tone_[kToneSteps];
  }
  const bool adjustments_changed = !(adjustments_ == setup.adjustments);
  adjustments_ = setup.adjustments;
  if (tone_changed || adjustments_changed || display_from_ != table_) build_display();
}

void ColorLut::build_display() {
  display_from_ = table_;
  const Table& light = *table_;
  const int n = light.points;
  display_.resize(light.entries.size());
  const bool adjusted = !adjustments_.is_neutral();
  // The adjustments on the display signal in 1/256 of a level.
  std::array<float, 12> map{};
  const ColorMap adjustment = adjustment_map(adjustments_);
  for (std::size_t k = 0; k < 12; ++k) {
    map[k] = static_cast<float>(k % 4 == 3 ? adjustment[k] * 255 * 256 : adjustment[k]);
  }
  const std::uint16_t* response = display_response().data();
  const float* tone = tone_.data();
  for_rows(n, [&](int yi) {
    const std::size_t begin = static_cast<std::size_t>(yi) * n * n;
    for (std::size_t i = begin; i < begin + static_cast<std::size_t>(n) * n; ++i) {
      const std::array<std::uint16_t, 4>& point = light.entries[i];
      // The tone curve at the luminance's signal; the colour scaled to it; the display's signal.
      const std::size_t step = point[3] >> kStepShift;
      const float within = static_cast<float>(point[3] & ((1 << kStepShift) - 1)) / (1 << kStepShift);
      const float white =
          (tone[step] + (tone[step + 1] - tone[step]) * within) * static_cast<float>(kLightSteps / kRatioUnit);
      std::array<std::uint16_t, 4>& entry = display_[i];
      for (std::size_t k = 0; k < 3; ++k) {
        const float shown = point[k] * white;
        entry[k] = response[shown < kLightSteps ? static_cast<std::size_t>(std::max(shown, 0.0F) + 0.5F) : kLightSteps];
      }
      entry[3] = 0;
      if (adjusted) {
        const float r = static_cast<float>(entry[0]);
        const float g = static_cast<float>(entry[1]);
        const float b = static_cast<float>(entry[2]);
        for (std::size_t k = 0; k < 3; ++k) {
          const float v = map[k * 4] * r + map[k * 4 + 1] * g + map[k * 4 + 2] * b + map[k * 4 + 3];
          entry[k] = static_cast<std::uint16_t>(std::clamp(v, 0.0F, 255.0F * 256) + 0.5F);
        }
      }
    }
  });
}

bool ColorLut::convert(const PixelBuffer& buffer, RgbaImage& image, ChannelOrder order, ImageSize size) const {
  if (!table_ || (is_ten_bit(buffer.layout()) ? 10 : 8) != light_->bits) return false;
  const bool wide = light_->bits == 10;
  const Table::Axis& axis = wide ? table_->axis10 : table_->axis8;
  const int width = size.width;
  const int height = size.height;
  image.width = width;
  image.height = height;
  image.stride = rgba_stride(width);
  image.order = order;
  image.pixels.resize(image.stride * static_cast<std::size_t>(height));
  // Where each output column and row falls in the picture: the sample before it and the weight
  // (0..256) of the one after (0 at the picture's own size).
  const auto taps = [](int from, int to) {
    std::vector<std::pair<int, int>> out(static_cast<std::size_t>(to));
    for (int i = 0; i < to; ++i) {
      const double at = std::clamp((i + 0.5) * from / to - 0.5, 0.0, double(from - 1));
      const int before = std::min(static_cast<int>(at), from - 1);
      const int weight = static_cast<int>(std::lround((at - before) * 256));
      out[static_cast<std::size_t>(i)] = {before, before + 1 < from ? weight : 0};
    }
    return out;
  };
  const std::vector<std::pair<int, int>> columns = taps(buffer.width(), width);
  const std::vector<std::pair<int, int>> rows = taps(buffer.height(), height);
  const bool planar = buffer.plane_count() == 3;
  const std::size_t red = order == ChannelOrder::kBgra ? 2 : 0;
  const std::size_t blue = 2 - red;
  const std::int32_t points = table_->points;
  const std::int32_t stride_y = points * points;
  const std::int32_t stride_b = points;
  const auto* table = display_.data();
  const std::size_t luma_stride = buffer.bytes_per_row(0);
  // One row loop per layout, chosen once a picture: the sample reads carry no branch.
  const auto rows_of = [&](auto layout) {
    constexpr int kind = decltype(layout)::value;  // 0: 10-bit two planes, 1: 8-bit three, 2: 8-bit two
    for_rows(height, [&](int y) {
      const auto [row, row_weight] = rows[static_cast<std::size_t>(y)];
      const std::uint8_t* luma = buffer.base_address(0) + static_cast<std::size_t>(row) * luma_stride;
      const std::uint8_t* next_luma = row_weight > 0 ? luma + luma_stride : luma;
      const auto chroma_row = static_cast<std::size_t>((row + (row_weight >= 128 ? 1 : 0)) / 2);
      const std::uint8_t* c1 = buffer.base_address(1) + chroma_row * buffer.bytes_per_row(1);
      const std::uint8_t* c2 = kind == 1 ? buffer.base_address(2) + chroma_row * buffer.bytes_per_row(2) : nullptr;
      std::uint8_t* out = image.pixels.data() + static_cast<std::size_t>(y) * image.stride;
      const auto sample = [](const std::uint8_t* line, int x) -> int {
        if constexpr (decltype(layout)::value == 0) {
          return reinterpret_cast<const std::uint16_t*>(line)[x] >> 6;
        } else {
          return line[x];
        }
      };
      for (int x = 0; x < width; ++x) {
        const auto [column, column_weight] = columns[static_cast<std::size_t>(x)];
        int cy = 0;
        if (column_weight == 0 && row_weight == 0) {
          cy = sample(luma, column);
        } else {
          const int right = column_weight > 0 ? column + 1 : column;
          const int top = sample(luma, column) * (256 - column_weight) + sample(luma, right) * column_weight;
          const int bottom =
              sample(next_luma, column) * (256 - column_weight) + sample(next_luma, right) * column_weight;
          cy = (top * (256 - row_weight) + bottom * row_weight + (1 << 15)) >> 16;
        }
        const int cx = (column + (column_weight >= 128 ? 1 : 0)) / 2;
        int cb = 0;
        int cr = 0;
        if constexpr (kind == 0) {
          cb = sample(c1, 2 * cx);
          cr = sample(c1, 2 * cx + 1);
        } else if constexpr (kind == 1) {
          cb = c1[cx];
          cr = c2[cx];
        } else {
          cb = c1[2 * cx];
          cr = c1[2 * cx + 1];
        }
        const std::int32_t fy = axis.weight[static_cast<std::size_t>(cy)];
        const std::int32_t fb = axis.weight[static_cast<std::size_t>(cb)];
        const std::int32_t fr = axis.weight[static_cast<std::size_t>(cr)];
        const std::int32_t base = axis.index[static_cast<std::size_t>(cy)] * stride_y +
                                  axis.index[static_cast<std::size_t>(cb)] * stride_b +
                                  axis.index[static_cast<std::size_t>(cr)];
        // Tetrahedral interpolation: the corner walk follows the weights from largest to smallest.
        std::int32_t s1 = 0;
        std::int32_t s2 = 0;
        std::int32_t w1 = 0;
        std::int32_t w2 = 0;
        std::int32_t w3 = 0;
        if (fy >= fb) {
          if (fb >= fr) {
            s1 = stride_y, s2 = stride_y + stride_b, w1 = fy, w2 = fb, w3 = fr;
          } else if (fy >= fr) {
            s1 = stride_y, s2 = stride_y + 1, w1 = fy, w2 = fr, w3 = fb;
          } else {
            s1 = 1, s2 = stride_y + 1, w1 = fr, w2 = fy, w3 = fb;
          }
        } else {
          if (fr >= fb) {
            s1 = 1, s2 = stride_b + 1, w1 = fr, w2 = fb, w3 = fy;
          } else if (fr >= fy) {
            s1 = stride_b, s2 = stride_b + 1, w1 = fb, w2 = fr, w3 = fy;
          } else {
            s1 = stride_b, s2 = stride_y + stride_b, w1 = fb, w2 = fy, w3 = fr;
          }
        }
        const auto& p0 = table[base];
        const auto& p1 = table[base + s1];
        const auto& p2 = table[base + s2];
        const auto& p3 = table[base + stride_y + stride_b + 1];
        std::uint8_t* px = out + static_cast<std::size_t>(x) * 4;
        for (std::size_t k = 0; k < 3; ++k) {
          const std::int32_t v = p0[k] * 256 + w1 * (p1[k] - p0[k]) + w2 * (p2[k] - p1[k]) + w3 * (p3[k] - p2[k]);
          const std::size_t at = k == 0 ? red : k == 2 ? blue : 1;
          px[at] = static_cast<std::uint8_t>(std::clamp((v + 32768) >> 16, 0, 255));
        }
        px[3] = 255;
      }
    });
  };
  if (wide) {
    rows_of(std::integral_constant<int, 0>{});
  } else if (planar) {
    rows_of(std::integral_constant<int, 1>{});
  } else {
    rows_of(std::integral_constant<int, 2>{});
  }
  return true;
}

}  // namespace ovidra::video
