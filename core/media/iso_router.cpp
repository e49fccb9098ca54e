/*
 * Opens a disc image by finding out which kind of disc it holds and giving the matching reader the
 * right part of it. For an ISO 9660 image, try_open_iso tries DVD, Blu-ray and SACD layouts in
 * that order, walking directories to locate the largest suitable file. DVD titles and fallback
 * Blu-ray clips play through a slice, a window onto the image's IO that looks like a whole file to
 * FFmpeg. The image IO is passed by pointer to pointer: open_slice takes it over and nulls the
 * caller's, and later attempts reopen the image where needed.
 */
#include "core/media/iso_router.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <strings.h>

#include <algorithm>

#include <cstring>
#include <memory>
#include <string>

#include "core/media/avio_seek.h"
#include "core/media/bluray/title_stream.h"
#include "core/media/format_options.h"
#include "core/media/interruptible_io.h"
#include "core/media/probe_io.h"
#include "core/media/log.h"
#include "core/media/sacd/sacd_reader.h"
#include "core/media/sacd/sacd_toc.h"

namespace ovra::media {

using ovra::log::kTagDemuxer;
namespace {

constexpr int64_t kSector = 2048;
// Sector 16 of 2048 bytes, where ISO 9660 places its first volume descriptor.
constexpr int64_t kPvdOffset = 32768;
constexpr int kSliceBufferBytes = 32768;
// 4,194,304 bytes, or 2048 sectors; entries beyond that in a larger directory are not visited.
constexpr uint32_t kMaxDirectoryBytes = 4u << 20;
constexpr uint8_t kDirectoryFlag = 2;  // file flags of a directory record

// start is an absolute offset in the image, while position counts from start. The slice owns io,
// which free_iso_slice closes.
struct IsoSliceContext {
    AVIOContext* io;
    int64_t start;
    int64_t length;
    int64_t position;
};

// The casts keep a high byte of 0x80 or more from shifting into the sign of an int. Bytes 00 08 00
// 00 give 2048.
uint32_t le32(const uint8_t* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool read_pvd(OvraDemuxerContext* demuxer, AVIOContext** io, uint8_t pvd[2048]) {
    return probe_read_at(demuxer, io, ProbeIoOwner::kCaller, kPvdOffset, pvd, 2048) == 2048;
}

bool is_pvd(const uint8_t* pvd) { return pvd[0] == 1 && std::memcmp(pvd + 1, "CD001", 5) == 0; }

struct DirectoryEntry {
    std::string name;  // cut at ';'
    bool directory;
    uint32_t lba;
    uint32_t size;
};

// Walks a directory extent; `visit` returns false to stop. Returns false on a read failure.
template <typename Visit>
bool walk_directory(OvraDemuxerContext* demuxer, AVIOContext** io, uint32_t lba, uint32_t size, Visit visit) {
    if (!*io) return false;
    const int64_t io_size = avio_size(*io);
    // An IO of unknown size (below 1) skips the bound check. The sector is widened to 64 bits
    // first, since a 32-bit product would wrap from 4 GB on.
    if (size == 0 || (io_size >= 1 && static_cast<int64_t>(lba) * kSector > io_size)) return false;
    const uint32_t total = std::min(size, kMaxDirectoryBytes);
    uint8_t block[kSector];
    // Goes a sector at a time, because directory records do not cross sector boundaries and a zero
    // length byte ends just the current sector.
    for (uint32_t done = 0; done < total;) {
        const int want = static_cast<int>(std::min<uint32_t>(kSector, total - done));
        const int got =
            probe_read_at(demuxer, io, ProbeIoOwner::kCaller, static_cast<int64_t>(lba) * kSector + done, block, want);
        if (got <= 0) return false;
        for (int at = 0; at < got;) {
            const int length = block[at];
            if (length == 0) break;  // the rest of this sector is padding
            // A record has 33 fixed bytes and at least one name byte, hence 34. One that is
            // shorter or runs past the data read gives up this block, not the walk.
            if (at + length > got || length < 34) break;
            const int name_length = block[at + 32];
            // One-byte names are passed over; the entries for the directory itself and its parent
            // have such names.
            if (name_length >= 2 && 33 + name_length <= length) {
                std::string name(reinterpret_cast<const char*>(block + at + 33), static_cast<size_t>(name_length));
                // Drops the version suffix: VTS_01_1.VOB;1 becomes VTS_01_1.VOB. With no semicolon
                // find returns npos and the whole name stays.
                name = name.substr(0, name.find(';'));
                // A record stores these numbers little-endian and then big-endian; offsets 2 and
                // 10 pick the little-endian start sector and byte size.
                const DirectoryEntry entry{name, (block[at + 25] & kDirectoryFlag) != 0, le32(block + at + 2),
                                           le32(block + at + 10)};
                // Stopping early still counts as success: the result says the directory could be
                // read, not that something was found.
                if (!visit(entry)) return true;
            }
            at += length;
        }
        done += static_cast<uint32_t>(got);
    }
    return true;
}

// Matches directories only, ignoring case, and leaves the outputs untouched when nothing matches.
// The walk's own result is dropped, so an unreadable directory looks like a missing entry and the
// caller moves on.
bool iso_find_entry(OvraDemuxerContext* demuxer, AVIOContext** io, uint32_t lba, uint32_t size, const char* name,
                    uint32_t* out_lba, uint32_t* out_size) {
    bool found = false;
    walk_directory(demuxer, io, lba, size, [&](const DirectoryEntry& e) {
        if (!e.directory || strcasecmp(e.name.c_str(), name) != 0) return true;
        *out_lba = e.lba;
        *out_size = e.size;
        found = true;
        return false;
    });
    return found;
}

bool ends_with_icase(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// Title VOBs only: "VTS_xx_N.VOB" with N not 0 (0 is the menu).
bool iso_find_largest_vob(OvraDemuxerContext* demuxer, AVIOContext** io, uint32_t lba, uint32_t size, uint32_t* out_lba,
                          uint32_t* out_size) {
    bool found = false;
    walk_directory(demuxer, io, lba, size, [&](const DirectoryEntry& e) {
        const std::string& n = e.name;
        // More than five characters guarantees the index five from the end that is read next. In
        // VTS_02_3.VOB that index is 7 and holds the 3.
        if (e.directory || n.size() <= 5 || !ends_with_icase(n, ".VOB") || strncasecmp(n.c_str(), "VTS_", 4) != 0) {
            return true;
        }
        if (n[n.size() - 5] == '0') return true;
        // out_size serves as the running maximum and is compared only once found is set, so its
        // starting value does not matter; of equal sizes the first stays.
        if (!found || e.size > *out_size) {
            *out_lba = e.lba;
            *out_size = e.size;
            found = true;
        }
        return true;
    });
    return found;
}

// Reads the window at its own position, seeking the image each time since the slice does not track
// where the image IO stands. Near the end the request is clipped: length 100000 at position 98304
// leaves 1696 of 32768 bytes. The position moves only by what arrived; read errors go back
// unchanged.
int iso_http_read(void* opaque, uint8_t* buffer, int size) {
    auto* slice = static_cast<IsoSliceContext*>(opaque);
    if (slice->position >= slice->length) return AVERROR_EOF;
    if (avio_seek(slice->io, slice->start + slice->position, SEEK_SET) < 0) return AVERROR(EIO);
    const int want = static_cast<int>(std::min<int64_t>(size, slice->length - slice->position));
    const int got = avio_read(slice->io, buffer, want);
    if (got > 0) slice->position += got;
    return got;
}

// Moves the slice position only; the image IO is not touched until the next read. AVSEEK_SIZE asks
// for the length and moves nothing.
int64_t iso_http_seek(void* opaque, int64_t offset, int whence) {
    auto* slice = static_cast<IsoSliceContext*>(opaque);
    if (whence == AVSEEK_SIZE) return slice->length;
    const int64_t target = avio_seek_target(offset, whence, slice->position, slice->length);
    if (target < 0) return target;
    slice->position = target;
    return target;
}

// The slice reader over *io and the format context that reads it, until the open hands them to
// the demuxer (or frees them).
struct SliceOpen {
    IsoSliceContext* slice = nullptr;
    AVIOContext* custom = nullptr;
    AVFormatContext* format = nullptr;
    const AVInputFormat* input = nullptr;
    int ret = 0;

    void free() {
        // Null after a failed avformat_open_input, which frees the context itself. Otherwise pb is
        // cleared first, because the custom IO is freed separately below.
        if (format) {
            format->pb = nullptr;
            avformat_close_input(&format);
        }
        if (custom) ovra_custom_avio_context_free(&custom);
        free_iso_slice(slice);
        slice = nullptr;
    }
};

// Allocates the slice reader, its buffer and IO, and the format context over it; false when an
// allocation failed (nothing is kept then; *io stays the caller's).
bool build_slice(SliceOpen& open, AVIOContext* io, uint32_t lba, uint32_t size, OvraDemuxerContext* demuxer) {
    open.slice = static_cast<IsoSliceContext*>(av_mallocz(sizeof(IsoSliceContext)));
    auto* buffer = static_cast<uint8_t*>(av_malloc(kSliceBufferBytes));
    if (open.slice && buffer) {
        *open.slice = {io, static_cast<int64_t>(lba) * kSector, size, 0};
        open.custom =
            avio_alloc_context(buffer, kSliceBufferBytes, 0, open.slice, iso_http_read, nullptr, iso_http_seek);
    }
    open.format = open.custom ? avformat_alloc_context() : nullptr;
    if (!open.format) {
        if (open.custom) {
            ovra_custom_avio_context_free(&open.custom);
        } else {
            // Without an IO context the buffer is still ours; once avio_alloc_context succeeds it
            // belongs to the context.
            av_free(buffer);
        }
        // Not free_iso_slice: that would close io, which the caller keeps on failure.
        av_free(open.slice);
        open.slice = nullptr;
        return false;
    }
    open.format->interrupt_callback = demuxer_interrupt_callback(demuxer);
    open.format->pb = open.custom;
    open.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Duplicated because the format context frees this string itself.
    open.format->protocol_whitelist = av_strdup(kLocalProtocols);
    return true;
}

int open_slice(OvraDemuxerContext* demuxer, AVIOContext** io, uint32_t lba, uint32_t size, const char* format_name,
               const char* url) {
    // Shared with both lambdas, so it outlives this function if the open is left behind on the
    // helper. It has no destructor that frees, so ownership moves by hand: to the demuxer on
    // success, to free() otherwise.
    auto open = std::make_shared<SliceOpen>();
    if (!build_slice(*open, *io, lba, size, demuxer)) return OVRA_ERR_NO_MEMORY;
    *io = nullptr;  // the slice reads it now and closes it when freed
    open->input = av_find_input_format(format_name);
    const bool done = run_interruptible(
        demuxer, [open] { open->ret = avformat_open_input(&open->format, nullptr, open->input, nullptr); },
        [open] { open->free(); });
    // The helper now owns the objects and frees them, so nothing here may touch open any more.
    if (!done) return OVRA_ERR_DEMUX_OPEN;
    if (open->ret < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(open->ret, text, sizeof text);
        OVRA_LOG(kError, kTagDemuxer, "iso: avformat_open_input(%s) failed: %s (%d)", format_name, text, open->ret);
        open->free();
        return OVRA_ERR_DEMUX_OPEN;
    }
    DemuxerOpenState& s = demuxer->open;
    s.format = open->format;
    s.custom_io_context = open->slice;
    s.custom_avio = open->custom;
    s.custom_io = kIsoSlice;
    OVRA_LOG(kInfo, kTagDemuxer, "iso: opened as %s (%s), format=%s", format_name,
             ovra_is_http_url(url) ? "HTTP" : "local",
             s.format->iformat && s.format->iformat->name ? s.format->iformat->name : "?");
    return 0;
}

// Clips of an ISO 9660 BDMV/STREAM directory: the largest "*.M2TS" (the first of equal sizes).
bool find_largest_m2ts(OvraDemuxerContext* demuxer, AVIOContext** io, uint32_t lba, uint32_t size, uint32_t* out_lba,
                       uint32_t* out_size) {
    bool found = false;
    walk_directory(demuxer, io, lba, size, [&](const DirectoryEntry& e) {
        if (e.directory || e.name.size() < 6 || !ends_with_icase(e.name, ".M2TS")) return true;
        if (!found || e.size > *out_size) {
            *out_lba = e.lba;
            *out_size = e.size;
            found = true;
        }
        return true;
    });
    return found;
}

// libbluray could not open the ISO 9660 image's BDMV: its largest clip plays as a transport
// stream. 1 when the image has no clip (the caller goes on), else the open's result.
int open_largest_bluray_clip(OvraDemuxerContext* demuxer, AVIOContext** io, uint32_t bdmv_lba, uint32_t bdmv_size,
                             const char* url) {
    uint32_t lba = 0, size = 0;
    // A result of 1 tells the caller to go on; once open_slice has run, its result is final.
    if (!iso_find_entry(demuxer, io, bdmv_lba, bdmv_size, "STREAM", &lba, &size)) return 1;
    OVRA_LOG(kInfo, kTagDemuxer, "iso: found STREAM dir LBA=%u size=%u", lba, size);
    uint32_t clip_lba = 0, clip_size = 0;
    if (!find_largest_m2ts(demuxer, io, lba, size, &clip_lba, &clip_size)) return 1;
    OVRA_LOG(kInfo, kTagDemuxer, "iso: largest Blu-ray fallback M2TS LBA=%u size=%u (%.1f MB)", clip_lba, clip_size,
             clip_size / 1048576.0);
    const int ret = open_slice(demuxer, io, clip_lba, clip_size, "mpegts", url);
    if (ret == 0) demuxer->open.pinned_profile = OVRA_PROFILE_BLURAY_CLIP_FALLBACK_TS;
    return ret;
}

// Captures the caller's pointer to the IO pointer, so a read uses whatever IO is there at that
// moment. The reader must not outlive that variable.
sacd::ReadAt probe_reader(OvraDemuxerContext* demuxer, AVIOContext** io) {
    return [demuxer, io](int64_t offset, uint8_t* out, int size) {
        return probe_read_at(demuxer, io, ProbeIoOwner::kCaller, offset, out, size);
    };
}

bool master_toc_area(OvraDemuxerContext* demuxer, AVIOContext** io, uint32_t* start, uint64_t* bytes) {
    return *io && sacd::parse_master_toc(probe_reader(demuxer, io), avio_size(*io), start, bytes) == 0;
}

// Opens one SACD candidate on *io (the opener takes it); pins 9 for the Master TOC area of a
// hybrid image, else 8.
int open_sacd_candidate(OvraDemuxerContext* demuxer, AVIOContext** io, const sacd::SacdCandidate& c, const char* url,
                        const FfiCoreConfig* config) {
    OVRA_LOG(kInfo, kTagDemuxer, "iso: opening SACD via %s",
             c.master_toc ? "Master TOC stereo area" : "ISO filesystem stereo track");
    const int ret = sacd::open_sacd_dsd_track(demuxer, io, c.sector, c.bytes, url, config);
    if (ret == 0) {
        demuxer->open.pinned_profile = c.master_toc ? OVRA_PROFILE_HYBRID_SACD_ISO_AUDIO : OVRA_PROFILE_SACD_ISO_AUDIO;
    }
    return ret;
}

// A hybrid image's 2C_AUDIO stereo file, against its Master TOC area when that parses too.
// 1 when there was no stereo file (the caller goes on), else the open's result.
int open_sacd_hybrid(OvraDemuxerContext* demuxer, AVIOContext** io, uint32_t dir_lba, uint32_t dir_size,
                     const char* url, const FfiCoreConfig* config) {
    uint32_t iso_lba = 0, iso_size = 0;
    if (sacd::find_largest_2ch(probe_reader(demuxer, io), dir_lba, dir_size, &iso_lba, &iso_size) != 0) return 1;
    uint32_t toc_lba = 0;
    uint64_t toc_size = 0;
    const bool toc = master_toc_area(demuxer, io, &toc_lba, &toc_size);
    const sacd::SacdChoice choice = sacd::choose_sacd_candidates(iso_lba, iso_size, toc, toc_lba, toc_size);
    int ret = open_sacd_candidate(demuxer, io, choice.first, url, config);
    // A second candidate of fewer than 1 byte means there is none to try.
    if (ret == 0 || choice.second.bytes < 1) return ret;
    OVRA_LOG(kWarning, kTagDemuxer, "iso: SACD open via %s failed, retrying %s...",
             choice.first.master_toc ? "Master TOC stereo area" : "ISO filesystem stereo track",
             choice.second.master_toc ? "Master TOC stereo area" : "ISO filesystem stereo track");
    // The retry goes ahead only when the first attempt used up the IO, and it then starts on a
    // newly opened one.
    if (*io) return ret;
    if (ovra_iso_open_seekable_pb(demuxer, io, url, config) != 0) return OVRA_ERR_DEMUX_OPEN;
    return open_sacd_candidate(demuxer, io, choice.second, url, config);
}

}  // namespace

// Closes the image IO as well as freeing the slice, so the IO must have no other owner. Null is
// accepted.
void free_iso_slice(void* opaque) {
    auto* slice = static_cast<IsoSliceContext*>(opaque);
    if (!slice) return;
    close_probe_io(&slice->io);
    av_free(slice);
}

bool ovra_url_looks_like_iso9660_by_content(OvraDemuxerContext* demuxer, const char* url, const FfiCoreConfig* config) {
    if (!url || !*url || strncmp(url, "bluray:", 7) == 0) return false;
    ProbeIo io;
    if (ovra_iso_open_seekable_pb(demuxer, io.slot(), url, config) != 0) return false;
    uint8_t pvd[2048];
    return read_pvd(demuxer, io.slot(), pvd) && is_pvd(pvd);
}

// Tries the layouts in turn. A helper result of 1 means the layout is absent and the search goes
// on. pinned_profile is set here only after the matching open succeeded, so a failed attempt does
// not mark the demuxer.
int try_open_iso(OvraDemuxerContext* demuxer, const char* url, const FfiCoreConfig* config) {
    ovra_demuxer_report_prepare_progress(demuxer, 1, 0.08f);
    ProbeIo probe;
    AVIOContext** io = probe.slot();
    if (ovra_iso_open_seekable_pb(demuxer, io, url, config) != 0) return OVRA_ERR_DEMUX_OPEN;
    ovra_demuxer_report_prepare_progress(demuxer, 1, 0.12f);

    uint8_t pvd[2048];
    if (!read_pvd(demuxer, io, pvd)) {
        OVRA_LOG(kError, kTagDemuxer, "iso: failed to read PVD at offset %lld", static_cast<long long>(kPvdOffset));
        return OVRA_ERR_DEMUX_OPEN;
    }
    if (!is_pvd(pvd)) {
        OVRA_LOG(kWarning, kTagDemuxer, "iso: no ISO 9660 PVD signature, trying SACD Master TOC fallback...");
        ovra_demuxer_report_prepare_progress(demuxer, 1, 0.16f);
        uint32_t start = 0;
        uint64_t bytes = 0;
        // The second call runs only if the TOC parsed, so start and bytes are filled by then.
        if (master_toc_area(demuxer, io, &start, &bytes) &&
            sacd::open_sacd_dsd_track(demuxer, io, start, static_cast<int64_t>(bytes), url, config) == 0) {
            demuxer->open.pinned_profile = OVRA_PROFILE_SACD_ISO_AUDIO;
            return 0;
        }
        OVRA_LOG(kWarning, kTagDemuxer, "iso: trying libbluray stream fallback for non-ISO9660 image...");
        // Reopens only if the SACD attempt took the IO; otherwise the one in hand is passed on.
        if (!*io && ovra_iso_open_seekable_pb(demuxer, io, url, config) != 0) return OVRA_ERR_DEMUX_OPEN;
        return ovra::media::bluray::try_open_bluray_stream(demuxer, io, url, config,
                                                           ovra::media::bluray::kPolicyFullLadder);
    }
    OVRA_LOG(kInfo, kTagDemuxer, "iso: ISO 9660 PVD validated");
    ovra_demuxer_report_prepare_progress(demuxer, 1, 0.18f);
    // The root directory's record is embedded at byte 156 of the descriptor; its start sector is 2
    // bytes in and its size 10, giving 158 and 166.
    const uint32_t root_lba = le32(pvd + 158);
    const uint32_t root_size = le32(pvd + 166);
    OVRA_LOG(kInfo, kTagDemuxer, "iso: root dir LBA=%u size=%u", root_lba, root_size);
    const int64_t io_size = avio_size(*io);
    // Sector 3,000,000 is byte 6,144,000,000, past what 32 bits hold, hence the cast. When the
    // image size is unknown (below 1) the check is skipped.
    if (io_size >= 1 && static_cast<int64_t>(root_lba) * kSector + root_size > io_size) {
        OVRA_LOG(kError, kTagDemuxer, "iso: root dir LBA=%u size=%u exceeds ISO size=%lld", root_lba, root_size,
                 static_cast<long long>(io_size));
        return OVRA_ERR_DEMUX_OPEN;
    }
    ovra_demuxer_report_prepare_progress(demuxer, 1, 0.22f);

    uint32_t lba = 0, size = 0;
    if (iso_find_entry(demuxer, io, root_lba, root_size, "VIDEO_TS", &lba, &size)) {
        OVRA_LOG(kInfo, kTagDemuxer, "iso: found VIDEO_TS dir LBA=%u size=%u", lba, size);
        uint32_t vob_lba = 0, vob_size = 0;
        // A VIDEO_TS directory without a title VOB falls through to the next layouts; with one,
        // the result of opening it is final.
        if (iso_find_largest_vob(demuxer, io, lba, size, &vob_lba, &vob_size)) {
            OVRA_LOG(kInfo, kTagDemuxer, "iso: DVD VOB found LBA=%u size=%u (%.1f MB)", vob_lba, vob_size,
                     vob_size / 1048576.0);
            const int ret = open_slice(demuxer, io, vob_lba, vob_size, "mpeg", url);
            if (ret == 0) demuxer->open.pinned_profile = OVRA_PROFILE_DVD_ISO_PS;
            return ret;
        }
    }
    if (iso_find_entry(demuxer, io, root_lba, root_size, "BDMV", &lba, &size)) {
        OVRA_LOG(kInfo, kTagDemuxer, "iso: found BDMV dir LBA=%u size=%u", lba, size);
        const int ret = ovra::media::bluray::try_open_bluray_stream(demuxer, io, url, config,
                                                                    ovra::media::bluray::kPolicyFullLadder);
        // After an abort no fallback may start: the reopen below would begin new blocking IO for
        // an open that is already given up.
        if (ret == 0 || open_abandoned(demuxer) || ovra_demuxer_interrupt_cb(demuxer)) return ret;
        OVRA_LOG(kWarning, kTagDemuxer,
                 "iso: libbluray open failed for ISO9660 BDMV image, falling back to largest M2TS clip");
        if (ovra_iso_open_seekable_pb(demuxer, io, url, config) != 0) return ret;
        // 1 means no clip was found, and the SACD checks still follow on the reopened IO.
        if (const int clip = open_largest_bluray_clip(demuxer, io, lba, size, url); clip != 1) return clip;
    }
    if (iso_find_entry(demuxer, io, root_lba, root_size, "2C_AUDIO", &lba, &size)) {
        OVRA_LOG(kInfo, kTagDemuxer, "iso: found 2C_AUDIO dir LBA=%u size=%u (SACD)", lba, size);
        if (const int ret = open_sacd_hybrid(demuxer, io, lba, size, url, config); ret != 1) return ret;
    }
    uint32_t toc_lba = 0;
    uint64_t toc_size = 0;
    if (master_toc_area(demuxer, io, &toc_lba, &toc_size)) {
        OVRA_LOG(kInfo, kTagDemuxer, "iso: hybrid SACD detected (ISO9660 + Scarlet Book), opening via Master TOC");
        if (sacd::open_sacd_dsd_track(demuxer, io, toc_lba, static_cast<int64_t>(toc_size), url, config) == 0) {
            demuxer->open.pinned_profile = OVRA_PROFILE_HYBRID_SACD_ISO_AUDIO;
            return 0;
        }
        OVRA_LOG(kWarning, kTagDemuxer, "iso: hybrid SACD open failed, reopening for libbluray fallback...");
        if (ovra_iso_open_seekable_pb(demuxer, io, url, config) != 0) return OVRA_ERR_DEMUX_OPEN;
    }
    OVRA_LOG(kWarning, kTagDemuxer,
             "iso: no playable DVD/Blu-ray/SACD structure found in ISO9660 filesystem; treating image as "
             "unsupported data ISO");
    return OVRA_ERR_UNSUPPORTED;
}

}  // namespace ovra::media
