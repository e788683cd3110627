// Local network probes: whether something accepts connections at an address,
// and which process listens on a local port.
#pragma once

#include <optional>
#include <string>

namespace os {

// True when a TCP connection to `host`:`port` is accepted within
// `timeout_seconds`; nothing is sent. A refused connection, a timeout, a name
// that does not resolve and every other failure give false. Throws
// std::invalid_argument for a port outside 0..65535.
bool tcp_connect(const std::string& host, int port, double timeout_seconds);

// The process that listens on the local TCP port (IPv4 or IPv6), read from
// /proc/net/tcp{,6} and the socket descriptors under /proc/<pid>/fd. Empty when
// nothing listens there or the owner is hidden from us. When several processes
// share the socket, the one that is not a child of another sharer is given.
// Throws std::invalid_argument for a port outside 0..65535.
std::optional<int> listening_pid(int port);

}  // namespace os
