// Single instance: one running program per user; later launches hand over their arguments and end.
//
// acquire() takes an exclusive flock on "<folder>/<identifier>.lock". The holder is the primary: it
// gets an InstanceLock that listens on the Unix socket "<folder>/<identifier>.sock" (mode 0600) and
// must stay alive for the whole run (Application::serve_second_instances takes it). Any other launch
// connects to that socket, sends its argument list and working folder, waits for the primary to
// acknowledge and gets kHandedOver: it should then exit with status 0 without building a window.
// The primary accepts messages only from a peer running as the same user.
//
// The folder is $XDG_RUNTIME_DIR when set and absolute, else the data folder (instance_folder()).
// Call before building the Application, on the main thread.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ovidra::webview {

struct InstanceAcquire;

struct HandOver {
  std::vector<std::string> argv;
  std::string cwd;
};

class InstanceLock {
 public:
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // The listening socket; readable when a later launch connects.
  int socket_fd() const { return socket_fd_; }
  // Accepts one pending launch and reads its message. Nothing when the peer is not the same user,
  // sends a malformed or oversized message, or is too slow.
  std::unique_ptr<HandOver> accept_one();

 private:
  friend InstanceAcquire acquire_single_instance(const std::filesystem::path&, std::string_view, const HandOver&);
  InstanceLock(int lock_fd, int socket_fd, std::filesystem::path socket_path);
  int lock_fd_;
  int socket_fd_;
  std::filesystem::path socket_path_;
};

struct InstanceAcquire {
  enum class Outcome { kPrimary, kHandedOver, kFailed };
  Outcome outcome = Outcome::kFailed;
  std::unique_ptr<InstanceLock> lock;  // set for kPrimary
  std::string error;                   // set for kFailed
};

InstanceAcquire acquire_single_instance(const std::filesystem::path& folder, std::string_view identifier,
                                        const HandOver& launch);

// $XDG_RUNTIME_DIR when set and absolute, else `data_folder`.
std::filesystem::path instance_folder(const std::filesystem::path& data_folder);

}  // namespace ovidra::webview
