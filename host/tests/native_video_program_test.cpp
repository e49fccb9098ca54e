// The whole program under a virtual display with the real core: a player window shows the video
// natively under its transparent page. The page announces its steps on standard output; the test
// takes screenshots of the display with the ffmpeg CLI and compares them with the frame ffmpeg
// decodes at the paused time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>

#include "common/process/process_runner.h"
#include "testing/paths/build_paths.h"
#include "testing/support/temp_data_folder.h"
#include "testing/support/test_files.h"

extern char** environ;

namespace ovidra::coreovra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;

struct Image {
  int width = 0;
  int height = 0;
  std::string rgb;  // rows of packed R, G, B
  int at(int x, int y, int c) const { return static_cast<unsigned char>(rgb[std::size_t((y * width + x) * 3 + c)]); }
};

std::string ffmpeg(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"-hide_banner", "-loglevel", "error", "-nostdin"});
  auto result = process::run_process({"/usr/bin/ffmpeg", std::move(arguments), {}, 64 * 1024 * 1024});
  auto* output = std::get_if<process::ProcessOutput>(&result);
  EXPECT_TRUE(output && output->exit_code == 0) << (output ? output->standard_error : "ffmpeg did not start");
  return output ? output->standard_output : std::string();
}

Image screenshot() {
  const char* display = std::getenv("DISPLAY");
  return {kScreenWidth, kScreenHeight,
          ffmpeg({"-f", "x11grab", "-video_size", std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight),
                  "-i", display ? display : ":0", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"})};
}

constexpr double kFrameRate = 25.0;  // the generated medium's

// The medium's frame `index`; ffmpeg's -ss gives the first frame at or after the time, so it is
// asked for half a frame before it.
Image reference_frame(const fs::path& media, long index, int width, int height) {
  return {width, height,
          ffmpeg({"-ss", std::to_string((double(index) - 0.5) / kFrameRate), "-i", media.string(), "-frames:v", "1",
                  "-vf", "scale=" + std::to_string(width) + ":" + std::to_string(height), "-f", "rawvideo", "-pix_fmt",
                  "rgb24", "-"})};
}

// Mean absolute difference of `frame` against the screen region at (left, top), on a sparse grid.
double difference_at(const Image& screen, const Image& frame, int left, int top, int step = 4) {
  double sum = 0;
  long count = 0;
  for (int y = 0; y < frame.height; y += step) {
    for (int x = 0; x < frame.width; x += step) {
      for (int c = 0; c < 3; ++c) sum += std::abs(screen.at(left + x, top + y, c) - frame.at(x, y, c));
      count += 3;
    }
  }
  return sum / double(count);
}

struct Placement {
  int left = 0;
  int top = 0;
  double difference = std::numeric_limits<double>::max();
};

// Where on the screen the frame lies best (the window sits near the top left without a window manager):
// the best place on the sparse grid, then the best of its neighbours on the denser one (on a sharp
// picture the sparse grid can favour a place a pixel off).
Placement best_placement(const Image& screen, const Image& frame) {
  Placement coarse;
  for (int top = 0; top + frame.height <= screen.height && top <= 120; ++top) {
    for (int left = 0; left + frame.width <= screen.width && left <= 120; ++left) {
      const double difference = difference_at(screen, frame, left, top, 16);
      if (difference < coarse.difference) coarse = {left, top, difference};
    }
  }
  Placement best;
  for (int top = std::max(coarse.top - 2, 0); top <= coarse.top + 2 && top + frame.height <= screen.height; ++top) {
    for (int left = std::max(coarse.left - 2, 0); left <= coarse.left + 2 && left + frame.width <= screen.width;
         ++left) {
      const double difference = difference_at(screen, frame, left, top);
      if (difference < best.difference) best = {left, top, difference};
    }
  }
  return best;
}

class RunningProgram {
 public:
  // Standard output is a pseudo-terminal, so the program writes it line by line as it goes.
  RunningProgram(const fs::path& home, const fs::path& media)
      : err_(home / "program.err"), steps_(home / ".local/share/org.ovidra.desktop/state/search-history.json") {
    terminal_ = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(terminal_, 0);
    grantpt(terminal_);
    unlockpt(terminal_);
    const std::string secondary = ptsname(terminal_);
    std::string program = ovidra::testing::build_path(OVIDRA_NATIVE_VIDEO_PROGRAM);
    std::string argument = media.string();
    char* argv[] = {program.data(), argument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, secondary.c_str(), O_WRONLY | O_NOCTTY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const ssize_t got = read(terminal_, buffer, sizeof buffer);
        if (got <= 0) return;
        std::lock_guard lock(mutex_);
        out_.append(buffer, std::size_t(got));
      }
    });
  }
  ~RunningProgram() {
    if (!status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(terminal_);
    reader_.join();
  }

  // The rest of the first step the player page wrote that starts with `step`, waiting up to `timeout`.
  std::optional<std::string> wait_for_step(std::string_view step, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string steps = ovidra::testing::read_test_file(steps_).value_or("");
      if (const std::size_t at = steps.find("\"" + std::string(step)); at != std::string::npos) {
        const std::size_t begin = at + 1 + step.size();
        return steps.substr(begin, steps.find('"', begin) - begin);
      }
      if (ended()) return std::nullopt;
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }

  std::optional<int> wait_for_exit(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ended() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
    return status_;
  }

  std::string output() const {
    std::lock_guard lock(mutex_);
    return out_;
  }
  std::string steps() const { return ovidra::testing::read_test_file(steps_).value_or(""); }
  // Tells the page its screenshot of `step` was taken: "shot <step>" joins the steps it wrote (it
  // writes nothing while it waits for this).
  void shot_taken(std::string_view step) const {
    std::string written = steps();
    const std::size_t end = written.rfind(']');
    ASSERT_NE(end, std::string::npos) << written;
    written.insert(end, ",\"shot " + std::string(step) + "\"");
    const fs::path next = steps_.string() + ".next";
    ovidra::testing::write_test_file(next, written);
    fs::rename(next, steps_);
  }
  std::string log() const { return output() + ovidra::testing::read_test_file(err_).value_or(""); }

 private:
  bool ended() {
    int raw = 0;
    if (!status_ && waitpid(pid_, &raw, WNOHANG) == pid_)
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_.has_value();
  }

  fs::path err_;
  fs::path steps_;
  int terminal_ = -1;
  mutable std::mutex mutex_;
  std::string out_;
  std::thread reader_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

double number_after(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key + "=");
  return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + key.size() + 1);
}

TEST(NativeVideoProgram, PlayerWindowShowsTheVideoUnderItsPageAndFreesItsSessionWhenClosed) {
  ovidra::testing::TempDataFolder home;
  const fs::path runtime_dir = home.home() / "run";
  fs::create_directories(runtime_dir);
  fs::permissions(runtime_dir, fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
  const fs::path no_alsa = home.home() / "asound.conf";
  ovidra::testing::write_test_file(no_alsa, "");
  setenv("ALSA_CONFIG_PATH", no_alsa.c_str(), 1);
  setenv("OVIDRA_WEBVIEW_CONSOLE", "1", 1);

  const fs::path media = home.home() / "testsrc2_720p.mp4";
  ffmpeg({"-f",         "lavfi",       "-i",        "testsrc2=size=1280x720:rate=25:duration=15",
          "-f",         "lavfi",       "-i",        "sine=frequency=440:sample_rate=48000:duration=15",
          "-c:v",       "libx264",     "-preset",   "veryfast",
          "-g",         "25",          "-pix_fmt",  "yuv420p",
          "-c:a",       "aac",         "-shortest", "-movflags",
          "+faststart", media.string()});

  // The page waits for each screenshot, so how long the test takes does not matter.
  RunningProgram program(home.home(), media);
  const std::optional<std::string> paused = program.wait_for_step("paused", 90s);
  ASSERT_TRUE(paused) << program.log();
  const Image before = screenshot();
  program.shot_taken("paused");
  const double time = number_after(*paused, "t");
  const int view_width = int(number_after(*paused, "w"));
  const int view_height = int(number_after(*paused, "h"));
  ASSERT_GT(view_width, 0);
  // The 16:9 picture fits the view; its size decides the reference's.
  const int width = std::min(view_width, view_height * 16 / 9);
  const int height = width * 9 / 16;
  // The picture shown at a time is the last frame starting at or before it. The test pattern's
  // neighbouring frames differ only in their moving parts, so it must match its own frame clearly
  // better than the one before and the one after.
  const long frame = std::lround(std::floor(time * kFrameRate + 1e-6));
  const Placement shown = best_placement(before, reference_frame(media, frame, width, height));
  EXPECT_LT(shown.difference, 12.0) << "the paused picture is the frame at " << time << " s";
  for (const long neighbour : {frame - 1, frame + 1}) {
    const double difference =
        difference_at(before, reference_frame(media, neighbour, width, height), shown.left, shown.top);
    EXPECT_GT(difference, shown.difference + 2.0)
        << "the paused picture at " << time << " s is frame " << frame << ", not frame " << neighbour;
  }

  ASSERT_TRUE(program.wait_for_step("adjusted", 30s)) << program.log();
  Image region_before{width, height, {}};
  for (int y = 0; y < height; ++y) {
    region_before.rgb.append(before.rgb, std::size_t(((shown.top + y) * kScreenWidth + shown.left) * 3),
                             std::size_t(width * 3));
  }
  // The view repaints the held picture when it gets to it; the page holds the colours meanwhile.
  double adjusted = 0.0;
  for (int shot = 0; shot < 50 && adjusted <= 20.0; ++shot) {
    if (shot > 0) std::this_thread::sleep_for(200ms);
    adjusted = difference_at(screenshot(), region_before, shown.left, shown.top);
  }
  program.shot_taken("adjusted");
  EXPECT_GT(adjusted, 20.0) << "colour adjustments show";

  const std::optional<std::string> quality = program.wait_for_step("quality", 90s);
  ASSERT_TRUE(quality) << program.log();
  EXPECT_EQ(*quality, " pass []") << program.steps();
  EXPECT_EQ(program.wait_for_exit(60s), 0) << "the session is freed once the window closed\n" << program.log();
  unsetenv("OVIDRA_WEBVIEW_CONSOLE");
  unsetenv("ALSA_CONFIG_PATH");
  unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace ovidra::coreovra
