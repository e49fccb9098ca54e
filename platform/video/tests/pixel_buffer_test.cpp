/*
 * Checks the memory layout of PixelBuffer and what its two ways of creation leave in that memory.
 * The small helpers turn strides and heights into byte counts, which the tests use to fill whole
 * planes, to scan them and to size a buffer. One test dirties and frees a buffer before making the
 * next, so that recycled memory would reveal bytes that were not cleared. The other measures the
 * growth of the process's anonymous memory to show that creation for overwrite does not touch the
 * samples.
 */
#include "platform/video/pixel_buffer.h"
#include "testing/support/process_memory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <string>

namespace ovidra::video {
namespace {

using ovidra::testing::anonymous_kib;

// Planes after the first are chroma, with half the rows rounded up: a height of 3 gives 2.
std::size_t rows(const PixelBuffer& buffer, std::size_t plane) {
  return static_cast<std::size_t>(plane == 0 ? buffer.height() : (buffer.height() + 1) / 2);
}

// Counts whole strides, padding included, so a memset of this length covers the plane to its end.
std::size_t plane_bytes(const PixelBuffer& buffer, std::size_t plane) {
  return buffer.bytes_per_row(plane) * rows(buffer, plane);
}

std::size_t total_bytes(const PixelBuffer& buffer) {
  std::size_t bytes = 0;
  for (std::size_t p = 0; p < buffer.plane_count(); ++p) bytes += plane_bytes(buffer, p);
  return bytes;
}

const PixelLayout kLayouts[] = {PixelLayout::kYuv420Planar8VideoRange, PixelLayout::kYuv420BiPlanar8FullRange,
                                PixelLayout::kYuv420BiPlanar10VideoRange};

TEST(PixelBuffer, RowsOfSamplesAndPadding) {
  // Strides here are row bytes rounded up to a multiple of 64: 1921 becomes 1984, while 1920
  // already fits and has no padding. An odd width rounds chroma up to 961 samples, which is 1922
  // bytes for interleaved 8-bit pairs and 3844 for 10-bit ones.
  const struct {
    int width, height;
    PixelLayout layout;
    std::size_t luma_row, chroma_row, luma_stride, chroma_stride;
  } cases[] = {
      {1920, 1080, PixelLayout::kYuv420Planar8VideoRange, 1920, 960, 1920, 960},
      {1921, 3, PixelLayout::kYuv420Planar8FullRange, 1921, 961, 1984, 1024},
      {1921, 3, PixelLayout::kYuv420BiPlanar8VideoRange, 1921, 1922, 1984, 1984},
      {1921, 3, PixelLayout::kYuv420BiPlanar10FullRange, 3842, 3844, 3904, 3904},
  };
  for (const auto& c : cases) {
    for (const bool overwrite : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " layout " << static_cast<int>(c.layout)
                                        << (overwrite ? " for overwrite" : " zeroed"));
      {
        // Leaves written memory of the same sizes in the heap for the next buffer to take.
        Ref<PixelBuffer> used = PixelBuffer::create(c.width, c.height, c.layout);
        for (std::size_t p = 0; p < used->plane_count(); ++p) {
          // The fill is nonzero, padding included, so any leftover byte is counted below. The
          // buffer goes out of scope before the next one is created, which lets the heap hand out
          // the same memory again.
          std::memset(used->base_address(p), 0xAB, plane_bytes(*used, p));
        }
      }
      Ref<PixelBuffer> buffer = overwrite ? PixelBuffer::create_for_overwrite(c.width, c.height, c.layout)
                                          : PixelBuffer::create(c.width, c.height, c.layout);
      ASSERT_TRUE(buffer);
      EXPECT_EQ(buffer->row_bytes(0), c.luma_row);
      EXPECT_EQ(buffer->row_bytes(1), c.chroma_row);
      EXPECT_EQ(buffer->bytes_per_row(0), c.luma_stride);
      EXPECT_EQ(buffer->bytes_per_row(1), c.chroma_stride);
      // An index one past the last plane must give zero.
      EXPECT_EQ(buffer->row_bytes(buffer->plane_count()), 0u);
      // The padding past each row's samples reads as zero either way; a zeroed buffer's samples too.
      for (std::size_t p = 0; p < buffer->plane_count(); ++p) {
        // Samples of a buffer made for overwrite are unspecified, so the scan starts after them.
        // Where a row fills its stride, as at width 1920, nothing is left to scan.
        const std::size_t from = overwrite ? buffer->row_bytes(p) : 0;
        std::size_t nonzero = 0;
        for (std::size_t r = 0; r < rows(*buffer, p); ++r) {
          const std::uint8_t* row = buffer->base_address(p) + r * buffer->bytes_per_row(p);
          for (std::size_t i = from; i < buffer->bytes_per_row(p); ++i) nonzero += row[i] != 0;
        }
        EXPECT_EQ(nonzero, 0u) << "plane " << p;
      }
    }
  }
}

TEST(PixelBuffer, OneMadeForOverwriteLeavesItsSamplesUntouched) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer maps shadow memory for every allocation";
#endif
  for (const PixelLayout layout : kLayouts) {
    SCOPED_TRACE(static_cast<int>(layout));
    // The heap's free pages go back first, so that pages nobody writes stay out of the resident set.
    malloc_trim(0);
    // Nothing may write to the buffer between the two readings, since each page touched would
    // count as growth.
    const long before = anonymous_kib();
    Ref<PixelBuffer> buffer = PixelBuffer::create_for_overwrite(1920, 1080, layout);
    ASSERT_TRUE(buffer);
    const long grown = anonymous_kib() - before;
    // An 8-bit 1080p picture has 3,110,400 bytes, or 3037 KiB, so growth must stay below 759 KiB.
    // The margin leaves room for other allocations made between the readings.
    const auto size_kib = static_cast<long>(total_bytes(*buffer) / 1024);
    // A zero-filled 1080p picture is resident whole (3 to 6 MB) before the copy writes it again.
    EXPECT_LT(grown, size_kib / 4) << "resident " << grown << " KiB of " << size_kib;
  }
}

}  // namespace
}  // namespace ovidra::video
