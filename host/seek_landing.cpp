/*
 * Passes the core's seek results from its callback to the seek that waits for them. The callback
 * files each receipt, or a protocol error, under the seek's key and notifies; the waiter looks up
 * the key of its admission and removes what it finds. Both sides work on the context's SeekLanding
 * under seek_landing_mutex, so a receipt that arrives before the wait begins is kept and found on
 * the first pass.
 */
#include "host/seek_landing.h"

#include <mutex>
#include <string>
#include <utility>

namespace ovidra::coreovra {
namespace {

SeekOperationKey key_of(const FfiSeekAdmissionReceiptV1& r) {
  return {r.seek_transaction_id, r.operation_id, r.seek_generation, r.seek_epoch};
}

SeekOperationKey key_of(const FfiSeekLandingTerminalReceiptV1& r) {
  return {r.seek_transaction_id, r.operation_id, r.seek_generation, r.seek_epoch};
}

// Besides the layout and the nonzero ids, the error code must agree with the kind: it is zero
// exactly when the seek landed. A landed receipt with code 5 is refused, and so is a cancelled one
// with code 0.
bool landing_receipt_is_valid(const FfiSeekLandingTerminalReceiptV1& r) {
  if (r.size != sizeof(FfiSeekLandingTerminalReceiptV1) || r.version != 1 || r.revision != 1) return false;
  if (r.seek_transaction_id == 0 || r.operation_id == 0 || r.seek_generation == 0 || r.seek_epoch <= 0) return false;
  if (r.terminal_kind < OVRA_SEEK_LANDED || r.terminal_kind > OVRA_SEEK_CANCELLED) return false;
  return (r.error_code == 0) == (r.terminal_kind == OVRA_SEEK_LANDED);
}

// Entries of the given generation itself stay. erase returns the next iterator, so the loop must
// not advance again after it.
template <typename Map>
void prune_older_than(Map& map, std::uint64_t generation) {
  for (auto it = map.begin(); it != map.end();) it = it->first.seek_generation < generation ? map.erase(it) : ++it;
}

// The seek codes carry the playback_seek_ prefix of their own.
CommandError seek_error(const char* code, std::string message, bool retryable) {
  return CommandError{code, std::move(message), retryable};
}

}  // namespace

// The receipt must echo the requested target and tolerance, so one that answers another request is
// not accepted. A queued seek counts as accepted just like an active one.
bool seek_receipt_is_accepted(std::int64_t target_us, std::int64_t tolerance_us, const FfiSeekAdmissionReceiptV1& r) {
  return r.size == sizeof(FfiSeekAdmissionReceiptV1) && r.version == 1 && r.revision == 1 &&
         (r.disposition == OVRA_SEEK_DISPOSITION_ACTIVE || r.disposition == OVRA_SEEK_DISPOSITION_QUEUED) &&
         r.reserved == 0 && r.seek_transaction_id != 0 && r.operation_id != 0 && r.seek_generation != 0 &&
         r.seek_epoch > 0 && r.target_us == target_us && r.tolerance_us == tolerance_us;
}

void record_seek_landing_terminal(CoreCallbackContext& context, const FfiSeekLandingTerminalReceiptV1* receipt) {
  {
    std::lock_guard lock(context.seek_landing_mutex);
    SeekLanding& landing = context.seek_landing;
    if (receipt == nullptr) {
      landing.unkeyed_protocol_error = "Ovidra Core 返回了空 seek 终态回执";
    } else if (!landing_receipt_is_valid(*receipt)) {
      landing.protocol_errors[key_of(*receipt)] = "Ovidra Core 返回了无效 seek 终态回执";
    } else if (!landing.receipts.emplace(key_of(*receipt), *receipt).second) {
      landing.receipts[key_of(*receipt)] = *receipt;
      landing.protocol_errors[key_of(*receipt)] = "Ovidra Core 重复返回同一 seek 终态回执";
    }
  }
  context.seek_landing_changed.notify_all();
}

SeekLandingWait wait_seek_landing_terminal(CoreCallbackContext& context, const FfiSeekAdmissionReceiptV1& admission,
                                           std::chrono::milliseconds timeout) {
  const SeekOperationKey key = key_of(admission);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(context.seek_landing_mutex);
  SeekLanding& landing = context.seek_landing;
  prune_older_than(landing.receipts, key.seek_generation);
  prune_older_than(landing.protocol_errors, key.seek_generation);
  // Every wake starts again from the top, so a spurious wake or a receipt for another seek only
  // leads to another wait. The order decides ties: an error for this key beats its receipt, and a
  // delivered receipt beats shutdown and timeout.
  for (;;) {
    if (auto error = landing.protocol_errors.find(key); error != landing.protocol_errors.end()) {
      CommandError failure = seek_error("playback_seek_terminal_protocol_error", error->second, false);
      landing.protocol_errors.erase(error);
      // The receipt stored under the same key goes as well, as the error already settles this
      // seek.
      landing.receipts.erase(key);
      return failure;
    }
    if (auto found = landing.receipts.find(key); found != landing.receipts.end()) {
      const FfiSeekLandingTerminalReceiptV1 receipt = found->second;
      landing.receipts.erase(found);
      if (receipt.target_us != admission.target_us)
        return seek_error("playback_seek_terminal_mismatch", "Ovidra Core seek 终态目标与接收回执不一致", false);
      return receipt;
    }
    if (landing.unkeyed_protocol_error) {
      // Taking the text out clears it, so one NULL receipt fails one waiting seek and not the
      // next.
      std::string text = *std::exchange(landing.unkeyed_protocol_error, std::nullopt);
      return seek_error("playback_seek_terminal_protocol_error", text, false);
    }
    // The flag is read only between waits: a shutdown that does not notify seek_landing_changed is
    // noticed at the deadline at the latest.
    if (context.shutdown.load(std::memory_order_acquire))
      return seek_error("playback_seek_cancelled", "播放窗口已关闭或媒体已切换，seek 已取消", true);
    if (std::chrono::steady_clock::now() >= deadline)
      return seek_error("playback_seek_terminal_timeout", "Ovidra Core seek 等待终态超时", true);
    context.seek_landing_changed.wait_until(lock, deadline);
  }
}

CommandError seek_terminal_error(const FfiSeekLandingTerminalReceiptV1& receipt) {
  const std::string message = "Ovidra Core seek 未落地，终态 " + std::to_string(receipt.terminal_kind) + "，错误码 " +
                              std::to_string(receipt.error_code);
  // A superseded or cancelled seek may be tried again, a failed one may not; a kind outside the
  // known ones is reported as failed but retryable.
  switch (receipt.terminal_kind) {
    case OVRA_SEEK_SUPERSEDED:
      return seek_error("playback_seek_superseded", message, true);
    case OVRA_SEEK_CANCELLED:
      return seek_error("playback_seek_cancelled", message, true);
    default:
      return seek_error("playback_seek_failed", message, receipt.terminal_kind != OVRA_SEEK_FAILED);
  }
}

}  // namespace ovidra::coreovra
