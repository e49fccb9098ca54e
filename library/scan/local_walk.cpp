/*
 * Finds the video files under a local root and builds and merges library entries, for cloud files
 * too. scan_local_source first walks the whole tree, gathering videos and the file names of each
 * folder, and only then matches sidecars, so a subtitle listed after its video is still found. The
 * caller turns each LocalMedia into a fresh entry with pending_local_entry, and merge_entry can
 * then fold that entry into a stored one.
 */
#include "library/scan/local_walk.h"

#include <algorithm>
#include <map>

#include "common/files/folder_walk.h"
#include "common/media/media_type.h"
#include "common/text/letter_case.h"
#include "common/text/utf8.h"
#include "library/names/release_name.h"
#include "library/nfo/nfo_reader.h"

namespace ovidra::library {
namespace {

namespace fs = std::filesystem;

CommandError scan_failed() { return error("local_scan_failed", "本地目录读取失败", true); }

// The extension (ASCII-lower-cased) of a final component; none for ".x", "..", no dot, bad UTF-8.
std::optional<std::string> lower_extension(std::string_view path) {
  const auto extension = media::extension_of_path(fs::path(std::string(path)));
  if (!extension || !text::is_valid_utf8(*extension)) return std::nullopt;
  return text::ascii_lower(*extension);
}

bool has_locked(const LibraryEntry& entry, std::string_view field) {
  const auto& locked = entry.metadata.locked_fields;
  return std::find(locked.begin(), locked.end(), field) != locked.end();
}

// The root gives its own name and a folder below it the path relative to the root: with root
// "/media/films", the folder "/media/films/A/B" gives "A/B" and the root gives "films". A root
// such as "/" has no final component and gets the fixed label.
std::string directory_text(const fs::path& root, const fs::path& folder) {
  if (folder == root) {
    const std::string name = root.filename().string();
    return name.empty() || !text::is_valid_utf8(name) ? "本地目录" : name;
  }
  std::string relative = text::lossy_utf8(folder.lexically_relative(root).generic_string());
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return relative;
}

LocalMedia local_media(const fs::path& root, const fs::path& video, const std::vector<std::string>& siblings) {
  LocalMedia media;
  const std::string name = video.filename().string();
  media.file_name = text::is_valid_utf8(name) ? name : "未命名文件";
  media.path = text::lossy_utf8(video.string());
  media.directory = directory_text(root, video.parent_path());
  std::error_code failure;
  const auto size = fs::file_size(video, failure);
  // A size that cannot be read becomes 0, so the video itself is still kept.
  media.size = failure ? 0 : size;
  media.sidecar_subtitles = find_sidecar_subtitles(media.path, siblings);
  media.sidecar_poster = find_local_sidecar_poster(media.path, siblings);
  media.nfo_path = find_local_nfo(media.path, siblings);
  return media;
}

// For the video stem "film", the siblings "film", "film.en" and "film-forced" belong but "film2"
// does not, so a film is not given the files of another whose name merely begins alike.
bool stem_belongs(std::string_view sibling_stem, std::string_view video_stem) {
  if (sibling_stem == video_stem) return true;
  if (!sibling_stem.starts_with(video_stem) || sibling_stem.size() == video_stem.size()) return false;
  // The tests above leave only a longer sibling stem, so this index is in range.
  const char next = sibling_stem[video_stem.size()];
  return next == '-' || next == '.';
}

}  // namespace

Outcome<LocalWalk> scan_local_source(const fs::path& root) {
  LocalWalk out;
  // One listing per folder: the walk's own entries give each video its siblings.
  std::map<fs::path, std::vector<std::string>> files_by_folder;
  std::vector<fs::path> videos;
  files::WalkOptions options;
  options.on_error = [&](const fs::path& folder, std::error_code) {
    out.skipped_folders.push_back(text::lossy_utf8(folder.string()));
    return files::WalkStep::kNext;
  };
  const std::error_code failure = files::walk_folder(
      root,
      [&](const files::WalkEntry& entry) {
        // Siblings are judged by target_status and videos by own_status, so an entry whose two
        // statuses differ can serve as a sidecar without being taken as a video.
        if (fs::is_regular_file(entry.target_status)) {
          files_by_folder[entry.path.parent_path()].push_back(text::lossy_utf8(entry.path.string()));
        }
        if (fs::is_regular_file(entry.own_status) && is_video_file_name(entry.path.filename().string())) {
          videos.push_back(entry.path);
        }
        return files::WalkStep::kNext;
      },
      options);
  if (failure) return scan_failed();
  out.media.reserve(videos.size());
  for (const fs::path& video : videos) {
    out.media.push_back(local_media(root, video, files_by_folder[video.parent_path()]));
  }
  return out;
}

bool is_video_file_name(std::string_view name) {
  const auto extension = lower_extension(name);
  return extension && media::is_video_extension(*extension);
}

std::vector<std::string> find_sidecar_subtitles(const std::string& video, const std::vector<std::string>& siblings) {
  const std::string stem = lowercase_stem(video);
  std::vector<std::string> found;
  for (const std::string& sibling : siblings) {
    const auto extension = lower_extension(sibling);
    if (!extension || (*extension != "srt" && *extension != "ass" && *extension != "ssa" && *extension != "vtt" &&
                       *extension != "sub")) {
      continue;
    }
    if (stem_belongs(lowercase_stem(sibling), stem)) found.push_back(sibling);
  }
  // Sorted, so the result does not depend on the order in which the folder was listed.
  std::sort(found.begin(), found.end());
  return found;
}

std::optional<std::string> find_local_sidecar_poster(const std::string& video,
                                                     const std::vector<std::string>& siblings) {
  // The lowest priority wins: with "film.jpg" (1), "poster.png" (2) and "film-poster.jpg" (0)
  // listed in that order for "film.mkv", the first is taken, the second passed over and the third
  // replaces the first.
  const std::string stem = lowercase_stem(video);
  std::optional<std::string> best;
  int best_priority = 3;
  for (const std::string& sibling : siblings) {
    const auto extension = lower_extension(sibling);
    if (!extension || (*extension != "jpg" && *extension != "jpeg" && *extension != "png" && *extension != "webp")) {
      continue;
    }
    const std::string image = lowercase_stem(sibling);
    int priority = 3;
    if (image == stem + "-poster") {
      priority = 0;
    } else if (image == stem) {
      priority = 1;
    } else if (image == "poster" || image == "folder") {
      priority = 2;
    }
    // Strictly less, so the image listed earlier wins a tie, and one that matches no rule stays at
    // 3 and is not chosen.
    if (priority < best_priority) {
      best_priority = priority;
      best = sibling;
    }
  }
  return best;
}

std::optional<std::string> find_local_nfo(const std::string& video, const std::vector<std::string>& siblings) {
  const std::string stem = lowercase_stem(video);
  for (const std::string& sibling : siblings) {
    const auto extension = lower_extension(sibling);
    if (!extension || *extension != "nfo") continue;
    const std::string nfo = lowercase_stem(sibling);
    // Unlike posters, these names are not ranked: the first match in listing order is returned.
    if (nfo == stem || nfo == "tvshow" || nfo == "movie") return sibling;
  }
  return std::nullopt;
}

LibraryEntry pending_entry(const LibrarySource& source, const FoundFile& file) {
  LibraryEntry entry;
  entry.id = file.id;
  entry.file_name = file.file_name;
  entry.title = file.file_name;
  entry.source_id = source.id;
  entry.source_type = source.source_type;
  entry.source_path = file.source_path;
  entry.directory = file.directory;
  entry.size = file.size;
  entry.pick_code = file.pick_code;
  entry.cloud_parent_id = file.cloud_parent_id;
  entry.thumbnail = file.thumbnail;
  entry.metadata = infer_media_metadata(file.file_name, file.directory);
  entry.scrape_state = std::string(kScrapePending);
  entry.added_at = now();
  return entry;
}

LibraryEntry pending_local_entry(const LibrarySource& source, const LocalMedia& media) {
  // The id is built from the path, so a file found under another path gets another id. The three
  // empty values are the pick code, cloud parent id and thumbnail.
  LibraryEntry entry = pending_entry(
      source, {source.id + "|" + media.path, media.file_name, media.path, media.directory, media.size, {}, {}, {}});
  entry.metadata.sidecar_subtitles = media.sidecar_subtitles;
  entry.metadata.sidecar_poster = media.sidecar_poster;
  entry.metadata.nfo_path = media.nfo_path;
  if (media.sidecar_poster) {
    entry.poster_url = media.sidecar_poster;
    // merge_entry looks for this lock on the stored entry before it lets a sidecar poster replace
    // poster_url.
    entry.metadata.locked_fields.push_back("poster");
  }
  if (media.nfo_path) {
    // An NFO that cannot be read leaves the entry as the file name made it.
    const auto nfo = read_nfo(*media.nfo_path);
    if (const auto* read = std::get_if<NfoMetadata>(&nfo)) apply_nfo_metadata(entry, *read);
  }
  return entry;
}

LibraryEntry merge_entry(const std::optional<LibraryEntry>& stored, LibraryEntry fresh) {
  if (!stored) return fresh;
  // Starts from the stored entry and overwrites chosen fields, so one not named below, such as
  // title, scrape_state or added_at, keeps its stored value. A field added to LibraryEntry stays
  // as stored across rescans unless it is assigned here.
  LibraryEntry merged = *stored;
  // The stored entry may have been matched by path under a different id; the merged one takes the
  // fresh id.
  merged.id = std::move(fresh.id);
  merged.file_name = std::move(fresh.file_name);
  merged.source_id = std::move(fresh.source_id);
  merged.source_type = std::move(fresh.source_type);
  merged.source_path = std::move(fresh.source_path);
  merged.directory = std::move(fresh.directory);
  merged.size = fresh.size;
  merged.pick_code = std::move(fresh.pick_code);
  merged.cloud_parent_id = std::move(fresh.cloud_parent_id);
  merged.thumbnail = std::move(fresh.thumbnail);
  LibraryMetadata& metadata = merged.metadata;
  if (!has_locked(*stored, "technical")) metadata.technical = fresh.metadata.technical;
  if (!has_locked(*stored, "mediaRole")) metadata.media_role = fresh.metadata.media_role;
  if (!has_locked(*stored, "extraType")) metadata.extra_type = fresh.metadata.extra_type;
  // An empty fresh list does not wipe the stored one; the poster and NFO path below follow the
  // same rule.
  if (!fresh.metadata.sidecar_subtitles.empty()) metadata.sidecar_subtitles = fresh.metadata.sidecar_subtitles;
  if (fresh.metadata.sidecar_poster) {
    metadata.sidecar_poster = fresh.metadata.sidecar_poster;
    if (has_locked(*stored, "poster")) merged.poster_url = fresh.metadata.sidecar_poster;
  }
  if (fresh.metadata.nfo_path) metadata.nfo_path = fresh.metadata.nfo_path;
  return merged;
}

}  // namespace ovidra::library
