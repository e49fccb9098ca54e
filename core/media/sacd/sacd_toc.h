// Where an SACD image keeps its stereo programme: the Master TOC at sector 510 and the Area TOC it
// points to (Scarlet Book), or the largest ".2CH" file of a hybrid disc's 2C_AUDIO directory.
//
// The parsers read through a caller's function so that the same code serves the demuxer's
// interruptible probe IO, a plain AVIO and in-memory images (fuzzing). They trust nothing they
// read: every offset is checked against what arrived and against the source size when known.
// Single-threaded; no state.
#pragma once

#include <cstdint>
#include <functional>

namespace ovra::media::sacd {

inline constexpr int kSectorBytes = 2048;
inline constexpr int64_t kMasterTocOffset = 510 * 2048;

// Reads up to `size` bytes at byte `offset` into `out`: the count read, or a negative code.
using ReadAt = std::function<int(int64_t offset, uint8_t* out, int size)>;

// The stereo area named by the Master TOC: 0 with *start (sector) and *bytes set, -1 not found or
// not usable (no signature, area pointer 0, bad Area TOC, empty or reversed span on both offset
// pairs, or an end past source_size when that is >= 1). Logs each finding (tag "SACD").
int parse_master_toc(const ReadAt& read, int64_t source_size, uint32_t* start, uint64_t* bytes);

// The stereo file of a 2C_AUDIO directory extent: 2C_TAREA.2CH when present with a non-zero
// sector and length, else the largest ".2CH" file; 0 found, -1 not.
int find_largest_2ch(const ReadAt& read, uint32_t dir_sector, uint32_t dir_bytes, uint32_t* start, uint32_t* bytes);

// The ISO routing's order of the two SACD candidates of a hybrid image.
struct SacdCandidate {
    uint32_t sector = 0;
    int64_t bytes = 0;
    bool master_toc = false;  // the Master TOC area (profile 9 when opened first or alone)
};
struct SacdChoice {
    SacdCandidate first;
    SacdCandidate second;  // bytes 0: none
};
// `toc_found` false: the ISO track only. Same sector and size: the ISO track only. ISO sector below
// the TOC's: ISO first. Else the TOC area first when it reaches at least as far as the ISO track.
SacdChoice choose_sacd_candidates(uint32_t iso_sector, uint32_t iso_bytes, bool toc_found, uint32_t toc_sector,
                                  uint64_t toc_bytes);

}  // namespace ovra::media::sacd
