/*
 * Serves the sorted tracks and their search texts from a single process-wide slot. A matching
 * folder and version return the shared listing; otherwise the index is read and prepared outside
 * the lock and then replaces the slot.
 */
#include "music/track_listing.h"

#include <mutex>

#include "common/text/letter_case.h"
#include "music/identity.h"

namespace ovidra::music {
namespace {

struct Kept {
  std::filesystem::path data_folder;
  IndexVersion version;
  std::shared_ptr<const TrackListing> listing;
};

std::mutex kept_mutex;
Kept kept;

std::shared_ptr<const TrackListing> prepare(std::vector<TrackRow> tracks) {
  auto listing = std::make_shared<TrackListing>();
  // Sorted before the texts are built, so that texts[i] belongs to tracks[i].
  sort_tracks(tracks);
  listing->texts.reserve(tracks.size());
  const auto lower = [](const std::optional<std::string>& text) {
    return text ? text::to_lower(*text) : std::string();
  };
  for (const auto& track : tracks) {
    listing->texts.push_back({text::to_lower(track.name), lower(track.title), lower(track.artist), lower(track.album)});
  }
  listing->tracks = std::move(tracks);
  return listing;
}

}  // namespace

Outcome<std::shared_ptr<const TrackListing>> track_listing(const std::filesystem::path& data_folder) {
  const IndexVersion version = tracks_version(data_folder);
  {
    std::lock_guard lock(kept_mutex);
    if (kept.listing && kept.data_folder == data_folder && kept.version == version) return kept.listing;
  }
  auto read = read_tracks(data_folder);
  if (const auto* error = error_of(read)) return *error;
  auto listing = prepare(std::get<std::vector<TrackRow>>(std::move(read)));
  // Two callers may both have rebuilt; the last to finish fills the slot, and listings already
  // handed out live on through their shared pointers.
  std::lock_guard lock(kept_mutex);
  kept = Kept{data_folder, version, listing};
  return listing;
}

}  // namespace ovidra::music
