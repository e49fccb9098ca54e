// The language of the toolkit's and the web engine's own strings (dialog buttons, form messages,
// menus): Simplified Chinese like every other text of the program, whatever the system's locale.
// Both read it from the environment, GTK when it starts and each web engine process when it
// starts, so it is set before any thread of the program runs.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ovidra::app {

// The locale variables as the environment holds them (absent or empty: not set).
struct LocaleVariables {
  std::optional<std::string> lc_all;
  std::optional<std::string> lc_messages;
  std::optional<std::string> lang;
};

// The variables to set: the message language always; and, where the messages would come from the
// C locale (under which translations are never looked up) or the environment names a locale the C
// library cannot load (then everything falls back to C), C.UTF-8 in its place when that loads.
std::vector<std::pair<std::string, std::string>> chinese_message_variables(const LocaleVariables& variables,
                                                                           bool environment_loads, bool fallback_loads);

// Sets them in this process's environment; call before any thread starts.
void use_chinese_messages();

}  // namespace ovidra::app
