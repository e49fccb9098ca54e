/*
 * Records why a title stream stopped and turns disc state into diagnostic events for the demuxer's
 * owner. The end-of-stream evidence is stored in the disc context by one call and collected by
 * another, which clears its kind. Events are built in a DiagFields list on the stack: the add
 * functions each claim a slot through one shared helper, and bluray_diag_emit passes the list to
 * the demuxer's sink. The two larger emitters, for the chosen title and for where a seek landed,
 * take one runtime snapshot per event so that its generation numbers belong together.
 */
#include "core/media/bluray/bluray_diagnostics.h"

#include <libbluray/bluray.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/media/bluray/range_cache.h"
#include "core/media/bluray/title_selection.h"
#include "core/media/log.h"

namespace ovra::media::bluray {

using ovra::log::kTagBluray;
namespace {

// Zero, negative, NaN and infinite durations all become 0, since NaN fails the comparison as well;
// this keeps them away from llround. 1.5 seconds become 1500000.
int64_t duration_us(double seconds) {
    return seconds > 0.0 && std::isfinite(seconds) ? static_cast<int64_t>(std::llround(seconds * 1e6)) : 0;
}

// Claims the next free slot, or returns null with a warning when the list is full; the add
// functions then skip the field, so an event goes out shorter rather than writing past the array.
FfiDiagnosticField* next_field(DiagFields* fields, const char* key) {
    // A negative count would index before the array, so it is treated as an empty list.
    if (fields->count < 0) fields->count = 0;
    if (fields->count >= kDiagCapacity) {
        OVRA_LOG(kWarning, kTagBluray, "Blu-ray diagnostic field dropped key=%s capacity=%d", key ? key : "unknown",
                 kDiagCapacity);
        return nullptr;
    }
    FfiDiagnosticField* f = &fields->field[fields->count++];
    *f = FfiDiagnosticField{};
    f->key = key;
    return f;
}

// Converts libbluray's 90 kHz ticks: 5400000 ticks are 60 seconds.
double seconds(uint64_t ticks) { return static_cast<double>(ticks) / kTicksPerSecond; }

void add_generations(DiagFields* f, const RangePrecacheRuntimeSnapshot& s) {
    bluray_diag_add_int64(f, "seek_transaction_id", static_cast<int64_t>(s.seek_transaction_id));
    bluray_diag_add_int64(f, "seek_generation", static_cast<int64_t>(s.seek_generation));
    bluray_diag_add_int64(f, "range_precache_generation", static_cast<int64_t>(s.range_precache_generation));
    bluray_diag_add_int64(f, "url_generation", s.source.url_generation);
    bluray_diag_add_int64(f, "range_hint_generation", s.source.range_hint_generation);
}

}  // namespace

// Reading and clearing happen in one atomic exchange, so a flag that the block reader sets at the
// same moment is either returned now or kept for the next call. Several settings between two calls
// are reported as one.
int bluray_consume_source_access_stale(BlurayStreamContext* ctx) {
    if (!ctx) return 0;
    return ctx->source_access_stale.exchange(0) != 0 ? 1 : 0;
}

// Copies position, time, size and duration at the moment the stream stops, so that a later seek
// does not change the evidence. A new record replaces the previous one.
void bluray_record_source_eof_evidence(BlurayStreamContext* ctx, uint32_t kind) {
    if (!ctx) return;
    ctx->eof_kind = kind;
    ctx->eof_title_size = ctx->title_size;
    if (ctx->disc) {
        ctx->eof_position = bd_tell(ctx->disc);
        const uint64_t ticks = bd_tell_time(ctx->disc);
        // One tick of the 90 kHz clock is 100/9 microseconds, so 90000 ticks give 1000000.
        // Multiplying before dividing keeps the integer result exact to the microsecond.
        ctx->eof_time_us = ticks == 0 ? 0 : static_cast<int64_t>(ticks * 100 / 9);
    } else {
        // Without an open disc there is no position to ask for; zeros replace whatever an earlier
        // record left here.
        ctx->eof_position = 0;
        ctx->eof_time_us = 0;
    }
    ctx->eof_duration_us = duration_us(ctx->title_duration);
}

// The outputs are zeroed first, so they are defined even for a null context, and each of the
// pointers may be null.
uint32_t bluray_consume_source_eof_evidence(BlurayStreamContext* ctx, uint64_t* position, uint64_t* title_size,
                                            int64_t* time_us, int64_t* duration) {
    if (position) *position = 0;
    if (title_size) *title_size = 0;
    if (time_us) *time_us = 0;
    if (duration) *duration = 0;
    if (!ctx) return 0;
    if (position) *position = ctx->eof_position;
    if (title_size) *title_size = ctx->eof_title_size;
    if (time_us) *time_us = ctx->eof_time_us;
    if (duration) *duration = ctx->eof_duration_us;
    const uint32_t kind = ctx->eof_kind;
    // Only the kind is cleared. A second call returns kEofNone but still fills in the old numbers,
    // so callers must check the kind before using them.
    ctx->eof_kind = kEofNone;
    return kind;
}

// A null value is sent as the text "unknown", so the field still appears in the event.
void bluray_diag_add_string(DiagFields* fields, const char* key, const char* value) {
    if (FfiDiagnosticField* f = next_field(fields, key)) {
        f->kind = OVRA_DIAG_TEXT;
        f->text_value = value ? value : "unknown";
    }
}

void bluray_diag_add_bool(DiagFields* fields, const char* key, bool value) {
    if (FfiDiagnosticField* f = next_field(fields, key)) {
        f->kind = OVRA_DIAG_BOOL;
        f->bool_value = value ? 1 : 0;
    }
}

// As in the other add functions, kind tells the receiver which value member to read; next_field
// has already reset the rest.
void bluray_diag_add_int64(DiagFields* fields, const char* key, int64_t value) {
    if (FfiDiagnosticField* f = next_field(fields, key)) {
        f->kind = OVRA_DIAG_INT;
        f->int_value = value;
    }
}

void bluray_diag_add_double(DiagFields* fields, const char* key, double value) {
    if (FfiDiagnosticField* f = next_field(fields, key)) {
        f->kind = OVRA_DIAG_FLOAT;
        f->float_value = value;
    }
}

// Writes the same five values under one of two key sets, chosen by current, so that one event can
// carry both an earlier and a present seek method without its keys clashing.
void bluray_diag_add_range_runtime_fields(DiagFields* f, bool current, const RangePrecacheRuntimeSnapshot& s) {
    bluray_diag_add_string(f, current ? "current_demux_seek_method" : "demux_seek_method",
                           ovra_demux_seek_method_name(s.demux_seek_method));
    bluray_diag_add_int64(f, current ? "current_demux_seek_method_transaction_id" : "demux_seek_method_transaction_id",
                          static_cast<int64_t>(s.seek_method_transaction_id));
    bluray_diag_add_int64(f,
                          current ? "current_demux_seek_method_seek_generation" : "demux_seek_method_seek_generation",
                          static_cast<int64_t>(s.seek_method_seek_generation));
    bluray_diag_add_bool(f, current ? "current_demux_seek_method_consistent" : "demux_seek_method_consistent",
                         s.seek_method_consistent != 0);
    bluray_diag_add_int64(
        f, current ? "current_demux_seek_method_snapshot_sequence" : "demux_seek_method_snapshot_sequence",
        static_cast<int64_t>(s.seek_method_sequence));
}

// Events are dropped silently when there is no demuxer, owner or sink. The field array belongs to
// the caller's stack here, so the sink may use it only during the call.
void bluray_diag_emit(const OvraDemuxerContext* demuxer, const char* event, const DiagFields& fields) {
    if (!demuxer || !demuxer->owner || !demuxer->diagnostic_sink) return;
    demuxer->diagnostic_sink(demuxer->owner, event, fields.field, fields.count);
}

void bluray_emit_title_plan_selected_diagnostic(OvraDemuxerContext* d, const BlurayStreamContext* ctx,
                                                const TitlePlan& plan) {
    if (!d || !d->owner) return;
    // Taken once, so that the generations, the seek method and the sequence number in the event
    // all come from the same snapshot.
    const RangePrecacheRuntimeSnapshot s = ovra_demuxer_range_precache_runtime_snapshot(d);
    const BLURAY_TITLE_INFO* info = plan.info;
    // The playlist's own duration comes first, then the one stored in the context, then 0. Both
    // info and ctx may be null, so the fields below check them as well.
    const double duration = info ? seconds(info->duration) : ctx ? ctx->title_duration : 0.0;
    DiagFields f;
    bluray_diag_add_string(&f, "operation", "bluray_title_plan_selected");
    bluray_diag_add_string(&f, "selection_source", bluray_selection_source_name(d->open.bluray_selection_source));
    bluray_diag_add_string(&f, "selection_reason", plan.reason);
    bluray_diag_add_int64(&f, "selected_title_index", plan.selected_title_index);
    bluray_diag_add_int64(&f, "selected_playlist", plan.playlist);
    bluray_diag_add_double(&f, "selected_duration_seconds", duration);
    bluray_diag_add_int64(&f, "selected_title_size_bytes", ctx ? static_cast<int64_t>(ctx->title_size) : 0);
    bluray_diag_add_int64(&f, "selected_clip_count", info ? info->clip_count : 0);
    bluray_diag_add_int64(&f, "selected_unique_clip_count", info ? bluray_count_unique_clips(info) : 0);
    bluray_diag_add_int64(&f, "selected_chapter_count", info ? info->chapter_count : 0);
    bluray_diag_add_int64(&f, "selected_angle_count", info ? info->angle_count : 0);
    bluray_diag_add_bool(&f, "selected_menu_loop_candidate", info && bluray_is_looping_short_playlist(info));
    bluray_diag_add_int64(&f, "title_count", plan.title_count);
    bluray_diag_add_int64(&f, "recorded_title_count", d->open.disc_info.title_count);
    bluray_diag_add_int64(&f, "main_title_index", plan.main_title_index);
    bluray_diag_add_int64(&f, "main_title_playlist", plan.main_playlist);
    bluray_diag_add_double(&f, "main_title_duration_seconds", plan.main_duration);
    bluray_diag_add_bool(&f, "main_title_suspicious", plan.main_suspicious);
    bluray_diag_add_int64(&f, "best_title_index", plan.best_title_index);
    bluray_diag_add_int64(&f, "best_title_playlist", plan.best_playlist);
    bluray_diag_add_double(&f, "best_title_duration_seconds", plan.best_duration);
    bluray_diag_add_int64(&f, "menu_loop_candidate_count", plan.menu_loop_count);
    bluray_diag_add_bool(&f, "all_candidates_menu_like", plan.all_menu_like);
    add_generations(&f, s);
    bluray_diag_add_range_runtime_fields(&f, false, s);
    bluray_diag_add_int64(&f, "snapshot_sequence", static_cast<int64_t>(s.source.sequence));
    bluray_diag_emit(d, "ovra_bluray_title_plan_selected", f);
}

// Reports where a seek really ended: position and time are asked from libbluray after the seek,
// and the requested time is sent beside them so that the two can be compared. It has to run before
// anything else moves the disc handle.
void bluray_emit_disc_seek_map_landing(BlurayStreamContext* ctx, double requested) {
    if (!ctx || !ctx->disc || !ctx->demuxer || !ctx->demuxer->owner) return;
    // The shift makes this 2097152 bytes (2 MiB), not 2 to the power of 20.
    constexpr int64_t kWindowAlign = 2 << 20;
    const uint64_t landed_ticks = bd_tell_time(ctx->disc);
    const int64_t landed_offset = std::max<int64_t>(static_cast<int64_t>(bd_tell(ctx->disc)), 0);
    // Rounds down to the window grid: a landing at byte 5000000 gives a window start of 4194304.
    const int64_t start = landed_offset / kWindowAlign * kWindowAlign;
    const int32_t capacity = bluray_range_cache_capacity(ctx);
    // The window is as long as the range cache, or one 2 MiB unit when there is no capacity to go
    // by.
    int64_t end = start + (capacity > 0 ? capacity : kWindowAlign);
    // The end is cut at the title size but never falls before the start, so the reported length
    // cannot be negative. From 4194304 with no cache the end would be 6291456; a title of 6000000
    // bytes cuts it there and leaves 1805696 bytes.
    if (ctx->title_size > 0) end = std::max(start, std::min(end, static_cast<int64_t>(ctx->title_size)));

    // A negative playlist number means there is nothing to look up. The returned info is owned
    // here and has to be freed at the end.
    BLURAY_TITLE_INFO* info = ctx->selected_playlist >= 0
                                  ? bd_get_playlist_info(ctx->disc, static_cast<uint32_t>(ctx->selected_playlist), 0)
                                  : nullptr;
    // The status tells apart missing playlist data, a playlist in which no clip covers the
    // landing, and a match.
    const char* mapping = "metadata_unavailable";
    const BLURAY_CLIP_INFO* clip = nullptr;
    int64_t clip_index = -1;
    if (info && (!info->clips || info->clip_count == 0)) {
        mapping = "out_of_range";
    } else if (info) {
        mapping = "out_of_range";
        for (uint32_t i = 0; i < info->clip_count && !clip; ++i) {
            const BLURAY_CLIP_INFO& c = info->clips[i];
            // The times are unsigned, so an out time before the in time would wrap to a huge
            // length; it becomes 0 instead.
            const uint64_t length = c.out_time > c.in_time ? c.out_time - c.in_time : 0;
            const bool last = i + 1 == info->clip_count;
            // A clip includes its start but not its end, so a landing on a boundary belongs to the
            // following clip: with clips covering 0 to 900000 and 900000 to 1800000, tick 900000
            // maps to the second. Only the last clip includes its end, so that a landing at the
            // very end of the title still matches.
            if ((c.start_time <= landed_ticks && landed_ticks < c.start_time + length) ||
                (last && landed_ticks == c.start_time + length)) {
                // This points into info, so info must stay allocated until the event has been
                // sent. Setting it also ends the loop.
                clip = &c;
                clip_index = i;
                mapping = "matched";
            }
        }
    }
    const RangePrecacheRuntimeSnapshot s = ovra_demuxer_range_precache_runtime_snapshot(ctx->demuxer);
    const double clip_start = clip ? seconds(clip->start_time) : 0.0;
    const double clip_in = clip ? seconds(clip->in_time) : 0.0;
    const double clip_out = clip ? seconds(clip->out_time) : 0.0;
    const double clip_duration = clip && clip->out_time > clip->in_time ? seconds(clip->out_time - clip->in_time) : 0.0;
    // Time since the clip began on the title's timeline. Adding the clip's in time gives the
    // position on the clip's own clock: landing at 700 s in a clip that starts at 600 s with an in
    // time of 10 s gives 100 s relative and 110 s local.
    const double relative = clip ? seconds(landed_ticks) - clip_start : 0.0;
    char clip_id[8] = "unknown";
    if (clip) {
        // Copies the five characters of the clip name and ends them explicitly; the buffer keeps
        // "unknown" when no clip matched.
        std::memcpy(clip_id, clip->clip_id, 5);
        clip_id[5] = '\0';
    }

    DiagFields f;
    bluray_diag_add_string(&f, "operation", "bluray_disc_seek_map_landing");
    bluray_diag_add_string(&f, "map_status", clip ? "landed_selected_title_stream" : "landing_incomplete");
    bluray_diag_add_bool(&f, "terminal_verdict_claimed", false);
    bluray_diag_add_int64(&f, "selected_playlist", ctx->selected_playlist);
    bluray_diag_add_double(&f, "requested_title_time_seconds", requested);
    bluray_diag_add_double(&f, "landed_title_time_seconds", seconds(landed_ticks));
    bluray_diag_add_double(&f, "selected_duration_seconds", ctx->title_duration);
    bluray_diag_add_int64(&f, "selected_title_size_bytes", static_cast<int64_t>(ctx->title_size));
    bluray_diag_add_int64(&f, "landed_byte_offset", landed_offset);
    // These offsets count bytes within the selected title's stream, as bd_tell does, and not bytes
    // of the disc image; the two byte range fields below tell the receiver so.
    bluray_diag_add_int64(&f, "selected_title_stream_window_start", start);
    bluray_diag_add_int64(&f, "selected_title_stream_window_end", end);
    bluray_diag_add_int64(&f, "selected_title_stream_window_bytes", end - start);
    bluray_diag_add_bool(&f, "raw_asset_byte_range_available", false);
    bluray_diag_add_string(&f, "byte_range_window_status", "selected_title_stream_window_only");
    bluray_diag_add_string(&f, "clip_mapping_status", mapping);
    bluray_diag_add_int64(&f, "clip_count", info ? info->clip_count : 0);
    bluray_diag_add_int64(&f, "clip_index", clip_index);
    bluray_diag_add_string(&f, "clip_id", clip_id);
    bluray_diag_add_double(&f, "clip_title_start_seconds", clip_start);
    bluray_diag_add_double(&f, "clip_duration_seconds", clip_duration);
    bluray_diag_add_double(&f, "clip_relative_time_seconds", relative);
    bluray_diag_add_double(&f, "clip_local_time_seconds", clip ? clip_in + relative : 0.0);
    bluray_diag_add_double(&f, "clip_in_time_seconds", clip_in);
    bluray_diag_add_double(&f, "clip_out_time_seconds", clip_out);
    bluray_diag_add_int64(&f, "clip_pkt_count", clip ? clip->pkt_count : 0);
    // Both keyframe fields are fixed texts and values for this event, not results measured for
    // this landing.
    bluray_diag_add_bool(&f, "nearest_keyframe_hint_available", true);
    bluray_diag_add_string(&f, "keyframe_hint_status", "libbluray_seek_time_aligned");
    // Repeats the range precache generation under a second key, so the two always agree within one
    // event.
    bluray_diag_add_int64(&f, "disc_seek_map_generation", static_cast<int64_t>(s.range_precache_generation));
    add_generations(&f, s);
    bluray_diag_add_int64(&f, "cache_quota_bytes", s.source.cache_quota_bytes);
    bluray_diag_add_range_runtime_fields(&f, false, s);
    bluray_diag_add_int64(&f, "snapshot_sequence", static_cast<int64_t>(s.source.sequence));
    bluray_diag_emit(ctx->demuxer, "ovra_bluray_disc_seek_map_landing", f);
    // Released last, because the clip fields above were read from it.
    if (info) bd_free_title_info(info);
}

}  // namespace ovra::media::bluray
