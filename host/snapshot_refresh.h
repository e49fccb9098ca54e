// refresh_snapshot: fills a window's PlaybackCoreSnapshot from its session — the core's getters,
// the callback context's groups, the timing marks and the quality gate. The caller holds the
// window's CoreInner lock; without a session the snapshot stays as it is. A group whose lock is
// broken keeps (status) or nulls (quality, media path, last event) its keys; broken timing gives
// the gate's "collecting" with no checks. A fixed number of core calls; the large disc record is
// read into heap storage.
#pragma once

#include <string_view>

#include "host/playback_state.h"

namespace ovidra::coreovra {

void refresh_snapshot(CoreInner& inner);

// The core's state number as the page's word ("unknown" outside 0 .. 7).
std::string_view player_state_name(std::int64_t state);

// An http or https address (common/url/web_url.h).
bool is_remote_media(std::string_view path);

}  // namespace ovidra::coreovra
