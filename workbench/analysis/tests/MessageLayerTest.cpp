// The panel's message layer: the typed call's messages, the acknowledgement check, the texts of
// its failures, the ping around it, and the time-out question while an exchange runs.
#include "analysis/AnalyzerConnection.h"

#include "CallUntilOver.h"
#include "RecordingHooks.h"
#include "ScriptedPeer.h"
#include "ScriptedServer.h"
#include "ServerClientProbe.h"

#include "protocol/Frames.h"
#include "testing/EventsUntil.h"
#include "testing/ThrownText.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

using namespace Zavik::OpenCL::Tools;
using namespace AnalysisTesting;

namespace {

using Check = ServerClient::ResultCheck;

Bytes ackBytes(int32_t code, uint8_t index, uint8_t ready) {
    Bytes out = i32s({3, code});
    out.push_back(static_cast<char>(index));
    out.push_back(static_cast<char>(ready));
    return out;
}

class MessageLayer : public testing::Test {
protected:
    void TearDown() override { connection.forgetServer(); }

    RecordingHooks hooks;
    AckWait wait;
    AnalyzerConnection connection{hooks, wait};
};

} // namespace

TEST_F(MessageLayer, ACallSendsItsFunctionThenEachArgumentFramedAsTheServerReadsThem) {
    struct Case {
        const char* name;
        FunctionByIndex code;
        std::vector<Bytes> arguments;
    };
    const Bytes wide = U64Payload(0x0102030405060708ul);
    const std::vector<Case> cases = {
        {"three arguments: a text with its NUL, 8 bytes, an empty text",
         FUNC_updateKernelAnalyzer,
         {TextPayload("ab"), wide, TextPayload("")}},
        {"one argument of 4 bytes",
         FUNC_SetIterations,
         {{static_cast<char>(0xD0), static_cast<char>(0xC0), static_cast<char>(0xB0),
           static_cast<char>(0xA0)}}},
        {"no argument", FUNC_GetAllProgramKernels, {}},
    };
    Analyzer analyzer;
    ScriptedServer server(analyzer.responder());
    connection.adoptServer(server.port());
    std::unique_ptr<Messenger> messenger(connection.makeMessenger());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearMessages();
        std::vector<Bytes> expected = {functionMessage(c.code)};
        for (std::size_t i = 0; i < c.arguments.size(); ++i) {
            expected.push_back(argumentMessage(c.code, static_cast<uint8_t>(i), c.arguments[i]));
        }
        EXPECT_EQ(CallUntilOver(connection.client(), *messenger, c.code, c.arguments), "");
        EXPECT_EQ(server.messages(), expected);
    }
    EXPECT_TRUE(hooks.boxes.isEmpty());
}

TEST_F(MessageLayer, AcknowledgementCheckIgnoresOnlyTheReadyByte) {
    Bytes expected;
    ServerClientProbe::CreateExpectedAck(expected, FUNC_SetIterations, 2);
    EXPECT_EQ(expected, ackBytes(4, 2, 0));
    EXPECT_TRUE(ServerClientProbe::validateAck(ackBytes(4, 2, 1), expected));
    EXPECT_TRUE(ServerClientProbe::validateAck(ackBytes(4, 2, 0), expected));
    EXPECT_FALSE(ServerClientProbe::validateAck(ackBytes(4, 3, 0), expected));
    EXPECT_FALSE(ServerClientProbe::validateAck(ackBytes(5, 2, 0), expected));
    EXPECT_FALSE(ServerClientProbe::validateAck(Bytes(10, 0), expected));
    EXPECT_FALSE(ServerClientProbe::validateAck(Bytes(9, 0), Bytes(10, 0)));
}

TEST_F(MessageLayer, TheResultIsCheckedAsTheCallSays) {
    struct Case {
        const char* name;
        Bytes reply;
        Check check;
        std::string thrown;
    };
    const Case cases[] = {
        {"no check", resultWithNul("oops"), Check::None, ""},
        {"a refusal is the server's text", resultWithNul("oops"), Check::Refusal, "oops"},
        {"an error is named as such", resultWithNul("oops"), Check::Error,
         "Error received from server: oops"},
        {"the text ends at its first NUL", resultOf(std::string("oops\0x", 6)), Check::Error,
         "Error received from server: oops"},
        {"a text that starts with NUL is none", resultOf(std::string("\0x", 2)), Check::Error, ""},
        {"an empty result", resultOf(""), Check::Refusal, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Analyzer analyzer;
        analyzer.replies[FUNC_UnSetKernelArgument] = c.reply;
        ScriptedServer server(analyzer.responder());
        connection.adoptServer(server.port());
        std::unique_ptr<Messenger> messenger(connection.makeMessenger());
        EXPECT_EQ(CallUntilOver(connection.client(), *messenger, FUNC_UnSetKernelArgument,
                                {U32Payload(1)}, c.check),
                  c.thrown);
    }
    EXPECT_EQ(ServerClientProbe::FunctionText(FUNC_updateKernelAnalyzer), "updateKernelAnalyzer");
    EXPECT_EQ(ServerClientProbe::FunctionText(FUNC_UnSetKernelArgument), "UnSetKernelArgument");
    EXPECT_EQ(ServerClientProbe::FunctionText(FUNC_SetSourceCode), "Invalid function code");
}

TEST_F(MessageLayer, ThePingIsStoppedForACallAndRunsAgainAfterOneThatSucceededOrWasRefused) {
    Analyzer analyzer;
    analyzer.replies[FUNC_UnSetKernelArgument] = resultWithNul("refused");
    ScriptedServer server(analyzer.responder());
    connection.adoptServer(server.port());
    std::unique_ptr<Messenger> messenger(connection.makeMessenger());
    // Seen as each exchange of the call starts (its thread's start comes before its end).
    std::vector<bool> pingDuringCall;
    QObject::connect(messenger.get(), &QThread::started, &connection,
                     [&] { pingDuringCall.push_back(connection.client().ping().running()); });

    connection.client().ping().start();
    EXPECT_EQ(CallUntilOver(connection.client(), *messenger, FUNC_SetIterations, {U32Payload(5)}),
              "");
    EXPECT_EQ(pingDuringCall, (std::vector<bool>{false, false}));
    EXPECT_TRUE(connection.client().ping().running());

    EXPECT_EQ(CallUntilOver(connection.client(), *messenger, FUNC_UnSetKernelArgument,
                            {U32Payload(1)}, Check::Error),
              "Error received from server: refused");
    EXPECT_FALSE(connection.client().ping().running());
    // A refusal the caller asked for is an answer: the server is well and pinged again.
    EXPECT_EQ(CallUntilOver(connection.client(), *messenger, FUNC_UnSetKernelArgument,
                            {U32Payload(1)}, Check::Refusal),
              "refused");
    EXPECT_TRUE(connection.client().ping().running());
    connection.client().ping().stop();

    // A run holds the ping: its calls do not start it, and letting go starts nothing.
    connection.client().ping().start();
    {
        const ServerPing::Hold hold(connection.client().ping());
        EXPECT_EQ(
            CallUntilOver(connection.client(), *messenger, FUNC_SetIterations, {U32Payload(5)}),
            "");
        EXPECT_FALSE(connection.client().ping().running());
    }
    EXPECT_FALSE(connection.client().ping().running());
    EXPECT_EQ(CallUntilOver(connection.client(), *messenger, FUNC_SetIterations, {U32Payload(5)}),
              "");
    EXPECT_TRUE(connection.client().ping().running());
    connection.client().ping().stop();
}

TEST_F(MessageLayer, WrongOrMissingAcknowledgementsAreReported) {
    {
        SCOPED_TRACE("function message answered for another function");
        ScriptedPeer peer(8, ackBytes(2, 0xFF, 0));
        connection.adoptServer(peer.port());
        std::unique_ptr<Messenger> messenger(connection.makeMessenger());
        EXPECT_EQ(CallUntilOver(connection.client(), *messenger, FUNC_GetAllProgramKernels),
                  "Failed sending function index to server");
        EXPECT_EQ(peer.received(), i32s({0, 1}));
    }
    {
        SCOPED_TRACE("argument closed without an answer");
        Analyzer analyzer;
        const auto answers = analyzer.responder();
        // The third argument's connection is closed without a reply.
        ScriptedServer server([&answers](const Bytes& message) {
            return message.size() > 8 && message[8] == 2 ? Bytes{} : answers(message);
        });
        connection.adoptServer(server.port());
        std::unique_ptr<Messenger> messenger(connection.makeMessenger());
        EXPECT_EQ(CallUntilOver(connection.client(), *messenger, FUNC_updateKernelAnalyzer,
                                {TextPayload("a"), U64Payload(2), U32Payload(7)}),
                  "Error sending arg index 2 in function updateKernelAnalyzer");
        EXPECT_EQ(server.messages().size(), 4u);
        // The thread's own text reached the panel's slot before the call's end.
        EXPECT_EQ(hooks.boxes,
                  QStringList{"Error!|Exception sending message to server:\n End of file|parent"});
        EXPECT_EQ(hooks.analyzeEnables, 1);
        EXPECT_EQ(hooks.progressCloses, 1);
    }
}

TEST_F(MessageLayer, AStartedCallIsCheckedOnTheAcknowledgementAlone) {
    // The ready acknowledgement arrives; the progress and the done record follow on the thread.
    Analyzer analyzer;
    analyzer.replies[FUNC_AnalyzeGroupSizes] = progressOf(2, 1);
    ScriptedServer server(analyzer.responder());
    connection.adoptServer(server.port());
    std::unique_ptr<Messenger> messenger(connection.makeMessenger());
    int progress = 0;
    std::vector<std::size_t> sentBeforeHook;
    std::optional<std::string> told;
    connection.client().startCallLater(
        *messenger, FUNC_AnalyzeGroupSizes, U64Payload(3),
        [&] {
            sentBeforeHook.push_back(server.messages().size());
            QObject::connect(messenger.get(), &Messenger::sendProgressToGUI, &connection,
                             [&progress](unsigned, unsigned) { ++progress; });
        },
        [&told](const std::string& failure) { told = failure; });
    // Nothing is waited for inside the call: the function message is answered in the test's loop.
    EXPECT_TRUE(sentBeforeHook.empty());
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return told.has_value(); }));
    if (!told->empty()) {
        // A slow machine may not have the acknowledgement in time; the text names the call.
        EXPECT_EQ(*told, "Error sending arg index 0 in function AnalyzeGroupSizes");
    }
    // The hook ran once, after the function message and before the argument.
    EXPECT_EQ(sentBeforeHook, std::vector<std::size_t>{1});
    ASSERT_TRUE(messenger->wait(60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(progress, 1);
    EXPECT_EQ(server.messages().back(), argumentMessage(FUNC_AnalyzeGroupSizes, 0, U64Payload(3)));
    EXPECT_FALSE(connection.exchangeUnderWay());
}

TEST_F(MessageLayer, NoAnswerAsksWhetherToKeepWaitingAndNoEndsTheExchange) {
    wait.set(20);
    hooks.keepWaitingAnswers = {true, false};
    ScriptedPeer peer(8, {}, true);
    connection.adoptServer(peer.port());
    std::unique_ptr<Messenger> messenger(connection.makeMessenger());
    EXPECT_EQ(CallUntilOver(connection.client(), *messenger, FUNC_GetAllProgramKernels),
              "Failed sending function index to server");
    EXPECT_EQ(hooks.questions, 2);
    EXPECT_EQ(hooks.lastQuestion, "Timeout!|Sending message to server timed out\nKeep waiting?");
    // One "Yes": the shared wait limit doubled.
    EXPECT_EQ(wait.ms(), 40);
    EXPECT_EQ(hooks.boxes, QStringList{"Vornak Error|Sending message to server timed out|none"});
    EXPECT_FALSE(connection.ackTimerRunning());
    EXPECT_FALSE(messenger->isRunning());
}

TEST_F(MessageLayer, NoSecondExchangeStartsWhileOneIsUnderWay) {
    wait.set(20);
    ScriptedPeer peer(8, {}, true);
    connection.adoptServer(peer.port());
    std::unique_ptr<Messenger> messenger(connection.makeMessenger());
    bool ended = false;
    std::string failure;
    connection.client().callLater(*messenger, FUNC_GetAllProgramKernels, {}, Check::None,
                                  [&](const std::string& text) {
                                      ended = true;
                                      failure = text;
                                  });
    // While the first exchange is under way (the peer never answers it), the ping timer fires:
    // the ping is skipped, not sent on the shared buffers; and a second exchange is refused.
    connection.triggerSendPingToServer();
    EXPECT_FALSE(connection.client().ping().underWay());
    std::unique_ptr<Messenger> second(connection.makeMessenger());
    EXPECT_EQ(workbenchtest::ThrownText([&] { connection.sendMessageToServer(second.get()); }),
              "Another message to the server is still under way");
    EXPECT_FALSE(second->isRunning());
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return ended; }));
    EXPECT_EQ(failure, "Failed sending function index to server");
    EXPECT_EQ(hooks.boxes, QStringList{"Vornak Error|Sending message to server timed out|none"});
}

// A call the window does not wait for returns before its first exchange has ended; its end comes
// as an event, with its failure's text, and leaves no exchange or question behind.
TEST_F(MessageLayer, ACallLaterReturnsAtOnceAndEndsWithItsFailureText) {
    struct Case {
        const char* name;
        bool answering;
        Bytes reply;
        std::string failure;
    };
    const Case cases[] = {
        {"answered", true, {}, ""},
        {"refused", true, resultWithNul("no"), "Error received from server: no"},
        {"no acknowledgement", false, {}, "Failed sending function index to server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Analyzer analyzer;
        analyzer.replies[FUNC_SetIterations] = c.reply;
        ScriptedServer server(analyzer.responder());
        ScriptedPeer silent(8, {});
        connection.adoptServer(c.answering ? server.port() : silent.port());
        std::unique_ptr<Messenger> messenger(connection.makeMessenger());
        bool ended = false;
        std::string failure = "(none)";
        connection.client().callLater(*messenger, FUNC_SetIterations, {U32Payload(3)}, Check::Error,
                                      [&](const std::string& text) {
                                          ended = true;
                                          failure = text;
                                      });
        EXPECT_FALSE(ended);
        ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return ended; }));
        EXPECT_EQ(failure, c.failure);
        EXPECT_FALSE(connection.exchangeUnderWay());
        EXPECT_FALSE(connection.ackTimerRunning());
        if (c.answering) {
            EXPECT_EQ(server.messages(),
                      (std::vector<Bytes>{functionMessage(FUNC_SetIterations),
                                          argumentMessage(FUNC_SetIterations, 0, u32Data(3))}));
        }
        hooks = RecordingHooks();
    }
}

// A call whose connection goes while it waits for the server (its panel closed) ends there:
// nothing of it comes back, and no question about it is asked.
TEST_F(MessageLayer, ACallLaterWhoseConnectionGoesTellsNothing) {
    Analyzer analyzer;
    ScriptedServer server(analyzer.responder());
    server.holdAfterAck(FUNC_SetIterations);
    connection.adoptServer(server.port());
    auto messenger = std::unique_ptr<Messenger>(connection.makeMessenger());
    bool ended = false;
    connection.client().callLater(*messenger, FUNC_SetIterations, {U32Payload(3)}, Check::Error,
                                  [&](const std::string&) { ended = true; });
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return server.messages().size() == 2; }));
    messenger.reset();
    server.releaseHeld();
    wait.set(20);
    // A moment for what would come back (a repeating timer never stops being active).
    QTimer settle;
    settle.setSingleShot(true);
    settle.start(200);
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !settle.isActive(); }));
    EXPECT_FALSE(ended);
    EXPECT_FALSE(connection.exchangeUnderWay());
    EXPECT_EQ(hooks.questions, 0);
    EXPECT_TRUE(hooks.boxes.isEmpty()) << qPrintable(hooks.boxes.join("\n"));
}

// The idle server's ping is not waited for. An answered one tells nothing; a call made while one
// is under way cuts it and goes first, without a box; an unanswered one tells the lost connection
// once.
TEST_F(MessageLayer, TheIdlePingIsNotWaitedForAndACallCutsIt) {
    Analyzer analyzer;
    ScriptedServer server(analyzer.responder());
    connection.adoptServer(server.port());
    connection.triggerSendPingToServer();
    EXPECT_TRUE(connection.client().ping().underWay());
    EXPECT_FALSE(connection.exchangeUnderWay());
    ASSERT_TRUE(
        workbenchtest::ProcessEventsUntil([&] { return !connection.client().ping().underWay(); }));
    EXPECT_TRUE(hooks.boxes.isEmpty()) << qPrintable(hooks.boxes.join("\n"));
    EXPECT_TRUE(connection.client().server().serverActive());

    {
        // Takes the ping and never answers it.
        ScriptedPeer silent(4, {}, true);
        connection.adoptServer(silent.port());
        connection.triggerSendPingToServer();
        connection.adoptServer(server.port());
        server.clearMessages();
        std::unique_ptr<Messenger> messenger(connection.makeMessenger());
        bool ended = false;
        std::string failure = "(none)";
        connection.client().callLater(*messenger, FUNC_GetAllProgramKernels, {}, Check::None,
                                      [&](const std::string& text) {
                                          ended = true;
                                          failure = text;
                                      });
        // Cut as the call's message is built, before anything of the call has gone.
        EXPECT_FALSE(connection.client().ping().underWay());
        ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return ended; }));
        EXPECT_EQ(failure, "");
        EXPECT_EQ(server.messages(),
                  std::vector<Bytes>{functionMessage(FUNC_GetAllProgramKernels)});
        QCoreApplication::processEvents();
        EXPECT_TRUE(hooks.boxes.isEmpty()) << qPrintable(hooks.boxes.join("\n"));
        EXPECT_TRUE(connection.client().server().serverActive());
    }

    ScriptedPeer closing(4, {});
    connection.adoptServer(closing.port());
    connection.triggerSendPingToServer();
    ASSERT_TRUE(
        workbenchtest::ProcessEventsUntil([&] { return !connection.client().ping().underWay(); }));
    EXPECT_EQ(hooks.boxes,
              QStringList{"Vornak Error|Lost connection to server.\nPlease click \"Refresh "
                          "Kernel(s)\" to connect again.|none"});
    EXPECT_FALSE(connection.client().server().serverActive());
}
