/*
 * Plays both the primary and the later launch inside one process, over a real lock file and socket
 * in a temporary folder. This works because flock conflicts between separate opens of a file, even
 * within one process. The primary has to be served on another thread, since a handing-over launch
 * blocks until it is acknowledged.
 */
#include "platform/webview/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include "testing/support/temp_folder.h"

namespace ovidra::webview {
namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
 protected:
  // Serves one launch on another thread, as the main loop would.
  static std::future<std::unique_ptr<HandOver>> serve_one(InstanceLock& lock) {
    // The async policy is required: a deferred task would start only at get(), while the launch on
    // the test thread is already waiting for its answer. The lock is captured by reference and
    // must outlive the future.
    return std::async(std::launch::async, [&lock] {
      pollfd ready{lock.socket_fd(), POLLIN, 0};
      // Waits at most five seconds for a connection.
      poll(&ready, 1, 5000);
      return lock.accept_one();
    });
  }

  ovidra::testing::TempFolder folder_{"ovidra-instance"};
};

// The arguments include non-ASCII text, bytes that are not valid UTF-8 and an empty last entry.
// All must arrive unchanged, so the message can neither re-encode arguments nor drop empty ones.
TEST_F(SingleInstanceTest, ALaterLaunchHandsOverItsArgumentsExactly) {
  InstanceAcquire primary = acquire_single_instance(folder_.path(), "org.test.desktop", {{"ovidra"}, "/"});
  ASSERT_EQ(primary.outcome, InstanceAcquire::Outcome::kPrimary) << primary.error;
  auto served = serve_one(*primary.lock);

  const HandOver launch{{"/usr/bin/ovidra", "/媒体/影片 1.mkv", std::string("bad\xff\xfe", 5), ""}, "/home/x"};
  InstanceAcquire second = acquire_single_instance(folder_.path(), "org.test.desktop", launch);
  EXPECT_EQ(second.outcome, InstanceAcquire::Outcome::kHandedOver) << second.error;
  EXPECT_EQ(second.lock, nullptr);
  auto received = served.get();
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->argv, launch.argv);
  EXPECT_EQ(received->cwd, launch.cwd);
}

// Leaving the inner block destroys the first lock, and the same folder and identifier must then be
// free to acquire again.
TEST_F(SingleInstanceTest, TheNextRunAfterThePrimaryEndsBecomesPrimary) {
  {
    InstanceAcquire first = acquire_single_instance(folder_.path(), "org.test.desktop", {});
    ASSERT_EQ(first.outcome, InstanceAcquire::Outcome::kPrimary);
  }
  InstanceAcquire again = acquire_single_instance(folder_.path(), "org.test.desktop", {});
  EXPECT_EQ(again.outcome, InstanceAcquire::Outcome::kPrimary) << again.error;
}

TEST_F(SingleInstanceTest, MalformedMessagesAreDropped) {
  InstanceAcquire primary = acquire_single_instance(folder_.path(), "org.test.desktop", {});
  ASSERT_EQ(primary.outcome, InstanceAcquire::Outcome::kPrimary);
  // Explicit lengths keep the NUL bytes, at which a plain C string would end. The second literal
  // is split because "a" and "b" are hex digits and would otherwise join the \x09 escape; it holds
  // 8 + 2 = 10 bytes.
  for (const std::string& message : {std::string("\xff\xff\xff\xff", 4), std::string("\0\0\0\1\0\0\0\x09"
                                                                                     "ab",
                                                                                     10)}) {
    auto served = serve_one(*primary.lock);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (folder_ / "org.test.desktop.sock").string();
    // The terminating NUL is not copied; it comes from the zeroed address, so the path must be
    // shorter than sun_path.
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(write(fd, message.data(), message.size()), static_cast<ssize_t>(message.size()));
    // Ends the sending side, so the reader meets the end of the data instead of waiting for more.
    shutdown(fd, SHUT_WR);
    EXPECT_EQ(served.get(), nullptr);
    close(fd);
  }
}

TEST(InstanceFolder, RuntimeFolderWhenAbsoluteElseTheDataFolder) {
  const char* saved = getenv("XDG_RUNTIME_DIR");
  // Copied because the setenv calls below may invalidate the pointer from getenv. If the variable
  // was unset at the start, the unsetenv further down already restores that state.
  const std::string keep = saved ? saved : "";
  setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
  EXPECT_EQ(instance_folder("/data"), fs::path("/run/user/7"));
  setenv("XDG_RUNTIME_DIR", "relative", 1);
  EXPECT_EQ(instance_folder("/data"), fs::path("/data"));
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(instance_folder("/data"), fs::path("/data"));
  if (saved) setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

}  // namespace
}  // namespace ovidra::webview
