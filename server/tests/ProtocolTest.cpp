// ProtocolTest.cpp - the message format, acknowledgements, refusals and the ways the server
// process ends, against a running VNServer64.
#include "WireClient.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

using namespace ServerTesting;

namespace {

std::string logPath(uint16_t port) {
    return tempDir() + "VNError" + std::to_string(port) + ".log";
}

class ServerProtocol : public ::testing::Test {
protected:
    void SetUp() override { server = std::make_unique<ServerProcess>(); }
    void TearDown() override {
        // Ending by the abort message lets a sanitizer build check what the server released.
        if (server->running()) {
            EXPECT_EQ(server->stop(), 0);
        }
        unlink(logPath(server->port()).c_str());
    }

    // Sends one message on a connection of its own and reads `count` bytes back.
    std::optional<Bytes> exchange(const Bytes& message, std::size_t count) {
        Connection connection(server->port());
        EXPECT_TRUE(connection.send(message));
        return connection.read(count);
    }

    bool stillServing() {
        const auto answer = exchange({6, 0, 0, 0}, 4);
        return answer && *answer == Bytes({6, 0, 0, 0});
    }

    std::unique_ptr<ServerProcess> server;
};

} // namespace

TEST_F(ServerProtocol, StartsOnTheLoopbackAndPrintsItsPort) {
    // The port takes connections from the moment it listens, a moment before the line is
    // written; an answered ping comes after it.
    EXPECT_TRUE(stillServing());
    EXPECT_EQ(server->standardOutput(),
              "Starting server on port " + std::to_string(server->port()) + "\n");
}

TEST_F(ServerProtocol, CallWithoutArgumentsRunsOnItsFunctionMessage) {
    // Before any build the kernel list is the empty list {7, 0}.
    const CallReply reply = call(server->port(), 1, {});
    ASSERT_EQ(reply.acks.size(), 1u);
    EXPECT_EQ(reply.acks[0], ackBytes(1, 0xFF, 1));
    ASSERT_EQ(reply.frames.size(), 2u);
    EXPECT_EQ(reply.frames[0].type, 7);
    EXPECT_EQ(reply.frames[0].body, Bytes({0, 0, 0, 0}));
    EXPECT_TRUE(reply.done(1));
}

TEST_F(ServerProtocol, AcknowledgementsEchoCodeAndIndexAndMarkTheCompletingArgument) {
    // Code 5 (three arguments), indexes sent in reverse: the arguments are used in arrival order,
    // so the first one sent is the dimension; without a kernel the sizes parse and are answered.
    const CallReply reply = call(server->port(), 5, {i32Arg(0), textArg("64"), textArg("8")});
    ASSERT_EQ(reply.acks.size(), 4u);
    EXPECT_EQ(reply.acks[0], ackBytes(5, 0xFF, 0));
    EXPECT_EQ(reply.acks[1], ackBytes(5, 0, 0xFF));
    EXPECT_EQ(reply.acks[2], ackBytes(5, 1, 0xFF));
    EXPECT_EQ(reply.acks[3], ackBytes(5, 2, 1));
    EXPECT_EQ(reply.resultText(), "");
    EXPECT_TRUE(reply.done(5));

    EXPECT_EQ(exchange(functionMessage(5), 10), ackBytes(5, 0xFF, 0));
    for (uint8_t index : {2, 1}) {
        Connection connection(server->port());
        connection.send(argumentMessage(5, index, index == 2 ? i32Arg(0) : textArg("64")));
        EXPECT_EQ(connection.read(10), ackBytes(5, index, 0xFF));
    }
    Connection last(server->port());
    last.send(argumentMessage(5, 0, textArg("8")));
    EXPECT_EQ(last.read(10), ackBytes(5, 0, 1));
    const auto result = last.readFrame();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text(), "");
}

TEST_F(ServerProtocol, NoHandlerCodesAndUnknownCodes) {
    // Code 20 has no handler: only the done frame follows the acknowledgement.
    const CallReply run = call(server->port(), 20, {});
    EXPECT_EQ(run.acks.at(0), ackBytes(20, 0xFF, 1));
    ASSERT_EQ(run.frames.size(), 1u);
    EXPECT_TRUE(run.done(20));

    // A code outside the table is acknowledged and never runs, also with arguments.
    for (int32_t code : {40, 33, -1}) {
        EXPECT_EQ(exchange(functionMessage(code), 10), ackBytes(code, 0xFF, 0)) << code;
        EXPECT_EQ(exchange(argumentMessage(code, 0, i32Arg(1)), 10), ackBytes(code, 0, 0xFF))
            << code;
    }
    EXPECT_TRUE(stillServing());
}

TEST_F(ServerProtocol, RepeatedFunctionMessageKeepsTheArgumentsAlreadyHeld) {
    EXPECT_EQ(exchange(functionMessage(10), 10), ackBytes(10, 0xFF, 0));
    EXPECT_EQ(exchange(functionMessage(6), 10), ackBytes(6, 0xFF, 0)); // drops code 10
    EXPECT_EQ(exchange(argumentMessage(6, 0, i32Arg(0)), 10), ackBytes(6, 0, 0xFF));
    EXPECT_EQ(exchange(functionMessage(6), 10), ackBytes(6, 0xFF, 0));
    Connection connection(server->port());
    connection.send(argumentMessage(6, 1, Bytes{9, 0, 0}));
    EXPECT_EQ(connection.read(10), ackBytes(6, 1, 1));
    const auto result = connection.readFrame();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text(), "Can't process variable");
}

TEST_F(ServerProtocol, ArgumentForAnotherCallIsRefusedWithoutAnyReply) {
    EXPECT_EQ(exchange(functionMessage(0), 10), ackBytes(0, 0xFF, 0));
    Connection refused(server->port());
    refused.send(argumentMessage(5, 0, textArg("x")));
    // The server closes the refused connection when it takes the next one.
    EXPECT_TRUE(stillServing());
    EXPECT_TRUE(refused.closedWithoutData());
    // Code 0 still collects: its first argument is acknowledged as the first.
    EXPECT_EQ(exchange(argumentMessage(0, 0, textArg("kernel void k() {}")), 10),
              ackBytes(0, 0, 0xFF));
    // The log says what became of the refused one.
    EXPECT_EQ(readFile(logPath(server->port())),
              "Refused argument 0 of 2 bytes of code 5: no call of that code is pending\n");
}

TEST_F(ServerProtocol, MessagesOfOtherTypesAreIgnored) {
    for (int32_t type : {3, 2, 9, 1000, -7}) {
        Connection connection(server->port());
        Bytes message;
        putI32(message, type);
        connection.send(message);
        EXPECT_TRUE(stillServing()) << type;
        EXPECT_TRUE(connection.closedWithoutData()) << type;
    }
}

TEST_F(ServerProtocol, UntrustedLengthsAndShortPayloads) {
    EXPECT_EQ(exchange(functionMessage(4), 10), ackBytes(4, 0xFF, 0));
    // A payload cut short of its length: the connection ends, the argument is not kept.
    {
        Connection connection(server->port());
        Bytes message = argumentMessage(4, 0, i32Arg(3));
        message.resize(message.size() - 2);
        connection.send(message);
        connection.endSending();
        EXPECT_TRUE(connection.closedWithoutData());
    }
    EXPECT_TRUE(stillServing());
    // A value shorter than the handler reads gets a clear text, and the call ends.
    const CallReply shortValue = call(server->port(), 4, {Bytes{1, 0}});
    EXPECT_EQ(shortValue.resultText(), "Argument 1 holds 2 bytes where 4 are needed");
    EXPECT_TRUE(shortValue.done(4));
    // A text without its zero byte ends with the payload.
    const CallReply text = call(server->port(), 2, {Bytes{'a', 'b'}});
    EXPECT_EQ(text.resultText().rfind("No kernel named ab found", 0), 0u) << text.resultText();
    // An empty variable payload is refused by the variable reader, not read past.
    const CallReply variable = call(server->port(), 6, {i32Arg(0), Bytes{}});
    EXPECT_NE(variable.resultText(), "");
    EXPECT_TRUE(variable.done(6));

    const std::string log = readFile(logPath(server->port()));
    EXPECT_NE(log.find("Exception in thread: read: End of file"), std::string::npos) << log;
}

// An argument larger than the device can allocate is refused as soon as its head has come, before
// anything is reserved for it: no acknowledgement, the call keeps what it had, and the log says
// what was refused. The device here takes 256 MiB at most (the runtime told to have 1 GiB).
TEST(ServerArgumentLimit, ArgumentBeyondTheDevicesLargestAllocationIsRefusedAtItsHead) {
    setenv("POCL_MEMORY_LIMIT", "1", 1);
    ServerProcess server;
    unsetenv("POCL_MEMORY_LIMIT");
    const uint16_t port = server.port();
    const auto headOf = [](uint32_t length) {
        Bytes head;
        putI32(head, 1);
        putI32(head, 6);
        head.push_back(1);
        putI32(head, static_cast<int32_t>(length));
        return head;
    };
    constexpr uint32_t kDeviceLimit = 256u << 20;
    Connection function(port);
    ASSERT_TRUE(function.send(functionMessage(6)));
    ASSERT_EQ(function.read(10), ackBytes(6, 0xFF, 0));
    {
        Connection index(port);
        ASSERT_TRUE(index.send(argumentMessage(6, 0, i32Arg(0))));
        ASSERT_EQ(index.read(10), ackBytes(6, 0, 0xFF));
    }
    for (const uint32_t length : {0xFFFFFFFFu, kDeviceLimit * 2}) {
        Connection refused(port);
        ASSERT_TRUE(refused.send(headOf(length)));
        EXPECT_TRUE(refused.closedWithoutData()) << length;
    }
    // The call still holds its first argument only: a small second one completes it.
    Connection last(port);
    ASSERT_TRUE(last.send(argumentMessage(6, 1, Bytes{9, 0, 0})));
    EXPECT_EQ(last.read(10), ackBytes(6, 1, 1));
    const std::optional<Frame> answer = last.readFrame();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->text(), "Can't process variable");

    const std::string log = readFile(logPath(port));
    for (const uint32_t length : {0xFFFFFFFFu, kDeviceLimit * 2}) {
        EXPECT_NE(log.find("Exception in thread: Refused an argument of " + std::to_string(length) +
                           " bytes; the call holds 1 arguments of 4 bytes, of " +
                           std::to_string(kDeviceLimit + (1u << 20)) + " bytes at most\n"),
                  std::string::npos)
            << log;
    }
    EXPECT_EQ(server.stop(), 0);
    unlink(logPath(port).c_str());
}

TEST_F(ServerProtocol, ArgumentsOfACodeWithoutHandlerAreAcknowledgedAndNotHeld) {
    EXPECT_EQ(exchange(functionMessage(50), 10), ackBytes(50, 0xFF, 0));
    // More arguments than a call may hold, and more bytes than the calls' arguments may hold
    // together: every one is acknowledged, so none of them is kept.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(exchange(argumentMessage(50, static_cast<uint8_t>(i), i32Arg(i)), 10),
                  ackBytes(50, static_cast<uint8_t>(i), 0xFF))
            << i;
    }
    const Bytes large = argumentMessage(50, 7, Bytes(384u << 20, 0x5A));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(exchange(large, 10), ackBytes(50, 7, 0xFF)) << i;
    }
    EXPECT_EQ(call(server->port(), 13, {}).resultText(), "");
}

TEST_F(ServerProtocol, PeerThatClosesEarlyIsLoggedAndTheServerGoesOn) {
    // Each ends its sending side and keeps the connection until the server has closed it.
    for (const Bytes& sent : {Bytes{}, Bytes{0, 0} /* half a type field */}) {
        Connection connection(server->port());
        connection.send(sent);
        connection.endSending();
        EXPECT_TRUE(connection.closedWithoutData());
        EXPECT_TRUE(stillServing());
    }
    const std::string log = readFile(logPath(server->port()));
    EXPECT_EQ(log, "Exception in thread: End of file\nException in thread: End of file\n");
}

// Connections that send nothing hold nobody up: a ping that comes after three of them is
// answered at once (two seconds only tell it from the 30 s each once held the server), and each
// silent one is closed within seconds, logged like a message that timed out.
TEST_F(ServerProtocol, SilentConnectionsHoldNobodyAndAreClosedSoon) {
    std::vector<std::unique_ptr<Connection>> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(std::make_unique<Connection>(server->port()));
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(stillServing());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    for (const auto& connection : silent) {
        EXPECT_TRUE(connection->closedWithoutData());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(readFile(logPath(server->port())), "Exception in thread: read: timed out\n"
                                                 "Exception in thread: read: timed out\n"
                                                 "Exception in thread: read: timed out\n");
}

// Connections that send part of a message's head and stop hold nobody up either, however many
// they are: with every place the server has for waiting messages taken by them (and more waiting
// behind), the owner's ping is answered, and each of them is closed.
TEST_F(ServerProtocol, HalfSentMessagesHoldNobodyAndAreClosed) {
    for (const Bytes& half : {Bytes{6, 0} /* half a ping's type */,
                              Bytes{1, 0, 0, 0, 6, 0} /* a function message cut in its code */}) {
        std::vector<std::unique_ptr<Connection>> stalled;
        for (int i = 0; i < 80; ++i) {
            stalled.push_back(std::make_unique<Connection>(server->port()));
            ASSERT_TRUE(stalled.back()->send(half));
        }
        EXPECT_TRUE(stillServing());
        for (const auto& connection : stalled) {
            EXPECT_TRUE(connection->closedWithoutData());
        }
        EXPECT_TRUE(stillServing());
    }
}

// A payload on its way when the owner's next call begins belongs to the call that was replaced:
// it is refused then, and no longer counts against what a call may hold. Here it announced as
// much as a call may hold (the device's largest allocation and the room of a record's head, or
// the 4 GiB - 1 a message can carry where the device takes more), sent a little and stopped; the
// next call's arguments are taken all the same.
TEST(ServerArgumentLimit, UploadOfAReplacedCallNoLongerHoldsTheCallsRoom) {
    struct Case {
        const char* memoryLimit; // the runtime's, in GiB; none: the machine's
        uint32_t announced;
    };
    for (const Case& c : {Case{"1", (256u << 20) + (1u << 20)}, Case{nullptr, 0xFFFFFFFFu}}) {
        SCOPED_TRACE(c.announced);
        if (c.memoryLimit != nullptr) {
            setenv("POCL_MEMORY_LIMIT", c.memoryLimit, 1);
        }
        ServerProcess server;
        unsetenv("POCL_MEMORY_LIMIT");
        const uint16_t port = server.port();
        {
            Connection function(port);
            ASSERT_TRUE(function.send(functionMessage(6)));
            ASSERT_EQ(function.read(10), ackBytes(6, 0xFF, 0));
        }
        Connection stalled(port);
        Bytes head;
        putI32(head, 1);
        putI32(head, 6);
        head.push_back(0);
        putI32(head, static_cast<int32_t>(c.announced));
        ASSERT_TRUE(stalled.send(head));
        ASSERT_TRUE(stalled.send(Bytes(64u << 10, 0x11)));
        // The server has taken the stalled upload's head once it answers a ping after it.
        ASSERT_TRUE(server.answersPing());

        const CallReply bind = call(port, 6, {i32Arg(0), Bytes{9, 0, 0}});
        EXPECT_EQ(bind.acks.size(), 3u);
        EXPECT_TRUE(bind.done(6));
        EXPECT_EQ(bind.resultText(), "Can't process variable");
        EXPECT_TRUE(stalled.closedWithoutData());

        const std::string log = readFile(logPath(port));
        EXPECT_NE(log.find("Refused the rest of an argument of " + std::to_string(c.announced) +
                           " bytes: 65536 bytes had come when its call was replaced by another"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("Refused an argument of"), std::string::npos) << log;
        EXPECT_EQ(server.stop(), 0);
        unlink(logPath(port).c_str());
    }
}

// However many connections end at once, empty or reset, the log holds a bounded number of lines
// about them, and the last one says that no more are logged.
TEST_F(ServerProtocol, ConnectionsThatEndAtOnceLogABoundedNumberOfLines) {
    for (int i = 0; i < 1000; ++i) {
        Connection connection(server->port());
        if (i % 2 == 1) {
            connection.reset();
        }
    }
    EXPECT_TRUE(stillServing());
    std::istringstream log(readFile(logPath(server->port())));
    int lines = 0;
    bool toldTheRest = false;
    for (std::string line; std::getline(log, line); ++lines) {
        toldTheRest = toldTheRest ||
                      line.find("(further lines of this kind are not logged)") != std::string::npos;
    }
    EXPECT_GT(lines, 0);
    EXPECT_LE(lines, 40);
    EXPECT_TRUE(toldTheRest);
}

TEST_F(ServerProtocol, AbortEndsTheProcessWithoutReply) {
    // Something pending does not hold the abort up.
    EXPECT_EQ(exchange(functionMessage(0), 10), ackBytes(0, 0xFF, 0));
    Connection connection(server->port());
    connection.send(Bytes{5, 0, 0, 0});
    EXPECT_TRUE(connection.closedWithoutData());
    EXPECT_EQ(server->waitExit(), 0);
    // Its error log held nothing but the abort: it went with the server.
    EXPECT_EQ(access(logPath(server->port()).c_str(), F_OK), -1);
}

TEST(ServerProgram, UsageErrorsAndTakenPortEndWithOne) {
    const std::string usageLog = tempDir() + "VNError5010.log";
    {
        std::ofstream old(usageLog);
        old << "old contents\n";
    }
    // A command line of another count of arguments is refused before anything is written: the
    // log of that port, a server's own, stays as it was.
    ServerProcess extra(std::vector<std::string>{"5010", "extra"});
    EXPECT_EQ(extra.waitExit(), 1);
    EXPECT_EQ(readFile(usageLog), "old contents\n");
    unlink(usageLog.c_str());

    ServerProcess none(std::vector<std::string>{});
    EXPECT_EQ(none.waitExit(), 1);

    const std::string numberLog = tempDir() + "VNError12.log";
    ServerProcess escaping(std::vector<std::string>{"12/../../x", "extra"});
    EXPECT_EQ(escaping.waitExit(), 1);
    EXPECT_EQ(access(numberLog.c_str(), F_OK), -1);

    // A port that is not a number from 1 to 65535 is refused before anything starts.
    for (const char* port : {"abc", "70000", "0", "-1", "6000x", ""}) {
        ServerProcess refused(std::vector<std::string>{port});
        EXPECT_EQ(refused.waitExit(), 1) << port;
        EXPECT_EQ(refused.standardOutput(), "") << port;
    }

    // The port is taken by a running server: the second one ends with the bind failure on its
    // standard error, and writes nothing into the logs of the server that owns the port, nor a
    // starting line.
    ServerProcess first;
    ServerProcess second(std::vector<std::string>{"0" + std::to_string(first.port())});
    EXPECT_EQ(second.waitExit(), 1);
    EXPECT_EQ(second.standardOutput(), "");
    EXPECT_NE(access(logPath(first.port()).c_str(), F_OK), 0) << readFile(logPath(first.port()));
    EXPECT_TRUE(first.answersPing());
}

// The kit's clients write the abort message and keep their end open until the server closes it:
// the server can always tell whose the abort is, and ends on it every time.
TEST(ServerProgram, AbortFromAClientThatKeepsItsEndOpenEndsTheServer) {
    for (int round = 0; round < 20; ++round) {
        ServerProcess server;
        {
            Connection connection(server.port());
            ASSERT_TRUE(connection.send(signalMessage(5)));
            EXPECT_TRUE(connection.closedWithoutData());
        }
        ASSERT_EQ(server.waitExit(10), 0) << "round " << round;
        // Its error log held nothing but the abort: it went with the server.
        EXPECT_EQ(access(logPath(server.port()).c_str(), F_OK), -1)
            << readFile(logPath(server.port()));
        unlink(logPath(server.port()).c_str());
    }
}

// A connection taken only after its peer has closed cannot be told from another user's: whatever
// it sent, the abort included, is refused with the reason in the log, and the server goes on.
TEST_F(ServerProtocol, PeerThatClosedBeforeItWasToldIsRefusedItsAbortIncluded) {
    const auto sendWhileTheServerIsStopped = [this](const Bytes& message) {
        // The server takes no connection while it is stopped, so the peer writes and closes
        // before it is taken.
        ASSERT_TRUE(server->signal(SIGSTOP));
        {
            Connection closing(server->port());
            EXPECT_TRUE(closing.send(message));
        }
        ASSERT_TRUE(server->signal(SIGCONT));
    };
    const std::string closedPeer = ": it closed its end before it could be told whose it was";

    for (const Bytes& message : {functionMessage(1), signalMessage(5)}) {
        unlink(logPath(server->port()).c_str());
        sendWhileTheServerIsStopped(message);
        EXPECT_TRUE(stillServing());
        EXPECT_TRUE(server->running());
        const std::string log = readFile(logPath(server->port()));
        EXPECT_EQ(log.rfind("Refused a connection from 127.0.0.1:", 0), 0u) << log;
        EXPECT_EQ(log.size() - log.find(closedPeer), closedPeer.size() + 1) << log;
    }
}
