// A loadable module with a small thread-local block: each thread that calls in keeps a heap block
// that only its thread-local variable points to.
#include <cstdlib>

namespace {
thread_local void* t_kept = nullptr;
}

extern "C" __attribute__((visibility("default"))) void ovidra_test_keep_block() {
  if (t_kept == nullptr) t_kept = std::malloc(64);
}
