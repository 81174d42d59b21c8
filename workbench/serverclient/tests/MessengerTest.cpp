// One exchange of the Messenger against a scripted loopback peer: what it writes, what it reads
// into the caller's buffers, the signals it gives and where it stops reading.
#include "serverclient/Messenger.h"

#include "ScriptedPeer.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

using namespace Zavik::OpenCL::Tools;
using namespace AnalysisTesting;

namespace {

// The signals of one exchange as the GUI thread receives them.
struct Received {
    // Each pair is (total, current), in the order the signals arrived.
    std::vector<std::pair<unsigned, unsigned>> progress;
    int results = 0;
    QStringList errors;
};

// Holds the buffers that the Messenger works on, so they outlive it and can be checked after run()
// returns.
struct Exchange {
    Bytes message;
    std::vector<MessagePart> parts;
    Bytes ack;
    // Starts non-empty so that a test expecting an empty result proves the exchange cleared it.
    Bytes result{'x'};
    Received got;

    void run(uint16_t port) {
        Messenger messenger(nullptr, message, ack, result, port, &parts);
        QObject receiver;
        QObject::connect(&messenger, &Messenger::sendProgressToGUI, &receiver,
                         [this](unsigned total, unsigned current) {
                             got.progress.emplace_back(total, current);
                         });
        QObject::connect(&messenger, &Messenger::sendResultToGUI, &receiver,
                         [this] { ++got.results; });
        QObject::connect(&messenger, &Messenger::sendExceptionToGUI, &receiver,
                         [this](const QString& text) { got.errors << text; });
        messenger.sendCommandToServer();
        // A failed ASSERT leaves only run(); the calling test goes on with its own checks.
        ASSERT_TRUE(messenger.wait(60000)) << "the exchange did not end";
        // Signals sent from another thread wait in the queue of this one. They have to be
        // delivered here, because whatever is still queued for the receiver is dropped when it
        // goes out of scope.
        QCoreApplication::processEvents();
    }
};

// Builds the ten bytes of an acknowledgement: type 3 and the code as four bytes each, then one
// byte each for index and ready.
Bytes ack(int32_t code, uint8_t index, uint8_t ready) {
    Bytes out = i32s({3, code});
    out.push_back(static_cast<char>(index));
    out.push_back(static_cast<char>(ready));
    return out;
}

// The left operand is taken by value, so chained sums leave the named buffers unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Puts the type and the payload's length before the payload: sized(7, {'k', 0}) gives 7, 2, 'k',
// 0, ten bytes in all.
Bytes sized(int32_t type, const Bytes& payload) {
    Bytes out = i32s({type, static_cast<int32_t>(payload.size())});
    return out + payload;
}

} // namespace

TEST(MessengerExchange, PingReplyFillsOnlyTheTypeOfTheAckBuffer) {
    ScriptedPeer peer(4, i32s({6}));
    Exchange exchange;
    exchange.message = i32s({6});
    exchange.run(peer.port());
    // The reply has only four bytes, so the other six of the ten keep the zeros they were reset
    // to.
    Bytes expected(10, 0);
    expected[0] = 6;
    EXPECT_EQ(exchange.ack, expected);
    EXPECT_TRUE(exchange.result.empty());
    EXPECT_EQ(peer.received(), exchange.message);
    EXPECT_TRUE(exchange.got.errors.isEmpty());
}

// Each case's peer keeps the connection open after its script: the exchange must end by
// itself exactly where the protocol says it ends.
TEST(MessengerExchange, EndsWhereTheRepliesSayWithoutWaitingForMore) {
    // Two four-byte integers make eight bytes, the read count given to each peer below.
    const Bytes function = i32s({0, 1});
    struct Case {
        const char* name;
        Bytes reply;
        Bytes result;
        QStringList errors;
    };
    // An acknowledgement that is not ready, an empty result and an empty error text each end the
    // exchange with no done record. The error payload has five bytes, but the text stops at its
    // zero, so 'z' is not shown. The last reply has eight bytes, fewer than an acknowledgement, so
    // its type must be judged before ten bytes are awaited.
    const std::vector<Case> cases = {
        {"ack not ready", ack(1, 0xFF, 0), {}, {}},
        {"empty result before any done record", ack(1, 0xFF, 1) + sized(7, {}), {}, {}},
        {"result then done",
         ack(1, 0xFF, 1) + sized(7, {'a', ';', 'b', 0}) + i32s({9, 1}),
         {'a', ';', 'b', 0},
         {}},
        {"error text then done",
         ack(1, 0xFF, 1) + sized(2, {'b', 'a', 'd', 0, 'z'}) + i32s({9, 1}),
         {},
         {"bad"}},
        {"empty error text", ack(1, 0xFF, 1) + sized(2, {}), {}, {}},
        {"unknown type skipped",
         ack(1, 0xFF, 1) + i32s({42}) + sized(7, {'k', 0}) + i32s({9, 1}),
         {'k', 0},
         {}},
        {"first reply of another type",
         i32s({7, 0}),
         {},
         {"Read unknown message type from server.\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(8, c.reply, true);
        Exchange exchange;
        exchange.message = function;
        exchange.run(peer.port());
        EXPECT_EQ(exchange.result, c.result);
        EXPECT_EQ(exchange.got.errors, c.errors);
        EXPECT_EQ(peer.received(), function);
    }
}

TEST(MessengerExchange, ProgressAndAnalysisResultsReachTheGuiInOrder) {
    const Bytes block = {1, 2, 3, 4, 5};
    // Two progress records, a block of five bytes and the done record follow the acknowledgement.
    // The record {4, 10, 1} must arrive as the pair (10, 1).
    ScriptedPeer peer(8, ack(7, 0xFF, 1) + i32s({4, 10, 1}) + i32s({4, 10, 2}) + sized(8, block) +
                             i32s({9, 7}));
    Exchange exchange;
    exchange.message = i32s({0, 7});
    exchange.run(peer.port());
    const std::vector<std::pair<unsigned, unsigned>> expected = {{10, 1}, {10, 2}};
    EXPECT_EQ(exchange.got.progress, expected);
    EXPECT_EQ(exchange.got.results, 1);
    EXPECT_EQ(exchange.result, block);
    EXPECT_EQ(exchange.ack, ack(7, 0xFF, 1));
}

// Parts sent from where they are follow the message buffer on the wire as if they were in it:
// one large enough to need several writes, an empty one, and small ones on either side.
TEST(MessengerExchange, PartsFollowTheMessageByteForByte) {
    Bytes large(6 << 20);
    for (std::size_t i = 0; i < large.size(); ++i) {
        // The product alone repeats every 256 bytes, so the quotient shifts the pattern: at i =
        // 4352 the product's low byte is 0 again, but 4352 / 4099 adds 1. A block lost or moved by
        // such a distance then shows up.
        large[i] = static_cast<char>(i * 7 + i / 4099);
    }
    const Bytes head = {'h', 'e', 'a', 'd'};
    const Bytes tail = {'t'};
    Exchange exchange;
    exchange.message = i32s({1, 6}) + Bytes{1, 0, 0, 0x60, 0};
    // The parts only point at these buffers, which must stay alive and unchanged until run()
    // returns.
    exchange.parts = {{head.data(), head.size()},
                      {large.data(), large.size()},
                      {nullptr, 0},
                      {tail.data(), tail.size()}};
    const Bytes expected = exchange.message + head + large + tail;
    // The peer answers only after all 13 + 4 + 6291456 + 1 = 6291474 bytes are in. Its
    // acknowledgement is not ready, which ends the exchange there.
    ScriptedPeer peer(expected.size(), ack(6, 1, 0), true);
    exchange.run(peer.port());
    EXPECT_TRUE(exchange.got.errors.isEmpty());
    EXPECT_EQ(exchange.ack, ack(6, 1, 0));
    EXPECT_TRUE(peer.received() == expected);
}

TEST(MessengerExchange, AbortIsWrittenAndNothingIsRead) {
    // The peer sends nothing and keeps the connection open, so a Messenger that waited for an
    // answer would fail the wait in run().
    ScriptedPeer peer(4, {}, true);
    Exchange exchange;
    exchange.message = i32s({5});
    exchange.run(peer.port());
    EXPECT_EQ(peer.received(), exchange.message);
    // The buffer began empty; the exchange itself sizes it to ten zeros even when nothing is read.
    EXPECT_EQ(exchange.ack, Bytes(10, 0));
    EXPECT_TRUE(exchange.got.errors.isEmpty());
}

TEST(MessengerExchange, FailuresBecomeTextsForTheUser) {
    {
        SCOPED_TRACE("server closes after a ready acknowledgement");
        // A ready acknowledgement promises more records, so the close that follows it counts as a
        // failure.
        ScriptedPeer peer(8, ack(1, 0xFF, 1));
        Exchange exchange;
        exchange.message = i32s({0, 1});
        exchange.run(peer.port());
        EXPECT_EQ(exchange.got.errors,
                  QStringList{"Exception sending message to server:\n End of file"});
    }
    {
        SCOPED_TRACE("a reply longer than the client accepts");
        // The length is -1 and no payload follows. As the connection stays open, the error must
        // come from the length itself and not from an end of file.
        ScriptedPeer peer(8, ack(1, 0xFF, 1) + i32s({7, -1}), true);
        Exchange exchange;
        exchange.message = i32s({0, 1});
        exchange.run(peer.port());
        ASSERT_EQ(exchange.got.errors.size(), 1);
        EXPECT_TRUE(exchange.got.errors[0].startsWith("Exception sending message to server:\n "));
    }
    {
        SCOPED_TRACE("nobody listens");
        RefusingPort refusing;
        Exchange exchange;
        exchange.message = i32s({6});
        exchange.run(refusing.port());
        EXPECT_EQ(exchange.got.errors, QStringList{"Connection refused"});
        EXPECT_EQ(exchange.ack, Bytes(10, 0));
    }
}

TEST(MessengerExchange, CancelEndsAnExchangeTheServerNeverAnswersWithoutAText) {
    // The peer takes the eight bytes and stays silent with the connection open, so the cancel has
    // to end the exchange.
    ScriptedPeer peer(8, {}, true);
    Bytes message = i32s({0, 1});
    Bytes ackBuffer;
    Bytes result;
    Messenger messenger(nullptr, message, ackBuffer, result, peer.port());
    QStringList errors;
    QObject::connect(&messenger, &Messenger::sendExceptionToGUI, &messenger,
                     [&errors](const QString& text) { errors << text; });
    messenger.sendCommandToServer();
    // Whether the cancel comes before or after the connection is made, the exchange ends.
    messenger.cancel();
    ASSERT_TRUE(messenger.wait(60000));
    // Without this a text still in the queue would go unseen, and the check below would prove
    // nothing.
    QCoreApplication::processEvents();
    EXPECT_TRUE(errors.isEmpty());
}

TEST(MessengerExchange, PortIsTakenOnlyOnceAndTheMessengerRunsAgain) {
    Bytes message = i32s({6});
    Bytes ackBuffer;
    Bytes result;
    Messenger messenger(nullptr, message, ackBuffer, result);
    QStringList errors;
    QObject::connect(&messenger, &Messenger::sendExceptionToGUI, &messenger,
                     [&errors](const QString& text) { errors << text; });
    {
        // The inner scope destroys the peer and so frees its port before RefusingPort binds the
        // same one.
        ScriptedPeer first(4, i32s({6}));
        messenger.setPort(first.port());
        // The port is already set, so this second call must change nothing.
        messenger.setPort(1);
        EXPECT_EQ(messenger.port(), first.port());
        messenger.sendCommandToServer();
        ASSERT_TRUE(messenger.wait(60000));
        EXPECT_EQ(ackBuffer[0], 6);
    }
    // The second run starts from a fresh acknowledgement and goes to the same port, where
    // nobody listens any more (and which no other process may take meanwhile).
    const RefusingPort refusing(static_cast<uint16_t>(messenger.port()));
    messenger.sendCommandToServer();
    ASSERT_TRUE(messenger.wait(60000));
    QCoreApplication::processEvents();
    // The 6 of the first run must be gone although the second never reached a server.
    EXPECT_EQ(ackBuffer, Bytes(10, 0));
    EXPECT_EQ(errors, QStringList{"Connection refused"});
}
