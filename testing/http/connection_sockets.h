// Cutting one of the fake server's connections from inside its handler, since the HTTP library
// does not hand its sockets to handlers.
//
// cut_connection finds the socket of the TCP connection from `peer_port` to our `local_port`
// (through the kernel's connection table and this process's descriptor links, without touching
// any other descriptor) and shuts both directions down: the peer sees the connection end with
// nothing more sent. Call it only on the thread serving that connection, so that the socket
// cannot be closed meanwhile. Does nothing when the connection is not found.
#pragma once

namespace ovidra::testing {

void cut_connection(int local_port, int peer_port);

}  // namespace ovidra::testing
