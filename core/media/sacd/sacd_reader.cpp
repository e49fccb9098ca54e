/*
 * Opens one DSD track of an SACD image and makes it look like a DSDIFF file that FFmpeg can demux.
 * The lowest bit of the first sector sends the open to prepare_dst, which takes exact frame
 * totals, or to prepare_plain, which estimates the audio length. Both must fill in the header and
 * total before avformat_open_input runs, because the AVIO callbacks serve from those fields. Reads
 * and seeks share position, next_sector and the payload fields, so they must not overlap. After a
 * time seek, sacd_seek_raw_audio leaves a pending time that sacd_rebase_packet turns into a
 * timestamp shift.
 */
#include "core/media/sacd/sacd_reader.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/time.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "core/media/avio_seek.h"
#include "core/media/format_options.h"
#include "core/media/interruptible_io.h"
#include "core/media/log.h"
#include "core/media/sacd/sacd_cache.h"

namespace ovra::media::sacd {
namespace {

using ovra::log::kTagDemuxer;
using ovra::log::kTagSacd;

constexpr int kAvioBufferBytes = 32768;
constexpr int kEstimateSectors = 64;
constexpr size_t kRangeWindowBytes = 8u << 20;
constexpr uint32_t kSampleRate = 2822400;

// Null means the real clock. It is a plain pointer without synchronization, so set it before
// another thread calls sacd_now_us.
int64_t (*g_clock)() = nullptr;

// Copies exactly four characters without a terminator, so short ids must be padded with spaces, as
// in "FS  ".
void put_id(uint8_t* p, const char* id) { std::memcpy(p, id, 4); }
// Writes the low bytes of v, most significant first. With v = 58 and 8 bytes the result is seven
// zeros and then 0x3A.
void put_be(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// Offsets 0..97 of both layouts: FRM8, FVER, PROP with FS, CHNL and the CMPR chunk header.
void write_common_header(uint8_t* h, uint64_t form_size, const char* compression) {
    // Chunk sizes exclude the 12 bytes of their own id and size field, so form_size is the virtual
    // file's total minus 12.
    put_id(h + 0, "FRM8");
    put_be(h + 4, form_size, 8);
    put_id(h + 12, "DSD ");
    put_id(h + 16, "FVER");
    put_be(h + 20, 4, 8);
    put_be(h + 28, 0x01050000, 4);
    put_id(h + 32, "PROP");
    // 58 covers the "SND " type (4) plus the FS (12 + 4), CHNL (12 + 10) and CMPR (12 + 4) chunks,
    // so PROP ends at offset 102. Adding or resizing a property means changing this number and the
    // offsets after it.
    put_be(h + 36, 58, 8);
    put_id(h + 44, "SND ");
    put_id(h + 48, "FS  ");
    put_be(h + 52, 4, 8);
    put_be(h + 60, kSampleRate, 4);
    put_id(h + 64, "CHNL");
    put_be(h + 68, 10, 8);
    put_be(h + 76, 2, 2);
    put_id(h + 78, "SLFT");
    put_id(h + 82, "SRGT");
    put_id(h + 86, "CMPR");
    put_be(h + 90, 4, 8);
    put_id(h + 98, compression);
}

void write_plain_header(SacdReader* r) {
    // 102 is the 114-byte header less the 12 bytes of the FRM8 id and size.
    write_common_header(r->header, static_cast<uint64_t>(r->audio_bytes) + 102, "DSD ");
    put_id(r->header + 102, "DSD ");
    put_be(r->header + 106, static_cast<uint64_t>(r->audio_bytes), 8);
    r->header_length = kPlainHeaderBytes;
}

// The top three bits of the sector's first byte give the number of 3-byte entries after it. A
// first byte of 0x40 gives 2 entries and offset 7, leaving 2041 audio bytes of 2048; the offset
// can range from 1 to 22.
int plain_payload_offset(uint8_t first) { return 1 + 3 * (first >> 5); }

// Serves the header first, then sector payloads joined end to end with their sector headers
// stripped. One call may span several sectors, and it may return fewer bytes than asked for.
int sacd_io_read(void* opaque, uint8_t* buffer, int size) {
    auto* r = static_cast<SacdReader*>(opaque);
    if (r->position >= r->total || size <= 0) return AVERROR_EOF;
    int copied = sacd_copy_header(r, buffer, size);
    while (copied < size && r->position < r->total) {
        if (r->payload_left == 0) {
            if (r->next_sector >= r->sectors) break;
            const int got = sacd_read_at(r, r->track_start + r->next_sector * kSectorBytes, r->sector, kSectorBytes);
            if (got == 0 || got == AVERROR_EOF) break;
            if (got < kSectorBytes) {
                // An error is reported only when this call has delivered nothing. Otherwise the
                // bytes already copied go out first, and the next call tries the same sector
                // again, since next_sector moves on only after a full read.
                if (copied == 0) return got < 0 ? got : AVERROR(EIO);
                break;
            }
            ++r->next_sector;
            r->payload_offset = plain_payload_offset(r->sector[0]);
            r->payload_left = kSectorBytes - r->payload_offset;
        }
        // Three limits apply: room in the caller's buffer, payload left in the sector, and the
        // virtual file's end. The last one cuts the audio at total even if the sectors hold more
        // than the estimate.
        const int n = static_cast<int>(std::min<int64_t>({size - copied, r->payload_left, r->total - r->position}));
        std::memcpy(buffer + copied, r->sector + r->payload_offset, static_cast<size_t>(n));
        r->payload_offset += n;
        r->payload_left -= n;
        r->position += n;
        copied += n;
    }
    return copied > 0 ? copied : AVERROR_EOF;
}

}  // namespace

int sacd_copy_header(SacdReader* r, uint8_t* buffer, int size) {
    if (r->position >= r->header_length) return 0;
    const int n = std::min(size, static_cast<int>(r->header_length - r->position));
    std::memcpy(buffer, r->header + r->position, static_cast<size_t>(n));
    r->position += n;
    return n;
}

int64_t sacd_seek_target(const SacdReader* r, int64_t offset, int whence) {
    return avio_seek_target(offset, whence, r->position, r->total);
}

void sacd_write_dst_header(SacdReader* r) {
    const auto dstf = static_cast<uint64_t>(r->dstf_bytes);
    // 120 is the 132-byte header less the 12 bytes of the FRM8 id and size.
    write_common_header(r->header, dstf + 120, "DST ");
    put_id(r->header + 102, "DST ");
    // The sound chunk also holds the FRTE chunk, which takes 12 + 6 = 18 bytes ahead of the frame
    // chunks.
    put_be(r->header + 106, dstf + 18, 8);
    put_id(r->header + 114, "FRTE");
    put_be(r->header + 118, 6, 8);
    put_be(r->header + 126, static_cast<uint32_t>(r->frames), 4);
    put_be(r->header + 130, 75, 2);
    r->header_length = kDstHeaderBytes;
}

namespace {

// Moves the virtual position, but the source only to a sector boundary: the next audio read starts
// at the beginning of the chosen sector's payload, even when the target lies inside it.
int64_t sacd_io_seek(void* opaque, int64_t offset, int whence) {
    auto* r = static_cast<SacdReader*>(opaque);
    if (whence == AVSEEK_SIZE) return r->total;
    const int64_t target = sacd_seek_target(r, offset, whence);
    if (target < 0) return target;
    // A seek to the current position keeps the half-read sector, so reading continues without a
    // jump. Any other target drops it.
    if (target != r->position) {
        r->payload_left = 0;
        int64_t index = 0;
        if (target > r->header_length && r->audio_bytes > 0) {
            // Maps the byte to a sector by the average payload. With 1000 sectors and 2,041,000
            // audio bytes, audio offset 1,000,000 gives sector 489. A target inside the header
            // keeps index 0, so the audio restarts from the first sector after it.
            index = (target - r->header_length) * r->sectors / r->audio_bytes;
        }
        r->next_sector = std::clamp<int64_t>(index, 0, std::max<int64_t>(r->sectors - 1, 0));
    }
    r->position = target;
    return target;
}

// Building a std::string from a null pointer is undefined, so absent config strings become empty
// here.
std::string text_or_empty(const char* text) { return text ? text : ""; }

// Closes the source IO the reader still owns, then deletes the reader. A custom AVIO built over it
// must be gone or unused by then, since its callbacks hold this pointer.
void free_reader(SacdReader* r) {
    if (!r) return;
    if (r->io) avio_closep(&r->io);
    delete r;
}

// Step 4 of the open: the audio length estimated from the headers of the first sectors.
void prepare_plain(SacdReader* r) {
    OVRA_LOG(kInfo, kTagSacd, "sacd: raw DSD confirmed (no DST compression)");
    ovra_demuxer_report_prepare_progress(r->demuxer, 2, 0.42f);
    const int64_t count = std::min<int64_t>(r->sectors, kEstimateSectors);
    std::vector<uint8_t> head(static_cast<size_t>(count) * kSectorBytes);
    const int got = count > 0 ? sacd_read_at(r, r->track_start, head.data(), static_cast<int>(head.size())) : 0;
    // Only whole sectors count, so a short read still gives an estimate from what arrived.
    const int whole = got > 0 ? got / kSectorBytes : 0;
    if (whole >= 1) {
        double sum = 0.0;
        for (int i = 0; i < whole; ++i) sum += plain_payload_offset(head[static_cast<size_t>(i) * kSectorBytes]);
        const double average = sum / whole;
        // Assumes the sampled sectors are typical of the track. If their headers average 7 bytes,
        // the estimate is 2041 bytes times the sector count.
        r->audio_bytes = static_cast<int64_t>((kSectorBytes - average) * static_cast<double>(r->sectors));
        OVRA_LOG(kInfo, kTagSacd, "sacd: prescan %d sectors, avg_hdr=%.1f, est_audio=%lld bytes (%.1f MB)", whole,
                 average, static_cast<long long>(r->audio_bytes), static_cast<double>(r->audio_bytes) / 1048576.0);
    } else {
        // Nothing could be sampled, so the raw track size stands in, sector headers included.
        r->audio_bytes = r->track_bytes;
    }
    r->duration = static_cast<double>(r->audio_bytes) / kRawBytesPerSecond;
    r->total = r->audio_bytes + kPlainHeaderBytes;
    write_plain_header(r);
    OVRA_LOG(kInfo, kTagSacd, "sacd: raw DSD virtual DFF size=%lld (hdr=%d + audio=%lld)",
             static_cast<long long>(r->total), r->header_length, static_cast<long long>(r->audio_bytes));
    ovra_demuxer_report_prepare_progress(r->demuxer, 3, 0.84f);
}

void take_result(SacdReader* r, PrescanResult&& result) {
    r->frames = result.frames;
    r->audio_bytes = result.audio_bytes;
    r->odd_pads = result.odd_pads;
    r->seek_points = std::move(result.points);
}

// Step 5 of the open: frame count, audio length and seek points from a cache or the prescan.
int prepare_dst(SacdReader* r, const char* url, const FfiCoreConfig* config) {
    OVRA_LOG(kInfo, kTagSacd, "sacd: DST-encoded — scanning frames for DSDIFF-DST construction");
    ovra_demuxer_report_prepare_progress(r->demuxer, 2, 0.2f);
    std::string key;
    // Without a key the cache is neither looked up nor filled, and the prescan runs on each open.
    const bool keyed = url && sacd_duplicate_media_key(url, config, &key);
    const auto start_sector = static_cast<uint32_t>(r->track_start / kSectorBytes);
    PrescanResult cached;
    if (keyed && sacd_dst_prescan_cache_lookup(key, start_sector, r->track_bytes, &cached)) {
        take_result(r, std::move(cached));
        OVRA_LOG(kInfo, kTagSacd, "sacd: DST prescan cache hit: %d frames, audio=%lld bytes, odd_pad=%d", r->frames,
                 static_cast<long long>(r->audio_bytes), static_cast<int>(r->odd_pads));
        ovra_demuxer_report_prepare_progress(r->demuxer, 2, 0.8f);
    } else {
        const int64_t started = sacd_now_us();
        int ret = sacd_dst_full_prescan(r);
        // A timeout or requested exit ends the open at once; a retry would only prolong what was
        // told to stop.
        if (ret == AVERROR(ETIMEDOUT) || ret == AVERROR_EXIT) {
            OVRA_LOG(kWarning, kTagSacd, "sacd: DST prescan stopped by control contract: %d", ret);
            return OVRA_ERR_DEMUX_OPEN;
        }
        if (ret < 0 && r->http && r->sequential_prescan) {
            OVRA_LOG(kWarning, kTagSacd,
                     "sacd: DST prescan failed on sequential HTTP scan, retrying with shared seekable IO");
            // Clearing the flag makes the second scan use the shared IO. This is the only retry,
            // and its failure fails the open.
            r->sequential_prescan = false;
            ret = sacd_dst_full_prescan(r);
            if (ret < 0) {
                OVRA_LOG(kError, kTagSacd, "sacd: DST prescan failed after sequential/shared retry: %d", ret);
                return OVRA_ERR_DEMUX_OPEN;
            }
        } else if (ret < 0) {
            OVRA_LOG(kError, kTagSacd, "sacd: DST prescan failed: %d", ret);
            return OVRA_ERR_DEMUX_OPEN;
        }
        OVRA_LOG(kInfo, kTagSacd, "sacd: DST prescan cost=%lldms",
                 static_cast<long long>((sacd_now_us() - started) / 1000));
        if (keyed) {
            // The seek points are copied, not moved, because the reader needs them for its own
            // seeks.
            PrescanResult result{r->frames, r->audio_bytes, r->odd_pads, r->seek_points};
            sacd_dst_prescan_cache_store(key, start_sector, r->track_bytes, result, true);
        }
    }
    ovra_demuxer_report_prepare_progress(r->demuxer, 3, 0.84f);
    r->dst = true;
    r->duration = r->frames / kDstFramesPerSecond;
    // Each frame becomes a chunk with a 12-byte header, and odd-sized frames get a pad byte. Two
    // frames of 5001 and 5000 bytes take 10001 + 24 + 1 = 10026 bytes.
    r->dstf_bytes = r->audio_bytes + 12LL * r->frames + r->odd_pads;
    sacd_write_dst_header(r);
    r->total = r->dstf_bytes + kDstHeaderBytes;
    // The prescan may have moved the parser through the track, so position and stream state go
    // back to the start before FFmpeg's first read.
    r->position = 0;
    sacd_dst_reset_stream(r);
    if (sacd_reopen_http_io(r) != 0) return OVRA_ERR_DEMUX_OPEN;
    OVRA_LOG(kInfo, kTagSacd, "sacd: DST virtual DFF size=%lld (hdr=%d + dstf=%lld), %d frames",
             static_cast<long long>(r->total), r->header_length, static_cast<long long>(r->dstf_bytes), r->frames);
    return 0;
}

// The virtual file's AVIO and the format context over it, until the demuxer takes them.
struct TrackOpen {
    SacdReader* reader = nullptr;
    AVIOContext* custom = nullptr;
    AVFormatContext* format = nullptr;
    const AVInputFormat* input = nullptr;
    std::string url;
    int ret = 0;

    void free() {
        if (format) {
            // pb is detached first so that closing the format leaves the AVIO to the next step.
            // The reader goes last because the AVIO's callbacks point at it.
            format->pb = nullptr;
            avformat_close_input(&format);
        }
        if (custom) ovra_custom_avio_context_free(&custom);
        free_reader(reader);
        reader = nullptr;
    }
};

}  // namespace

int64_t sacd_now_us() { return g_clock ? g_clock() : av_gettime_relative(); }
void sacd_set_clock_for_testing(int64_t (*clock)()) { g_clock = clock; }

const char* sacd_dst_prescan_stop_reason(StopReason reason) {
    switch (reason) {
        case kPlayerAbort:
            return "player_abort";
        case kSeekInterrupt:
            return "seek_interrupt";
        case kDeadline:
            return "timeout";
        case kStall:
            return "stall_timeout";
        default:
            return "none";
    }
}

// Abort and seek requests count at any time, so blocking reads can be interrupted during playback
// too. The deadline and stall tests apply only while a prescan runs.
StopReason sacd_dst_prescan_check_stop(SacdReader* r) {
    const OvraDemuxerContext* d = r->demuxer;
    if (d && d->abort_flag && d->abort_flag->load(std::memory_order_acquire)) return kPlayerAbort;
    if (d && d->seek_pending_flag && d->seek_pending_flag->load(std::memory_order_acquire)) return kSeekInterrupt;
    if (!r->prescan_running) return kNoStop;
    const int64_t now = sacd_now_us();
    if (now >= r->prescan_deadline) return kDeadline;
    constexpr int64_t kStallUs = 45000000;
    // A stall means no sector beyond the last recorded one for 45 seconds. A slow scan that still
    // advances is ended only by the deadline.
    if (r->last_progress_time > 0 && r->scan_sector <= r->last_progress_sector &&
        now - r->last_progress_time >= kStallUs) {
        return kStall;
    }
    return kNoStop;
}

int sacd_io_interrupt_cb(void* opaque) {
    return sacd_dst_prescan_check_stop(static_cast<SacdReader*>(opaque)) != kNoStop ? 1 : 0;
}

int open_sacd_dsd_track(OvraDemuxerContext* demuxer, AVIOContext** probe, uint32_t start_sector, int64_t bytes,
                        const char* url, const FfiCoreConfig* config) {
    if (!probe || !*probe) return OVRA_ERR_DEMUX_OPEN;
    OVRA_LOG(kInfo, kTagDemuxer, "iso: SACD DSD track LBA=%u size=%lld (%.1f MB)", start_sector,
             static_cast<long long>(bytes), static_cast<double>(bytes) / 1048576.0);
    auto* r = new (std::nothrow) SacdReader;
    if (!r) return OVRA_ERR_NO_MEMORY;
    // From here the reader owns the probe IO, so later failures must free the reader. On the two
    // earlier returns the caller still has it.
    r->io = *probe;
    *probe = nullptr;
    r->demuxer = demuxer;
    r->track_start = static_cast<int64_t>(start_sector) * kSectorBytes;
    r->track_bytes = std::max<int64_t>(bytes, 0);
    // Integer division drops a trailing partial sector.
    r->sectors = r->track_bytes / kSectorBytes;
    r->retries = config ? config->reconnect_retries : 0;
    r->http = ovra_is_http_url(url) != 0;
    if (r->http) {
        r->url = url;
        r->user_agent = text_or_empty(config ? config->user_agent : nullptr);
        r->cookies = text_or_empty(config ? config->cookies : nullptr);
        r->headers = text_or_empty(config ? config->http_headers : nullptr);
        try {
            r->window.resize(kRangeWindowBytes);
        } catch (const std::bad_alloc&) {
            OVRA_LOG(kWarning, kTagSacd, "sacd: explicit HTTP cache unavailable, falling back to shared AVIO");
        }
    }

    uint8_t first[kSectorBytes];
    const int got = r->sectors > 0 ? sacd_read_at(r, r->track_start, first, kSectorBytes) : AVERROR_EOF;
    if (got == kSectorBytes) {
        OVRA_LOG(kInfo, kTagSacd, "sacd: sector[0] byte0=0x%02x, dst_encoded=%d", first[0], first[0] & 1);
        // Bit 0 of the first byte marks DST coding. If the sector could not be read and no stop
        // was requested, dst stays false and the plain path is taken.
        r->dst = (first[0] & 1) != 0;
    } else if (const StopReason stop = sacd_dst_prescan_check_stop(r); stop == kPlayerAbort || stop == kSeekInterrupt) {
        OVRA_LOG(kInfo, kTagSacd, "ovra_sacd_dst_prescan_aborted reason=%s during_probe=1",
                 sacd_dst_prescan_stop_reason(stop));
        free_reader(r);
        return OVRA_ERR_DEMUX_OPEN;
    }
    if (r->dst) {
        if (const int ret = prepare_dst(r, url, config); ret != 0) {
            free_reader(r);
            return ret;
        }
    } else {
        prepare_plain(r);
    }

    // Both callbacks below hold a copy of this shared pointer, so the state outlives this function
    // if one of them is still pending when it returns.
    auto open = std::make_shared<TrackOpen>();
    open->reader = r;
    open->url = url ? url : "";
    auto* buffer = static_cast<uint8_t*>(av_malloc(kAvioBufferBytes));
    if (buffer) {
        open->custom = avio_alloc_context(buffer, kAvioBufferBytes, 0, r, r->dst ? sacd_dst_io_read : sacd_io_read,
                                          nullptr, r->dst ? sacd_dst_io_seek : sacd_io_seek);
    }
    if (!open->custom) {
        // Without a context the buffer still belongs to this function; av_free accepts null, which
        // covers a failed av_malloc as well.
        av_free(buffer);
        open->free();
        return OVRA_ERR_NO_MEMORY;
    }
    // prepare_dst has already reopened the source for DST, so only plain DSD does it here, before
    // FFmpeg starts reading.
    if (!r->dst && sacd_reopen_http_io(r) != 0) {
        open->free();
        return OVRA_ERR_DEMUX_OPEN;
    }
    open->format = avformat_alloc_context();
    if (!open->format) {
        open->free();
        return OVRA_ERR_NO_MEMORY;
    }
    if (demuxer->abort_flag || demuxer->seek_pending_flag) {
        open->format->interrupt_callback = demuxer_interrupt_callback(demuxer);
    }
    open->format->pb = open->custom;
    open->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    open->input = av_find_input_format("iff");
    // A null input format does not end the open: avformat_open_input then probes the data itself.
    if (!open->input) {
        OVRA_LOG(kError, kTagDemuxer,
                 "iso: SACD iff demuxer not found! FFmpeg may need recompile with --enable-demuxer=iff");
    }
    const bool done = run_interruptible(
        demuxer, [open] { open->ret = avformat_open_input(&open->format, open->url.c_str(), open->input, nullptr); },
        [open] { open->free(); });
    // Nothing is freed here when the open was interrupted; that is left to the second callback.
    if (!done) return OVRA_ERR_DEMUX_OPEN;
    if (open->ret < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(open->ret, text, sizeof text);
        OVRA_LOG(kError, kTagDemuxer, "iso: SACD avformat_open_input(iff) failed: %s (%d)", text, open->ret);
        // avformat_open_input frees the format context and nulls the pointer on failure, so this
        // releases just the AVIO and the reader.
        open->free();
        return OVRA_ERR_DEMUX_OPEN;
    }
    // Ownership passes to the demuxer. TrackOpen has no destructor that frees, so dropping the
    // shared pointer leaves these objects alive.
    DemuxerOpenState& s = demuxer->open;
    s.format = open->format;
    s.custom_io_context = r;
    s.custom_avio = open->custom;
    s.custom_io = kSacdReader;
    s.pinned_profile = OVRA_PROFILE_SACD_ISO_AUDIO;
    OVRA_LOG(kInfo, kTagDemuxer, "iso: SACD opened as DSDIFF, format=%s",
             s.format->iformat && s.format->iformat->name ? s.format->iformat->name : "?");
    return 0;
}

void sacd_ctx_free(void** reader) {
    if (!reader) return;
    free_reader(static_cast<SacdReader*>(*reader));
    *reader = nullptr;
}

// Turns the time into a byte offset by its share of the duration, clamped to the track, and notes
// the time at which audio will really resume.
int64_t sacd_seek_raw_audio(void* reader, double seconds) {
    auto* r = static_cast<SacdReader*>(reader);
    if (!r || r->duration <= 0.0 || r->audio_bytes <= 0) return -22;
    const double fraction = std::clamp(seconds / r->duration, 0.0, 1.0);
    const int64_t target = kPlainHeaderBytes + static_cast<int64_t>(fraction * static_cast<double>(r->audio_bytes));
    const int64_t position = sacd_io_seek(r, target, SEEK_SET);
    // The audio resumes at the start of the sector the target falls in.
    const double bytes_per_sector =
        r->sectors > 0 ? static_cast<double>(r->audio_bytes) / static_cast<double>(r->sectors) : 0.0;
    // Uses the sector start, not the requested time. With 1000 sectors of 2041 audio bytes, a seek
    // to 1.0 s lands in sector 345, which starts at 345 * 2041 / 705600, about 0.998 s.
    r->rebase_seconds = static_cast<double>(r->next_sector) * bytes_per_sector / kRawBytesPerSecond;
    r->rebase_pending = true;
    return position;
}

void sacd_rebase_packet(void* reader, AVPacket* packet, AVRational time_base) {
    auto* r = static_cast<SacdReader*>(reader);
    if (!r || !packet) return;
    // Prefers dts and falls back to pts. A packet with neither leaves the shift pending for the
    // next one.
    const int64_t at = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    if (r->rebase_pending && at != AV_NOPTS_VALUE) {
        // With a resume time of 1.5 s, a 1/1000 time base and a first packet at 20, the shift is
        // 1480: that packet moves to 1500 and one at 30 to 1510. The shift stays in force until
        // the next seek replaces it.
        r->pts_shift = av_rescale_q(std::llround(r->rebase_seconds * 1e6), AV_TIME_BASE_Q, time_base) - at;
        r->rebase_pending = false;
    }
    if (r->pts_shift == 0) return;
    if (packet->pts != AV_NOPTS_VALUE) packet->pts += r->pts_shift;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts += r->pts_shift;
}

int sacd_is_dst(const void* reader) { return reader && static_cast<const SacdReader*>(reader)->dst ? 1 : 0; }

int sacd_get_dst_frame_index(const void* reader) {
    return reader ? static_cast<const SacdReader*>(reader)->frame_index : 0;
}

// For plain DSD this is derived from the estimated audio length, for DST from the frame count.
double sacd_get_duration(const void* reader) { return reader ? static_cast<const SacdReader*>(reader)->duration : 0.0; }

}  // namespace ovra::media::sacd
