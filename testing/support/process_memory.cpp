/*
 * Finds the line by its prefix; std::stol skips the blanks after it and stops before the unit.
 */
#include "testing/support/process_memory.h"

#include <fstream>
#include <string>

namespace ovidra::testing {

long anonymous_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
  }
  return -1;
}

}  // namespace ovidra::testing
