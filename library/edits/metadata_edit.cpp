/*
 * Applies the user's changes to stored entries in three stages: check the request, change the
 * matching entries in memory, write them and answer with a fresh snapshot. Metadata and artwork
 * changes share change_entries, which opens the store, finds the entries by id and runs a callback
 * on each. Removal has its own path because it also recomputes the source summaries. Field locks
 * tie the commands together: a metadata edit replaces the locks on editable names but keeps the
 * others, such as those the artwork commands set.
 */
#include "library/edits/metadata_edit.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include "cache/remote_images.h"
#include "common/command/json_fields.h"
#include "common/files/read_file.h"
#include "common/text/letter_case.h"
#include "common/text/utf8.h"
#include "common/text/white_space.h"

namespace ovidra::library {
namespace {

// The names a metadata edit may lock or unlock. "poster", "backdrop" and "technical" are absent on
// purpose of the lock rule in apply_update: adding one here would let the next metadata edit drop
// its lock.
constexpr const char* kEditableFields[] = {
    "title",     "originalTitle",    "year",      "kind",          "overview",   "rating",
    "genres",    "director",         "cast",      "certification", "collection", "productionCompanies",
    "countries", "originalLanguage", "languages", "tags",          "mediaRole"};

bool editable(std::string_view name) {
  return std::find(std::begin(kEditableFields), std::end(kEditableFields), name) != std::end(kEditableFields);
}

// The trimmed text clipped to `max` characters; nothing when empty.
std::optional<std::string> clipped(std::string_view text, std::size_t max) {
  // Trimming comes first, so leading spaces don't use up the limit and text of white space alone
  // counts as empty.
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(text::take_scalars(trimmed, max));
}

// Accepts ASCII digits only. Full-width digits such as "２０２４" take three bytes each in UTF-8, so
// the size of 12 already fails.
bool four_digits(std::string_view year) {
  return year.size() == 4 && std::all_of(year.begin(), year.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Returns the first failure found, or nothing when the update may be applied. An empty id list is
// reported with the same code as a blank title.
std::optional<CommandError> validate(const std::vector<std::string>& entry_ids, const LibraryMetadataUpdate& update) {
  auto invalid = [](const char* code, const char* message) { return error(code, message, false); };
  if (entry_ids.empty() || text::is_blank(update.title)) return invalid("library_metadata_invalid", "影片标题不能为空");
  const std::string_view year = text::trim(update.year);
  // An empty year is allowed and clears the stored one.
  if (!year.empty() && !four_digits(year)) return invalid("library_metadata_year_invalid", "年份必须是四位数字");
  const std::string_view kind = text::trim(update.kind);
  if (kind != "电影" && kind != "电视剧" && kind != "其他") {
    return invalid("library_metadata_kind_invalid", "影片类型无效");
  }
  const std::string_view role = text::trim(update.media_role);
  if (role != kRoleMain && role != kRoleExtra) return invalid("library_metadata_role_invalid", "媒体角色无效");
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  // No rating at all is valid and clears the stored one.
  if (update.rating && !(*update.rating >= 0 && *update.rating <= 10)) {
    return invalid("library_metadata_rating_invalid", "评分必须在 0 到 10 之间");
  }
  return std::nullopt;
}

// Overwrites the entry with the whole update, so an empty text or list in the update erases the
// stored value. Call it only after validate has passed.
void apply_update(LibraryEntry& entry, const LibraryMetadataUpdate& update, const std::vector<std::string>& locks) {
  LibraryMetadata& metadata = entry.metadata;
  // The dereference relies on validate having refused a blank title; clipped would return nothing
  // for one.
  entry.title = *clipped(update.title, 240);
  entry.match_name = entry.title;
  entry.original_title = clipped(update.original_title, 240);
  entry.year = clipped(update.year, 4);
  entry.kind = std::string(text::trim(update.kind));
  entry.overview = clipped(update.overview, 8000);
  entry.rating = update.rating;
  entry.genres = normalize_text_list(update.genres, 32, 80);
  entry.director = std::nullopt;
  // The person is built anew from the name, so the last member of an earlier director record is
  // dropped even if the name stays the same. The cast below is rebuilt likewise.
  if (auto name = clipped(update.director, 160)) entry.director = LibraryPerson{*name, "导演", std::nullopt};
  entry.cast.clear();
  for (std::string& name : normalize_text_list(update.cast, 64, 160)) {
    entry.cast.push_back({std::move(name), "演员", std::nullopt});
  }
  metadata.certification = clipped(update.certification, 40);
  std::optional<std::string> collection = clipped(update.collection_name, 240);
  // The id belongs to the old collection name, so it survives only while the name is unchanged.
  // The comparison has to come before the new name is stored.
  if (collection != metadata.collection_name) metadata.collection_id = std::nullopt;
  metadata.collection_name = std::move(collection);
  metadata.production_companies = normalize_text_list(update.production_companies, 24, 160);
  metadata.countries = normalize_text_list(update.countries, 24, 80);
  metadata.original_language = clipped(update.original_language, 40);
  metadata.languages = normalize_text_list(update.languages, 24, 80);
  metadata.tags = normalize_text_list(update.tags, 48, 80);
  metadata.media_role = std::string(text::trim(update.media_role));
  // Cleared first so that an entry turned back into main media keeps no extra type; an extra
  // without one gets the default text below.
  metadata.extra_type = std::nullopt;
  if (metadata.media_role == kRoleExtra)
    metadata.extra_type = clip_metadata_text(update.extra_type).value_or("其他附加内容");

  // The set sorts the names and removes duplicates. Stored locks "poster" and "title" with a
  // request for "year" give "poster" and "year": "title" is editable and was not asked for again,
  // while "poster" is outside the edit's reach.
  std::set<std::string> kept;
  for (const std::string& name : metadata.locked_fields) {
    if (!editable(name)) kept.insert(name);
  }
  kept.insert(locks.begin(), locks.end());
  metadata.locked_fields.assign(kept.begin(), kept.end());
  // A hand-edited entry counts as matched even if its last scrape failed, and the old error goes
  // with it.
  entry.scrape_state = std::string(kScrapeMatched);
  entry.scrape_error = std::nullopt;
}

void add_lock(LibraryMetadata& metadata, std::string_view name) {
  auto& fields = metadata.locked_fields;
  if (std::find(fields.begin(), fields.end(), name) == fields.end()) fields.emplace_back(name);
}

// Applies `change` to every listed entry and writes; `missing` when none was listed.
Outcome<LibrarySnapshot> change_entries(const StoreLocation& location, const std::vector<std::string>& entry_ids,
                                        const CommandError& missing, const std::function<void(LibraryEntry&)>& change) {
  // The set makes repeated ids harmless: each entry is visited once, however often its id was
  // sent.
  const std::unordered_set<std::string> wanted(entry_ids.begin(), entry_ids.end());
  LibraryStore store(location);
  auto entries = store.read_entries();
  if (auto* failure = std::get_if<CommandError>(&entries)) return *failure;
  bool changed = false;
  for (LibraryEntry& entry : std::get<0>(entries)) {
    if (!wanted.contains(entry.id)) continue;
    change(entry);
    changed = true;
  }
  // Unknown ids are passed over as long as at least one other matches. With no match at all,
  // nothing is written.
  if (!changed) return missing;
  if (auto failure = store.write_entries(std::get<0>(entries))) return *failure;
  // Taken from the same store object after the write, so the answer includes the change.
  return store.snapshot();
}

std::uint64_t modified_seconds(const struct stat& info) {
  // A time before 1970 is negative and would wrap to a huge number in the unsigned cast, so it
  // becomes 0.
  return info.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(info.st_mtim.tv_sec) : 0;
}

}  // namespace

// Text keys must be present, while lists and the rating may be left out. A missing list reads as
// empty, and applying the update then clears the stored list.
LibraryMetadataUpdate metadata_update_from_json(const json::Value& value) {
  using command::read_json;
  using command::read_optional_key;
  using command::require_key;
  auto text = [&](const char* key) { return read_json<std::string>(require_key(value, key)); };
  auto list = [&](const char* key) {
    return read_optional_key<std::vector<std::string>>(value, key).value_or(std::vector<std::string>{});
  };
  LibraryMetadataUpdate update;
  update.title = text("title");
  update.original_title = text("originalTitle");
  update.year = text("year");
  update.kind = text("kind");
  update.overview = text("overview");
  update.rating = read_optional_key<double>(value, "rating");
  update.genres = list("genres");
  update.director = text("director");
  update.cast = list("cast");
  update.certification = text("certification");
  update.collection_name = text("collectionName");
  update.production_companies = list("productionCompanies");
  update.countries = list("countries");
  update.original_language = text("originalLanguage");
  update.languages = list("languages");
  update.tags = list("tags");
  update.media_role = text("mediaRole");
  update.extra_type = text("extraType");
  update.locked_fields = list("lockedFields");
  return update;
}

std::optional<std::string> clip_metadata_text(std::string_view text) { return clipped(text, 80); }

// Trims, clips and removes duplicates while keeping the input order. With a limit of 2 items, "
// Drama ", "drama", "" and "Comedy" give "Drama" and "Comedy": the repeat and the blank don't use
// up places.
std::vector<std::string> normalize_text_list(const std::vector<std::string>& items, std::size_t max_items,
                                             std::size_t max_chars) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (const std::string& item : items) {
    if (kept.size() == max_items) break;
    const std::optional<std::string> clipped_item = clipped(item, max_chars);
    // Duplicates are compared in lower case and after clipping, so the first spelling wins and two
    // long items that share their first `max_chars` characters become one.
    if (!clipped_item || !seen.insert(text::to_lower(*clipped_item)).second) continue;
    kept.push_back(*clipped_item);
  }
  return kept;
}

Outcome<LibrarySnapshot> update_library_metadata(const StoreLocation& store, const std::vector<std::string>& entry_ids,
                                                 const LibraryMetadataUpdate& update) {
  if (auto failure = validate(entry_ids, update)) return *failure;
  std::vector<std::string> locks;
  for (const std::string& name : update.locked_fields) {
    const std::string_view trimmed = text::trim(name);
    // Names outside the editable list are silently dropped, so a metadata edit can't lock
    // "poster", for example.
    if (editable(trimmed)) locks.emplace_back(trimmed);
  }
  return change_entries(store, entry_ids, error("library_metadata_target_missing", "找不到要编辑的影库条目", false),
                        [&](LibraryEntry& entry) { apply_update(entry, update, locks); });
}

Outcome<LibrarySnapshot> set_library_artwork(const StoreLocation& store, const std::vector<std::string>& entry_ids,
                                             std::string_view image_path,
                                             const std::optional<std::string>& artwork_kind) {
  const std::string path(text::trim(image_path));
  if (entry_ids.empty()) return error("library_artwork_target_empty", "没有可更新海报的影库条目", false);
  struct stat info {};
  // stat follows symbolic links, so the type and size checks below apply to the file a link points
  // to.
  if (::stat(path.c_str(), &info) != 0) return error("library_artwork_missing", "找不到所选图片，请重新选择", false);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // The upper bound is inclusive: exactly 8388608 bytes pass, one more is refused.
  if (!S_ISREG(info.st_mode) || size == 0 || size > kMaxArtworkBytes) {
    return error("library_artwork_invalid", "海报必须是小于 8 MB 的有效图片", false);
  }
  std::error_code failure;
  const std::optional<std::string> bytes = files::read_file(path, failure);
  if (failure || !bytes) return error("library_artwork_read_failed", "所选图片读取失败，请检查文件权限", true);
  // Size and modification time are part of the key, so a picture changed under the same path
  // normally gets a new key, while an unchanged one gives the same key again.
  const std::string key =
      "custom-artwork:" + path + ":" + std::to_string(size) + ":" + std::to_string(modified_seconds(info));
  const auto cached = cache::cache_remote_image(store.data_folder, key, *bytes);
  if (!cached) return error("library_artwork_invalid", "所选文件不是受支持的图片格式", false);

  const std::string kind = artwork_kind.value_or("poster");
  if (kind != "poster" && kind != "backdrop") return error("library_artwork_kind_invalid", "图片类型无效", false);
  // Entries hold the path of the cached image, not the user's file, which can later be moved or
  // deleted.
  const std::string stored = text::lossy_utf8(cached->string());
  return change_entries(store, entry_ids, error("library_artwork_target_missing", "找不到要更新海报的影库条目", false),
                        [&](LibraryEntry& entry) {
                          if (kind == "backdrop") {
                            entry.backdrop_url = stored;
                          } else {
                            // The artwork source describes the poster only, so a new backdrop
                            // leaves it alone.
                            entry.poster_url = stored;
                            entry.metadata.artwork_source = "custom";
                          }
                          // The lock has the name of the kind itself, which is what
                          // clear_library_artwork erases and what the index refresh looks for on
                          // posters.
                          add_lock(entry.metadata, kind);
                        });
}

Outcome<LibrarySnapshot> clear_library_artwork(const StoreLocation& store, const std::vector<std::string>& entry_ids,
                                               std::string_view artwork_kind) {
  if (artwork_kind != "poster" && artwork_kind != "backdrop") {
    return error("library_artwork_kind_invalid", "图片类型无效", false);
  }
  const std::string kind(artwork_kind);
  return change_entries(store, entry_ids, error("library_artwork_target_missing", "找不到要恢复图片的影库条目", false),
                        [&](LibraryEntry& entry) {
                          if (kind == "backdrop") {
                            entry.backdrop_url = std::nullopt;
                          } else {
                            // A poster returns to the file beside the media, or to nothing if none
                            // is recorded, and its source is set to match. A backdrop has no such
                            // fallback and is just emptied.
                            entry.poster_url = entry.metadata.sidecar_poster;
                            entry.metadata.artwork_source =
                                entry.metadata.sidecar_poster ? std::optional<std::string>("sidecar") : std::nullopt;
                          }
                          std::erase(entry.metadata.locked_fields, kind);
                        });
}

// Drops the entries from the stored index; no media file is touched here. Ids that match nothing
// are no error: the files are written all the same and the current snapshot is returned.
Outcome<LibrarySnapshot> remove_library_entries(const StoreLocation& location,
                                                const std::vector<std::string>& entry_ids) {
  const std::unordered_set<std::string> wanted(entry_ids.begin(), entry_ids.end());
  if (wanted.empty()) return error("library_entries_missing", "没有选择要移除的影集", false);
  LibraryStore store(location);
  auto entries = store.read_entries();
  if (auto* failure = std::get_if<CommandError>(&entries)) return *failure;
  auto& list = std::get<0>(entries);
  std::erase_if(list, [&](const LibraryEntry& entry) { return wanted.contains(entry.id); });
  if (auto failure = store.write_entries(list)) return *failure;
  auto sources = store.read_sources();
  if (auto* failure = std::get_if<CommandError>(&sources)) return *failure;
  // Runs on the shortened list, so the removed entries no longer count in their source's summary.
  for (LibrarySource& source : std::get<0>(sources)) update_source_scrape_summary(source, list);
  if (auto failure = store.write_sources(std::get<0>(sources))) return *failure;
  return store.snapshot();
}

}  // namespace ovidra::library
