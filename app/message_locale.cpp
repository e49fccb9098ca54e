/*
 * Decides which locale variables must change for Chinese messages, then sets them. The decision
 * depends only on its arguments, while use_chinese_messages reads the environment, tries the
 * locales and applies the result.
 */
#include "app/message_locale.h"

#include <locale.h>

#include <cstdlib>

namespace ovidra::app {
namespace {

constexpr const char* kLanguage = "zh_CN:zh";
constexpr const char* kFallback = "C.UTF-8";

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

bool set(const std::optional<std::string>& value) { return value && !value->empty(); }

// Tries the locale without making it current; an empty name stands for what the environment
// selects.
bool loads(const char* name) {
  const locale_t locale = newlocale(LC_ALL_MASK, name, nullptr);
  if (!locale) return false;
  freelocale(locale);
  return true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> chinese_message_variables(const LocaleVariables& variables,
                                                                           bool environment_loads,
                                                                           bool fallback_loads) {
  std::vector<std::pair<std::string, std::string>> changes{{"LANGUAGE", kLanguage}};
  if (!fallback_loads) return changes;
  // LC_ALL wins over every other variable, LC_MESSAGES over LANG.
  const std::string messages = set(variables.lc_all)        ? *variables.lc_all
                               : set(variables.lc_messages) ? *variables.lc_messages
                               : set(variables.lang)        ? *variables.lang
                                                            : "C";
  const bool plain_c = messages == "C" || messages == "POSIX";
  // With LC_ALL=C only LC_ALL itself can be replaced, as it would override LC_MESSAGES. With just
  // LANG=C, or nothing set, LC_MESSAGES is enough and the other categories keep their locale.
  if (!environment_loads || (plain_c && set(variables.lc_all))) {
    changes.emplace_back("LC_ALL", kFallback);
  } else if (plain_c) {
    changes.emplace_back("LC_MESSAGES", kFallback);
  }
  return changes;
}

void use_chinese_messages() {
  const LocaleVariables variables{variable("LC_ALL"), variable("LC_MESSAGES"), variable("LANG")};
  // The list is computed once, before the first setenv, so loads("") tests the environment as it
  // was found.
  for (const auto& [name, value] : chinese_message_variables(variables, loads(""), loads(kFallback)))
    setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace ovidra::app
