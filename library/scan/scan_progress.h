// The "library:scan-progress" event of a source scan: its payload and its one sender. A null
// emitter sends nothing (the all-sources scan); delivery failures are the emitter's. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/events/event_emitter.h"
#include "library/records/library_records.h"

namespace ovidra::library {

inline constexpr std::string_view kScanProgressEvent = "library:scan-progress";

struct LibraryScanProgress {
  std::string state;  // "running", "completed" or "error"
  std::uint64_t directories_visited = 0;
  std::uint64_t directories_queued = 0;
  std::uint64_t media_found = 0;
  std::optional<std::string> current_directory;
  std::optional<std::string> message;
};

void emit_scan_progress(events::EventEmitter* events, const LibrarySource& source, const LibraryScanProgress& progress);

}  // namespace ovidra::library
