/*
 * Turns a Y'CbCr picture into four-byte pixels with a colour map applied, in 16-bit fixed point.
 * convert_through_map works out the coefficients once per picture, sizes the image, picks a row
 * function for the layout and the processor, and runs it on one row after another. The vector rows
 * come from the shared row template, instantiated here over SSE2 operations; builds without SSE2
 * get a scalar loop that repeats the same steps, truncations and saturations. Between calls only
 * the processor check and the flag that holds back the AVX2 rows remain.
 */
#include "platform/video/matrix_conversion.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/video/matrix_rows.h"

namespace ovidra::video {
namespace {

using matrix_rows::FixedMatrix;
using matrix_rows::RowFunction;
using matrix_rows::RowKind;

constexpr double kLevels = 255;
constexpr double kSixteenths = 16;
constexpr double kQuarters = 4;

// Clamping before the narrowing makes a value out of range stick at the end instead of wrapping: a
// map weight of 20 gives 40960 and is stored as 32767, so a weight acts as just under 16 at most.
std::int16_t to_fixed(double v) { return static_cast<std::int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0))); }

FixedMatrix fixed_matrix(const PixelBuffer& buffer, const ColorMap& map) {
  double kr = 0.299;
  double kb = 0.114;
  if (buffer.attachments().matrix == YCbCrMatrix::kItuR709_2) kr = 0.2126, kb = 0.0722;
  if (buffer.attachments().matrix == YCbCrMatrix::kItuR2020) kr = 0.2627, kb = 0.0593;
  // The three luma weights add up to 1, so green takes what red and blue leave: 0.587 with the
  // defaults.
  const double kg = 1 - kr - kb;
  const bool full = is_full_range(buffer.layout());
  const double black = full ? 0 : 16;
  const double luma_span = full ? 255 : 219;
  const double chroma_span = full ? 255 : 224;
  // A sample times 128 by a coefficient of q, the high half: sample x q / 512.
  const double in = 512 * kSixteenths * kLevels;
  FixedMatrix k{};
  // White in video range: 235 x 128 = 30080, times 9539, has the high half 4378; the black offset
  // of -297 leaves 4081 sixteenths, which the later clamp brings to 4080, or 255 levels.
  k.luma = to_fixed(in / luma_span);
  // The truncations cost half a sixteenth each on average: given back with the offset.
  k.black = to_fixed(-black * kSixteenths * kLevels / luma_span + 1);
  // R' - Y' is 2 x (1 - kr) x Cr, and likewise for blue; green is what remains of luma without
  // them, hence its two negative terms divided by kg.
  k.cr_red = to_fixed(in / chroma_span * 2 * (1 - kr));
  k.cb_green = to_fixed(-in / chroma_span * 2 * kb * (1 - kb) / kg);
  k.cr_green = to_fixed(-in / chroma_span * 2 * kr * (1 - kr) / kg);
  k.cb_blue = to_fixed(in / chroma_span * 2 * (1 - kb));
  // Step two takes sixteenths times 8: a weight w is w x 2048 for quarters.
  for (std::size_t c = 0; c < 3; ++c) {
    // The map is three rows of four, the offset last. A weight of 1 is stored as 2048: full level
    // enters as 4080 x 8 = 32640, and the high half of 32640 x 2048 is 1020 quarters, or 255.
    for (std::size_t j = 0; j < 3; ++j) k.map[c][j] = to_fixed(map[c * 4 + j] * 2048);
    // Half a quarter back for each of three truncations, and half a level to round to the nearest.
    k.offset[c] = to_fixed(map[c * 4 + 3] * kLevels * kQuarters + 1.5 + kQuarters / 2);
  }
  return k;
}

#if defined(__SSE2__)

// 128 bits: one block of 16 pixels a register.
struct Sse2 {
  using V = __m128i;
  static constexpr int kLanes = 1;
  static V zero() { return _mm_setzero_si128(); }
  static V set16(int v) { return _mm_set1_epi16(static_cast<std::int16_t>(v)); }
  static V set8(int v) { return _mm_set1_epi8(static_cast<char>(v)); }
  static V load(const std::uint8_t* p, int) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  static V load8(const std::uint8_t* p, int) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
  static void store(std::uint8_t* p, V v, int) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static V adds16(V a, V b) { return _mm_adds_epi16(a, b); }
  static V sub16(V a, V b) { return _mm_sub_epi16(a, b); }
  static V mulhi16(V a, V b) { return _mm_mulhi_epi16(a, b); }
  static V min16(V a, V b) { return _mm_min_epi16(a, b); }
  static V max16(V a, V b) { return _mm_max_epi16(a, b); }
  static V and_(V a, V b) { return _mm_and_si128(a, b); }
  template <int n>
  static V slli16(V a) {
    return _mm_slli_epi16(a, n);
  }
  template <int n>
  static V srli16(V a) {
    return _mm_srli_epi16(a, n);
  }
  template <int n>
  static V srai16(V a) {
    return _mm_srai_epi16(a, n);
  }
  template <int n>
  static V slli32(V a) {
    return _mm_slli_epi32(a, n);
  }
  template <int n>
  static V srai32(V a) {
    // Arithmetic, so that after slli32 by 16 it sign-extends the lower word of each pair, which is
    // how the row template takes Cb out of 10-bit chroma.
    return _mm_srai_epi32(a, n);
  }
  static V packs32(V a, V b) { return _mm_packs_epi32(a, b); }
  // Saturates signed words to 0..255, which is the final clamp of the colours: -3 becomes 0 and
  // 256 becomes 255.
  static V packus16(V a, V b) { return _mm_packus_epi16(a, b); }
  static V unpacklo8(V a, V b) { return _mm_unpacklo_epi8(a, b); }
  static V unpackhi8(V a, V b) { return _mm_unpackhi_epi8(a, b); }
  static V unpacklo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
  static V unpackhi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
};

#else

// The same arithmetic a pixel at a time, where there is no SSE2.
inline int mulhi(int a, int b) { return (a * b) >> 16; }
inline int adds(int a, int b) { return std::clamp(a + b, -32768, 32767); }

template <RowKind kind>
void convert_pixels(const std::uint8_t* luma, const std::uint8_t* c1, const std::uint8_t* c2, int width,
                    const FixedMatrix& k, bool bgra, std::uint8_t* out) {
  const auto word = [](const std::uint8_t* p, int i) {
    std::uint16_t w = 0;
    std::memcpy(&w, p + 2 * i, 2);
    return static_cast<int>(w);
  };
  for (int x = 0; x < width; ++x) {
    int y = 0;
    int cb = 0;
    int cr = 0;
    const int cx = x / 2;
    if constexpr (kind == RowKind::kBiPlanar10) {
      y = word(luma, x) >> 1;
      // Halving keeps a sample within a signed 16-bit word: mid chroma, 512 in the high bits,
      // reads as 32768, becomes 16384, and ends as 0 here.
      cb = (word(c1, 2 * cx) >> 1) - 16384;
      cr = (word(c1, 2 * cx + 1) >> 1) - 16384;
    } else {
      y = luma[x] << 7;
      cb = ((kind == RowKind::kPlanar8 ? c1[cx] : c1[2 * cx]) - 128) * 128;
      cr = ((kind == RowKind::kPlanar8 ? c2[cx] : c1[2 * cx + 1]) - 128) * 128;
    }
    const int l = adds(mulhi(y, k.luma), k.black);
    const auto shown = [&](int chroma) {
      // The upper clamp is what lets the scale of 8 fit 16 bits: 4080 x 8 = 32640, while 4096 x 8
      // would already be too much.
      return std::clamp(adds(l, chroma), 0, int{matrix_rows::kTopSixteenths}) << 3;
    };
    const int rgb[3] = {shown(mulhi(cr, k.cr_red)), shown(adds(mulhi(cb, k.cb_green), mulhi(cr, k.cr_green))),
                        shown(mulhi(cb, k.cb_blue))};
    std::uint8_t* px = out + 4 * x;
    for (std::size_t c = 0; c < 3; ++c) {
      // The pairing matters: saturating additions do not associate, so red with green and blue
      // with the offset has to match mapped() in the row template.
      const int sum = adds(adds(mulhi(rgb[0], k.map[c][0]), mulhi(rgb[1], k.map[c][1])),
                           adds(mulhi(rgb[2], k.map[c][2]), k.offset[c]));
      px[bgra ? 2 - c : c] = static_cast<std::uint8_t>(std::clamp(sum >> 2, 0, 255));
    }
    px[3] = 255;
  }
}

#endif

std::atomic<bool> narrow_rows{false};

// The widest rows this processor runs.
RowFunction row_function(RowKind kind) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  // The flag is read once per picture, so a change takes effect from the next conversion and no
  // picture mixes the two kinds of rows.
  if (avx2 && !narrow_rows.load(std::memory_order_relaxed)) return matrix_rows::avx2_row(kind);
#endif
#if defined(__SSE2__)
  return matrix_rows::row_for<Sse2>(kind);
#else
  switch (kind) {
    case RowKind::kPlanar8:
      return convert_pixels<RowKind::kPlanar8>;
    case RowKind::kBiPlanar8:
      return convert_pixels<RowKind::kBiPlanar8>;
    case RowKind::kBiPlanar10:
      break;
  }
  return convert_pixels<RowKind::kBiPlanar10>;
#endif
}

}  // namespace

void convert_through_map(const PixelBuffer& buffer, const ColorMap& map, RgbaImage& image, ChannelOrder order) {
  const FixedMatrix k = fixed_matrix(buffer, map);
  const int width = buffer.width();
  const int height = buffer.height();
  image.width = width;
  image.height = height;
  image.stride = rgba_stride(width);
  image.order = order;
  image.pixels.resize(image.stride * static_cast<std::size_t>(height));
  const bool bgra = order == ChannelOrder::kBgra;
  const RowKind kind = is_ten_bit(buffer.layout()) ? RowKind::kBiPlanar10
                       : buffer.plane_count() == 3 ? RowKind::kPlanar8
                                                   : RowKind::kBiPlanar8;
  const RowFunction row_of = row_function(kind);
  // One thread: the rows are about as fast as memory, and more threads would spend more of the
  // processor (1.8 times at 1080p with four) on time the presenter does not need.
  for (std::size_t row = 0; row < static_cast<std::size_t>(height); ++row) {
    // Two picture rows share a chroma row. With a height of 5 the last one, row 4, reads chroma
    // row 2, so the plane needs three rows.
    const std::size_t chroma_row = row / 2;
    const std::uint8_t* c2 =
        buffer.plane_count() == 3 ? buffer.base_address(2) + chroma_row * buffer.bytes_per_row(2) : nullptr;
    row_of(buffer.base_address(0) + row * buffer.bytes_per_row(0),
           buffer.base_address(1) + chroma_row * buffer.bytes_per_row(1), c2, width, k, bgra,
           image.pixels.data() + row * image.stride);
  }
}

void use_narrow_rows_for_testing(bool narrow) { narrow_rows.store(narrow, std::memory_order_relaxed); }

}  // namespace ovidra::video
