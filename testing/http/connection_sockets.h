// Cutting the fake server's accepted connections from outside the HTTP library, which does not
// hand its sockets to handlers.
//
// shut_down_connections finds this process's connected TCP sockets whose local port is
// `local_port` (and whose peer port is `peer_port`, unless that is 0) and shuts both directions
// down: the peer sees the connection end, and the server thread serving it wakes up.
#pragma once

namespace ovidra::testing {

void shut_down_connections(int local_port, int peer_port = 0);

}  // namespace ovidra::testing
