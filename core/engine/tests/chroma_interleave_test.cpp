// ovra_interleave_uv over padded planes: every pixel lands U then V, the padding past each row
// stays untouched, and the answer is dst advanced by height strides.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/include/ovidra_core_callbacks.h"

namespace {

struct Shape {
    int32_t width;
    int32_t height;
};

class ChromaInterleave : public testing::TestWithParam<Shape> {};

TEST_P(ChromaInterleave, PacksEachRowAndLeavesThePaddingAlone) {
    const auto [width, height] = GetParam();
    // Three different paddings, so a mixed-up stride reads or writes the wrong bytes. Width 16
    // gives strides of 19, 23 and 37.
    const int32_t u_stride = width + 3;
    const int32_t v_stride = width + 7;
    const int32_t dst_stride = 2 * width + 5;
    // With height 0 one row is still allocated, so there are bytes that can be checked as
    // untouched.
    const int32_t rows = height > 0 ? height : 1;
    std::vector<uint8_t> u(static_cast<size_t>(u_stride * rows));
    std::vector<uint8_t> v(static_cast<size_t>(v_stride * rows));
    // The planes get different patterns so that swapped U and V show. U starts 1, 8 and V starts
    // 2, 15, so a row of two or more pixels begins 1, 2, 8, 15.
    for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(i * 7 + 1);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 13 + 2);
    std::vector<uint8_t> dst(static_cast<size_t>(dst_stride * rows), 0xEE);

    uint8_t* end = ovra_interleave_uv(dst.data(), u.data(), v.data(), width, height, dst_stride, u_stride, v_stride);

    EXPECT_EQ(end, dst.data() + (height > 0 ? height : 0) * dst_stride);
    for (int32_t row = 0; row < rows; ++row)
        for (int32_t x = 0; x < dst_stride; ++x) {
            const uint8_t got = dst[static_cast<size_t>(row * dst_stride + x)];
            // Bytes past the pixels keep the 0xEE fill, and with height 0 that covers the whole
            // buffer.
            if (row >= height || x >= 2 * width) {
                EXPECT_EQ(got, 0xEE) << "row " << row << " byte " << x;
                continue;
            }
            // Even bytes come from U and odd ones from V, both at x / 2: byte 5 is the third V
            // sample.
            const auto& plane = x % 2 == 0 ? u : v;
            const int32_t stride = x % 2 == 0 ? u_stride : v_stride;
            EXPECT_EQ(got, plane[static_cast<size_t>(row * stride + x / 2)]) << "row " << row << " byte " << x;
        }
}

// Widths below, at and past one 16-pixel block; no rows at all.
INSTANTIATE_TEST_SUITE_P(Shapes, ChromaInterleave,
                         testing::Values(Shape{1, 1}, Shape{15, 2}, Shape{16, 3}, Shape{17, 2}, Shape{33, 4},
                                         Shape{8, 0}));

TEST(ChromaInterleaveInput, ANullPlaneWritesNothing) {
    uint8_t dst[8] = {};
    const uint8_t u[4] = {1, 2, 3, 4};
    // The answer is dst itself, not advanced by the one row asked for, and not even the valid U
    // plane is copied.
    EXPECT_EQ(ovra_interleave_uv(dst, u, nullptr, 4, 1, 8, 4, 4), dst);
    for (uint8_t byte : dst) EXPECT_EQ(byte, 0);
}

}  // namespace
