// DeadlineTest.cpp - a message has one deadline for its whole transfer: a client that trickles
// its bytes is dropped when the deadline passes, however steadily it sends, and the server goes
// on with the next client. The server runs in this process, with a short deadline.
#include "WireClient.h"

#include "server/Server.h"
#include "server/ServerExit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace ServerTesting;
using namespace std::chrono_literals;

namespace {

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
        Connection connection(m_port);
        connection.send({5, 0, 0, 0});
        m_thread.join();
        unlink(logPath().c_str());
    }

    bool answersPing() const {
        Connection connection(m_port);
        return connection.send({6, 0, 0, 0}) && connection.read(4) == Bytes({6, 0, 0, 0});
    }
    uint16_t port() const { return m_port; }
    std::string logPath() const { return tempDir() + "VNError" + std::to_string(m_port) + ".log"; }

private:
    uint16_t m_port = 0;
    std::atomic<bool> m_ended{false};
    std::thread m_thread;
};

TEST(ServerDeadline, TrickledMessageIsDroppedAtItsDeadlineAndTheNextClientIsServed) {
    InProcessServer server(1s);

    // A function message of 8 bytes, one byte every half second: each byte comes well within the
    // limit, the whole message takes four times as long.
    std::atomic<bool> trickleFinished{false};
    std::atomic<bool> trickleCut{false};
    Connection trickling(server.port());
    std::thread sender([&] {
        for (uint8_t byte : functionMessage(1)) {
            if (!trickling.send({byte})) {
                trickleCut = true;
                break;
            }
            std::this_thread::sleep_for(500ms);
        }
        trickleFinished = true;
    });

    // Waits behind the trickling client, and is answered once that client has been dropped.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(server.answersPing());
    EXPECT_FALSE(trickleFinished);
    EXPECT_TRUE(trickling.closedWithoutData());
    sender.join();

    EXPECT_EQ(readFile(server.logPath()), "Exception in thread: read: timed out\n");
}

TEST(ServerDeadline, MessageThatArrivesInPiecesWithinItsDeadlineIsServed) {
    InProcessServer server(5s);
    Connection connection(server.port());
    for (uint8_t byte : functionMessage(13)) {
        ASSERT_TRUE(connection.send({byte}));
        std::this_thread::sleep_for(20ms);
    }
    Bytes expected;
    putI32(expected, 3);
    putI32(expected, 13);
    expected.push_back(0xFF);
    expected.push_back(1);
    EXPECT_EQ(connection.read(10), expected);
}

} // namespace
