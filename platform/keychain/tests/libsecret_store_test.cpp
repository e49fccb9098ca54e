// Runs inside its own D-Bus session with a freshly unlocked keyring (with_secret_service.sh).
#include <cstdlib>

#include "platform/keychain/tests/secret_store_contract.h"

namespace ovidra::keychain::testing {
namespace {

INSTANTIATE_TEST_SUITE_P(Libsecret, SecretStoreContract, ::testing::Values(StoreFactory([] {
                           return make_libsecret_store("org.ovidra.desktop.test");
                         })),
                         store_case_name);

TEST(LibsecretStore, ServicesKeepTheirOwnItems) {
  auto ours = make_libsecret_store("org.ovidra.desktop.test");
  auto theirs = make_libsecret_store("org.ovidra.other");
  ASSERT_FALSE(ours->write("shared-name", "ours").has_value());
  expect_absent(*theirs, "shared-name");
  ASSERT_FALSE(theirs->remove("shared-name").has_value());
  EXPECT_EQ(ours->read("shared-name").value, "ours");
  ASSERT_FALSE(ours->remove("shared-name").has_value());
}

// Run on its own with DBUS_SESSION_BUS_ADDRESS naming a socket nobody listens on.
TEST(LibsecretUnreachable, EveryOperationIsUnavailable) {
  if (!std::getenv("OVIDRA_TEST_UNREACHABLE_BUS")) GTEST_SKIP() << "needs a bus address nobody serves";
  auto store = make_libsecret_store("org.ovidra.desktop.test");
  const SecretRead read = store->read("token");
  ASSERT_TRUE(read.error.has_value());
  EXPECT_EQ(read.error->kind, SecretFailure::kUnavailable);
  const std::optional<SecretError> written = store->write("token", "secret");
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->kind, SecretFailure::kUnavailable);
}

}  // namespace
}  // namespace ovidra::keychain::testing
