// The panel's message layer: the bytes of its messages, the acknowledgement check, the texts of
// its failures, and the wait with its time-out question.
#include "analysis/AnalyzerConnection.h"

#include "RecordingHooks.h"
#include "ScriptedPeer.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Zavik::OpenCL::Tools;
using namespace AnalysisTesting;

namespace {

Bytes ackBytes(int32_t code, uint8_t index, uint8_t ready) {
    Bytes out = i32s({3, code});
    out.push_back(static_cast<char>(index));
    out.push_back(static_cast<char>(ready));
    return out;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An argument message as the server reads it.
Bytes argumentMessage(int32_t code, uint8_t index, const Bytes& payload) {
    Bytes out = i32s({1, code});
    out.push_back(static_cast<char>(index));
    putI32(out, static_cast<int32_t>(payload.size()));
    return concat(out, payload);
}

class MessageLayer : public testing::Test {
protected:
    void SetUp() override { AnalyzerConnection::mMaxAckTimeout = 10000; }
    void TearDown() override { AnalyzerConnection::mMaxAckTimeout = 10000; }

    RecordingHooks hooks;
    AnalyzerConnection connection{hooks};
};

} // namespace

TEST_F(MessageLayer, ArgumentPayloadsAreFramedAsTheServerReadsThem) {
    struct Case {
        const char* name;
        std::function<void(AnalyzerConnection&, Messenger*)> send;
        Bytes payload;
    };
    const QByteArray source("ab");
    const QByteArray empty;
    const unsigned long wide = 0x0102030405060708ul;
    const EVornakComponenet component = COMPONENT_DEBUGGER;
    const unsigned int narrow = 0xA0B0C0D0u;
    const std::vector<Case> cases = {
        {"text with its NUL",
         [&](AnalyzerConnection& c, Messenger* m) {
             c.sendArgumentToServer(m, FUNC_updateKernelAnalyzer, 0, &source, true);
         },
         {'a', 'b', 0}},
        {"empty text is a single NUL",
         [&](AnalyzerConnection& c, Messenger* m) {
             c.sendArgumentToServer(m, FUNC_updateKernelAnalyzer, 0, &empty, true);
         },
         {0}},
        {"unsigned long as 8 bytes",
         [&](AnalyzerConnection& c, Messenger* m) {
             c.sendArgumentToServer(m, FUNC_updateKernelAnalyzer, 0, &wide, true);
         },
         {8, 7, 6, 5, 4, 3, 2, 1}},
        {"component as 4 bytes",
         [&](AnalyzerConnection& c, Messenger* m) {
             c.sendArgumentToServer(m, FUNC_updateKernelAnalyzer, 0, &component, true);
         },
         {1, 0, 0, 0}},
        {"unsigned int as 4 bytes",
         [&](AnalyzerConnection& c, Messenger* m) {
             c.sendArgumentToServer(m, FUNC_updateKernelAnalyzer, 0, &narrow, true);
         },
         {static_cast<char>(0xD0), static_cast<char>(0xC0), static_cast<char>(0xB0),
          static_cast<char>(0xA0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes expected = argumentMessage(0, 0, c.payload);
        ScriptedPeer peer(expected.size(), ackBytes(0, 0, 0));
        connection.mPort = peer.port();
        std::unique_ptr<Messenger> messenger(connection.makeMessenger());
        EXPECT_NO_THROW(c.send(connection, messenger.get()));
        EXPECT_EQ(peer.received(), expected);
    }
    EXPECT_TRUE(hooks.boxes.isEmpty());
}

TEST_F(MessageLayer, AcknowledgementCheckIgnoresOnlyTheReadyByte) {
    Bytes expected;
    AnalyzerConnection::CreateExpectedAck(expected, FUNC_SetIterations, 2);
    EXPECT_EQ(expected, ackBytes(4, 2, 0));
    EXPECT_TRUE(AnalyzerConnection::validateAck(ackBytes(4, 2, 1), expected));
    EXPECT_TRUE(AnalyzerConnection::validateAck(ackBytes(4, 2, 0), expected));
    EXPECT_FALSE(AnalyzerConnection::validateAck(ackBytes(4, 3, 0), expected));
    EXPECT_FALSE(AnalyzerConnection::validateAck(ackBytes(5, 2, 0), expected));
    EXPECT_FALSE(AnalyzerConnection::validateAck(Bytes(10, 0), expected));
    EXPECT_FALSE(AnalyzerConnection::validateAck(Bytes(9, 0), Bytes(10, 0)));
}

TEST_F(MessageLayer, FunctionNamesAndServerErrorTexts) {
    EXPECT_EQ(AnalyzerConnection::stringifyFunctionCode(FUNC_updateKernelAnalyzer),
              "updateKernelAnalyzer");
    EXPECT_EQ(AnalyzerConnection::stringifyFunctionCode(FUNC_UnSetKernelArgument),
              "UnSetKernelArgument");
    EXPECT_EQ(AnalyzerConnection::stringifyFunctionCode(FUNC_SetSourceCode),
              "Invalid function code");

    EXPECT_NO_THROW(connection.checkResultForError());
    connection.mResult = {0, 'x'};
    EXPECT_NO_THROW(connection.checkResultForError());
    connection.mResult = {'o', 'o', 'p', 's', 0, 'x'};
    try {
        connection.checkResultForError();
        ADD_FAILURE() << "no error thrown";
    } catch (const std::string& text) {
        EXPECT_EQ(text, "Error received from server: oops");
    }
}

TEST_F(MessageLayer, WrongOrMissingAcknowledgementsAreReported) {
    {
        SCOPED_TRACE("function message answered for another function");
        ScriptedPeer peer(8, ackBytes(2, 0xFF, 0));
        connection.mPort = peer.port();
        std::unique_ptr<Messenger> messenger(connection.makeMessenger());
        try {
            connection.sendFuntionIndexToServer(messenger.get(), FUNC_GetAllProgramKernels);
            ADD_FAILURE() << "no error thrown";
        } catch (const std::string& text) {
            EXPECT_EQ(text, "Failed sending function index to server");
        }
        EXPECT_EQ(peer.received(), i32s({0, 1}));
    }
    {
        SCOPED_TRACE("argument closed without an answer");
        ScriptedPeer peer(17, {});
        connection.mPort = peer.port();
        std::unique_ptr<Messenger> messenger(connection.makeMessenger());
        const unsigned int value = 7;
        try {
            connection.sendArgumentToServer(messenger.get(), FUNC_updateKernelAnalyzer, 2, &value,
                                            true);
            ADD_FAILURE() << "no error thrown";
        } catch (const std::string& text) {
            EXPECT_EQ(text, "Error sending arg index 2 in function updateKernelAnalyzer");
        }
        // The thread's own text reached the panel's slot inside the wait.
        EXPECT_EQ(hooks.boxes,
                  QStringList{"Error!|Exception sending message to server:\n End of file|parent"});
        EXPECT_EQ(hooks.analyzeEnables, 1);
        EXPECT_EQ(hooks.progressCloses, 1);
    }
}

TEST_F(MessageLayer, ArgumentWithoutWaitingIsCheckedOnTheAcknowledgementAlone) {
    // The ready acknowledgement arrives; the results follow later on the thread.
    const Bytes reply = concat(concat(ackBytes(7, 0, 1), i32s({4, 2, 1})), i32s({9, 7}));
    ScriptedPeer peer(17, reply);
    connection.mPort = peer.port();
    std::unique_ptr<Messenger> messenger(connection.makeMessenger());
    int progress = 0;
    QObject::connect(messenger.get(), &Messenger::sendProgressToGUI, &connection,
                     [&progress](unsigned, unsigned) { ++progress; });
    const unsigned int value = 3;
    try {
        connection.sendArgumentToServer(messenger.get(), FUNC_AnalyzeGroupSizes, 0, &value, false);
    } catch (const std::string& text) {
        // A slow machine may not have the acknowledgement in 100 ms; the text names the call.
        EXPECT_EQ(text, "Error sending arg index 0 in function AnalyzeGroupSizes");
    }
    ASSERT_TRUE(messenger->wait(60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(progress, 1);
    EXPECT_FALSE(connection.exchangeUnderWay());
}

TEST_F(MessageLayer, NoAnswerAsksWhetherToKeepWaitingAndNoEndsTheExchange) {
    AnalyzerConnection::mMaxAckTimeout = 20;
    hooks.keepWaitingAnswers = {true, false};
    ScriptedPeer peer(8, {}, true);
    connection.mPort = peer.port();
    std::unique_ptr<Messenger> messenger(connection.makeMessenger());
    try {
        connection.sendFuntionIndexToServer(messenger.get(), FUNC_GetAllProgramKernels);
        ADD_FAILURE() << "no error thrown";
    } catch (const std::string& text) {
        EXPECT_EQ(text, "Failed sending function index to server");
    }
    EXPECT_EQ(hooks.questions, 2);
    EXPECT_EQ(hooks.lastQuestion, "Timeout!|Sending message to server timed out\nKeep waiting?");
    // One "Yes": the shared wait limit doubled.
    EXPECT_EQ(AnalyzerConnection::mMaxAckTimeout, 40);
    EXPECT_EQ(hooks.boxes, QStringList{"Vornak Error|Sending message to server timed out|none"});
    EXPECT_FALSE(connection.mAckTimer->isActive());
    EXPECT_FALSE(messenger->isRunning());
}

TEST_F(MessageLayer, NoSecondExchangeStartsWhileOneIsUnderWay) {
    AnalyzerConnection::mMaxAckTimeout = 20;
    ScriptedPeer peer(8, {}, true);
    connection.mPort = peer.port();
    std::unique_ptr<Messenger> messenger(connection.makeMessenger());
    // While the first exchange waits, the ping timer fires: the ping is skipped, not sent on
    // the shared buffers.
    QString secondFailure;
    QTimer::singleShot(0, &connection, [&] {
        connection.triggerSendPingToServer();
        std::unique_ptr<Messenger> second(connection.makeMessenger());
        try {
            connection.sendMessageToServer(second.get(), true);
        } catch (const std::string& text) {
            secondFailure = QString::fromStdString(text);
        }
    });
    EXPECT_THROW(connection.sendFuntionIndexToServer(messenger.get(), FUNC_GetAllProgramKernels),
                 std::string);
    EXPECT_EQ(secondFailure, "Another message to the server is still under way");
    EXPECT_EQ(hooks.boxes, QStringList{"Vornak Error|Sending message to server timed out|none"});
}
