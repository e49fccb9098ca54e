// What the test process holds in memory: its resident anonymous memory in KiB (RssAnon of
// /proc/self/status), -1 when that cannot be read. Linux; any thread.
#pragma once

namespace ovidra::testing {

long anonymous_kib();

}  // namespace ovidra::testing
