// The library's four data files: library.json, library-sources.json, tmdb.json and
// library-group-order.json, read and written whole; nothing is kept in memory between sessions.
//
// A LibraryStore is one session over the files and holds the store lock for its whole life: every
// read-modify-write of any library file (scans merging their results, edits, scrapes, source
// changes) opens one, re-reads what it changes, writes and closes it, so concurrent commands never
// lose each other's changes. The lock is not recursive: one session per thread at a time; never keep
// a session across a folder walk or a network request. The one exception is the secret store: a
// call to it (the TMDB key, in read_settings, write_settings, tmdb_status and snapshot) lets the
// lock go until it answers, so a silent Secret Service delays only the session that asked.
//
// Only "no such file" means missing (an empty list, default settings); any other read failure is
// library_storage_read_failed, so an unreadable file is never taken for an empty library that the
// next write would shrink to. read_entries converts a legacy library.json once (legacy_library.h)
// and reconciles the sources with the entries (reconcile_sources); a damaged current file is refused
// with library_storage_invalid and left as it is. Writes replace a file whole (files::write_file_atomic).
//
// The TMDB credential lives in the secret store (account "tmdb-api-key"); tmdb.json keeps an empty
// apiKey. A key still in clear in an old tmdb.json is moved to the secret store on its first read.
// Every error of the store is retryable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/files/path_lock.h"
#include "library/records/library_records.h"

namespace ovidra::keychain {
class SecretStore;
}

namespace ovidra::library {

inline constexpr const char* kEntriesFile = "library.json";
inline constexpr const char* kSourcesFile = "library-sources.json";
inline constexpr const char* kSettingsFile = "tmdb.json";
inline constexpr const char* kGroupOrderFile = "library-group-order.json";
inline constexpr const char* kTmdbSecretAccount = "tmdb-api-key";

struct TmdbStatus {
  bool configured = false;
  bool verified = false;
  std::string message;
};

struct LibrarySnapshot {
  std::vector<LibrarySource> sources;
  std::vector<LibraryEntry> entries;
  TmdbStatus tmdb;
  std::vector<std::string> group_order;
};

json::Value to_json(const TmdbStatus& status);
json::Value to_json(const LibrarySnapshot& snapshot);

// Where the store lives: the data folder, and the secret store (null: none reachable).
struct StoreLocation {
  std::filesystem::path data_folder;
  keychain::SecretStore* secrets = nullptr;
};

class LibraryStore {
 public:
  explicit LibraryStore(StoreLocation location);
  LibraryStore(const LibraryStore&) = delete;
  LibraryStore& operator=(const LibraryStore&) = delete;

  Outcome<std::vector<LibraryEntry>> read_entries();
  std::optional<CommandError> write_entries(const std::vector<LibraryEntry>& entries);
  Outcome<std::vector<LibrarySource>> read_sources();
  std::optional<CommandError> write_sources(const std::vector<LibrarySource>& sources);
  Outcome<TmdbSettings> read_settings();
  std::optional<CommandError> write_settings(const TmdbSettings& settings);
  Outcome<std::vector<std::string>> read_group_order();
  std::optional<CommandError> write_group_order(const std::vector<std::string>& keys);
  // Never fails: an unreadable setting reads as "未配置".
  TmdbStatus tmdb_status();
  Outcome<LibrarySnapshot> snapshot();
  // At start-up, before any scan or scrape runs: the two files are written one after the other, so
  // a kill between them can leave a source whose summary no longer counts its entries (and a
  // scrape that no longer runs still "running"). Such summaries are recomputed from the entries.
  std::optional<CommandError> reconcile_after_restart();

 private:
  std::filesystem::path file(const char* name) const { return location_.data_folder / name; }
  std::optional<CommandError> write_json(const char* name, const json::Value& value);
  void reconcile_sources(const std::vector<LibraryEntry>& entries);

  // Calls the secret store with the store lock let go meanwhile: a Secret Service that stays
  // silent until its deadline must not hold every other library command behind this session.
  template <class Call>
  auto without_lock(Call&& call);

  StoreLocation location_;
  std::optional<files::PathLock> lock_;
};

// Recreates the sources that entries name but the list lacks and fills missing scrape summaries;
// true when it changed anything.
bool reconcile_sources(std::vector<LibrarySource>& sources, const std::vector<LibraryEntry>& entries);

// Recomputes the scrape summary of `source` from the entries; writes nothing.
void update_source_scrape_summary(LibrarySource& source, const std::vector<LibraryEntry>& entries);

// Group keys as saved: trimmed, 1 to 2048 bytes, first occurrence kept, at most 10000.
std::vector<std::string> normalize_group_order(const std::vector<std::string>& keys);

}  // namespace ovidra::library
