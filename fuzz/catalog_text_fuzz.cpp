// Local catalog files: the catalog store reads each input, stored as either file, exactly as the
// strict reader's tree and the record reader do (the same refusal and error code, or the same
// records), and for what it reads, the text writers give the bytes the JSON writer gives for the
// records' values, in both layouts. The input's lines are also written as the text fields of a
// source and an entry, where both writers must give the same text or both refuse.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json/strict_reader.h"
#include "common/json/writer.h"
#include "common/text/utf8.h"
#include "local/catalog/catalog_records.h"
#include "local/catalog/catalog_store.h"

namespace {

namespace fs = std::filesystem;
using namespace ovidra;
using local::LocalCatalog;
using local::LocalMediaEntry;
using local::LocalSource;

// A data folder of this process's own, removed at exit.
class DataFolder {
 public:
  DataFolder() {
    std::string pattern = (fs::temp_directory_path() / "catalog-text-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~DataFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  DataFolder(const DataFolder&) = delete;
  DataFolder& operator=(const DataFolder&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

const fs::path& data_folder() {
  static const DataFolder folder;
  return folder.path();
}

void store(const fs::path& file, std::string_view text) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) std::abort();
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (std::fclose(out) != 0 || !written) std::abort();
}

// The reference: the whole text must be UTF-8, then the tree, then each element's record.
template <class Record>
std::variant<std::string, std::vector<Record>> through_tree(std::string_view text,
                                                            std::optional<Record> (*from_json)(const json::Value&)) {
  if (!text::is_valid_utf8(text)) return std::string("local_storage_read_failed");
  const std::optional<json::Value> value = json::parse_strict(text);
  if (!value || !value->is_array()) return std::string("local_storage_invalid");
  std::vector<Record> records;
  for (const json::Value& item : *value) {
    std::optional<Record> record = from_json(item);
    if (!record) return std::string("local_storage_invalid");
    records.push_back(std::move(*record));
  }
  return records;
}

// Both writers' text for `records`, or nothing where they refuse; any other difference aborts.
template <class T>
std::optional<std::string> same_text(const T& records, const json::Value& value, json::Layout layout) {
  std::optional<std::string> ours;
  std::optional<std::string> tree;
  try {
    ours = local::to_text(records, layout);
  } catch (const std::invalid_argument&) {}
  try {
    tree = layout == json::Layout::kPretty ? json::write_pretty(value) : json::write_compact(value);
  } catch (const std::invalid_argument&) {}
  if (ours != tree) std::abort();
  return ours;
}

template <class Record>
json::Value list_value(const std::vector<Record>& records) {
  json::Value list = json::Value::array();
  for (const Record& record : records) list.push_back(local::to_json(record));
  return list;
}

template <class Record>
void check_texts(const std::vector<Record>& records) {
  const json::Value value = list_value(records);
  for (const json::Layout layout : {json::Layout::kCompact, json::Layout::kPretty}) same_text(records, value, layout);
}

// Reads `text` stored as `name` through the store and through the tree; gives the records both read.
template <class Record, class Read>
std::optional<std::vector<Record>> check_read(std::string_view text, const char* name, Read read,
                                              std::optional<Record> (*from_json)(const json::Value&)) {
  store(data_folder() / name, text);
  const auto ours = read(data_folder());
  const auto tree = through_tree<Record>(text, from_json);
  if (const auto* error = std::get_if<CommandError>(&ours)) {
    const auto* code = std::get_if<std::string>(&tree);
    if (!code || error->code != *code) std::abort();
    return std::nullopt;
  }
  const auto* records = std::get_if<std::vector<Record>>(&tree);
  if (!records || std::get<0>(ours) != *records) std::abort();
  check_texts(*records);
  return *records;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (true) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

// Records whose text fields are the input's lines, in turn; strings the writers must escape alike or
// refuse alike.
void check_written_strings(std::string_view text) {
  const std::vector<std::string> lines = lines_of(text);
  std::size_t next = 0;
  const auto line = [&]() -> const std::string& { return lines[next++ % lines.size()]; };
  LocalSource source;
  source.id = line();
  source.name = line();
  source.root = line();
  source.added_at = text.size();
  source.scan_state = line();
  if (lines.size() > 1) source.scan_error = line();
  source.last_scan_at = UINT64_MAX - text.size();
  LocalMediaEntry entry;
  entry.id = line();
  entry.source_id = line();
  entry.file_name = line();
  entry.relative_path = line();
  entry.path = line();
  entry.media_type = line();
  entry.size = UINT64_MAX;
  entry.is_available = lines.size() % 2 == 0;
  check_texts(std::vector<LocalSource>{source});
  check_texts(std::vector<LocalMediaEntry>{entry});
  const LocalCatalog catalog{{source}, {entry, entry}};
  const json::Value value = local::to_json(catalog);
  for (const json::Layout layout : {json::Layout::kCompact, json::Layout::kPretty}) same_text(catalog, value, layout);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto entries =
      check_read<LocalMediaEntry>(text, local::kEntriesFile, local::read_entries, local::entry_from_json);
  const auto sources = check_read<LocalSource>(text, local::kSourcesFile, local::read_sources, local::source_from_json);
  if (entries || sources) {
    const LocalCatalog catalog{sources.value_or(std::vector<LocalSource>{}),
                               entries.value_or(std::vector<LocalMediaEntry>{})};
    const json::Value value = local::to_json(catalog);
    for (const json::Layout layout : {json::Layout::kCompact, json::Layout::kPretty}) {
      same_text(catalog, value, layout);
    }
  }
  check_written_strings(text);
  return 0;
}
