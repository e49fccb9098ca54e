// The music scan: walks the configured music folders breadth-first into the track index.
//
// One scan runs at a time (the caller holds the scan-running flag). A scan with a cloud root holds
// the cloud client's walk lock (Cloud115State::scan_lock) from its first listing to its last, so
// it never overlaps the film library's cloud walk. Each directory taken from the queue emits
// "music://scan-progress" ("collect"); the end emits "done" or "cancelled". The cancel flag is read
// at directory boundaries; the 2,000-directory and 50,000-track limits end the scan like a cancel.
// A checkpoint is written at the start, after a directory when a second has passed, and when the
// queue runs empty; a scan that fails leaves it for the next scan to resume, a scan that ends
// deletes it. A resumed scan lists again, first, the local directories it had listed that changed
// since the checkpoint was written (or are gone), dropping the tracks it held from them. Local directories are visited once per real directory (a symbolic-link loop does not
// multiply them); a local subfolder that cannot be listed is skipped and named in the summary, and
// the tracks indexed under it stay.
// Local files' tags replace what their names gave and embedded covers are kept (audio_tags.h,
// embedded_covers.h).
// The stored tracks are re-read under the tracks lock for the final merge, so edits made while the
// scan ran survive in the fields a rescan keeps. Blocking; task threads.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cloud/cloud_state.h"
#include "common/events/event_emitter.h"
#include "common/runtime/clock.h"
#include "common/runtime/shared_flag.h"
#include "music/storage.h"

namespace ovidra::music {

inline constexpr std::uint64_t kDirectoryLimit = 2000;
inline constexpr std::size_t kTrackLimit = 50'000;
inline constexpr std::string_view kScanProgressEvent = "music://scan-progress";

struct ScanContext {
  std::filesystem::path data_folder;
  events::EventEmitter& events;
  runtime::SharedFlag cancel;
  cloud115::Cloud115State* cloud = nullptr;  // null: cloud roots fail with the client's state error
  const runtime::Clock& clock = runtime::system_clock();
};

Outcome<MusicScanSummary> scan_library(const ScanContext& context, const std::optional<std::string>& source_filter);

// Carries the user's edits from stored tracks onto their rescanned namesakes.
void preserve_track_metadata(std::vector<TrackRow>& fresh, const std::vector<TrackRow>& old);
// The fresh tracks, then every old track not among them.
std::vector<TrackRow> merge_cancelled_tracks(std::vector<TrackRow> fresh, const std::vector<TrackRow>& old);
bool scan_checkpoint_matches(const MusicScanCheckpoint& checkpoint, const std::optional<std::string>& filter,
                             const std::vector<MusicScanRoot>& roots);

}  // namespace ovidra::music
