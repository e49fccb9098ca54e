/*
 * Answers the shell's own commands from the shared record, the clock or the call itself, and binds
 * the bodies to their names. The registered lambdas hold references to the record and the clock,
 * not copies, so a later call sees what other code has stored in the meantime.
 */
#include "app/shell_commands.h"

#include "app/open_arguments.h"

namespace ovidra::app {

namespace {

json::Value feature(std::string_view state, std::string_view owner) {
  return json::Value{{"state", state}, {"owner", owner}};
}

json::Value migration_report(std::uint64_t generated_at) {
  return json::Value{
      {"schemaVersion", 1},
      {"client", "desktop-shell+web-page"},
      {"generatedAt", generated_at},
      {"features",
       json::Value{
           {"localMedia", feature("first-version", "local-catalog+dialog-plugin")},
           {"recentHistory", feature("migrated", "cloud115-playback-history+local-recent-upsert+page-merge")},
           {"cloud115", feature("first-version", "cloud115-client")},
           {"playbackCore", feature("first-version", "ovidra-core")},
           {"library", feature("first-version", "library+tmdb-matching")},
           {"secureStorage", feature("first-version", "macos-keychain")},
       }},
  };
}

// The clock is read before the lock is taken, so a clock failure leaves the stored time untouched,
// and the report carries the same second that was stored.
command::CommandOutcome get_migration_status(RuntimeState& state, const runtime::Clock& clock) {
  const std::optional<std::uint64_t> now = runtime::unix_seconds(clock);
  if (!now) return shell_error("clock_unavailable", "无法读取客户端系统时间", false);
  {
    auto stored = state.last_migration_report_at.lock();
    // The mark is sticky, so once it is set this call keeps failing and the old time stays in
    // place.
    if (stored.poisoned()) return shell_error("runtime_state_unavailable", "客户端服务状态暂时不可用", true);
    *stored = *now;
  }
  return migration_report(*now);
}

// A missing or non-string name never reaches the greeting: the read fails and the call is rejected
// with the "invalid args" text.
command::CommandOutcome greet(const command::CommandCall& call) {
  const std::string name = call.args.required<std::string>("name");
  return json::Value("Hello, " + name + "! 欢迎使用 Ovidra。");
}

}  // namespace

void register_shell_commands(command::CommandBodies& bodies, RuntimeState& state, const runtime::Clock& clock) {
  bodies.bind("greet", greet);
  bodies.bind("get_migration_status",
              [&state, &clock](const command::CommandCall&) { return get_migration_status(state, clock); });
  bodies.bind("take_open_arguments", [&state](const command::CommandCall&) -> command::CommandOutcome {
    return json::Value(take_open_arguments(state));
  });
  bodies.bind("exit_application", [](const command::CommandCall& call) -> command::CommandOutcome {
    call.program.exit(0);
    return command::NoAnswer{};
  });
}

}  // namespace ovidra::app
