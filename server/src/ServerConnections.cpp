// ServerConnections.cpp - the listening socket and the admission of connections: only the server's
// own user's, each held until its message is whole (see ServerReceive.cpp).
#include "ServerConnections.h"

#include "Transfer.h"

#include "server/ServerExit.h"
#include "server/StopSignals.h"

#include <boost/system/system_error.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <optional>

namespace Zavik::OpenCL::Tools {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// How long a new connection may stay silent: the kit's clients write their message as soon as
// they are connected, so a connection that has sent nothing by then only holds a place.
constexpr std::chrono::milliseconds kFirstByteLimit{1000};

} // namespace

ServerConnections::ServerConnections(asio::io_context& service, uint16_t port,
                                     std::chrono::milliseconds stallLimit, ServerLog& log,
                                     const PendingCall& call)
    : m_service(service), m_port(port), m_stallLimit(stallLimit),
      m_firstByteLimit(std::min<std::chrono::milliseconds>(kFirstByteLimit, stallLimit)),
      m_log(log), m_call(call) {}

ServerConnections::~ServerConnections() {
    closeWaiting();
}

void ServerConnections::listen() {
    try {
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), m_port);
        m_acceptor = std::make_unique<tcp::acceptor>(m_service);
        m_acceptor->open(endpoint.protocol());
        m_acceptor->set_option(tcp::acceptor::reuse_address(true));
        m_acceptor->bind(endpoint);
        m_acceptor->listen(128);
    } catch (const boost::system::system_error& error) {
        // The port is another program's (taken since it was found free, by another server or
        // another user's): the error log of that port is not this server's to write. The reason
        // goes to the terminal of whoever started the server, who takes the next free port.
        std::cerr << "Exception in thread: " << error.what() << std::endl;
        throw ServerExit{1};
    }
}

void ServerConnections::startServing() {
    m_acceptor->non_blocking(true);
}

void ServerConnections::admitWaiting(int most) {
    // Accepted as plain descriptors: a connection is given to the transfers of whoever serves it
    // only once its message is whole.
    const auto start = std::chrono::steady_clock::now();
    for (int accepted = 0; accepted < most; ++accepted) {
        // A connection let in by this call keeps its place: it has not had a turn to send yet.
        const auto given = m_waiting.size() < kMaxWaiting ? m_waiting.end() : placeToGive(start);
        if (m_waiting.size() >= kMaxWaiting && given == m_waiting.end()) {
            return;
        }
        const int fd = accept4(m_acceptor->native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Nothing to accept after all (the peer gave up meanwhile), or a signal caught while
            // waiting (a library's handler installed without restart): neither says anything
            // about the listening socket.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                errno != ECONNABORTED && errno != EPROTO) {
                throw boost::system::system_error(errno, boost::system::system_category(),
                                                  "accept");
            }
            return;
        }
        if (!admitPeer(fd)) {
            close(fd);
            continue;
        }
        if (given != m_waiting.end()) {
            // Every place is taken by messages that have not come whole: the one that moved
            // least recently makes room, so that half-sent messages cannot keep the owner's next
            // one waiting in the listening socket's queue.
            m_log.LOGLIMITED(ServerLog::LOG_CONNECTION,
                             "Closed a connection whose message stopped half way: " +
                                 std::to_string(kMaxWaiting) +
                                 " connections wait and a new one came");
            close(given->fd);
            m_waiting.erase(given);
        }
        Incoming in;
        in.fd = fd;
        in.admitted = std::chrono::steady_clock::now();
        in.since = in.admitted;
        m_waiting.push_back(std::move(in));
    }
}

bool ServerConnections::roomToWait() const {
    if (m_waiting.size() < kMaxWaiting) {
        return true;
    }
    return std::any_of(m_waiting.begin(), m_waiting.end(),
                       [](const Incoming& in) { return !in.held && !in.whole(); });
}

std::list<Incoming>::iterator
ServerConnections::placeToGive(std::chrono::steady_clock::time_point before) {
    auto given = m_waiting.end();
    for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
        if (it->held || it->whole() || it->admitted >= before) {
            continue;
        }
        if (given == m_waiting.end() || it->since < given->since) {
            given = it;
        }
    }
    return given;
}

int ServerConnections::closeSilentWaiting() {
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> next;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        // A held message waits for the running call, not for its peer; a whole one for its turn.
        if (it->held || it->whole()) {
            ++it;
            continue;
        }
        // The kit's clients write a message's head at once: a head not whole by the first-byte
        // limit is a peer that only holds a place, however many of its bytes trickle in. A
        // payload may take as long as it keeps moving.
        const auto closeAt =
            it->headWhole() ? it->since + m_stallLimit : it->admitted + m_firstByteLimit;
        if (closeAt > now) {
            next = next ? std::min(*next, closeAt) : closeAt;
            ++it;
            continue;
        }
        // Has it sent something at the very last moment? Then it is received after all (a head
        // has at most a few bytes left: one more round makes it whole or finds it stopped).
        pollfd look{it->fd, POLLIN, 0};
        if (poll(&look, 1, 0) > 0) {
            next = now;
            ++it;
            continue;
        }
        m_log.LOGLIMITED(ServerLog::LOG_CONNECTION, "Exception in thread: read: timed out");
        close(it->fd);
        it = m_waiting.erase(it);
    }
    if (!next) {
        return -1;
    }
    // Rounded up, so that the wait does not end just before the time.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

void ServerConnections::pollWaiting(std::vector<pollfd>& polls) {
    m_polled.assign(polls.size(), nullptr);
    for (Incoming& in : m_waiting) {
        if (!in.held) {
            polls.push_back({in.fd, POLLIN, 0});
            m_polled.push_back(&in);
        }
    }
}

Incoming* ServerConnections::polledAt(const std::vector<pollfd>& polls, std::size_t entry) {
    return entry < polls.size() && entry < m_polled.size() ? m_polled[entry] : nullptr;
}

int ServerConnections::takeIncoming(Incoming& in) {
    const int fd = in.fd;
    m_waiting.remove_if([&in](const Incoming& entry) { return &entry == &in; });
    return fd;
}

void ServerConnections::dropIncoming(Incoming& in, const std::string& failure) {
    // A client told to go by an abort or a stop signal is no failure to log.
    if (!m_abortRequested && StopSignal() == 0) {
        m_log.LOGLIMITED(ServerLog::LOG_CONNECTION, "Exception in thread: " + failure);
    }
    close(takeIncoming(in));
}

std::size_t ServerConnections::heldCount() const {
    return static_cast<std::size_t>(std::count_if(m_waiting.begin(), m_waiting.end(),
                                                  [](const Incoming& w) { return w.held; }));
}

void ServerConnections::releaseHeld() {
    // What held them was the call, not their peers: their time starts again now.
    const auto now = std::chrono::steady_clock::now();
    for (Incoming& in : m_waiting) {
        if (in.held) {
            in.held = false;
            in.admitted = now;
            in.since = now;
        }
    }
}

void ServerConnections::endUploads() {
    for (Incoming& in : m_waiting) {
        if (in.payload && !in.whole()) {
            m_log.LOGLIMITED(ServerLog::LOG_CONNECTION,
                             "Refused the rest of an argument of " +
                                 std::to_string(in.payloadBytes) +
                                 " bytes: " + std::to_string(in.received) +
                                 " bytes had come when its call was replaced by another");
            in.payload.reset();
            in.refused = true;
        }
    }
}

void ServerConnections::closeListener() {
    boost::system::error_code ignored;
    if (m_acceptor) {
        m_acceptor->close(ignored);
    }
}

void ServerConnections::writeAll(const void* bytes, std::size_t count) {
    writeAllTo(m_service, *m_socket, bytes, count, m_stallLimit, &m_abortRequested);
}

void ServerConnections::closeWaiting() {
    for (const Incoming& in : m_waiting) {
        close(in.fd);
    }
    m_waiting.clear();
    m_polled.clear();
}

bool ServerConnections::admitPeer(int fd) {
    tcp::endpoint ours;
    tcp::endpoint theirs;
    auto ourSize = static_cast<socklen_t>(ours.capacity());
    auto theirSize = static_cast<socklen_t>(theirs.capacity());
    if (getsockname(fd, ours.data(), &ourSize) != 0 ||
        getpeername(fd, theirs.data(), &theirSize) != 0) {
        const boost::system::error_code error(errno, boost::system::system_category());
        m_log.LOGLIMITED(ServerLog::LOG_CONNECTION, "Exception in thread: " + error.message());
        return false;
    }
    ours.resize(ourSize);
    theirs.resize(theirSize);
    // What the server runs is native code in its own process, with the user's buffers: only
    // processes of its own user may call it. Root may as well, since it can read the process
    // anyway. On an Android device the server is started through adb's shell, and connections
    // forwarded by adb come from adb's daemon, which runs as that same user (the shell user, or
    // root after "adb root"), so the forwarding passes. A peer whose socket is already closed
    // cannot be told apart from another user's, and is refused like one, whatever it sent: the
    // kit's own clients keep their end open until the server has answered or closed, and ending
    // a user's server (the abort) is not another user's to do either.
    std::string why;
    bool closed = false;
    const std::optional<uid_t> owner = m_peerOwners.ownerOf(ours, theirs, why, closed);
    if (owner && (*owner == geteuid() || *owner == 0)) {
        return true;
    }
    m_log.LOGLIMITED(ServerLog::LOG_REFUSED_PEER,
                     "Refused a connection from " + theirs.address().to_string() + ":" +
                         std::to_string(theirs.port()) +
                         (owner ? " of user " + std::to_string(*owner) : ": " + why));
    return false;
}

} // namespace Zavik::OpenCL::Tools
