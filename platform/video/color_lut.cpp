#include "platform/video/color_lut.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <type_traits>

#include "platform/video/color_adjustments.h"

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

// HDR light (cd/m², in the source's primaries) to display RGB: the tone curve on the light's
// luminance (hues and saturation kept) onto the display's black to 203 cd/m² white, then BT.709
// primaries, clipped, then the display's response.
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

Vec3 map_hdr(const color::ToneCurve& curve, const Vec3& light, Gamut gamut) {
  const color::Mat3& to_xyz = matrices(gamut).to_xyz;
  const double luminance = to_xyz[3] * light[0] + to_xyz[4] * light[1] + to_xyz[5] * light[2];
  const double gain = luminance > 0 ? curve.map(luminance) / luminance / color::kReferenceWhite : 0;
  const Vec3 shown = color::mul(matrices(gamut).to_709, {light[0] * gain, light[1] * gain, light[2] * gain});
  return {color::display_encode(shown[0]), color::display_encode(shown[1]), color::display_encode(shown[2])};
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

// Where a code value falls on the table's axis: the point below it and the weight (0..256) of the
// point above.
struct Axis {
  std::vector<std::int32_t> index;
  std::vector<std::int32_t> weight;
  explicit Axis(int codes) : index(static_cast<std::size_t>(codes)), weight(static_cast<std::size_t>(codes)) {
    for (int c = 0; c < codes; ++c) {
      const double at = c * double(ColorLut::kPoints - 1) / (codes - 1);
      const int below = std::min(static_cast<int>(at), ColorLut::kPoints - 2);
      index[static_cast<std::size_t>(c)] = below;
      weight[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(std::lround((at - below) * 256));
    }
  }
};

}  // namespace

bool ColorSetup::operator==(const ColorSetup& other) const {
  const bool same_block =
      dolby_vision == other.dolby_vision ||
      (dolby_vision && other.dolby_vision &&
       std::memcmp(dolby_vision.get(), other.dolby_vision.get(), sizeof(FfiVideoColorMetadata)) == 0);
  return same_block && bits == other.bits && full_range == other.full_range && matrix == other.matrix &&
         gamut == other.gamut && transfer == other.transfer && source_min == other.source_min &&
         source_peak == other.source_peak && adjustments == other.adjustments;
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

color::ToneCurve tone_curve(const ColorSetup& setup) {
  return {setup.source_min, setup.source_peak, color::kDisplayBlack * color::kReferenceWhite, color::kReferenceWhite};
}

Vec3 display_color(const ColorSetup& setup, const color::ToneCurve& curve, const Vec3& code) {
  if (setup.dolby_vision)
    return map_hdr(curve, color::dolby_vision_to_light(*setup.dolby_vision, code), Gamut::kBt2020);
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
      return map_hdr(curve, {color::pq_to_nits(r), color::pq_to_nits(g), color::pq_to_nits(b)}, setup.gamut);
    case SignalTransfer::kHlg:
      return map_hdr(curve,
                     color::hlg_scene_to_display(
                         {color::hlg_to_scene(r), color::hlg_to_scene(g), color::hlg_to_scene(b)}, setup.source_peak),
                     setup.gamut);
    case SignalTransfer::kSdr:
      break;
  }
  if (setup.gamut == Gamut::kBt709) {
    return {std::clamp(r, 0.0, 1.0), std::clamp(g, 0.0, 1.0), std::clamp(b, 0.0, 1.0)};
  }
  const Vec3 shown = color::mul(matrices(setup.gamut).to_709,
                                {color::display_decode(r), color::display_decode(g), color::display_decode(b)});
  return {color::display_encode(shown[0]), color::display_encode(shown[1]), color::display_encode(shown[2])};
}

}  // namespace

Vec3 display_color(const ColorSetup& setup, const Vec3& code) { return display_color(setup, tone_curve(setup), code); }

void ColorLut::prepare(const ColorSetup& setup) {
  if (setup_ && *setup_ == setup) return;
  constexpr int n = kPoints;
  table_.assign(static_cast<std::size_t>(n) * n * n, {});
  const bool adjust = !setup.adjustments.is_neutral();
  const ColorMap adjustments = adjustment_map(setup.adjustments);
  const color::ToneCurve curve = tone_curve(setup);
  for_rows(n, [&](int yi) {
    for (int bi = 0; bi < n; ++bi) {
      for (int ri = 0; ri < n; ++ri) {
        Vec3 rgb = display_color(setup, curve, {yi / double(n - 1), bi / double(n - 1), ri / double(n - 1)});
        if (adjust) rgb = apply_color_map(adjustments, rgb);
        auto& entry = table_[(static_cast<std::size_t>(yi) * n + bi) * n + ri];
        for (std::size_t k = 0; k < 3; ++k) {
          entry[k] = static_cast<std::int32_t>(std::lround(std::clamp(rgb[k], 0.0, 1.0) * 255 * 256));
        }
      }
    }
  });
  setup_ = setup;
}

bool ColorLut::convert(const PixelBuffer& buffer, RgbaImage& image, ChannelOrder order, ImageSize size) const {
  if (!setup_ || (is_ten_bit(buffer.layout()) ? 10 : 8) != setup_->bits) return false;
  const bool wide = setup_->bits == 10;
  static const Axis kAxis8(256);
  static const Axis kAxis10(1024);
  const Axis& axis = wide ? kAxis10 : kAxis8;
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
  constexpr std::int32_t kStrideY = kPoints * kPoints;
  constexpr std::int32_t kStrideB = kPoints;
  const auto* table = table_.data();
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
        const std::int32_t base = axis.index[static_cast<std::size_t>(cy)] * kStrideY +
                                  axis.index[static_cast<std::size_t>(cb)] * kStrideB +
                                  axis.index[static_cast<std::size_t>(cr)];
        // Tetrahedral interpolation: the corner walk follows the weights from largest to smallest.
        std::int32_t s1 = 0;
        std::int32_t s2 = 0;
        std::int32_t w1 = 0;
        std::int32_t w2 = 0;
        std::int32_t w3 = 0;
        if (fy >= fb) {
          if (fb >= fr) {
            s1 = kStrideY, s2 = kStrideY + kStrideB, w1 = fy, w2 = fb, w3 = fr;
          } else if (fy >= fr) {
            s1 = kStrideY, s2 = kStrideY + 1, w1 = fy, w2 = fr, w3 = fb;
          } else {
            s1 = 1, s2 = kStrideY + 1, w1 = fr, w2 = fy, w3 = fb;
          }
        } else {
          if (fr >= fb) {
            s1 = 1, s2 = kStrideB + 1, w1 = fr, w2 = fb, w3 = fy;
          } else if (fr >= fy) {
            s1 = kStrideB, s2 = kStrideB + 1, w1 = fb, w2 = fr, w3 = fy;
          } else {
            s1 = kStrideB, s2 = kStrideY + kStrideB, w1 = fb, w2 = fy, w3 = fr;
          }
        }
        const auto& p0 = table[base];
        const auto& p1 = table[base + s1];
        const auto& p2 = table[base + s2];
        const auto& p3 = table[base + kStrideY + kStrideB + 1];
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
