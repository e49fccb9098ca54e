/*
 * Locates the stereo data of a disc image by two independent routes and ranks what they find.
 * parse_master_toc checks a signature, follows a sector pointer to a second table and takes a
 * sector span from it, while find_largest_2ch walks ISO 9660 directory records. Both read through
 * the caller's function and write their outputs only on success. choose_sacd_candidates does no
 * reading: it gets both results as plain numbers and orders them, so the two routes may run in
 * either order before it.
 */
#include "core/media/sacd/sacd_toc.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/media/log.h"

namespace ovra::media::sacd {
namespace {

using ovra::log::kTagSacd;

// The directory length comes from the image itself; this cap bounds the walk to 2048 sectors (4
// MiB / 2048).
constexpr uint32_t kMaxDirectoryBytes = 4u << 20;

// Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 as a plain
// int would reach the sign bit.
uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}
// ISO 9660 stores these numbers in both byte orders, little-endian first, so the directory walk
// reads the first copy.
uint32_t le32(const uint8_t* p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// A short read counts as failure, so a table is never parsed from a partly filled buffer.
bool read_sector(const ReadAt& read, int64_t offset, uint8_t* out) {
    return read(offset, out, kSectorBytes) == kSectorBytes;
}

// Needs at least one character before the extension: a bare ".2CH" is refused.
bool ends_with_2ch(const std::string& name) {
    return name.size() >= 5 && strcasecmp(name.c_str() + name.size() - 4, ".2CH") == 0;
}

// Rounds up: 2048 bytes make 1 sector, 2049 make 2, and 0 make 0.
uint64_t sectors_of(uint64_t bytes) { return (bytes + kSectorBytes - 1) / kSectorBytes; }

}  // namespace

int parse_master_toc(const ReadAt& read, int64_t source_size, uint32_t* start, uint64_t* bytes) {
    uint8_t sector[kSectorBytes];
    if (!read_sector(read, kMasterTocOffset, sector)) {
        OVRA_LOG(kDebug, kTagSacd, "sacd: cannot read Master TOC at sector 510");
        return -1;
    }
    if (std::memcmp(sector, "SACDMTOC", 8) != 0) {
        OVRA_LOG(kDebug, kTagSacd, "sacd: no SACDMTOC signature at sector 510 (got %02x%02x%02x%02x%02x%02x%02x%02x)",
                 sector[0], sector[1], sector[2], sector[3], sector[4], sector[5], sector[6], sector[7]);
        return -1;
    }
    OVRA_LOG(kInfo, kTagSacd, "sacd: Master TOC found — SACD disc (non-ISO-9660)");
    OVRA_LOG(kInfo, kTagSacd, "sacd: version %d.%d", sector[8], sector[9]);
    const uint32_t area_toc = be32(sector + 64);
    OVRA_LOG(kInfo, kTagSacd, "sacd: area_1_toc_1_start = sector %u", area_toc);
    if (area_toc == 0) {
        OVRA_LOG(kWarning, kTagSacd, "sacd: area_1_toc_1_start is 0, no stereo area");
        return -1;
    }
    // The buffer is reused, so the area pointer had to be taken out first. The cast keeps the
    // product in 64 bits; in 32 bits it would wrap from sector 2,097,152 on.
    if (!read_sector(read, static_cast<int64_t>(area_toc) * kSectorBytes, sector)) {
        OVRA_LOG(kWarning, kTagSacd, "sacd: cannot read Area TOC at sector %u", area_toc);
        return -1;
    }
    // Either signature is accepted. Which one it was changes only the log line.
    const bool stereo = std::memcmp(sector, "TWOCHTOC", 8) == 0;
    if (!stereo && std::memcmp(sector, "MULCHTOC", 8) != 0) {
        char got[9] = {};
        // Unprintable bytes become '?' so that raw image data does not reach the log.
        for (int i = 0; i < 8; ++i) got[i] = sector[i] >= 0x20 && sector[i] < 0x7f ? static_cast<char>(sector[i]) : '?';
        OVRA_LOG(kWarning, kTagSacd, "sacd: no TWOCHTOC/MULCHTOC signature (got %.8s)", got);
        return -1;
    }
    // The channel and track counts are logged and do not affect the result.
    const int channels = sector[34] != 0 ? sector[34] : sector[32];
    const int tracks = sector[69];
    OVRA_LOG(kInfo, kTagSacd, "sacd: Area TOC type=%s, channel_count=%d, tracks=%d", stereo ? "TWOCHTOC" : "MULCHTOC",
             channels, tracks);
    uint32_t first = be32(sector + 72);
    uint32_t last = be32(sector + 76);
    // A span with last equal to first also counts as invalid here and sends the parser to the
    // second pair of offsets.
    if (first == 0 || last == 0 || last <= first) {
        OVRA_LOG(kWarning, kTagSacd,
                 "sacd: corrected Area TOC span invalid (%u..%u, tracks=%d), trying fallback offsets", first, last,
                 tracks);
        first = be32(sector + 58);
        last = be32(sector + 62);
    }
    // The last sector is inclusive: 100..199 is 100 sectors, or 204,800 bytes.
    const uint64_t span = last > first ? (static_cast<uint64_t>(last) - first + 1) * kSectorBytes : 0;
    OVRA_LOG(kInfo, kTagSacd, "sacd: stereo area sectors %u..%u (%.1f MB)", first, last,
             static_cast<double>(span) / 1048576.0);
    if (first == 0 || last <= first) {
        OVRA_LOG(kWarning, kTagSacd, "sacd: invalid stereo area range");
        return -1;
    }
    // The source must hold the whole last sector, so last = 199 needs at least 409,600 bytes. A
    // size below 1 means unknown and skips the check.
    if (source_size >= 1 && source_size < (static_cast<int64_t>(last) + 1) * kSectorBytes) {
        OVRA_LOG(kWarning, kTagSacd, "sacd: stereo area end sector %u exceeds file size %lld", last,
                 static_cast<long long>(source_size));
        return -1;
    }
    *start = first;
    *bytes = span;
    return 0;
}

int find_largest_2ch(const ReadAt& read, uint32_t dir_sector, uint32_t dir_bytes, uint32_t* start, uint32_t* bytes) {
    const uint32_t total = std::min(dir_bytes, kMaxDirectoryBytes);
    uint32_t best_sector = 0, best_bytes = 0, tarea_sector = 0, tarea_bytes = 0;
    uint8_t block[kSectorBytes];
    // Directory records do not cross sector boundaries, so each block is parsed from its own first
    // byte.
    for (uint32_t done = 0; done < total; done += kSectorBytes) {
        const int want = static_cast<int>(std::min<uint32_t>(kSectorBytes, total - done));
        const int got = read(static_cast<int64_t>(dir_sector) * kSectorBytes + done, block, want);
        if (got <= 0) break;
        for (int at = 0; at < got;) {
            const int length = block[at];
            if (length == 0) break;        // padding to the block's end
            if (at + length > got) break;  // runs past what was read
            const uint8_t* record = block + at;
            // Moves on before the filters below, so that each `continue` lands on the next record.
            at += length;
            // The length test comes first because the fixed fields, up to the name length at byte
            // 32, exist only in records of 34 bytes or more. Bit 2 marks a directory.
            if (length < 34 || (record[25] & 2) != 0) continue;
            const int name_length = record[32];
            // One-byte names include the directory's own and parent entries. The second test keeps
            // the name inside its record.
            if (name_length < 2 || 33 + name_length > length) continue;
            std::string name(reinterpret_cast<const char*>(record + 33), static_cast<size_t>(name_length));
            // Drops the version suffix: "2C_TAREA.2CH;1" becomes "2C_TAREA.2CH". Without a ';' the
            // whole name stays.
            name = name.substr(0, name.find(';'));
            if (!ends_with_2ch(name)) continue;
            const uint32_t sector = le32(record + 2), size = le32(record + 10);
            // The strict comparison keeps the first of equal sizes and ignores empty files, so
            // best_bytes stays 0 when nothing usable was found.
            if (size > best_bytes) {
                best_sector = sector;
                best_bytes = size;
            }
            if (strcasecmp(name.c_str(), "2C_TAREA.2CH") == 0 && size > tarea_bytes) {
                tarea_sector = sector;
                tarea_bytes = size;
            }
        }
        // The records that did arrive have been parsed, but a short block ends the walk.
        if (got < want) break;
    }
    if (tarea_sector != 0 && tarea_bytes != 0) {
        *start = tarea_sector;
        *bytes = tarea_bytes;
        return 0;
    }
    if (best_bytes == 0) return -1;
    *start = best_sector;
    *bytes = best_bytes;
    return 0;
}

SacdChoice choose_sacd_candidates(uint32_t iso_sector, uint32_t iso_bytes, bool toc_found, uint32_t toc_sector,
                                  uint64_t toc_bytes) {
    const SacdCandidate iso{iso_sector, iso_bytes, false};
    const SacdCandidate toc{toc_sector, static_cast<int64_t>(toc_bytes), true};
    if (!toc_found || (iso_sector == toc_sector && iso_bytes == toc_bytes)) return {iso, {}};
    if (iso_sector < toc_sector) return {iso, toc};
    // Compares end sectors. An ISO track at 1000 with 1000 sectors ends at 2000; a TOC area at 900
    // with 1100 sectors also ends there and goes first, while one with 1099 goes second.
    if (toc_sector + sectors_of(toc_bytes) >= iso_sector + sectors_of(iso_bytes)) {
        OVRA_LOG(kInfo, ovra::log::kTagDemuxer,
                 "iso: hybrid SACD Master TOC extends ISO file track, preferring Master TOC LBA=%u size=%lld over ISO "
                 "file LBA=%u size=%u",
                 toc_sector, static_cast<long long>(toc_bytes), iso_sector, iso_bytes);
        return {toc, iso};
    }
    return {iso, toc};
}

}  // namespace ovra::media::sacd
