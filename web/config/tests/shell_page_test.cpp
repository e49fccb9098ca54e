// The web-view layer in a real web view: the test page drives the bridge, events, the access list,
// the security policy and the asset scope from inside the page and reports back through invoke.
// Runs under xvfb-run (see CMakeLists.txt); the run happens once and each test checks one behaviour.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>
#include <sstream>
#include <string>
#include <string_view>

#include "common/folders/application_id.h"
#include "common/json/strict_reader.h"
#include "platform/webview/application.h"
#include "platform/webview/single_instance.h"
#include "testing/paths/build_paths.h"
#include "testing/support/temp_folder.h"
#include "web/config/application_config.h"

namespace ovidra::web {
// Runs one scripted session of the web-view application and lets many small tests read its
// recorded outcome. The first call to page_run builds a temporary home, starts the application
// with the test page and enters the main loop; handle answers the page's commands and stores what
// it reports in a Run. Main's report opens a second window, other-1, and starts a second launch;
// once other-1's report and the storage event are in, both windows are asked to close and
// other-1's destruction ends the loop. Inner sizes and critical warnings collect in function-local
// statics outside Run, so page_run has to come before anything reads them.
const webview::EmbeddedAssets& shell_test_page();
}

extern char** environ;

namespace ovidra::web {
namespace {

namespace fs = std::filesystem;
using json::Value;

// Milliseconds since this process started.
double since_process_start_ms() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The process name sits in parentheses and may itself hold spaces or a closing parenthesis, so
  // parsing starts after the last one. Skipping two characters passes ") " and makes the first
  // token field 3, which is where the loop starts counting.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;  // field 22: start time in clock ticks since boot
  // The start time counts from boot, so the clock compared with it must do so too. With 100 ticks
  // per second, a field of 12345 means 123450 ms after boot.
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double started = std::stod(field) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6 - started;
}

// Runs a tool found on PATH with the given argv (no shell) and returns its standard output;
// standard input and error are /dev/null.
std::string tool_output(std::vector<std::string> args) {
  std::vector<char*> argv;
  // The pointers refer into args, which is a by-value copy and stays unchanged until the child has
  // been spawned; the list must end in a null pointer.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pipe_ends[2];
  // Close-on-exec keeps both original pipe ends out of the child. The copy that dup2 puts on
  // standard output does not carry the flag and stays open there.
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its own write end before reading, otherwise read would not see end of
  // file after the tool exits and the loop would hang.
  close(pipe_ends[1]);
  std::string out;
  char buffer[256];
  for (ssize_t got; started && (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(got));
  close(pipe_ends[0]);
  // Reaps the child. Its exit status is not looked at, so callers can tell failure only from the
  // output, which is empty when the tool could not be started.
  if (started) waitpid(pid, nullptr, 0);
  return out;
}

// A fresh home: pictures folder in the scope (through the XDG user directories), a folder outside it.
struct Home {
  Home() {
    fs::create_directories(root / "config");
    fs::create_directories(root / "图片");
    fs::create_directories(root / "outside");
    // $HOME is written literally, to be expanded by whoever reads the file; it resolves to this
    // folder once HOME is set below.
    std::ofstream(root / "config/user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/图片\"\n";
    const fs::path mark = fs::path(ovidra::testing::build_path(OVIDRA_SHELL_TEST_PAGE)) / "assets/mark.svg";
    fs::copy_file(mark, root / "图片/海报 1.svg");
    fs::copy_file(mark, root / "outside/secret.svg");
    // A link that lies inside the pictures folder but leads outside it, so a check on the path
    // text alone would let it through.
    fs::create_symlink(root / "outside/secret.svg", root / "图片/escape.svg");
    // These settings are process-wide and are not restored, so a Home must exist before the
    // application is built.
    setenv("HOME", root.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    // The start-up measurement (measure_startup.sh) keeps one cache across runs: a warm start.
    const char* kept_cache = getenv("OVIDRA_SHELL_TEST_CACHE");
    setenv("XDG_CACHE_HOME", kept_cache ? kept_cache : (root / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  }
  ovidra::testing::TempFolder root{"ovidra-shell-page"};
};

// What the session leaves behind for the tests. The defaults stand for "did not happen": null
// values, -1 and kFailed make the matching expectations fail if the run stops early. The thread
// member makes the type move-only, and it must be joined before a Run is destroyed.
struct Run {
  std::vector<std::string> window_events;  // "<label>:<kind>"
  bool main_survived_close = false;
  bool other_resized = false;
  std::vector<std::string> second_launch_argv;
  std::string second_launch_cwd;
  std::thread second_launch;
  webview::InstanceAcquire::Outcome second_outcome = webview::InstanceAcquire::Outcome::kFailed;
  Value main_results;
  Value storage_event;
  Value other_results;
  double page_load_ms = -1;
  int web_processes = -1;              // WebKit web processes under this one once both pages reported
  std::vector<std::string> criticals;  // GLib critical warnings logged during the run
  std::string screenshot_colours;
  int exit_code = -1;
};

// The WebKit web processes among this process's descendants (they run inside sandbox wrappers).
int web_processes_below(const std::string& pid) {
  int found = 0;
  // The kernel lists children per thread, under the thread that created them, so each task of the
  // process is visited.
  for (const auto& task : fs::directory_iterator("/proc/" + pid + "/task")) {
    std::ifstream children(task.path() / "children");
    for (std::string child; children >> child;) {
      std::ifstream comm("/proc/" + child + "/comm");
      std::string name;
      std::getline(comm, name);
      // The kernel cuts process names to 15 characters, so the 16 letters of WebKitWebProcess
      // appear without the last one.
      found += name.starts_with("WebKitWebProces") ? 1 : 0;
      // Descends into each child whether or not it matched, because the web process may sit
      // several wrappers deep.
      found += web_processes_below(child);
    }
  }
  return found;
}

// GLib critical warnings (a refused call, a failed precondition) are kept for the test and still
// printed; any thread may log one.
std::mutex criticals_mutex;
// Callers hold criticals_mutex while they use the list: the log writer when it appends and
// run_page when it copies the result.
std::vector<std::string>& logged_criticals() {
  static std::vector<std::string> criticals;
  return criticals;
}

GLogWriterOutput keep_criticals(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  if (level & G_LOG_LEVEL_CRITICAL) {
    for (gsize i = 0; i < count; ++i) {
      // A negative length marks a null-terminated string, the one form that can be turned into a
      // std::string without a size; other fields are skipped.
      if (std::string_view(fields[i].key) != "MESSAGE" || fields[i].length >= 0) continue;
      std::lock_guard lock(criticals_mutex);
      logged_criticals().emplace_back(static_cast<const char*>(fields[i].value));
    }
  }
  return g_log_writer_default(level, fields, count, data);
}

// Inner sizes seen just before the windows close.
std::vector<std::string>& page_sizes() {
  // Main's size at the time of its report comes first, then one entry per window from the closing
  // timer. The list lives outside Run because that timer's callback receives only the application
  // pointer.
  static std::vector<std::string> sizes;
  return sizes;
}

// Once both pages have reported: let them paint before the picture is taken, then close both windows.
void finish_when_reported(webview::Application& app, Run& run) {
  // Called from both the storage report and other-1's report, in whichever order they arrive; the
  // later one gets past this check. Main's own results need no test here, since other-1 is created
  // only after they are stored.
  if (run.other_results.is_null() || run.storage_event.is_null()) return;
  // Counted while both windows are still open, as the shared process is what the test is after.
  run.web_processes = web_processes_below(std::to_string(getpid()));
  g_timeout_add(
      500,
      [](gpointer data) -> gboolean {
        auto* running = static_cast<webview::Application*>(data);
        for (const char* label : {"main", "other-1"}) {
          const auto inner = running->window(label)->inner_size().value_or(webview::LogicalSize{});
          page_sizes().push_back(std::string(label) + " " + std::to_string(inner.width) + "x" +
                                 std::to_string(inner.height));
        }
        // Main goes first and its close is refused by the window event handler; other-1 is then
        // really destroyed, which ends the run. The expected event list depends on this order.
        running->window("main")->close();
        running->window("other-1")->close();
        return G_SOURCE_REMOVE;
      },
      &app);
}

// Returns true when the command is claimed, even if no answer has been given yet, and false for an
// unknown name, which the page then sees as "not found". Arguments that fail to parse become an
// empty object, so the defaults given to args.value apply.
bool handle(webview::Application& app, Run& run, const Home& home, const webview::InvokeRequest& call,
            webview::InvokeReply& reply) {
  const auto args = json::parse_strict(call.args_json).value_or(Value::object());
  if (call.command == "page_loaded") {
    // The negative start value lets only main's first load count; a later load leaves the figure
    // alone.
    if (call.window_label == "main" && run.page_load_ms < 0) run.page_load_ms = since_process_start_ms();
    reply.resolve_json(nullptr);
  } else if (call.command == "echo") {
    reply.resolve_json({{"text", args.value("text", "")}, {"window", call.window_label}});
  } else if (call.command == "echo_later") {
    // An asynchronous command: answered from a worker thread.
    std::thread([reply = std::move(reply), text = args.value("text", "")]() mutable {
      reply.resolve_json({{"text", text}});
    }).detach();
  } else if (call.command == "drop_reply") {
    // Claimed but never answered: the bridge must still settle the call.
  } else if (call.command == "binary_bytes") {
    // Includes 0 and 255, values that a detour through text would be likely to damage.
    reply.resolve_binary({0, 1, 2, 255});
  } else if (call.command == "fail_with_error") {
    reply.reject(playback_window_error("playback_window_missing", "播放窗口已关闭", true));
  } else if (call.command == "needs_path") {
    if (!args.contains("path")) reply.reject_text("invalid args `path` for command `needs_path`: missing field `path`");
  } else if (call.command == "emit_ping") {
    // Each window gets a different number, so main receiving 1 also shows that the event meant for
    // other-1 did not reach it.
    app.emit_to("main", "test:ping", {{"n", 1}});
    app.emit_to("other-1", "test:ping", {{"n", 2}});
    reply.resolve_json(nullptr);
  } else if (call.command == "asset_paths") {
    const fs::path pictures = home.root / "图片";
    // Four paths to copies of one picture: directly in the folder, directly outside it, through
    // the link, and through "..", which starts inside the folder but resolves to
    // outside/secret.svg.
    reply.resolve_json({{"inside", (pictures / "海报 1.svg").string()},
                        {"outside", (home.root / "outside/secret.svg").string()},
                        {"escape", (pictures / "escape.svg").string()},
                        {"dotdot", (pictures / "../outside/secret.svg").string()}});
  } else if (call.command == "report_storage") {
    run.storage_event = args.value("event", Value());
    reply.resolve_json(nullptr);
    finish_when_reported(app, run);
  } else if (call.command == "report") {
    reply.resolve_json(nullptr);
    if (call.window_label == "main") {
      run.main_results = args.value("results", Value());
      // Taken before the resize below, so the list shows the configured size (1280x780) first and
      // the limited one (1080x680) at closing time.
      const auto first = app.window("main")->inner_size().value_or(webview::LogicalSize{});
      page_sizes().push_back("main " + std::to_string(first.width) + "x" + std::to_string(first.height));
      app.window("main")->set_inner_size({600, 400});  // below the minimum
      // Plays a second launch against the folder and identifier that run_page already holds. It
      // runs beside the main loop, writes its outcome through the reference to run, and run_page
      // joins it before the outcome is read.
      run.second_launch = std::thread([&run, folder = home.root / "instance"] {
        run.second_outcome = webview::acquire_single_instance(folder, folders::kApplicationIdentifier,
                                                              {{"ovidra", "/媒体/影片 1.mkv"}, "/srv"})
                                 .outcome;
      });
      // Starts from the first configured window and overrides what must differ. The copied minimum
      // size is cleared so that 480x320 can stand, and the window is made visible here because the
      // explicit show call in run_page covers only main.
      webview::WindowOptions other = app.config().windows.front();
      other.label = "other-1";
      other.page = "index.html?window=other";
      other.visible = true;
      other.inner_size = {480, 320};
      other.min_inner_size = {};
      app.create_window(other);
    } else {
      run.other_results = args.value("results", Value());
      finish_when_reported(app, run);
    }
  } else {
    return false;
  }
  return true;
}

Run run_page() {
  // GLib accepts a log writer once per process, which fits because page_run performs the run a
  // single time.
  g_log_set_writer_func(keep_criticals, nullptr, nullptr);
  // Declared before the application, as are the Run and the config: the environment is then in
  // place when the application is built, and the handlers' references to home and run outlive it.
  Home home;
  Run run;
  webview::AppConfig config = build_application_config();
  config.page = &shell_test_page();
  webview::Application app(config, home.root / "data/org.ovidra.desktop");
  app.set_invoke_handler([&](const webview::InvokeRequest& call, webview::InvokeReply& reply) {
    return handle(app, run, home, call, reply);
  });
  app.set_window_event_handler([&](webview::Window& window, webview::WindowEvent& event) {
    using Kind = webview::WindowEvent::Kind;
    if (event.kind() == Kind::kCloseRequested) {
      run.window_events.push_back(window.label() + ":close-requested");
      if (window.label() == "main") event.prevent_close();
    } else if (event.kind() == Kind::kDestroyed) {
      run.window_events.push_back(window.label() + ":destroyed");
      // Recorded when other-1 is destroyed, after main's refused close, so it shows that main is
      // still registered.
      run.main_survived_close = app.window("main") != nullptr;
      app.exit(0);
    } else if (event.kind() == Kind::kResized && window.label() == "other-1" && !run.other_resized) {
      run.other_resized = true;
      run.window_events.push_back("other-1:resized");
    }
  });
  // Taken before the loop starts, so that the later launch with the same folder and identifier
  // finds a primary to hand its arguments to.
  auto instance =
      webview::acquire_single_instance(home.root / "instance", folders::kApplicationIdentifier, {{"ovidra"}, "/"});
  if (instance.outcome != webview::InstanceAcquire::Outcome::kPrimary) ADD_FAILURE() << instance.error;
  app.serve_second_instances(std::move(instance.lock), [&run](std::vector<std::string> argv, std::string cwd) {
    run.second_launch_argv = std::move(argv);
    run.second_launch_cwd = std::move(cwd);
  });
  // A run that hangs ends here, inside the test's own timeout; a busy machine only makes it slower.
  g_timeout_add_seconds(
      90,
      [](gpointer data) -> gboolean {
        // The exit code 2 sets a timed-out run apart from the normal 0, which the first test
        // checks.
        static_cast<webview::Application*>(data)->exit(2);
        return G_SOURCE_REMOVE;
      },
      &app);
  std::string error;
  const bool built = app.build(
      [](webview::Application& a, std::string*) {
        auto main = a.window("main");
        return main && main->show() && main->set_focus();
      },
      &error);
  // Returning here leaves the defaults in run, so the tests fail on missing results instead of
  // waiting for a loop that never started.
  if (!built) {
    ADD_FAILURE() << error;
    return run;
  }
  run.exit_code = app.run();
  {
    std::lock_guard lock(criticals_mutex);
    run.criticals = logged_criticals();
  }
  // The thread exists only if main reported. Destroying a joinable std::thread terminates the
  // process, so it has to be joined before run goes away.
  if (run.second_launch.joinable()) run.second_launch.join();
  const fs::path picture = fs::current_path() / "webview_shell_page.png";
  tool_output({"import", "-window", "root", picture.string()});
  // The %k format makes ImageMagick print the number of distinct colours in the picture.
  run.screenshot_colours = tool_output({"identify", "-format", "%k", picture.string()});
  std::cout << "page load event after " << run.page_load_ms << " ms from process start\n";
  return run;
}

const Run& page_run() {
  // The static is initialised on first use, so whichever test comes first pays for the run and the
  // others share its result.
  static const Run run = run_page();
  return run;
}

const Value& main_result(const char* name) {
  // Static so that a reference to it can be returned. A missing name yields null, which fails the
  // comparison in the calling test instead of throwing.
  static const Value missing;
  const auto& results = page_run().main_results;
  if (!results.is_object() || !results.contains(name)) return missing;
  return results.at(name);
}

TEST(ShellPage, BothWindowsReportedAndTheRunEndedCleanly) {
  EXPECT_EQ(page_run().exit_code, 0);
  EXPECT_TRUE(page_run().main_results.is_object());
  EXPECT_TRUE(page_run().other_results.is_object());
  EXPECT_FALSE(page_run().main_results.contains("failure")) << page_run().main_results.dump();
  EXPECT_GT(page_run().page_load_ms, 0);
}

TEST(ShellPage, InvokeAnswersJsonBinaryAndBothKindsOfRejection) {
  EXPECT_EQ(main_result("label"), "main");
  EXPECT_EQ(main_result("echo"), Value::parse(R"({"ok":true,"value":{"text":"你好, Ovidra","window":"main"}})"));
  EXPECT_EQ(main_result("binary"), Value::parse("[0,1,2,255]"));
  EXPECT_EQ(
      main_result("commandError"),
      Value::parse(
          R"({"ok":false,"error":{"code":"playback_window_missing","message":"播放窗口已关闭","retryable":true}})"));
  EXPECT_EQ(
      main_result("argsText"),
      Value::parse(R"({"ok":false,"error":"invalid args `path` for command `needs_path`: missing field `path`"})"));
  // This is the path where handle returns false.
  EXPECT_EQ(main_result("unknownCommand"), Value::parse(R"({"ok":false,"error":"command no_such_command not found"})"));
}

TEST(ShellPage, RepliesFromOtherThreadsAndUnansweredCallsSettle) {
  EXPECT_EQ(main_result("answeredLater"), Value::parse(R"({"ok":true,"value":{"text":"稍后"}})"));
  EXPECT_EQ(main_result("droppedReply"),
            Value::parse(R"({"ok":false,"error":"command `drop_reply` ended without an answer"})"));
}

TEST(ShellPage, CloseRequestsCanBePreventedAndDestructionIsReported) {
  const std::vector<std::string> expected{"other-1:resized", "main:close-requested", "other-1:close-requested",
                                          "other-1:destroyed"};
  // Other-1 reports its size while opening, main's close is asked for and refused, then other-1's
  // close is asked for and carried out.
  EXPECT_EQ(page_run().window_events, expected);
  EXPECT_TRUE(page_run().main_survived_close);
}

TEST(ShellPage, InnerSizesAreTheOnesAskedForAndNeverBelowTheMinimum) {
  // Makes sure the run has happened; page_sizes alone would be empty if this test ran by itself.
  page_run();
  // Main asked for 600x400 and ended at 1080x680, the minimum; other-1 has no minimum and keeps
  // the size it asked for.
  EXPECT_EQ(page_sizes(), (std::vector<std::string>{"main 1280x780", "main 1080x680", "other-1 480x320"}));
}

TEST(ShellPage, ALaterLaunchReachesTheRunningProgram) {
  EXPECT_EQ(page_run().second_outcome, webview::InstanceAcquire::Outcome::kHandedOver);
  EXPECT_EQ(page_run().second_launch_argv, (std::vector<std::string>{"ovidra", "/媒体/影片 1.mkv"}));
  EXPECT_EQ(page_run().second_launch_cwd, "/srv");
}

TEST(ShellPage, PlatformCommandsFollowTheAccessList) {
  EXPECT_EQ(main_result("allowedPlatform"), Value::parse(R"({"ok":true,"value":false})"));
  EXPECT_EQ(main_result("version"), Value::parse(R"({"ok":true,"value":"0.1.0"})"));
  EXPECT_EQ(main_result("refusedPlatform"),
            Value::parse(R"({"ok":false,"error":"`window:set_size` is not allowed for window `main`"})"));
  EXPECT_EQ(
      main_result("badPlatformArgs"),
      Value::parse(
          R"({"ok":false,"error":"invalid args `value` for command `window:set_title`: missing field `value`"})"));
  // The fallback is true, so an answer without an "ok" field fails the test rather than passing as
  // a refusal.
  EXPECT_EQ(main_result("openerFile").value("ok", true), false);
}

TEST(ShellPage, AWindowOutsideTheCapabilityMayCallOnlyProgramCommands) {
  const auto& other = page_run().other_results;
  // Stops the test here if other-1 never reported, before the lookups below that need an object.
  ASSERT_TRUE(other.is_object());
  EXPECT_EQ(other.value("label", ""), "other-1");
  EXPECT_EQ(other.at("refusedPlatform"),
            Value::parse(R"({"ok":false,"error":"`window:is_fullscreen` is not allowed for window `other-1`"})"));
  EXPECT_EQ(other.at("echo"), Value::parse(R"({"ok":true,"value":{"text":"other","window":"other-1"}})"));
}

TEST(ShellPage, WindowsShareOneLocalStorageAndSeeEachOthersChanges) {
  ASSERT_TRUE(page_run().other_results.is_object());
  EXPECT_EQ(page_run().other_results.value("sharedStorage", Value()), "共享");
  EXPECT_EQ(page_run().storage_event, Value::parse(R"({"key":"from-other","value":"other"})"));
}

TEST(ShellPage, WindowsShareOneWebProcess) { EXPECT_EQ(page_run().web_processes, 1); }

TEST(ShellPage, OpeningAndClosingWindowsLogsNoCriticalWarning) {
  EXPECT_EQ(page_run().criticals, std::vector<std::string>{});
}

TEST(ShellPage, EventsReachTheListeningPageWithTheirSource) {
  // An event sent by the program has a null source, while one sent by a page carries its window's
  // label.
  EXPECT_EQ(main_result("backendEvent"), Value::parse(R"({"event":"test:ping","payload":{"n":1},"source":null})"));
  EXPECT_EQ(main_result("pageEvent"),
            Value::parse(R"({"event":"test:self","payload":{"from":"page"},"source":"main"})"));
}

TEST(ShellPage, SecurityPolicyBlocksInlineScriptAndUnstampedStyle) {
  EXPECT_EQ(main_result("inlineScriptRan"), false);
  EXPECT_EQ(main_result("nonceStyle"), "rgb(7, 19, 33)");
  EXPECT_EQ(main_result("plainStyleBorder"), "0px");
}

TEST(ShellPage, AssetSchemeServesOnlyInsideTheScope) {
  // The same picture each time: only where it lies decides whether it loads.
  EXPECT_EQ(main_result("asset:inside"), true);
  EXPECT_EQ(main_result("asset:outside"), false);
  EXPECT_EQ(main_result("asset:escape"), false);
  EXPECT_EQ(main_result("asset:dotdot"), false);
}

TEST(ShellPage, ScreenshotIsNotBlank) {
  const std::string colours = page_run().screenshot_colours;
  // Must stop the test on empty output, since std::stoi throws when there is no number to read.
  ASSERT_FALSE(colours.empty()) << "no screenshot could be taken";
  // An evenly filled screen has one colour; text and the picture with their smoothed edges bring
  // many more.
  EXPECT_GT(std::stoi(colours), 8);
}

}  // namespace
}  // namespace ovidra::web
