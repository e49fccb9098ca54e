// The SACD reader: one opened stereo area of an SACD image, presented to FFmpeg's "iff" demuxer as
// a virtual DSDIFF file through a custom AVIO (32,768-byte buffer).
//
// Plain DSD sectors become one "DSD " sound chunk whose payload is the sectors' audio, read on
// demand. DST-coded sectors become a DSDIFF-DST stream of "DSTF" frame chunks; that needs the
// frame count first, so the open scans the whole area once (the DST prescan, cached per image in
// memory and, with a cache folder, on disk) and keeps a seek point every 750 frames.
//
// Ownership: open_sacd_dsd_track takes the probe AVIO over; on success the DemuxerContext owns the
// reader (custom IO kind 2) and its AVIO, and demuxer close frees both (sacd_ctx_free). The
// opener and the prescan run on the thread that opens the player; reads, seeks and time seeks on
// the read thread. A reader is used by one thread at a time; the range window has its own lock.
//
// Failures: open 0, -2 (failed or stopped), -6 (out of memory). Reads answer FFmpeg's end-of-file
// or invalid-data codes or -5; seeks -22 for bad arguments.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "core/include/ovidra_core.h"
#include "core/media/sacd/sacd_toc.h"

struct AVIOContext;
struct AVPacket;

namespace ovra::media::sacd {

inline constexpr int kPlainHeaderBytes = 114;
inline constexpr int kDstHeaderBytes = 132;
inline constexpr int kDstFrameBufferBytes = 65536;
inline constexpr int kSeekPointInterval = 750;
inline constexpr int kMaxPacketInfos = 7;
inline constexpr double kRawBytesPerSecond = 705600.0;
inline constexpr double kDstFramesPerSecond = 75.0;

struct PacketInfo {
    uint16_t length;
    uint8_t frame_start;
    uint8_t data_type;
};

// Where the DST sector parser stands; stored as is inside a seek point.
struct DstCursor {
    uint64_t next_sector;
    uint32_t loaded;
    uint8_t plain_cursor[8];  // unused for DST, kept zero
    uint32_t packets;
    uint32_t next_packet;
    uint32_t frame_infos;
    uint32_t next_frame_info;
    uint32_t payload_offset;
    uint8_t sector[kSectorBytes];
    PacketInfo packet[kMaxPacketInfos];
    uint8_t frame_sectors[kMaxPacketInfos];
    uint8_t zero[5];
};

// A frame's chunk position and the parser state at the moment that frame begins; 2,144 bytes,
// little-endian, written as is to the disk cache.
struct SeekPoint {
    int32_t frame;
    uint8_t zero[4];
    uint64_t position;
    DstCursor cursor;
};
static_assert(sizeof(SeekPoint) == 2144 && offsetof(SeekPoint, cursor) == 16 &&
                  offsetof(SeekPoint, cursor.sector) == 56 && offsetof(SeekPoint, cursor.packet) == 2104 &&
                  offsetof(SeekPoint, cursor.frame_sectors) == 2132,
              "seek point layout");

// The frame assembler: the frame being gathered across sectors.
struct DstFrame {
    bool in_frame = false;
    int sectors_left = 0;
    bool sector_counted = false;
    int length = 0;
};

struct SacdReader {
    AVIOContext* io = nullptr;  // the shared source IO (owned); null in explicit range mode
    OvraDemuxerContext* demuxer = nullptr;

    int64_t track_start = 0;  // bytes
    int64_t track_bytes = 0;
    int64_t sectors = 0;

    bool http = false;
    bool sequential_prescan = true;
    std::string url, user_agent, cookies, headers;
    int32_t retries = 0;

    // Explicit range mode (HTTP): one window of the track behind the range lock.
    bool range_mode = false;
    std::vector<uint8_t> window;
    int64_t window_start = 0;
    int64_t window_length = 0;
    std::mutex range_lock;

    // The virtual file.
    uint8_t header[kDstHeaderBytes] = {};
    int header_length = 0;
    int64_t total = 0;
    int64_t position = 0;
    int64_t audio_bytes = 0;
    double duration = 0.0;

    // Plain DSD.
    int64_t next_sector = 0;
    uint8_t sector[kSectorBytes] = {};
    int payload_offset = 0;
    int payload_left = 0;

    // DST.
    bool dst = false;
    int32_t frames = 0;
    int32_t frame_index = 0;
    uint32_t odd_pads = 0;
    int64_t dstf_bytes = 0;
    std::vector<SeekPoint> seek_points;
    DstCursor cursor{};
    DstFrame frame;
    std::vector<uint8_t> frame_buffer;
    int emitter_state = 0;  // 0 next frame, 1 chunk header, 2 frame bytes, 3 pad byte
    int emitted = 0;
    uint8_t chunk_header[12] = {};

    // Packet times after a time seek: FFmpeg restarts them at 0 once the IO was moved under it, so
    // the first packet after the seek is shifted to the seek's time and the rest with it.
    bool rebase_pending = false;
    double rebase_seconds = 0.0;
    int64_t pts_shift = 0;

    // Prescan bookkeeping (monotonic microseconds).
    bool prescan_running = false;
    int64_t prescan_start = 0;
    int64_t prescan_deadline = 0;
    int64_t last_progress_time = 0;
    int64_t last_progress_sector = -1;
    int64_t last_progress_log = 0;
    int64_t scan_sector = 0;
};

// Stop reasons of a running prescan or of a blocking read.
enum StopReason { kNoStop = 0, kPlayerAbort = 1, kSeekInterrupt = 2, kDeadline = 3, kStall = 4 };
StopReason sacd_dst_prescan_check_stop(SacdReader* r);
const char* sacd_dst_prescan_stop_reason(StopReason reason);
int sacd_io_interrupt_cb(void* opaque);
// The monotonic clock of the prescan, in microseconds; tests may replace it.
int64_t sacd_now_us();
void sacd_set_clock_for_testing(int64_t (*clock)());

// Reads `size` bytes at byte `offset` of the image (shared IO, or the HTTP window in range mode):
// the count, end of file when none, or a negative code.
int sacd_read_at(SacdReader* r, int64_t offset, uint8_t* out, int size);
// After the prescan (and for plain DSD after the open): switch an HTTP source to range mode or a
// fresh IO. 0 or the open's error.
int sacd_reopen_http_io(SacdReader* r);
// A sequential HTTP stream of the track from its start, for the prescan; null when it cannot open.
AVIOContext* sacd_open_sequential_stream(SacdReader* r);

// DST: parses the loaded sector into r->cursor-like state; 0 or AVERROR_INVALIDDATA.
int sacd_parse_loaded_dst_sector(DstCursor* cursor, int64_t sector_index);
int sacd_dst_full_prescan(SacdReader* r);
void sacd_dst_reset_stream(SacdReader* r);
void sacd_write_dst_header(SacdReader* r);
// Copies what the read position has left of the virtual file's header (at most size bytes) and
// moves the position past it; answers the bytes copied (0 past the header).
int sacd_copy_header(SacdReader* r, uint8_t* buffer, int size);
// A seek callback's target clamped to [0, total] (whence 0, 1, 2), or -22.
int64_t sacd_seek_target(const SacdReader* r, int64_t offset, int whence);
int sacd_dst_io_read(void* opaque, uint8_t* buffer, int size);
int64_t sacd_dst_io_seek(void* opaque, int64_t offset, int whence);

// The opener and the reader's services for the demuxer (ISO routing, seek ladder, close).
int open_sacd_dsd_track(OvraDemuxerContext* demuxer, AVIOContext** probe, uint32_t start_sector, int64_t bytes,
                        const char* url, const FfiCoreConfig* config);
void sacd_ctx_free(void** reader);
int64_t sacd_seek_raw_audio(void* reader, double seconds);
int64_t sacd_seek_dst_audio(void* reader, double seconds);
int sacd_is_dst(const void* reader);
int sacd_get_dst_frame_index(const void* reader);
double sacd_get_duration(const void* reader);
// Gives a packet read after a time seek the time it plays at (in the stream's time base).
void sacd_rebase_packet(void* reader, AVPacket* packet, AVRational time_base);

}  // namespace ovra::media::sacd
