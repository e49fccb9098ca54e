// How the fake answers a Range header for a body of known size (single ranges only).
//
// No header, a header it cannot read, or a multi-range request gets the whole body (a server may
// ignore Range); a satisfiable single range gets that slice; a range starting at or after the end,
// or a zero suffix, is unsatisfiable (416 with "bytes */size").
#pragma once

#include <cstdint>
#include <string_view>

namespace ovidra::testing {

struct RangeAnswer {
  enum class Kind { kWhole, kPartial, kUnsatisfiable };
  Kind kind = Kind::kWhole;
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

RangeAnswer answer_range(std::string_view header, std::uint64_t size);

}  // namespace ovidra::testing
