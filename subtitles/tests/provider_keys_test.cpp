// The subtitle services' keys in the store that OVIDRA_SECRET_STORE chooses: registered once with
// the file store and once against a real Secret Service in its own D-Bus session. Each read opens
// the store afresh, as another window or a later run of the program does.
#include "subtitles/keys/provider_keys.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/support/environment.h"
#include "testing/support/temp_data_folder.h"

namespace ovidra::subtitles {
namespace {

ProviderKeys read_afresh(const std::filesystem::path& data) {
  auto outcome = read_provider_keys(*open_provider_key_store(data));
  if (const auto* error = std::get_if<CommandError>(&outcome)) ADD_FAILURE() << error->code << " " << error->message;
  return std::get_if<ProviderKeys>(&outcome) ? std::get<ProviderKeys>(outcome) : ProviderKeys{};
}

TEST(ProviderKeys, WrittenKeysReachEveryLaterStoreAndAnEmptyKeyRemovesItsItem) {
  testing::TempDataFolder home;
  const std::filesystem::path data = home.app_data_dir();
  EXPECT_EQ(read_afresh(data), ProviderKeys{});

  const ProviderKeys cases[] = {
      {"Qm7vTz2LpX9cWn4RkB8sHd3JfY6gNa5E", "Wd4HqN8zLc2VtR6mXp9KsB3fGy7JnA5u"},
      {"  令牌 with spaces ", "second"},  // kept exactly as typed
      {"", "only-opensubtitles"},
      {"", ""},
  };
  for (const ProviderKeys& keys : cases) {
    ASSERT_FALSE(write_provider_keys(*open_provider_key_store(data), keys));
    EXPECT_EQ(read_afresh(data), keys);
  }
}

TEST(ProviderKeys, AnUnreachableStoreIsAnErrorNamingItWithoutTheKey) {
  testing::TempDataFolder home;
  testing::SavedEnvironment saved({"OVIDRA_SECRET_STORE"});
  ::setenv("OVIDRA_SECRET_STORE", "nowhere", 1);
  const auto store = open_provider_key_store(home.app_data_dir());
  const std::optional<CommandError> written = write_provider_keys(*store, {"secret-token", ""});
  ASSERT_TRUE(written);
  EXPECT_EQ(written->code, "subtitle_key_store_unavailable");
  EXPECT_TRUE(written->retryable);
  EXPECT_NE(written->message.find("系统钥匙串"), std::string::npos);
  EXPECT_EQ(written->message.find("secret-token"), std::string::npos);
  const auto read = read_provider_keys(*store);
  ASSERT_TRUE(std::holds_alternative<CommandError>(read));
  EXPECT_EQ(std::get<CommandError>(read).code, "subtitle_key_store_unavailable");
}

}  // namespace
}  // namespace ovidra::subtitles
