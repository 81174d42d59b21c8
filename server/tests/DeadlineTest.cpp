// DeadlineTest.cpp - a message's time limit is on its progress, not on the whole: a client that
// keeps sending, however slowly, is served; one that stops in the middle of a message is cut
// once its message has not moved for the stall limit, and meanwhile holds nobody up. The server
// runs in this process, with a short stall limit.
//
// Nothing here depends on how fast the machine is: the trickle moves thirty times within the
// limit, and a message of the test's own that a busy machine delays past the short limit is
// dropped and simply sent again.
#include "WireClient.h"

#include "server/Server.h"
#include "server/ServerExit.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

using namespace ServerTesting;
using namespace std::chrono_literals;

namespace {

// A code without a handler: its argument is acknowledged and read away in pieces of 64 KiB, each
// piece a read of its own.
constexpr int32_t kUnhandledCode = 40;
constexpr int kAttempts = 20;

// The reply of `replySize` bytes to one message on a connection of its own; a message the
// server dropped at its deadline before the reply is sent again.
std::optional<Bytes> exchange(uint16_t port, const Bytes& message, std::size_t replySize) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        Connection connection(port);
        if (!connection.send(message)) {
            return std::nullopt; // nobody listens
        }
        if (auto reply = connection.read(replySize)) {
            return reply;
        }
    }
    return std::nullopt;
}

class InProcessServer {
public:
    explicit InProcessServer(std::chrono::milliseconds messageLimit) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            m_port = freePort();
            m_ended = false;
            m_thread = std::thread([this, messageLimit] {
                try {
                    boost::asio::io_context service;
                    Zavik::OpenCL::Tools::server instance(service, static_cast<short>(m_port),
                                                          messageLimit);
                } catch (const Zavik::OpenCL::Tools::ServerExit&) {
                }
                m_ended = true;
            });
            while (!m_ended) {
                if (answersPing()) {
                    return;
                }
                std::this_thread::sleep_for(20ms);
            }
            m_thread.join(); // the port was taken meanwhile
        }
        throw std::runtime_error("the server did not start");
    }
    ~InProcessServer() {
        // An abort dropped at the deadline leaves the server serving: it is sent again until
        // nobody takes the connection any more, which is once the server has gone.
        for (int attempt = 0; attempt < 1000 && !m_ended; ++attempt) {
            Connection connection(m_port);
            if (!connection.send({5, 0, 0, 0})) {
                break;
            }
            connection.closedWithoutData();
        }
        m_thread.join();
        unlink(logPath().c_str());
    }

    bool answersPing() const { return exchange(m_port, {6, 0, 0, 0}, 4) == Bytes({6, 0, 0, 0}); }
    uint16_t port() const { return m_port; }
    std::string logPath() const { return tempDir() + "VNError" + std::to_string(m_port) + ".log"; }

private:
    uint16_t m_port = 0;
    std::atomic<bool> m_ended{false};
    std::thread m_thread;
};

// The head of an argument of `code` announcing `length` bytes of payload.
Bytes argumentHead(int32_t code, uint32_t length) {
    Bytes head;
    putI32(head, 1);
    putI32(head, code);
    head.push_back(0);
    putI32(head, static_cast<int32_t>(length));
    return head;
}

// Whether the server has closed `connection` (or sent on it), without waiting.
bool closedOrAnswered(int fd) {
    pollfd look{fd, POLLIN, 0};
    return poll(&look, 1, 0) > 0;
}

TEST(ServerDeadline, TrickleThatKeepsMovingIsTakenHoweverLongItTakes) {
    // A piece every 100 ms: thirty times within the stall limit, and the whole (35 pieces) longer
    // than it. Pings are answered meanwhile.
    InProcessServer server(3s);
    ASSERT_EQ(exchange(server.port(), functionMessage(kUnhandledCode), 10),
              ackBytes(kUnhandledCode, 0xFF, 0));
    constexpr int kPieces = 35;
    const Bytes piece(65536, 'x');
    Connection trickling(server.port());
    ASSERT_TRUE(trickling.send(argumentHead(kUnhandledCode, kPieces * piece.size())));
    std::atomic<int> sent{0};
    std::thread sender([&] {
        for (int i = 0; i < kPieces && trickling.send(piece); ++i) {
            ++sent;
            std::this_thread::sleep_for(100ms);
        }
    });
    int pingsWhileTrickling = 0;
    while (sent < kPieces) {
        EXPECT_TRUE(server.answersPing());
        pingsWhileTrickling += sent < kPieces ? 1 : 0;
        std::this_thread::sleep_for(200ms);
    }
    sender.join();
    EXPECT_GT(pingsWhileTrickling, 0);
    EXPECT_EQ(trickling.read(10), ackBytes(kUnhandledCode, 0, 0xFF));
    EXPECT_EQ(readFile(server.logPath()), "");
}

// Connections that send part of a message and stop (of its type, of an argument's head, of its
// payload) hold nobody up: a call that comes after them is answered, and each is closed, logged
// like a message that timed out: a head that is not whole at the first-byte limit (a second),
// a payload once it has not moved for the stall limit (so it is still open after the call, which
// takes a few round trips: the limit is many times that on a busy machine, and the test waits it
// out once).
TEST(ServerDeadline, StalledMessagesHoldNobodyAndAreCutAtTheStallLimit) {
    InProcessServer server(5s);
    ASSERT_EQ(exchange(server.port(), functionMessage(kUnhandledCode), 10),
              ackBytes(kUnhandledCode, 0xFF, 0));
    Bytes partHead = argumentHead(kUnhandledCode, 1000);
    partHead.resize(7);
    Bytes partPayload = argumentHead(kUnhandledCode, 1000);
    partPayload.resize(partPayload.size() + 500, 'x');
    const Bytes stalled[] = {{0, 0}, {6, 0}, {1, 0}, partHead, partPayload};
    std::vector<std::unique_ptr<Connection>> stalling;
    for (const Bytes& part : stalled) {
        stalling.push_back(std::make_unique<Connection>(server.port()));
        ASSERT_TRUE(stalling.back()->send(part));
    }
    ASSERT_TRUE(waitAllAccepted(server.port()));
    // The function message 13 (no arguments) runs at once and answers "".
    const CallReply reply = call(server.port(), 13, {});
    EXPECT_EQ(reply.resultText(), "");
    EXPECT_FALSE(closedOrAnswered(stalling.back()->fd()));
    for (const auto& connection : stalling) {
        EXPECT_TRUE(connection->closedWithoutData());
    }
    std::string cut;
    for (std::size_t i = 0; i < std::size(stalled); ++i) {
        cut += "Exception in thread: read: timed out\n";
    }
    EXPECT_EQ(readFile(server.logPath()), cut);
}

TEST(ServerDeadline, MessageThatArrivesInPiecesWithinItsDeadlineIsServed) {
    // A limit no busy machine comes near: the pieces are put together into one message. Its head
    // comes a byte at a time; the pause once the head is whole is longer than a connection may
    // take for its head: from then on only the message's own deadline counts.
    InProcessServer server(120s);
    ASSERT_EQ(exchange(server.port(), functionMessage(kUnhandledCode), 10),
              ackBytes(kUnhandledCode, 0xFF, 0));
    const Bytes head = argumentHead(kUnhandledCode, 4);
    Connection connection(server.port());
    for (uint8_t byte : head) {
        ASSERT_TRUE(connection.send({byte}));
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(1500ms);
    for (uint8_t byte : {1, 2, 3, 4}) {
        ASSERT_TRUE(connection.send({byte}));
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(connection.read(10), ackBytes(kUnhandledCode, 0, 0xFF));
}

} // namespace
