#include "app/lazy_libraries.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace ovidra::app {
namespace {

// Nothing here may depend on static construction: a stub can be called before main.
[[noreturn]] void end_unloadable(const char* what, const char* name) {
  const char* reason = dlerror();
  std::fprintf(stderr, "[ovidra] %s %s: %s\n", what, name, reason ? reason : "");
  std::abort();
}

void* library_handle(std::uint16_t library) {
  std::atomic_ref<void*> handle(kLazyTable.handles[library]);
  if (void* open = handle.load(std::memory_order_acquire)) return open;
  // A second open of the same library only raises its reference count.
  void* opened = dlopen(kLazyTable.sonames[library], RTLD_NOW | RTLD_LOCAL);
  if (!opened) end_unloadable("无法加载动态库", kLazyTable.sonames[library]);
  handle.store(opened, std::memory_order_release);
  return opened;
}

}  // namespace
}  // namespace ovidra::app

extern "C" void* ovidra_lazy_bind(std::uint32_t index) {
  using ovidra::app::kLazyTable;
  const ovidra::app::LazySymbol& symbol = kLazyTable.symbols[index];
  void* address = dlsym(ovidra::app::library_handle(symbol.library), symbol.name);
  if (!address) ovidra::app::end_unloadable("动态库缺少函数", symbol.name);
  std::atomic_ref<void*>(kLazyTable.slots[index]).store(address, std::memory_order_release);
  return address;
}
