// The open's Dolby Vision step: decides whether the selected video stream is decoded or routed
// compressed to slot 12 (the bypass), and binds the opened source to the lane's leg.
//
// Open thread only, between the demuxer open and the open admission's commit.
#pragma once

#include <cstdint>

#include "core/include/ovidra_core.h"

struct OvraPlayer;

namespace ovra::engine::dv {

struct OpenRoute {
    CompressedDvOpenPlan plan{};
    bool bypass = false;  // the video goes compressed to slot 12; no decoder is opened
    bool metal_log = false;
};

// 0 with *route, else the open's result after the candidate was discarded (-7 cancelled without
// a message, -9 with the fatal error fired).
int32_t plan_open_route(OvraPlayer* player, const char* media_identity, OpenRoute* route);

// Binds the source; 0, or -7 after discarding the candidate and firing the error.
int32_t commit_open_route(OvraPlayer* player, const OpenRoute& route, int64_t source_id, const char* media_identity);

// The identity the lane keys a medium by: the context's content identity, else the URL.
const char* open_media_identity(const char* url, const FfiOpenContext* context);

}  // namespace ovra::engine::dv
