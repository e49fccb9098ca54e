// Seek landing on the host side: whether an admission receipt is accepted, how the core's
// landing receipts are recorded, and the wait of a seek for its own landing receipt.
//
// The landing callback runs on the core thread that settles the seek and takes only the
// context's seek-landing lock. A waiting seek blocks on the context's condition until its
// receipt arrives, a protocol error names it, the session shuts down or the timeout passes.
// Receipts are matched on the whole key of the admission; a receipt or protocol error of an
// older seek generation that nobody claimed is pruned when a newer seek starts waiting (the
// seeks of one window run one at a time).
#pragma once

#include <chrono>
#include <cstdint>
#include <variant>

#include "common/error/command_error.h"
#include "host/callback_context.h"

namespace ovidra::coreovra {

bool seek_receipt_is_accepted(std::int64_t target_us, std::int64_t tolerance_us,
                              const FfiSeekAdmissionReceiptV1& receipt);

// Records what the core's landing callback delivered (NULL included) and wakes the waiters.
void record_seek_landing_terminal(CoreCallbackContext& context, const FfiSeekLandingTerminalReceiptV1* receipt);

using SeekLandingWait = std::variant<FfiSeekLandingTerminalReceiptV1, CommandError>;
SeekLandingWait wait_seek_landing_terminal(CoreCallbackContext& context, const FfiSeekAdmissionReceiptV1& admission,
                                           std::chrono::milliseconds timeout);

// The error of a landing receipt that did not land (kind 2, 3, 4, or anything else).
CommandError seek_terminal_error(const FfiSeekLandingTerminalReceiptV1& receipt);

}  // namespace ovidra::coreovra
