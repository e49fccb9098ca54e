/*
 * Saves the progress of a cloud folder walk so that an interrupted scan can continue. A checkpoint
 * is a base file with the full state and a journal with one line per folder finished since;
 * reading parses the base, checks that it belongs to the source and replays the journal over it.
 * The writer appends lines while the journal stays no larger than the base, then folds everything
 * into a new base with an empty journal. The journal's first line carries the hash of its base
 * text, which ties the two files together, so the base has to be written before the journal.
 */
#include "library/scan/cloud_checkpoint.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "common/files/atomic_write.h"
#include "common/files/read_file.h"
#include "common/files/unique_fd.h"
#include "common/hash/stable_hash.h"
#include "common/json/record_codec.h"
#include "common/json/strict_reader.h"
#include "common/json/writer.h"

namespace ovidra::library {
namespace {

// A base with any other number is discarded and the scan starts over, so raise it when the stored
// form changes its meaning.
constexpr std::uint8_t kVersion = 1;

// The base file: whose walk it is (checked on reading), and the walk's state.
struct StoredBase {
  std::uint8_t version = 0;
  std::string source_id;
  std::optional<std::string> root_id;
  std::string root;
  std::deque<CloudScanDirectory> pending;
  std::set<std::string> visited;
  std::vector<CloudMedia> files;
  std::uint64_t started_at = 0;
  std::uint64_t updated_at = 0;
};

}  // namespace
}  // namespace ovidra::library

namespace ovidra::json {

// A media file and a queued folder may also be stored as arrays of their values.
template <>
struct RecordFields<library::CloudMedia> {
  using R = library::CloudMedia;
  static constexpr bool kArrayForm = true;
  // The array form carries no keys, so position tells the values apart: reordering this tuple
  // would misread arrays already stored.
  static inline const auto fields = std::make_tuple(
      required("id", &R::id), required("name", &R::name), required("path", &R::path),
      required("directory", &R::directory), optional("size", &R::size), optional("pickCode", &R::pick_code),
      optional("parentId", &R::parent_id), optional("thumbnail", &R::thumbnail));
};

template <>
struct RecordFields<library::CloudScanDirectory> {
  using R = library::CloudScanDirectory;
  static constexpr bool kArrayForm = true;
  static inline const auto fields =
      std::make_tuple(optional("parentId", &R::parent_id), required("directory", &R::directory));
};

// Placed between the two library blocks because it needs StoredBase declared and must itself
// precede the functions that read and write it.
template <>
struct RecordFields<library::StoredBase> {
  using R = library::StoredBase;
  static inline const auto fields = std::make_tuple(
      required("version", &R::version), required("sourceId", &R::source_id), optional("rootId", &R::root_id),
      required("root", &R::root), required("pending", &R::pending), required("visited", &R::visited),
      required("files", &R::files), required("startedAt", &R::started_at), required("updatedAt", &R::updated_at));
};

// All three keys are required, so a folder without subfolders or media still has to be written
// with empty lists.
template <>
struct RecordFields<library::FolderRecord> {
  using R = library::FolderRecord;
  static inline const auto fields =
      std::make_tuple(required("folder", &R::key), required("queued", &R::queued), required("files", &R::files));
};

}  // namespace ovidra::json

namespace ovidra::library {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolder = "library-scan-checkpoints";

CommandError read_failed() {
  return error("library_scan_checkpoint_read_failed", "影库扫描断点读取失败，请重试扫描", true);
}
CommandError write_failed(const char* message) { return error("library_scan_checkpoint_write_failed", message, true); }

fs::path journal_path(const fs::path& base) {
  fs::path journal = base;
  return journal.replace_extension(".journal");
}

// The initializer goes by position and must follow the member order of StoredBase. The update time
// is stamped here and is not carried back into the state by parse_base.
json::Value base_json(const LibrarySource& source, const CloudScanState& state) {
  return json::write_record(StoredBase{kVersion, source.id, source.root_id, source.root, state.pending, state.visited,
                                       state.files, state.started_at, now()});
}

// The state of a base that belongs to `source`; nothing for anything else.
std::optional<CloudScanState> parse_base(std::string_view text, const LibrarySource& source) {
  const auto value = json::parse_strict(text);
  auto base = value ? json::read_record<StoredBase>(*value) : std::nullopt;
  // The root is compared as well as the id: if a source now points to another folder, continuing
  // the old walk would mix files of two trees.
  if (!base || base->version != kVersion || base->source_id != source.id || base->root_id != source.root_id ||
      base->root != source.root) {
    return std::nullopt;
  }
  return CloudScanState{std::move(base->pending), std::move(base->visited), std::move(base->files), base->started_at};
}

// Hashes the exact bytes of the base, so even a change of layout makes an older journal foreign.
std::string journal_header(std::string_view base_text) {
  json::Value header = json::Value::object();
  header["base"] = hash::hex16(hash::stable_text_hash(base_text));
  return json::write_compact(header) + '\n';
}

// One record per line: JSON escapes a line break inside a string, so the raw newline can only mark
// the end.
std::string record_line(const FolderRecord& record) { return json::write_compact(json::write_record(record)) + '\n'; }

// Applies one journal line; false when it does not read or does not continue the state.
bool replay(std::string_view line, CloudScanState& state) {
  const auto value = json::parse_strict(line);
  const auto read = value ? json::read_record<FolderRecord>(*value) : std::nullopt;
  if (!read) return false;
  const FolderRecord& record = *read;
  // Folders finish in queue order, so a line must name the folder at the front. With [root]
  // pending, a line for root that queues A and B leaves [A, B], and the next line must be for A.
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
  // The header must match to the byte, newline included. Otherwise the base alone is the state,
  // which is a valid result and not damage.
  if (header_end == std::string_view::npos || journal.substr(0, header_end + 1) != journal_header(base_text)) {
    return true;
  }
  journal.remove_prefix(header_end + 1);
  // Only lines ended by a newline are applied. When this returns false, earlier lines have already
  // changed `state`, so the caller must discard it.
  for (std::size_t end = journal.find('\n'); end != std::string_view::npos; end = journal.find('\n')) {
    if (!replay(journal.substr(0, end), state)) return false;
    journal.remove_prefix(end + 1);
  }
  return true;  // what is left is a line cut off by a crash: that folder is listed again
}

// Opens without O_CREAT, so the journal must already have been made by the writer's write().
// Success means the bytes have been flushed to the disk, not just handed to the kernel.
std::optional<CommandError> append_bytes(const fs::path& path, std::string_view bytes) {
  files::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!fd.valid()) return write_failed("影库扫描进度无法写入磁盘");
  while (!bytes.empty()) {
    // May take only part: of 100 bytes with 60 written, the next round sends the other 40. An
    // interrupted call has written nothing and is repeated; zero counts as failure, as the loop
    // might otherwise never end.
    const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return write_failed("影库扫描进度无法写入磁盘");
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fdatasync(fd.get()) != 0) return write_failed("影库扫描进度无法写入磁盘");
  return std::nullopt;
}

// An absent file counts as removed, so clearing twice succeeds.
bool remove_if_present(const fs::path& path) {
  std::error_code failure;
  fs::remove(path, failure);
  return !failure || failure == std::errc::no_such_file_or_directory;
}

}  // namespace

// Replay compares this key with the stored one, so whoever fills a FolderRecord must build its key
// the same way.
std::string folder_key(const CloudScanDirectory& folder) { return folder.parent_id.value_or("root"); }

json::Value to_json(const CloudMedia& media) { return json::write_record(media); }
std::optional<CloudMedia> cloud_media_from_json(const json::Value& value) {
  return json::read_record<CloudMedia>(value);
}

// The hash gives a file name of fixed form whatever characters the id has. Two ids could share a
// hash, which is why parse_base also checks the id stored inside.
fs::path cloud_scan_checkpoint_path(const fs::path& data_folder, std::string_view source_id) {
  return data_folder / kFolder / (hash::hex16(hash::stable_text_hash(source_id)) + ".json");
}

// The base alone decides: a journal without one is no checkpoint. A failed status check also gives
// false.
bool has_cloud_scan_checkpoint(const fs::path& data_folder, std::string_view source_id) {
  std::error_code failure;
  return fs::is_regular_file(cloud_scan_checkpoint_path(data_folder, source_id), failure);
}

// Three outcomes: an error when a file cannot be read, which leaves the checkpoint in place for a
// retry; an empty optional when there is none or it was unusable; otherwise the state to continue
// from.
Outcome<std::optional<CloudScanState>> read_cloud_scan_checkpoint(const fs::path& data_folder,
                                                                  const LibrarySource& source) {
  const fs::path base = cloud_scan_checkpoint_path(data_folder, source.id);
  if (!has_cloud_scan_checkpoint(data_folder, source.id)) return std::optional<CloudScanState>();
  std::error_code failure;
  const std::optional<std::string> base_text = files::read_file(base, failure);
  // No text without a failure means the base vanished after the check above. A missing journal, in
  // contrast, is accepted below.
  if (failure || !base_text) return read_failed();
  const std::optional<std::string> journal = files::read_file(journal_path(base), failure);
  if (failure) return read_failed();

  std::optional<CloudScanState> state = parse_base(*base_text, source);
  if (state && journal && !replay_journal(*journal, *base_text, *state)) state.reset();
  // A foreign or damaged checkpoint is deleted, so the caller sees the same as with none and
  // starts a new walk.
  if (!state) {
    if (auto cleared = clear_cloud_scan_checkpoint(data_folder, source.id)) return *cleared;
  }
  return state;
}

std::optional<CommandError> clear_cloud_scan_checkpoint(const fs::path& data_folder, std::string_view source_id) {
  const fs::path base = cloud_scan_checkpoint_path(data_folder, source_id);
  const fs::path journal = journal_path(base);
  // The chain stops at the first failure. The base goes first: if the journal then stays behind,
  // it is not read without a base, and its header will not match a different new one.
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
  // On failure here the new base already stands and holds the whole state, so a later read
  // continues from it.
  if (files::write_file_atomic(journal_path(base), header)) {
    return error("library_scan_checkpoint_commit_failed", "影库扫描进度保存未完成", true);
  }
  // Set only once both files are written. These two describe the current pair, while
  // bytes_written_ adds up over the writer's life.
  base_bytes_ = text.size();
  journal_bytes_ = header.size();
  bytes_written_ += text.size() + header.size();
  return std::nullopt;
}

// `state` must already include the folder in `record`: when the base is rewritten instead, the
// record itself is not written, and a state without it would lose that folder.
std::optional<CommandError> CloudScanCheckpointWriter::append(const FolderRecord& record, const CloudScanState& state) {
  std::string line;
  try {
    line = record_line(record);
  } catch (const std::invalid_argument&) {
    return write_failed("影库扫描进度无法序列化");
  }
  // With a base of 5000 bytes and a journal of 4900, a line of 100 is still appended, but one of
  // 200 rewrites the base. The journal thus never outgrows its base, and a larger state is
  // rewritten less often.
  if (journal_bytes_ + line.size() > base_bytes_) return write(state);
  const fs::path base = cloud_scan_checkpoint_path(data_folder_, source_.id);
  if (auto failure = append_bytes(journal_path(base), line)) return failure;
  journal_bytes_ += line.size();
  bytes_written_ += line.size();
  return std::nullopt;
}

}  // namespace ovidra::library
