// Whole-file replacement that an interruption can never half-do.
//
// write_file_atomic writes the bytes to a uniquely named temporary file in the target's own folder
// ("<name>.tmp.<random>", so leftovers of a crash sort next to the file they belong to; a long text
// goes in pieces, the disk started on each before the next is copied), fsyncs it, renames it over
// the target and fsyncs the folder. Readers see either the old content or the new, never a mix. On
// any failure the temporary file is removed, the old target is left untouched and the failing
// step's system error is returned; success is the empty error_code. The parent folder must exist
// (nothing is created). A target that is a symbolic link is replaced by the new file; the link is
// not followed. A large file that a write replaces is closed on a blocking-pool thread after the
// rename, so the rename does not wait while its storage is freed. The first successful write of a
// ".json" target in a run also removes the temporaries an interrupted earlier run left beside it.
//
// Any thread; writers of the same target that must not lose each other's changes hold its
// PathLock (common/files/path_lock.h) across read-modify-write.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

namespace ovidra::files {

struct WriteOptions {
  // Exact permission bits for the new file; unset means 0666 less the process umask.
  std::optional<mode_t> mode;
};

// The step of a write that failed: writing the temporary file, or committing it (the rename over
// the target, and the folder sync after it; an InjectedWriteFault fails this step).
enum class WriteStep { kWrite, kCommit };

// `failed_step`, when given, is set to the failing step on failure.
std::error_code write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                  const WriteOptions& options = {}, WriteStep* failed_step = nullptr);

// write_file_atomic in two steps, for a writer that puts several files of one folder in place
// together and syncs that folder once for all. prepare writes and syncs the temporary file (the
// kWrite step); commit renames it over the target (the kCommit step, where an InjectedWriteFault
// fails) and leaves the folder unsynced: the writer calls sync_folder after its last commit, and
// the write is durable only then. A prepared write that is never committed removes its temporary
// file, also one whose commit failed. Move-only; one thread at a time.
class PreparedWrite {
 public:
  // Invalid, with `error` set, when the temporary file could not be written.
  static PreparedWrite prepare(const std::filesystem::path& target, std::string_view bytes, std::error_code& error,
                               const WriteOptions& options = {});
  PreparedWrite(PreparedWrite&&) noexcept;
  PreparedWrite& operator=(PreparedWrite&&) noexcept;
  ~PreparedWrite();

  bool valid() const;
  std::error_code commit();

 private:
  struct State;
  explicit PreparedWrite(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// fsync of the folder; a file system that cannot sync a folder counts as synced.
std::error_code sync_folder(const std::filesystem::path& folder);

// Removes the temporary files that interrupted writes of `target` left behind
// ("<name>.tmp.*" beside it), never one that a write of this process is filling now. Missing ones
// are no error.
std::error_code remove_write_temporaries(const std::filesystem::path& target);

// At start-up, before this run writes there: removes every temporary file directly in `folder`
// that an interrupted write of an earlier run left ("<name>.tmp.<8 letters or digits>", a plain
// file), whatever its target, never one that a write of this process is filling now. Links and
// other names are left alone. A missing folder is no error.
std::error_code remove_stale_write_temporaries(const std::filesystem::path& folder);

// Test hook: while an InjectedWriteFault for a target lives, every write_file_atomic of that target
// fails with `error` after the temporary file is written and synced, just before the rename.
// Targets compare by their absolute, lexically normal form. Tests only; any thread.
class InjectedWriteFault {
 public:
  explicit InjectedWriteFault(const std::filesystem::path& target,
                              std::error_code error = std::make_error_code(std::errc::io_error));
  ~InjectedWriteFault();
  InjectedWriteFault(const InjectedWriteFault&) = delete;
  InjectedWriteFault& operator=(const InjectedWriteFault&) = delete;

 private:
  std::filesystem::path target_;
};

}  // namespace ovidra::files
