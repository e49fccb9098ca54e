// Seekable byte IO for probing a source (ISO descriptors, transport packets), opened with the
// same options, safety rules and interrupt callback as the media open itself. Opens and reads
// run through run_interruptible, so an abort leaves them at once; a read that was left takes
// the IO with it (the caller's pointer is cleared).
#pragma once

#include <cstdint>

#include "core/include/ovidra_core.h"

struct AVIOContext;

namespace ovra::media {

// 0 with *io set, or -1 (open failed, interrupted or not seekable; logged with the label).
int ovra_open_seekable_probe_pb(OvraDemuxerContext* demuxer, AVIOContext** io, const char* url,
                                const FfiCoreConfig* config, const char* label);
// The same for a disc image, labelled "iso".
int ovra_iso_open_seekable_pb(OvraDemuxerContext* demuxer, AVIOContext** io, const char* url,
                              const FfiCoreConfig* config);
// Whose IO a probe reads: a probe IO of the caller's, or the open format context's own IO (whose
// position goes back to where it was after the read).
enum class ProbeIoOwner { kCaller, kFormat };

// Reads up to `size` bytes at `offset` into `out` and clears the IO's end-of-file mark: the count,
// or a negative code. An interrupted read answers AVERROR_EXIT; a caller's IO then goes with the
// read (*io is cleared), a format's IO with the format.
int probe_read_at(OvraDemuxerContext* demuxer, AVIOContext** io, ProbeIoOwner owner, int64_t offset, uint8_t* out,
                  int size);
void close_probe_io(AVIOContext** io);

// Owns a probe IO until the scope ends, unless it was handed on (cleared through slot()).
class ProbeIo {
  public:
    ProbeIo() = default;
    ~ProbeIo() { close_probe_io(&io_); }
    ProbeIo(const ProbeIo&) = delete;
    ProbeIo& operator=(const ProbeIo&) = delete;

    AVIOContext** slot() { return &io_; }
    AVIOContext* get() const { return io_; }

  private:
    AVIOContext* io_ = nullptr;
};

}  // namespace ovra::media
