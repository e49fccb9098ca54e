// The host's side of a seek transaction: which admission receipts it accepts, and how a wait for
// the landing receipt ends for each thing the core may deliver.
#include <gtest/gtest.h>

#include <thread>

#include "host/core_callbacks.h"
#include "host/seek_landing.h"
#include "platform/audio/virtual_device.h"

namespace ovidra::coreovra {
namespace {

using namespace std::chrono_literals;

// The members are built in declaration order, and context takes device and clock in its
// constructor, so both must stay above it.
struct LandingContext {
  runtime::ManualClock clock;
  audio::VirtualAudioDevice device{{audio::VirtualAudioDevice::Pace::kManual}};
  CoreCallbackContext context{device, clock};
};

// One number fills all three ids and the epoch is one higher: admission(3) has ids 3 and epoch 4,
// so the epoch cannot be mistaken for an id. tolerance_us stays zero from the value
// initialisation.
FfiSeekAdmissionReceiptV1 admission(std::uint64_t generation, std::int64_t target_us = 2'000'000) {
  FfiSeekAdmissionReceiptV1 r{};
  r.size = sizeof r;
  r.version = 1;
  r.revision = 1;
  r.disposition = OVRA_SEEK_DISPOSITION_ACTIVE;
  r.seek_transaction_id = generation;
  r.operation_id = generation;
  r.seek_generation = generation;
  r.seek_epoch = std::int64_t(generation) + 1;
  r.target_us = target_us;
  return r;
}

// Identity and target are copied from the admission, so the result matches that seek unless a test
// alters it. Kind and error are set independently, which lets a test build contradictory pairs
// such as landed with -5.
FfiSeekLandingTerminalReceiptV1 landing(const FfiSeekAdmissionReceiptV1& a, std::uint32_t kind, std::int32_t error) {
  FfiSeekLandingTerminalReceiptV1 r{};
  r.size = sizeof r;
  r.version = 1;
  r.revision = 1;
  r.seek_transaction_id = a.seek_transaction_id;
  r.operation_id = a.operation_id;
  r.seek_generation = a.seek_generation;
  r.seek_epoch = a.seek_epoch;
  r.target_us = a.target_us;
  r.error_code = error;
  r.terminal_kind = kind;
  return r;
}

// Anything but a CommandError reads as "landed", even a receipt whose kind is failed or cancelled.
// Convert such a receipt with seek_terminal_error first.
std::string code_of(const SeekLandingWait& w) {
  return std::holds_alternative<CommandError>(w) ? std::get<CommandError>(w).code : "landed";
}

TEST(SeekLanding, AdmissionReceiptsAreAcceptedOnlyWithTheirEchoAndIds) {
  const struct {
    const char* what;
    void (*change)(FfiSeekAdmissionReceiptV1&);
    bool accepted;
  } cases[] = {
      {"as admitted", [](FfiSeekAdmissionReceiptV1&) {}, true},
      {"queued", [](FfiSeekAdmissionReceiptV1& r) { r.disposition = OVRA_SEEK_DISPOSITION_QUEUED; }, true},
      {"disposition 3", [](FfiSeekAdmissionReceiptV1& r) { r.disposition = 3; }, false},
      {"disposition 0", [](FfiSeekAdmissionReceiptV1& r) { r.disposition = 0; }, false},
      {"target echo differs", [](FfiSeekAdmissionReceiptV1& r) { r.target_us += 1; }, false},
      {"tolerance echo differs", [](FfiSeekAdmissionReceiptV1& r) { r.tolerance_us = 350'000; }, false},
      {"no transaction", [](FfiSeekAdmissionReceiptV1& r) { r.seek_transaction_id = 0; }, false},
      {"no operation", [](FfiSeekAdmissionReceiptV1& r) { r.operation_id = 0; }, false},
      {"no generation", [](FfiSeekAdmissionReceiptV1& r) { r.seek_generation = 0; }, false},
      {"epoch 0", [](FfiSeekAdmissionReceiptV1& r) { r.seek_epoch = 0; }, false},
      {"size 0", [](FfiSeekAdmissionReceiptV1& r) { r.size = 0; }, false},
      {"version 2", [](FfiSeekAdmissionReceiptV1& r) { r.version = 2; }, false},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh valid receipt and alters at most one field, so a rejection can
    // only come from that field.
    FfiSeekAdmissionReceiptV1 r = admission(3);
    c.change(r);
    // The requested target and tolerance must equal what admission() fills in, 2'000'000 and 0.
    // The target case then compares 2'000'001 with 2'000'000.
    EXPECT_EQ(seek_receipt_is_accepted(2'000'000, 0, r), c.accepted) << c.what;
  }
}

TEST(SeekLanding, EachDeliveredReceiptEndsTheWaitWithItsCode) {
  const FfiSeekAdmissionReceiptV1 a = admission(5);
  const struct {
    const char* what;
    std::optional<FfiSeekLandingTerminalReceiptV1> delivered;  // empty: a NULL receipt
    bool twice;
    std::string code;
    bool retryable;
  } cases[] = {
      {"landed", landing(a, OVRA_SEEK_LANDED, 0), false, "landed", false},
      {"failed", landing(a, OVRA_SEEK_FAILED, OVRA_ERR_FAILED), false, "playback_seek_failed", false},
      {"superseded", landing(a, OVRA_SEEK_SUPERSEDED, OVRA_ERR_STALE), false, "playback_seek_superseded", true},
      {"cancelled", landing(a, OVRA_SEEK_CANCELLED, OVRA_ERR_FAILED), false, "playback_seek_cancelled", true},
      {"landed with an error", landing(a, OVRA_SEEK_LANDED, -5), false, "playback_seek_terminal_protocol_error", false},
      {"kind 5", landing(a, 5, -7), false, "playback_seek_terminal_protocol_error", false},
      {"duplicate", landing(a, OVRA_SEEK_LANDED, 0), true, "playback_seek_terminal_protocol_error", false},
      {"null", std::nullopt, false, "playback_seek_terminal_protocol_error", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case uses generation 5, so a shared context could make one case's receipt look like a
    // duplicate in the next.
    LandingContext f;
    const FfiSeekLandingTerminalReceiptV1* delivered = c.delivered ? &*c.delivered : nullptr;
    // Delivery comes before the wait on the same thread, so the outcome has to be kept in the
    // context until the wait looks for it.
    on_seek_landing_terminal(nullptr, delivered, &f.context);
    // Repeating even an identical landed receipt must turn the success into a protocol error.
    if (c.twice) on_seek_landing_terminal(nullptr, delivered, &f.context);
    SeekLandingWait w = wait_seek_landing_terminal(f.context, a, 1s);
    if (std::holds_alternative<FfiSeekLandingTerminalReceiptV1>(w)) {
      const auto& receipt = std::get<FfiSeekLandingTerminalReceiptV1>(w);
      // The wait can hand back a receipt for a seek that did not land, so it is turned into an
      // error here. receipt refers into w and must not be used after this assignment.
      if (receipt.terminal_kind != OVRA_SEEK_LANDED) w = seek_terminal_error(receipt);
    }
    EXPECT_EQ(code_of(w), c.code);
    // Only errors carry a retryable flag, so the value in the "landed" row is never compared.
    if (std::holds_alternative<CommandError>(w)) {
      EXPECT_EQ(std::get<CommandError>(w).retryable, c.retryable);
    }
  }
}

TEST(SeekLanding, AReceiptForAnotherTargetIsAMismatch) {
  LandingContext f;
  const FfiSeekAdmissionReceiptV1 a = admission(2);
  FfiSeekLandingTerminalReceiptV1 r = landing(a, OVRA_SEEK_LANDED, 0);
  // The ids still match; only the target differs, 9'000'000 against the admitted 2'000'000. The
  // wait must report this instead of ignoring the receipt and timing out.
  r.target_us = 9'000'000;
  on_seek_landing_terminal(nullptr, &r, &f.context);
  EXPECT_EQ(code_of(wait_seek_landing_terminal(f.context, a, 1s)), "playback_seek_terminal_mismatch");
}

// Generation 4 brings a contradictory receipt and generation 5 a valid one that nobody claims.
// Waiting for 6 must still land and clear away both.
TEST(SeekLanding, AStaleReceiptsProtocolErrorFailsOnlyItsOwnSeekAndIsPruned) {
  LandingContext f;
  const FfiSeekAdmissionReceiptV1 older = admission(4);
  const FfiSeekAdmissionReceiptV1 current = admission(6);
  const FfiSeekLandingTerminalReceiptV1 bad = landing(older, OVRA_SEEK_LANDED, -5);
  const FfiSeekLandingTerminalReceiptV1 unclaimed = landing(admission(5), OVRA_SEEK_SUPERSEDED, OVRA_ERR_STALE);
  on_seek_landing_terminal(nullptr, &bad, &f.context);
  on_seek_landing_terminal(nullptr, &unclaimed, &f.context);
  const FfiSeekLandingTerminalReceiptV1 good = landing(current, OVRA_SEEK_LANDED, 0);
  on_seek_landing_terminal(nullptr, &good, &f.context);
  EXPECT_EQ(code_of(wait_seek_landing_terminal(f.context, current, 1s)), "landed");
  std::lock_guard lock(f.context.seek_landing_mutex);
  // Empty also means that the receipt just returned for generation 6 is no longer stored.
  EXPECT_TRUE(f.context.seek_landing.receipts.empty()) << "older receipts nobody waits for are pruned";
  EXPECT_TRUE(f.context.seek_landing.protocol_errors.empty());
}

TEST(SeekLanding, ShutdownWhileWaitingCancelsAndNothingDeliveredTimesOut) {
  LandingContext f;
  const FfiSeekAdmissionReceiptV1 a = admission(1);
  // The same context and admission serve the second wait, so a timeout must leave nothing behind
  // that changes its result.
  EXPECT_EQ(code_of(wait_seek_landing_terminal(f.context, a, 20ms)), "playback_seek_terminal_timeout");
  std::thread closer([&] {
    // The pause makes it likely, not certain, that the main thread is already waiting. The
    // expected code is the same in either order.
    std::this_thread::sleep_for(20ms);
    {
      // Setting the flag under the mutex keeps it from slipping between the waiter's check and its
      // sleep, where the notification would be lost and the wait could last the full 60s.
      std::lock_guard lock(f.context.seek_landing_mutex);
      f.context.shutdown.store(true);
    }
    f.context.seek_landing_changed.notify_all();
  });
  // The timeout is far away: only the shutdown can end this wait.
  EXPECT_EQ(code_of(wait_seek_landing_terminal(f.context, a, 60s)), "playback_seek_cancelled");
  // The thread uses f by reference and must finish before f goes away; destroying a std::thread
  // that is still joinable also ends the process.
  closer.join();
}

}  // namespace
}  // namespace ovidra::coreovra
