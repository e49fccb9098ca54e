// The scan command against `find TREE -type f`, side by side in interleaved rounds (the side that
// goes first alternates), on one generated tree of 10,000 media files in 500 folders. The command
// is timed as the page calls it: the walk, the catalog's synced atomic writes and the reply's JSON
// text; the walk alone is timed in the same round. find runs as a child process (its start
// included, its output to /dev/null). Per round it prints each side's time and the ratios; then
// min / median / max of the per-round ratios and the load average before and after. Pin it with
// taskset: find inherits the cores.
//
//   local_scan_vs_find [ROUNDS=15]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/runtime/clock.h"
#include "local/catalog/catalog_store.h"
#include "local/scan/source_scan.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace ovidra;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 500;
constexpr int kFilesPerFolder = 20;

class SilentEvents final : public events::EventEmitter {
 public:
  void emit_all(std::string_view, const json::Value&) override {}
  void emit_to(std::string_view, std::string_view, const json::Value&) override {}
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct Spread {
  double min, median, max;
};

Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
  return {values.front(), median, values.back()};
}

void make_tree(const fs::path& tree) {
  for (int folder = 0; folder < kFolders; ++folder) {
    const fs::path dir = tree / ("folder-" + std::to_string(folder));
    fs::create_directories(dir);
    for (int file = 0; file < kFilesPerFolder; ++file) {
      std::ofstream(dir / ("Episode " + std::to_string(file) + (file % 4 ? ".mkv" : ".flac"))) << "x";
    }
  }
}

// Wall time of one `find TREE -type f`, or a negative value when it fails.
double time_find(const fs::path& tree) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string root = tree.string();
  const char* argv[] = {"find", root.c_str(), "-type", "f", nullptr};
  const auto started = Clock::now();
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, "find", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return ms_since(started);
}

// Wall time of the command with its reply, or a negative value when it fails.
double time_command(const fs::path& data, const std::string& source_id) {
  SilentEvents events;
  const auto started = Clock::now();
  std::string reply;
  auto catalog = local::scan_local_source(data, events, source_id, runtime::system_clock(), &reply);
  if (std::holds_alternative<CommandError>(catalog)) return -1;
  const double ms = ms_since(started);
  return reply.empty() ? -1 : ms;
}

double time_walk(const local::LocalSource& source) {
  SilentEvents events;
  const auto started = Clock::now();
  auto found = local::scan_source(events, source, runtime::system_clock());
  const double ms = ms_since(started);
  return std::holds_alternative<CommandError>(found) ? -1 : ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  char pattern[] = "/tmp/ovidra-scan-vs-find-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;
  const fs::path tree = root / "tree";
  const fs::path data = root / "data";
  make_tree(tree);
  fs::create_directories(data);
  local::LocalSource source;
  source.id = "local-source:bench";
  source.root = tree.string();
  if (local::write_sources(data, {source})) return 1;

  std::printf("load before: %s\n", load_average().c_str());
  // One unmeasured pass of each side, so the tree and the catalog files are cached alike.
  bool ok = time_find(tree) >= 0 && time_command(data, source.id) >= 0;
  std::vector<double> command_ratios, walk_ratios;
  for (int round = 0; ok && round < rounds; ++round) {
    double find_ms = 0, command_ms = 0, walk_ms = 0;
    if (round % 2 == 0) {
      find_ms = time_find(tree);
      command_ms = time_command(data, source.id);
      walk_ms = time_walk(source);
    } else {
      walk_ms = time_walk(source);
      command_ms = time_command(data, source.id);
      find_ms = time_find(tree);
    }
    if (find_ms <= 0 || command_ms < 0 || walk_ms < 0) {
      std::fprintf(stderr, "round %d failed\n", round);
      ok = false;
      break;
    }
    command_ratios.push_back(command_ms / find_ms);
    walk_ratios.push_back(walk_ms / find_ms);
    std::printf("round %2d: find %6.2f ms, command %6.2f ms (%.2fx), walk %6.2f ms (%.2fx)\n", round, find_ms,
                command_ms, command_ratios.back(), walk_ms, walk_ratios.back());
  }
  if (ok) {
    const Spread command = spread_of(command_ratios);
    const Spread walk = spread_of(walk_ratios);
    std::printf("command / find: min %.2f, median %.2f, max %.2f (goal <= 3)\n", command.min, command.median,
                command.max);
    std::printf("walk / find:    min %.2f, median %.2f, max %.2f\n", walk.min, walk.median, walk.max);
  }
  std::printf("load after: %s\n", load_average().c_str());
  fs::remove_all(root);
  return ok ? 0 : 1;
}
