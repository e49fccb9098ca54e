/*
 * Spawns a program with its output on two pipes, then loops until the child is reaped and both
 * pipes have reached their end. Each turn checks the cancel flag and deadline first, then whether
 * the child has ended, then polls the pipes. A child that ends first does not end the loop: what
 * it left in the pipes is still read.
 */
#include "common/process/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <map>

#include "common/files/unique_fd.h"

extern char** environ;

namespace ovidra::process {
namespace {

constexpr int kPollMilliseconds = 120;

struct Pipe {
  files::UniqueFd read;
  files::UniqueFd write;
};

std::optional<Pipe> make_pipe() {
  std::array<int, 2> ends{};
  // Close-on-exec keeps the pipe ends out of the spawned program, and out of others started at the
  // same time; an inherited write end would hold back the end of stream.
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{files::UniqueFd(ends[0]), files::UniqueFd(ends[1])};
}

// The inherited environment with `overrides` replacing or adding entries.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::map<std::string, std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::size_t equals = text.find('=');
    // An entry without "=" is dropped. Others split at the first one, so "A=b=c" becomes name "A"
    // and value "b=c".
    if (equals == std::string::npos) continue;
    entries[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : overrides) entries[name] = value;
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& [name, value] : entries) out.push_back(name + "=" + value);
  return out;
}

// The result points into `texts`, which must stay alive and unchanged until the spawn. The closing
// null is how exec finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool prepare(int out_fd, int err_fd) {
    // The duplicates on descriptors 1 and 2 lose close-on-exec and survive into the program, while
    // the pipe ends they came from close. Process group 0 means a new group numbered like the
    // child's pid, which is why killpg can later be given that pid.
    return posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
           posix_spawn_file_actions_adddup2(&actions_, out_fd, STDOUT_FILENO) == 0 &&
           posix_spawn_file_actions_adddup2(&actions_, err_fd, STDERR_FILENO) == 0 &&
           posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP) == 0 &&
           posix_spawnattr_setpgroup(&attributes_, 0) == 0;
  }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Reads what is available; false at end of stream or on error.
bool drain(int fd, std::string& kept, std::size_t limit) {
  std::array<char, 16384> buffer{};
  const ssize_t count = ::read(fd, buffer.data(), buffer.size());
  // An interrupted read is not the end of the stream, so the descriptor stays in use.
  if (count < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (count <= 0) return false;
  const auto received = static_cast<std::size_t>(count);
  // With a limit of 1000 and 990 bytes kept, a read of 50 adds 10; later reads add nothing but
  // still empty the pipe.
  if (kept.size() < limit) kept.append(buffer.data(), std::min(received, limit - kept.size()));
  return true;
}

// Reaps the child, retrying when a signal interrupts the wait; -1 means that no status could be
// had.
int wait_for(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

std::variant<ProcessOutput, RunFailure> run_process(const ProcessCommand& command, const runtime::SharedFlag* cancel) {
  if (!command.program.is_absolute()) return RunFailure::kNotStarted;
  std::optional<Pipe> out = make_pipe();
  std::optional<Pipe> err = make_pipe();
  if (!out || !err) return RunFailure::kNotStarted;
  SpawnSetup setup;
  if (!setup.prepare(out->write.get(), err->write.get())) return RunFailure::kNotStarted;

  std::vector<std::string> argv_texts{command.program.string()};
  argv_texts.insert(argv_texts.end(), command.arguments.begin(), command.arguments.end());
  std::vector<std::string> env_texts = child_environment(command.environment);
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);
  pid_t child = 0;
  if (posix_spawn(&child, command.program.c_str(), setup.actions(), setup.attributes(), argv.data(), envp.data()) !=
      0) {
    return RunFailure::kNotStarted;
  }
  // The parent must close its own write ends, or the reads would never see the end of the stream
  // and the loop would not finish.
  out->write.reset();
  err->write.reset();

  const auto started = std::chrono::steady_clock::now();
  const auto cancelled = [&] {
    return (cancel != nullptr && cancel->is_set()) ||
           (command.deadline && std::chrono::steady_clock::now() - started >= *command.deadline);
  };
  ProcessOutput output;
  std::array<pollfd, 2> fds{pollfd{out->read.get(), POLLIN, 0}, pollfd{err->read.get(), POLLIN, 0}};
  std::optional<int> status;
  while (true) {
    if (cancelled()) {
      // Once reaped, the child's pid may belong to another process, so it must be neither killed
      // nor waited for again.
      if (!status) {
        ::killpg(child, SIGKILL);
        wait_for(child);
      }
      return RunFailure::kCancelled;
    }
    if (!status) {
      siginfo_t info{};
      // WNOWAIT keeps the leader unreaped, so its group id cannot be reused before the kill.
      if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno != EINTR) {
        ::killpg(child, SIGKILL);
        return RunFailure::kWaitFailed;
      }
      // The group goes with its leader: helpers that still hold the pipes would keep them open.
      if (info.si_pid == child) {
        ::killpg(child, SIGKILL);
        status = wait_for(child);
      }
    }
    if (fds[0].fd < 0 && fds[1].fd < 0) {
      // Both streams have ended. A child that closed its outputs but still runs is checked again
      // after 120 ms, so cancel and deadline keep working.
      if (status) break;
      ::usleep(kPollMilliseconds * 1000);
      continue;
    }
    if (::poll(fds.data(), fds.size(), kPollMilliseconds) < 0 && errno != EINTR) {
      ::killpg(child, SIGKILL);
      if (!status) wait_for(child);
      return RunFailure::kWaitFailed;
    }
    std::array<std::string*, 2> kept{&output.standard_output, &output.standard_error};
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      // poll ignores negative descriptors, so -1 retires a finished stream; the UniqueFd in the
      // pipe still closes the real one.
      if (!drain(fds[i].fd, *kept[i], command.max_output_bytes)) fds[i].fd = -1;
    }
  }
  if (WIFEXITED(*status)) output.exit_code = WEXITSTATUS(*status);
  return output;
}

}  // namespace ovidra::process
