// The debugger panel's client: message framing, the start of the kit's VNServer64 on a free
// loopback port, the build with its three failure texts, the debugger calls and their replies,
// the limit that cuts a stalled exchange, a call that starts the server and waits for it without
// the test's loop waiting, and the start retried after a failed one.
#include "debugpanel/Dispatcher.h"

#include "DispatcherCalls.h"
#include "ServerClientProbe.h"
#include "serverclient/DeviceAdb.h"
#include "serverclient/PortClaims.h"

#include "common/KitError.h"
#include "common/Paths.h"
#include "testing/ChildProcesses.h"
#include "testing/EventsUntil.h"
#include "testing/PortRange.h"
#include "testing/ThrownText.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>

using namespace Zavik::OpenCL::Tools;
using debugpaneltest::CallServer;
using debugpaneltest::StartServer;
using workbenchtest::ThrownText;

namespace {

const char* const kKernel = "__kernel void add(__global int* a) {\n"
                            "  int i = get_global_id(0);\n"
                            "  a[i] = a[i] + 1;\n"
                            "}\n";

std::vector<char> bytesOf(std::initializer_list<int> values) {
    std::vector<char> out;
    for (int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

void appendText(std::vector<char>& out, const char* text) {
    out.insert(out.end(), text, text + std::strlen(text) + 1);
}

QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class DispatcherServer : public testing::Test {
protected:
    void SetUp() override {
        mOldPath = qgetenv("PATH");
        const QByteArray bin = qgetenv("KIT_BIN_DIR");
        ASSERT_FALSE(bin.isEmpty());
        qputenv("PATH", bin + ":" + mOldPath);
        mMinPort = static_cast<int>(workbenchtest::OwnPortRangeStart(1));
        mDispatcher = std::make_unique<Dispatcher>();
        mDispatcher->config(false, QString(), QString(), mMinPort, mMinPort + 400);
    }
    void TearDown() override {
        mDispatcher.reset();
        settleEnds();
        qputenv("PATH", mOldPath);
    }
    // The ends of servers (and their forwards) are not waited for: they come as events of the
    // test's own loop.
    static void settleEnds() {
        ASSERT_TRUE(
            workbenchtest::ProcessEventsUntil([] { return ServerInstance::endsUnderWay() == 0; }));
    }

    // Builds `source` on the server for the CPU as the panel's refresh does, with the long wait
    // the panel gives a build; the failure's text (the call's, or its reply's check).
    std::string build(const std::string& source, const std::string& options, std::string& log) {
        mDispatcher->stop_ping();
        std::string failure = CallServer(*mDispatcher, FUNC_updateKernelAnalyzer,
                                         mDispatcher->buildArguments(2, source, options));
        mDispatcher->start_ping();
        if (failure.empty()) {
            failure = ThrownText([&] { mDispatcher->checkBuildReply(log); });
        }
        return failure;
    }

    // Starts the server and builds the test kernel; false with a failure recorded otherwise.
    bool startAndBuild() {
        if (!StartServer(*mDispatcher)) {
            ADD_FAILURE() << "the server did not answer its first ping";
            return false;
        }
        std::string log = "untouched";
        const std::string failure = build(kKernel, std::string(), log);
        EXPECT_EQ(failure, "");
        EXPECT_EQ(log, "untouched");
        return failure.empty();
    }

    std::string reply() { return mDispatcher->client().resultText(); }

    QByteArray mOldPath;
    int mMinPort = 0;
    std::unique_ptr<Dispatcher> mDispatcher;
};

} // namespace

TEST(DispatcherFraming, ArgumentRecordsCarryTheirOwnCodeIndexSizeAndBytes) {
    const uint64_t gpu = 4;
    struct Case {
        const char* name;
        FunctionByIndex code;
        char index;
        std::vector<char> data;
        std::vector<char> expected;
    };
    std::vector<char> gpuBytes(8, 0);
    gpuBytes[0] = 4;
    std::vector<char> range;
    appendText(range, "64:1:1:8:1:1");
    const std::vector<Case> cases = {
        {"device type as 8 bytes", FUNC_updateKernelAnalyzer, 1,
         std::vector<char>(reinterpret_cast<const char*>(&gpu),
                           reinterpret_cast<const char*>(&gpu) + 8),
         [&] {
             auto out = bytesOf({1, 0, 0, 0, 0, 0, 0, 0, 1, 8, 0, 0, 0});
             out.insert(out.end(), gpuBytes.begin(), gpuBytes.end());
             return out;
         }()},
        {"a text with its NUL", FUNC_SetRange, 1, range,
         [&] {
             auto out = bytesOf({1, 0, 0, 0, 14, 0, 0, 0, 1, 13, 0, 0, 0});
             out.insert(out.end(), range.begin(), range.end());
             return out;
         }()},
        {"an empty payload",
         FUNC_GetBufferContent,
         0,
         {},
         bytesOf({1, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"an index byte of 0xFF", FUNC_SetBreakpoint, static_cast<char>(0xFF),
         bytesOf({7, 0, 0, 0}), bytesOf({1, 0, 0, 0, 18, 0, 0, 0, -1, 4, 0, 0, 0, 7, 0, 0, 0})},
    };
    Dispatcher dispatcher;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerClientProbe::buildArgumentMsg(dispatcher.client(), c.code, c.index, c.data.data(),
                                            c.data.size());
        EXPECT_EQ(ServerClientProbe::message(dispatcher.client()), c.expected);
    }
    ServerClientProbe::buildFuncMsg(dispatcher.client(), FUNC_StepKernel);
    EXPECT_EQ(ServerClientProbe::message(dispatcher.client()), bytesOf({0, 0, 0, 0, 28, 0, 0, 0}));
}

TEST(DispatcherFraming, PingStopAndStartSetThisPanelsWaitLimit) {
    Dispatcher first;
    Dispatcher second;
    EXPECT_EQ(first.maxAckTimeout(), 10000);
    first.stop_ping();
    EXPECT_EQ(first.maxAckTimeout(), 60000);
    // Another panel's wait is its own.
    EXPECT_EQ(second.maxAckTimeout(), 10000);
    second.stop_ping();
    first.start_ping();
    EXPECT_EQ(first.maxAckTimeout(), 10000);
    EXPECT_EQ(second.maxAckTimeout(), 60000);
    second.start_ping();

    // A hold of the ping is such a stop for its length, however what it holds ends.
    first.client().ping().whileHeld([&] {
        EXPECT_EQ(first.maxAckTimeout(), 60000);
        EXPECT_EQ(second.maxAckTimeout(), 10000);
    });
    EXPECT_EQ(first.maxAckTimeout(), 10000);
    EXPECT_EQ(
        ThrownText([&] { first.client().ping().whileHeld([] { throw KitError("failed"); }); }),
        "failed");
    EXPECT_EQ(first.maxAckTimeout(), 10000);
}

TEST_F(DispatcherServer, StartsOnceBuildsAndListsTheKernels) {
    ASSERT_TRUE(StartServer(*mDispatcher));
    const uint32_t port = mDispatcher->client().server().port();
    EXPECT_GE(port, static_cast<uint32_t>(mMinPort));
    EXPECT_LT(port, static_cast<uint32_t>(mMinPort + 400));
    EXPECT_EQ(mDispatcher->client().server().serverArguments(), QStringList{QString::number(port)});
    const QString logPath =
        QString::fromStdString(GetTempDir()) + "/VNLog" + QString::number(port) + ".txt";
    QProcess* process = mDispatcher->client().server().serverProcess();
    ASSERT_NE(process, nullptr);

    // A second start changes nothing: same port, same process, no new server; it is over at once.
    bool over = false;
    mDispatcher->init([&over] { over = true; });
    EXPECT_TRUE(over);
    EXPECT_TRUE(mDispatcher->client().server().serverActive());
    EXPECT_EQ(mDispatcher->client().server().port(), port);
    EXPECT_EQ(mDispatcher->client().server().serverProcess(), process);

    ASSERT_TRUE(startAndBuild());
    // The reply stays for the panel's kernel cache: an empty log, "&" and the cache text.
    EXPECT_EQ(reply().substr(0, 1), "&") << reply();
    EXPECT_EQ(CallServer(*mDispatcher, FUNC_GetAllProgramKernels), "");
    EXPECT_EQ(reply(), "add");
    EXPECT_TRUE(readText(logPath).startsWith("Starting server on port " + QString::number(port)))
        << qPrintable(readText(logPath));
}

TEST_F(DispatcherServer, BuildFailuresTellTheirTexts) {
    ASSERT_TRUE(StartServer(*mDispatcher));
    {
        SCOPED_TRACE("a program without kernels");
        std::string log = "untouched";
        EXPECT_EQ(build("int twice(int x) { return 2 * x; }\n", "", log),
                  "No kernels found in the code, can't analyze");
        EXPECT_EQ(log, "untouched");
    }
    {
        SCOPED_TRACE("a program that does not build");
        std::string log;
        const std::string failure = build("__kernel void broken( { nothing }\n", "", log);
        EXPECT_FALSE(log.empty());
        EXPECT_EQ(failure, "Build failed, can't analyze kernels\nBuild fail log:\n" + log);
    }
    {
        SCOPED_TRACE("the same server still builds a good program");
        std::string log;
        EXPECT_EQ(build(kKernel, "", log), "");
        EXPECT_TRUE(log.empty());
    }
}

TEST_F(DispatcherServer, DebuggerCallsReachTheServerAndTheirRepliesAreRead) {
    ASSERT_TRUE(startAndBuild());
    EXPECT_EQ(CallServer(*mDispatcher, FUNC_ActivateComponent, {I32Payload(COMPONENT_DEBUGGER)},
                         ServerClient::ResultCheck::Error),
              "");

    // The range goes as one text argument with index 1 of its function.
    const int global[3] = {64, 1, 1};
    const int local[3] = {8, 1, 1};
    EXPECT_EQ(debugpaneltest::SetRange(*mDispatcher, global, local), "");
    std::vector<char> expected = bytesOf({1, 0, 0, 0, 14, 0, 0, 0, 1, 13, 0, 0, 0});
    appendText(expected, "64:1:1:8:1:1");
    EXPECT_EQ(ServerClientProbe::message(mDispatcher->client()), expected);
    EXPECT_EQ(ServerClientProbe::acknowledgement(mDispatcher->client()),
              bytesOf({3, 0, 0, 0, 14, 0, 0, 0, 1, 1}));
    // Without a debug session the debugger refuses the range and says why.
    EXPECT_EQ(reply(), "Error! No debug session is running");

    // Calls without arguments: each one is acknowledged ready and answered with its text. The
    // server's debugger finds the kit's offline compiler beside itself, so the session starts; no
    // range has run yet, so no work item has a current line and the watch value is still empty.
    struct Call {
        FunctionByIndex code;
        const char* reply;
    };
    const Call calls[] = {
        {FUNC_StartDebugSession, ""},       {FUNC_GetLineNums, "1;0;1;1;1;"},
        {FUNC_GetCurrLineNum, "-1:-1"},     {FUNC_getWorkItem, "0:0:0"},
        {FUNC_getWorkGroup, "0:0:0:0:0:0"}, {FUNC_GetAllVariables, "i"},
        {FUNC_GetAllVariableValues, "i="},  {FUNC_StepWorkItem, ""},
        {FUNC_EndDebugSession, ""},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.code);
        // A refusal is the server's text as it is.
        EXPECT_EQ(CallServer(*mDispatcher, call.code, {}, ServerClient::ResultCheck::Refusal),
                  call.reply);
        EXPECT_EQ(ServerClientProbe::acknowledgement(mDispatcher->client())[9], 1);
        EXPECT_EQ(reply(), call.reply);
    }

    // A buffer name the server does not know gives no reply bytes.
    EXPECT_EQ(CallServer(*mDispatcher, FUNC_GetBufferContent, {TextPayload("nothing")}), "");
    EXPECT_EQ(mDispatcher->client().result().size(), 0u);
    EXPECT_EQ(reply(), "");
}

TEST_F(DispatcherServer, AStalledCallIsCutAtTheLimitAndHoldsTheBuffersUntilItIsOver) {
    ASSERT_TRUE(StartServer(*mDispatcher));
    const pid_t pid =
        static_cast<pid_t>(mDispatcher->client().server().serverProcess()->processId());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    mDispatcher->setMaxAckTimeout(300);
    bool over = false;
    std::string failure = "untold";
    const auto later = [&](FunctionByIndex code) {
        over = false;
        failure = "untold";
        mDispatcher->callLater(code, {}, ServerClient::ResultCheck::None,
                               [&](const std::string& why) {
                                   failure = why;
                                   over = true;
                               });
    };
    later(FUNC_GetAllProgramKernels);
    EXPECT_TRUE(mDispatcher->callUnderWay());
    EXPECT_FALSE(over);
    // Another call meanwhile is refused: the buffers are the first one's.
    std::string second;
    mDispatcher->callLater(FUNC_GetLineNums, {}, ServerClient::ResultCheck::None,
                           [&](const std::string& why) { second = why; });
    EXPECT_EQ(second, "Another message to the server is still under way");
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return over; }));
    EXPECT_EQ(failure, "Failed sending function index to server");
    EXPECT_FALSE(mDispatcher->callUnderWay());

    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    mDispatcher->start_ping();
    later(FUNC_GetLineNums);
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return over; }));
    EXPECT_EQ(failure, "");
    // Acknowledged ready, with the reply read: the line table of a server without a session.
    const std::vector<char> ack = ServerClientProbe::acknowledgement(mDispatcher->client());
    ASSERT_EQ(ack.size(), 10u);
    EXPECT_EQ(ack[4], 17);
    EXPECT_EQ(ack[9], 1);
}

TEST_F(DispatcherServer, ACallStartsTheServerWithoutWaitingAndGoesOnOnceItAnswers) {
    // The call returns at once; the server's start, which takes at least its first pause, runs
    // while the test's own loop turns, and no other call may start meanwhile.
    bool over = false;
    std::string failure = "untold";
    mDispatcher->callLater(FUNC_GetLineNums, {}, ServerClient::ResultCheck::None,
                           [&](const std::string& why) {
                               failure = why;
                               over = true;
                           });
    EXPECT_FALSE(over);
    EXPECT_TRUE(mDispatcher->client().server().serverStarting());
    EXPECT_TRUE(mDispatcher->callUnderWay());
    EXPECT_EQ(CallServer(*mDispatcher, FUNC_GetAllProgramKernels),
              "Another message to the server is still under way");
    bool timerFired = false;
    bool firedBeforeTheAnswer = false;
    QTimer::singleShot(0, [&] {
        timerFired = true;
        firedBeforeTheAnswer = !over;
    });
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return over; }));
    EXPECT_TRUE(timerFired);
    EXPECT_TRUE(firedBeforeTheAnswer);
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(mDispatcher->client().server().serverActive());
    EXPECT_FALSE(mDispatcher->callUnderWay());
    // It went to the server that started: the line table of a server without a session.
    const std::vector<char> ack = ServerClientProbe::acknowledgement(mDispatcher->client());
    ASSERT_EQ(ack.size(), 10u);
    EXPECT_EQ(ack[4], 17);
    EXPECT_EQ(ack[9], 1);
}

TEST_F(DispatcherServer, AStartWithoutAFreePortFailsTheCallAndIsTriedAgainByTheNext) {
    mDispatcher->config(false, QString(), QString(), mMinPort, mMinPort);
    EXPECT_FALSE(StartServer(*mDispatcher));
    EXPECT_EQ(mDispatcher->client().server().serverProcess(), nullptr);
    // The call waits for a start of its own, which finds no port either: it fails as a call to
    // a server that is not there, and nothing went to the wire.
    EXPECT_EQ(CallServer(*mDispatcher, FUNC_GetAllProgramKernels),
              "Failed sending function index to server");
    EXPECT_FALSE(mDispatcher->client().server().serverActive());
    EXPECT_FALSE(mDispatcher->callUnderWay());
    EXPECT_TRUE(ServerClientProbe::message(mDispatcher->client()).empty());

    mDispatcher->config(false, QString(), QString(), mMinPort, mMinPort + 400);
    EXPECT_EQ(CallServer(*mDispatcher, FUNC_GetAllProgramKernels), "");
    EXPECT_TRUE(mDispatcher->client().server().serverActive());
    EXPECT_NE(mDispatcher->client().server().port(), 0u);
}

class DispatcherDevice : public DispatcherServer {
protected:
    void SetUp() override {
        DispatcherServer::SetUp();
        ASSERT_TRUE(mScratch.isValid());
        mAdb = QString::fromLocal8Bit(qgetenv("SIM_ADB"));
        ASSERT_FALSE(mAdb.isEmpty());
        mAdbLog = mScratch.filePath("adb.log");
        qputenv("SIM_ADB_LOG", mAdbLog.toUtf8());
        qputenv("SIM_ADB_ROOT", mScratch.filePath("device").toUtf8());
    }
    void TearDown() override {
        DispatcherServer::TearDown();
        for (const char* name :
             {"SIM_ADB_LOG", "SIM_ADB_ROOT", "SIM_ADB_EXIT", "SIM_ADB_DEVICES"}) {
            qunsetenv(name);
        }
    }
    QStringList adbRuns() const { return readText(mAdbLog).split('\n', Qt::SkipEmptyParts); }

    QTemporaryDir mScratch;
    QString mAdb;
    QString mAdbLog;
};

// A start on a device whose adb hangs while it ends what killed workbenches left there or while
// it makes the forward: the start returns at once and the test's events go on while adb hangs;
// the Dispatcher then goes, and with it that adb, and nothing of the start is told.
TEST_F(DispatcherDevice, AStartWhoseAdbHangsReturnsAtOnceAndGoesWithTheDispatcher) {
    const auto cleanUp = qScopeGuard([] { qunsetenv("SIM_ADB_HANG_MATCH"); });
    // A claim a killed workbench left names a forward to end first: "forward --list" asks adb.
    const unsigned int left = static_cast<unsigned int>(mMinPort) + 7;
    for (const char* hang : {"--list", "tcp:"}) {
        SCOPED_TRACE(hang);
        QFile::remove(mAdbLog);
        const bool orphans = std::string(hang) == "--list";
        if (orphans) {
            // Closed without removing the file: what a killed workbench leaves.
            const int claim = ClaimForward(left, "SER1");
            ASSERT_GE(claim, 0);
            ::close(claim);
        }
        qputenv("SIM_ADB_HANG_MATCH", hang);
        mDispatcher->config(true, "SER1", mAdb, mMinPort, mMinPort + 400);
        bool told = false;
        mDispatcher->init([&told] { told = true; });
        EXPECT_TRUE(mDispatcher->client().server().serverStarting());
        bool fired = false;
        QTimer::singleShot(10, [&fired] { fired = true; });
        EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] {
            return fired && readText(mAdbLog).contains(hang) &&
                   workbenchtest::RunningChildrenOf(mAdb).size() == 1;
        }));
        EXPECT_TRUE(mDispatcher->client().server().serverStarting());

        mDispatcher.reset();
        EXPECT_TRUE(workbenchtest::ProcessEventsUntil(
            [&] { return workbenchtest::RunningChildrenOf(mAdb).empty(); }));
        QCoreApplication::processEvents();
        EXPECT_FALSE(told);
        QFile::remove(ForwardClaimPath(left));
        mDispatcher = std::make_unique<Dispatcher>();
    }
}

TEST_F(DispatcherDevice, OnlineTestReadsTheDeviceListing) {
    const QString listing = mScratch.filePath("devices.txt");
    QFile file(listing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("List of devices attached\nSER1\tdevice\nSER2\toffline\n");
    file.close();
    qputenv("SIM_ADB_DEVICES", listing.toUtf8());
    EXPECT_TRUE(CheckRemoteDeviceIsOnline("SER1", mAdb));
    EXPECT_FALSE(CheckRemoteDeviceIsOnline("SER2", mAdb));
    EXPECT_FALSE(CheckRemoteDeviceIsOnline("SER3", mAdb));
    EXPECT_FALSE(CheckRemoteDeviceIsOnline("SER1", mScratch.filePath("no-adb")));
}

TEST_F(DispatcherDevice, ARemoteStartForwardsThePortAndAServerThatEndsIsTriedAgain) {
    mDispatcher->config(true, "SER1", mAdb, mMinPort, mMinPort + 400);
    // The stand-in adb starts no server on the device: its process ends at once, so the server
    // does not count as active and the start says why.
    EXPECT_FALSE(StartServer(*mDispatcher));
    EXPECT_EQ(mDispatcher->client().server().startFailure(),
              "Vornak server could not start.\nVNServer32 on the "
              "device SER1 failed with exit code 0");
    const QString port = QString::number(mDispatcher->client().server().port());
    const QStringList expectedArguments = {"-s", "SER1", "shell",
                                           "/data/zavik/OpenCL/tools/VNServer32", port};
    EXPECT_EQ(mDispatcher->client().server().serverArguments(), expectedArguments);
    // The device's server has ended: its error log is looked for on the device, and its forward
    // goes with it.
    const QString tempDir = QString::fromStdString(GetTempDir());
    settleEnds();
    const auto start = [&](const QString& p) {
        return QStringList{"-s\tSER1\tforward\ttcp:" + p + "\ttcp:" + p,
                           "-s\tSER1\tshell\t/data/zavik/OpenCL/tools/VNServer32\t" + p,
                           "-s\tSER1\tpull\t/data/tmp/VNError" + p + ".log\t" + tempDir +
                               "VNError" + p + ".log",
                           "-s\tSER1\tforward\t--remove\ttcp:" + p};
    };
    EXPECT_EQ(adbRuns(), start(port));
    // The next start forwards and starts again instead of sending to a server that is not there.
    EXPECT_FALSE(StartServer(*mDispatcher));
    const QString next = QString::number(mDispatcher->client().server().port());
    settleEnds();
    EXPECT_EQ(adbRuns().mid(4), start(next));
    EXPECT_FALSE(mDispatcher->client().server().serverActive());

    // No free port after a start that failed: the panel has nothing to tell, not even the cause
    // of the failure before.
    mDispatcher->config(true, "SER1", mAdb, mMinPort, mMinPort);
    EXPECT_FALSE(StartServer(*mDispatcher));
    EXPECT_EQ(mDispatcher->client().server().port(), 0u);
    EXPECT_EQ(mDispatcher->client().server().startFailure(), "");
}

TEST_F(DispatcherDevice, ADeviceBuildPushesTheHeadersAndSendsTheDeviceIncludeDirectory) {
    // The server runs here; the build then takes the device's path.
    ASSERT_TRUE(StartServer(*mDispatcher));
    mDispatcher->config(true, "SER1", mAdb, mMinPort, mMinPort + 400);
    const QString includeDir = mScratch.filePath("inc");
    ASSERT_TRUE(QDir().mkpath(includeDir));
    QFile header(includeDir + "/defs.h");
    ASSERT_TRUE(header.open(QIODevice::WriteOnly));
    header.write("#define STEP 1\n");
    header.close();
    const std::string source = std::string("#include \"defs.h\"\n") + kKernel;
    const std::string options = "-I " + includeDir.toStdString() + " -DEXTRA=2";

    // The staging's failure, once it is over (in the test's own loop).
    const auto pushed = [this, &source, &options] {
        std::optional<std::string> failure;
        mDispatcher->client().device().pushHeadersLater(
            source, options, [&failure](const std::string& text) { failure = text; });
        EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return failure.has_value(); }));
        return failure.value_or("never told");
    };
    std::string log;
    EXPECT_EQ(pushed(), "");
    build(source, options, log);
    mDispatcher->client().device().removeHeaders();
    // The header is on the device for the build, in the build's folder there, and leaves it
    // afterwards with the folder (off the window's thread).
    QStringList runs;
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] {
        runs = adbRuns();
        return runs.size() >= 3;
    }));
    ASSERT_EQ(runs.size(), 3) << runs.join('\n').toStdString();
    const QStringList push = runs[0].split('\t');
    ASSERT_EQ(push.size(), 5);
    EXPECT_EQ(push.mid(0, 4), (QStringList{"-s", "SER1", "push", includeDir + "/defs.h"}));
    const QString folder = push[4].section('/', 0, 3);
    EXPECT_TRUE(folder.startsWith("/data/tmp/VNBuild")) << push[4].toStdString();
    EXPECT_EQ(push[4], folder + "/h" + includeDir + "/defs.h");
    EXPECT_EQ(runs[1], "-s\tSER1\tshell\trm\t-f\t" + push[4]);
    EXPECT_TRUE(runs[2].startsWith("-s\tSER1\tshell\trmdir\t"));
    EXPECT_TRUE(runs[2].endsWith("\t" + folder)) << runs[2].toStdString();
    const std::vector<char>& sent = ServerClientProbe::message(mDispatcher->client());
    ASSERT_GT(sent.size(), 13u);
    EXPECT_EQ(std::vector<char>(sent.begin(), sent.begin() + 9),
              bytesOf({1, 0, 0, 0, 0, 0, 0, 0, 2}));
    const std::string sentOptions(sent.data() + 13);
    EXPECT_NE(sentOptions.find("-DEXTRA=2"), std::string::npos) << sentOptions;
    EXPECT_NE(sentOptions.find("-I " + (folder + "/h" + includeDir).toStdString()),
              std::string::npos)
        << sentOptions;
    EXPECT_EQ(sentOptions.find("-I " + includeDir.toStdString()), std::string::npos) << sentOptions;

    // A failed push ends the build before anything is sent, and says so: the result of the
    // call before is no build reply.
    qputenv("SIM_ADB_EXIT", "1");
    const std::vector<char> before = ServerClientProbe::message(mDispatcher->client());
    log = "untouched";
    EXPECT_EQ(pushed().rfind("Failed to push include files to Android device\n", 0), 0u);
    EXPECT_EQ(ServerClientProbe::message(mDispatcher->client()), before);
    EXPECT_EQ(log, "untouched");
    // The device could not confirm the removal of the failed staging: the next staging on it
    // removes what is left.
    qunsetenv("SIM_ADB_EXIT");
    RemoveStagingsLeftOnDevice(mAdb.toStdString(), "SER1");
}
