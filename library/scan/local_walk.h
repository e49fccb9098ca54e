// The local half of a source scan: the folder walk, the sidecar files of each video, new entries
// for found files, and the merge of a rescanned entry into the stored one.
//
// The walk (files::walk_folder) goes depth first without following symbolic links and takes
// regular files whose extension media::is_video_extension accepts. Each folder is listed once: the
// sidecars of all videos in it (subtitles, poster, NFO) come from that one listing, and a readable
// NFO beside a new file fills and locks its entry (nfo_reader.h). The root must list, else the
// walk fails with local_scan_failed; a subfolder that cannot be listed is skipped and named in
// `skipped_folders`, so one unreadable folder does not cost the whole source. Nothing here writes
// a file or emits an event. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library/records/library_records.h"

namespace ovidra::library {

struct LocalMedia {
  std::string file_name;
  std::string path;
  std::string directory;
  std::vector<std::string> sidecar_subtitles;
  std::optional<std::string> sidecar_poster;
  std::optional<std::string> nfo_path;
  std::uint64_t size = 0;
};

struct LocalWalk {
  std::vector<LocalMedia> media;
  std::vector<std::string> skipped_folders;  // full paths, walk order
};

Outcome<LocalWalk> scan_local_source(const std::filesystem::path& root);

// A name with an extension that media::is_video_extension accepts (the rule of both walks).
bool is_video_file_name(std::string_view name);

// Sidecar rules over a folder's file names (full paths of regular files, listing order).
std::vector<std::string> find_sidecar_subtitles(const std::string& video, const std::vector<std::string>& siblings);
std::optional<std::string> find_local_sidecar_poster(const std::string& video,
                                                     const std::vector<std::string>& siblings);
std::optional<std::string> find_local_nfo(const std::string& video, const std::vector<std::string>& siblings);

// The new entry of a cloud or local file: title = file name, "pending", metadata inferred.
struct FoundFile {
  std::string id;
  std::string file_name;
  std::string source_path;
  std::string directory;
  std::optional<std::uint64_t> size;
  std::optional<std::string> pick_code;
  std::optional<std::string> cloud_parent_id;
  std::optional<std::string> thumbnail;
};
LibraryEntry pending_entry(const LibrarySource& source, const FoundFile& file);
LibraryEntry pending_local_entry(const LibrarySource& source, const LocalMedia& media);

// A rescan keeps the stored match, edits and locks and refreshes the file facts. The user's
// locks on "mediaRole", "extraType" and "technical" keep those stored values too.
LibraryEntry merge_entry(const std::optional<LibraryEntry>& stored, LibraryEntry fresh);

}  // namespace ovidra::library
