// The selected video stream as chosen at open: its index, the stream itself and its end. The read
// thread may grow the container's stream list later (a disc's next clip adds streams, and that
// can move the list), so no other thread looks into the list after open; they read what is kept
// here. The container and its streams stay until the open candidate is discarded.
#pragma once

#include <cstdint>

struct AVStream;
struct OvraPlayer;

namespace ovra::engine {

// At open, before the read thread runs (or with it stopped): selects stream `index` of the open
// container, or none with -1, and keeps the stream and its end for the readers below.
void select_video_stream(OvraPlayer* player, int32_t index);

// The selected video stream, or null when none is selected.
const AVStream* selected_video_stream(const OvraPlayer* player);

}  // namespace ovra::engine
