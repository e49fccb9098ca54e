// Lazily loaded shared libraries: the resolver behind the stubs that ovidra_link_lazily
// (cmake/OvidraLazyLibraries.cmake) makes for an executable.
//
// Each function of a lazily linked library is a stub in the executable with a slot of its own. The
// first call of a stub comes here (through the stub's trampoline, which keeps the call's argument
// registers): the library is opened by its soname (once; later calls reuse the handle), the function
// is looked up, its address is stored in the slot, and the call continues into the library. Later
// calls jump through the slot directly.
//
// Threads: any thread may make a first call; two first calls at once both resolve and store the same
// address. Failures: a library that cannot be opened, or a function it lacks, ends the process with a
// message on standard error — the same outcome as the loader refusing to start the program.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovidra::app {

struct LazySymbol {
  const char* name;
  std::uint16_t library;  // index into LazyTable::sonames
};

// Made at build time, one per executable; the handles and slots start out null.
struct LazyTable {
  const char* const* sonames;
  void** handles;
  std::size_t library_count;
  const LazySymbol* symbols;
  void** slots;
  std::size_t symbol_count;
};

extern const LazyTable kLazyTable;

}  // namespace ovidra::app

// Called by the stubs' trampoline: the address of function `index`, stored in its slot.
extern "C" void* ovidra_lazy_bind(std::uint32_t index);
