/*
 * Runs the shared contract against the memory and file stores, then tests what the file store
 * adds: owner-only modes, refusal of links and pipes, and errors that name a full or read-only
 * data folder. The last tests cover user_reason and the backend choice in open_secret_store. The
 * file contract cases share one temporary folder, while the other tests that touch the disk each
 * make their own.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "platform/keychain/memory_secret_store.h"
#include "platform/keychain/tests/secret_store_contract.h"
#include "testing/support/small_mount.h"
#include "testing/support/temp_folder.h"

namespace ovidra::keychain::testing {
namespace {

namespace fs = std::filesystem;

// Evaluated during static initialisation, before any test runs. A value here is the reason the
// namespace could not be entered, which the mount test prints when it skips.
const auto kMounts = ovidra::testing::enter_private_mount_namespace();

// Built on first use and kept until the process exits, so files written by one contract case are
// still there for the next.
ovidra::testing::TempFolder& shared_folder() {
  static ovidra::testing::TempFolder folder("ovidra-keychain");
  return folder;
}

INSTANTIATE_TEST_SUITE_P(Memory, SecretStoreContract,
                         ::testing::Values(StoreFactory([] { return std::make_unique<MemorySecretStore>(); })),
                         store_case_name);
INSTANTIATE_TEST_SUITE_P(File, SecretStoreContract,
                         ::testing::Values(StoreFactory([] { return make_file_store(shared_folder() / "secrets"); })),
                         store_case_name);

mode_t mode_of(const fs::path& path) {
  // lstat describes a link itself and not its target, so a link cannot pass on its target's mode.
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  // The mask drops the file type but keeps the set-id and sticky bits: a regular file's 0100600
  // becomes 0600, and a stray special bit would still fail the comparison.
  return info.st_mode & 07777;
}

TEST(FileSecretStore, FolderIsPrivateAndItemsAreOwnerOnly) {
  ovidra::testing::TempFolder home("ovidra-keychain");
  // Neither "data" nor "secrets" exists yet, so the first write has to create both levels.
  const fs::path folder = home / "data/secrets";
  auto store = make_file_store(folder);
  ASSERT_FALSE(store->write("115-oauth-token-state", "secret").has_value());
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "115-oauth-token-state"), 0600u);

  ::chmod(folder.c_str(), 0755);
  // The folder has just been opened up to 0755. A later write must tighten it again, so setting
  // the mode only at creation would not pass.
  ASSERT_FALSE(store->write("115-oauth-token-state", "again").has_value());
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "115-oauth-token-state"), 0600u);
}

TEST(FileSecretStore, ReadingBeforeAnyWriteCreatesNothing) {
  ovidra::testing::TempFolder home("ovidra-keychain");
  auto store = make_file_store(home / "secrets");
  // A missing folder counts as an absent item, not as an error.
  expect_absent(*store, "115-account-cookie");
  EXPECT_FALSE(store->remove("115-account-cookie").has_value());
  EXPECT_FALSE(fs::exists(home / "secrets"));
}

TEST(FileSecretStore, SymlinkedFolderIsRefusedAsUnavailable) {
  ovidra::testing::TempFolder home("ovidra-keychain");
  fs::create_directory(home / "elsewhere");
  fs::create_directory_symlink(home / "elsewhere", home / "secrets");
  auto store = make_file_store(home / "secrets");
  const std::optional<SecretError> written = store->write("token", "secret");
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->kind, SecretFailure::kUnavailable);
  // The link's target is a real, empty folder, so a store that followed the link would leave a
  // file here.
  EXPECT_TRUE(fs::is_empty(home / "elsewhere"));
  const SecretRead read = store->read("token");
  ASSERT_TRUE(read.error.has_value());
  EXPECT_EQ(read.error->kind, SecretFailure::kUnavailable);
}

TEST(FileSecretStore, SymlinkedItemIsNeitherReadNorWrittenThrough) {
  ovidra::testing::TempFolder home("ovidra-keychain");
  auto store = make_file_store(home / "secrets");
  // Writing another account makes the store create its folder, which gives the link below a place
  // to go.
  ASSERT_FALSE(store->write("other", "x").has_value());
  { std::ofstream(home / "target") << "not a secret"; }
  fs::create_symlink(home / "target", home / "secrets/token");
  EXPECT_TRUE(store->read("token").error.has_value());
  EXPECT_TRUE(store->write("token", "secret").has_value());
  std::ifstream target(home / "target");
  std::string content;
  std::getline(target, content);
  // The refused write must also have left the link's target as it was.
  EXPECT_EQ(content, "not a secret");
}

// A named pipe (or any non-file) in an item's place is refused at once: the open must not wait for
// a writer, or every command that needs the secret waits with it.
TEST(FileSecretStore, AnItemThatIsAPipeIsRefusedWithoutWaiting) {
  ovidra::testing::TempFolder home("ovidra-keychain");
  auto store = make_file_store(home / "secrets");
  ASSERT_FALSE(store->write("other", "x").has_value());
  const fs::path item = home / "secrets/tmdb-api-key";
  ASSERT_EQ(::mkfifo(item.c_str(), 0600), 0);
  // Opening a pipe for reading normally blocks until a writer appears, so the read runs on its own
  // thread where the test can stop waiting for it.
  auto read = std::async(std::launch::async, [&] { return store->read("tmdb-api-key"); });
  // A future from std::async waits in its destructor. Failing here with the read still stuck would
  // hang the test, so the read is released first.
  if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    const int writer = ::open(item.c_str(), O_WRONLY | O_NONBLOCK);  // lets the stuck open return
    read.wait();
    ::close(writer);
    FAIL() << "reading a pipe item blocked";
  }
  const SecretRead result = read.get();
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->reason, "本机凭据文件不是普通文件，已拒绝读取");
  // user_reason must pass the backend's own words through unchanged.
  EXPECT_EQ(user_reason(*result.error), "本机凭据文件不是普通文件，已拒绝读取");
}

// On a data folder that is full or read-only the file store says so, not "the system keyring".
TEST(FileSecretStore, AFullOrReadOnlyDataFolderIsNamedAsSuch) {
  if (kMounts) GTEST_SKIP() << "needs a private tmpfs (run as root): " << *kMounts;
  ovidra::testing::TempFolder home("ovidra-keychain");
  const ovidra::testing::SmallMount data(home / "data", 256 * 1024);
  auto store = make_file_store(home / "data/secrets");
  ASSERT_FALSE(store->write("token", "secret").has_value());
  data.fill();
  // The short first secret was stored while there was room; this longer text needs space the
  // filled mount no longer has.
  const auto full = store->write("token", std::string(8192, 's'));
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(user_reason(*full), "数据目录空间已满，本机凭据文件无法写入");
  data.read_only();
  const auto read_only = store->write("token", "new");
  ASSERT_TRUE(read_only.has_value());
  EXPECT_EQ(user_reason(*read_only), "数据目录为只读，本机凭据文件无法写入");
  // Both failed writes must leave the first secret whole, which a store that truncated the item
  // before writing would not manage.
  EXPECT_EQ(store->read("token").value, "secret");
  data.writable();
}

TEST(SecretErrors, WithoutAReasonTheyNameTheSystemStore) {
  // The detail "x" is for logs and must not show up in the user's text.
  EXPECT_EQ(user_reason({SecretFailure::kUnavailable, "x"}), "系统钥匙串不可用或已锁定");
  EXPECT_EQ(user_reason({SecretFailure::kFailed, "x"}), "系统钥匙串未能完成操作");
}

TEST(OpenSecretStore, UnknownBackendNameIsUnavailableNotAFallback) {
  ::setenv("OVIDRA_SECRET_STORE", "plaintext", 1);
  ovidra::testing::TempFolder home("ovidra-keychain");
  // The variable is read during this call only, so it can be cleared straight afterwards. Clearing
  // it before the assertions keeps a failed one from leaking the setting into later tests.
  auto store = open_secret_store("org.ovidra.desktop", home.path());
  ::unsetenv("OVIDRA_SECRET_STORE");
  const std::optional<SecretError> written = store->write("token", "secret");
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->kind, SecretFailure::kUnavailable);
  // No folder means the unknown name did not quietly select the file store.
  EXPECT_FALSE(fs::exists(home / "secrets"));
}

TEST(OpenSecretStore, FileBackendLivesUnderTheDataFolder) {
  ::setenv("OVIDRA_SECRET_STORE", "file", 1);
  ovidra::testing::TempFolder home("ovidra-keychain");
  auto store = open_secret_store("org.ovidra.desktop", home.path());
  ::unsetenv("OVIDRA_SECRET_STORE");
  ASSERT_FALSE(store->write("token", "secret").has_value());
  EXPECT_TRUE(fs::exists(home / "secrets/token"));
}

}  // namespace
}  // namespace ovidra::keychain::testing
