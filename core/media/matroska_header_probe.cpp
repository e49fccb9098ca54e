// The remote Matroska header probe: the segment size for byte-based seeking, read from the
// first 64 KiB without moving FFmpeg's read position.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libavutil/time.h>
}

#include "core/media/interruptible_io.h"
#include "core/media/remote_matroska.h"
#include "core/media/log.h"

namespace ovra::media {

using ovra::log::kTagDemuxer;
namespace {

// Shared by the log messages of the probe and the size update, so one search finds them together.
constexpr const char* kReason = "remote_matroska_after_stream_info_cursor_transaction";
// Sizes both the buffer allocated in probe_header and the vector the read fills; the copy between
// them relies on the two being equally large.
constexpr int kSampleBytes = 65536;

constexpr uint8_t kSeekHeadId[] = {0x11, 0x4D, 0x9B, 0x74};
constexpr uint8_t kCuesSeekEntry[] = {0x53, 0xAB, 0x84, 0x1C, 0x53, 0xBB, 0x6B};  // SeekID = Cues
constexpr uint8_t kSegmentId[] = {0x18, 0x53, 0x80, 0x67};

// Compares only when the whole pattern fits, so a scan may run to the last byte: with N = 4 and
// length 10, `at` = 6 is compared and `at` = 7 gives false without reading.
template <size_t N>
bool matches_at(const uint8_t* sample, size_t length, size_t at, const uint8_t (&pattern)[N]) {
    return at + N <= length && std::memcmp(sample + at, pattern, N) == 0;
}

// An EBML element size at `at`: its length in bytes (0 when malformed or cut off) and value;
// `unknown` when every value bit is set.
struct EbmlSize {
    size_t length = 0;
    uint64_t value = 0;
    bool unknown = false;
};

// The count of leading zero bits in the first byte gives the length, and the bits after the marker
// bit start the value. For 0x40 0x02 the length is 2, the marker is masked off and the value is 2.
EbmlSize read_ebml_size(const uint8_t* sample, size_t length, size_t at) {
    // A zero first byte has no marker bit, and __builtin_clz is undefined for 0, so this test must
    // come first.
    if (at >= length || sample[at] == 0) return {};
    const auto bytes =
        static_cast<size_t>(__builtin_clz(static_cast<unsigned>(sample[at])) - 23);  // leading one bit of a byte
    if (at + bytes > length) return {};
    uint64_t value = sample[at] & (0xFFu >> bytes);
    for (size_t i = 1; i < bytes; ++i) value = value << 8 | sample[at + i];
    // A size of n bytes carries 7n value bits, at most 56, so the shift stays in range. The single
    // byte 0xFF yields 127, which equals all_ones and marks the size as unknown.
    const uint64_t all_ones = (uint64_t{1} << (7 * bytes)) - 1;
    return {bytes, value, value == all_ones};
}

// Positions start at -1, so a step that was not reached can't be mistaken for offset 0;
// probe_header compares restore and observed with resume.
struct Transaction {
    int64_t resume = -1;
    int64_t seek_start = -1;
    int read = 0;
    int64_t restore = -1;
    int64_t observed = -1;
};

// Reads the sample and seeks back; the end-of-file mark is left cleared. Without a sample
// buffer nothing is read and the IO is not touched. An interrupted read reports the position
// as lost (the open fails then).
Transaction read_sample_and_return(OvraDemuxerContext* d, AVIOContext* io, uint8_t* sample, int64_t resume) {
    Transaction t;
    t.resume = resume;
    if (!sample) {
        t.restore = t.observed = resume;
        return t;
    }
    const int64_t started = av_gettime_relative();
    struct Read {
        Transaction t;
        std::vector<uint8_t> bytes = std::vector<uint8_t>(kSampleBytes);
    };
    // The callable shares ownership of the result and its buffer, so they stay valid for as long
    // as it exists, even after this function has returned. Capturing the caller's sample instead
    // would tie it to memory that probe_header frees.
    auto read = std::make_shared<Read>(Read{t});
    const bool done = run_interruptible(d, [read, io, resume] {
        Transaction& r = read->t;
        io->eof_reached = 0;
        r.seek_start = avio_seek(io, 0, SEEK_SET);
        // A negative error code becomes 0, which keeps the later size casts valid and makes a
        // failed read look like an empty one.
        if (r.seek_start >= 0) r.read = std::max(avio_read(io, read->bytes.data(), kSampleBytes), 0);
        io->eof_reached = 0;
        // The seek back runs even when the rewind or the read failed, because either may have
        // moved the cursor.
        r.restore = avio_seek(io, resume, SEEK_SET);
        r.observed = avio_tell(io);
    });
    if (!done) return t;  // restore and observed stay -1
    t = read->t;
    std::memcpy(sample, read->bytes.data(), static_cast<size_t>(t.read));
    // The last argument is true when the rewind failed, no byte arrived or the seek back failed.
    demuxer_note_remote_matroska_range_io(d, started, false, t.seek_start < 0 || t.read < 1 || t.restore < 0);
    return t;
}

// Stores the facts of the sample; returns the segment end.
int64_t record_scan(OvraDemuxerContext* d, const uint8_t* sample, const Transaction& t) {
    RemoteMatroskaHeader& h = d->open.matroska_header;
    // Only the t.read bytes that arrived are scanned; the rest of the sample buffer is
    // uninitialised after a short read.
    const MatroskaHeaderScan scan = scan_matroska_header(sample, static_cast<size_t>(t.read));
    h.seek_head_ids = scan.seek_head_ids;
    h.cues_seek_entries = scan.cues_seek_entries;
    h.bb_bytes = scan.bb_bytes;
    h.bytes_read = t.read;
    h.segment_data_offset = scan.segment_data_offset;
    if (scan.segment_end > 0) {
        OVRA_LOG(kInfo, kTagDemuxer,
                 "remote Matroska EBML segment size parsed with AVIO cursor restored total_size=%lld "
                 "segment_data_offset=%lld resume=%lld reason=%s",
                 static_cast<long long>(scan.segment_end), static_cast<long long>(scan.segment_data_offset),
                 static_cast<long long>(t.resume), kReason);
    }
    return scan.segment_end;
}

// The header sample, when byte-start seeks are allowed.
// segment_end receives the parsed segment end (0 when none).
HeaderProbe probe_header(OvraDemuxerContext* d, int64_t* segment_end) {
    AVIOContext* io = d->open.format->pb;
    // The position is captured before anything moves the cursor; without it there is nothing to
    // return to, so the probe gives up untouched.
    const int64_t resume = avio_tell(io);
    if (resume < 0) {
        OVRA_LOG(kWarning, kTagDemuxer, "remote Matroska header probe skipped: unable to capture AVIO cursor reason=%s",
                 kReason);
        return HeaderProbe::kNotApplicable;
    }
    auto* sample = static_cast<uint8_t*>(av_malloc(kSampleBytes));
    // The read clears the end-of-file mark, so its value is kept here and put back once the cursor
    // is known to be restored.
    const int saved_eof = io->eof_reached;
    const Transaction t = read_sample_and_return(d, io, sample, resume);
    // Both the seek's result and the position read afterwards must equal resume. An interrupted
    // read leaves them at -1 and so ends here too.
    if (t.restore != resume || t.observed != resume) {
        av_free(sample);
        OVRA_LOG(kError, kTagDemuxer,
                 "remote Matroska header probe invalidated AVIO cursor resume=%lld restore=%lld observed=%lld "
                 "seek_start=%lld read=%d reason=%s",
                 static_cast<long long>(t.resume), static_cast<long long>(t.restore),
                 static_cast<long long>(t.observed), static_cast<long long>(t.seek_start), t.read, kReason);
        return HeaderProbe::kPositionLost;
    }
    io->eof_reached = saved_eof;
    // A failed allocation or an empty read still ends in kDone with segment_end unchanged, so the
    // caller can fall back on the size the IO reports.
    if (t.read < 1) {
        OVRA_LOG(kWarning, kTagDemuxer,
                 "remote Matroska header probe unavailable with AVIO state restored resume=%lld observed=%lld "
                 "seek_start=%lld read=%d reason=%s",
                 static_cast<long long>(t.resume), static_cast<long long>(t.observed),
                 static_cast<long long>(t.seek_start), t.read, kReason);
    } else {
        *segment_end = record_scan(d, sample, t);
    }
    av_free(sample);
    return HeaderProbe::kDone;
}

}  // namespace

// Tests every offset instead of walking the element tree, so a pattern may also match inside
// payload bytes; the checks on the size below drop candidates that can't give an end.
MatroskaHeaderScan scan_matroska_header(const uint8_t* sample, size_t length) {
    MatroskaHeaderScan scan;
    for (size_t at = 0; at < length; ++at) {
        scan.seek_head_ids += matches_at(sample, length, at, kSeekHeadId);
        scan.cues_seek_entries += matches_at(sample, length, at, kCuesSeekEntry);
        scan.bb_bytes += sample[at] == 0xBB;
        if (!matches_at(sample, length, at, kSegmentId)) continue;
        const EbmlSize size = read_ebml_size(sample, length, at + sizeof kSegmentId);
        // An unknown size gives no end position, so the scan goes on to the next candidate.
        if (size.length == 0 || size.unknown) continue;
        const auto data_offset = static_cast<int64_t>(at + sizeof kSegmentId + size.length);
        // Keeps the addition below within int64_t. For an ID at 40 with an 8-byte size of 1000,
        // data starts at 52 and the segment ends at 1052.
        if (size.value > static_cast<uint64_t>(INT64_MAX - data_offset)) continue;
        const int64_t end = data_offset + static_cast<int64_t>(size.value);
        // The largest end wins, and its data offset is stored with it so the pair belongs to the
        // same match.
        if (end > scan.segment_end) {
            scan.segment_end = end;
            scan.segment_data_offset = data_offset;
        }
    }
    return scan;
}

HeaderProbe demuxer_refresh_remote_matroska_byte_seek_size(OvraDemuxerContext* d) {
    if (!demuxer_should_use_video_stream_backward_seek(d) || !d->open.format->pb) return HeaderProbe::kNotApplicable;
    int64_t observed_size = -1, observed_position = -1;
    demuxer_remote_matroska_observed_io_size(d, &observed_size, &observed_position);
    int64_t segment_end = 0;
    if (demuxer_can_seek_remote_matroska_byte_start(d)) {
        const HeaderProbe probed = probe_header(d, &segment_end);
        // Anything but kDone returns before the stored size is touched, so a lost position reaches
        // the caller.
        if (probed != HeaderProbe::kDone) return probed;
    }
    RemoteMatroskaHeader& h = d->open.matroska_header;
    const int64_t size = std::max(segment_end, observed_size);
    // The stored size only grows here: with 5000 stored, a new result of 4000 changes nothing.
    // Failed sources count as 0 or -1 and can't replace a real size.
    if (size > h.byte_seek_size) {
        h.byte_seek_size = size;
        OVRA_LOG(kInfo, kTagDemuxer,
                 "remote Matroska byte seek size updated size=%lld segment_size=%lld avio_size=%lld "
                 "avio_pos=%lld reason=%s",
                 static_cast<long long>(size), static_cast<long long>(segment_end),
                 static_cast<long long>(observed_size), static_cast<long long>(observed_position), kReason);
    }
    return HeaderProbe::kDone;
}

}  // namespace ovra::media
