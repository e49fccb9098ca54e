/*
 * Runs one user-requested rematch from checking the request to storing the result. The settings
 * and the match name are checked first, then the entry is copied out, its file renamed if asked,
 * TMDB queried, and the outcome written to the entry and its source. The rename and the query each
 * work from copies taken earlier, so the later store sessions find the entry again by id, and the
 * last one also by path. A failed lookup does not end the run at once: its error is held back
 * until the restored entry is stored.
 */
#include "library/scrape/rematch.h"

#include <algorithm>

#include "common/files/file_name.h"
#include "common/media/media_type.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"
#include "library/names/release_name.h"
#include "library/scrape/apply_match.h"
#include "library/tmdb/tmdb_match.h"
#include "library/tmdb/tmdb_scoring.h"

namespace ovidra::library {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRematchEvent = "library:rematch-progress";

// Sends one progress event, or nothing when the context has no emitter. Steps count from 1 to 4
// against a fixed total of 4, and the closing "error" and "completed" states both carry step 4.
void emit(const RematchContext& context, const std::string& entry_id, std::string_view state, int step,
          std::string_view message) {
  if (context.events == nullptr) return;
  json::Value payload = json::Value::object();
  payload["entryId"] = entry_id;
  payload["state"] = std::string(state);
  payload["step"] = step;
  payload["totalSteps"] = 4;
  payload["message"] = std::string(message);
  context.events->emit_all(kRematchEvent, payload);
}

// The name and path faults found here share one code and are not retryable, so only the message
// tells them apart.
CommandError invalid_name(std::string_view message) { return error("library_file_rename_invalid", message, false); }

// The media file keeps a video extension, or the scan would no longer see it and drop the entry:
// a name giving its own video extension stays; any other ("The.Movie.2019", "Movie.", "a.txt")
// gets the old extension added.
std::string with_media_extension(std::string name, std::string_view old_name) {
  // With the old name "a.mkv", "The.Movie.2019" gives the extension "2019", which is no video
  // extension, so the result is "The.Movie.2019.mkv". An old name without an extension adds
  // nothing.
  const auto given = media::extension_of_path(fs::path(name));
  if (given && media::is_video_extension(*given)) return name;
  const auto kept = media::extension_of_path(fs::path(old_name));
  if (kept && !kept->empty()) name += "." + *kept;
  return name;
}

// Turns the user's text into the final file name or a rename error. A missing value is treated
// like a blank one, and both are refused.
Outcome<std::string> new_file_name(const std::optional<std::string>& given, const std::string& old_name) {
  std::string name(text::trim(given.value_or("")));
  if (name.empty()) return invalid_name("请输入有效的原始文件名");
  // The name is later joined to the file's folder, so a separator or a dot name would move the
  // file elsewhere, and a leading slash would replace the folder altogether.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "." || name == "..") {
    return invalid_name("文件名不能包含路径分隔符");
  }
  // The extension is added before the fault check, so the length and characters are judged on the
  // name the file will really get.
  name = with_media_extension(std::move(name), old_name);
  switch (files::file_name_fault(name)) {
    case files::FileNameFault::kControlCharacter:
      return invalid_name("文件名不能包含换行等控制字符");
    case files::FileNameFault::kMisleadingCharacter:
      return invalid_name("文件名不能包含改变文字方向的控制字符或 Unicode 非字符");
    case files::FileNameFault::kTooLong:
      return invalid_name("文件名过长，请换一个短一些的名称");
    case files::FileNameFault::kNone:
      break;
  }
  return name;
}

std::string cloud_file_id(const std::string& source_path) {
  constexpr std::string_view kPrefix = "cloud://";
  return source_path.starts_with(kPrefix) ? source_path.substr(kPrefix.size()) : std::string();
}

// The file under its new name: the new source path, or the rename's error.
Outcome<std::string> rename_media(const RematchContext& context, const LibraryEntry& entry, const std::string& name) {
  if (entry.source_type == kSourceCloud) {
    if (!context.cloud_rename) return error("library_not_available", "云盘功能暂不可用", false);
    if (auto failure = context.cloud_rename(cloud_file_id(entry.source_path), name, entry.cloud_parent_id)) {
      return *failure;
    }
    // A cloud path holds the file's id and not its name, so it stays the same after the rename.
    return entry.source_path;
  }
  // Only absolute local paths are accepted; a relative one would depend on the process's working
  // folder.
  if (entry.source_path.empty() || !entry.source_path.starts_with('/')) {
    return invalid_name("找不到本地文件路径，无法重命名");
  }
  const fs::path from = entry.source_path;
  // Refuses paths that name no file in a folder: "/" is its own parent, and "/m/" has no file name
  // part.
  if (!from.has_parent_path() || from.parent_path() == from || !from.has_filename()) {
    return invalid_name("无法确定本地文件所在目录");
  }
  // The file stays in its folder: "/m/a.mkv" renamed to "b.mkv" becomes "/m/b.mkv". This relies on
  // new_file_name having refused separators.
  const fs::path target = from.parent_path() / name;
  std::error_code failure;
  // The status is read without following links, so a dangling symlink also occupies the name. A
  // status that cannot be read is not "not found" either and counts as taken.
  const bool taken = fs::symlink_status(target, failure).type() != fs::file_type::not_found;
  // The paths are compared in normal form so that the file itself is not taken for a foreign file
  // when the name is unchanged.
  if (target.lexically_normal() != from.lexically_normal() && taken) {
    return error("library_file_rename_conflict", "目标文件名已经存在，请换一个名称", false);
  }
  if (!rename_no_replace(from, target)) {
    // Another process can create the target between the check above and the rename; EEXIST then
    // gives the same conflict error. errno has to be read before another call can change it.
    if (errno == EEXIST) return error("library_file_rename_conflict", "目标文件名已经存在，请换一个名称", false);
    return error("library_file_rename_failed", "本地文件重命名失败，请检查文件是否被占用", true);
  }
  return text::lossy_utf8(target.string());
}

// Puts the old name back after a failed store step. The results are dropped because the caller
// already has the store error to report. The cloud file is addressed by its id, the local one by
// its new path.
void undo_rename(const RematchContext& context, const LibraryEntry& before, const std::string& new_path) {
  if (before.source_type == kSourceCloud) {
    if (context.cloud_rename) {
      (void)context.cloud_rename(cloud_file_id(before.source_path), before.file_name, before.cloud_parent_id);
    }
    return;
  }
  (void)rename_no_replace(new_path, before.source_path);
}

// Stores the new name; on failure the file is renamed back.
Outcome<LibraryEntry> rename_entry(const RematchContext& context, const LibraryEntry& before,
                                   const std::optional<std::string>& given) {
  // The steps run in the order check, rename, store, record. A failure in the first two returns
  // before the store is touched, so there is nothing to undo.
  auto name = new_file_name(given, before.file_name);
  if (auto* failure = std::get_if<CommandError>(&name)) return *failure;
  auto renamed = rename_media(context, before, std::get<std::string>(name));
  if (auto* failure = std::get_if<CommandError>(&renamed)) return *failure;
  const std::string& new_path = std::get<std::string>(renamed);

  LibraryEntry after;
  // Empty means the new name was stored. A failed read, a missing entry and a failed write all set
  // it and lead to the same undo below.
  std::optional<CommandError> stored;
  {
    // The session lives in its own block so that it has ended before undo_rename touches the disk
    // or the cloud again.
    LibraryStore session(context.store);
    auto entries = session.read_entries();
    if (auto* failure = std::get_if<CommandError>(&entries)) {
      stored = *failure;
    } else if (LibraryEntry* entry = find_entry(std::get<0>(entries), before.id)) {
      entry->file_name = std::get<std::string>(name);
      // The path changes together with the name; for a cloud entry new_path is the old path again.
      entry->source_path = new_path;
      stored = session.write_entries(std::get<0>(entries));
      // Copied from the entry as just read, so edits made since `before` was taken are included.
      // It is used only if the write succeeded.
      after = *entry;
    } else {
      stored = error("library_entry_missing", "找不到要重新匹配的文件", false);
    }
  }
  if (stored) {
    undo_rename(context, before, new_path);
    return *stored;
  }

  LibraryRenameOperation record;
  // The old names come from `before` and the new ones from `after`, so the record describes the
  // rename as it was stored.
  record.id = library_rename_operation_id(before.id, before.file_name, after.file_name);
  record.entry_id = before.id;
  record.source_id = after.source_id;
  record.source_type = before.source_type;
  record.old_file_name = before.file_name;
  record.new_file_name = after.file_name;
  record.old_source_path = before.source_path;
  record.new_source_path = after.source_path;
  record.cloud_parent_id = after.cloud_parent_id;
  record.created_at = now();
  auto appended = append_library_rename_operation(context.store.data_folder, std::move(record));
  if (auto* failure = std::get_if<CommandError>(&appended)) return *failure;
  return after;
}

// Gives a series name without a TV hint a season and episode marker: "权力的游戏" is searched as "权力的游戏
// S01E01". Names with a hint, and entries of another or no kind, are searched unchanged.
std::string search_text(const LibraryEntry& copy, const std::string& match_name) {
  const bool series = copy.kind && copy.kind->find("电视") != std::string::npos;
  if (series && !parse_media_name(match_name).tv_hint) return match_name + " S01E01";
  return match_name;
}

// A TMDB id of 1 or more fetches that title directly and skips the search; a missing, zero or
// negative id falls back to searching by name.
MatchOutcome look_up(const RematchContext& context, const TmdbSettings& settings, const LibraryEntry& copy,
                     const RematchRequest& request, const std::string& match_name) {
  if (request.tmdb_id && *request.tmdb_id >= 1) {
    std::optional<std::string> type = request.tmdb_kind ? tmdb_media_type(*request.tmdb_kind) : std::nullopt;
    // Without a usable requested kind, the entry's own kind decides: one containing "电视" gives
    // "tv", anything else, including no kind, gives "movie".
    if (!type) type = copy.kind && copy.kind->find("电视") != std::string::npos ? "tv" : "movie";
    auto detail = fetch_tmdb_detail(context.tmdb, settings, *type, *request.tmdb_id);
    if (auto* failure = std::get_if<CommandError>(&detail)) return *failure;
    return std::get<TmdbMatch>(std::move(detail));
  }
  // The cache lives for this one call, so a repeated rematch does not reuse the queries of an
  // earlier one.
  TmdbQueryCache cache;
  return find_tmdb_match(context.tmdb, settings, search_text(copy, match_name), cache);
}

}  // namespace

// Puts the earlier entry back but takes file name, path and match name from the entry as it
// stands, because a completed rename must outlive the failed lookup. The id also comes from
// `previous`, so a caller that needs the current id has to restore it.
void preserve_library_entry_after_failed_rematch(const LibraryEntry& previous, LibraryEntry& current) {
  LibraryEntry kept = previous;
  kept.file_name = current.file_name;
  kept.source_path = current.source_path;
  kept.match_name = current.match_name;
  current = std::move(kept);
}

Outcome<LibrarySnapshot> rematch_library_entry(const RematchContext& context, const RematchRequest& request) {
  emit(context, request.entry_id, "running", 1, "正在准备文件和匹配请求");
  auto read = LibraryStore(context.store).read_settings();
  if (auto* failure = std::get_if<CommandError>(&read)) return *failure;
  const TmdbSettings settings = std::get<TmdbSettings>(read);
  // TMDB readiness and the match name are checked before the rename, so a request that cannot be
  // looked up leaves the file's name alone.
  if (!tmdb_ready(settings)) return tmdb_not_ready();
  const std::string match_name(text::trim(request.match_name));
  if (match_name.empty()) return error("library_match_name_empty", "请输入匹配名称", false);

  // A copy, because pointers into the entry list end with this session. It is also the state that
  // a failed lookup restores.
  LibraryEntry previous;
  {
    LibraryStore session(context.store);
    auto entries = session.read_entries();
    if (auto* failure = std::get_if<CommandError>(&entries)) return *failure;
    const LibraryEntry* entry = find_entry(std::get<0>(entries), request.entry_id);
    if (entry == nullptr) return error("library_entry_missing", "找不到要重新匹配的文件", false);
    previous = *entry;
  }

  emit(context, request.entry_id, "running", 2,
       request.rename_original ? "正在修改原始文件名" : "正在更新影库匹配名称");
  LibraryEntry current = previous;
  if (request.rename_original) {
    auto renamed = rename_entry(context, previous, request.file_name);
    if (auto* failure = std::get_if<CommandError>(&renamed)) return *failure;
    current = std::get<LibraryEntry>(std::move(renamed));
  }

  // The requested match name is set on this copy only; the stored entry gets it further down, and
  // only when the lookup succeeds.
  LibraryEntry copy = current;
  copy.match_name = match_name;
  emit(context, request.entry_id, "running", 3, "正在查询 TMDB 影片信息");
  const MatchOutcome outcome = look_up(context, settings, copy, request, match_name);
  std::optional<std::string> episode_title;
  EpisodeCache episodes;
  if (const auto* match = std::get_if<TmdbMatch>(&outcome)) {
    // Uses the file name after the rename, so correcting the episode number in the file name also
    // corrects the title fetched here.
    episode_title = episode_title_for(context.tmdb, *match, settings, copy.file_name, episodes);
  }

  // Set when the lookup gave no match. The function goes on to store the entry and returns this
  // error only at the end.
  std::optional<CommandError> pending;
  if (std::holds_alternative<NoMatch>(outcome)) {
    pending = error("library_match_not_found", "TMDB 没有找到足够匹配的结果，已保留原影库内容", true);
  } else if (const auto* failure = std::get_if<CommandError>(&outcome)) {
    pending = CommandError{failure->code, failure->message + "，已保留原影库内容", failure->retryable};
  }

  emit(context, request.entry_id, "running", 4, "正在保存匹配结果");
  // Opened after the network calls, so the store is not held while TMDB answers. The entries are
  // read anew because they may have changed since `previous` was copied.
  LibraryStore session(context.store);
  auto entries = session.read_entries();
  if (auto* failure = std::get_if<CommandError>(&entries)) return *failure;
  auto& list = std::get<0>(entries);
  // A scan that ran since the rename may have given the entry the id of its new path.
  LibraryEntry* entry = find_entry(list, request.entry_id);
  if (entry == nullptr) {
    const auto same_file = std::find_if(list.begin(), list.end(), [&](const LibraryEntry& e) {
      return e.source_id == current.source_id && e.source_path == current.source_path;
    });
    if (same_file != list.end()) entry = &*same_file;
  }
  if (entry != nullptr) {
    if (const auto* match = std::get_if<TmdbMatch>(&outcome)) {
      entry->match_name = match_name;
      apply_match(*entry, *match);
      // Assigned even when empty, so an episode title from the earlier match does not remain.
      entry->episode_title = episode_title;
      entry->added_at = now();
    } else {
      // The restored copy brings the id from before the command, while a scan may have changed it
      // since, so the stored id is kept across the call.
      const std::string id = entry->id;
      preserve_library_entry_after_failed_rematch(previous, *entry);
      entry->id = id;
    }
  }
  auto sources = session.read_sources();
  if (auto* failure = std::get_if<CommandError>(&sources)) return *failure;
  if (LibrarySource* source = find_source(std::get<0>(sources), previous.source_id)) {
    // Runs on the changed list, so the source's summary already counts this entry's new state.
    update_source_scrape_summary(*source, list);
  }
  if (auto failure = session.write_entries(list)) return *failure;
  if (auto failure = session.write_sources(std::get<0>(sources))) return *failure;

  // Reported only after both writes succeeded, so the restored entry is on disk when the user sees
  // the error.
  if (pending) {
    emit(context, request.entry_id, "error", 4, pending->message);
    return *pending;
  }
  emit(context, request.entry_id, "completed", 4, "处理完成，当前文件已重新刮削");
  return session.snapshot();
}

}  // namespace ovidra::library
