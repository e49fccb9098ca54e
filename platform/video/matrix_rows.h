// The row loop of matrix_conversion.cpp, written once over a set of 16-bit vector operations: a
// 128-bit register holds one block of 16 pixels, a 256-bit one two blocks side by side (every step
// stays within its 128-bit lane). Included by the two translation units that instantiate it, one
// of them built for AVX2; everything that holds code is file-local to each of them. Internal to
// matrix_conversion.cpp.
#pragma once

#include <cstdint>

namespace ovidra::video::matrix_rows {

// The two steps of the conversion in 16-bit fixed point. Samples enter as 8-bit code values
// times 128 (chroma less 128 first). Step one: R'G'B' in sixteenths of a level, clamped to 0..255;
// step two: the map, in quarters of a level, rounded and clamped to bytes.
struct FixedMatrix {
  std::int16_t luma;
  std::int16_t black;  // with the rounding
  std::int16_t cr_red;
  std::int16_t cb_green;
  std::int16_t cr_green;
  std::int16_t cb_blue;
  // out[c] = sum of map[c][j] * rgb[j], plus offset[c].
  std::int16_t map[3][3];
  std::int16_t offset[3];
};

inline constexpr std::int16_t kTopSixteenths = 255 * 16;

enum class RowKind { kPlanar8, kBiPlanar8, kBiPlanar10 };

using RowFunction = void (*)(const std::uint8_t* luma, const std::uint8_t* c1, const std::uint8_t* c2, int width,
                             const FixedMatrix& k, bool bgra, std::uint8_t* out);

// The AVX2 rows (matrix_conversion_avx2.cpp); call only where the processor has AVX2.
RowFunction avx2_row(RowKind kind);

namespace {

// Step one for the pixels of one register: clamped, and scaled by 8 for step two.
template <class O>
typename O::V displayed(typename O::V luma, typename O::V chroma) {
  return O::template slli16<3>(O::min16(O::max16(O::adds16(luma, chroma), O::zero()), O::set16(kTopSixteenths)));
}

// Step two for channel c.
template <class O>
typename O::V mapped(typename O::V r, typename O::V g, typename O::V b, const FixedMatrix& k, int c) {
  const typename O::V sum =
      O::adds16(O::adds16(O::mulhi16(r, O::set16(k.map[c][0])), O::mulhi16(g, O::set16(k.map[c][1]))),
                O::adds16(O::mulhi16(b, O::set16(k.map[c][2])), O::set16(k.offset[c])));
  return O::template srai16<2>(sum);
}

template <class O, RowKind kind>
void convert_row(const std::uint8_t* luma, const std::uint8_t* c1, const std::uint8_t* c2, int width,
                 const FixedMatrix& k, bool bgra, std::uint8_t* out) {
  using V = typename O::V;
  constexpr int kBlock = 16 * O::kLanes;
  const V zero = O::zero();
  const V alpha = O::set8(-1);
  for (int x = 0; x < width; x += kBlock) {
    V y_lo;
    V y_hi;
    V cb;
    V cr;
    // Each load fills lane n from 16 pixels further on; so does each store.
    if constexpr (kind == RowKind::kBiPlanar10) {
      // 10-bit samples in the high bits of 16: half of each is the code value times 32.
      y_lo = O::template srli16<1>(O::load(luma + 2 * x, 32));
      y_hi = O::template srli16<1>(O::load(luma + 2 * x + 16, 32));
      const V centre = O::set16(16384);
      const V a = O::sub16(O::template srli16<1>(O::load(c1 + 2 * x, 32)), centre);
      const V b = O::sub16(O::template srli16<1>(O::load(c1 + 2 * x + 16, 32)), centre);
      cb = O::packs32(O::template srai32<16>(O::template slli32<16>(a)),
                      O::template srai32<16>(O::template slli32<16>(b)));
      cr = O::packs32(O::template srai32<16>(a), O::template srai32<16>(b));
    } else {
      const V bytes = O::load(luma + x, 16);
      y_lo = O::template slli16<7>(O::unpacklo8(bytes, zero));
      y_hi = O::template slli16<7>(O::unpackhi8(bytes, zero));
      if constexpr (kind == RowKind::kPlanar8) {
        cb = O::unpacklo8(O::load8(c1 + x / 2, 8), zero);
        cr = O::unpacklo8(O::load8(c2 + x / 2, 8), zero);
      } else {
        const V pairs = O::load(c1 + x, 16);
        cb = O::and_(pairs, O::set16(0xff));
        cr = O::template srli16<8>(pairs);
      }
      const V centre = O::set16(128);
      cb = O::template slli16<7>(O::sub16(cb, centre));
      cr = O::template slli16<7>(O::sub16(cr, centre));
    }
    // Step one: each chroma term serves the two pixels of its sample.
    const V black = O::set16(k.black);
    const V l_lo = O::adds16(O::mulhi16(y_lo, O::set16(k.luma)), black);
    const V l_hi = O::adds16(O::mulhi16(y_hi, O::set16(k.luma)), black);
    const V tr = O::mulhi16(cr, O::set16(k.cr_red));
    const V tg = O::adds16(O::mulhi16(cb, O::set16(k.cb_green)), O::mulhi16(cr, O::set16(k.cr_green)));
    const V tb = O::mulhi16(cb, O::set16(k.cb_blue));
    const V r_lo = displayed<O>(l_lo, O::unpacklo16(tr, tr));
    const V r_hi = displayed<O>(l_hi, O::unpackhi16(tr, tr));
    const V g_lo = displayed<O>(l_lo, O::unpacklo16(tg, tg));
    const V g_hi = displayed<O>(l_hi, O::unpackhi16(tg, tg));
    const V b_lo = displayed<O>(l_lo, O::unpacklo16(tb, tb));
    const V b_hi = displayed<O>(l_hi, O::unpackhi16(tb, tb));
    // Step two, to bytes, interleaved with alpha.
    const V r = O::packus16(mapped<O>(r_lo, g_lo, b_lo, k, 0), mapped<O>(r_hi, g_hi, b_hi, k, 0));
    const V g = O::packus16(mapped<O>(r_lo, g_lo, b_lo, k, 1), mapped<O>(r_hi, g_hi, b_hi, k, 1));
    const V b = O::packus16(mapped<O>(r_lo, g_lo, b_lo, k, 2), mapped<O>(r_hi, g_hi, b_hi, k, 2));
    const V first = bgra ? b : r;
    const V third = bgra ? r : b;
    const V fg_lo = O::unpacklo8(first, g);
    const V fg_hi = O::unpackhi8(first, g);
    const V ta_lo = O::unpacklo8(third, alpha);
    const V ta_hi = O::unpackhi8(third, alpha);
    // Lanes past the picture's last block of 16 are not written: the row may end there.
    const int lanes = (width - x + 15) / 16;
    std::uint8_t* pixels = out + 4 * x;
    O::store(pixels, O::unpacklo16(fg_lo, ta_lo), lanes);
    O::store(pixels + 16, O::unpackhi16(fg_lo, ta_lo), lanes);
    O::store(pixels + 32, O::unpacklo16(fg_hi, ta_hi), lanes);
    O::store(pixels + 48, O::unpackhi16(fg_hi, ta_hi), lanes);
  }
}

// The row function of each kind for one set of operations.
template <class O>
RowFunction row_for(RowKind kind) {
  switch (kind) {
    case RowKind::kPlanar8:
      return convert_row<O, RowKind::kPlanar8>;
    case RowKind::kBiPlanar8:
      return convert_row<O, RowKind::kBiPlanar8>;
    case RowKind::kBiPlanar10:
      break;
  }
  return convert_row<O, RowKind::kBiPlanar10>;
}

}  // namespace
}  // namespace ovidra::video::matrix_rows
