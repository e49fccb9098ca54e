/* Versioned seek records of libOvidraCore.
 *
 * A host seek is a transaction: ovra_admit_seek_v1 answers at once with an admission
 * receipt, and the seek-landing terminal callback later delivers exactly one landing receipt
 * for every accepted admission. The pair (operation_id, seek_generation) identifies an
 * operation; the host keys its wait for the landing on it. Every record opens with a 32-bit
 * size, a 16-bit version 1 and a 16-bit revision 1; an input record with another header is
 * refused with OVRA_ERR_INVALID.
 *
 * The landing receipt is delivered on the thread that settles the seek (the read thread, the
 * admitting thread in Ready, or the stopping thread for a cancellation) with no player lock
 * held; the callback may call back into the player. */
#ifndef OVIDRA_CORE_SEEK_H
#define OVIDRA_CORE_SEEK_H

#include <stddef.h>
#include <stdint.h>

#include "ovidra_core_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Host to core, read by ovra_admit_seek_v1. */
typedef struct FfiSeekAdmissionRequestV1 {
    uint32_t size;        /* 24 */
    uint16_t version;     /* 1 */
    uint16_t revision;    /* 1 */
    int64_t target_us;    /* >= 0 */
    int64_t tolerance_us; /* >= 0; 0 = exact */
} FfiSeekAdmissionRequestV1;

OVRA_LAYOUT(sizeof(FfiSeekAdmissionRequestV1) == 24, "FfiSeekAdmissionRequestV1 size");
OVRA_LAYOUT(offsetof(FfiSeekAdmissionRequestV1, target_us) == 8, "FfiSeekAdmissionRequestV1.target_us");
OVRA_LAYOUT(offsetof(FfiSeekAdmissionRequestV1, tolerance_us) == 16, "FfiSeekAdmissionRequestV1.tolerance_us");

enum {
    OVRA_SEEK_DISPOSITION_NONE = 0,
    OVRA_SEEK_DISPOSITION_ACTIVE = 1, /* published as the current operation */
    OVRA_SEEK_DISPOSITION_QUEUED = 2  /* queued behind an executing operation */
};

/* Core to host, written into the caller's buffer by ovra_admit_seek_v1. Accepted only when
 * the disposition is ACTIVE or QUEUED and the three ids are non-zero; the host then waits for
 * the landing receipt carrying the same operation_id and seek_generation. */
typedef struct FfiSeekAdmissionReceiptV1 {
    uint32_t size; /* 64 */
    uint16_t version;
    uint16_t revision;
    uint32_t disposition; /* OVRA_SEEK_DISPOSITION_* */
    uint32_t reserved;
    uint64_t seek_transaction_id; /* the transaction this admission belongs to */
    uint64_t operation_id;        /* with seek_generation, the key of the landing receipt */
    uint64_t seek_generation;     /* frames and packets carry it once the seek landed */
    int64_t seek_epoch;           /* seek_generation + 1 */
    int64_t target_us;
    int64_t tolerance_us;
} FfiSeekAdmissionReceiptV1;

OVRA_LAYOUT(sizeof(FfiSeekAdmissionReceiptV1) == 64, "FfiSeekAdmissionReceiptV1 size");
OVRA_LAYOUT(offsetof(FfiSeekAdmissionReceiptV1, disposition) == 8, "FfiSeekAdmissionReceiptV1.disposition");
OVRA_LAYOUT(offsetof(FfiSeekAdmissionReceiptV1, seek_transaction_id) == 16,
            "FfiSeekAdmissionReceiptV1.seek_transaction_id");
OVRA_LAYOUT(offsetof(FfiSeekAdmissionReceiptV1, seek_epoch) == 40, "FfiSeekAdmissionReceiptV1.seek_epoch");
OVRA_LAYOUT(offsetof(FfiSeekAdmissionReceiptV1, tolerance_us) == 56, "FfiSeekAdmissionReceiptV1.tolerance_us");

enum {
    OVRA_SEEK_LANDED = 1,
    OVRA_SEEK_FAILED = 2,
    OVRA_SEEK_SUPERSEDED = 3, /* superseded or refused */
    OVRA_SEEK_CANCELLED = 4
};

/* Core to host, passed to the seek-landing terminal callback; valid during the call. */
typedef struct FfiSeekLandingTerminalReceiptV1 {
    uint32_t size; /* 56 */
    uint16_t version;
    uint16_t revision;
    uint64_t seek_transaction_id; /* as in the admission receipt */
    uint64_t operation_id;        /* with seek_generation, matches the admission receipt */
    uint64_t seek_generation;
    int64_t seek_epoch;
    int64_t target_us; /* the admitted target, microseconds */
    /* OVRA_OK landed; the failure's code; OVRA_ERR_STALE superseded; OVRA_ERR_FAILED
     * cancelled. */
    int32_t error_code;
    uint32_t terminal_kind; /* OVRA_SEEK_LANDED .. OVRA_SEEK_CANCELLED */
} FfiSeekLandingTerminalReceiptV1;

OVRA_LAYOUT(sizeof(FfiSeekLandingTerminalReceiptV1) == 56, "FfiSeekLandingTerminalReceiptV1 size");
OVRA_LAYOUT(offsetof(FfiSeekLandingTerminalReceiptV1, seek_epoch) == 32, "FfiSeekLandingTerminalReceiptV1.seek_epoch");
OVRA_LAYOUT(offsetof(FfiSeekLandingTerminalReceiptV1, error_code) == 48, "FfiSeekLandingTerminalReceiptV1.error_code");
OVRA_LAYOUT(offsetof(FfiSeekLandingTerminalReceiptV1, terminal_kind) == 52,
            "FfiSeekLandingTerminalReceiptV1.terminal_kind");

#ifdef __cplusplus
}
#endif

#endif
