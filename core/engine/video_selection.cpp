/*
 * Stores the chosen video stream on the player as a pointer, an end time and an index, so later
 * readers need not look into the container's stream list. An index outside the list, or no open
 * container, selects nothing: null, NaN and -1.
 */
#include "core/engine/video_selection.h"

#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
}

#include "core/engine/player.h"

namespace ovra::engine {
namespace {

// The stream's duration plus its start, in stream seconds; NaN when the container gives none.
double stream_end_seconds(const AVStream* s) {
    if (!s || s->duration < 1 || s->time_base.den == 0) return NAN;
    double end = static_cast<double>(s->duration) * av_q2d(s->time_base);
    // A duration of 900000 at 1/90000 is 10 s; a start of 126000 adds 1.4 s, so the end is 11.4 s.
    if (s->start_time != AV_NOPTS_VALUE) end += static_cast<double>(s->start_time) * av_q2d(s->time_base);
    return end;
}

}  // namespace

void select_video_stream(OvraPlayer* p, int32_t index) {
    const AVFormatContext* format = p->demuxer.open.format;
    const AVStream* stream = nullptr;
    if (format && index >= 0 && index < static_cast<int32_t>(format->nb_streams)) stream = format->streams[index];
    if (!stream) index = -1;
    p->video_stream_ref.store(stream);
    p->video_stream_end_s.store(stream_end_seconds(stream));
    // Stored last, so a reader that sees the new index finds the stream and its end already in
    // place.
    p->video_stream.store(index);
}

const AVStream* selected_video_stream(const OvraPlayer* p) { return p->video_stream_ref.load(); }

}  // namespace ovra::engine
