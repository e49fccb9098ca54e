// ovra_interleave_uv: two chroma planes packed into one interleaved UV plane (U first), row by
// row with each plane's own stride. Rows go 16 pixels at a time, then singly.
#include <cstddef>

#include "core/include/ovidra_core_callbacks.h"

namespace {

constexpr int32_t kBlock = 16;

void interleave_row(uint8_t* dst, const uint8_t* u, const uint8_t* v, int32_t width) {
    int32_t i = 0;
    for (; i + kBlock <= width; i += kBlock)
        for (int32_t k = i; k < i + kBlock; ++k) {
            dst[2 * k] = u[k];
            dst[2 * k + 1] = v[k];
        }
    for (; i < width; ++i) {
        dst[2 * i] = u[i];
        dst[2 * i + 1] = v[i];
    }
}

}  // namespace

extern "C" uint8_t* ovra_interleave_uv(uint8_t* dst, const uint8_t* u, const uint8_t* v, int32_t width, int32_t height,
                                       int32_t dst_stride, int32_t u_stride, int32_t v_stride) {
    if (!dst || !u || !v || height < 1) return dst;
    for (int32_t row = 0; row < height; ++row) {
        interleave_row(dst, u, v, width);
        dst += dst_stride;
        u += u_stride;
        v += v_stride;
    }
    return dst;
}
