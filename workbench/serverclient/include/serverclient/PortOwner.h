// PortOwner.h - whether a process (or one it started) is what listens on a TCP port of this
// machine. A server answers a ping whoever started it: a tab takes the answer for its own server
// only when its own process holds the port.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace Zavik::OpenCL::Tools {

// True when a listening TCP socket (IPv4 or IPv6) on `port` is held by `pid` or a process below
// it, and when the system shows no socket tables at all (it cannot be told); false when another
// process holds it or none does.
bool ListensOn(pid_t pid, uint32_t port);

// The inodes of the sockets listening on `port` in a /proc/net/tcp or tcp6 text, each as
// "socket:[inode]" (how a descriptor of it reads), for the tests.
std::string ListeningSocketsIn(const std::string& table, uint32_t port);

} // namespace Zavik::OpenCL::Tools
