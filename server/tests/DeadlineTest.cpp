// DeadlineTest.cpp - a message has one deadline for its whole transfer: a client that trickles
// its bytes is dropped when the deadline passes, however steadily it sends, and the server goes
// on with the next client. The server runs in this process, with a short deadline.
//
// Nothing here depends on how fast the machine is: the trickled message is far too long to end
// before any deadline, and a message of the test's own that a busy machine delays past the short
// deadline is dropped like the trickle and simply sent again.
#include "WireClient.h"

#include "server/Server.h"
#include "server/ServerExit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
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

TEST(ServerDeadline, TrickledMessageIsDroppedAtItsDeadlineAndTheNextClientIsServed) {
    InProcessServer server(1s);
    ASSERT_EQ(exchange(server.port(), functionMessage(kUnhandledCode), 10),
              ackBytes(kUnhandledCode, 0xFF, 0));

    // Its argument announces 600 pieces and comes one piece every 100 ms: each piece, and so
    // each read of the server, well within the limit; the whole message not within any test run.
    // Only the deadline of the whole message can end it.
    Connection trickling(server.port());
    constexpr int kPieces = 600;
    const Bytes piece(65536, 'x');
    Bytes head;
    putI32(head, 1);
    putI32(head, kUnhandledCode);
    head.push_back(0);
    putI32(head, static_cast<int32_t>(kPieces * piece.size()));
    ASSERT_TRUE(trickling.send(head));
    std::atomic<bool> trickleCut{false};
    std::thread sender([&] {
        for (int i = 0; i < kPieces; ++i) {
            if (!trickling.send(piece)) {
                trickleCut = true;
                return;
            }
            std::this_thread::sleep_for(100ms);
        }
    });

    // Waits behind the trickling client, and is answered once that client has been dropped.
    EXPECT_TRUE(server.answersPing());
    sender.join();
    EXPECT_TRUE(trickleCut);
    EXPECT_TRUE(trickling.closedWithoutData());

    // The drop is logged (as is any message of the test's own that was dropped and sent again).
    std::istringstream log(readFile(server.logPath()));
    int lines = 0;
    for (std::string line; std::getline(log, line); ++lines) {
        EXPECT_EQ(line, "Exception in thread: read: timed out");
    }
    EXPECT_GE(lines, 1);
}

TEST(ServerDeadline, MessageThatArrivesInPiecesWithinItsDeadlineIsServed) {
    // A limit no busy machine comes near: the pieces are put together into one message. The
    // pause after the first byte is longer than a connection may stay silent at its start: once
    // the message has begun, only its own deadline counts.
    InProcessServer server(120s);
    Connection connection(server.port());
    bool first = true;
    for (uint8_t byte : functionMessage(13)) {
        ASSERT_TRUE(connection.send({byte}));
        std::this_thread::sleep_for(first ? 1500ms : 20ms);
        first = false;
    }
    EXPECT_EQ(connection.read(10), ackBytes(13, 0xFF, 1));
}

} // namespace
