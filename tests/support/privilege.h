// Whether this process may bind a port below 1024: the system's lowest unprivileged port
// and the process's own capability to bind below it.
#pragma once

#include <linux/capability.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace vornapax::test {

/// Ports below this one need CAP_NET_BIND_SERVICE (1024 unless the system says otherwise).
inline int UnprivilegedPortStart() {
  std::ifstream sysctl("/proc/sys/net/ipv4/ip_unprivileged_port_start");
  int start = 1024;
  sysctl >> start;
  return start;
}

/// Whether CAP_NET_BIND_SERVICE is among this process's effective capabilities.
inline bool HasNetBindService() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("CapEff:", 0) != 0) continue;
    std::uint64_t effective = 0;
    std::istringstream(line.substr(7)) >> std::hex >> effective;
    return (effective >> CAP_NET_BIND_SERVICE) & 1u;
  }
  return false;
}

/// Whether this process may bind port (leaving aside whether another socket holds it).
inline bool MayBind(std::uint16_t port) {
  return port >= UnprivilegedPortStart() || HasNetBindService();
}

}  // namespace vornapax::test
