/*
 * Runs the credential check and the plain save against a fake TMDB server and a temporary store,
 * then reads back the settings and the recorded requests. The check sends the credential as a
 * query key first and as a bearer token if that is refused, and it stores the credential once one
 * attempt succeeds. Saving skips the server and stores the credential as unverified.
 */
#include "library/tmdb/tmdb_credential.h"

#include <gtest/gtest.h>

#include <fstream>

#include "library/tmdb/tests/fake_tmdb_access.h"
#include "platform/keychain/memory_secret_store.h"
#include "testing/support/temp_folder.h"

namespace ovidra::library {
namespace {

class TmdbCredentialTest : public ::testing::Test {
 protected:
  StoreLocation store() { return {root_.path() / "data", &secrets_}; }
  TmdbAccess access(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return fake_tmdb_access(fake_, root_.path() / "data", timeout);
  }
  // Opens a new store on each call, so it reads what was really written.
  TmdbSettings stored() { return std::get<TmdbSettings>(LibraryStore(store()).read_settings()); }

  testing::TempFolder root_{"library-credential"};
  keychain::MemorySecretStore secrets_;
  testing::FakeTmdb fake_;
};

TEST_F(TmdbCredentialTest, V3KeyIsVerifiedWithOneRequest) {
  const auto status = test_tmdb_api_key(access(), store(), "API_KEY=fake-v3-key");
  ASSERT_TRUE(std::holds_alternative<TmdbStatus>(status));
  EXPECT_EQ(std::get<TmdbStatus>(status).message, "TMDB 连接正常");
  EXPECT_EQ(stored(), (TmdbSettings{"fake-v3-key", true, "v3"}));
  // One request is enough: an accepted key needs no bearer attempt.
  EXPECT_EQ(fake_.count("/3/configuration"), 1u);
  // The credential is in the secret store, not in tmdb.json.
  const auto file = std::filesystem::path(root_.path() / "data" / kSettingsFile);
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("fake-v3-key"), std::string::npos);
}

TEST_F(TmdbCredentialTest, V4TokenIsSentAsBearerAfterTheKeyAttemptIsRefused) {
  // The quotes and the "Bearer " prefix are stripped first, so the key attempt below carries the
  // bare token.
  const auto status = test_tmdb_api_key(access(), store(), "'Bearer fake-v4-token'");
  ASSERT_TRUE(std::holds_alternative<TmdbStatus>(status));
  EXPECT_EQ(stored(), (TmdbSettings{"fake-v4-token", true, "v4"}));
  const auto requests = fake_.requests_to("/3/configuration");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].query_value("api_key"), "fake-v4-token");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer fake-v4-token");
  // The second attempt drops the query, so the token travels in the header alone.
  EXPECT_TRUE(requests[1].query.empty());
}

TEST_F(TmdbCredentialTest, FailedTestsKeepTheStoredCredential) {
  ASSERT_FALSE(LibraryStore(store()).write_settings({"old", true, "v3"}));
  const auto refused = test_tmdb_api_key(access(), store(), "wrong");
  EXPECT_EQ(std::get<CommandError>(refused).code, "tmdb_key_invalid");
  EXPECT_EQ(std::get<CommandError>(refused).message,
            "TMDB 凭证验证失败：Invalid API key: You must be granted a valid key.");
  EXPECT_FALSE(std::get<CommandError>(refused).retryable);

  // Both attempts stall past the 300 ms timeout, so there is no answer to judge the key by.
  fake_.set_faults("/3/configuration", {.stall = testing::Faults::Stall::kBeforeHeaders});
  const auto unreachable = test_tmdb_api_key(access(std::chrono::milliseconds(300)), store(), "wrong");
  EXPECT_EQ(std::get<CommandError>(unreachable).code, "tmdb_unreachable");
  EXPECT_EQ(std::get<CommandError>(unreachable).message, "TMDB 服务暂时不可用，请检查网络或代理设置");

  fake_.set_faults("/3/configuration", {});
  // Here just the first attempt stalls. The second is refused, and that one refusal is enough to
  // call the key invalid.
  fake_.fail_next("/3/configuration", {.stall = testing::Faults::Stall::kBeforeHeaders});
  const auto half = test_tmdb_api_key(access(std::chrono::milliseconds(300)), store(), "wrong");
  EXPECT_EQ(std::get<CommandError>(half).code, "tmdb_key_invalid");

  const std::size_t before = fake_.requests().size();
  // Quotes and blanks strip down to nothing, which is rejected before a request is sent.
  EXPECT_EQ(std::get<CommandError>(test_tmdb_api_key(access(), store(), " \"' ")).code, "tmdb_key_empty");
  EXPECT_EQ(fake_.requests().size(), before);
  EXPECT_EQ(stored(), (TmdbSettings{"old", true, "v3"}));
}

TEST_F(TmdbCredentialTest, SavingStoresUnverifiedWithoutMode) {
  // Starts from a verified v4 credential, so the result shows that saving resets both the flag and
  // the mode.
  ASSERT_FALSE(LibraryStore(store()).write_settings({"old", true, "v4"}));
  const auto status = save_tmdb_api_key(store(), " Bearer new ");
  EXPECT_EQ(std::get<TmdbStatus>(status).message, "已保存，尚未验证");
  EXPECT_EQ(stored(), (TmdbSettings{"new", false, std::nullopt}));
  EXPECT_EQ(std::get<CommandError>(save_tmdb_api_key(store(), "''")).message, "TMDB API Key 不能为空");
}

}  // namespace
}  // namespace ovidra::library
