// The behaviour every secret-store backend owes its callers, as one table of cases run against
// each backend by the test files that include this header.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/keychain/secret_store.h"

namespace ovidra::keychain::testing {

using StoreFactory = std::function<std::unique_ptr<SecretStore>()>;

// The parameter is a function with no readable name, so a fixed one is used. Test names must be
// unique within a suite, so this works only while each instantiation passes a single factory.
inline std::string store_case_name(const ::testing::TestParamInfo<StoreFactory>&) { return "Store"; }

class SecretStoreContract : public ::testing::TestWithParam<StoreFactory> {
 protected:
  // GetParam() returns the factory, and the second pair of parentheses calls it.
  void SetUp() override { store_ = GetParam()(); }
  std::unique_ptr<SecretStore> store_;
};

// Both members are checked because a failed read has no value either; looking at the value alone
// would let an error pass as absence.
inline void expect_absent(SecretStore& store, std::string_view account) {
  const SecretRead read = store.read(account);
  EXPECT_FALSE(read.error.has_value()) << (read.error ? read.error->detail : "");
  EXPECT_FALSE(read.value.has_value());
}

TEST_P(SecretStoreContract, AbsentItemReadsAsNothingAndRemovesCleanly) {
  expect_absent(*store_, "contract-absent");
  EXPECT_FALSE(store_->remove("contract-absent").has_value());
}

TEST_P(SecretStoreContract, WrittenTextReadsBackExactlyAndIsReplaced) {
  struct Case {
    std::string secret;
  };
  // All the texts go to one account in turn, so each write after the first is also a replacement.
  // The trailing spaces and non-ASCII text catch a backend that trims or re-encodes.
  const Case cases[] = {{"plain"},
                        {"{\"access_token\":\"a\",\"expires_at\":1}"},
                        {"UID=1; CID=2; SEID=3; KID=4"},
                        {"中文 令牌 with spaces  "},
                        {"second value replaces the first"}};
  for (const Case& c : cases) {
    ASSERT_FALSE(store_->write("contract-item", c.secret).has_value());
    const SecretRead read = store_->read("contract-item");
    ASSERT_FALSE(read.error.has_value()) << read.error->detail;
    EXPECT_EQ(read.value, c.secret);
  }
  ASSERT_FALSE(store_->remove("contract-item").has_value());
}

TEST_P(SecretStoreContract, AccountsAreSeparateAndRemovalTakesOnlyOne) {
  ASSERT_FALSE(store_->write("contract-a", "alpha").has_value());
  ASSERT_FALSE(store_->write("contract-b", "beta").has_value());
  ASSERT_FALSE(store_->remove("contract-a").has_value());
  expect_absent(*store_, "contract-a");
  // The second item must survive the removal of the first.
  EXPECT_EQ(store_->read("contract-b").value, "beta");
  ASSERT_FALSE(store_->remove("contract-b").has_value());
  expect_absent(*store_, "contract-b");
}

TEST_P(SecretStoreContract, InvalidAccountNamesAreRefused) {
  // The names break different rules: empty, leading dot, slash, leading dot again, and space. All
  // three operations must refuse each one, so a bad name never reads as merely absent.
  for (const char* account : {"", "../escape", "a/b", ".hidden", "space name"}) {
    EXPECT_TRUE(store_->write(account, "x").has_value()) << account;
    EXPECT_TRUE(store_->read(account).error.has_value()) << account;
    EXPECT_TRUE(store_->remove(account).has_value()) << account;
  }
}

}  // namespace ovidra::keychain::testing
