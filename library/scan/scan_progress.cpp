#include "library/scan/scan_progress.h"

namespace ovidra::library {

void emit_scan_progress(events::EventEmitter* events, const LibrarySource& source,
                        const LibraryScanProgress& progress) {
  if (events == nullptr) return;
  const auto text = [](const std::optional<std::string>& value) {
    return value ? json::Value(*value) : json::Value(nullptr);
  };
  json::Value payload = json::Value::object();
  payload["sourceId"] = source.id;
  payload["sourceName"] = source.name;
  payload["state"] = progress.state;
  payload["directoriesVisited"] = progress.directories_visited;
  payload["directoriesQueued"] = progress.directories_queued;
  payload["mediaFound"] = progress.media_found;
  payload["currentDirectory"] = text(progress.current_directory);
  payload["message"] = text(progress.message);
  events->emit_all(kScanProgressEvent, payload);
}

}  // namespace ovidra::library
