/*
 * Writes out buffered output and then ends the process at once, skipping normal exit handling.
 */
#include "app/process_end.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OVIDRA_LEAK_CHECK_AT_END 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define OVIDRA_LEAK_CHECK_AT_END 1
#endif

#ifdef OVIDRA_LEAK_CHECK_AT_END
#include <sanitizer/lsan_interface.h>
#endif

namespace ovidra::app {

void end_process(int code) {
  // The flushes must come first, as _Exit is not bound to write out buffered data.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
#ifdef OVIDRA_LEAK_CHECK_AT_END
  __lsan_do_leak_check();
#endif
  std::_Exit(code);
}

}  // namespace ovidra::app
