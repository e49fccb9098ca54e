// The seek-landing receipts a core session has been told of, keyed by the whole identity of
// the seek they settle. Kept in the session's CoreCallbackContext under its seek-landing lock.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/include/ovidra_core.h"

namespace ovidra::coreovra {

// One admitted seek: transaction id, operation id, seek generation and epoch, compared whole.
struct SeekOperationKey {
  std::uint64_t transaction_id = 0;
  std::uint64_t operation_id = 0;
  std::uint64_t seek_generation = 0;
  std::int64_t seek_epoch = 0;

  auto operator<=>(const SeekOperationKey&) const = default;
};

struct SeekLanding {
  std::map<SeekOperationKey, FfiSeekLandingTerminalReceiptV1> receipts;
  // A receipt that broke the protocol fails the seek it names, and only that one.
  std::map<SeekOperationKey, std::string> protocol_errors;
  // A NULL receipt names no seek: it fails whichever seek waits.
  std::optional<std::string> unkeyed_protocol_error;
};

}  // namespace ovidra::coreovra
