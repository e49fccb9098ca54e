// LibraryState: the library's own record of the work that runs, built once by the shell at start-up
// and handed to register_library_commands, register_match_commands and the start-up scan
// resumption, which keep it for the life of the program.
//   scrape_cancel  the scrapes' cancel flag (cancel_scrape_library sets it; copies share the flag,
//       so a scrape keeps its own handle after its command has answered);
//   scans_running, scrapes_running  shared sets of the source ids whose scan or scrape runs.
// Any thread.
#pragma once

#include <memory>

#include "common/runtime/shared_flag.h"
#include "library/scan/source_scan.h"

namespace ovidra::library {

struct LibraryState {
  runtime::SharedFlag scrape_cancel;
  ScanSet scans_running = std::make_shared<ScanSet::element_type>();
  ScanSet scrapes_running = std::make_shared<ScanSet::element_type>();
};

}  // namespace ovidra::library
