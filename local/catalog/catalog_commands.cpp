/*
 * Adds and removes local sources and catalog entries, which live on disk as two lists under the
 * data folder. Each changing command holds CatalogLock while it reads a list, edits it in memory,
 * writes it back whole and takes the snapshot it answers, so two commands cannot overwrite each
 * other's change. Failures of a read or write are returned at once. Sources and entries are
 * separate writes: remove_sources stores the sources first, remove_local_entry the entries first.
 */
#include "local/catalog/catalog_commands.h"

#include <algorithm>
#include <set>
#include <string>

#include "common/text/utf8.h"
#include "common/text/white_space.h"
#include "local/media/stable_id.h"

namespace ovidra::local {
namespace {

namespace fs = std::filesystem;

std::string source_name(const fs::path& canonical) {
  // The root folder "/" has an empty filename, so it gets the fallback label, as does a name that
  // is not UTF-8.
  const std::string name = canonical.filename().string();
  if (name.empty() || !text::is_valid_utf8(name)) return "本地目录";
  return name;
}

}  // namespace

std::uint64_t unix_now(const runtime::Clock& clock) { return runtime::unix_seconds(clock).value_or(0); }

Outcome<LocalCatalog> add_local_source(const fs::path& data_folder, std::string_view path,
                                       const runtime::Clock& clock) {
  std::error_code error;
  const std::string trimmed(text::trim(path));
  // A NUL would cut the path short at the system call and add some other folder.
  if (trimmed.find('\0') != std::string::npos) error = std::make_error_code(std::errc::invalid_argument);
  // canonical is skipped once error is set, because a successful call would clear it and lose the
  // refusal.
  const fs::path canonical = error ? fs::path() : fs::canonical(fs::path(trimmed), error);
  if (error) return local_error("local_source_missing", "本地目录不存在或当前账号没有访问权限", false);
  if (!fs::is_directory(canonical, error)) return local_error("local_source_not_directory", "请选择一个文件夹", false);
  const std::string root = text::lossy_utf8(canonical.string());

  const CatalogLock lock(data_folder);
  auto read = read_sources(data_folder);
  if (auto* failure = std::get_if<CommandError>(&read)) return *failure;
  std::vector<LocalSource>& sources = std::get<0>(read);
  // The id comes from the canonical root, so adding a folder again through a symlink finds the
  // same id. A known source keeps its name and added_at, and nothing is written.
  const std::string id = source_id(root);
  const bool known = std::any_of(sources.begin(), sources.end(), [&](const LocalSource& s) { return s.id == id; });
  if (!known) {
    LocalSource source;
    source.id = id;
    source.name = source_name(canonical);
    source.root = root;
    source.added_at = unix_now(clock);
    sources.push_back(std::move(source));
    if (auto failure = write_sources(data_folder, sources)) return *failure;
  }
  return snapshot(data_folder);
}

Outcome<LocalCatalog> remove_sources(const fs::path& data_folder, const std::vector<std::string>& ids) {
  const CatalogLock lock(data_folder);
  // Checked after taking the lock, so even this unchanged answer is read while no other command
  // writes.
  if (ids.empty()) return snapshot(data_folder);
  const std::set<std::string> removed(ids.begin(), ids.end());
  auto read = read_sources(data_folder);
  if (auto* failure = std::get_if<CommandError>(&read)) return *failure;
  std::vector<LocalSource>& sources = std::get<0>(read);
  const auto gone = [&](const std::string& id) { return removed.count(id) != 0; };
  // Unknown ids are not an error: the catalog is answered as it is, with neither list rewritten.
  if (std::none_of(sources.begin(), sources.end(), [&](const LocalSource& s) { return gone(s.id); })) {
    return snapshot(data_folder);
  }
  std::erase_if(sources, [&](const LocalSource& s) { return gone(s.id); });
  if (auto failure = write_sources(data_folder, sources)) return *failure;

  auto entries = read_entries(data_folder);
  if (auto* failure = std::get_if<CommandError>(&entries)) return *failure;
  std::erase_if(std::get<0>(entries), [&](const LocalMediaEntry& e) { return gone(e.source_id); });
  if (auto failure = write_entries(data_folder, std::get<0>(entries))) return *failure;
  return snapshot(data_folder);
}

Outcome<LocalCatalog> remove_local_entry(const fs::path& data_folder, std::string_view entry_id) {
  const CatalogLock lock(data_folder);
  auto read = read_entries(data_folder);
  if (auto* failure = std::get_if<CommandError>(&read)) return *failure;
  std::vector<LocalMediaEntry>& entries = std::get<0>(read);
  // erase_if returns how many it removed; 0 means an unknown id and saves both writes.
  if (std::erase_if(entries, [&](const LocalMediaEntry& e) { return e.id == entry_id; }) == 0) {
    return snapshot(data_folder);
  }
  if (auto failure = write_entries(data_folder, entries)) return *failure;

  auto sources = read_sources(data_folder);
  if (auto* failure = std::get_if<CommandError>(&sources)) return *failure;
  // Counts are taken afresh from the remaining entries instead of lowered by one, so each source's
  // number matches the list just written: 3 entries less the removed one give 2.
  for (LocalSource& source : std::get<0>(sources)) {
    source.item_count = static_cast<std::uint64_t>(std::count_if(
        entries.begin(), entries.end(), [&](const LocalMediaEntry& e) { return e.source_id == source.id; }));
  }
  if (auto failure = write_sources(data_folder, std::get<0>(sources))) return *failure;
  return snapshot(data_folder);
}

bool is_local_playback_media_available(std::string_view path) {
  const std::string_view trimmed = text::trim(path);
  // A relative path would depend on the process's working directory, and a URL does not begin with
  // "/", so both are refused before the disk is touched.
  if (trimmed.empty() || trimmed.front() != '/') return false;
  std::error_code error;
  // With the error argument, a missing or unreachable file answers false instead of throwing.
  return fs::is_regular_file(fs::path(std::string(trimmed)), error);
}

}  // namespace ovidra::local
