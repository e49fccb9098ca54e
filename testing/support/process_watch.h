// Watching a helper process a test started indirectly (by pid, not as its child): whether it has
// ended, waiting up to about two seconds. A zombie counts as ended, since only init can still reap
// it. Linux (/proc); any thread.
#pragma once

#include <sys/types.h>

namespace ovidra::testing {

bool process_ended(pid_t pid);

}  // namespace ovidra::testing
