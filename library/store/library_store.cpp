/*
 * Turns the library's data files into records and back. A read goes through read_text, the strict
 * JSON parser and a record decoder, which keep a missing file, a failed read and an unrecognised
 * text apart; a write ends in write_json. Reads can write too: read_entries may save converted
 * entries and mended sources, and read_settings may move a key into the secret store. The free
 * functions at the end change only lists in memory, so the caller has to save the result.
 */
#include "library/store/library_store.h"

#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "common/files/atomic_write.h"
#include "common/files/read_file.h"
#include "common/json/strict_reader.h"
#include "common/json/writer.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"
#include "library/records/library_record_fields.h"
#include "library/store/legacy_library.h"
#include "platform/keychain/secret_store.h"

namespace ovidra::json {

// The specialisations must stand before to_json below, whose write_record calls need them. The
// quoted names are the JSON keys and may differ from the members, as groupOrder does.
template <>
struct RecordFields<library::TmdbStatus> {
  using R = library::TmdbStatus;
  static inline const auto fields = std::make_tuple(
      required("configured", &R::configured), required("verified", &R::verified), required("message", &R::message));
};

template <>
struct RecordFields<library::LibrarySnapshot> {
  using R = library::LibrarySnapshot;
  static inline const auto fields =
      std::make_tuple(required("sources", &R::sources), required("entries", &R::entries), required("tmdb", &R::tmdb),
                      required("groupOrder", &R::group_order));
};

}  // namespace ovidra::json

namespace ovidra::library {
namespace {

constexpr const char* kDataReadFailed = "影库数据读取失败";
constexpr const char* kSettingsReadFailed = "影库配置读取失败";
constexpr const char* kEntriesInvalid = "影库数据格式无法识别，请重新扫描文件源";
constexpr const char* kDataInvalid = "影库数据格式无法识别";
constexpr const char* kSettingsInvalid = "影库配置文件无法读取";
constexpr const char* kFolderFailed = "影库数据目录创建失败";
constexpr const char* kEncodeFailed = "影库数据序列化失败";
constexpr const char* kSaveFailed = "影库数据保存失败";
// The secret store's failures name what failed (keyring, credential file, a full data folder), so
// the user knows the library files are not at fault.
std::string key_read_failed(const keychain::SecretError& failure) {
  return keychain::user_reason(failure) + "，无法读取 TMDB 凭据";
}
std::string key_save_failed(const keychain::SecretError& failure) {
  return keychain::user_reason(failure) + "，TMDB 凭据未保存";
}

CommandError read_failed(const char* message) { return error("library_storage_read_failed", message, true); }
CommandError invalid(const char* message) { return error("library_storage_invalid", message, true); }
CommandError write_failed(const char* message) { return error("library_storage_write_failed", message, true); }

// The file's text; nothing for a file that does not exist; an error for any other failure.
Outcome<std::optional<std::string>> read_text(const std::filesystem::path& path, const char* message) {
  std::error_code failure;
  std::optional<std::string> text = files::read_file(path, failure);
  if (failure) return read_failed(message);
  return text;
}

Outcome<std::vector<std::string>> parse_group_order(std::string_view text) {
  const auto value = json::parse_strict(text);
  std::vector<std::string> keys;
  if (!value || !json::decode(*value, keys)) return invalid(kDataInvalid);
  return keys;
}

// Trailing slashes go first, so "/media/films/" gives "films". A lone "/" survives the loop but
// has nothing after its slash, so the result is empty and the caller needs a fallback.
std::string last_path_component(std::string_view root) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  const std::size_t slash = root.rfind('/');
  return std::string(slash == std::string_view::npos ? root : root.substr(slash + 1));
}

// Rebuilds a source from one of its entries. A local id must start with "local:", because the
// prefix is cut by length alone: "local:/media/films" gives the root "/media/films". The scrape
// summary stays unset; reconcile_sources fills it in its last loop.
LibrarySource restored_source(const LibraryEntry& entry) {
  LibrarySource source;
  source.id = entry.source_id;
  source.source_type = entry.source_type;
  source.scan_state = "ready";
  source.added_at = entry.added_at;
  if (entry.source_type == kSourceLocal) {
    source.root = entry.source_id.substr(std::string_view("local:").size());
    const std::string name = last_path_component(source.root);
    source.name = name.empty() || !text::is_valid_utf8(name) ? "本地目录" : name;
  } else {
    source.name = "115生活历史来源";
    source.root = "115生活历史目录";
  }
  return source;
}

}  // namespace

json::Value to_json(const TmdbStatus& status) { return json::write_record(status); }
json::Value to_json(const LibrarySnapshot& snapshot) { return json::write_record(snapshot); }

// location_ is declared before lock_, so it is ready when the lock path is built from it; the
// moved-from parameter is not. One lock, named after library.json, covers all the files.
LibraryStore::LibraryStore(StoreLocation location)
    : location_(std::move(location)), lock_(std::in_place, location_.data_folder / kEntriesFile) {}

// Relock's destructor takes the lock again once call has produced its result, and also when call
// throws, so the members go on with the lock held. Another session may change the files in
// between.
template <class Call>
auto LibraryStore::without_lock(Call&& call) {
  lock_.reset();
  struct Relock {
    LibraryStore& store;
    ~Relock() { store.lock_.emplace(store.location_.data_folder / kEntriesFile); }
  } relock{*this};
  return call();
}

Outcome<std::vector<LibraryEntry>> LibraryStore::read_entries() {
  auto text = read_text(file(kEntriesFile), kDataReadFailed);
  if (auto* failure = std::get_if<CommandError>(&text)) return *failure;
  const std::optional<std::string>& content = std::get<0>(text);
  if (!content) return std::vector<LibraryEntry>{};

  std::optional<std::vector<LibraryEntry>> entries;
  // The current format is tried first. Only a text it rejects goes to the legacy reader, and one
  // that both reject is refused before anything is written.
  if (const auto value = json::parse_strict(*content)) entries = entries_from_json(*value);
  if (!entries) {
    entries = read_legacy_library(*content);
    if (!entries) return invalid(kEntriesInvalid);
    // A failed write-back only means the conversion runs again next time.
    (void)write_entries(*entries);
  }
  reconcile_sources(*entries);
  return std::move(*entries);
}

// Best effort: entries stay readable when the sources file is not, and that file is then left
// alone. The library:: qualifier is needed because this member hides the free function of the same
// name.
void LibraryStore::reconcile_sources(const std::vector<LibraryEntry>& entries) {
  auto sources = read_sources();
  auto* list = std::get_if<std::vector<LibrarySource>>(&sources);
  if (list == nullptr) return;
  if (library::reconcile_sources(*list, entries)) (void)write_sources(*list);
}

std::optional<CommandError> LibraryStore::write_entries(const std::vector<LibraryEntry>& entries) {
  return write_json(kEntriesFile, entries_to_json(entries));
}

Outcome<std::vector<LibrarySource>> LibraryStore::read_sources() {
  auto text = read_text(file(kSourcesFile), kDataReadFailed);
  if (auto* failure = std::get_if<CommandError>(&text)) return *failure;
  const std::optional<std::string>& content = std::get<0>(text);
  if (!content) return std::vector<LibrarySource>{};
  const auto value = json::parse_strict(*content);
  auto sources = value ? sources_from_json(*value) : std::nullopt;
  if (!sources) return invalid(kDataInvalid);
  return std::move(*sources);
}

std::optional<CommandError> LibraryStore::write_sources(const std::vector<LibrarySource>& sources) {
  return write_json(kSourcesFile, sources_to_json(sources));
}

// Joins tmdb.json with the key from the secret store, where a stored key wins over one in the
// file. A missing file still leads on to the secret store, with default settings.
Outcome<TmdbSettings> LibraryStore::read_settings() {
  auto text = read_text(file(kSettingsFile), kSettingsReadFailed);
  if (auto* failure = std::get_if<CommandError>(&text)) return *failure;
  TmdbSettings settings;
  if (const std::optional<std::string>& content = std::get<0>(text)) {
    const auto value = json::parse_strict(*content);
    auto read = value ? settings_from_json(*value) : std::nullopt;
    if (!read) return invalid(kSettingsInvalid);
    settings = std::move(*read);
  }
  if (location_.secrets == nullptr) return settings;
  keychain::SecretRead secret = without_lock([&] { return location_.secrets->read(kTmdbSecretAccount); });
  // A failed lookup must not pass as an absent key: the branch below would then try to write the
  // file's key over the stored one.
  if (secret.error) return error("library_storage_read_failed", key_read_failed(*secret.error), true);
  if (secret.value) {
    settings.api_key = std::move(*secret.value);
  } else if (!settings.api_key.empty()) {
    // A key left in clear by an old file moves to the secret store now; if that fails it stays
    // where it is and is still used.
    (void)write_settings(settings);
  }
  return settings;
}

std::optional<CommandError> LibraryStore::write_settings(const TmdbSettings& settings) {
  if (location_.secrets == nullptr) return write_failed(kSaveFailed);
  const auto stored = without_lock([&] {
    // An empty key means removal. The secret store goes first, so when it refuses, tmdb.json stays
    // untouched, along with a clear key that read_settings was trying to move.
    return settings.api_key.empty() ? location_.secrets->remove(kTmdbSecretAccount)
                                    : location_.secrets->write(kTmdbSecretAccount, settings.api_key);
  });
  if (stored) return error("library_storage_write_failed", key_save_failed(*stored), true);
  // Cleared in a copy, because read_settings still returns its own object with the key after this
  // call.
  TmdbSettings on_disk = settings;
  on_disk.api_key.clear();
  return write_json(kSettingsFile, to_json(on_disk));
}

Outcome<std::vector<std::string>> LibraryStore::read_group_order() {
  auto text = read_text(file(kGroupOrderFile), kDataReadFailed);
  if (auto* failure = std::get_if<CommandError>(&text)) return *failure;
  const std::optional<std::string>& content = std::get<0>(text);
  if (!content) return std::vector<std::string>{};
  return parse_group_order(*content);
}

std::optional<CommandError> LibraryStore::write_group_order(const std::vector<std::string>& keys) {
  return write_json(kGroupOrderFile, json::Value(keys));
}

TmdbStatus LibraryStore::tmdb_status() {
  const auto settings = read_settings();
  const auto* read = std::get_if<TmdbSettings>(&settings);
  if (read == nullptr) return {false, false, "未配置"};
  const bool configured = !text::is_blank(read->api_key);
  if (read->verified) return {configured, true, "TMDB 连接正常"};
  return {configured, false, configured ? "已保存，尚未验证" : "未配置"};
}

Outcome<LibrarySnapshot> LibraryStore::snapshot() {
  LibrarySnapshot snapshot;
  auto sources = read_sources();
  if (auto* failure = std::get_if<CommandError>(&sources)) return *failure;
  snapshot.sources = std::move(std::get<0>(sources));
  auto entries = read_entries();
  if (auto* failure = std::get_if<CommandError>(&entries)) return *failure;
  snapshot.entries = std::move(std::get<0>(entries));
  snapshot.tmdb = tmdb_status();
  auto order = read_group_order();
  // An unreadable group order only leaves the list empty, while a failure to read sources or
  // entries ends the snapshot with that error.
  if (auto* keys = std::get_if<std::vector<std::string>>(&order)) snapshot.group_order = std::move(*keys);
  return snapshot;
}

std::optional<CommandError> LibraryStore::write_json(const char* name, const json::Value& value) {
  std::error_code failure;
  std::filesystem::create_directories(location_.data_folder, failure);
  if (failure) return write_failed(kFolderFailed);
  std::string text;
  // Encoding finishes before the file is touched, so a value that cannot be encoded leaves the old
  // file in place.
  try {
    text = json::write_pretty(value);
  } catch (const std::invalid_argument&) {
    return write_failed(kEncodeFailed);
  }
  if (files::write_file_atomic(file(name), text)) return write_failed(kSaveFailed);
  return std::nullopt;
}

// Missing local sources are appended first, in entry order, then missing cloud ones. Each restored
// id joins the known set at once, so the first entry of a source decides its data and later ones
// add nothing.
bool reconcile_sources(std::vector<LibrarySource>& sources, const std::vector<LibraryEntry>& entries) {
  std::unordered_set<std::string> known;
  for (const LibrarySource& source : sources) known.insert(source.id);
  bool changed = false;
  auto restore = [&](std::string_view type) {
    for (const LibraryEntry& entry : entries) {
      if (entry.source_type != type || known.contains(entry.source_id)) continue;
      // The prefix "local:" is 6 characters long, so an id of that size holds no path to restore.
      if (type == kSourceLocal && (!entry.source_id.starts_with("local:") || entry.source_id.size() == 6)) continue;
      known.insert(entry.source_id);
      sources.push_back(restored_source(entry));
      changed = true;
    }
  };
  restore(kSourceLocal);
  restore(kSourceCloud);
  for (LibrarySource& source : sources) {
    if (source.scrape_total) continue;
    update_source_scrape_summary(source, entries);
    changed = true;
  }
  return changed;
}

std::optional<CommandError> LibraryStore::reconcile_after_restart() {
  // Entries come first because read_entries may restore sources and write their file; the list
  // read next then holds them.
  auto entries = read_entries();
  if (auto* failure = std::get_if<CommandError>(&entries)) return *failure;
  auto sources = read_sources();
  if (auto* failure = std::get_if<CommandError>(&sources)) return *failure;
  std::unordered_map<std::string, std::uint64_t> counts;
  for (const LibraryEntry& entry : std::get<0>(entries)) ++counts[entry.source_id];
  bool changed = false;
  for (LibrarySource& source : std::get<0>(sources)) {
    // Every summary a finished or stopped scrape leaves counts all the source's entries.
    const bool counts_its_entries = source.scrape_total == counts[source.id];
    // A source without entries counts 0, so a leftover total of 4 does not match and is
    // recomputed. "running" is redone even when the totals agree, because no scrape is alive at
    // this point.
    if (counts_its_entries && source.scrape_state != "running") continue;
    update_source_scrape_summary(source, std::get<0>(entries));
    changed = true;
  }
  return changed ? write_sources(std::get<0>(sources)) : std::nullopt;
}

// With 5 entries, 3 matched, 1 unmatched and 1 pending, total is 5, scraped 4, matched 3 and
// failed 1. The state is "pending" as scraped is below total, though scrape_error already reports
// 1 file. Once the last one matches, the failure makes it "error". A source with no entries is
// "ready" with zero counts.
void update_source_scrape_summary(LibrarySource& source, const std::vector<LibraryEntry>& entries) {
  std::uint64_t total = 0, scraped = 0, matched = 0, failed = 0;
  for (const LibraryEntry& entry : entries) {
    if (entry.source_id != source.id) continue;
    ++total;
    if (entry.scrape_state != kScrapePending) ++scraped;
    if (entry.scrape_state == kScrapeMatched) ++matched;
    if (entry.scrape_state == kScrapeUnmatched || entry.scrape_state == kScrapeError) ++failed;
  }
  source.scrape_total = total;
  source.scraped_count = scraped;
  source.matched_count = matched;
  if (scraped == total && failed == 0) {
    source.scrape_state = "ready";
  } else {
    source.scrape_state = scraped < total ? "pending" : "error";
  }
  source.scrape_error = failed > 0 ? std::optional(std::to_string(failed) + " 个文件未匹配或刮削失败") : std::nullopt;
}

std::vector<std::string> normalize_group_order(const std::vector<std::string>& keys) {
  constexpr std::size_t kMaxKeys = 10000;
  constexpr std::size_t kMaxKeyBytes = 2048;
  std::vector<std::string> kept;
  // The views point into keys, which outlives the set. Views into kept could dangle, since its
  // strings move when the vector grows.
  std::unordered_set<std::string_view> seen;
  for (const std::string& key : keys) {
    if (kept.size() == kMaxKeys) break;
    const std::string_view trimmed = text::trim(key);
    // An oversized key is dropped whole, because cutting it at a byte limit could split a UTF-8
    // character.
    if (trimmed.empty() || trimmed.size() > kMaxKeyBytes || seen.contains(trimmed)) continue;
    seen.insert(trimmed);
    kept.emplace_back(trimmed);
  }
  return kept;
}

}  // namespace ovidra::library
