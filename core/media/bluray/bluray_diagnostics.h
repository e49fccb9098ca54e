// The evidence a Blu-ray title stream leaves for the demuxer's read, and the diagnostic events of
// the Blu-ray reader.
//
// Evidence: the stale source-access flag (raised by the block reader when a read stopped because
// the source access moved on) and the end-of-file record (why the title stream stopped). Both are
// written by the thread reading the title and consumed by the demuxer's read on that thread; the
// stale flag is atomic because the block reader may run on the seek thread.
//
// Diagnostics: events are built in a DiagFields array of at most 64 fields (a field beyond that is
// dropped with one warning) and emitted on the calling thread with no Blu-ray lock held. Nothing
// is emitted without a demuxer that has an owning player.
#pragma once

#include <cstdint>

#include "core/media/bluray/bluray_context.h"
#include "core/media/demuxer_context.h"

struct bd_title_info;

namespace ovra::media::bluray {

// 1 when the stale flag was set (and clears it), else 0; 0 for NULL.
int bluray_consume_source_access_stale(BlurayStreamContext* ctx);
// Records why the title stopped, with libbluray's position and time and the title's size and duration.
void bluray_record_source_eof_evidence(BlurayStreamContext* ctx, uint32_t kind);
// The recorded kind (cleared) with its values in the given outputs (each may be NULL; zeroed first).
uint32_t bluray_consume_source_eof_evidence(BlurayStreamContext* ctx, uint64_t* position, uint64_t* title_size,
                                            int64_t* time_us, int64_t* duration_us);

inline constexpr int kDiagCapacity = 64;

struct DiagFields {
    FfiDiagnosticField field[kDiagCapacity];
    int count = 0;
};

void bluray_diag_add_string(DiagFields* fields, const char* key, const char* value);
void bluray_diag_add_bool(DiagFields* fields, const char* key, bool value);
void bluray_diag_add_int64(DiagFields* fields, const char* key, int64_t value);
void bluray_diag_add_double(DiagFields* fields, const char* key, double value);
// The five demux seek method fields of a snapshot ("current_" keys when current is set).
void bluray_diag_add_range_runtime_fields(DiagFields* fields, bool current,
                                          const RangePrecacheRuntimeSnapshot& snapshot);
// Emits the fields through the demuxer's owning player; nothing without one.
void bluray_diag_emit(const OvraDemuxerContext* demuxer, const char* event, const DiagFields& fields);

// What a selection step reports with the title plan it chose.
struct TitlePlan {
    const char* reason = nullptr;
    int32_t selected_title_index = -1;
    uint32_t playlist = 0;
    const bd_title_info* info = nullptr;  // the chosen playlist, may be NULL
    int64_t title_count = 0;
    int32_t main_title_index = -1;
    uint32_t main_playlist = 0;
    bool main_suspicious = false;
    double main_duration = 0.0;
    int32_t best_title_index = -1;
    uint32_t best_playlist = 0;
    double best_duration = 0.0;
    int64_t menu_loop_count = 0;
    bool all_menu_like = false;
};
// "ovra_bluray_title_plan_selected".
void bluray_emit_title_plan_selected_diagnostic(OvraDemuxerContext* demuxer, const BlurayStreamContext* ctx,
                                                const TitlePlan& plan);
// "ovra_bluray_disc_seek_map_landing", after a successful time seek to requested_seconds.
void bluray_emit_disc_seek_map_landing(BlurayStreamContext* ctx, double requested_seconds);

}  // namespace ovra::media::bluray
