// StreamAudioQueue: an AudioQueue over a PcmSink (an ALSA PCM or a sound-server stream), shared by
// the real devices.
//
// One writer thread per queue makes every call of the sink. It writes the enqueued buffers in
// order, in slices of at most 10 ms (volume applied, rate through TempoFilter), hands a buffer back
// once its last slice was written, and reads the sink's delay after every slice. Pause and stop
// interrupt a write waiting for the stream to take a slice, so the writer acts on them at once.
// Pause holds the stream where it stands (a sound server corks it); a stream that cannot be held
// (ALSA) has its unheard sound discarded and kept (the delay says how much), and start() writes
// those samples first: silence at once, and no gap or repeat on resume. Stop discards them.
// A sink that fails is closed: the queue reports itself not connected, paces its slices against
// the monotonic clock (handing each buffer back when it would have been heard) and opens the sink
// again every second until it answers. Threads and ownership: as AudioQueue.
#pragma once

#include <memory>

#include "platform/audio/audio_queue.h"
#include "platform/audio/pcm_sink.h"

namespace ovidra::audio {

// Null when the first sink cannot be opened. `sink` is that first sink (already open).
std::unique_ptr<AudioQueue> new_stream_queue(const PcmFormat& format, PcmSinkOpener opener,
                                             std::unique_ptr<PcmSink> sink, OutputCallback callback, void* user_data);

}  // namespace ovidra::audio
