// Writes a PGS subtitle stream as a .sup file (the form FFmpeg's "sup" demuxer reads and muxes into
// a Blu-ray transport stream), since no PGS encoder exists among the tools here. Each cue shows one
// solid rectangle of palette entry 1 and is cleared at its end.
//
// Segments as the format defines them: "PG", PTS and DTS (90 kHz), type (0x16 presentation
// composition, 0x17 window definition, 0x14 palette, 0x15 object, 0x80 end), 16-bit size, body; the
// object bitmap is run-length coded per line.
#pragma once

#include <cstdint>
#include <vector>

namespace ovidra::testing::bluray {

struct PgsCue {
  double start = 0;  // seconds
  double end = 0;
};

// A .sup for a video of width x height with the cues in order.
std::vector<uint8_t> pgs_sup(const std::vector<PgsCue>& cues, int width, int height);

}  // namespace ovidra::testing::bluray
