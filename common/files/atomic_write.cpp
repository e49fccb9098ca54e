#include "common/files/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "common/files/unique_fd.h"
#include "common/runtime/task_pool.h"

namespace ovidra::files {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string fault_key(const fs::path& target) {
  std::error_code ignored;
  return fs::absolute(target, ignored).lexically_normal().string();
}

struct FaultTable {
  std::mutex mutex;
  std::unordered_map<std::string, std::error_code> faults;
};

FaultTable& fault_table() {
  static FaultTable table;
  return table;
}

std::error_code injected_fault(const fs::path& target) {
  auto& table = fault_table();
  std::lock_guard lock(table.mutex);
  if (table.faults.empty()) return {};
  auto found = table.faults.find(fault_key(target));
  return found == table.faults.end() ? std::error_code{} : found->second;
}

// The temporaries this process is writing now, so that a clean-up never takes one from under a
// concurrent writer, and the targets whose crash leftovers were already removed in this run (a
// run that never crashes leaves none behind).
struct TemporaryTable {
  std::mutex mutex;
  std::unordered_set<std::string> in_flight;
  std::unordered_set<std::string> swept;
};

TemporaryTable& temporary_table() {
  static TemporaryTable table;
  return table;
}

bool in_flight(const fs::path& temporary) {
  auto& table = temporary_table();
  std::lock_guard lock(table.mutex);
  return table.in_flight.contains(fault_key(temporary));
}

}  // namespace

// Outside the unnamed namespace: a prepared write keeps one.
namespace detail {

class InFlight {
 public:
  explicit InFlight(const fs::path& temporary) : key_(fault_key(temporary)) {
    auto& table = temporary_table();
    std::lock_guard lock(table.mutex);
    table.in_flight.insert(key_);
  }
  ~InFlight() {
    auto& table = temporary_table();
    std::lock_guard lock(table.mutex);
    table.in_flight.erase(key_);
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  std::string key_;
};

}  // namespace detail

namespace {

using detail::InFlight;

// True only for the first call for `target` in this run.
bool first_sweep(const fs::path& target) {
  auto& table = temporary_table();
  std::lock_guard lock(table.mutex);
  return table.swept.insert(fault_key(target)).second;
}

fs::path folder_of(const fs::path& target) {
  auto folder = target.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

// Eight letters or digits give 36^8 names; a clash with a concurrent writer's is rare enough that a
// few attempts always find a free one unless something else is wrong.
constexpr std::size_t kSuffixLength = 8;
// Read and write for everyone, narrowed by the process's file-creation mask, as a plain create is.
constexpr mode_t kDefaultFileMode = 0666;
constexpr int kTemporaryNameAttempts = 16;

// Reseeded in a forked child: otherwise every child repeats its parent's names, and children killed
// mid-write would fill all the attempts of the next writer with their leftovers.
std::string random_suffix() {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  struct Engine {
    pid_t owner;
    std::mt19937_64 bits;
  };
  thread_local Engine engine{::getpid(), std::mt19937_64{std::random_device{}()}};
  if (const pid_t self = ::getpid(); engine.owner != self) engine = {self, std::mt19937_64{std::random_device{}()}};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(alphabet) - 2);
  std::string suffix(kSuffixLength, ' ');
  for (auto& c : suffix) c = alphabet[pick(engine.bits)];
  return suffix;
}

// Creates a temporary file that did not exist before (O_EXCL), so concurrent writers never share one,
// registered in `pending` for as long as the caller keeps it. Invalid, with `error` set, when none
// could be made.
UniqueFd create_temporary(const fs::path& target, mode_t mode, fs::path& temporary, std::optional<InFlight>& pending,
                          std::error_code& error) {
  const auto base = target.filename().string() + ".tmp.";
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    temporary = folder_of(target) / (base + random_suffix());
    // Registered before it exists, so no clean-up sees it unregistered.
    pending.emplace(temporary);
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.valid()) return fd;
    pending.reset();
    if (errno != EEXIST) {
      error = last_error();
      return {};
    }
  }
  error = std::make_error_code(std::errc::file_exists);
  return {};
}

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// A long text goes out in pieces of this size, the disk starting on each piece while the next is
// copied, so the sync at the end has less left to wait for.
constexpr std::size_t kWritePiece = std::size_t{1} << 20;

std::error_code write_in_pieces(int fd, std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += kWritePiece) {
    const std::string_view piece = bytes.substr(at, kWritePiece);
    if (std::error_code error = write_all(fd, piece)) return error;
    // Only a head start: the fsync after the last piece is what makes the file durable, and it
    // reports any write error.
    if (bytes.size() > kWritePiece) {
      (void)::sync_file_range(fd, static_cast<off_t>(at), static_cast<off_t>(piece.size()), SYNC_FILE_RANGE_WRITE);
    }
  }
  return {};
}

// The close is part of the write: its failure (a delayed write error) fails the write.
std::error_code fill_and_close(UniqueFd fd, std::string_view bytes, const WriteOptions& options) {
  std::error_code error;
  if (options.mode && ::fchmod(fd.get(), *options.mode) != 0) error = last_error();
  if (!error) error = write_in_pieces(fd.get(), bytes);
  if (!error && ::fsync(fd.get()) != 0) error = last_error();
  if (::close(fd.release()) != 0 && !error) error = last_error();
  return error;
}

// Freeing a large file's storage takes milliseconds, and a rename over it would wait for that.
constexpr off_t kLargeTargetBytes = off_t{1} << 20;

// The target, held open across the rename when it is a large plain file, so that its storage is
// freed when this descriptor closes rather than inside the rename.
UniqueFd hold_large_target(const fs::path& target) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < kLargeTargetBytes) return {};
  return UniqueFd(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

// Closes the replaced file on a blocking-pool thread; here when the pool takes no task.
void release_in_background(UniqueFd replaced) {
  if (!replaced.valid()) return;
  try {
    runtime::blocking_pool().spawn([held = std::move(replaced)] {});
  } catch (...) {}
}

}  // namespace

struct PreparedWrite::State {
  fs::path target;
  fs::path temporary;
  std::optional<InFlight> pending;
};

PreparedWrite::PreparedWrite(std::unique_ptr<State> state) : state_(std::move(state)) {}
PreparedWrite::PreparedWrite(PreparedWrite&&) noexcept = default;
PreparedWrite& PreparedWrite::operator=(PreparedWrite&&) noexcept = default;

PreparedWrite::~PreparedWrite() {
  if (state_ && state_->pending) ::unlink(state_->temporary.c_str());
}

bool PreparedWrite::valid() const { return state_ != nullptr; }

PreparedWrite PreparedWrite::prepare(const fs::path& target, std::string_view bytes, std::error_code& error,
                                     const WriteOptions& options) {
  error.clear();
  if (target.filename().empty()) {
    error = std::make_error_code(std::errc::invalid_argument);
    return PreparedWrite(nullptr);
  }
  auto state = std::make_unique<State>();
  state->target = target;
  UniqueFd fd =
      create_temporary(target, options.mode.value_or(kDefaultFileMode), state->temporary, state->pending, error);
  if (!fd.valid()) return PreparedWrite(nullptr);
  error = fill_and_close(std::move(fd), bytes, options);
  if (error) {
    ::unlink(state->temporary.c_str());
    return PreparedWrite(nullptr);
  }
  return PreparedWrite(std::move(state));
}

std::error_code PreparedWrite::commit() {
  if (!state_) return std::make_error_code(std::errc::invalid_argument);
  std::error_code error = injected_fault(state_->target);
  if (error) return error;
  UniqueFd replaced = hold_large_target(state_->target);
  if (::rename(state_->temporary.c_str(), state_->target.c_str()) != 0) return last_error();
  state_->pending.reset();
  release_in_background(std::move(replaced));
  return {};
}

std::error_code sync_folder(const fs::path& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return last_error();
  // Some file systems cannot sync a folder at all; the rename is then as durable as it gets.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return last_error();
  return {};
}

std::error_code write_file_atomic(const fs::path& target, std::string_view bytes, const WriteOptions& options,
                                  WriteStep* failed_step) {
  auto failed = [&](WriteStep step, std::error_code error) {
    if (failed_step != nullptr) *failed_step = step;
    return error;
  };
  std::error_code error;
  PreparedWrite write = PreparedWrite::prepare(target, bytes, error, options);
  if (!write.valid()) return failed(WriteStep::kWrite, error);
  if ((error = write.commit())) return failed(WriteStep::kCommit, error);
  if ((error = sync_folder(folder_of(target)))) return failed(WriteStep::kCommit, error);
  // What an earlier run cut off is removed once the file is whole again. Data files only: a
  // cache folder of many files would be listed on every new entry.
  if (target.extension() == ".json" && first_sweep(target)) (void)remove_write_temporaries(target);
  return error;
}

std::error_code remove_write_temporaries(const fs::path& target) {
  const auto prefix = target.filename().string() + ".tmp.";
  std::error_code error;
  fs::directory_iterator entries(folder_of(target), error);
  if (error) return error == std::errc::no_such_file_or_directory ? std::error_code{} : error;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    const auto name = entries->path().filename().string();
    if (!name.starts_with(prefix) || in_flight(entries->path())) continue;
    if (::unlink(entries->path().c_str()) != 0 && errno != ENOENT) return last_error();
  }
  return error;
}

namespace {

// "<name>.tmp.<suffix>": what create_temporary names, and nothing else.
bool is_write_temporary_name(std::string_view name) {
  const auto mark = name.rfind(".tmp.");
  if (mark == std::string_view::npos || mark == 0) return false;
  const std::string_view suffix = name.substr(mark + 5);
  return suffix.size() == kSuffixLength && std::all_of(suffix.begin(), suffix.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
         });
}

}  // namespace

std::error_code remove_stale_write_temporaries(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return error == std::errc::no_such_file_or_directory ? std::error_code{} : error;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    std::error_code status_error;
    if (!entries->is_regular_file(status_error) || entries->is_symlink(status_error)) continue;
    if (!is_write_temporary_name(entries->path().filename().string()) || in_flight(entries->path())) continue;
    if (::unlink(entries->path().c_str()) != 0 && errno != ENOENT) return last_error();
  }
  return error;
}

InjectedWriteFault::InjectedWriteFault(const fs::path& target, std::error_code error) : target_(target) {
  auto& table = fault_table();
  std::lock_guard lock(table.mutex);
  table.faults[fault_key(target_)] = error;
}

InjectedWriteFault::~InjectedWriteFault() {
  auto& table = fault_table();
  std::lock_guard lock(table.mutex);
  table.faults.erase(fault_key(target_));
}

}  // namespace ovidra::files
