// ServerConnections.cpp - the listening socket, the accept loop and the admission of connections:
// only the server's own user's, each served once it has begun to send.
#include "server/Server.h"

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

void server::listen() {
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

void server::serve() {
    // The wait for a connection is a poll that a stop signal also ends, so that a signal that
    // arrives just before the wait starts is not missed; the accept itself then never blocks.
    m_acceptor->non_blocking(true);
    for (;;) {
        acceptNext();
        session();
        if (m_abortRequested) {
            endOnAbort();
        }
        endOnStopSignal();
    }
}

void server::acceptNext() {
    m_heldType.reset();
    // Messages that came while the last call ran go first, in the order they came.
    while (!m_held.empty()) {
        endOnStopSignal();
        const HeldConnection held = m_held.front();
        m_held.pop_front();
        m_socket = std::make_shared<tcp::socket>(m_service);
        boost::system::error_code error;
        m_socket->assign(tcp::v4(), held.descriptor, error);
        if (!error) {
            m_heldType = held.type;
            return;
        }
        close(held.descriptor);
        LOGLIMITED(LOG_CONNECTION, "Exception in thread: " + error.message());
    }
    std::vector<pollfd> polls;
    for (;;) {
        // Replacing the socket closes the previous connection, right before waiting for the next.
        m_socket = std::make_shared<tcp::socket>(m_service);
        endOnStopSignal();
        const int due = closeSilentWaiting();
        // While every place for a waiting connection is taken, the next ones wait in the
        // listening socket's queue until one is served or closed.
        polls.assign(
            {{m_waiting.size() < kMaxWaiting ? m_acceptor->native_handle() : -1, POLLIN, 0},
             {StopSignalDescriptor(), POLLIN, 0}});
        pollWaiting(polls);
        if (poll(polls.data(), polls.size(), due) < 0 && errno != EINTR) {
            throw boost::system::system_error(errno, boost::system::system_category(), "poll");
        }
        const int speaking = takeSpeaking(polls, 2);
        if (speaking >= 0) {
            boost::system::error_code error;
            m_socket->assign(tcp::v4(), speaking, error);
            if (!error) {
                return;
            }
            close(speaking);
            LOGLIMITED(LOG_CONNECTION, "Exception in thread: " + error.message());
            continue;
        }
        if ((polls[0].revents & POLLIN) != 0) {
            admitWaiting(static_cast<int>(kMaxWaiting));
        }
    }
}

void server::admitWaiting(int most) {
    // Accepted as plain descriptors: a connection is given to the transfers of whoever serves it
    // only once it has begun to send.
    for (int accepted = 0; accepted < most && m_waiting.size() < kMaxWaiting; ++accepted) {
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
        if (admitPeer(fd)) {
            m_waiting.push_back({fd, std::chrono::steady_clock::now()});
        } else {
            close(fd);
        }
    }
}

int server::closeSilentWaiting() {
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> next;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        const auto closeAt = it->since + m_firstByteLimit;
        if (closeAt > now) {
            next = next ? std::min(*next, closeAt) : closeAt;
            ++it;
            continue;
        }
        // Has it spoken at the very last moment? Then it is served after all.
        pollfd look{it->fd, POLLIN, 0};
        if (poll(&look, 1, 0) > 0) {
            next = now;
            ++it;
            continue;
        }
        LOGLIMITED(LOG_CONNECTION, "Exception in thread: read: timed out");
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

void server::pollWaiting(std::vector<pollfd>& polls) const {
    for (const WaitingConnection& waiting : m_waiting) {
        polls.push_back({waiting.fd, POLLIN, 0});
    }
}

int server::takeSpeaking(std::vector<pollfd>& polls, std::size_t first) {
    // In the order they were let in (pollWaiting's); each is taken once.
    for (std::size_t i = first; i < polls.size(); ++i) {
        if (polls[i].revents == 0) {
            continue;
        }
        polls[i].revents = 0;
        const auto taken =
            std::find_if(m_waiting.begin(), m_waiting.end(),
                         [fd = polls[i].fd](const WaitingConnection& w) { return w.fd == fd; });
        if (taken != m_waiting.end()) {
            m_waiting.erase(taken);
            return polls[i].fd;
        }
    }
    return -1;
}

void server::closeWaiting() {
    for (const WaitingConnection& waiting : m_waiting) {
        close(waiting.fd);
    }
    m_waiting.clear();
}

bool server::admitPeer(int fd) {
    tcp::endpoint ours;
    tcp::endpoint theirs;
    auto ourSize = static_cast<socklen_t>(ours.capacity());
    auto theirSize = static_cast<socklen_t>(theirs.capacity());
    if (getsockname(fd, ours.data(), &ourSize) != 0 ||
        getpeername(fd, theirs.data(), &theirSize) != 0) {
        const boost::system::error_code error(errno, boost::system::system_category());
        LOGLIMITED(LOG_CONNECTION, "Exception in thread: " + error.message());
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
    LOGLIMITED(LOG_REFUSED_PEER, "Refused a connection from " + theirs.address().to_string() + ":" +
                                     std::to_string(theirs.port()) +
                                     (owner ? " of user " + std::to_string(*owner) : ": " + why));
    return false;
}

} // namespace Zavik::OpenCL::Tools
