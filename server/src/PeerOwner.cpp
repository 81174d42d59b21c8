// PeerOwner.cpp - the owner of a loopback connection's peer socket from the kernel's tables.
#include "server/PeerOwner.h"

#include "common/HostStrings.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <sstream>
#include <vector>

namespace Zavik::OpenCL::Tools {

namespace {

using boost::asio::ip::tcp;
using Address = std::array<unsigned char, 16>;

// Every address as 16 bytes, IPv4 in its IPv4-mapped form.
Address normalized(const boost::asio::ip::address& address) {
    if (address.is_v4()) {
        return boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4())
            .to_bytes();
    }
    return address.to_v6().to_bytes();
}

// "HEX:PORT" as the tables print it: the address as 1 (IPv4) or 4 (IPv6) 32-bit words in hex,
// each the word as it lies in memory read as a native integer, then the port in hex.
bool parseEnd(const std::string& text, Address& address, unsigned& port) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || (colon != 8 && colon != 32)) {
        return false;
    }
    unsigned char bytes[16] = {};
    for (std::size_t word = 0; word < colon / 8; ++word) {
        uint32_t value = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            const int digit = CharToHexDigit(text[word * 8 + i]);
            if (digit < 0) {
                return false;
            }
            value = value << 4 | static_cast<uint32_t>(digit);
        }
        std::memcpy(bytes + word * 4, &value, 4);
    }
    if (colon == 8) {
        address = normalized(boost::asio::ip::address_v4(
            boost::asio::ip::address_v4::bytes_type{bytes[0], bytes[1], bytes[2], bytes[3]}));
    } else {
        std::memcpy(address.data(), bytes, 16);
    }
    try {
        std::size_t used = 0;
        port = static_cast<unsigned>(std::stoul(text.substr(colon + 1), &used, 16));
        return used == text.size() - colon - 1 && port <= 0xFFFF;
    } catch (const std::exception&) {
        return false;
    }
}

// The table in large reads: the kernel walks its socket table again for every read, so small
// reads make a large table slow to get.
std::string readTable(const char* path) {
    std::string text;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    std::vector<char> chunk(1 << 20);
    for (;;) {
        const ssize_t got = read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
    close(fd);
    return text;
}

// Sends the socket diagnostics' request for the TCP socket of `family` with these ends, numbered
// `sequence`; false when it could not be sent.
bool sendRequest(int fd, uint32_t sequence, int family, const tcp::endpoint& local,
                 const tcp::endpoint& remote) {
    struct {
        nlmsghdr head;
        inet_diag_req_v2 request;
    } message{};
    message.head.nlmsg_len = sizeof message;
    message.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.head.nlmsg_flags = NLM_F_REQUEST;
    message.head.nlmsg_seq = sequence;
    message.request.sdiag_family = static_cast<uint8_t>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = htons(local.port());
    message.request.id.idiag_dport = htons(remote.port());
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (family == AF_INET) {
        const auto source = local.address().to_v4().to_bytes();
        const auto destination = remote.address().to_v4().to_bytes();
        std::memcpy(message.request.id.idiag_src, source.data(), source.size());
        std::memcpy(message.request.id.idiag_dst, destination.data(), destination.size());
    } else {
        const Address source = normalized(local.address());
        const Address destination = normalized(remote.address());
        std::memcpy(message.request.id.idiag_src, source.data(), source.size());
        std::memcpy(message.request.id.idiag_dst, destination.data(), destination.size());
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                  sizeof kernel) == static_cast<ssize_t>(sizeof message);
}

// The reply to the request numbered `sequence`, in `reply`; one left over from an interrupted
// earlier request is skipped. Null when none arrives whole.
const nlmsghdr* receiveReply(int fd, uint32_t sequence, char* reply, std::size_t size) {
    for (;;) {
        const ssize_t got = recv(fd, reply, size, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        const auto* head = reinterpret_cast<const nlmsghdr*>(reply);
        if (got < static_cast<ssize_t>(sizeof(nlmsghdr)) ||
            !NLMSG_OK(head, static_cast<unsigned>(got))) {
            return nullptr;
        }
        if (head->nlmsg_seq == sequence) {
            return head;
        }
    }
}

// Asks the kernel's socket diagnostics on `fd` for the one TCP socket with these ends.
// `available` is false when they cannot be used here (an older kernel, or a system that denies
// them).
std::optional<SocketEntry> askKernel(int fd, uint32_t& sequence, const tcp::endpoint& local,
                                     const tcp::endpoint& remote, bool& available) {
    available = false;
    if (fd < 0) {
        return std::nullopt;
    }
    // IPv4 first; an IPv4 peer on an IPv6 socket is found under its mapped address.
    for (const int family : {AF_INET, AF_INET6}) {
        if (family == AF_INET && !(local.address().is_v4() && remote.address().is_v4())) {
            continue;
        }
        if (!sendRequest(fd, ++sequence, family, local, remote)) {
            break;
        }
        alignas(nlmsghdr) char reply[8192];
        const nlmsghdr* head = receiveReply(fd, sequence, reply, sizeof reply);
        if (head == nullptr) {
            break;
        }
        if (head->nlmsg_type == NLMSG_ERROR) {
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(head));
            if (head->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)) || error->error != -ENOENT) {
                break; // not a plain "no such socket": the diagnostics are of no use here
            }
            available = true;
            continue;
        }
        if (head->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            head->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            break;
        }
        const auto* entry = static_cast<const inet_diag_msg*>(NLMSG_DATA(head));
        available = true;
        return SocketEntry{static_cast<uid_t>(entry->idiag_uid), entry->idiag_inode};
    }
    return std::nullopt;
}

} // namespace

std::optional<SocketEntry> FindSocketEntry(const std::string& table,
                                           const boost::asio::ip::tcp::endpoint& local,
                                           const boost::asio::ip::tcp::endpoint& remote) {
    const Address localAddress = normalized(local.address());
    const Address remoteAddress = normalized(remote.address());
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line); // the column names
    while (std::getline(lines, line)) {
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
        std::istringstream fields(line);
        std::string slot, localEnd, remoteEnd, state, queues, timer, retransmits;
        unsigned long uid = 0, timeout = 0, inode = 0;
        if (!(fields >> slot >> localEnd >> remoteEnd >> state >> queues >> timer >> retransmits >>
              uid >> timeout >> inode)) {
            continue;
        }
        Address address{};
        unsigned port = 0;
        if (!parseEnd(localEnd, address, port) || address != localAddress || port != local.port()) {
            continue;
        }
        if (!parseEnd(remoteEnd, address, port) || address != remoteAddress ||
            port != remote.port()) {
            continue;
        }
        return SocketEntry{static_cast<uid_t>(uid), inode};
    }
    return std::nullopt;
}

PeerOwners::PeerOwners()
    : m_diagnostics(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}

PeerOwners::~PeerOwners() {
    if (m_diagnostics >= 0) {
        close(m_diagnostics);
    }
}

std::optional<uid_t> PeerOwners::ownerOf(const tcp::endpoint& ours, const tcp::endpoint& theirs,
                                         std::string& why, bool& closed) {
    closed = false;
    // The peer's socket has the connection's ends the other way round.
    bool asked = false;
    std::optional<SocketEntry> entry = askKernel(m_diagnostics, m_sequence, theirs, ours, asked);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        if (asked || entry) {
            break;
        }
        entry = FindSocketEntry(readTable(table), theirs, ours);
    }
    if (!entry) {
        why = "its socket is not in the system's socket tables";
        return std::nullopt;
    }
    if (entry->inode == 0) {
        closed = true;
        why = "it closed its end before it could be told whose it was";
        return std::nullopt;
    }
    return entry->uid;
}

} // namespace Zavik::OpenCL::Tools
