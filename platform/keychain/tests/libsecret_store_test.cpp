// Runs inside its own D-Bus session with a freshly unlocked keyring (with_secret_service.sh).
#include <chrono>
#include <cstdlib>
#include <functional>

#include "platform/keychain/tests/secret_store_contract.h"

namespace ovidra::keychain::testing {
namespace {

// The fixture calls this lambda before each case, so the store object is new each time while the
// keyring behind it stays the same. Items left by one case would be visible to the next.
INSTANTIATE_TEST_SUITE_P(Libsecret, SecretStoreContract, ::testing::Values(StoreFactory([] {
                           return make_libsecret_store("org.ovidra.desktop.test");
                         })),
                         store_case_name);

// Both stores use the same account name, so only the service name can keep the items apart.
TEST(LibsecretStore, ServicesKeepTheirOwnItems) {
  auto ours = make_libsecret_store("org.ovidra.desktop.test");
  auto theirs = make_libsecret_store("org.ovidra.other");
  ASSERT_FALSE(ours->write("shared-name", "ours").has_value());
  expect_absent(*theirs, "shared-name");
  // Removing an item this service does not have succeeds, and the read that follows shows it did
  // not take the other service's item with it.
  ASSERT_FALSE(theirs->remove("shared-name").has_value());
  EXPECT_EQ(ours->read("shared-name").value, "ours");
  ASSERT_FALSE(ours->remove("shared-name").has_value());
}

// Run on its own with DBUS_SESSION_BUS_ADDRESS naming a socket nobody listens on.
TEST(LibsecretUnreachable, EveryOperationIsUnavailable) {
  // In an ordinary session the keyring answers, and the expectations below would not hold.
  if (!std::getenv("OVIDRA_TEST_UNREACHABLE_BUS")) GTEST_SKIP() << "needs a bus address nobody serves";
  auto store = make_libsecret_store("org.ovidra.desktop.test");
  const SecretRead read = store->read("token");
  ASSERT_TRUE(read.error.has_value());
  EXPECT_EQ(read.error->kind, SecretFailure::kUnavailable);
  const std::optional<SecretError> written = store->write("token", "secret");
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->kind, SecretFailure::kUnavailable);
}

// Run against a keyring whose collection is locked and whose unlock prompt cannot be shown.
TEST(LibsecretLocked, WritesFailAndALockedItemNeverReadsAsAbsent) {
  auto store = make_libsecret_store("org.ovidra.desktop.test");
  // Only the failure is asserted, not its kind.
  EXPECT_TRUE(store->write("token", "secret").has_value());
  // The test does not create this item; the prepared keyring must hold it. It has to come back as
  // an error, because an empty result would tell the caller that no secret was ever stored.
  const SecretRead read = store->read("locked-item");
  ASSERT_TRUE(read.error.has_value());
  EXPECT_FALSE(read.value.has_value());
  expect_absent(*store, "never-written");
}

using std::chrono::milliseconds;

// The cast drops fractions, so 1999.9 ms counts as 1999 and does not satisfy a lower bound of
// 2000.
milliseconds time_of(const std::function<void()>& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
}

// Run against a Secret Service that holds every call (silent_secret_service).
TEST(LibsecretSilent, EveryOperationIsUnavailableOnceTheDeadlinePasses) {
  // A quiet spell of zero makes each of the three calls wait out its own 300 ms deadline, instead
  // of failing because of the silence before it.
  auto store = make_libsecret_store("org.ovidra.desktop.test", {milliseconds(300), milliseconds(0)});
  const SecretRead read = store->read("token");
  ASSERT_TRUE(read.error.has_value());
  EXPECT_EQ(read.error->kind, SecretFailure::kUnavailable);
  const std::optional<SecretError> written = store->write("token", "secret");
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->kind, SecretFailure::kUnavailable);
  const std::optional<SecretError> removed = store->remove("token");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->kind, SecretFailure::kUnavailable);
}

TEST(LibsecretSilent, CallsAfterASilenceFailAtOnce) {
  const milliseconds answer(2'000);
  // The quiet spell is far longer than the test, so the second call is sure to fall inside it.
  auto store = make_libsecret_store("org.ovidra.desktop.test", {answer, milliseconds(60'000)});
  EXPECT_GE(time_of([&] { EXPECT_TRUE(store->write("token", "secret").has_value()); }), answer);
  // The read must return within 1000 ms, half the answer deadline; waiting for the service again
  // would take about 2000. ASSERT_TRUE leaves only the lambda, which is enough to keep an empty
  // error from being dereferenced.
  EXPECT_LT(time_of([&] {
              const SecretRead read = store->read("token");
              ASSERT_TRUE(read.error.has_value());
              EXPECT_EQ(read.error->kind, SecretFailure::kUnavailable);
            }),
            answer / 2);
}

}  // namespace
}  // namespace ovidra::keychain::testing
