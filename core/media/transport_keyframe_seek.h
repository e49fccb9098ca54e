// The timestamp seek of a transport stream that lands on a video keyframe.
//
// FFmpeg's transport search goes by the decoding times of any packet of the stream it seeks: it
// lands on whatever picture lies at the time, mostly between two keyframes, and a decoder that
// waits for a keyframe after the seek then starts at the next one, which may lie far past the
// time. This seek reads back from the time in widening windows (2 s, then 4, 8, 16 and 32 s
// before it) for the last key packet of the selected video stream shown at or before the time,
// and puts the reading on that packet's bytes, so the next video packet read is that keyframe.
// A window starts at the byte the file's mean rate puts its time at (one request over a network,
// where the time search takes several); a start that lands past the window, or more than its
// width before it, is searched by time instead.
// When none lies within 32 s before the time, or a read fails, the plain search's landing stands.
//
// Runs on the seek-executing thread inside a demuxer seek; an abort or deadline ends the reads
// through the format's interrupt callback, which ends the search.
#pragma once

#include "core/media/demuxer_context.h"

namespace ovra::media {

// True for a transport stream with a selected video stream.
bool transport_seek_lands_on_keyframe(const OvraDemuxerContext* demuxer);

// Seeks to the last video keyframe at or before `target` (seconds of the streams' own time, the
// time avformat_seek_file is given). Returns FFmpeg's result: >= 0 landed, negative failed.
int seek_transport_to_keyframe(OvraDemuxerContext* demuxer, double target);

}  // namespace ovra::media
