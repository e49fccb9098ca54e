#include "platform/webview/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/files/unique_fd.h"
#include "common/folders/user_folders.h"

namespace ovidra::webview {
namespace {

namespace fs = std::filesystem;

// Message: u32 argument count, then each argument and finally the working folder as u32 length +
// bytes; all integers big-endian. Arguments are bytes, not necessarily UTF-8.
constexpr std::uint32_t kMaxArguments = 4096;
constexpr std::size_t kMaxMessage = 1u << 20;
// A launch's message must arrive promptly; the primary, though, may still be starting up (GTK, the
// web process) when a second launch arrives, so the launch waits longer for its answer.
constexpr int kPeerTimeoutMs = 2000;
constexpr int kPrimaryTimeoutMs = 15000;
// The primary takes the lock before it listens, so a launch may find the lock held and nobody on the
// socket yet. That happens in another process, which leaves this one nothing to wait on: it tries
// to connect again at this interval until kPrimaryTimeoutMs has passed.
constexpr auto kConnectRetryInterval = std::chrono::milliseconds(40);
// Launches that may queue on the socket while the primary's main loop is busy.
constexpr int kPendingLaunches = 8;
// The lock file and the socket are the user's alone.
constexpr mode_t kOwnerOnlyFile = 0600;
constexpr mode_t kOwnerOnlyMask = 0177;

void put_u32(std::string& out, std::uint32_t value) {
  const std::uint32_t big = htonl(value);
  out.append(reinterpret_cast<const char*>(&big), 4);
}

std::string encode(const HandOver& launch) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(launch.argv.size()));
  for (const auto& arg : launch.argv) {
    put_u32(out, static_cast<std::uint32_t>(arg.size()));
    out += arg;
  }
  put_u32(out, static_cast<std::uint32_t>(launch.cwd.size()));
  out += launch.cwd;
  return out;
}

bool read_exact(int fd, char* buffer, std::size_t size, int timeout_ms = kPeerTimeoutMs) {
  std::size_t done = 0;
  while (done < size) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, timeout_ms) <= 0) return false;
    const ssize_t got = read(fd, buffer + done, size - done);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool read_u32(int fd, std::uint32_t* value, std::size_t* budget) {
  std::uint32_t big = 0;
  if (*budget < 4 || !read_exact(fd, reinterpret_cast<char*>(&big), 4)) return false;
  *budget -= 4;
  *value = ntohl(big);
  return true;
}

bool read_text(int fd, std::string* text, std::size_t* budget) {
  std::uint32_t size = 0;
  if (!read_u32(fd, &size, budget) || size > *budget) return false;
  text->resize(size);
  *budget -= size;
  return size == 0 || read_exact(fd, text->data(), size);
}

std::unique_ptr<HandOver> decode(int fd) {
  auto launch = std::make_unique<HandOver>();
  std::size_t budget = kMaxMessage;
  std::uint32_t count = 0;
  if (!read_u32(fd, &count, &budget) || count > kMaxArguments) return nullptr;
  launch->argv.resize(count);
  for (auto& arg : launch->argv) {
    if (!read_text(fd, &arg, &budget)) return nullptr;
  }
  if (!read_text(fd, &launch->cwd, &budget)) return nullptr;
  return launch;
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t sent = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

bool socket_address(const fs::path& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.native().size());
  return true;
}

InstanceAcquire failed(std::string why) {
  InstanceAcquire result;
  result.error = std::move(why);
  return result;
}

// A later launch: hand the arguments to the primary, retrying while it is still starting to listen.
InstanceAcquire hand_over(const fs::path& socket_path, const HandOver& launch) {
  sockaddr_un address{};
  if (!socket_address(socket_path, &address)) return failed("the instance socket path is too long");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPrimaryTimeoutMs);
  for (;;) {
    const files::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return failed(std::strerror(errno));
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      char ack = 0;
      const bool taken =
          write_all(fd.get(), encode(launch)) && read_exact(fd.get(), &ack, 1, kPrimaryTimeoutMs) && ack == 1;
      if (!taken) return failed("the running instance did not take the arguments");
      InstanceAcquire result;
      result.outcome = InstanceAcquire::Outcome::kHandedOver;
      return result;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return failed("the running instance does not answer on its socket");
    }
    std::this_thread::sleep_for(kConnectRetryInterval);
  }
}

// The primary's listening socket, reachable by the user alone; invalid with `error` set on failure.
files::UniqueFd listen_on(const fs::path& socket_path, std::string& error) {
  sockaddr_un address{};
  files::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid() || !socket_address(socket_path, &address)) {
    error = "cannot make the instance socket";
    return {};
  }
  unlink(socket_path.c_str());  // left over by a run that ended without cleaning up; we hold the lock
  const mode_t old_mask = umask(kOwnerOnlyMask);
  const int bound = bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  umask(old_mask);
  if (bound != 0 || listen(fd.get(), kPendingLaunches) != 0) {
    error = std::string("cannot listen: ") + std::strerror(errno);
    return {};
  }
  return fd;
}

}  // namespace

InstanceLock::InstanceLock(int lock_fd, int socket_fd, fs::path socket_path)
    : lock_fd_(lock_fd), socket_fd_(socket_fd), socket_path_(std::move(socket_path)) {}

InstanceLock::~InstanceLock() {
  close(socket_fd_);
  unlink(socket_path_.c_str());
  close(lock_fd_);  // releases the flock
}

std::unique_ptr<HandOver> InstanceLock::accept_one() {
  const files::UniqueFd fd(accept4(socket_fd_, nullptr, nullptr, SOCK_CLOEXEC));
  if (!fd.valid()) return nullptr;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) return nullptr;
  std::unique_ptr<HandOver> launch = decode(fd.get());
  if (launch) write_all(fd.get(), std::string(1, '\1'));
  return launch;
}

InstanceAcquire acquire_single_instance(const fs::path& folder, std::string_view identifier, const HandOver& launch) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const fs::path lock_path = folder / (std::string(identifier) + ".lock");
  const fs::path socket_path = folder / (std::string(identifier) + ".sock");
  files::UniqueFd lock(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kOwnerOnlyFile));
  if (!lock.valid()) return failed("cannot open " + lock_path.string() + ": " + std::strerror(errno));
  if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return failed(std::string("cannot lock the instance file: ") + std::strerror(errno));
    lock.reset();
    return hand_over(socket_path, launch);
  }

  std::string error;
  files::UniqueFd listener = listen_on(socket_path, error);
  if (!listener.valid()) return failed(std::move(error));
  InstanceAcquire result;
  result.outcome = InstanceAcquire::Outcome::kPrimary;
  result.lock.reset(new InstanceLock(lock.release(), listener.release(), socket_path));
  return result;
}

fs::path instance_folder(const fs::path& data_folder) { return folders::runtime_folder().value_or(data_folder); }

}  // namespace ovidra::webview
