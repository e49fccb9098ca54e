// Refreshing a cloud source's playback lease while it plays.
//
// After repeated read errors the core's read thread asks the host for a fresh open context of
// the source it reads. A cloud session answers with the LeaseRefresh its open installed: the
// source resolved afresh (its cached sources dropped first), as a new lease with a higher URL
// generation and the new request headers. The core accepts it when it names the same file (the
// pick code as content identity, the same kind of source): it puts the headers on its connection
// and, when the URL changed (an expired signed address renewed), moves its direct-read input to
// the new URL at the byte it reads. A changed URL it cannot follow (a segmented stream) makes
// the core ask for a reopen.
//
// The refresh runs on the core's read thread and may wait for the network; it must not throw
// (a failure answers "no context"). The last candidate's texts are kept until the next refresh,
// because the core reads them after the callback returned. register_lease_refresh binds the
// core's optional registration entry point; a core without it plays on without refreshes.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "host/cloud_open_context.h"
#include "host/core_session.h"

namespace ovidra::coreovra {

using LeaseRefresh = std::function<std::optional<PreparedOpenContext>(const FfiOpenContext& current)>;

struct CloudLeaseRefresh {
  LeaseRefresh refresh;
  std::mutex mutex;
  std::optional<PreparedOpenContext> last;  // under mutex
};

// Installs `refresh` on the session (before its open) and registers the core callback; false
// when the core has no such callback.
bool register_lease_refresh(CoreSession& session, LeaseRefresh refresh);

}  // namespace ovidra::coreovra
