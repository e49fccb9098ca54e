/* Playback continuity coordinator: one per playback, shared by the initial player and a
 * successor during a hand-over. A host obtains it with
 * ovra_core_internal_copy_existing_playback_continuity_coordinator (one reference, given back
 * with ..._release_...). Records are passed by pointer and open with a 32-bit size, a 16-bit
 * version 1 and a 16-bit revision 1 (the dispatch frames and the birth grant have no header);
 * output records are cleared and given their header first, also when the call fails. Results
 * of every operation on one scale: 0 invalid argument (nothing changed), 1 accepted, 2 stale
 * (binding, ticket, token or operation not current), 3 refused or a conflicting repeat,
 * 4 already done (the stored result again), 5 cannot proceed (no clock, identities exhausted,
 * table full), 6 observation deferred or coordinator busy, 7 readiness arm lost while the Dolby
 * Vision rebind was released. Identities are never 0. No host in this system binds these
 * functions. */
#ifndef OVIDRA_CORE_CONTINUITY_H
#define OVIDRA_CORE_CONTINUITY_H

#include <stddef.h>
#include <stdint.h>

#include "ovidra_core_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct OvraPlayer OvraPlayer;
struct FfiCompressedDvCapabilityProbe;
struct FfiCompressedDvPacketRebindToken;
struct FfiCompressedDvDisplayResetReceipt;

typedef struct PlaybackContinuityCoordinator PlaybackContinuityCoordinator;

/* ---- Coordinator records -------------------------------------------------------------- */

/* A player's slot in a coordinator; presented back on every _if_current call. */
typedef struct FfiPlaybackContinuityBinding {
    uint32_t size; /* 80 */
    uint16_t version;
    uint16_t revision;
    uint32_t status;    /* 1 bound */
    uint32_t slot_role; /* 3 initial player, 2 successor candidate */
    uint64_t coordinator_generation;
    uint64_t binding_generation_1;
    uint64_t binding_generation_2;
    uint64_t binding_generation_3;
    uint64_t binding_generation_4;
    uint64_t ticket_generation; /* 0 for the initial player */
    uint64_t reserved[2];
} FfiPlaybackContinuityBinding;

OVRA_LAYOUT(sizeof(FfiPlaybackContinuityBinding) == 80, "FfiPlaybackContinuityBinding size");
OVRA_LAYOUT(offsetof(FfiPlaybackContinuityBinding, slot_role) == 12, "FfiPlaybackContinuityBinding.slot_role");
OVRA_LAYOUT(offsetof(FfiPlaybackContinuityBinding, coordinator_generation) == 16,
            "FfiPlaybackContinuityBinding.coordinator_generation");
OVRA_LAYOUT(offsetof(FfiPlaybackContinuityBinding, ticket_generation) == 56,
            "FfiPlaybackContinuityBinding.ticket_generation");
OVRA_LAYOUT(offsetof(FfiPlaybackContinuityBinding, reserved) == 64, "FfiPlaybackContinuityBinding.reserved");

/* The coordinator's continuity operation, copied out whole (status 1), or cleared with status
 * 5 when none exists. */
typedef struct FfiPlaybackContinuityOperation {
    uint32_t size; /* 296 */
    uint16_t version;
    uint16_t revision;
    uint32_t status;          /* 1 present, 5 no operation */
    uint32_t intent;          /* 1 initial physical open, 2 seek */
    uint32_t operation_state; /* 1 active, 2 confirmed, 3 failed, 4 cancelled, 5 superseded, 6 no attempt */
    uint32_t display_phase;   /* 1 awaiting, 2 ready, 3 terminal, 4 fallback, 5 cancelled, 6 superseded, 7 none */
    uint32_t successor_stage; /* 0 none, 1 ticket, 2 preparing, 3 video confirmed, 4 cut over, 5 closed */
    uint32_t leg;             /* 2 System-A attempt, 4 successor open published */
    uint32_t successor_media; /* 0 unset, 1 with audio, 2 without */
    uint32_t route_stage;
    uint32_t route_reason;
    uint32_t phase_reason;
    uint32_t operation_reason;
    uint32_t deadline_mode; /* 1 bounded, 2 unbounded */
    uint64_t coordinator_generation;
    uint64_t revision_counter; /* the coordinator revision at the last change */
    uint64_t operation_id;
    uint64_t operation_generation;
    uint64_t continuity_generation;
    uint64_t physical_open_generation;
    int64_t source_id;
    int64_t seek_generation;
    uint64_t admitted_at_ns;
    uint64_t deadline_ns;           /* admitted + 15 s in bounded mode, else 0 */
    uint64_t strong_fallback_at_ns; /* admitted + 2 s in bounded mode, else 0 */
    uint64_t fallback_budget_ns;    /* 13 s in bounded mode, else 0 */
    uint64_t ticket_generation;
    uint64_t admitted_binding_generation_2;
    uint64_t admitted_binding_generation_3;
    uint64_t successor_binding_generation_2;
    uint64_t successor_binding_generation_3;
    uint64_t leg_binding_generation_2;
    uint64_t leg_binding_generation_3;
    uint64_t router_generation;
    uint64_t route_generation;
    uint64_t route_slot_binding_generation_2;
    uint64_t route_other_slot_binding_generation_2;
    uint64_t phase_change_generation;
    uint64_t display_ready_generation;
    uint64_t commit_generation;
    uint64_t cutover_generation;
    uint64_t operation_change_generation;
    uint32_t display_verdict; /* 1 ready, 2 not ready */
    uint32_t reserved_word;
    uint64_t reserved;
} FfiPlaybackContinuityOperation;

OVRA_LAYOUT(sizeof(FfiPlaybackContinuityOperation) == 296, "FfiPlaybackContinuityOperation size");
OVRA_LAYOUT(offsetof(FfiPlaybackContinuityOperation, deadline_mode) == 52,
            "FfiPlaybackContinuityOperation.deadline_mode");
OVRA_LAYOUT(offsetof(FfiPlaybackContinuityOperation, coordinator_generation) == 56,
            "FfiPlaybackContinuityOperation.coordinator_generation");
OVRA_LAYOUT(offsetof(FfiPlaybackContinuityOperation, source_id) == 104, "FfiPlaybackContinuityOperation.source_id");
OVRA_LAYOUT(offsetof(FfiPlaybackContinuityOperation, admitted_at_ns) == 120,
            "FfiPlaybackContinuityOperation.admitted_at_ns");
OVRA_LAYOUT(offsetof(FfiPlaybackContinuityOperation, ticket_generation) == 152,
            "FfiPlaybackContinuityOperation.ticket_generation");
OVRA_LAYOUT(offsetof(FfiPlaybackContinuityOperation, router_generation) == 208,
            "FfiPlaybackContinuityOperation.router_generation");
OVRA_LAYOUT(offsetof(FfiPlaybackContinuityOperation, phase_change_generation) == 240,
            "FfiPlaybackContinuityOperation.phase_change_generation");
OVRA_LAYOUT(offsetof(FfiPlaybackContinuityOperation, operation_change_generation) == 272,
            "FfiPlaybackContinuityOperation.operation_change_generation");
OVRA_LAYOUT(offsetof(FfiPlaybackContinuityOperation, display_verdict) == 280,
            "FfiPlaybackContinuityOperation.display_verdict");
OVRA_LAYOUT(offsetof(FfiPlaybackContinuityOperation, reserved) == 288, "FfiPlaybackContinuityOperation.reserved");

/* Authorises the host to prepare a successor. */
typedef struct FfiStrongFallbackTicket {
    uint32_t size; /* 104 */
    uint16_t version;
    uint16_t revision;
    uint32_t status; /* 1 */
    uint32_t reserved_word;
    uint64_t coordinator_generation;
    uint64_t operation_id;
    uint64_t operation_generation;
    uint64_t continuity_generation;
    uint64_t physical_open_generation;
    uint64_t ticket_generation;
    uint64_t issued_at_ns; /* the earlier of the issue time and the strong fallback time */
    uint64_t deadline_ns;
    uint64_t remaining_budget_ns; /* deadline - issued at */
    uint8_t reserved[16];
} FfiStrongFallbackTicket;

OVRA_LAYOUT(sizeof(FfiStrongFallbackTicket) == 104, "FfiStrongFallbackTicket size");
OVRA_LAYOUT(offsetof(FfiStrongFallbackTicket, ticket_generation) == 56, "FfiStrongFallbackTicket.ticket_generation");
OVRA_LAYOUT(offsetof(FfiStrongFallbackTicket, remaining_budget_ns) == 80,
            "FfiStrongFallbackTicket.remaining_budget_ns");
OVRA_LAYOUT(offsetof(FfiStrongFallbackTicket, reserved) == 88, "FfiStrongFallbackTicket.reserved");

/* One per slot, written when the slot's physical open is published. */
typedef struct FfiPlaybackPhysicalOpenReceipt {
    uint32_t size; /* 120 */
    uint16_t version;
    uint16_t revision;
    uint32_t status;    /* 1 */
    uint32_t open_kind; /* 1 decoded, 2 System-A compressed leg, 3 reconstruction lane, 4 successor, 5 flag/failed */
    uint32_t open_class;
    uint32_t flag_or_result;
    uint64_t coordinator_generation;
    uint64_t operation_id;
    uint64_t operation_generation;
    uint64_t binding_generation_2;
    uint64_t binding_generation_3;
    uint64_t physical_open_generation;
    int64_t source_id;
    int64_t seek_generation;
    uint64_t open_generation;
    uint64_t ticket_generation;
    uint8_t reserved[16];
} FfiPlaybackPhysicalOpenReceipt;

OVRA_LAYOUT(sizeof(FfiPlaybackPhysicalOpenReceipt) == 120, "FfiPlaybackPhysicalOpenReceipt size");
OVRA_LAYOUT(offsetof(FfiPlaybackPhysicalOpenReceipt, coordinator_generation) == 24,
            "FfiPlaybackPhysicalOpenReceipt.coordinator_generation");
OVRA_LAYOUT(offsetof(FfiPlaybackPhysicalOpenReceipt, physical_open_generation) == 64,
            "FfiPlaybackPhysicalOpenReceipt.physical_open_generation");
OVRA_LAYOUT(offsetof(FfiPlaybackPhysicalOpenReceipt, open_generation) == 88,
            "FfiPlaybackPhysicalOpenReceipt.open_generation");
OVRA_LAYOUT(offsetof(FfiPlaybackPhysicalOpenReceipt, reserved) == 104, "FfiPlaybackPhysicalOpenReceipt.reserved");

/* Input of the operation-for-intent query. */
typedef struct FfiPlaybackContinuityIntentQuery {
    uint32_t size; /* 56 */
    uint16_t version;
    uint16_t revision;
    uint32_t intent; /* 1 or 2 */
    uint32_t unused_word;
    uint64_t seek_transaction_id;
    uint64_t operation_id;
    uint64_t operation_generation;
    uint8_t unused[16];
} FfiPlaybackContinuityIntentQuery;

OVRA_LAYOUT(sizeof(FfiPlaybackContinuityIntentQuery) == 56, "FfiPlaybackContinuityIntentQuery size");
OVRA_LAYOUT(offsetof(FfiPlaybackContinuityIntentQuery, seek_transaction_id) == 16,
            "FfiPlaybackContinuityIntentQuery.seek_transaction_id");
OVRA_LAYOUT(offsetof(FfiPlaybackContinuityIntentQuery, operation_generation) == 32,
            "FfiPlaybackContinuityIntentQuery.operation_generation");

typedef struct FfiPlaybackContinuityProjection {
    uint32_t size; /* 120 */
    uint16_t version;
    uint16_t revision;
    uint32_t status; /* 1 projected, 2 not current, 5 failure */
    uint32_t physical_open_kind;
    uint32_t intent;
    uint32_t operation_state;
    uint32_t deadline_mode;
    uint32_t display_verdict;
    uint64_t coordinator_generation;
    uint64_t projection_generation;
    uint64_t operation_id;
    uint64_t operation_generation;
    uint64_t binding_generation_2;
    uint64_t binding_generation_3;
    uint64_t display_ready_generation;
    int64_t source_id;
    int64_t seek_generation;
    uint8_t reserved[16];
} FfiPlaybackContinuityProjection;

OVRA_LAYOUT(sizeof(FfiPlaybackContinuityProjection) == 120, "FfiPlaybackContinuityProjection size");
OVRA_LAYOUT(offsetof(FfiPlaybackContinuityProjection, coordinator_generation) == 32,
            "FfiPlaybackContinuityProjection.coordinator_generation");
OVRA_LAYOUT(offsetof(FfiPlaybackContinuityProjection, source_id) == 88, "FfiPlaybackContinuityProjection.source_id");
OVRA_LAYOUT(offsetof(FfiPlaybackContinuityProjection, reserved) == 104, "FfiPlaybackContinuityProjection.reserved");

/* ---- Successor proof records ----------------------------------------------------------- */

/* What a successor's video consumption token names: the operation, the successor's slot and
 * open, and the frame. Bytes 16 to 135 of the token, copied whole into its receipt. */
typedef struct FfiSuccessorVideoConsumptionIdentity {
    uint32_t size; /* 120 */
    uint16_t version;
    uint16_t revision;
    uint32_t marker; /* 1 */
    uint32_t reserved_word;
    uint64_t coordinator_generation;
    uint64_t operation_id;
    uint64_t operation_generation;
    uint64_t ticket_generation;
    uint64_t successor_binding_generation_2;
    uint64_t successor_binding_generation_3;
    uint64_t physical_open_generation; /* the coordinator's */
    int64_t source_id;                 /* the successor player's */
    int64_t seek_generation;           /* the successor player's */
    uint64_t frame_identity;           /* of the video dispatch frame */
    uint64_t open_generation;          /* of the successor's physical open receipt */
    uint64_t reserved[2];
} FfiSuccessorVideoConsumptionIdentity;

/* Captured inside the successor's video callback for the frame it delivers. */
typedef struct FfiSuccessorVideoConsumptionToken {
    uint32_t size; /* 176 */
    uint16_t version;
    uint16_t revision;
    uint32_t status; /* 1 */
    uint32_t marker; /* 1 */
    FfiSuccessorVideoConsumptionIdentity identity;
    uint64_t token_generation_1; /* the token's key */
    uint64_t token_generation_2;
    int64_t pts_us;
    uint64_t reserved[2];
} FfiSuccessorVideoConsumptionToken;

OVRA_LAYOUT(sizeof(FfiSuccessorVideoConsumptionIdentity) == 120, "FfiSuccessorVideoConsumptionIdentity size");
OVRA_LAYOUT(sizeof(FfiSuccessorVideoConsumptionToken) == 176, "FfiSuccessorVideoConsumptionToken size");
OVRA_LAYOUT(offsetof(FfiSuccessorVideoConsumptionToken, identity) == 16, "FfiSuccessorVideoConsumptionToken.identity");
OVRA_LAYOUT(offsetof(FfiSuccessorVideoConsumptionToken, identity.open_generation) == 112,
            "FfiSuccessorVideoConsumptionToken.identity.open_generation");
OVRA_LAYOUT(offsetof(FfiSuccessorVideoConsumptionToken, token_generation_1) == 136,
            "FfiSuccessorVideoConsumptionToken.token_generation_1");
OVRA_LAYOUT(offsetof(FfiSuccessorVideoConsumptionToken, pts_us) == 152, "FfiSuccessorVideoConsumptionToken.pts_us");

/* The host's report that it showed the token's frame. */
typedef struct FfiSuccessorVideoConsumedReport {
    uint32_t size; /* 232 */
    uint16_t version;
    uint16_t revision;
    uint32_t unused_words[2];
    FfiSuccessorVideoConsumptionToken token;
    uint64_t host_id;       /* non-zero */
    uint64_t host_sequence; /* non-zero */
    int64_t presented_us;   /* the token's pts */
    uint8_t unused[16];
} FfiSuccessorVideoConsumedReport;

OVRA_LAYOUT(sizeof(FfiSuccessorVideoConsumedReport) == 232, "FfiSuccessorVideoConsumedReport size");
OVRA_LAYOUT(offsetof(FfiSuccessorVideoConsumedReport, token) == 16, "FfiSuccessorVideoConsumedReport.token");
OVRA_LAYOUT(offsetof(FfiSuccessorVideoConsumedReport, host_id) == 192, "FfiSuccessorVideoConsumedReport.host_id");
OVRA_LAYOUT(offsetof(FfiSuccessorVideoConsumedReport, presented_us) == 208,
            "FfiSuccessorVideoConsumedReport.presented_us");

typedef struct FfiSuccessorVideoConsumedReceipt {
    uint32_t size; /* 192 */
    uint16_t version;
    uint16_t revision;
    uint32_t status; /* 1 */
    uint32_t marker; /* 1 */
    FfiSuccessorVideoConsumptionIdentity identity;
    uint64_t consumption_generation;
    uint64_t accepted_at_ns;
    int64_t presented_us;
    uint64_t host_id;
    uint64_t host_sequence;
    uint64_t reserved[2];
} FfiSuccessorVideoConsumedReceipt;

OVRA_LAYOUT(sizeof(FfiSuccessorVideoConsumedReceipt) == 192, "FfiSuccessorVideoConsumedReceipt size");
OVRA_LAYOUT(offsetof(FfiSuccessorVideoConsumedReceipt, consumption_generation) == 136,
            "FfiSuccessorVideoConsumedReceipt.consumption_generation");
OVRA_LAYOUT(offsetof(FfiSuccessorVideoConsumedReceipt, host_sequence) == 168,
            "FfiSuccessorVideoConsumedReceipt.host_sequence");

typedef struct FfiSuccessorCommit {
    uint32_t size; /* 120 */
    uint16_t version;
    uint16_t revision;
    uint32_t status;          /* 1 */
    uint32_t successor_media; /* 1 with audio, 2 without */
    uint64_t coordinator_generation;
    uint64_t operation_id;
    uint64_t operation_generation;
    uint64_t ticket_generation;
    uint64_t successor_binding_generation_2;
    uint64_t successor_binding_generation_3;
    uint64_t physical_open_generation;
    uint64_t video_confirmation_generation;
    uint64_t probation_confirmation_generation; /* 0 without audio */
    uint64_t second_commit_identity;
    uint64_t commit_generation;
    uint64_t reserved[2];
} FfiSuccessorCommit;

OVRA_LAYOUT(sizeof(FfiSuccessorCommit) == 120, "FfiSuccessorCommit size");
OVRA_LAYOUT(offsetof(FfiSuccessorCommit, video_confirmation_generation) == 72,
            "FfiSuccessorCommit.video_confirmation_generation");
OVRA_LAYOUT(offsetof(FfiSuccessorCommit, commit_generation) == 96, "FfiSuccessorCommit.commit_generation");

/* The active slot switched to the successor; also the key of the predecessor's teardown. */
typedef struct FfiSuccessorCutover {
    uint32_t size; /* 112 */
    uint16_t version;
    uint16_t revision;
    uint32_t status; /* 1 */
    uint32_t marker; /* 2 */
    uint64_t coordinator_generation;
    uint64_t operation_id;
    uint64_t operation_generation;
    uint64_t commit_generation;
    uint64_t successor_binding_generation_2;
    uint64_t successor_binding_generation_3;
    uint64_t predecessor_binding_generation_2;
    uint64_t predecessor_binding_generation_3;
    uint64_t cutover_generation;
    uint64_t operation_change_generation; /* at cut-over */
    uint64_t reserved[2];
} FfiSuccessorCutover;

OVRA_LAYOUT(sizeof(FfiSuccessorCutover) == 112, "FfiSuccessorCutover size");
OVRA_LAYOUT(offsetof(FfiSuccessorCutover, predecessor_binding_generation_2) == 64,
            "FfiSuccessorCutover.predecessor_binding_generation_2");
OVRA_LAYOUT(offsetof(FfiSuccessorCutover, operation_change_generation) == 88,
            "FfiSuccessorCutover.operation_change_generation");

/* ---- Shared audible route records ------------------------------------------------------- */

/* The host's audible router, bound once per coordinator. */
typedef struct FfiSharedAudibleRouterDescriptor {
    uint32_t size; /* 48 */
    uint16_t version;
    uint16_t revision;
    uint32_t status; /* 1 */
    uint32_t unused_word;
    uint64_t router_id;       /* non-zero */
    uint64_t router_instance; /* non-zero */
    uint8_t unused[16];
} FfiSharedAudibleRouterDescriptor;

OVRA_LAYOUT(sizeof(FfiSharedAudibleRouterDescriptor) == 48, "FfiSharedAudibleRouterDescriptor size");
OVRA_LAYOUT(offsetof(FfiSharedAudibleRouterDescriptor, router_id) == 16, "FfiSharedAudibleRouterDescriptor.router_id");

typedef struct FfiSharedAudibleRouterBinding {
    uint32_t size; /* 96 */
    uint16_t version;
    uint16_t revision;
    uint32_t status; /* 1 */
    uint32_t marker; /* 1 */
    uint64_t coordinator_generation;
    uint64_t router_binding_generation;
    uint64_t router_generation; /* named in every lease */
    uint64_t first_route_generation;
    uint64_t router_id;
    uint64_t router_instance;
    uint64_t binding_generation_2; /* of the slot that bound the router */
    uint64_t binding_generation_3;
    uint64_t reserved[2];
} FfiSharedAudibleRouterBinding;

OVRA_LAYOUT(sizeof(FfiSharedAudibleRouterBinding) == 96, "FfiSharedAudibleRouterBinding size");
OVRA_LAYOUT(offsetof(FfiSharedAudibleRouterBinding, router_id) == 48, "FfiSharedAudibleRouterBinding.router_id");
OVRA_LAYOUT(offsetof(FfiSharedAudibleRouterBinding, reserved) == 80, "FfiSharedAudibleRouterBinding.reserved");

/* The installed route: which slot's audio the router plays, at which stage (1 the active
 * slot, 3 successor probation, 4 committed successor, 5 rollback, 6 initial slot restored). */
typedef struct FfiAudibleRouteLease {
    uint32_t size; /* 144 */
    uint16_t version;
    uint16_t revision;
    uint32_t status; /* 1 */
    uint32_t route_stage;
    uint64_t coordinator_generation;
    uint64_t operation_id;         /* 0 without operation */
    uint64_t operation_generation; /* 0 without operation */
    uint64_t ticket_generation;
    uint64_t router_generation;
    uint64_t route_generation;
    uint64_t lease_generation;
    uint64_t router_id;
    uint64_t router_instance;
    uint64_t slot_binding_generation_2;
    uint64_t slot_binding_generation_3;
    uint64_t other_slot_binding_generation_2; /* 0 none */
    uint64_t other_slot_binding_generation_3;
    uint8_t reserved[24];
} FfiAudibleRouteLease;

OVRA_LAYOUT(sizeof(FfiAudibleRouteLease) == 144, "FfiAudibleRouteLease size");
OVRA_LAYOUT(offsetof(FfiAudibleRouteLease, lease_generation) == 64, "FfiAudibleRouteLease.lease_generation");
OVRA_LAYOUT(offsetof(FfiAudibleRouteLease, other_slot_binding_generation_3) == 112,
            "FfiAudibleRouteLease.other_slot_binding_generation_3");

/* Captured inside a player's audio callback for the buffer it delivers. */
typedef struct FfiAudibleSampleToken {
    uint32_t size; /* 120 */
    uint16_t version;
    uint16_t revision;
    uint32_t status; /* 1 */
    uint32_t reserved_word;
    uint64_t coordinator_generation;
    uint64_t router_generation;
    uint64_t binding_generation_2; /* of the player's slot */
    uint64_t binding_generation_3;
    uint64_t physical_open_generation; /* the coordinator's */
    int64_t source_id;
    int64_t seek_generation;
    uint64_t audio_identity; /* of the audio dispatch frame */
    uint64_t token_generation;
    int64_t pts_us;
    uint64_t sample_count;
    uint64_t reserved[2];
} FfiAudibleSampleToken;

OVRA_LAYOUT(sizeof(FfiAudibleSampleToken) == 120, "FfiAudibleSampleToken size");
OVRA_LAYOUT(offsetof(FfiAudibleSampleToken, token_generation) == 80, "FfiAudibleSampleToken.token_generation");
OVRA_LAYOUT(offsetof(FfiAudibleSampleToken, sample_count) == 96, "FfiAudibleSampleToken.sample_count");

/* How far a buffer got: stage 1 audible (host time, host id and a count up to the token's,
 * all non-zero), 2 not audible (all three 0). */
typedef struct FfiAudibleSampleStageReport {
    uint32_t size; /* 176 */
    uint16_t version;
    uint16_t revision;
    uint32_t stage;
    uint32_t unused_word;
    FfiAudibleSampleToken token;
    uint64_t host_time;
    uint64_t host_id;
    uint64_t sample_count;
    uint8_t unused[16];
} FfiAudibleSampleStageReport;

OVRA_LAYOUT(sizeof(FfiAudibleSampleStageReport) == 176, "FfiAudibleSampleStageReport size");
OVRA_LAYOUT(offsetof(FfiAudibleSampleStageReport, host_time) == 136, "FfiAudibleSampleStageReport.host_time");

typedef struct FfiAudibleSampleStageReceipt {
    uint32_t size; /* 192 */
    uint16_t version;
    uint16_t revision;
    uint32_t status; /* 1 */
    uint32_t stage;
    FfiAudibleSampleToken token;
    uint64_t stage_generation;
    uint64_t accepted_at_ns;
    uint64_t host_time;
    uint64_t host_id;
    uint64_t sample_count;
    uint64_t reserved[2];
} FfiAudibleSampleStageReceipt;

OVRA_LAYOUT(sizeof(FfiAudibleSampleStageReceipt) == 192, "FfiAudibleSampleStageReceipt size");
OVRA_LAYOUT(offsetof(FfiAudibleSampleStageReceipt, stage_generation) == 136,
            "FfiAudibleSampleStageReceipt.stage_generation");
OVRA_LAYOUT(offsetof(FfiAudibleSampleStageReceipt, sample_count) == 168, "FfiAudibleSampleStageReceipt.sample_count");

/* Taken by the router's render path for the installed route. */
typedef struct FfiAudibleRouteRenderToken {
    uint32_t size; /* 184 */
    uint16_t version;
    uint16_t revision;
    uint32_t status; /* 1 */
    uint32_t route_stage;
    FfiAudibleRouteLease lease;
    uint64_t render_token_generation;
    uint64_t reserved[2];
} FfiAudibleRouteRenderToken;

OVRA_LAYOUT(sizeof(FfiAudibleRouteRenderToken) == 184, "FfiAudibleRouteRenderToken size");
OVRA_LAYOUT(offsetof(FfiAudibleRouteRenderToken, render_token_generation) == 160,
            "FfiAudibleRouteRenderToken.render_token_generation");

/* What the render path played through a render token: outcome 1 audible (the sample token of
 * the rendered buffer, a count up to its staged count, start at its pts), 2 or 3 not audible. */
typedef struct FfiAudibleRouteRenderedReport {
    uint32_t size; /* 384 */
    uint16_t version;
    uint16_t revision;
    uint32_t outcome;
    uint32_t unused_word;
    FfiAudibleRouteRenderToken render_token;
    FfiAudibleSampleToken sample_token;
    uint64_t router_id;
    uint64_t host_render_sequence; /* non-zero */
    uint64_t rendered_sample_count;
    int64_t render_start_us;
    int64_t render_end_us;
    uint64_t discontinuity;
    uint8_t unused[16];
} FfiAudibleRouteRenderedReport;

OVRA_LAYOUT(sizeof(FfiAudibleRouteRenderedReport) == 384, "FfiAudibleRouteRenderedReport size");
OVRA_LAYOUT(offsetof(FfiAudibleRouteRenderedReport, sample_token) == 200, "FfiAudibleRouteRenderedReport.sample_token");
OVRA_LAYOUT(offsetof(FfiAudibleRouteRenderedReport, router_id) == 320, "FfiAudibleRouteRenderedReport.router_id");
OVRA_LAYOUT(offsetof(FfiAudibleRouteRenderedReport, discontinuity) == 360,
            "FfiAudibleRouteRenderedReport.discontinuity");

typedef struct FfiAudibleRouteRenderedReceipt {
    uint32_t size; /* 136 */
    uint16_t version;
    uint16_t revision;
    uint32_t status; /* 1 */
    uint32_t route_stage;
    uint64_t coordinator_generation;
    uint64_t route_generation;
    uint64_t render_token_generation;
    uint64_t rendered_receipt_generation;
    uint64_t accepted_at_ns;
    uint64_t slot_binding_generation_2;
    uint64_t slot_binding_generation_3;
    uint64_t router_id;
    uint64_t host_render_sequence;
    uint64_t rendered_sample_count;
    int64_t render_start_us;
    int64_t render_end_us;
    uint64_t probation_confirmation_generation; /* 0 unless this render confirmed the successor */
    uint32_t outcome;
    uint8_t reserved[12];
} FfiAudibleRouteRenderedReceipt;

OVRA_LAYOUT(sizeof(FfiAudibleRouteRenderedReceipt) == 136, "FfiAudibleRouteRenderedReceipt size");
OVRA_LAYOUT(offsetof(FfiAudibleRouteRenderedReceipt, host_render_sequence) == 80,
            "FfiAudibleRouteRenderedReceipt.host_render_sequence");
OVRA_LAYOUT(offsetof(FfiAudibleRouteRenderedReceipt, outcome) == 120, "FfiAudibleRouteRenderedReceipt.outcome");

/* Caller-owned frames pushed on a per-thread stack for the length of one host video or audio
 * callback; tokens can only be captured inside the callback whose frame is on top. No header. */
typedef struct ContinuityVideoDispatchFrame {
    struct ContinuityVideoDispatchFrame* previous;
    OvraPlayer* player;
    int64_t pts_us;
    uint64_t unused_count;
    uint64_t frame_identity;
    uint8_t active;
    uint8_t token_captured;
    uint8_t pad[6];
    FfiSuccessorVideoConsumptionToken token;
    uint8_t unused_tail[128];
} ContinuityVideoDispatchFrame;

typedef struct ContinuityAudioDispatchFrame {
    struct ContinuityAudioDispatchFrame* previous;
    OvraPlayer* player;
    int64_t pts_us;
    uint64_t sample_count;
    uint64_t audio_identity;
    uint8_t active;
    uint8_t unused_flag;
    uint8_t pad[6];
    uint8_t unused_token[176];
    uint8_t token_captured;
    uint8_t pad2[7];
    FfiAudibleSampleToken token;
} ContinuityAudioDispatchFrame;

OVRA_LAYOUT(sizeof(ContinuityVideoDispatchFrame) == 352, "ContinuityVideoDispatchFrame size");
OVRA_LAYOUT(offsetof(ContinuityVideoDispatchFrame, frame_identity) == 32,
            "ContinuityVideoDispatchFrame.frame_identity");
OVRA_LAYOUT(offsetof(ContinuityVideoDispatchFrame, token_captured) == 41,
            "ContinuityVideoDispatchFrame.token_captured");
OVRA_LAYOUT(offsetof(ContinuityVideoDispatchFrame, token) == 48, "ContinuityVideoDispatchFrame.token");
OVRA_LAYOUT(sizeof(ContinuityAudioDispatchFrame) == 352, "ContinuityAudioDispatchFrame size");
OVRA_LAYOUT(offsetof(ContinuityAudioDispatchFrame, sample_count) == 24, "ContinuityAudioDispatchFrame.sample_count");
OVRA_LAYOUT(offsetof(ContinuityAudioDispatchFrame, token_captured) == 224,
            "ContinuityAudioDispatchFrame.token_captured");
OVRA_LAYOUT(offsetof(ContinuityAudioDispatchFrame, token) == 232, "ContinuityAudioDispatchFrame.token");

/* Authorises binding one new player as the successor; owns one coordinator reference until it
 * is used (the bound player then owns it) or aborted. No header. */
typedef struct FfiSuccessorBirthGrant {
    PlaybackContinuityCoordinator* coordinator;
    uint64_t coordinator_generation;
    uint64_t operation_id;
    uint64_t operation_generation;
    uint64_t ticket_generation;
    uint64_t successor_binding_generation_1;
    uint64_t successor_binding_generation_2;
    uint64_t successor_binding_generation_3;
    uint64_t successor_binding_generation_4;
    uint64_t grant_generation;
} FfiSuccessorBirthGrant;

OVRA_LAYOUT(sizeof(FfiSuccessorBirthGrant) == 80, "FfiSuccessorBirthGrant size");
OVRA_LAYOUT(offsetof(FfiSuccessorBirthGrant, ticket_generation) == 32, "FfiSuccessorBirthGrant.ticket_generation");
OVRA_LAYOUT(offsetof(FfiSuccessorBirthGrant, grant_generation) == 72, "FfiSuccessorBirthGrant.grant_generation");

/* ---- System-A display records --------------------------------------------------------- */

typedef struct FfiSystemADisplayCapabilityObservation {
    uint32_t size; /* 56 */
    uint16_t version;
    uint16_t revision;
    uint32_t capable; /* 0 or 1 */
    uint32_t reserved_word;
    uint64_t display_identity_1; /* non-zero */
    uint64_t display_identity_2; /* this or identity 3 non-zero */
    uint64_t display_identity_3;
    uint64_t reserved[2];
} FfiSystemADisplayCapabilityObservation;

OVRA_LAYOUT(sizeof(FfiSystemADisplayCapabilityObservation) == 56, "FfiSystemADisplayCapabilityObservation size");
OVRA_LAYOUT(offsetof(FfiSystemADisplayCapabilityObservation, display_identity_1) == 16,
            "FfiSystemADisplayCapabilityObservation.display_identity_1");

/* One per coordinator, kept across operations. */
typedef struct FfiSystemADisplayCapabilityReceipt {
    uint32_t size; /* 104 */
    uint16_t version;
    uint16_t revision;
    uint32_t status;          /* 1 */
    uint32_t capability_kind; /* 1 capable, 2 not capable */
    uint32_t capability_kind_repeated;
    uint32_t marker; /* 1 */
    uint32_t capable;
    uint32_t reserved_word;
    uint64_t coordinator_generation;
    uint64_t binding_generation_2;
    uint64_t binding_generation_3;
    uint64_t capability_generation;
    uint64_t display_identity_1;
    uint64_t display_identity_2;
    uint64_t display_identity_3;
    uint64_t reserved[2];
} FfiSystemADisplayCapabilityReceipt;

OVRA_LAYOUT(sizeof(FfiSystemADisplayCapabilityReceipt) == 104, "FfiSystemADisplayCapabilityReceipt size");
OVRA_LAYOUT(offsetof(FfiSystemADisplayCapabilityReceipt, reserved_word) == 28,
            "FfiSystemADisplayCapabilityReceipt.reserved_word");
OVRA_LAYOUT(offsetof(FfiSystemADisplayCapabilityReceipt, display_identity_1) == 64,
            "FfiSystemADisplayCapabilityReceipt.display_identity_1");
OVRA_LAYOUT(offsetof(FfiSystemADisplayCapabilityReceipt, reserved) == 88,
            "FfiSystemADisplayCapabilityReceipt.reserved");

typedef struct FfiSystemADisplayReadinessRequest {
    uint32_t size; /* 96 */
    uint16_t version;
    uint16_t revision;
    uint32_t arm_kind; /* 1 plain, 2 after a Dolby Vision System-A display reset */
    uint32_t reserved_word;
    int64_t source_id;
    int64_t seek_generation;
    uint64_t request_id;
    uint64_t display_identity;
    uint64_t probe_generation;
    uint64_t host_reset_value_1;
    uint64_t host_reset_value_2;
    uint64_t packet_identity;
    uint64_t reserved[2];
} FfiSystemADisplayReadinessRequest;

OVRA_LAYOUT(sizeof(FfiSystemADisplayReadinessRequest) == 96, "FfiSystemADisplayReadinessRequest size");
OVRA_LAYOUT(offsetof(FfiSystemADisplayReadinessRequest, request_id) == 32,
            "FfiSystemADisplayReadinessRequest.request_id");
OVRA_LAYOUT(offsetof(FfiSystemADisplayReadinessRequest, packet_identity) == 72,
            "FfiSystemADisplayReadinessRequest.packet_identity");

/* Built by the core for an arm; the host echoes it in its reports. */
typedef struct FfiSystemADisplayIdentity {
    uint32_t size; /* 160 */
    uint16_t version;
    uint16_t revision;
    uint32_t intent;
    uint32_t arm_kind;
    uint64_t coordinator_generation;
    uint64_t operation_id;
    uint64_t operation_generation;
    uint64_t continuity_generation;
    uint64_t binding_generation_2;
    uint64_t binding_generation_3;
    uint64_t physical_open_generation;
    int64_t source_id;
    int64_t seek_generation;
    uint64_t capability_generation;
    uint64_t display_identity;
    uint64_t probe_generation;
    uint64_t host_reset_value_1;
    uint64_t host_reset_value_2;
    uint64_t display_reset_seal_id; /* arm kind 2 only */
    uint64_t packet_identity;
    uint64_t reserved[2];
} FfiSystemADisplayIdentity;

OVRA_LAYOUT(sizeof(FfiSystemADisplayIdentity) == 160, "FfiSystemADisplayIdentity size");
OVRA_LAYOUT(offsetof(FfiSystemADisplayIdentity, capability_generation) == 88,
            "FfiSystemADisplayIdentity.capability_generation");
OVRA_LAYOUT(offsetof(FfiSystemADisplayIdentity, display_reset_seal_id) == 128,
            "FfiSystemADisplayIdentity.display_reset_seal_id");
OVRA_LAYOUT(offsetof(FfiSystemADisplayIdentity, reserved) == 144, "FfiSystemADisplayIdentity.reserved");

/* The arm receipt. */
typedef struct FfiSystemADisplayReadinessArm {
    uint32_t size; /* 208 */
    uint16_t version;
    uint16_t revision;
    uint32_t status;
    uint32_t reserved_word;
    FfiSystemADisplayIdentity identity;
    uint64_t arm_generation;
    uint64_t request_id;
    uint64_t reserved[2];
} FfiSystemADisplayReadinessArm;

OVRA_LAYOUT(sizeof(FfiSystemADisplayReadinessArm) == 208, "FfiSystemADisplayReadinessArm size");
OVRA_LAYOUT(offsetof(FfiSystemADisplayReadinessArm, identity) == 16, "FfiSystemADisplayReadinessArm.identity");
OVRA_LAYOUT(offsetof(FfiSystemADisplayReadinessArm, arm_generation) == 176,
            "FfiSystemADisplayReadinessArm.arm_generation");

typedef struct FfiSystemADisplayReadyObservation {
    uint32_t size; /* 216 */
    uint16_t version;
    uint16_t revision;
    uint32_t status; /* 1 */
    uint32_t ready;  /* 0 or 1 */
    uint32_t failed; /* 0 or 1 */
    uint32_t reserved_word;
    FfiSystemADisplayIdentity identity;
    uint64_t arm_generation;
    uint64_t host_observation_value;
    uint64_t reserved[2];
} FfiSystemADisplayReadyObservation;

OVRA_LAYOUT(sizeof(FfiSystemADisplayReadyObservation) == 216, "FfiSystemADisplayReadyObservation size");
OVRA_LAYOUT(offsetof(FfiSystemADisplayReadyObservation, identity) == 24, "FfiSystemADisplayReadyObservation.identity");
OVRA_LAYOUT(offsetof(FfiSystemADisplayReadyObservation, arm_generation) == 184,
            "FfiSystemADisplayReadyObservation.arm_generation");

typedef struct FfiSystemADisplayReadyReceipt {
    uint32_t size; /* 208 */
    uint16_t version;
    uint16_t revision;
    uint32_t status;  /* 1, or the result when 3, 4 or 6 */
    uint32_t verdict; /* 1 ready, 2 not ready */
    FfiSystemADisplayIdentity identity;
    uint64_t receipt_generation;
    uint64_t accepted_at_ns;
    uint64_t reserved[2];
} FfiSystemADisplayReadyReceipt;

OVRA_LAYOUT(sizeof(FfiSystemADisplayReadyReceipt) == 208, "FfiSystemADisplayReadyReceipt size");
OVRA_LAYOUT(offsetof(FfiSystemADisplayReadyReceipt, receipt_generation) == 176,
            "FfiSystemADisplayReadyReceipt.receipt_generation");

typedef struct FfiSystemARendererTerminalObservation {
    uint32_t size; /* 208 */
    uint16_t version;
    uint16_t revision;
    uint32_t terminal_kind; /* 1 or 2 */
    uint32_t host_detail;
    FfiSystemADisplayIdentity identity;
    uint64_t arm_generation;
    uint64_t host_observation_value;
    uint64_t reserved[2];
} FfiSystemARendererTerminalObservation;

OVRA_LAYOUT(sizeof(FfiSystemARendererTerminalObservation) == 208, "FfiSystemARendererTerminalObservation size");
OVRA_LAYOUT(offsetof(FfiSystemARendererTerminalObservation, arm_generation) == 176,
            "FfiSystemARendererTerminalObservation.arm_generation");

typedef struct FfiSystemARendererTerminalReceipt {
    uint32_t size; /* 216 */
    uint16_t version;
    uint16_t revision;
    uint32_t status; /* 1, or the result when 3, 4 or 6 */
    uint32_t terminal_kind;
    FfiSystemADisplayIdentity identity;
    uint64_t receipt_generation;
    uint64_t accepted_at_ns;
    uint32_t host_detail;
    uint8_t reserved[20];
} FfiSystemARendererTerminalReceipt;

OVRA_LAYOUT(sizeof(FfiSystemARendererTerminalReceipt) == 216, "FfiSystemARendererTerminalReceipt size");
OVRA_LAYOUT(offsetof(FfiSystemARendererTerminalReceipt, host_detail) == 192,
            "FfiSystemARendererTerminalReceipt.host_detail");

/* ---- Coordinator ---------------------------------------------------------------------- */
/* Attaches a newly created player to a new coordinator as its initial player: 1 attached, 0
 * not. */
OVRA_API int32_t ovra_playback_continuity_attach_initial_player(OvraPlayer* player);
/* Adds one reference to a coordinator the host holds. */
OVRA_API void ovra_core_internal_retain_playback_continuity_coordinator(PlaybackContinuityCoordinator* coordinator);
/* Gives back one reference; the coordinator is freed with its last one. */
OVRA_API void ovra_core_internal_release_playback_continuity_coordinator(PlaybackContinuityCoordinator* coordinator);
/* The player's coordinator with one more reference for the caller (release it), or NULL when
 * the player has none. */
OVRA_API PlaybackContinuityCoordinator* ovra_core_internal_copy_existing_playback_continuity_coordinator(
    OvraPlayer* player);
/* Detaches a player from its coordinator at finalisation. */
OVRA_API void ovra_playback_continuity_detach_player(OvraPlayer* player);
/* Writes the player's binding to the coordinator into *binding: 1 done, 2 not current, 0
 * invalid. */
OVRA_API int32_t ovra_core_internal_get_playback_continuity_binding(PlaybackContinuityCoordinator* coordinator,
                                                                    OvraPlayer* player,
                                                                    FfiPlaybackContinuityBinding* binding);
/* Writes the receipt of the bound player's physical open: 1 done, 2 not current, 5 not yet
 * published, 0 invalid. */
OVRA_API int32_t ovra_core_internal_get_playback_physical_open_receipt_if_current(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* player, const FfiPlaybackContinuityBinding* binding,
    FfiPlaybackPhysicalOpenReceipt* receipt);
/* Publishes the initial player's physical open of a kind (1 decoded, 2 System-A compressed leg,
 * 3 reconstruction lane) at the end of a successful open; kind 2 starts a continuity operation. */
OVRA_API void ovra_playback_continuity_publish_initial_physical_open(OvraPlayer* player, uint32_t open_kind,
                                                                     uint32_t open_flag);
/* Cancels the continuity operation in flight because the user took over. */
OVRA_API void ovra_playback_continuity_cancel_for_user(OvraPlayer* player);
/* Writes the coordinator's current projection for a bound player: 1 done, 2 not current, 5 not
 * yet, 0 invalid. */
OVRA_API int32_t ovra_core_internal_project_current_playback_continuity_if_bound(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* player, const FfiPlaybackContinuityBinding* binding,
    FfiPlaybackContinuityProjection* projection);
/* Writes the operation that answers the host's intent query: 1 done, 2 not current, 0 invalid. */
OVRA_API int32_t ovra_core_internal_get_playback_continuity_operation_for_intent_if_current(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* player, const FfiPlaybackContinuityBinding* binding,
    const FfiPlaybackContinuityIntentQuery* query, FfiPlaybackContinuityOperation* operation);
/* Advances the operation of that id and generation, writing it and any strong fallback ticket:
 * 1 done, 2 not current, 5 not yet, 0 invalid. */
OVRA_API int32_t ovra_core_internal_tick_playback_continuity_if_current(PlaybackContinuityCoordinator* coordinator,
                                                                        uint64_t operation_id,
                                                                        uint64_t operation_generation,
                                                                        FfiPlaybackContinuityOperation* operation,
                                                                        FfiStrongFallbackTicket* ticket);
/* Writes the operation of that id and generation: 1 done, 2 not current, 0 invalid. */
OVRA_API int32_t ovra_core_internal_get_playback_continuity_snapshot_if_current(
    PlaybackContinuityCoordinator* coordinator, uint64_t operation_id, uint64_t operation_generation,
    FfiPlaybackContinuityOperation* operation);
/* 1 when the host's public controls may act on the player now, 0 while a hand-over holds them. */
OVRA_API int32_t ovra_playback_continuity_public_controls_are_allowed(OvraPlayer* player);
/* 1 when the ticket authorises controlling the candidate player, 0 not. */
OVRA_API int32_t ovra_playback_continuity_candidate_control_is_authorized(OvraPlayer* player,
                                                                          const FfiStrongFallbackTicket* ticket);
/* Marks the start of the host's video callback for a frame (pts in microseconds, frame
 * identity): 1 pushed, 0 refused. */
OVRA_API int32_t ovra_playback_continuity_begin_video_callback_dispatch(ContinuityVideoDispatchFrame* frame,
                                                                        OvraPlayer* player, int64_t pts_us,
                                                                        uint64_t frame_identity);
/* Marks the end of that video callback. */
OVRA_API void ovra_playback_continuity_end_video_callback_dispatch(ContinuityVideoDispatchFrame* frame);
/* Marks the start of the host's audio callback for a frame (pts in microseconds, sample count,
 * identity): 1 pushed, 0 refused. */
OVRA_API int32_t ovra_playback_continuity_begin_audio_callback_dispatch(ContinuityAudioDispatchFrame* frame,
                                                                        OvraPlayer* player, int64_t pts_us,
                                                                        uint64_t sample_count, uint64_t audio_identity);
/* Marks the end of that audio callback. */
OVRA_API void ovra_playback_continuity_end_audio_callback_dispatch(ContinuityAudioDispatchFrame* frame);

/* ---- System-A display and renderer receipts ------------------------------------------- */
/* Submits what the host's System-A display can do before the open; the receipt is written to
 * *receipt (results 0 to 5 on the scale above). */
OVRA_API int32_t ovra_core_internal_submit_system_a_display_capability_before_open(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* player, const FfiPlaybackContinuityBinding* binding,
    const FfiSystemADisplayCapabilityObservation* observation, FfiSystemADisplayCapabilityReceipt* receipt);
/* Arms the display readiness for a capability receipt (probe, rebind token and reset receipt
 * only for arm kind 2, else NULL); writes the arm receipt and the operation. */
OVRA_API int32_t ovra_core_internal_arm_system_a_display_readiness_if_current(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* player, const FfiPlaybackContinuityBinding* binding,
    const FfiSystemADisplayCapabilityReceipt* capability, const FfiSystemADisplayReadinessRequest* request,
    const struct FfiCompressedDvCapabilityProbe* probe, const struct FfiCompressedDvPacketRebindToken* rebind,
    const struct FfiCompressedDvDisplayResetReceipt* reset, FfiSystemADisplayReadinessArm* arm,
    FfiPlaybackContinuityOperation* operation);
/* Submits the display-ready observation; writes its receipt and the operation (0 to 6). */
OVRA_API int32_t ovra_core_internal_submit_system_a_display_ready_if_current(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* player, const FfiPlaybackContinuityBinding* binding,
    const FfiSystemADisplayReadyObservation* observation, FfiSystemADisplayReadyReceipt* receipt,
    FfiPlaybackContinuityOperation* operation);
/* Submits the renderer's terminal observation; writes its receipt, any strong fallback ticket
 * and the operation (0 to 6). */
OVRA_API int32_t ovra_core_internal_submit_system_a_renderer_terminal_if_current(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* player, const FfiPlaybackContinuityBinding* binding,
    const FfiSystemARendererTerminalObservation* observation, FfiSystemARendererTerminalReceipt* receipt,
    FfiStrongFallbackTicket* ticket, FfiPlaybackContinuityOperation* operation);

/* ---- Successor hand-over -------------------------------------------------------------- */
/* Begins preparing a successor for the initial player under a strong fallback ticket; writes
 * the birth grant, the target position in microseconds and the operation (0, 1, 2, 4, 5). */
OVRA_API int32_t ovra_playback_continuity_begin_successor_prepare(PlaybackContinuityCoordinator* coordinator,
                                                                  OvraPlayer* initial,
                                                                  const FfiPlaybackContinuityBinding* binding,
                                                                  const FfiStrongFallbackTicket* ticket,
                                                                  FfiSuccessorBirthGrant* grant, uint64_t* target_us,
                                                                  FfiPlaybackContinuityOperation* operation);
/* Binds a new player to the grant's coordinator as the successor; writes its binding (0, 1, 2,
 * 5). The player must have no coordinator: ovra_create attaches every player to one of its own,
 * so the host detaches the new player first (ovra_playback_continuity_detach_player). */
OVRA_API int32_t ovra_playback_continuity_bind_candidate_at_birth(OvraPlayer* candidate,
                                                                  const FfiSuccessorBirthGrant* grant,
                                                                  FfiPlaybackContinuityBinding* binding);
/* Gives up an unused birth grant and clears it; its coordinator reference is given back once,
 * also when a later admission already dropped the grant. */
OVRA_API void ovra_playback_continuity_abort_candidate_birth_grant(FfiSuccessorBirthGrant* grant);
/* 1 when the player holds a legacy successor open grant (its ticket generation written), 0 not. */
OVRA_API int32_t ovra_playback_continuity_has_legacy_successor_open_grant(OvraPlayer* player,
                                                                          uint64_t* ticket_generation);
/* 1 when a legacy successor open of that ticket generation may commit, 0 not. */
OVRA_API int32_t ovra_playback_continuity_validate_legacy_successor_open_commit(OvraPlayer* player,
                                                                                uint64_t ticket_generation);
/* Reports the successor's open result; writes the physical open receipt and the operation (0 to
 * 5). */
OVRA_API int32_t ovra_playback_continuity_finish_successor_open(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* successor, const FfiPlaybackContinuityBinding* binding,
    const FfiStrongFallbackTicket* ticket, int32_t open_result, FfiPlaybackPhysicalOpenReceipt* receipt,
    FfiPlaybackContinuityOperation* operation);
/* Writes a token for the successor's video frame at pts (microseconds) that the host will
 * consume (0, 1, 2, 4, 5). */
OVRA_API int32_t ovra_core_internal_capture_successor_video_consumption_token_if_current(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* successor, const FfiPlaybackContinuityBinding* binding,
    int64_t pts_us, FfiSuccessorVideoConsumptionToken* token);
/* Reports that the host consumed that frame; writes the receipt, the commit, the cut-over and
 * the operation (0, 1, 2, 4, 5). */
OVRA_API int32_t ovra_core_internal_submit_successor_video_consumed_if_current(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* successor, const FfiPlaybackContinuityBinding* binding,
    const FfiSuccessorVideoConsumedReport* report, FfiSuccessorVideoConsumedReceipt* receipt,
    FfiSuccessorCommit* commit, FfiSuccessorCutover* cutover, FfiPlaybackContinuityOperation* operation);
/* Starts the successor's audible probation on the shared route; writes the route lease and the
 * operation (0, 1, 2, 4, 5). */
OVRA_API int32_t ovra_core_internal_begin_successor_audible_probation_if_ready(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* successor, const FfiPlaybackContinuityBinding* binding,
    const FfiSharedAudibleRouterBinding* router, const FfiStrongFallbackTicket* ticket, FfiAudibleRouteLease* lease,
    FfiPlaybackContinuityOperation* operation);
/* Writes the cut-over of that operation: 1 done, 2 not current, 5 not yet, 0 invalid. */
OVRA_API int32_t ovra_core_internal_get_successor_cutover_if_current(PlaybackContinuityCoordinator* coordinator,
                                                                     uint64_t operation_id,
                                                                     uint64_t operation_generation,
                                                                     FfiSuccessorCutover* cutover);
/* Consumes the cut-over's authorisation to tear the initial player down; writes the operation
 * (0, 1, 2, 4). */
OVRA_API int32_t ovra_core_internal_consume_predecessor_teardown_authorization_if_current(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* initial, const FfiPlaybackContinuityBinding* binding,
    const FfiSuccessorCutover* cutover, FfiPlaybackContinuityOperation* operation);
/* Aborts a successor that was never committed; writes the operation (0 to 4). */
OVRA_API int32_t ovra_core_internal_abort_uncommitted_candidate_if_current(PlaybackContinuityCoordinator* coordinator,
                                                                           OvraPlayer* successor,
                                                                           const FfiPlaybackContinuityBinding* binding,
                                                                           const FfiStrongFallbackTicket* ticket,
                                                                           FfiPlaybackContinuityOperation* operation);

/* ---- Shared audible route ------------------------------------------------------------- */
/* Binds the host's audible router (descriptor) to the player; writes the router binding (0 to
 * 5). */
OVRA_API int32_t ovra_core_internal_bind_shared_audible_router_if_current(
    PlaybackContinuityCoordinator* coordinator, OvraPlayer* player, const FfiPlaybackContinuityBinding* binding,
    const FfiSharedAudibleRouterDescriptor* descriptor, FfiSharedAudibleRouterBinding* router);
/* Writes a token for audio samples at pts (microseconds) of sample_count samples (0, 1, 2, 4,
 * 5). */
OVRA_API int32_t ovra_core_internal_capture_audible_sample_token_if_current(PlaybackContinuityCoordinator* coordinator,
                                                                            OvraPlayer* player,
                                                                            const FfiPlaybackContinuityBinding* binding,
                                                                            int64_t pts_us, uint64_t sample_count,
                                                                            FfiAudibleSampleToken* token);
/* Reports a sample stage on the router; writes its receipt (0, 1, 2, 4, 5). */
OVRA_API int32_t ovra_core_internal_submit_audible_sample_stage_if_current(PlaybackContinuityCoordinator* coordinator,
                                                                           OvraPlayer* player,
                                                                           const FfiPlaybackContinuityBinding* binding,
                                                                           const FfiSharedAudibleRouterBinding* router,
                                                                           const FfiAudibleSampleStageReport* report,
                                                                           FfiAudibleSampleStageReceipt* receipt);
/* Writes a render token of the route (0, 1, 2, 5; 5 also while busy). */
OVRA_API int32_t ovra_core_internal_acquire_audible_route_render_token_if_current(
    PlaybackContinuityCoordinator* coordinator, const FfiSharedAudibleRouterBinding* router,
    FfiAudibleRouteRenderToken* token);
/* Reports what the route rendered; writes its receipt, the commit, the cut-over and the
 * operation (0, 1, 2, 3, 5, 6 busy). */
OVRA_API int32_t ovra_core_internal_submit_audible_route_rendered_if_current(
    PlaybackContinuityCoordinator* coordinator, const FfiSharedAudibleRouterBinding* router,
    const FfiAudibleRouteRenderedReport* report, FfiAudibleRouteRenderedReceipt* receipt, FfiSuccessorCommit* commit,
    FfiSuccessorCutover* cutover, FfiPlaybackContinuityOperation* operation);

/* ---- Test entry points ---------------------------------------------------------------- */
/* Moves the coordinators' monotonic clock by offset_us (process-wide; 0 restores it). */
OVRA_API void ovra_test_set_playback_continuity_clock_offset_us(int64_t offset_us);
/* Puts limit_us in place of the 2 s a Dolby Vision dispatch may stall on its lane (a packet rebind
 * not yet released, a lane refusing packets) before the playback fails; process-wide, 0 restores
 * the 2 s. A test that holds a rebind while it acts needs no fast machine then. */
OVRA_API void ovra_test_set_dolby_vision_dispatch_stall_limit_us(int64_t limit_us);
/* The coordinator's reference count. */
OVRA_API uint32_t ovra_test_playback_continuity_reference_count(PlaybackContinuityCoordinator* coordinator);
/* Runs barrier(context) inside every later readiness arm's Dolby Vision release window, with
 * no lock held, so that a test can report or admit while the arm waits (NULL removes it). */
OVRA_API void ovra_test_set_playback_continuity_arm_release_barrier(void (*barrier)(void* context), void* context);
/* Sets the coordinator's reference count (to reach saturation). */
OVRA_API void ovra_test_set_playback_continuity_reference_count(PlaybackContinuityCoordinator* coordinator,
                                                                uint32_t count);

#ifdef __cplusplus
}
#endif

#endif
