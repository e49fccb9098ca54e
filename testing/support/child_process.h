// A program a test runs as its child. Standard input is /dev/null, or a pipe the test holds so
// that the child sees the end of its input when the test lets go of it (helper servers end on
// that). Standard output goes to a file, standard error to a second file or the same one. The
// destructor gives a pipe-fed child five seconds to end on its own, then kills what still runs.
// One thread owns a ChildProcess.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ovidra::testing {

class ChildProcess {
 public:
  enum class Input { kNull, kPipe };

  // `args[0]` is the program's absolute path. An empty `err` sends standard error to `out`.
  ChildProcess(std::vector<std::string> args, const std::filesystem::path& out, const std::filesystem::path& err = {},
               Input input = Input::kNull);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // The exit status (128 + signal for a signalled child) once the child has ended within `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  std::string out() const;
  std::string err() const;

 private:
  std::filesystem::path out_, err_;
  pid_t pid_ = -1;
  int input_ = -1;
  std::optional<int> status_;
};

}  // namespace ovidra::testing
