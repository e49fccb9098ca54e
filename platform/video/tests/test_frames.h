// Decoded frames for the tests: planes owned by the object, handed out as an FfiVideoFrame.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/include/ovidra_core_frames.h"

namespace ovidra::video::testing {

struct TestFrame {
  std::vector<std::vector<std::uint8_t>> planes;
  FfiVideoFrame frame{};

  // An 8-bit 4:2:0 planar frame of one colour, rows of exactly the needed length.
  static TestFrame yuv420p(int width, int height, std::uint8_t y, std::uint8_t u, std::uint8_t v) {
    TestFrame t;
    const int cw = (width + 1) / 2;
    const int ch = (height + 1) / 2;
    t.planes = {std::vector<std::uint8_t>(static_cast<std::size_t>(width * height), y),
                std::vector<std::uint8_t>(static_cast<std::size_t>(cw * ch), u),
                std::vector<std::uint8_t>(static_cast<std::size_t>(cw * ch), v)};
    t.frame.pixel_format = OVRA_PIX_FMT_YUV420P;
    t.frame.linesizes[0] = width;
    t.frame.linesizes[1] = cw;
    t.frame.linesizes[2] = cw;
    t.frame.width = width;
    t.frame.height = height;
    t.frame.color_primaries = 1;
    t.frame.color_transfer = 1;
    t.frame.color_matrix = 1;
    t.frame.color_range = 1;
    t.point();
    return t;
  }

  TestFrame& at(double pts, std::int64_t generation) {
    frame.pts = pts;
    frame.seek_generation = generation;
    return *this;
  }

  void point() {
    for (std::size_t i = 0; i < planes.size(); ++i) frame.planes[i] = planes[i].data();
  }
};

}  // namespace ovidra::video::testing
