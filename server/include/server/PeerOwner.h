// PeerOwner.h - who owns the other end of a loopback TCP connection, read from the kernel's
// socket tables (/proc/net/tcp and /proc/net/tcp6): the line whose local end is the peer's end
// of the connection and whose remote end is ours names the user that owns the peer's socket.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <sys/types.h>

#include <optional>
#include <string>

namespace Zavik::OpenCL::Tools {

struct SocketEntry {
    uid_t uid = 0;
    // 0 for a socket no process holds any more (closed, waiting out its last packets): the
    // kernel then shows user 0 for it, which says nothing about who held it.
    unsigned long inode = 0;
};

// The line of `table` (in the form of /proc/net/tcp or /proc/net/tcp6) for the socket whose local
// end is `local` and whose remote end is `remote`; nullopt when no line matches. IPv4 addresses
// also match their IPv4-mapped form in the IPv6 table.
std::optional<SocketEntry> FindSocketEntry(const std::string& table,
                                           const boost::asio::ip::tcp::endpoint& local,
                                           const boost::asio::ip::tcp::endpoint& remote);

// The user that owns the peer's socket of a connection of this machine, given the connection's
// ends as this side sees them. When it cannot be told, nullopt and `why` says why.
std::optional<uid_t> LoopbackPeerOwner(const boost::asio::ip::tcp::endpoint& ours,
                                       const boost::asio::ip::tcp::endpoint& theirs,
                                       std::string& why);

} // namespace Zavik::OpenCL::Tools
