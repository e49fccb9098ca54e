#include "app/program.h"

#include <pthread.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data_folder.h"
#include "app/dispatcher.h"
#include "app/message_locale.h"
#include "app/open_arguments.h"
#include "app/playback_window_desktop.h"
#include "app/process_end.h"
#include "app/shell_commands.h"
#include "app/startup.h"
#include "app/window_events.h"
#include "cloud/cloud_state.h"
#include "cloud/commands/cloud_commands.h"
#include "cloud/legacy_tokens.h"
#include "library/commands/library_commands.h"
#include "library/match_commands/match_commands.h"
#include "local/commands/local_commands.h"
#include "host/cloud_media_commands.h"
#include "host/native_video_commands.h"
#include "host/playback_commands.h"
#include "host/preview_worker.h"
#include "host/video_frame_commands.h"
#include "host/window_playback.h"
#include "music/commands/music_commands.h"
#include "platform/webview/application.h"
#include "platform/webview/single_instance.h"
#include "platform/stills/poster_worker.h"
#include "platform/webview/software_gl.h"
#include "subtitles/ai/cloud_hls_diagnostics.h"
#include "subtitles/ai/task_registry.h"
#include "subtitles/commands/subtitle_commands.h"
#include "web/config/application_config.h"

namespace ovidra::app {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// How a launch ends when it never runs the event loop.
enum class LaunchEnd : int { kHandedOver = 0, kCannotStart = 1, kNoConfiguration = 101 };

[[noreturn]] void end_launch(LaunchEnd end) { std::exit(static_cast<int>(end)); }

// Answers through the web-view layer's reply of the call.
class BridgeReply final : public command::CommandReply {
 public:
  explicit BridgeReply(webview::InvokeReply reply) : reply_(std::move(reply)) {}
  void resolve_json(const json::Value& value) override { reply_.resolve_json(value); }
  void resolve_json_text(std::string compact_json) override { reply_.resolve_json_text(std::move(compact_json)); }
  void resolve_binary(std::vector<std::uint8_t> bytes, std::string content_type) override {
    reply_.resolve_binary(std::move(bytes), std::move(content_type));
  }
  void reject(const CommandError& error) override { reply_.reject(error); }
  void reject_text(std::string text) override { reply_.reject_text(std::move(text)); }

 private:
  webview::InvokeReply reply_;
};

struct ContextJob {
  std::optional<webview::AppConfig> config;
  std::string failure;
};

void* produce_context(void* argument) {
  auto* job = static_cast<ContextJob*>(argument);
  try {
    job->config = web::build_application_config();
  } catch (const std::exception& error) {
    job->failure = error.what();
  } catch (...) {
    job->failure = "未知异常";
  }
  return nullptr;
}

// The configuration (large literal tables) is built on a thread of its own with a generous stack,
// independent of the main thread's limit.
webview::AppConfig produce_application_config() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, produce_context, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    std::cerr << "unable to create thread with 8MiB stack\n";
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (!job.config) {
    std::cerr << "[ovidra] 无法生成应用程序配置: " << job.failure << '\n';
    end_launch(LaunchEnd::kNoConfiguration);
  }
  return std::move(*job.config);
}

std::string current_folder() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  return error ? std::string() : folder.string();
}

void bring_back_main_window(webview::Application& app, bool unminimize) {
  const std::shared_ptr<webview::Window> main = app.window(kMainWindowLabel);
  if (!main) return;
  main->show();
  if (unminimize) main->unminimize();
  main->set_focus();
}

// Everything that lives as long as the process; tasks may still hold parts of it when it ends.
struct Program {
  SubsystemStates subsystems;
  RuntimeState state{subsystems};
  StartupServices services;
  std::unique_ptr<webview::Application> app;
  std::unique_ptr<Dispatcher> dispatcher;
};

void install_handlers(Program& program, const std::filesystem::path& data_folder,
                      std::unique_ptr<webview::InstanceLock> lock) {
  webview::Application& app = *program.app;
  command::CommandBodies bodies;
  RuntimeState& state = program.state;
  register_shell_commands(bodies, state);
  cloud115::register_cloud_commands(bodies, state.cloud115);
  register_desktop_playback_window_commands(bodies, state.playback_windows, app);
  local::register_local_commands(bodies, data_folder, runtime::system_clock(), ai_subtitles::active_tasks());
  coreovra::register_playback_commands(bodies, state.playback_cores);
  coreovra::register_cloud_media_commands(bodies, state.playback_cores, state.cloud115);
  coreovra::register_native_video_commands(bodies, state.playback_cores, &app);
  coreovra::register_video_frame_commands(bodies, state.playback_cores);
  // Posters of scanned files are made where a file that crashes the media libraries cannot take
  // the program with it.
  if (auto worker = coreovra::preview_worker_path(state.playback_cores.environment())) {
    stills::set_poster_worker(std::move(*worker));
  }
  library::register_library_commands(bodies, state.library, state.cloud115, data_folder);
  library::register_match_commands(bodies, state.library, state.cloud115, data_folder);
  subtitles::register_subtitle_commands(bodies, state.cloud115, data_folder);
  music::register_music_commands(bodies, state.music, state.cloud115, data_folder);
  program.dispatcher = std::make_unique<Dispatcher>(command::ProgramContext{app, [&app](int code) { app.exit(code); }},
                                                    std::move(bodies));

  app.set_invoke_handler([&program](const webview::InvokeRequest& request, webview::InvokeReply& reply) {
    return program.dispatcher->dispatch(request.command, request.window_label, request.args_json,
                                        [&reply] { return std::make_unique<BridgeReply>(std::move(reply)); });
  });
  app.set_window_event_handler([&program](webview::Window& window, webview::WindowEvent& event) {
    if (event.kind() == webview::WindowEvent::Kind::kDestroyed) forget_destroyed_window(program.state, window.label());
  });
  if (!lock) return;
  app.serve_second_instances(std::move(lock), [&program](std::vector<std::string> argv, std::string folder) {
    bring_back_main_window(*program.app, /*unminimize=*/true);
    emit_open_arguments(program.state, *program.app, launch_open_arguments(argv, folder));
  });
}

// Without a home folder there is nowhere to keep anything: the launch ends.
std::filesystem::path data_folder_or_end(const webview::AppConfig& config) {
  std::optional<std::filesystem::path> data_folder = resolve_data_folder(config.product.identifier);
  if (data_folder) return std::move(*data_folder);
  std::cerr << "[ovidra] 无法确定用户主目录，应用数据目录无法解析\n";
  end_launch(LaunchEnd::kCannotStart);
}

// This launch becomes the running instance and holds its lock, or hands its arguments to the one
// already running and ends.
std::unique_ptr<webview::InstanceLock> claim_instance_or_end(const std::filesystem::path& data_folder,
                                                             const webview::AppConfig& config,
                                                             const std::vector<std::string>& args) {
  webview::InstanceAcquire instance = webview::acquire_single_instance(
      webview::instance_folder(data_folder), config.product.identifier, webview::HandOver{args, current_folder()});
  if (instance.outcome == webview::InstanceAcquire::Outcome::kHandedOver) end_launch(LaunchEnd::kHandedOver);
  if (instance.outcome == webview::InstanceAcquire::Outcome::kFailed) {
    // Two instances would write the same data files behind each other's locks.
    std::cerr << "[ovidra] 无法确认是否已有 Ovidra 在运行，本次启动已取消: " << instance.error << '\n';
    end_launch(LaunchEnd::kCannotStart);
  }
  return std::move(instance.lock);
}

using PendingCloud = std::future<std::shared_ptr<cloud115::Cloud115State>>;

// The cloud-drive state reads the stored credentials from the secret store, a D-Bus round trip
// (longer while the keyring service starts), so it is made beside the GTK and WebKit start-up.
PendingCloud begin_cloud(const std::filesystem::path& data_folder) {
  return std::async(std::launch::async, [data_folder] {
    return std::make_shared<cloud115::Cloud115State>(cloud115::default_settings(data_folder));
  });
}

// The cloud-drive state, the migration's hand-over of legacy tokens into its secret store, and the
// resumption of cut-off cloud library scans; before anything can call on them.
void finish_cloud_or_end(Program& program, const std::filesystem::path& data_folder, PendingCloud& pending) {
  try {
    program.state.cloud115 = pending.get();
  } catch (const std::exception& error) {
    std::cerr << "[ovidra] 115 云端服务无法启动: " << error.what() << '\n';
    end_launch(LaunchEnd::kCannotStart);
  }
  program.services.migration.import_cloud_tokens = [cloud = program.state.cloud115](const std::filesystem::path& file) {
    return cloud115::import_legacy_tokens(*cloud, file);
  };
  program.services.resume_pending_scans = [&program, data_folder] {
    library::resume_pending_scans(program.state.library, program.state.cloud115, data_folder, *program.app);
  };
  program.services.enforce_ai_diagnostic_limit = ai_subtitles::enforce_ai_diagnostic_limit;
}

// Builds the configured windows and runs start-up inside the build; a failed build ends the launch.
// The cloud state is joined once the windows exist, before start-up work that may use it.
void build_or_end(Program& program, const std::filesystem::path& data_folder, const std::vector<std::string>& args,
                  PendingCloud& cloud) {
  std::string error;
  const bool built = program.app->build(
      [&program, &args, &data_folder, &cloud](webview::Application& app, std::string*) {
        finish_cloud_or_end(program, data_folder, cloud);
        run_setup(
            program.state, data_folder, args, program.services,
            [&app] { bring_back_main_window(app, /*unminimize=*/false); }, std::cout, std::cerr);
        return true;
      },
      &error);
  if (built) return;
  std::cerr << "[ovidra] 构建应用程序失败: " << error << '\n';
  end_launch(LaunchEnd::kCannotStart);
}

}  // namespace

void run(int argc, char** argv, const webview::EmbeddedAssets& page) {
  use_chinese_messages();
  webview::choose_drawing_for_software_gl();
  const std::vector<std::string> args(argv, argv + argc);
  auto* program = new Program();  // never freed: see Program
  program->services.probe_ai_runtime = [] {
    return std::optional<std::string>(subtitles::ai_runtime_capability_json(app_data_dir()));
  };
  if (wants_runtime_probe(args)) std::exit(run_runtime_probe(program->services, std::cout));

  webview::AppConfig config = produce_application_config();
  config.page = &page;
  const std::filesystem::path data_folder = data_folder_or_end(config);
  std::unique_ptr<webview::InstanceLock> lock = claim_instance_or_end(data_folder, config, args);

  PendingCloud cloud = begin_cloud(data_folder);
  program->app = std::make_unique<webview::Application>(std::move(config), data_folder);
  install_handlers(*program, data_folder, std::move(lock));
  build_or_end(*program, data_folder, args, cloud);
  const int code = program->app->run();
  coreovra::close_every_window_blocking(program->state.playback_cores);
  end_process(code);
}

}  // namespace ovidra::app
