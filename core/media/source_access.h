// Source-access runtime: the demuxer's published copy of the host's lease facts, read
// lock-free through a seqlock, and the admission of results against the facts they began
// under. A rejected result is logged and reported as a diagnostic; the caller drops it.
#pragma once

#include "core/media/demuxer_context.h"

namespace ovra::media {

// Why a result was refused as stale, first difference first; the numbers are the ones the
// exported functions answer. kAccepted admits it.
enum class SourceAccessAdmission : uint32_t {
    kAccepted = 0,
    kSnapshotInconsistent = 1,
    kContextChanged = 2,
    kDegradedChanged = 3,
    kUrlGenerationChanged = 4,
    kSourceContractChanged = 5,
    kRangeHintGenerationChanged = 6,
    kRangeProofChanged = 7,
    kRangeHintLayoutChanged = 8,
};

enum class RangePrecacheAdmission : uint32_t {
    kAccepted = 0,
    kSnapshotInconsistent = 1,
    kSourceAccessRejected = 2,
    kSeekTransactionChanged = 3,
    kSeekGenerationChanged = 4,
    kGenerationChanged = 5,
};

SourceAccessAdmission source_access_admission(const SourceAccessRuntimeSnapshot* entry,
                                              const SourceAccessRuntimeSnapshot* current, int32_t scope);
// Compares with the current facts; a refusal is logged and reported as a diagnostic.
SourceAccessAdmission admit_source_access_result(OvraDemuxerContext* demuxer, const SourceAccessRuntimeSnapshot* entry,
                                                 const char* operation, int32_t scope);
RangePrecacheAdmission check_range_precache_result(const OvraDemuxerContext* demuxer,
                                                   const RangePrecacheRuntimeSnapshot* entry,
                                                   RangePrecacheRuntimeSnapshot* current_out,
                                                   SourceAccessAdmission* source_reason_out);

struct DemuxSeekIdentity {
    uint8_t bound = 0;
    uint64_t transaction_id = 0;
    uint64_t seek_generation = 0;
};

// Writes a snapshot's facts (not `consistent` or `sequence`); spins while another writer runs.
void ovra_demuxer_store_source_access_runtime(OvraDemuxerContext* demuxer, const SourceAccessRuntimeSnapshot& snapshot);
// 1 when the owning player's seek identity was read consistently.
bool ovra_demuxer_current_seek_identity(const OvraDemuxerContext* demuxer, uint64_t* transaction_id,
                                        uint64_t* seek_generation);
DemuxSeekIdentity capture_seek_identity(const OvraDemuxerContext* demuxer);

// Operation labels of the read path and their scopes.
inline constexpr const char* kAdmitLandingPacket = "pending_seek_landing_packet";  // scope 2
inline constexpr const char* kAdmitReadPacket = "read_packet";                     // scope 0
inline constexpr const char* kAdmitReadEof = "read_eof";                           // scope 1
inline constexpr const char* kAdmitReadError = "read_error";                       // scope 0

}  // namespace ovra::media
