// The matrix conversion's rows for processors with AVX2; built with -mavx2, called only after the
// processor was asked.
#include <immintrin.h>

#include "platform/video/matrix_rows.h"

namespace ovidra::video::matrix_rows {
namespace {

// 256 bits: two blocks of 16 pixels a register, one a lane.
struct Avx2 {
  using V = __m256i;
  static constexpr int kLanes = 2;
  static V zero() { return _mm256_setzero_si256(); }
  static V set16(int v) { return _mm256_set1_epi16(static_cast<std::int16_t>(v)); }
  static V set8(int v) { return _mm256_set1_epi8(static_cast<char>(v)); }
  // Lane 1 from `step` bytes further on.
  static V load(const std::uint8_t* p, int step) {
    // The cast leaves the upper half undefined until the insert fills it. Both lanes are read even
    // at a row's end, which relies on the 64-byte row padding: 32 ten-bit samples take exactly 64
    // bytes.
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + step)), 1);
  }
  static V load8(const std::uint8_t* p, int step) {
    // Each lane needs its eight chroma samples in its own low half, because unpacklo8 widens the
    // low half of either lane; one plain 16-byte load would leave the upper lane without any.
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + step)), 1);
  }
  // Lane 1 goes 64 bytes (16 pixels) further on, when the row reaches that far.
  static void store(std::uint8_t* p, V v, int lanes) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
    // For a width of 40 the second step starts at 32 and passes lanes = (40 - 32 + 15) / 16 = 1,
    // so the write 64 bytes on is skipped.
    if (lanes > 1) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 64), _mm256_extracti128_si256(v, 1));
  }
  static V adds16(V a, V b) { return _mm256_adds_epi16(a, b); }
  static V sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
  static V mulhi16(V a, V b) { return _mm256_mulhi_epi16(a, b); }
  static V min16(V a, V b) { return _mm256_min_epi16(a, b); }
  static V max16(V a, V b) { return _mm256_max_epi16(a, b); }
  static V and_(V a, V b) { return _mm256_and_si256(a, b); }
  template <int n>
  static V slli16(V a) {
    return _mm256_slli_epi16(a, n);
  }
  template <int n>
  static V srli16(V a) {
    return _mm256_srli_epi16(a, n);
  }
  template <int n>
  static V srai16(V a) {
    return _mm256_srai_epi16(a, n);
  }
  template <int n>
  static V slli32(V a) {
    return _mm256_slli_epi32(a, n);
  }
  template <int n>
  static V srai32(V a) {
    return _mm256_srai_epi32(a, n);
  }
  // Packs within each lane; since the loads place pixels by lane, the result is in order without a
  // permute.
  static V packs32(V a, V b) { return _mm256_packs_epi32(a, b); }
  static V packus16(V a, V b) { return _mm256_packus_epi16(a, b); }
  static V unpacklo8(V a, V b) { return _mm256_unpacklo_epi8(a, b); }
  static V unpackhi8(V a, V b) { return _mm256_unpackhi_epi8(a, b); }
  static V unpacklo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
  static V unpackhi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
};

}  // namespace

// Avx2 and row_for are file-local, so the linker cannot merge these rows with ones built for
// processors without AVX2.
RowFunction avx2_row(RowKind kind) { return row_for<Avx2>(kind); }

}  // namespace ovidra::video::matrix_rows
