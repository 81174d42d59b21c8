// PeerOwner.h - who owns the other end of a loopback TCP connection, from the kernel: the socket
// whose local end is the peer's end of the connection and whose remote end is ours (a line of
// /proc/net/tcp or /proc/net/tcp6) names the user that owns it.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <sys/types.h>

#include <cstdint>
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
// ends as this side sees them: asked of the kernel's socket diagnostics for that one socket (a
// lookup, not a walk through every socket of the machine, which takes milliseconds once
// thousands of closed connections linger), else found in the tables. The connection to the
// diagnostics is kept for the object's life.
class PeerOwners {
public:
    PeerOwners();
    ~PeerOwners();
    PeerOwners(const PeerOwners&) = delete;
    PeerOwners& operator=(const PeerOwners&) = delete;

    // When the owner cannot be told, nullopt and `why` says why; `closed` then says whether that
    // is because the peer has already closed its end.
    std::optional<uid_t> ownerOf(const boost::asio::ip::tcp::endpoint& ours,
                                 const boost::asio::ip::tcp::endpoint& theirs, std::string& why,
                                 bool& closed);

private:
    int m_diagnostics = -1;
    uint32_t m_sequence = 0;
};

} // namespace Zavik::OpenCL::Tools
