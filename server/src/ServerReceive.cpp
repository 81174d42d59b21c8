// ServerReceive.cpp - messages received a piece at a time, from every connection that sends, as
// their bytes come: the serving thread is never held by one peer's message. A large argument
// arrives between the pings, the aborts and the calls of other connections, and a connection that
// has sent half a message and stopped holds nobody up; it is cut once its message has not moved
// for the stall limit.
#include "ServerConnections.h"

#include "Transfer.h"

#include "server/StopSignals.h"

#include <boost/system/system_error.hpp>

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <optional>

namespace Zavik::OpenCL::Tools {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// How much of one connection's payload is received before the others are looked at again: a few
// milliseconds of copying, so that a ping waits no longer behind a large argument.
constexpr std::size_t kReceiveTurnBytes = std::size_t(16) << 20;

// A large payload is received into memory never touched before: huge pages make its page faults
// (and their zero-filling) a few hundred instead of one per 4 KiB. Only advice; failure is fine.
void adviseHugePages(char* bytes, std::size_t count) {
    constexpr std::uintptr_t kHuge = 2u << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(bytes) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(bytes) + count) & ~(kHuge - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

// The failure of a receive, as the transfers of a whole message named it: the first read (the
// type) by the system's text alone, later ones after "read: ".
[[noreturn]] void throwReceiveFailure(const boost::system::error_code& error, bool typeKnown) {
    if (!typeKnown) {
        throw TransportFailure(boost::system::system_error(error).what());
    }
    throw TransportFailure(boost::system::system_error(error, "read").what());
}

} // namespace

std::optional<Incoming> ServerConnections::receiveNext() {
    // Replacing the socket closes the previous connection, right before the next is looked at.
    m_socket = std::make_shared<tcp::socket>(m_service);
    std::vector<pollfd> polls;
    for (;;) {
        if (StopSignal() != 0) {
            return std::nullopt;
        }
        // Of the messages that are whole (several may be, after a call held them), the one whose
        // connection came first.
        const auto ready = std::find_if(m_waiting.begin(), m_waiting.end(),
                                        [](const Incoming& in) { return !in.held && in.whole(); });
        if (ready == m_waiting.end()) {
            receiveRound(polls);
            continue;
        }
        Incoming message = std::move(*ready);
        m_waiting.erase(ready);
        boost::system::error_code error;
        m_socket->assign(tcp::v4(), message.fd, error);
        if (!error) {
            return message;
        }
        close(message.fd);
        m_log.LOGLIMITED(ServerLog::LOG_CONNECTION, "Exception in thread: " + error.message());
    }
}

void ServerConnections::receiveRound(std::vector<pollfd>& polls) {
    const int due = closeSilentWaiting();
    // While every place is taken, the next connections wait in the listening socket's queue
    // until one is served or closed.
    polls.assign({{roomToWait() ? m_acceptor->native_handle() : -1, POLLIN, 0},
                  {StopSignalDescriptor(), POLLIN, 0}});
    pollWaiting(polls);
    if (poll(polls.data(), polls.size(), due) < 0 && errno != EINTR) {
        throw boost::system::system_error(errno, boost::system::system_category(), "poll");
    }
    for (std::size_t entry = 2; entry < polls.size(); ++entry) {
        Incoming* in = polledAt(polls, entry);
        if (polls[entry].revents == 0 || in == nullptr) {
            continue;
        }
        try {
            receiveSome(*in, kReceiveTurnBytes);
        } catch (const TransportFailure& failure) {
            dropIncoming(*in, failure.what());
        }
    }
    if ((polls[0].revents & POLLIN) != 0) {
        admitWaiting(static_cast<int>(kMaxWaiting));
    }
}

bool ServerConnections::receiveSome(Incoming& in, std::size_t budget, bool typeOnly) {
    std::size_t taken = 0;
    char scratch[65536];
    for (;;) {
        const bool inHead = in.headHave < in.headBytes;
        if (in.whole() || (typeOnly && in.typeKnown()) || (!inHead && taken >= budget)) {
            break;
        }
        char* into = in.head.data() + in.headHave;
        std::size_t wanted = (typeOnly ? 4 : in.headBytes) - in.headHave;
        if (!inHead) {
            wanted = std::min<std::size_t>(in.payloadBytes - in.received, budget - taken);
            into = scratch;
            if (in.payload) {
                into = in.payload->data.data() + in.received;
            } else {
                wanted = std::min(wanted, sizeof scratch);
            }
        }
        const ssize_t got = recv(in.fd, into, wanted, MSG_DONTWAIT);
        if (got == 0) {
            throwReceiveFailure(asio::error::eof, in.typeKnown());
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return false;
            }
            throwReceiveFailure(boost::system::error_code(errno, boost::system::system_category()),
                                in.typeKnown());
        }
        in.since = std::chrono::steady_clock::now();
        taken += static_cast<std::size_t>(got);
        if (!inHead) {
            in.received += static_cast<uint32_t>(got);
            continue;
        }
        const bool typeWasKnown = in.typeKnown();
        in.headHave += static_cast<std::size_t>(got);
        if (!typeWasKnown && in.typeKnown()) {
            // Only a call's messages have more than their type.
            const int32_t type = in.type();
            if (type == MSG_FUNCTION || type == MSG_ARGUMENT) {
                in.headBytes = FrameHeadSize(type);
            }
        }
        if (in.headHave == in.headBytes && in.type() == MSG_ARGUMENT) {
            beginArgument(in);
        }
    }
    return in.whole();
}

void ServerConnections::beginArgument(Incoming& in) {
    const FrameHead frame = in.frameHead();
    // An argument for another call is refused before its payload is read.
    if (frame.function != m_call.function()) {
        logArgumentOfNoCall(frame);
        in.refused = true;
        return;
    }
    // A code without a handler never completes, so its arguments would never be used: the
    // payload is read away, acknowledged like any other and dropped, so that nothing accumulates.
    if (!IsFunctionCode(frame.function)) {
        in.payloadBytes = frame.length;
        return;
    }
    // Nothing from the wire is trusted: a payload beyond what the call may hold (what the device
    // can take in one argument) is refused like an argument for another call, before anything
    // is reserved for it.
    const uint64_t limit = m_call.argumentLimit();
    if (frame.length > limit - std::min(argumentBytesHeld(), limit) ||
        m_call.count() >= kMaxPendingArguments) {
        logRefusedArgument(frame.length);
        in.refused = true;
        return;
    }
    auto payload = std::make_unique<argument>();
    payload->function = frame.function;
    payload->index = static_cast<char>(frame.index);
    payload->size = frame.length;
    try {
        payload->data.resize(frame.length);
    } catch (const std::bad_alloc&) {
        // The system has not the memory: refused as one too large for the device.
        logRefusedArgument(frame.length);
        in.refused = true;
        return;
    }
    adviseHugePages(payload->data.data(), frame.length);
    in.payloadBytes = frame.length;
    in.payload = std::move(payload);
}

void ServerConnections::logRefusedArgument(uint32_t length) {
    m_log.LOGERROR("Exception in thread: Refused an argument of " + std::to_string(length) +
                   " bytes; the call holds " + std::to_string(m_call.count()) + " arguments of " +
                   std::to_string(argumentBytesHeld()) + " bytes, of " +
                   std::to_string(m_call.argumentLimit()) + " bytes at most");
}

void ServerConnections::logArgumentOfNoCall(const FrameHead& frame) {
    // Refused without a reply, as the wire has it: the log says what became of it.
    m_log.LOGLIMITED(ServerLog::LOG_REFUSED_ARGUMENT,
                     "Refused argument " + std::to_string(frame.index) + " of " +
                         std::to_string(frame.length) + " bytes of code " +
                         std::to_string(frame.function) + ": no call of that code is pending");
}

uint64_t ServerConnections::argumentBytesHeld() const {
    uint64_t held = m_call.bytesHeld();
    // A payload still on its way counts only while its call is the pending one.
    for (const Incoming& in : m_waiting) {
        if (in.payload && in.payload->function == m_call.function()) {
            held += in.payload->data.size();
        }
    }
    return held;
}

} // namespace Zavik::OpenCL::Tools
