// The landing probe of a remote Matroska seek candidate, and the windows it accepts in.
//
// A candidate's physical seek is proven, not trusted: the probe reads packets until one of the
// landing stream (the selected video stream, else the selected audio stream) lies in the
// accepted window around the requested time and, for video, is a key packet. That packet stays
// retained in the demuxer so that the next read delivers exactly it. The window is wide
// backwards (a lookbehind of 24 to 90 s) and narrow forwards (the source forward window, or the
// committable window when the caller must land where the engine can commit at once).
//
// Runs on the seek-executing thread under the candidate's deadline: an expiry or abort ends
// av_read_frame with an error, which ends the probe. A rejected probe leaves the IO wherever the
// reading stopped; the ladder resets the candidate state before the next candidate.
#pragma once

#include "core/media/demuxer_context.h"

namespace ovra::media {

inline constexpr double kCalibrationForwardWindow = 24.0;

enum class LandingWindow { kSource, kCommittable };

// Seconds: 1.0 outside backward-seek mode, else 6 to 12 by the subtitle streams.
double demuxer_seek_landing_forward_window(const OvraDemuxerContext* demuxer);
// min(source forward window, the owner's acceptance tolerance or 1.5 s).
double committable_forward_window(const OvraDemuxerContext* demuxer);

struct LandingProbe {
    int result = 0;                       // 0 accepted and retained; negative otherwise
    const char* reject_reason = nullptr;  // nullptr when accepted
    double observed_landing = 0.0;        // NaN when no landing packet was seen
};

// Reads and validates the landing after a candidate's seek to `candidate` for `requested`;
// `tag` (the seek's entry snapshot) goes with a retained packet.
LandingProbe demuxer_probe_seek_landing(OvraDemuxerContext* demuxer, LandingWindow window,
                                        const SourceAccessRuntimeSnapshot& tag, const char* reason, double requested,
                                        double candidate);

// Drops the retained landing packet: unreferenced, invalid, its snapshot zeroed.
void drop_retained_landing_packet(OvraDemuxerContext* demuxer);
// Clears the IO's end-of-file mark and error word before physical IO.
void clear_io_flags(OvraDemuxerContext* demuxer);

}  // namespace ovra::media
