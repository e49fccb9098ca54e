// The toolkit's and the web engine's own strings come out in Chinese whatever locale the program
// is started under.
#include "app/message_locale.h"

#include <gtest/gtest.h>
#include <libintl.h>
#include <locale.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace ovidra::app {
namespace {

using Changes = std::vector<std::pair<std::string, std::string>>;

// Both load answers are passed in, so the table runs without asking the system for a locale. The
// expected list starts with LANGUAGE, and a second pair appears only where a plain or unloadable
// locale must be replaced. With LC_ALL=POSIX over LANG=en_GB.UTF-8 that pair names LC_ALL, because
// LC_ALL outranks the other variables and would hide a change to LC_MESSAGES.
TEST(MessageLocale, SetsTheLanguageAndReplacesOnlyAPlainCOrUnloadableLocale) {
  const std::pair<std::string, std::string> language{"LANGUAGE", "zh_CN:zh"};
  struct Case {
    const char* what;
    // Filled in the order LC_ALL, LC_MESSAGES, LANG, where nullopt stands for a variable that is
    // not set.
    LocaleVariables variables;
    bool environment_loads;
    bool fallback_loads;
    Changes changes;
  };
  const std::vector<Case> cases = {
      {"nothing set", {}, true, true, {language, {"LC_MESSAGES", "C.UTF-8"}}},
      {"LANG=C", {std::nullopt, std::nullopt, "C"}, true, true, {language, {"LC_MESSAGES", "C.UTF-8"}}},
      {"LC_ALL=POSIX", {"POSIX", std::nullopt, "en_GB.UTF-8"}, true, true, {language, {"LC_ALL", "C.UTF-8"}}},
      {"LC_MESSAGES=C under a real LANG",
       {std::nullopt, "C", "de_DE.UTF-8"},
       true,
       true,
       {language, {"LC_MESSAGES", "C.UTF-8"}}},
      {"a locale that does not load",
       {std::nullopt, std::nullopt, "xx_YY.UTF-8"},
       false,
       true,
       {language, {"LC_ALL", "C.UTF-8"}}},
      {"a real locale", {std::nullopt, std::nullopt, "en_US.UTF-8"}, true, true, {language}},
      {"C.UTF-8", {std::nullopt, std::nullopt, "C.UTF-8"}, true, true, {language}},
      {"no C.UTF-8 to fall back on", {std::nullopt, std::nullopt, "C"}, true, false, {language}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chinese_message_variables(c.variables, c.environment_loads, c.fallback_loads), c.changes) << c.what;
  }
}

// The process's locale variables for one case, put back afterwards.
class LocaleEnvironment {
 public:
  LocaleEnvironment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // Copied before unsetenv, which may invalidate the pointer from getenv; nullopt keeps unset
      // apart from set but empty.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  ~LocaleEnvironment() {
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
    // toolkit_text changes the locale of the whole process, so it goes back to the one a program
    // starts with.
    setlocale(LC_ALL, "C");
  }

 private:
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::optional<std::string>> saved_;
};

// What GTK and the web engine do at their start: take the locale from the environment and look
// their strings up in their own translation domains.
std::string toolkit_text(const char* domain, const char* text) {
  setlocale(LC_ALL, "");
  // gettext otherwise converts to the character set of the current locale, and the UTF-8 literals
  // in the test would not match.
  bind_textdomain_codeset(domain, "UTF-8");
  return dgettext(domain, text);
}

// dgettext hands back the English text when it finds no translation, so the test needs the Chinese
// catalogues of both domains installed.
TEST(MessageLocale, TheToolkitAndTheWebEngineSpeakChineseUnderAnyStartingLocale) {
  const std::vector<std::vector<std::pair<const char*, const char*>>> environments = {
      {},
      {{"LANG", "C"}},
      {{"LANG", "C.UTF-8"}},
      {{"LC_ALL", "POSIX"}},
      {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "en_US:en"}},
      {{"LANG", "xx_YY.UTF-8"}},
  };
  for (const auto& environment : environments) {
    // Built anew in each round, so variables set for one environment are gone before the next.
    LocaleEnvironment scope;
    std::string what;
    for (const auto& [name, value] : environment) {
      setenv(name, value, 1);
      what += std::string(name) + "=" + value + " ";
    }
    // Must run after the variables are set and before toolkit_text reads them through setlocale.
    use_chinese_messages();
    EXPECT_EQ(toolkit_text("gtk40", "_Cancel"), "取消(_C)") << what;
    EXPECT_EQ(toolkit_text("WebKitGTK-6.0", "Fill out this field"), "填写此字段") << what;
  }
}

}  // namespace
}  // namespace ovidra::app
