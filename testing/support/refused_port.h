// RefusedPort: a loopback TCP port that refuses every connection for as long as the object lives.
//
// The port is bound, by the system's choice, and never listened on: a connection to it is refused
// at once, and no other test's server can take the port meanwhile (a port bound and then closed
// may be handed to the next server that asks). The constructor throws std::system_error when no
// port can be bound. Any thread; one owner.
#pragma once

#include <string>
#include <string_view>

namespace ovidra::testing {

class RefusedPort {
 public:
  RefusedPort();
  ~RefusedPort();
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;

  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace ovidra::testing
