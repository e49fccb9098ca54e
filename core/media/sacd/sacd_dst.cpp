// DST-coded areas: the sector parser, the frame rules shared by the prescan and the frame
// assembler, the DSDIFF-DST emitter and the time seek over the seek points.
#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include "core/media/log.h"
#include "core/media/sacd/sacd_reader.h"

namespace ovra::media::sacd {
namespace {

using ovra::log::kTagSacd;

// Only packets of this type carry frame data; the payload of other types is stepped over.
constexpr int kAudioType = 2;
// 300 seconds, the same limit the start message logs as 300000 ms.
constexpr int64_t kPrescanDeadlineUs = 300000000;
constexpr int64_t kProgressLogUs = 1999999;

// Writes the highest byte first, as DSDIFF chunk sizes require: 258 in 8 bytes ends in 1, 2.
void put_be(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// What a frame walk over the loaded sector found.
enum class Walk { kSectorDone, kFrameClosed, kError };

// Walks the loaded sector's packets from the cursor with the frame rules; stops after a frame
// closes (the cursor then points behind its last packet). `out` (when given, 65,536 bytes)
// receives the audio payloads of the frame.
Walk walk_packets(DstCursor& c, DstFrame& f, uint8_t* out, int64_t sector_index, int frame_number) {
    // The state lives in the cursor and the frame, so a frame can go on over several sectors: the
    // caller loads the next one and calls again. One call closes at most one frame.
    while (c.next_packet < c.packets) {
        const PacketInfo& p = c.packet[c.next_packet];
        if (p.frame_start) {
            // A start packet also ends the open frame, provided its sectors are used up and it
            // holds data. The cursor is not moved, so the next call meets the same packet again
            // and opens the new frame with it.
            if (f.in_frame) {
                if (f.sectors_left != 0 || f.length < 1) {
                    OVRA_LOG(kError, kTagSacd,
                             "sacd: new frame_start before previous frame completed at sector=%lld remain=%d len=%d",
                             static_cast<long long>(sector_index), f.sectors_left, f.length);
                    return Walk::kError;
                }
                f.in_frame = false;
                return Walk::kFrameClosed;
            }
            // Start packets and frame infos pair up in order, one info for each start in the
            // sector.
            if (c.next_frame_info >= c.frame_infos) {
                OVRA_LOG(kError, kTagSacd, "sacd: missing frame_info for packet frame_start at sector=%lld",
                         static_cast<long long>(sector_index));
                return Walk::kError;
            }
            f.sectors_left = c.frame_sectors[c.next_frame_info++];
            f.length = 0;
            f.in_frame = true;
        }
        if (c.payload_offset + p.length > kSectorBytes) {
            OVRA_LOG(kError, kTagSacd, "sacd: packet payload overflow frame=%d sector=%lld offset=%d len=%u",
                     frame_number, static_cast<long long>(sector_index), static_cast<int>(c.payload_offset),
                     static_cast<unsigned>(p.length));
            return Walk::kError;
        }
        // Payloads lie one behind another, so the offset moves on for every packet, including
        // those that are skipped below.
        const uint32_t offset = c.payload_offset;
        c.payload_offset += p.length;
        ++c.next_packet;
        // Packets ahead of the first start packet belong to a frame whose beginning was not read,
        // so they are passed over.
        if (!f.in_frame) continue;
        // Counts the sector once, however many packets it holds: a count of 3 falls to 2, 1 and 0
        // over three sectors. The flag belongs to the sector, not to the frame, so a frame that
        // opens where an earlier one was already counted begins its countdown in the next sector.
        // The max keeps the count from going below zero.
        if (!f.sector_counted) {
            f.sectors_left = std::max(f.sectors_left, 1) - 1;
            f.sector_counted = true;
        }
        if (p.data_type == kAudioType) {
            // Checked without an output buffer too, so the prescan refuses a frame that playback
            // could not hold.
            if (f.length + p.length > kDstFrameBufferBytes) {
                OVRA_LOG(kError, kTagSacd, "sacd: DST frame overflow len=%d packet=%u buffer=%d", f.length,
                         static_cast<unsigned>(p.length), kDstFrameBufferBytes);
                return Walk::kError;
            }
            if (out) std::memcpy(out + f.length, c.sector + offset, p.length);
            f.length += p.length;
        }
        if (f.length >= 1 && f.sectors_left == 0) {
            // The last sector may hold more packets of this frame, so it closes only at the next
            // start packet or at the end of the sector.
            if (c.next_packet < c.packets && !c.packet[c.next_packet].frame_start) continue;
            f.in_frame = false;
            return Walk::kFrameClosed;
        }
    }
    return Walk::kSectorDone;
}

// Loads the next sector of the track into the cursor: 1 loaded, 0 end of track, or an error.
int load_next_sector(SacdReader* r, DstCursor& c, DstFrame& f) {
    if (static_cast<int64_t>(c.next_sector) >= r->sectors) return 0;
    const int64_t index = static_cast<int64_t>(c.next_sector);
    const int got = sacd_read_at(r, r->track_start + index * kSectorBytes, c.sector, kSectorBytes);
    // A read that ends exactly at a sector boundary is the end of the track; a partial sector is
    // an IO error.
    if (got == 0 || got == AVERROR_EOF) return 0;
    if (got < 0) return got;
    if (got < kSectorBytes) return AVERROR(EIO);
    // Moved on before parsing, so the loaded sector is always next_sector - 1, which the frame
    // assembler relies on for its messages.
    ++c.next_sector;
    f.sector_counted = false;
    return sacd_parse_loaded_dst_sector(&c, index) == 0 ? 1 : AVERROR_INVALIDDATA;
}

// The cursor of a stored seek point is read back from cache files: refuse one that points
// outside its sector.
bool cursor_is_sane(const DstCursor& c) {
    // Nothing is loaded, as in the point for frame 0, so there is no position to check.
    if (!c.loaded) return true;
    if (c.packets > kMaxPacketInfos || c.next_packet > c.packets || c.frame_infos > kMaxPacketInfos ||
        c.next_frame_info > c.frame_infos || c.payload_offset > kSectorBytes) {
        return false;
    }
    // Adds the lengths of the remaining packets to the offset; the total has to stay within the
    // sector that was stored with them.
    uint32_t end = c.payload_offset;
    for (uint32_t i = c.next_packet; i < c.packets; ++i) end += c.packet[i].length;
    return end <= kSectorBytes;
}

// Assembles the next frame into the frame buffer: 1 ready, 0 end of track, -1 error.
int sacd_dst_accumulate_frame(SacdReader* r) {
    // Needs the frame buffer that sacd_dst_reset_stream allocates. Cursor and frame persist
    // between calls, so each call continues behind the frame it last returned.
    DstCursor& c = r->cursor;
    DstFrame& f = r->frame;
    for (;;) {
        if (!c.loaded || c.next_packet >= c.packets) {
            const int loaded = load_next_sector(r, c, f);
            if (loaded < 0) return -1;
            if (loaded == 0) {
                c.loaded = 0;
                // A complete frame still open at the end is handed out once; clearing in_frame
                // makes the next call report the end. An unfinished frame gives 0.
                if (f.in_frame && f.length >= 1 && f.sectors_left == 0) {
                    f.in_frame = false;
                    return 1;
                }
                return 0;
            }
        }
        const int64_t index = static_cast<int64_t>(c.next_sector) - 1;
        switch (walk_packets(c, f, r->frame_buffer.data(), index, r->frame_index)) {
            case Walk::kFrameClosed:
                return 1;
            case Walk::kError:
                return -1;
            case Walk::kSectorDone:
                break;
        }
    }
}

// The cursor is copied with its sector bytes, so a later seek can resume in the middle of a sector
// without reading it again. Capacity grows 16, 32, 64 and so on, and a failed allocation becomes
// an error code rather than an exception.
int add_seek_point(SacdReader* r, int32_t frame, uint64_t position, const DstCursor& cursor) {
    try {
        if (r->seek_points.capacity() == r->seek_points.size()) {
            r->seek_points.reserve(std::max<size_t>(16, r->seek_points.size() * 2));
        }
        SeekPoint p{};
        p.frame = frame;
        p.position = position;
        p.cursor = cursor;
        r->seek_points.push_back(p);
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    return 0;
}

// An abort by the player or a seek is an expected end and gives AVERROR_EXIT; the remaining
// reasons are reported as a timeout.
int stop_error(SacdReader* r, StopReason reason) {
    const long long elapsed = (sacd_now_us() - r->prescan_start) / 1000;
    const char* name = sacd_dst_prescan_stop_reason(reason);
    if (reason == kPlayerAbort || reason == kSeekInterrupt) {
        OVRA_LOG(kInfo, kTagSacd, "ovra_sacd_dst_prescan_aborted reason=%s elapsed_ms=%lld sector=%lld/%lld", name,
                 elapsed, static_cast<long long>(r->scan_sector), static_cast<long long>(r->sectors));
        return AVERROR_EXIT;
    }
    OVRA_LOG(kWarning, kTagSacd, "ovra_sacd_dst_prescan_timeout reason=%s elapsed_ms=%lld sector=%lld/%lld", name,
             elapsed, static_cast<long long>(r->scan_sector), static_cast<long long>(r->sectors));
    return AVERROR(ETIMEDOUT);
}

// Reads one sector of the prescan: 1 read, 0 end of track, or an error.
int prescan_read_sector(SacdReader* r, AVIOContext* stream, int64_t index, uint8_t* out) {
    // Without a stream the sector is read at its own position. With one, index is ignored and the
    // sectors must be asked for in order.
    if (!stream) {
        const int got = sacd_read_at(r, r->track_start + index * kSectorBytes, out, kSectorBytes);
        if (got == 0 || got == AVERROR_EOF) return 0;
        if (got < 0) return got;
        return got == kSectorBytes ? 1 : AVERROR(EIO);
    }
    int filled = 0;
    while (filled < kSectorBytes) {
        const int got = avio_read(stream, out + filled, kSectorBytes - filled);
        if (got <= 0) {
            // The end is clean only before the first byte of a sector. Once some bytes have
            // arrived, an end or an error becomes EIO.
            if (filled == 0 && (got == 0 || got == AVERROR_EOF)) return 0;
            return filled == 0 && got < 0 && got != AVERROR_EOF ? got : AVERROR(EIO);
        }
        filled += got;
    }
    return 1;
}

void report_prescan_progress(SacdReader* r, int64_t done) {
    const double fraction =
        r->sectors > 0 ? std::clamp(static_cast<double>(done) / static_cast<double>(r->sectors), 0.0, 1.0) : 1.0;
    ovra_demuxer_report_prepare_progress(r->demuxer, 2, static_cast<float>(0.22 + 0.56 * fraction));
    const int64_t now = sacd_now_us();
    if (done == 1 || now - r->last_progress_log > kProgressLogUs || done == r->sectors) {
        OVRA_LOG(kInfo, kTagSacd, "ovra_sacd_dst_prescan_progress sector=%lld/%lld progress=%.3f elapsed_ms=%lld",
                 static_cast<long long>(done), static_cast<long long>(r->sectors), 0.22 + 0.56 * fraction,
                 static_cast<long long>((now - r->prescan_start) / 1000));
        r->last_progress_log = now;
    }
}

// Walks the whole track with a cursor and frame of its own, leaving the playback state in r alone.
// It only measures frames, and it gives the same error for a broken structure that playback would
// meet later.
int run_prescan(SacdReader* r, AVIOContext* stream) {
    DstCursor c{};
    DstFrame f;
    int64_t audio = 0;
    ovra_demuxer_report_prepare_progress(r->demuxer, 2, 0.22f);
    if (const StopReason stop = sacd_dst_prescan_check_stop(r); stop != kNoStop) return stop_error(r, stop);
    for (r->scan_sector = 0; r->scan_sector < r->sectors;) {
        const int64_t index = r->scan_sector;
        const int got = prescan_read_sector(r, stream, index, c.sector);
        if (got == 0) break;
        if (got < 0) {
            // A stop request can make the read itself fail, so the stop reason takes priority over
            // the read error.
            const StopReason stop = sacd_dst_prescan_check_stop(r);
            return stop != kNoStop ? stop_error(r, stop) : got;
        }
        if (sacd_parse_loaded_dst_sector(&c, index) != 0) return AVERROR_INVALIDDATA;
        // Set by hand because load_next_sector is not used here. Seek points copy this cursor, and
        // a restored one reads on from next_sector.
        c.next_sector = static_cast<uint64_t>(index + 1);
        f.sector_counted = false;
        r->scan_sector = index + 1;
        if (r->scan_sector > r->last_progress_sector) {
            r->last_progress_time = sacd_now_us();
            r->last_progress_sector = r->scan_sector;
        }
        for (;;) {
            if (c.next_packet < c.packets && c.packet[c.next_packet].frame_start && f.in_frame &&
                (f.sectors_left != 0 || f.length < 1)) {
                OVRA_LOG(kError, kTagSacd,
                         "sacd: prescan found frame_start before previous frame completed (sector=%lld remain=%d "
                         "len=%d)",
                         static_cast<long long>(index), f.sectors_left, f.length);
                return AVERROR_INVALIDDATA;
            }
            if (c.next_packet < c.packets && c.packet[c.next_packet].frame_start && !f.in_frame &&
                c.next_frame_info >= c.frame_infos) {
                OVRA_LOG(kError, kTagSacd, "sacd: prescan missing frame_info for frame_start at sector=%lld",
                         static_cast<long long>(index));
                return AVERROR_INVALIDDATA;
            }
            // No output buffer: only the lengths are needed.
            const Walk walk = walk_packets(c, f, nullptr, index, r->frames);
            if (walk == Walk::kError) return AVERROR_INVALIDDATA;
            if (walk == Walk::kSectorDone) break;
            ++r->frames;
            audio += f.length;
            r->odd_pads += static_cast<uint32_t>(f.length & 1);
            if (r->frames % kSeekPointInterval == 0) {
                // Byte position just behind the closed frame, where the next one begins. Each
                // frame costs a 12-byte chunk header, its data and a pad byte when its length is
                // odd: ten frames of 1001 bytes add 10010 + 120 + 10 = 10140 to the header size.
                // sacd_dst_io_read must emit exactly these bytes.
                const uint64_t at = static_cast<uint64_t>(kDstHeaderBytes + audio + 12LL * r->frames + r->odd_pads);
                // Taken right after a frame closes, so the cursor stands at the next frame and no
                // half-built frame has to be stored.
                if (add_seek_point(r, r->frames, at, c) != 0) return AVERROR(ENOMEM);
            }
        }
        report_prescan_progress(r, r->scan_sector);
        if (const StopReason stop = sacd_dst_prescan_check_stop(r); stop != kNoStop) return stop_error(r, stop);
    }
    // Stricter than playback, which treats an unfinished last frame as the end of the track.
    if (f.in_frame) {
        OVRA_LOG(kError, kTagSacd, "sacd: prescan reached EOF with incomplete frame remain=%d len=%d sec=%lld/%lld",
                 f.sectors_left, f.length, static_cast<long long>(r->scan_sector), static_cast<long long>(r->sectors));
        return AVERROR_INVALIDDATA;
    }
    r->audio_bytes = audio;
    r->dstf_bytes = audio + 12LL * r->frames + r->odd_pads;
    OVRA_LOG(kInfo, kTagSacd,
             "sacd: DST prescan: %d frames, audio=%lld bytes (%.1f MB), odd_pad=%d, total DSTF=%lld bytes", r->frames,
             static_cast<long long>(audio), static_cast<double>(audio) / 1048576.0, static_cast<int>(r->odd_pads),
             static_cast<long long>(r->dstf_bytes));
    OVRA_LOG(kInfo, kTagSacd, "ovra_sacd_dst_prescan_completed frames=%d sectors=%lld elapsed_ms=%lld seek_points=%d",
             r->frames, static_cast<long long>(r->scan_sector),
             static_cast<long long>((sacd_now_us() - r->prescan_start) / 1000),
             static_cast<int>(r->seek_points.size()));
    ovra_demuxer_report_prepare_progress(r->demuxer, 2, 0.8f);
    // A track without a single frame is an error, although the scan itself went through.
    return r->frames > 0 ? 0 : AVERROR_INVALIDDATA;
}

}  // namespace

int sacd_parse_loaded_dst_sector(DstCursor* c, int64_t sector_index) {
    // The top three bits give the packets, the next three the frame infos, and bit 0 marks a DST
    // sector. For 73 that is 2 packets and 2 infos, so the payload starts at 1 + 2 * 2 + 4 * 2 =
    // 13.
    const uint8_t first = c->sector[0];
    if (!(first & 1)) {
        OVRA_LOG(kError, kTagSacd, "sacd: expected DST sector but got raw sector at index=%lld",
                 static_cast<long long>(sector_index));
        return AVERROR_INVALIDDATA;
    }
    const uint32_t packets = first >> 5, infos = (first >> 2) & 7;
    uint32_t offset = 1 + 2 * packets + 4 * infos, sum = 0;
    for (uint32_t i = 0; i < packets; ++i) {
        const uint8_t* p = c->sector + 1 + 2 * i;
        // Two bytes per packet: the top bit marks a frame start, bits 3 to 5 are the type and the
        // low 11 bits the length. Bytes 145 and 0 mean a frame start, type 2 and length 256.
        c->packet[i] = {static_cast<uint16_t>((p[0] & 7) << 8 | p[1]), static_cast<uint8_t>(p[0] >> 7),
                        static_cast<uint8_t>((p[0] >> 3) & 7)};
        sum += c->packet[i].length;
    }
    // Bits 2 to 6 of the fourth byte hold the sector count, 0 to 31; a byte of 12 means 3 sectors.
    for (uint32_t i = 0; i < infos; ++i) c->frame_sectors[i] = (c->sector[1 + 2 * packets + 4 * i + 3] >> 2) & 31;
    if (offset + sum > kSectorBytes) {
        OVRA_LOG(kError, kTagSacd, "sacd: invalid DST packet payload size=%d payload_off=%d sector=%lld",
                 static_cast<int>(sum), static_cast<int>(offset), static_cast<long long>(sector_index));
        // Unloading the cursor keeps the frame assembler from walking the packets of the rejected
        // sector.
        c->loaded = 0;
        return AVERROR_INVALIDDATA;
    }
    c->loaded = 1;
    c->packets = packets;
    c->next_packet = 0;
    c->frame_infos = infos;
    c->next_frame_info = 0;
    c->payload_offset = offset;
    return 0;
}

// Clears the results of an earlier scan and starts all timers from one clock value. audio_bytes
// and dstf_bytes are set only when the scan succeeds.
int sacd_dst_full_prescan(SacdReader* r) {
    r->frames = 0;
    r->frame_index = 0;
    r->odd_pads = 0;
    r->seek_points.clear();
    r->prescan_start = sacd_now_us();
    r->prescan_deadline = r->prescan_start + kPrescanDeadlineUs;
    r->last_progress_time = r->prescan_start;
    r->last_progress_sector = 0;
    r->last_progress_log = r->prescan_start;
    r->scan_sector = 0;
    r->prescan_running = true;
    OVRA_LOG(kInfo, kTagSacd,
             "ovra_sacd_dst_prescan_started sectors=%lld track_size=%lld timeout_ms=%d stall_timeout_ms=%d",
             static_cast<long long>(r->sectors), static_cast<long long>(r->track_bytes), 300000, 45000);
    // The point for frame 0 has an unloaded cursor, which makes a seek to the beginning load the
    // first sector. With it a seek finds a point at or before any target.
    int ret = add_seek_point(r, 0, kDstHeaderBytes, DstCursor{});
    AVIOContext* stream = nullptr;
    // If this gives no stream, run_prescan falls back to positioned reads.
    if (ret == 0 && r->http && r->sequential_prescan && !r->url.empty()) stream = sacd_open_sequential_stream(r);
    if (ret == 0) ret = run_prescan(r, stream);
    if (stream) avio_closep(&stream);
    r->prescan_running = false;
    return ret;
}

// Puts the stream back to the first frame but leaves position alone; the seek functions set it
// afterwards.
void sacd_dst_reset_stream(SacdReader* r) {
    r->cursor = DstCursor{};
    r->frame = DstFrame{};
    r->frame_index = 0;
    r->emitter_state = 0;
    r->emitted = 0;
    // The buffer is allocated once and then reused; its old content does not matter, because only
    // the first frame.length bytes are read.
    if (r->frame_buffer.size() != kDstFrameBufferBytes) r->frame_buffer.assign(kDstFrameBufferBytes, 0);
}

// Produces the DSDIFF byte stream on demand: the file header first, then for each frame a chunk
// header, the data and perhaps a pad byte. The place inside a piece is kept in emitter_state and
// emitted, so a read may stop anywhere and the next one goes on from there.
int sacd_dst_io_read(void* opaque, uint8_t* buffer, int size) {
    auto* r = static_cast<SacdReader*>(opaque);
    if (r->position >= r->total) {
        OVRA_LOG(kInfo, kTagSacd, "read: EOF (pos=%lld >= total=%lld, sec_next=%lld/%lld)",
                 static_cast<long long>(r->position), static_cast<long long>(r->total),
                 static_cast<long long>(r->cursor.next_sector), static_cast<long long>(r->sectors));
        return AVERROR_EOF;
    }
    int copied = sacd_copy_header(r, buffer, size);
    while (copied < size && r->position < r->total) {
        // State 0 means that nothing is pending and a new frame is needed.
        if (r->emitter_state == 0) {
            const int ready = sacd_dst_accumulate_frame(r);
            if (ready == 0) break;
            if (ready < 0) {
                OVRA_LOG(kError, kTagSacd, "read: failed to reconstruct DST frame at index=%d", r->frame_index);
                // Bytes copied before the error are delivered first.
                return copied > 0 ? copied : AVERROR_INVALIDDATA;
            }
            ++r->frame_index;
            std::memcpy(r->chunk_header, "DSTF", 4);
            // The size field excludes the pad byte, as the chunk format demands.
            put_be(r->chunk_header + 4, static_cast<uint64_t>(r->frame.length), 8);
            r->emitter_state = 1;
            r->emitted = 0;
        }
        const uint8_t* piece = nullptr;
        int piece_length = 0;
        static constexpr uint8_t kPad = 0;
        // State 1 is the chunk header, 2 the frame data and 3 the pad. A frame of 1001 bytes gives
        // 12 + 1001 + 1 = 1014, the sum the prescan counted.
        switch (r->emitter_state) {
            case 1:
                piece = r->chunk_header;
                piece_length = 12;
                break;
            case 2:
                piece = r->frame_buffer.data();
                piece_length = r->frame.length;
                break;
            default:
                piece = &kPad;
                piece_length = 1;
                break;
        }
        // Limited by the room in the caller's buffer and by what is left of the piece.
        const int n = std::min(size - copied, piece_length - r->emitted);
        std::memcpy(buffer + copied, piece + r->emitted, static_cast<size_t>(n));
        copied += n;
        r->position += n;
        r->emitted += n;
        if (r->emitted == piece_length) {
            r->emitted = 0;
            if (r->emitter_state == 1) {
                r->emitter_state = 2;
            } else if (r->emitter_state == 2 && (r->frame.length & 1)) {
                r->emitter_state = 3;
            } else {
                r->emitter_state = 0;
            }
        }
    }
    if (copied == 0) {
        OVRA_LOG(kInfo, kTagSacd, "read: state_machine EOF (pos=%lld, sec=%lld/%lld, state=%d, frame_len=%d)",
                 static_cast<long long>(r->position), static_cast<long long>(r->cursor.next_sector),
                 static_cast<long long>(r->sectors), r->emitter_state, r->frame.length);
        return AVERROR_EOF;
    }
    return copied;
}

// A target behind the header changes only position; cursor, frame and emitter stay as they are. A
// jump within the audio therefore depends on sacd_seek_dst_audio having placed them beforehand.
int64_t sacd_dst_io_seek(void* opaque, int64_t offset, int whence) {
    auto* r = static_cast<SacdReader*>(opaque);
    if (whence == AVSEEK_SIZE) return r->total;
    const int64_t target = sacd_seek_target(r, offset, whence);
    if (target < 0) return target;
    // The end of the header is included, since the first frame begins there.
    if (target <= kDstHeaderBytes) {
        OVRA_LOG(kInfo, kTagSacd, "seek: RESET (pos %lld → %lld, sec_next=%lld)", static_cast<long long>(r->position),
                 static_cast<long long>(target), static_cast<long long>(r->cursor.next_sector));
        sacd_dst_reset_stream(r);
    } else {
        OVRA_LOG(kDebug, kTagSacd, "seek: pos %lld → %lld (no reset, whence=%d)", static_cast<long long>(r->position),
                 static_cast<long long>(target), whence);
    }
    r->position = target;
    return target;
}

// Places the stream at the start of the frame that contains the given time and returns the byte
// position of its chunk. It restores the nearest stored point and assembles frames from there,
// because frame lengths vary and a position cannot be calculated directly.
int64_t sacd_seek_dst_audio(void* reader, double seconds) {
    auto* r = static_cast<SacdReader*>(reader);
    if (!r || r->duration <= 0.0 || r->frames < 1) return -22;
    // The latest target is the start of the last frame, so a time at or past the end still lands
    // on a frame.
    const double last = r->frames > 1 ? std::max(r->duration - 1.0 / kDstFramesPerSecond, 0.0) : 0.0;
    // The small addition makes up for rounding: a product of 149.99999 becomes frame 150 rather
    // than 149.
    const auto target = std::clamp(static_cast<int32_t>(std::clamp(seconds, 0.0, last) * kDstFramesPerSecond + 0.0001),
                                   0, r->frames - 1);
    sacd_dst_reset_stream(r);
    int64_t position = kDstHeaderBytes;
    const SeekPoint* point = nullptr;
    // Picks the highest frame that is not past the target, in whatever order the points lie: with
    // points at 0, 100 and 200, target 150 starts from 100.
    for (const SeekPoint& p : r->seek_points) {
        if (p.frame <= target && (!point || p.frame >= point->frame)) point = &p;
    }
    if (!point && !r->seek_points.empty()) point = &r->seek_points.front();
    if (point) {
        // Points may come from a cache file, so the cursor is checked before its offsets are used.
        if (!cursor_is_sane(point->cursor) || point->frame < 0) return AVERROR_INVALIDDATA;
        r->cursor = point->cursor;
        r->frame_index = point->frame;
        position = static_cast<int64_t>(point->position);
        // Restored inside a sector, the frames before this one already counted it.
        r->frame.sector_counted = r->cursor.loaded && r->cursor.next_packet > 0;
    }
    while (r->frame_index < target) {
        const int ready = sacd_dst_accumulate_frame(r);
        if (ready < 0) return AVERROR_INVALIDDATA;
        if (ready == 0) return AVERROR_EOF;
        // Advances by the bytes the emitter would have written for the skipped frame, so position
        // stays in step with the prescan's figures.
        position += 12 + r->frame.length + (r->frame.length & 1);
        ++r->frame_index;
    }
    r->position = position;
    // Taken from the frame reached, not from the requested time, so it matches the audio that
    // comes next.
    r->rebase_seconds = target / kDstFramesPerSecond;
    r->rebase_pending = true;
    return position;
}

}  // namespace ovra::media::sacd
