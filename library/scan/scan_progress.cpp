/*
 * Turns a source's id and name and one progress record into a JSON object and hands it to the
 * emitter under kScanProgressEvent.
 */
#include "library/scan/scan_progress.h"

#include "common/json/members.h"

namespace ovidra::library {

void emit_scan_progress(events::EventEmitter* events, const LibrarySource& source,
                        const LibraryScanProgress& progress) {
  if (events == nullptr) return;
  json::Value payload = json::Value::object();
  payload["sourceId"] = source.id;
  payload["sourceName"] = source.name;
  payload["state"] = progress.state;
  payload["directoriesVisited"] = progress.directories_visited;
  payload["directoriesQueued"] = progress.directories_queued;
  payload["mediaFound"] = progress.media_found;
  // Both optional fields are set in either case, so the payload has the same keys for each state.
  payload["currentDirectory"] = json::or_null(progress.current_directory);
  payload["message"] = json::or_null(progress.message);
  events->emit_all(kScanProgressEvent, payload);
}

}  // namespace ovidra::library
