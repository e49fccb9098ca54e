/*
 * Breaks one of this process's own TCP connections, given only its two ports. The ports lead to a
 * socket inode in the kernel's tables, and the inode leads to a descriptor under /proc/self/fd.
 */
#include "testing/http/connection_sockets.h"

#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace ovidra::testing {
namespace {

// The tables write ports in hexadecimal after the last colon: "0100007F:1F90" is port 8080.
int port_of(const std::string& address) {
  std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return -1;
  int port = -1;
  std::from_chars(address.data() + colon + 1, address.data() + address.size(), port, 16);
  return port;
}

// The socket inode of the connection, from a /proc/net/tcp-style table.
std::optional<std::string> inode_in(const char* table, int local_port, int peer_port) {
  std::ifstream file(table);
  std::string line;
  std::getline(file, line);  // column titles
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // Both ends of a loopback connection are listed with their ports swapped, so the argument
    // order picks the end. Inode 0 means no open socket is left behind the entry.
    if (port_of(local) == local_port && port_of(remote) == peer_port && inode != "0") return inode;
  }
  return std::nullopt;
}

std::optional<int> descriptor_of(const std::string& inode) {
  std::string wanted = "socket:[" + inode + "]";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code link_error;
    if (std::filesystem::read_symlink(entry.path(), link_error).string() != wanted) continue;
    std::string name = entry.path().filename().string();
    int fd = -1;
    std::from_chars(name.data(), name.data() + name.size(), fd);
    return fd;
  }
  return std::nullopt;
}

}  // namespace

void cut_connection(int local_port, int peer_port) {
  std::optional<std::string> inode = inode_in("/proc/net/tcp", local_port, peer_port);
  // IPv4 connections on a dual-stack socket are listed in the IPv6 table.
  if (!inode) inode = inode_in("/proc/net/tcp6", local_port, peer_port);
  if (!inode) return;
  // Shuts down without closing, so the descriptor stays with its owner, who must still close it.
  if (std::optional<int> fd = descriptor_of(*inode)) shutdown(*fd, SHUT_RDWR);
}

}  // namespace ovidra::testing
