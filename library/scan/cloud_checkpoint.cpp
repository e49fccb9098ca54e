#include "library/scan/cloud_checkpoint.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "common/files/atomic_write.h"
#include "common/files/read_file.h"
#include "common/files/unique_fd.h"
#include "common/hash/stable_hash.h"
#include "common/json/members.h"
#include "common/json/strict_reader.h"
#include "common/json/writer.h"

namespace ovidra::library {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolder = "library-scan-checkpoints";
constexpr std::uint64_t kVersion = 1;

CommandError read_failed() {
  return error("library_scan_checkpoint_read_failed", "影库扫描断点读取失败，请重试扫描", true);
}
CommandError write_failed(const char* message) { return error("library_scan_checkpoint_write_failed", message, true); }

// A record stored as an object, or as an array of its values in field order (read as the object it
// stands for; an array of another length reads as nothing valid).
json::Value record_object(const json::Value& record, std::initializer_list<const char*> fields) {
  if (!record.is_array()) return record;
  if (record.size() != fields.size()) return nullptr;
  json::Value object = json::Value::object();
  std::size_t index = 0;
  for (const char* field : fields) object[field] = record[index++];
  return object;
}

fs::path journal_path(const fs::path& base) {
  fs::path journal = base;
  return journal.replace_extension(".journal");
}

json::Value to_json(const CloudScanDirectory& folder) {
  json::Value out = json::Value::object();
  out["parentId"] = json::or_null(folder.parent_id);
  out["directory"] = folder.directory;
  return out;
}

std::optional<CloudScanDirectory> directory_from_json(const json::Value& record) {
  const json::Value value = record_object(record, {"parentId", "directory"});
  CloudScanDirectory folder;
  if (!value.is_object() || !json::read_member(value, "directory", folder.directory) ||
      !json::read_member(value, "parentId", folder.parent_id)) {
    return std::nullopt;
  }
  return folder;
}

template <class T, class Read>
bool read_list(const json::Value& object, const char* key, Read read, T& out) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_array()) return false;
  for (const json::Value& item : *found) {
    auto value = read(item);
    if (!value) return false;
    out.insert(out.end(), std::move(*value));
  }
  return true;
}

std::optional<std::string> text_item(const json::Value& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

json::Value base_json(const LibrarySource& source, const CloudScanState& state) {
  json::Value out = json::Value::object();
  out["version"] = kVersion;
  out["sourceId"] = source.id;
  out["rootId"] = json::or_null(source.root_id);
  out["root"] = source.root;
  json::Value pending = json::Value::array();
  for (const CloudScanDirectory& folder : state.pending) pending.push_back(to_json(folder));
  out["pending"] = std::move(pending);
  json::Value visited = json::Value::array();
  for (const std::string& key : state.visited) visited.push_back(key);
  out["visited"] = std::move(visited);
  json::Value files = json::Value::array();
  for (const CloudMedia& media : state.files) files.push_back(to_json(media));
  out["files"] = std::move(files);
  out["startedAt"] = state.started_at;
  out["updatedAt"] = now();
  return out;
}

// The state of a base that belongs to `source`; nothing for anything else.
std::optional<CloudScanState> parse_base(std::string_view text, const LibrarySource& source) {
  const auto value = json::parse_strict(text);
  if (!value || !value->is_object()) return std::nullopt;
  std::uint64_t version = 0, updated_at = 0;
  std::string source_id, root;
  std::optional<std::string> root_id;
  CloudScanState state;
  if (!json::read_member(*value, "version", version) || version > 255 ||
      !json::read_member(*value, "sourceId", source_id) || !json::read_member(*value, "rootId", root_id) ||
      !json::read_member(*value, "root", root) || !read_list(*value, "pending", directory_from_json, state.pending) ||
      !read_list(*value, "visited", text_item, state.visited) ||
      !read_list(*value, "files", cloud_media_from_json, state.files) ||
      !json::read_member(*value, "startedAt", state.started_at) ||
      !json::read_member(*value, "updatedAt", updated_at)) {
    return std::nullopt;
  }
  if (version != kVersion || source_id != source.id || root_id != source.root_id || root != source.root) {
    return std::nullopt;
  }
  return state;
}

std::string journal_header(std::string_view base_text) {
  json::Value header = json::Value::object();
  header["base"] = hash::hex16(hash::stable_text_hash(base_text));
  return json::write_compact(header) + '\n';
}

std::string record_line(const FolderRecord& record) {
  json::Value line = json::Value::object();
  line["folder"] = record.key;
  json::Value queued = json::Value::array();
  for (const CloudScanDirectory& folder : record.queued) queued.push_back(to_json(folder));
  line["queued"] = std::move(queued);
  json::Value files = json::Value::array();
  for (const CloudMedia& media : record.files) files.push_back(to_json(media));
  line["files"] = std::move(files);
  return json::write_compact(line) + '\n';
}

// Applies one journal line; false when it does not read or does not continue the state.
bool replay(std::string_view line, CloudScanState& state) {
  const auto value = json::parse_strict(line);
  FolderRecord record;
  if (!value || !value->is_object() || !json::read_member(*value, "folder", record.key) ||
      !read_list(*value, "queued", directory_from_json, record.queued) ||
      !read_list(*value, "files", cloud_media_from_json, record.files)) {
    return false;
  }
  if (state.pending.empty() || folder_key(state.pending.front()) != record.key) return false;
  state.pending.pop_front();
  state.visited.insert(record.key);
  state.pending.insert(state.pending.end(), record.queued.begin(), record.queued.end());
  state.files.insert(state.files.end(), record.files.begin(), record.files.end());
  return true;
}

// The journal's finished folders applied to the base's state; false when the journal is damaged.
// A journal of another base (an interrupted rewrite) or none at all changes nothing.
bool replay_journal(std::string_view journal, std::string_view base_text, CloudScanState& state) {
  const std::size_t header_end = journal.find('\n');
  if (header_end == std::string_view::npos || journal.substr(0, header_end + 1) != journal_header(base_text)) {
    return true;
  }
  journal.remove_prefix(header_end + 1);
  for (std::size_t end = journal.find('\n'); end != std::string_view::npos; end = journal.find('\n')) {
    if (!replay(journal.substr(0, end), state)) return false;
    journal.remove_prefix(end + 1);
  }
  return true;  // what is left is a line cut off by a crash: that folder is listed again
}

std::optional<CommandError> append_bytes(const fs::path& path, std::string_view bytes) {
  files::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!fd.valid()) return write_failed("影库扫描进度无法写入磁盘");
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return write_failed("影库扫描进度无法写入磁盘");
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fdatasync(fd.get()) != 0) return write_failed("影库扫描进度无法写入磁盘");
  return std::nullopt;
}

bool remove_if_present(const fs::path& path) {
  std::error_code failure;
  fs::remove(path, failure);
  return !failure || failure == std::errc::no_such_file_or_directory;
}

}  // namespace

std::string folder_key(const CloudScanDirectory& folder) { return folder.parent_id.value_or("root"); }

json::Value to_json(const CloudMedia& media) {
  json::Value out = json::Value::object();
  out["id"] = media.id;
  out["name"] = media.name;
  out["path"] = media.path;
  out["directory"] = media.directory;
  out["size"] = json::or_null(media.size);
  out["pickCode"] = json::or_null(media.pick_code);
  out["parentId"] = json::or_null(media.parent_id);
  out["thumbnail"] = json::or_null(media.thumbnail);
  return out;
}

std::optional<CloudMedia> cloud_media_from_json(const json::Value& record) {
  const json::Value value =
      record_object(record, {"id", "name", "path", "directory", "size", "pickCode", "parentId", "thumbnail"});
  CloudMedia media;
  if (!value.is_object() || !json::read_member(value, "id", media.id) ||
      !json::read_member(value, "name", media.name) || !json::read_member(value, "path", media.path) ||
      !json::read_member(value, "directory", media.directory) ||
      !json::read_member(value, "pickCode", media.pick_code) ||
      !json::read_member(value, "parentId", media.parent_id) ||
      !json::read_member(value, "thumbnail", media.thumbnail) || !json::read_member(value, "size", media.size)) {
    return std::nullopt;
  }
  return media;
}

fs::path cloud_scan_checkpoint_path(const fs::path& data_folder, std::string_view source_id) {
  return data_folder / kFolder / (hash::hex16(hash::stable_text_hash(source_id)) + ".json");
}

bool has_cloud_scan_checkpoint(const fs::path& data_folder, std::string_view source_id) {
  std::error_code failure;
  return fs::is_regular_file(cloud_scan_checkpoint_path(data_folder, source_id), failure);
}

Outcome<std::optional<CloudScanState>> read_cloud_scan_checkpoint(const fs::path& data_folder,
                                                                  const LibrarySource& source) {
  const fs::path base = cloud_scan_checkpoint_path(data_folder, source.id);
  if (!has_cloud_scan_checkpoint(data_folder, source.id)) return std::optional<CloudScanState>();
  std::error_code failure;
  const std::optional<std::string> base_text = files::read_file(base, failure);
  if (failure || !base_text) return read_failed();
  const std::optional<std::string> journal = files::read_file(journal_path(base), failure);
  if (failure) return read_failed();

  std::optional<CloudScanState> state = parse_base(*base_text, source);
  if (state && journal && !replay_journal(*journal, *base_text, *state)) state.reset();
  if (!state) {
    if (auto cleared = clear_cloud_scan_checkpoint(data_folder, source.id)) return *cleared;
  }
  return state;
}

std::optional<CommandError> clear_cloud_scan_checkpoint(const fs::path& data_folder, std::string_view source_id) {
  const fs::path base = cloud_scan_checkpoint_path(data_folder, source_id);
  const fs::path journal = journal_path(base);
  const bool removed = remove_if_present(base) && !files::remove_write_temporaries(base) &&
                       remove_if_present(journal) && !files::remove_write_temporaries(journal);
  if (!removed) return error("library_scan_checkpoint_clear_failed", "影库扫描断点无法清除", true);
  return std::nullopt;
}

CloudScanCheckpointWriter::CloudScanCheckpointWriter(fs::path data_folder, LibrarySource source)
    : data_folder_(std::move(data_folder)), source_(std::move(source)) {}

std::optional<CommandError> CloudScanCheckpointWriter::write(const CloudScanState& state) {
  const fs::path base = cloud_scan_checkpoint_path(data_folder_, source_.id);
  std::error_code failure;
  fs::create_directories(base.parent_path(), failure);
  if (failure) return write_failed("影库扫描断点目录无法创建");
  std::string text;
  try {
    text = json::write_pretty(base_json(source_, state));
  } catch (const std::invalid_argument&) {
    return write_failed("影库扫描进度无法序列化");
  }
  if (files::write_file_atomic(base, text)) return write_failed("影库扫描进度无法写入磁盘");
  // Until the new journal stands, the old one names the old base and is not replayed.
  const std::string header = journal_header(text);
  if (files::write_file_atomic(journal_path(base), header)) {
    return error("library_scan_checkpoint_commit_failed", "影库扫描进度保存未完成", true);
  }
  base_bytes_ = text.size();
  journal_bytes_ = header.size();
  bytes_written_ += text.size() + header.size();
  return std::nullopt;
}

std::optional<CommandError> CloudScanCheckpointWriter::append(const FolderRecord& record, const CloudScanState& state) {
  std::string line;
  try {
    line = record_line(record);
  } catch (const std::invalid_argument&) {
    return write_failed("影库扫描进度无法序列化");
  }
  if (journal_bytes_ + line.size() > base_bytes_) return write(state);
  const fs::path base = cloud_scan_checkpoint_path(data_folder_, source_.id);
  if (auto failure = append_bytes(journal_path(base), line)) return failure;
  journal_bytes_ += line.size();
  bytes_written_ += line.size();
  return std::nullopt;
}

}  // namespace ovidra::library
