// PeerOwner.cpp - the owner of a loopback connection's peer socket from the kernel's tables.
#include "server/PeerOwner.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

namespace Zavik::OpenCL::Tools {

namespace {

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
            const char c = text[word * 8 + i];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : -1;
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

std::string readTable(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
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

std::optional<uid_t> LoopbackPeerOwner(const boost::asio::ip::tcp::endpoint& ours,
                                       const boost::asio::ip::tcp::endpoint& theirs,
                                       std::string& why) {
    // The peer's socket has the connection's ends the other way round.
    std::optional<SocketEntry> entry;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        entry = FindSocketEntry(readTable(table), theirs, ours);
        if (entry) {
            break;
        }
    }
    if (!entry) {
        why = "its socket is not in the system's socket tables";
        return std::nullopt;
    }
    if (entry->inode == 0) {
        why = "it closed its end before it could be told whose it was";
        return std::nullopt;
    }
    return entry->uid;
}

} // namespace Zavik::OpenCL::Tools
