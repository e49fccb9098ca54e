#include "app/program.h"

#include <pthread.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data_folder.h"
#include "app/dispatcher.h"
#include "app/open_arguments.h"
#include "app/shell_commands.h"
#include "app/startup.h"
#include "app/window_events.h"
#include "host/playback_commands.h"
#include "platform/webview/application.h"
#include "platform/webview/single_instance.h"
#include "web/config/application_config.h"

namespace ovidra::app {

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Answers through the web-view layer's reply of the call.
class BridgeReply final : public CommandReply {
 public:
  explicit BridgeReply(webview::InvokeReply reply) : reply_(std::move(reply)) {}
  void resolve_json(const json::Value& value) override { reply_.resolve_json(value); }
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
    std::exit(101);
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
  RuntimeState state;
  StartupServices services;
  std::unique_ptr<webview::Application> app;
  std::unique_ptr<Dispatcher> dispatcher;
};

void install_handlers(Program& program, std::unique_ptr<webview::InstanceLock> lock) {
  webview::Application& app = *program.app;
  CommandBodies bodies;
  register_shell_commands(bodies);
  coreovra::register_playback_commands(bodies);
  program.dispatcher = std::make_unique<Dispatcher>(
      ProgramContext{program.state, app, &app, [&app](int code) { app.exit(code); }}, std::move(bodies));

  app.set_invoke_handler([&program](const webview::InvokeRequest& request, webview::InvokeReply& reply) {
    return program.dispatcher->dispatch(request.command, request.window_label, request.args_json,
                                        [&reply] { return std::make_unique<BridgeReply>(std::move(reply)); });
  });
  app.set_window_event_handler([&program](webview::Window& window, webview::WindowEvent& event) {
    if (event.kind() == webview::WindowEvent::Kind::kDestroyed) forget_destroyed_window(program.state, window.label());
  });
  if (!lock) return;
  app.serve_second_instances(std::move(lock), [&program](std::vector<std::string> argv, std::string) {
    bring_back_main_window(*program.app, /*unminimize=*/true);
    emit_open_arguments(program.state, *program.app, launch_open_arguments(argv));
  });
}

}  // namespace

void run(int argc, char** argv, const webview::EmbeddedAssets& page) {
  const std::vector<std::string> args(argv, argv + argc);
  auto* program = new Program();  // never freed: see Program
  if (wants_runtime_probe(args)) std::exit(run_runtime_probe(program->services, std::cout));

  webview::AppConfig config = produce_application_config();
  config.page = &page;
  const std::optional<std::filesystem::path> data_folder = resolve_data_folder(config.product.identifier);
  if (!data_folder) {
    std::cerr << "[ovidra] 无法确定用户主目录，应用数据目录无法解析\n";
    std::exit(1);
  }

  webview::InstanceAcquire instance = webview::acquire_single_instance(
      webview::instance_folder(*data_folder), config.product.identifier, webview::HandOver{args, current_folder()});
  if (instance.outcome == webview::InstanceAcquire::Outcome::kHandedOver) std::exit(0);
  if (instance.outcome == webview::InstanceAcquire::Outcome::kFailed) {
    // Two instances would write the same data files behind each other's locks.
    std::cerr << "[ovidra] 无法确认是否已有 Ovidra 在运行，本次启动已取消: " << instance.error << '\n';
    std::exit(1);
  }

  program->app = std::make_unique<webview::Application>(std::move(config), *data_folder);
  install_handlers(*program, std::move(instance.lock));

  std::string error;
  const bool built = program->app->build(
      [program, &args, folder = *data_folder](webview::Application& app, std::string*) {
        run_setup(
            program->state, folder, args, program->services,
            [&app] { bring_back_main_window(app, /*unminimize=*/false); }, std::cout, std::cerr);
        return true;
      },
      &error);
  if (!built) {
    std::cerr << "[ovidra] 构建应用程序失败: " << error << '\n';
    std::exit(1);
  }
  const int code = program->app->run();
  std::cout.flush();
  std::exit(code);
}

}  // namespace ovidra::app
