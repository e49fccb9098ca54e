/*
 * Starts a program with posix_spawn, redirecting its standard streams through file actions, and
 * reaps it at most once. wait() and the destructor share pid_ and status_: once status_ is set the
 * child has been reaped, so neither uses the pid again, which the system may have given to another
 * process. out() and err() read their files anew on each call.
 */
#include "testing/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/support/test_files.h"

extern char** environ;

namespace ovidra::testing {

using namespace std::chrono_literals;

ChildProcess::ChildProcess(std::vector<std::string> args, const std::filesystem::path& out,
                           const std::filesystem::path& err, Input input)
    : out_(out), err_(err.empty() ? out : err) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_ends[2] = {-1, -1};
  // O_CLOEXEC keeps the write end out of the child, which would otherwise hold its own input open
  // and never see it end. The dup2 copy on standard input does not carry the flag.
  if (input == Input::kPipe && ::pipe2(pipe_ends, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], STDIN_FILENO);
    input_ = pipe_ends[1];
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Duplicating the descriptor gives both streams one file offset. Opening the same file twice
  // would give two, and each stream would overwrite the other.
  if (err_ == out_) {
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_ends[0] >= 0) ::close(pipe_ends[0]);
}

ChildProcess::~ChildProcess() {
  const bool fed_by_pipe = input_ >= 0;
  // The pipe must be closed before the wait below, since its closing is what tells the child to
  // end.
  if (fed_by_pipe) ::close(input_);
  if (pid_ <= 0 || status_) return;
  if (fed_by_pipe && wait(5s)) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (status_ || pid_ <= 0) return status_;
  // glibc 2.36 declares pidfd_open without C linkage, so the system call is made directly.
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (process < 0) return std::nullopt;
  // A pidfd turns readable when its process ends, so poll supplies the timeout and the waitpid
  // after it does not block.
  pollfd ended{process, POLLIN, 0};
  const int ready = ::poll(&ended, 1, static_cast<int>(timeout.count()));
  ::close(process);
  int status = 0;
  if (ready != 1 || ::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
  // Exit code 3 gives 3; a child killed by SIGKILL (9) gives 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

std::string ChildProcess::out() const { return read_test_file(out_).value_or(""); }

std::string ChildProcess::err() const { return read_test_file(err_).value_or(""); }

}  // namespace ovidra::testing
