// The music library's records and their JSON forms.
//
// The file records (TrackRow, MusicFolder, MusicScanRoot, MusicScanCheckpoint, FeaturedState) are
// written with every key present (absent values as null) in a fixed key order and read back
// strictly: a missing required key, a value of the wrong type or width, or a key given twice is a
// RecordError; unknown keys are skipped. The reply records (AlbumRow, ArtistRow, the library
// state, progress and views) are only written. Layouts (pretty for files, compact for replies) are
// the JSON writer's (common/json/writer.h). Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "common/json/value.h"

namespace ovidra::music {

inline constexpr std::string_view kCloudSource = "cloud115";
inline constexpr std::string_view kLocalSource = "local";

// The sourceType of a track or folder stored without one.
std::string default_source_type();

class RecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TrackRow {
  std::string file_id;
  std::string pick_code;
  std::string name;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> cover;
  std::optional<std::string> album_cover;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> format;
  std::optional<std::uint32_t> track_no;
  std::string state;
  std::uint64_t size = 0;
  std::optional<std::string> artist_display;
  std::optional<std::string> parent_id;
  std::optional<std::string> path;
  std::string source_type = default_source_type();
  std::optional<std::string> source_id;
  std::optional<std::string> updated_at;
  std::optional<std::string> artist_image;
  std::optional<std::string> lyric;
  std::optional<std::string> lyric_source;

  bool operator==(const TrackRow&) const = default;
};

struct MusicFolder {
  std::string cid;
  std::string label;
  std::string source_type = default_source_type();
  std::optional<std::string> root;
  std::optional<std::uint64_t> added_at;  // milliseconds since 1970

  bool operator==(const MusicFolder&) const = default;
};

struct CloudScanRoot {
  std::optional<std::string> parent_id;  // none: the drive's top folder
  std::string label;
  std::optional<std::string> source_id;
  bool operator==(const CloudScanRoot&) const = default;
};

struct LocalScanRoot {
  std::string root;
  std::string current;
  std::string label;
  std::string source_id;
  bool operator==(const LocalScanRoot&) const = default;
};

using MusicScanRoot = std::variant<CloudScanRoot, LocalScanRoot>;

struct MusicScanCheckpoint {
  std::optional<std::string> source_filter;
  std::vector<MusicScanRoot> roots;
  std::vector<MusicScanRoot> queue;
  std::vector<std::string> visited;
  std::vector<TrackRow> tracks;
  std::uint64_t directories = 0;
  std::string current_label;
  // Local subfolders that could not be listed: a resumed scan keeps their tracks and names them too.
  std::vector<std::string> skipped;
  bool operator==(const MusicScanCheckpoint&) const = default;
};

struct FeaturedState {
  std::vector<std::int64_t> album_ids;
  std::vector<std::string> track_ids;
  std::vector<std::int64_t> album_order_ids;
  std::vector<std::int64_t> artist_order_ids;
  bool operator==(const FeaturedState&) const = default;
};

struct AlbumRow {
  std::int64_t id = 0;
  std::string title;
  std::optional<std::string> artist;
  std::optional<std::int64_t> artist_id;
  std::optional<std::string> cover;
  std::optional<std::int32_t> year;
  std::optional<std::string> fallback_cover;
  std::uint64_t track_count = 0;
  bool operator==(const AlbumRow&) const = default;
};

struct ArtistRow {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> image;
  std::optional<std::string> fallback_cover;
  std::uint64_t track_count = 0;
  std::uint64_t album_count = 0;
  bool operator==(const ArtistRow&) const = default;
};

struct MusicScanProgress {
  std::string phase;
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  std::string label;
};

struct MusicLibraryStats {
  std::uint64_t pending = 0;
  std::uint64_t tagged = 0;
  std::uint64_t fingerprinting = 0;
  std::uint64_t enriched = 0;
  std::uint64_t unmatched = 0;
  std::uint64_t total = 0;
};

struct MusicLibraryState {
  std::vector<MusicFolder> folders;
  MusicLibraryStats stats;
  std::optional<MusicScanProgress> scan_resume;
};

struct MusicFeaturedView {
  std::vector<AlbumRow> albums;
  std::vector<TrackRow> tracks;
};

struct MusicScanSummary {
  std::uint64_t added = 0;
  std::uint64_t tagged = 0;
  std::uint64_t unmatched = 0;
  std::uint64_t removed = 0;
  bool cancelled = false;
  // Local subfolders that could not be listed and were left out of the scan.
  std::vector<std::string> skipped;
};

inline constexpr std::string_view kBaseDir = "115 云端音乐库";

json::Value to_json(const TrackRow& track);
json::Value to_json(const MusicFolder& folder);
json::Value to_json(const MusicScanRoot& root);
json::Value to_json(const MusicScanCheckpoint& checkpoint);
json::Value to_json(const FeaturedState& featured);
json::Value to_json(const AlbumRow& album);
json::Value to_json(const ArtistRow& artist);
json::Value to_json(const MusicScanProgress& progress);
json::Value to_json(const MusicLibraryState& state);
json::Value to_json(const MusicFeaturedView& view);
json::Value to_json(const MusicScanSummary& summary);

template <class T>
json::Value list_json(const std::vector<T>& rows) {
  json::Value list = json::Value::array();
  for (const T& row : rows) list.push_back(to_json(row));
  return list;
}

// Readers; each throws RecordError for a value that does not read.
TrackRow track_from_json(const json::Value& value);
MusicFolder folder_from_json(const json::Value& value);
MusicScanRoot scan_root_from_json(const json::Value& value);
MusicScanCheckpoint checkpoint_from_json(const json::Value& value);
FeaturedState featured_from_json(const json::Value& value);
std::vector<TrackRow> tracks_from_json(const json::Value& value);
std::vector<MusicFolder> folders_from_json(const json::Value& value);

}  // namespace ovidra::music
