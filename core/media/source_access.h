// Source-access runtime: the demuxer's published copy of the host's lease facts, read
// lock-free through a seqlock, and the admission of results against the facts they began
// under. A rejected result is logged and reported as a diagnostic; the caller drops it.
#pragma once

#include "core/media/demuxer_context.h"

namespace ovra::media {

struct DemuxSeekIdentity {
    uint8_t bound = 0;
    uint64_t transaction_id = 0;
    uint64_t seek_generation = 0;
};

// Writes a snapshot's facts (not `consistent` or `sequence`); spins while another writer runs.
void store_source_access_runtime(OvraDemuxerContext* demuxer, const SourceAccessRuntimeSnapshot& snapshot);
// 1 when the owning player's seek identity was read consistently.
bool current_seek_identity(const OvraDemuxerContext* demuxer, uint64_t* transaction_id, uint64_t* seek_generation);
DemuxSeekIdentity capture_seek_identity(const OvraDemuxerContext* demuxer);

// Operation labels of the read path and their scopes.
inline constexpr const char* kAdmitLandingPacket = "pending_seek_landing_packet";  // scope 2
inline constexpr const char* kAdmitReadPacket = "read_packet";                     // scope 0
inline constexpr const char* kAdmitReadEof = "read_eof";                           // scope 1
inline constexpr const char* kAdmitReadError = "read_error";                       // scope 0

}  // namespace ovra::media
