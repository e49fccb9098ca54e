// The cloud tests' fixture: a fresh data folder, the scripted fake service, a manual clock and
// sleeper, a memory secret store and a client id, and a Cloud115State built on all of them.
// Every log line of the test is captured and checked for secrets when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cloud/cloud_log.h"
#include "cloud/cloud_state.h"
#include "cloud/credential_store.h"
#include "platform/keychain/memory_secret_store.h"
#include "testing/fake_cloud/fake_cloud.h"
#include "testing/support/temp_data_folder.h"

namespace ovidra::cloud115::testing {

using namespace std::chrono_literals;

class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// Texts that must never reach a log line, gathered from every fake of the test.
std::vector<std::string>& forbidden_log_texts();

class CloudTest : public ::testing::Test {
 protected:
  CloudTest() { fake.set_clock(&clock); }
  ~CloudTest() override;

  std::unique_ptr<Cloud115State> make_state() {
    CloudSettings settings;
    settings.endpoints = fake.endpoints();
    settings.secrets = secrets;
    settings.data_folder = home.app_data_dir();
    settings.clock = &clock;
    settings.sleeper = &sleeper;
    settings.attempt_time_limit = attempt_time_limit;
    return std::make_unique<Cloud115State>(std::move(settings));
  }

  Cloud115State& cloud() {
    if (!state_) state_ = make_state();
    return *state_;
  }
  void restart() { state_ = make_state(); }

  std::uint64_t now() const { return runtime::unix_seconds(clock).value_or(0); }

  // Stored credentials as a completed login leaves them, then a state built on them.
  void sign_in_stored(std::uint64_t lifetime = 7200, bool with_profile = true) {
    fake.issue_tokens("fake-access-seeded", "fake-refresh-seeded");
    ASSERT_FALSE(
        store_persisted_token(*secrets, TokenState{"fake-access-seeded", "fake-refresh-seeded", now() + lifetime}));
    if (with_profile) {
      ASSERT_FALSE(store_account_profile(home.app_data_dir(), UserProfile{"10086", "测试用户", {}, {}, {}}));
    }
    restart();
  }

  void store_cookie() { ASSERT_FALSE(secrets->write(kCookieItem, ovidra::testing::FakeCloud::kCookie)); }

  // Tests of the per-attempt limit shorten it, to exercise it in seconds instead of minutes.
  std::chrono::milliseconds attempt_time_limit = 30s;
  ovidra::testing::TempDataFolder home;
  ovidra::testing::FakeCloud fake;
  runtime::ManualClock clock;
  runtime::ManualSleeper sleeper{clock};
  std::shared_ptr<keychain::MemorySecretStore> secrets = std::make_shared<keychain::MemorySecretStore>();
  ScopedVariable app_id{"OVIDRA_OPEN_APP_ID", " 100195123 "};
  LogCapture log;

 private:
  std::unique_ptr<Cloud115State> state_;
};

}  // namespace ovidra::cloud115::testing
