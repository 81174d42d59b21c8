// ServerConnections.h - the listening socket, the connections let in and what has arrived of
// their messages, and the connection being served.
//
// Only the server's own user's connections are let in (admitPeer). Every connection's message is
// received a piece at a time as its bytes come (see ServerReceive.cpp), so that none holds up
// another; a connection whose message head is not whole within the first-byte limit since it was
// let in, or whose payload stops moving for the stall limit, is closed. When every place is
// taken, the connection whose message moved least recently gives its place to a new one. Used by
// the serving thread, and by the watch while a call runs (never both at once).
#pragma once

#include "Incoming.h"
#include "PendingCall.h"
#include "ServerLog.h"

#include "server/PeerOwner.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class ServerConnections {
public:
    // `call` is the call being collected, whose arguments an incoming payload joins.
    ServerConnections(boost::asio::io_context& service, uint16_t port,
                      std::chrono::milliseconds stallLimit, ServerLog& log,
                      const PendingCall& call);
    ~ServerConnections();
    ServerConnections(const ServerConnections&) = delete;
    ServerConnections& operator=(const ServerConnections&) = delete;

    // How many connections that have not sent a whole message are held at once.
    static constexpr std::size_t kMaxWaiting = 64;

    // Binds the port and listens; a port that cannot be had ends the server (exit code 1) with
    // the reason on standard error only.
    void listen();
    // From here on the listening socket is only waited for by poll: its accept never blocks.
    void startServing();
    // Waits for the next whole message of a connection admitPeer let in, receiving the parts of
    // every connection's message as they come; the connection becomes the one served. None once
    // a stop signal has arrived.
    std::optional<Incoming> receiveNext();
    // Receives what has come of `in`'s message (of its payload at most `budget` bytes; with
    // `typeOnly` nothing beyond its type): true once it is whole. Throws a TransportFailure when
    // the connection ended or failed.
    bool receiveSome(Incoming& in, std::size_t budget, bool typeOnly = false);
    void logRefusedArgument(uint32_t length);
    // An argument whose call is not the pending one.
    void logArgumentOfNoCall(const FrameHead& frame);

    // Accepts what the listening socket has (at most `most`), each connection let in joining the
    // incoming ones; when every place is taken, the one that moved least recently is closed for
    // it (one let in by the same call keeps its place).
    void admitWaiting(int most);
    // Whether another connection may be let in: a place is free, or one can be given up.
    bool roomToWait() const;
    // Closes, and logs, the incoming connections whose head is not whole past the first-byte
    // limit or whose payload stalled past the stall limit (held ones wait for the call and are
    // not timed); the time in milliseconds until the next one is due (-1: none is timed).
    int closeSilentWaiting();
    // Appends a poll entry for each incoming connection that is not held to `polls`, and
    // remembers which is which.
    void pollWaiting(std::vector<pollfd>& polls);
    // The incoming connection of poll entry `entry` (from pollWaiting), or null.
    Incoming* polledAt(const std::vector<pollfd>& polls, std::size_t entry);
    // Takes `in` out of the incoming connections; its descriptor, which the caller now owns.
    int takeIncoming(Incoming& in);
    // Closes, and logs unless the server is ending, an incoming connection that failed.
    void dropIncoming(Incoming& in, const std::string& failure);
    void closeWaiting();
    // How many messages are held for after the running call.
    std::size_t heldCount() const;
    // The messages held while a call ran are received again once it is done.
    void releaseHeld();
    // A new function message: the payloads on their way belong to the call it replaces. Each
    // is refused (its connection served as a refused argument) and its memory given back.
    void endUploads();

    // The listening socket's descriptor, and its close (an end gives the port back first).
    int listenerHandle() const { return m_acceptor->native_handle(); }
    void closeListener();
    // The connection being served.
    boost::asio::ip::tcp::socket& served() { return *m_socket; }
    // Writes to the connection being served; failures throw the transport error (a
    // std::exception). A write may last as long as it keeps moving (see Transfer.h).
    void writeAll(const void* bytes, std::size_t count);
    // How long a message or a reply may make no progress before its connection is cut.
    std::chrono::milliseconds stallLimit() const { return m_stallLimit; }

    // An abort message arrived while a call ran: the server ends once the call is done.
    bool abortRequested() const { return m_abortRequested; }
    void requestAbort() { m_abortRequested = true; }

private:
    // One wait for what the connections send, and what each sent received; connections that
    // ended or failed are dropped, new ones let in. `polls` is the wait's room.
    void receiveRound(std::vector<pollfd>& polls);
    // Once an argument's head is whole: whether its payload is taken, read away or refused.
    void beginArgument(Incoming& in);
    // The bytes the pending call's arguments, and the arguments on their way, hold.
    uint64_t argumentBytesHeld() const;
    // Whether the connection `fd` may be served; a refused one is logged (the caller closes it).
    bool admitPeer(int fd);
    // The incoming connection that may give its place to a new one (not held, not whole, let in
    // before `before`, and the least recently moved of those), or the end.
    std::list<Incoming>::iterator placeToGive(std::chrono::steady_clock::time_point before);

    boost::asio::io_context& m_service;
    uint16_t m_port;
    std::chrono::milliseconds m_stallLimit;
    std::chrono::milliseconds m_firstByteLimit;
    ServerLog& m_log;
    const PendingCall& m_call;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> m_acceptor;
    std::shared_ptr<boost::asio::ip::tcp::socket> m_socket;
    std::atomic<bool> m_abortRequested{false};
    PeerOwners m_peerOwners;
    // The connections let in whose message has not been served yet, in the order they came (a
    // list: an entry stays where it is while others come and go), and the entries of the latest
    // pollWaiting.
    std::list<Incoming> m_waiting;
    std::vector<Incoming*> m_polled;
};

} // namespace Zavik::OpenCL::Tools
