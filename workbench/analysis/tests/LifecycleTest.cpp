// The server process of a panel: the port choice, the start of the kit's VNServer64 with its
// first ping, a program call over the running server, the abort when the panel goes, the
// handling of the process's end, and the device commands run through a simulated adb.
#include "analysis/AnalyzerConnection.h"
#include "serverclient/DeviceAdb.h"
#include "serverclient/PortOwner.h"
#include "serverclient/ServerCommands.h"

#include "CallUntilOver.h"
#include "RecordingHooks.h"
#include "ServerClientProbe.h"

#include "common/Paths.h"
#include "protocol/Frames.h"
#include "testing/ChildProcesses.h"
#include "testing/EventsUntil.h"
#include "testing/PortRange.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

using namespace Zavik::OpenCL::Tools;
using namespace AnalysisTesting;

namespace {

const QString kLostConnection =
    "Lost connection to server.\nPlease click \"Refresh Kernel(s)\" to connect again.";
const QString kSuffix = " (Click to download from remote device)";

QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

class ServerLifecycle : public testing::Test {
protected:
    void SetUp() override {
        wait.set(60000);
        mOldPath = qgetenv("PATH");
        const QByteArray bin = qgetenv("KIT_BIN_DIR");
        ASSERT_FALSE(bin.isEmpty());
        qputenv("PATH", bin + ":" + mOldPath);
        mConnection = std::make_unique<AnalyzerConnection>(hooks, wait);
        const uint32_t first = workbenchtest::OwnPortRangeStart(0);
        mConnection->client().server().setPortRange(first, first + 400);
    }
    void TearDown() override {
        closePanel();
        qputenv("PATH", mOldPath);
        qunsetenv("SIM_ADB_LOG");
        qunsetenv("SIM_ADB_EXIT");
        qunsetenv("SIM_ADB_DEVICES");
    }

    QString tempDir() const { return QString::fromStdString(GetTempDir()); }

    void useSimulatedAdb() {
        ASSERT_TRUE(mScratch.isValid());
        mAdbLog = mScratch.filePath("adb.log");
        qputenv("SIM_ADB_LOG", mAdbLog.toUtf8());
        mConnection->client().device().setAdbPath(QString::fromLocal8Bit(qgetenv("SIM_ADB")));
        ASSERT_FALSE(mConnection->client().device().adbPath().isEmpty());
    }
    QStringList adbRuns() const { return readText(mAdbLog).split('\n', Qt::SkipEmptyParts); }
    // The ends of servers never wait on the test's thread: their steps are events of its loop.
    static void settleEnds() {
        ASSERT_TRUE(
            workbenchtest::ProcessEventsUntil([] { return ServerInstance::endsUnderWay() == 0; }));
    }
    void closePanel() {
        mConnection.reset();
        settleEnds();
    }
    void abortServer() {
        mConnection->abortServer();
        settleEnds();
    }
    // The panel's start, and the events until it is over: the start returns at once.
    void startServer() {
        mConnection->createKernelAnalyzer();
        ASSERT_TRUE(workbenchtest::ProcessEventsUntil(
            [&] { return !mConnection->client().server().serverStarting(); }));
        settleEnds();
    }

    RecordingHooks hooks;
    AckWait wait;
    std::unique_ptr<AnalyzerConnection> mConnection;
    QByteArray mOldPath;
    QTemporaryDir mScratch;
    QString mAdbLog;
};

} // namespace

TEST(PortChoice, FirstPortNoSocketUses) {
    const QString listing = "Proto Recv-Q Send-Q Local Address Foreign Address State\n"
                            "tcp 0 0 127.0.0.1:15010 0.0.0.0:* LISTEN\n"
                            "tcp 0 0 127.0.0.1:5010 127.0.0.1:5011 ESTABLISHED\n\n"
                            "tcp6 0 0 :::5013 :::* LISTEN\n"
                            "tcp 0 0 127.0.0.1:5016 127.0.0.1:40000 TIME_WAIT\n"
                            "unix 2 [ ] STREAM 5014 /run/x\n"
                            "tcp 0 0 10.50.15.0:22 0.0.0.0:* LISTEN";
    struct Case {
        const char* name;
        QString listing;
        unsigned min, max, expected;
    };
    const std::vector<Case> cases = {
        {"local and foreign ports are taken", listing, 5010, 5999, 5012},
        {"an IPv6 socket's port is taken", listing, 5013, 5999, 5014},
        {"an inode is no port", listing, 5014, 5999, 5014},
        {"digits inside a longer port or an address", listing, 1501, 1502, 1501},
        {"a port at the end of the listing", listing, 22, 24, 23},
        {"empty listing", "", 5010, 5999, 5010},
        {"empty range", "", 5010, 5010, 0},
        {"every port taken", listing, 5010, 5012, 0},
        {"a connection waiting out its end holds no port", listing, 5016, 5999, 5016},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FirstFreePort(c.listing, c.min, c.max), c.expected);
    }
}

TEST_F(ServerLifecycle, WithoutNetstatTheFirstPortIsTaken) {
    qputenv("PATH", mScratch.path().toUtf8());
    EXPECT_EQ(ServerClientProbe::generateFreePortNumber(mConnection->client()),
              mConnection->client().server().minPort());
}

TEST_F(ServerLifecycle, StartsTheServerAnswersACallAndAbortsItWhenThePanelGoes) {
    startServer();
    ASSERT_TRUE(mConnection->client().server().serverActive())
        << qPrintable(hooks.boxes.join("\n"));
    EXPECT_TRUE(hooks.boxes.isEmpty());
    const uint32_t port = mConnection->client().server().port();
    EXPECT_GE(port, mConnection->client().server().minPort());
    EXPECT_LT(port, mConnection->client().server().maxPort());
    EXPECT_EQ(mConnection->client().server().serverArguments(), QStringList{QString::number(port)});
    EXPECT_TRUE(mConnection->client().server().serverProgram().endsWith("/VNServer64"));

    const QString logPath = mConnection->serverLogPath();
    EXPECT_EQ(logPath, tempDir() + "/VNLog" + QString::number(port) + ".txt");
    EXPECT_TRUE(logPath.contains("//VNLog"));
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] {
        return readText(logPath).startsWith("Starting server on port " + QString::number(port));
    })) << qPrintable(readText(logPath));

    // A program call: function 0 with its three arguments, then the kernel names.
    std::unique_ptr<Messenger> messenger(mConnection->makeMessenger());
    const std::string source = "__kernel void add(__global float* a) { a[0] += 1.0f; }";
    EXPECT_EQ(CallUntilOver(mConnection->client(), *messenger, FUNC_updateKernelAnalyzer,
                            {TextPayload(source), U64Payload(2), TextPayload("")}),
              "");
    const std::string reply = mConnection->client().resultText();
    EXPECT_EQ(reply.substr(0, 1), "&") << reply;
    EXPECT_EQ(CallUntilOver(mConnection->client(), *messenger, FUNC_GetAllProgramKernels), "");
    EXPECT_EQ(mConnection->client().resultText(), "add");
    EXPECT_TRUE(hooks.boxes.isEmpty()) << qPrintable(hooks.boxes.join("\n"));

    // The server ends on the abort the panel's end sends; its error log and its output held
    // nothing but the abort and the starting line, and went with it.
    const QString errorLog = mConnection->errorLogPath();
    EXPECT_EQ(errorLog, tempDir() + "VNError" + QString::number(port) + ".log");
    QFile::remove(errorLog);
    const qint64 pid = mConnection->client().server().serverProcess()->processId();
    abortServer();
    EXPECT_FALSE(QFileInfo::exists(errorLog)) << qPrintable(readText(errorLog));
    EXPECT_FALSE(QFileInfo::exists(logPath)) << qPrintable(readText(logPath));
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1);
    EXPECT_FALSE(mConnection->client().server().serverActive());
    EXPECT_TRUE(hooks.boxes.isEmpty());
}

// The per-user directory was left open to everyone, and someone planted a link where the log of
// the server's port goes, leading to a file of the user's: the server's output goes into a log of
// the workbench's own, the link is gone, and the file it led to is as it was.
TEST_F(ServerLifecycle, TheServerLogIsNeverWrittenThroughALinkPlantedAtItsName) {
    ASSERT_TRUE(mScratch.isValid());
    const QString important = mScratch.filePath("important.txt");
    ASSERT_TRUE(writeText(important, "kept\n"));
    const QByteArray temp = QFile::encodeName(tempDir());
    ASSERT_EQ(::chmod(temp.constData(), 0777), 0);
    // The port the panel will take, and the next ones in case another program takes it first.
    const unsigned first = ServerClientProbe::generateFreePortNumber(mConnection->client());
    for (unsigned port = first; port < first + 20; ++port) {
        ASSERT_TRUE(QFile::link(important, ServerLogPath(port)));
    }
    startServer();
    ASSERT_TRUE(mConnection->client().server().serverActive())
        << qPrintable(hooks.boxes.join("\n"));
    const QString log = mConnection->serverLogPath();
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] {
        return readText(log).startsWith("Starting server on port ");
    })) << qPrintable(readText(log));
    const QFileInfo own(log);
    EXPECT_FALSE(own.isSymLink());
    EXPECT_EQ(own.permissions() & 0x0077, 0);
    EXPECT_EQ(QFileInfo(QString::fromLocal8Bit(temp)).permissions() & 0x0077, 0);
    EXPECT_EQ(readText(important), "kept\n");
    abortServer();
    EXPECT_EQ(readText(important), "kept\n");
    for (unsigned port = first; port < first + 20; ++port) {
        QFile::remove(ServerLogPath(port));
    }
}

TEST_F(ServerLifecycle, AServerKilledWhileIdleIsReportedLostOnceAndItsDumpsAreRemoved) {
    startServer();
    ASSERT_TRUE(mConnection->client().server().serverActive());
    // Dumps the server reported, as a results block names them: a path of its temporary
    // directory, one naming another directory (only its file name counts), and none.
    const QString dump = tempDir() + "lifecycle_dump_4_1.csv";
    const QString other = tempDir() + "lifecycle_other_4_1.csv";
    ASSERT_TRUE(writeText(dump, "1\n"));
    ASSERT_TRUE(writeText(other, "2\n"));
    KernelAnalysisResults record;
    record.outputPaths = {
        {"a", dump.toStdString()}, {"b", "/elsewhere/lifecycle_other_4_1.csv"}, {"c", "N/A"}};
    mConnection->noteServerOutputs({record});
    mConnection->client().ping().start();
    QProcess* process = mConnection->client().server().serverProcess();
    process->kill();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return hooks.serverEnds > 0; }));
    EXPECT_FALSE(mConnection->client().server().serverActive());
    EXPECT_EQ(hooks.serverEnds, 1);
    // Nothing ran: the kernel is not blamed, and the lost server is reported once.
    EXPECT_EQ(hooks.boxes, QStringList{"Vornak Error|" + kLostConnection + "|none"});
    EXPECT_FALSE(mConnection->client().ping().running());
    EXPECT_FALSE(QFile::exists(dump));
    EXPECT_FALSE(QFile::exists(other));
}

// A connection that broke while its server was ending is told by the server's end, once that end
// is known; one whose server runs on is told with its own text once the time given to the
// server's end is over. Neither is waited for: nothing is told from within the failure's report.
TEST_F(ServerLifecycle, ABrokenConnectionIsToldByTheServersEndOrOnceItsTimeIsOver) {
    const QString broken = "Exception sending message to server:\n End of file";
    for (const bool ends : {true, false}) {
        SCOPED_TRACE(ends ? "the server ends" : "the server runs on");
        hooks = RecordingHooks();
        startServer();
        ASSERT_TRUE(mConnection->client().server().serverActive());
        const auto pid =
            static_cast<pid_t>(mConnection->client().server().serverProcess()->processId());
        mConnection->handleMessengerException(broken);
        EXPECT_TRUE(hooks.boxes.isEmpty());
        if (ends) {
            ASSERT_EQ(::kill(pid, SIGKILL), 0);
        }
        ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !hooks.boxes.isEmpty(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(hooks.boxes, QStringList{ends ? "Vornak Error|" + kLostConnection + "|none"
                                                : "Error!|" + broken + "|parent"});
        EXPECT_EQ(mConnection->client().server().serverActive(), !ends);
        abortServer();
    }
}

TEST_F(ServerLifecycle, TheNextPingAfterAServerDiedReportsTheLostConnection) {
    startServer();
    ASSERT_TRUE(mConnection->client().server().serverActive());
    const QString dump = tempDir() + "lifecycle_ping_4_1.csv";
    ASSERT_TRUE(writeText(dump, "1\n"));
    KernelAnalysisResults record;
    record.outputPaths = {{"a", dump.toStdString()}};
    mConnection->noteServerOutputs({record});
    // The server goes without the panel hearing of the process's end.
    QProcess* process = mConnection->client().server().serverProcess();
    QObject::disconnect(process, nullptr, mConnection.get(), nullptr);
    process->kill();
    process->waitForFinished(10000);
    // The dead server's dumps are gone before its box opens, which may stay open for long.
    bool dumpAtBox = true;
    hooks.onCritical = [&] { dumpAtBox = QFile::exists(dump); };
    // The window does not wait for the ping: its end comes as an event.
    mConnection->triggerSendPingToServer();
    EXPECT_TRUE(mConnection->client().ping().underWay());
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !hooks.boxes.isEmpty(); }));
    hooks.onCritical = nullptr;
    EXPECT_FALSE(mConnection->client().ping().underWay());
    EXPECT_FALSE(dumpAtBox);
    EXPECT_EQ(hooks.boxes, QStringList{"Vornak Error|" + kLostConnection + "|none"});
    EXPECT_FALSE(mConnection->client().server().serverActive());
    EXPECT_FALSE(mConnection->client().ping().running());
    EXPECT_EQ(mConnection->client().server().serverProcess(), nullptr);
    EXPECT_FALSE(QFile::exists(dump));
}

// Two panels start servers at the same moment: the port the first is handed is taken (by the
// other window's server, or another user's) between the check and its server's bind. The panel
// takes the next free port without a box; the other server keeps its port and its log to itself,
// and a port another panel of the user claims for its start is not handed out at all.
TEST_F(ServerLifecycle, APortTakenBetweenTheCheckAndTheBindIsLeftForTheNextWithoutABox) {
    // The program the panel starts lets "the other window's" server take the port first, once;
    // started from a subshell that ends at once, it is no process of the panel's own server.
    const QString bin = mScratch.filePath("bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString other = mScratch.filePath("other.out");
    ASSERT_TRUE(writeText(bin + "/VNServer64",
                          "#!/bin/sh\n"
                          "if [ ! -e \"$OTHER_OUT\" ]; then\n"
                          "  ( \"$KIT_BIN_DIR/VNServer64\" \"$1\" >\"$OTHER_OUT\" 2>&1 &\n"
                          "    echo $! >\"$OTHER_OUT.pid\" )\n"
                          "  while ! grep -q Starting \"$OTHER_OUT\"; do sleep 0.05; done\n"
                          "fi\n"
                          "exec \"$KIT_BIN_DIR/VNServer64\" \"$@\"\n"));
    ASSERT_TRUE(QFile::setPermissions(bin + "/VNServer64",
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("OTHER_OUT", other.toLocal8Bit());
    qputenv("PATH", bin.toLocal8Bit() + ":" + mOldPath);
    const unsigned first = ServerClientProbe::generateFreePortNumber(mConnection->client());
    // A port another panel of the user claims for the server it is starting.
    const int claimed = ClaimServerLog(first);
    ASSERT_GE(claimed, 0);
    startServer();
    EXPECT_TRUE(hooks.boxes.isEmpty()) << qPrintable(hooks.boxes.join("\n"));
    ASSERT_TRUE(mConnection->client().server().serverActive());
    const unsigned taken = readText(other).section(' ', -1).trimmed().toUInt();
    EXPECT_GT(taken, first);
    EXPECT_GT(mConnection->client().server().port(), taken);
    EXPECT_TRUE(PingServerAt(mConnection->client().server().port(), 10000));
    EXPECT_TRUE(PingServerAt(taken, 10000));
    // Each server's lines are its own: no bind line in the other's error log, no log of the
    // failed start left.
    EXPECT_FALSE(QFile::exists(ServerErrorLogPath(taken)))
        << qPrintable(readText(ServerErrorLogPath(taken)));
    EXPECT_EQ(readText(other), "Starting server on port " + QString::number(taken) + "\n");
    EXPECT_FALSE(QFile::exists(ServerLogPath(taken)));
    abortServer();
    EXPECT_TRUE(hooks.boxes.isEmpty()) << qPrintable(hooks.boxes.join("\n"));
    AbortServerAt(taken, 10000);
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !PingServerAt(taken, 500); }));
    ReleaseServerLog(claimed, first, true);
    QFile::remove(other + ".pid");
    qunsetenv("OTHER_OUT");
}

TEST_F(ServerLifecycle, StartFailuresLeaveThePanelWithoutServer) {
    {
        SCOPED_TRACE("no free port");
        mConnection->client().server().setPortRange(mConnection->client().server().minPort(),
                                                    mConnection->client().server().minPort());
        startServer();
        EXPECT_EQ(hooks.boxes, QStringList{"Error!|Failed to generate port number.|parent"});
        EXPECT_EQ(mConnection->client().server().serverProcess(), nullptr);
        mConnection->client().server().setPortRange(mConnection->client().server().minPort(),
                                                    mConnection->client().server().minPort() + 400);
    }
    {
        SCOPED_TRACE("no server program");
        hooks.boxes.clear();
        qputenv("PATH", mOldPath);
        startServer();
        EXPECT_TRUE(mConnection->client().server().serverProgram().isEmpty());
        // One box, with the cause.
        EXPECT_EQ(hooks.boxes, QStringList{"Error!|Vornak server could not start.\nVNServer64 was "
                                           "not found beside the workbench.|parent"});
        EXPECT_FALSE(mConnection->client().server().serverActive());
        QCoreApplication::processEvents();
        EXPECT_EQ(hooks.boxes.size(), 1);
    }
}

TEST_F(ServerLifecycle, ExitOfTheServerShowsItsErrorLog) {
    mConnection->adoptServer(47);
    const QString log = mConnection->errorLogPath();
    struct Case {
        const char* name;
        int exitCode;
        QByteArray logText; // empty: no log file
        QStringList boxes;
        QStringList logs;
        const char* tab = "";
    };
    const std::vector<Case> cases = {
        {"nonzero exit with a log",
         3,
         QByteArray("bind failed\0tail", 16),
         {},
         {"Vornak server exited with error: bind failed"}},
        {"nonzero exit without a log",
         3,
         {},
         {"Error!|Vornak server exited with unknown error.\nPlease click \"Refresh Kernel(s) and "
          "start again.\"\nThe server on port 47 ended with exit code 3 and left no error "
          "log.|parent"},
         {}},
        {"nonzero exit without a log, of a tab",
         139,
         {},
         {"Error!|Vornak server exited with unknown error.\nPlease click \"Refresh Kernel(s) and "
          "start again.\"\nThe server of add.cl on port 47 ended with exit code 139 and left no "
          "error log.|parent"},
         {},
         "add.cl"},
        {"exit code 0", 0, "ignored", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hooks = RecordingHooks();
        hooks.tab = c.tab;
        QFile::remove(log);
        if (!c.logText.isEmpty()) {
            ASSERT_TRUE(writeText(log, c.logText));
        }
        mConnection->adoptServer(47);
        mConnection->handleVNServerFinished(c.exitCode, QProcess::NormalExit);
        EXPECT_EQ(hooks.boxes, c.boxes);
        EXPECT_EQ(hooks.errorLogs, c.logs);
        EXPECT_FALSE(mConnection->client().server().serverActive());
        EXPECT_EQ(hooks.serverEnds, 1);
    }
    QFile::remove(log);
}

TEST_F(ServerLifecycle, RemoteStartForwardsThePortBeforeStartingTheDeviceServer) {
    useSimulatedAdb();
    mConnection->client().device().choose(true, "emu-1");
    startServer();
    const QString port = QString::number(mConnection->client().server().port());
    // The simulated device runs no server: the process ends at once, and with it the start.
    EXPECT_EQ(hooks.boxes.size(), 1) << qPrintable(hooks.boxes.join("\n"));
    EXPECT_TRUE(hooks.boxes.value(0).startsWith("Error!|Vornak server could not start.\n"))
        << qPrintable(hooks.boxes.join("\n"));
    EXPECT_FALSE(mConnection->client().server().serverActive());
    EXPECT_EQ(mConnection->serverSerial(), "emu-1");
    EXPECT_EQ(mConnection->client().server().serverProcess(), nullptr);
    // The device's server ended: its log is looked for on the device, and its forward goes.
    EXPECT_EQ(adbRuns(),
              (QStringList{"-s\temu-1\tforward\ttcp:" + port + "\ttcp:" + port,
                           "-s\temu-1\tshell\t/data/zavik/OpenCL/tools/VNServer32\t" + port,
                           "-s\temu-1\tpull\t/data/tmp/VNError" + port + ".log\t" + tempDir() +
                               "VNError" + port + ".log",
                           "-s\temu-1\tforward\t--remove\ttcp:" + port}));
}

TEST_F(ServerLifecycle, RemoteExitFetchesTheErrorLogFromTheDevice) {
    useSimulatedAdb();
    mConnection->client().device().choose(true, mConnection->client().device().serial());
    mConnection->setServerSerial("emu-1");
    mConnection->adoptServer(48);
    const QString log = mConnection->errorLogPath();
    // The device is still there: the server's end is its own.
    const QString listing = mScratch.filePath("devices.txt");
    ASSERT_TRUE(writeText(listing, "List of devices attached\nemu-1\tdevice\n"));
    qputenv("SIM_ADB_DEVICES", listing.toUtf8());
    // The device's log, which the pull copies over whatever was here.
    const QString device = mScratch.filePath("device");
    ASSERT_TRUE(QDir().mkpath(device + "/data/tmp"));
    ASSERT_TRUE(writeText(device + "/data/tmp/VNError48.log", "no device memory"));
    qputenv("SIM_ADB_ROOT", device.toUtf8());
    const auto cleanUp = qScopeGuard([] { qunsetenv("SIM_ADB_ROOT"); });
    ASSERT_TRUE(writeText(log, "stale"));
    mConnection->handleVNServerFinished(2, QProcess::NormalExit);
    // adb is asked about the device off the window's thread.
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil(
        [&] { return !hooks.errorLogs.isEmpty() || !hooks.boxes.isEmpty(); }));
    EXPECT_EQ(adbRuns(),
              (QStringList{"devices", "-s\temu-1\tpull\t/data/tmp/VNError48.log\t" + log}));
    EXPECT_EQ(hooks.errorLogs, QStringList{"Vornak server exited with error: no device memory"});
    // The fetched copy has been read and is not kept.
    EXPECT_FALSE(QFile::exists(log));

    // A failed pull never shows the stale local copy.
    ASSERT_TRUE(writeText(log, "no device memory"));
    hooks = RecordingHooks();
    qputenv("SIM_ADB_EXIT", "1");
    mConnection->handleVNServerFinished(2, QProcess::NormalExit);
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !hooks.boxes.isEmpty(); }));
    EXPECT_TRUE(hooks.errorLogs.isEmpty());
    // One box for the one end, with why its log is missing.
    EXPECT_EQ(hooks.boxes,
              (QStringList{"Error!|Vornak server exited with unknown error.\nPlease click "
                           "\"Refresh Kernel(s) and start again.\"\nThe server on port 48 "
                           "ended with exit code 2; its error log could not be fetched:\nadb "
                           "pull of /data/tmp/VNError48.log failed with exit code 1|parent"}));
    QFile::remove(log);
}

TEST_F(ServerLifecycle, OutputFilesAreFetchedIntoTheTemporaryDirectory) {
    useSimulatedAdb();
    mConnection->setServerSerial("emu-1");
    struct Case {
        const char* name;
        std::string path;
        bool adbFails;
        std::string expected;
        QStringList boxes;
        QStringList runs;
    };
    const std::string temp = tempDir().toStdString();
    const std::string marked = "/data/tmp/out.csv" + kSuffix.toStdString();
    const std::string escaping = "/data/tmp/../etc/x" + kSuffix.toStdString();
    // Copies go to a folder of the connection's own in the temporary directory, "@" below; a
    // file in a server's dump folder keeps that folder there.
    const std::string inFolder = "/data/tmp/VNDumps12/out.csv" + kSuffix.toStdString();
    const std::vector<Case> cases = {
        {"fetched",
         marked,
         false,
         "@/out.csv",
         {},
         {"-s\temu-1\tpull\t/data/tmp/out.csv\t@/out.csv"}},
        {"in the server's dump folder",
         inFolder,
         false,
         "@/VNDumps12/out.csv",
         {},
         {"-s\temu-1\tpull\t/data/tmp/VNDumps12/out.csv\t@/VNDumps12/out.csv"}},
        {"pull fails",
         marked,
         true,
         marked,
         {"Warning!|Failed to get output file out.csv from Android device emu-1\nadb pull of "
          "/data/tmp/out.csv failed with exit code 1|parent"},
         {"-s\temu-1\tpull\t/data/tmp/out.csv\t@/out.csv"}},
        {"name leaves the directory",
         escaping,
         false,
         escaping,
         {"Warning!|Failed to get output file ../etc/x from Android device emu-1|parent"},
         {}},
        {"no device path", "/home/u/out.csv", false, "/home/u/out.csv", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hooks = RecordingHooks();
        QFile::remove(mAdbLog);
        if (c.adbFails) {
            qputenv("SIM_ADB_EXIT", "1");
        } else {
            qunsetenv("SIM_ADB_EXIT");
        }
        // The copy comes as an event; a fetch that does not come says so in its box.
        std::string path = c.path;
        bool told = false;
        mConnection->convertAndroidFileToLocal(path, [&](const QString& local) {
            path = local.toStdString();
            told = true;
        });
        if (!c.runs.isEmpty()) {
            EXPECT_TRUE(
                workbenchtest::ProcessEventsUntil([&] { return told || !hooks.boxes.isEmpty(); }));
        }
        EXPECT_EQ(told, c.boxes.isEmpty() && !c.runs.isEmpty());
        const QRegularExpression folder(QRegularExpression::escape(tempDir()) + "VNFetched-[^/]+");
        EXPECT_EQ(QString::fromStdString(path).replace(folder, "@").toStdString(), c.expected);
        EXPECT_EQ(hooks.boxes, c.boxes);
        EXPECT_EQ(adbRuns().replaceInStrings(folder, "@"), c.runs);
    }
    // The copies go with the server they came from.
    mConnection->removeServerOutputs();
    EXPECT_TRUE(QDir(tempDir()).entryList({"VNFetched-*"}, QDir::Dirs).isEmpty());
}

// The serial's own line decides: part of another serial is another device.
TEST_F(ServerLifecycle, DeviceIsOnlineOnlyWhenItsLineSaysDevice) {
    useSimulatedAdb();
    const QString listing = mScratch.filePath("devices.txt");
    ASSERT_TRUE(writeText(listing, "List of devices attached\nemu-1\tdevice\nemu-2\toffline\n"));
    qputenv("SIM_ADB_DEVICES", listing.toUtf8());
    struct Case {
        QString serial;
        bool online;
    };
    const std::vector<Case> cases = {
        {"emu-1", true}, {"emu-2", false}, {"emu", false}, {"emu-3", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial.toStdString());
        EXPECT_EQ(CheckRemoteDeviceIsOnline(c.serial, mConnection->client().device().adbPath()),
                  c.online);
    }
    qputenv("SIM_ADB_EXIT", "1");
    EXPECT_FALSE(CheckRemoteDeviceIsOnline("emu-1", mConnection->client().device().adbPath()));
}

// What a killed workbench leaves on a device: its forward, which adb keeps, and its server,
// which keeps running on the device. The next start ends such a server through the forward (made
// anew from the claim when adb lost it) and removes the forward; forwards of running workbenches,
// of other programs and of other port ranges stay.
TEST_F(ServerLifecycle, ServersAndForwardsOfKilledWorkbenchesInTheRangeAreEnded) {
    ASSERT_TRUE(mScratch.isValid());
    const QString device = mScratch.filePath("device");
    ASSERT_TRUE(QDir().mkpath(device + "/fs/data/zavik/OpenCL/tools"));
    ASSERT_TRUE(writeText(device + "/fs/data/zavik/OpenCL/tools/VNServer32", "device program"));
    qputenv("SIM_ADB_DEVICE", device.toLocal8Bit());
    qputenv("SIM_ADB_SERVER", qgetenv("KIT_BIN_DIR") + "/VNServer64");
    const QString adb = QString::fromLocal8Bit(qgetenv("SIM_ADB"));
    const QString serial = "emulator-5554";
    const unsigned first = mConnection->client().server().minPort();
    struct Case {
        const char* name;
        unsigned port;
        // Whether a claim file is left, and whether this process still holds its lock.
        bool claimFile;
        bool held;
        // Whether a server runs behind the forward, and whether adb still lists the forward.
        bool server;
        bool forwardListed;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"claimed by a running workbench", first, true, true, false, true, true},
        {"claimed by a workbench that ended", first + 1, true, false, false, true, false},
        {"made by no workbench of this user", first + 2, false, false, false, true, true},
        {"ended workbench, port outside the range", first + 10, true, false, false, true, true},
        {"ended workbench, its server still running", first + 3, true, false, true, true, false},
        {"ended workbench, its server running, the forward lost", first + 4, true, false, true,
         false, false},
    };
    std::vector<int> held;
    std::map<unsigned, unsigned> serverPorts; // device port: the port its stand-in listens on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int claim = c.claimFile ? ClaimForward(c.port, serial) : -1;
        ASSERT_EQ(claim >= 0, c.claimFile);
        std::string failure;
        ASSERT_TRUE(AddServerForward(adb, serial, c.port, 10000, &failure)) << failure;
        if (c.server) {
            // The server as a killed workbench leaves it: started through adb, whose client is
            // gone.
            QProcess client;
            client.start(adb, {"-s", serial, "shell", "/data/zavik/OpenCL/tools/VNServer32",
                               QString::number(c.port)});
            ASSERT_TRUE(
                workbenchtest::ProcessEventsUntil([&] { return PingServerAt(c.port, 1000); }));
            client.kill();
            client.waitForFinished();
            ASSERT_TRUE(PingServerAt(c.port, 1000));
            const QStringList ports = readText(device + "/ports").split('\n');
            for (const QString& line : ports) {
                if (line.section(' ', 0, 0).toUInt() == c.port) {
                    serverPorts[c.port] = line.section(' ', 1, 1).toUInt();
                }
            }
        }
        if (!c.forwardListed) {
            RemoveServerForward(adb, serial, c.port);
        }
        if (c.held) {
            held.push_back(claim);
        } else if (claim >= 0) {
            // Closed without removing the file: what a killed workbench leaves.
            ::close(claim);
        }
    }
    EndOrphanedServers(adb, first, first + 10);
    const QString listing = readText(device + "/forwards");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString tcp = "tcp:" + QString::number(c.port);
        EXPECT_EQ(listing.contains(tcp + " " + tcp), c.kept && c.forwardListed)
            << qPrintable(listing);
        EXPECT_EQ(QFile::exists(ForwardClaimPath(c.port)), c.claimFile && c.kept);
        if (c.server) {
            // Ended by the abort: its own port answers no more.
            ASSERT_NE(serverPorts[c.port], 0u);
            EXPECT_FALSE(PingServerAt(serverPorts[c.port], 1000));
        }
        RemoveServerForward(adb, serial, c.port);
    }
    for (const int claim : held) {
        ReleaseForwardClaim(claim, first);
    }
    QFile::remove(ForwardClaimPath(first + 10));
    qunsetenv("SIM_ADB_DEVICE");
    qunsetenv("SIM_ADB_SERVER");
}

// Two workbenches of the user on one device port (each holds its claims on files of its own, as
// two processes do): the second one's forward of the port the first one serves through is refused
// with a word, not made over the first one's; the second one's sweep of left servers leaves the
// first one's forward and server alone; and once the first one has ended its server and let go
// of the port, the second one takes it. Each ends only its own server.
TEST_F(ServerLifecycle, TwoWorkbenchesOnOneDevicePortEachEndOnlyTheirOwnServer) {
    ASSERT_TRUE(mScratch.isValid());
    const QString device = mScratch.filePath("device");
    ASSERT_TRUE(QDir().mkpath(device + "/fs/data/zavik/OpenCL/tools"));
    ASSERT_TRUE(writeText(device + "/fs/data/zavik/OpenCL/tools/VNServer32", "device program"));
    qputenv("SIM_ADB_DEVICE", device.toLocal8Bit());
    qputenv("SIM_ADB_SERVER", qgetenv("KIT_BIN_DIR") + "/VNServer64");
    const auto unset = qScopeGuard([] {
        qunsetenv("SIM_ADB_DEVICE");
        qunsetenv("SIM_ADB_SERVER");
    });
    const QString adb = QString::fromLocal8Bit(qgetenv("SIM_ADB"));
    const QString serial = "emulator-5554";
    const unsigned port = mConnection->client().server().minPort();
    const QString tcp = QString("tcp:%1 tcp:%1").arg(port);

    // The first workbench's forward and its server behind it.
    ServerForward first;
    std::string failure;
    ASSERT_TRUE(first.make(adb, serial, port, 10000, failure)) << failure;
    QProcess firstServer;
    firstServer.start(
        adb, {"-s", serial, "shell", "/data/zavik/OpenCL/tools/VNServer32", QString::number(port)});
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return PingServerAt(port, 1000); }));

    ServerForward second;
    EXPECT_FALSE(second.make(adb, serial, port, 10000, failure));
    EXPECT_EQ(failure, "another workbench claims the forward of port " + std::to_string(port));
    EXPECT_EQ(second.port(), 0u);
    EndOrphanedServers(adb, port, port + 1);
    EXPECT_TRUE(readText(device + "/forwards").contains(tcp));
    EXPECT_TRUE(PingServerAt(port, 1000));
    // The second one's end removes nothing of the first one's.
    second.remove();
    EXPECT_TRUE(readText(device + "/forwards").contains(tcp));
    EXPECT_TRUE(QFile::exists(ForwardClaimPath(port)));

    // The first one ends its server, then its forward goes with its claim.
    AbortServerAt(port, 3000);
    EXPECT_TRUE(firstServer.waitForFinished(10000));
    first.remove();
    EXPECT_FALSE(readText(device + "/forwards").contains(tcp));
    EXPECT_FALSE(QFile::exists(ForwardClaimPath(port)));
    ASSERT_TRUE(second.make(adb, serial, port, 10000, failure)) << failure;
    EXPECT_TRUE(readText(device + "/forwards").contains(tcp));
    second.remove();
    EXPECT_FALSE(QFile::exists(ForwardClaimPath(port)));
}

namespace {

// A panel whose server runs on a simulated Android device (emulator-5554) with a file system of
// its own; the device's server is the kit's VNServer64, or a stand-in script.
class DeviceLifecycle : public ServerLifecycle {
protected:
    void SetUp() override {
        ServerLifecycle::SetUp();
        ASSERT_TRUE(mScratch.isValid());
        mDevice = mScratch.filePath("device");
        ASSERT_TRUE(QDir().mkpath(mDevice + "/fs/data/tmp"));
        ASSERT_TRUE(QDir().mkpath(mDevice + "/fs/data/zavik/OpenCL/tools"));
        ASSERT_TRUE(writeText(toolPath(), "device program"));
        qputenv("SIM_ADB_DEVICE", mDevice.toLocal8Bit());
        setDeviceServer(qgetenv("KIT_BIN_DIR") + "/VNServer64");
        useSimulatedAdb();
        mConnection->client().device().choose(true, "emulator-5554");
    }
    void TearDown() override {
        ServerLifecycle::TearDown();
        qunsetenv("SIM_ADB_DEVICE");
        qunsetenv("SIM_ADB_SERVER");
    }

    QString toolPath() const { return mDevice + "/fs/data/zavik/OpenCL/tools/VNServer32"; }
    // The servers that run on the device, as its process list names them.
    QStringList deviceServers() const {
        QProcess ps;
        ps.start(mConnection ? mConnection->client().device().adbPath()
                             : QString::fromLocal8Bit(qgetenv("SIM_ADB")),
                 {"-s", "emulator-5554", "shell", "ps", "-A", "-o", "PID,ARGS"});
        ps.waitForFinished();
        return QString::fromUtf8(ps.readAllStandardOutput())
            .split('\n', Qt::SkipEmptyParts)
            .filter("VNServer32");
    }
    // A panel made anew on the device (as a workbench's next start makes it), its servers' ports
    // from `first` on.
    void renewConnection(uint32_t first) {
        mConnection = std::make_unique<AnalyzerConnection>(hooks, wait);
        mConnection->client().server().setPortRange(first, first + 400);
        useSimulatedAdb();
        mConnection->client().device().choose(true, "emulator-5554");
    }
    // The device leaves: adb lists it no more, and drops its forwards.
    void unplug() {
        ASSERT_TRUE(writeText(mDevice + "/state", "absent"));
        ASSERT_TRUE(writeText(mDevice + "/forwards", ""));
    }
    void setDeviceServer(const QByteArray& program) { qputenv("SIM_ADB_SERVER", program); }
    // The device's server is the kit's, which listens only `seconds` after its start.
    void setLateDeviceServer(const char* seconds) {
        const QString late = mScratch.filePath("late-server");
        ASSERT_TRUE(writeText(late, QByteArray("#!/bin/sh\nsleep ") + seconds +
                                        "\nexec \"$KIT_BIN_DIR/VNServer64\" \"$@\"\n"));
        ASSERT_TRUE(
            QFile::setPermissions(late, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        setDeviceServer(late.toLocal8Bit());
    }
    // The port of this machine on which the device's port stands, 0 when none does yet.
    unsigned hostPortOf(unsigned devicePort) const {
        for (const QString& line : readText(mDevice + "/ports").split('\n')) {
            if (line.section(' ', 0, 0).toUInt() == devicePort) {
                return line.section(' ', 1, 1).toUInt();
            }
        }
        return 0;
    }

    QString mDevice;
};

} // namespace

// A device's server that ends as it starts is named in one box with its cause (the device's
// shell when the program is missing); the next refresh starts a server again.
TEST_F(DeviceLifecycle, AServerThatEndsAtItsStartIsNamedInOneBoxAndTheNextStartWorks) {
    const unsigned port = ServerClientProbe::generateFreePortNumber(mConnection->client());
    QFile::remove(toolPath());
    startServer();
    EXPECT_EQ(mConnection->client().server().port(), port);
    EXPECT_FALSE(mConnection->client().server().serverActive());
    QCoreApplication::processEvents();
    ASSERT_EQ(hooks.boxes.size(), 1) << qPrintable(hooks.boxes.join("\n"));
    EXPECT_TRUE(hooks.boxes[0].startsWith(
        "Error!|Vornak server could not start.\nVNServer32 on the device emulator-5554 failed "
        "with exit code 127: /system/bin/sh: /data/zavik/OpenCL/tools/VNServer32: not found"))
        << qPrintable(hooks.boxes[0]);
    EXPECT_TRUE(hooks.errorLogs.isEmpty());
    // Nothing of the failed start stays: no forward, no log, and a refresh starts anew.
    EXPECT_EQ(readText(mDevice + "/forwards"), QString());
    EXPECT_FALSE(QFile::exists(ServerLogPath(port)));
    ASSERT_TRUE(writeText(toolPath(), "device program"));
    hooks = RecordingHooks();
    startServer();
    EXPECT_TRUE(mConnection->client().server().serverActive())
        << qPrintable(hooks.boxes.join("\n"));
    abortServer();
    EXPECT_TRUE(hooks.boxes.isEmpty()) << qPrintable(hooks.boxes.join("\n"));
}

// A port that a program of the device holds is not asked for again: the start takes the next
// free one without a box, and the server's log on this machine goes with the server.
TEST_F(DeviceLifecycle, APortHeldOnTheDeviceIsLeftForTheNextOneWithoutABox) {
    const unsigned held = ServerClientProbe::generateFreePortNumber(mConnection->client());
    mConnection->client().server().setPortRange(held, mConnection->client().server().maxPort());
    QProcess squatter; // a server of the device that holds the port
    squatter.start(mConnection->client().device().adbPath(),
                   {"-s", "emulator-5554", "shell", "/data/zavik/OpenCL/tools/VNServer32",
                    QString::number(held)});
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil(
        [&] { return hostPortOf(held) != 0 && PingServerAt(hostPortOf(held), 1000); }));
    startServer();
    EXPECT_TRUE(hooks.boxes.isEmpty()) << qPrintable(hooks.boxes.join("\n"));
    ASSERT_TRUE(mConnection->client().server().serverActive());
    const unsigned port = mConnection->client().server().port();
    EXPECT_GT(port, held);
    EXPECT_TRUE(PingServerAt(port, 10000));
    EXPECT_EQ(readText(mDevice + "/forwards").count('\n'), 1)
        << qPrintable(readText(mDevice + "/forwards"));
    EXPECT_FALSE(QFile::exists(ServerLogPath(held)));
    EXPECT_TRUE(QFile::exists(ServerLogPath(port)));
    closePanel();
    EXPECT_TRUE(hooks.boxes.isEmpty()) << qPrintable(hooks.boxes.join("\n"));
    EXPECT_EQ(readText(mDevice + "/forwards"), QString());
    EXPECT_FALSE(QFile::exists(ServerLogPath(port)));
    AbortServerAt(hostPortOf(held), 10000);
    ASSERT_TRUE(squatter.waitForFinished(10000));
}

// A device server that comes up only after the first-ping deadline is given up on with one box;
// once it listens, the next start ends it through a forward made anew and starts a working one,
// and nothing of either is left once the panel goes. When no start comes, the panel's end ends it.
TEST_F(DeviceLifecycle, AServerThatStartsAfterTheDeadlineIsEndedByTheNextStartOrTheEnd) {
    // The device's servers outlive the adb client the panel kills, as on a device.
    qputenv("SIM_ADB_FORWARD_OWNER", QByteArray::number(getpid()));
    for (const bool nextStart : {true, false}) {
        SCOPED_TRACE(nextStart ? "ended by the next start" : "ended by the panel's end");
        hooks = RecordingHooks();
        if (!mConnection) {
            renewConnection(workbenchtest::OwnPortRangeStart(0));
        }
        setLateDeviceServer("3");
        wait.set(1000);
        startServer();
        wait.set(60000);
        EXPECT_FALSE(mConnection->client().server().serverActive());
        // Named as a server that did not come up in time, on the device, not as a lost one.
        ASSERT_EQ(hooks.boxes.size(), 1) << qPrintable(hooks.boxes.join("\n"));
        EXPECT_TRUE(hooks.boxes[0].startsWith(
            "Error!|Vornak server did not come up in time.\nVNServer32 on the device "
            "emulator-5554 did not answer on port " +
            QString::number(mConnection->client().server().port()) + " within 2 s of its start"))
            << qPrintable(hooks.boxes[0]);
        const unsigned late = hostPortOf(mConnection->client().server().port());
        ASSERT_NE(late, 0u);
        ASSERT_TRUE(
            workbenchtest::ProcessEventsUntil([&] { return PingServerAt(late, 1000); }, 20000));
        setDeviceServer(qgetenv("KIT_BIN_DIR") + "/VNServer64");
        if (nextStart) {
            hooks = RecordingHooks();
            startServer();
            EXPECT_TRUE(hooks.boxes.isEmpty()) << qPrintable(hooks.boxes.join("\n"));
            // Its port is free again: the late server has ended (the device's port stands on
            // the same port of this machine again).
            const unsigned given = mConnection->client().server().port();
            EXPECT_TRUE(mConnection->client().server().serverActive());
            EXPECT_EQ(hostPortOf(given), late);
            EXPECT_TRUE(PingServerAt(late, 1000));
        }
        closePanel();
        EXPECT_FALSE(PingServerAt(late, 1000));
        EXPECT_EQ(readText(mDevice + "/forwards"), QString());
    }
    qunsetenv("SIM_ADB_FORWARD_OWNER");
}

// The device goes away under a running server (adb lists it no more, its forwards are gone): the
// panel names the device once, and once it is back the next start ends the old server there and
// gets a working one on the same port.
TEST_F(DeviceLifecycle, ALostDeviceIsNamedOnceAndItsOldServerEndedWhenItIsBack) {
    qputenv("SIM_ADB_FORWARD_OWNER", QByteArray::number(getpid()));
    startServer();
    ASSERT_TRUE(mConnection->client().server().serverActive())
        << qPrintable(hooks.boxes.join("\n"));
    const unsigned port = mConnection->client().server().port();
    const unsigned old = hostPortOf(port);
    ASSERT_TRUE(writeText(mDevice + "/state", "absent"));
    ASSERT_TRUE(writeText(mDevice + "/forwards", ""));
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !PingServerAt(port, 500); }));
    mConnection->triggerSendPingToServer();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil(
        [&] { return !mConnection->client().ping().underWay() && !hooks.boxes.isEmpty(); }));
    ASSERT_EQ(hooks.boxes.size(), 1) << qPrintable(hooks.boxes.join("\n"));
    EXPECT_TRUE(
        hooks.boxes[0].startsWith("Error!|Remote device \"emulator-5554\" is not connected."))
        << qPrintable(hooks.boxes[0]);
    EXPECT_FALSE(mConnection->client().server().serverActive());
    EXPECT_TRUE(PingServerAt(old, 1000)); // still running on the device
    // A late ping tick, or a run's connection the device took with it, tells nothing more.
    mConnection->triggerSendPingToServer();
    mConnection->handleMessengerException("Exception sending message to server:\n End of file");
    QCoreApplication::processEvents();
    EXPECT_EQ(hooks.boxes.size(), 1) << qPrintable(hooks.boxes.join("\n"));

    ASSERT_TRUE(writeText(mDevice + "/state", "device"));
    hooks = RecordingHooks();
    startServer();
    EXPECT_TRUE(hooks.boxes.isEmpty()) << qPrintable(hooks.boxes.join("\n"));
    ASSERT_TRUE(mConnection->client().server().serverActive());
    // The old server has ended: its port is the new one's, or, where the system still held it
    // a moment longer, nothing answers there any more.
    if (mConnection->client().server().port() != port) {
        EXPECT_FALSE(PingServerAt(old, 1000));
    }
    closePanel();
    EXPECT_EQ(readText(mDevice + "/forwards"), QString());
    EXPECT_FALSE(PingServerAt(hostPortOf(port), 1000));
    qunsetenv("SIM_ADB_FORWARD_OWNER");
}

// A server that comes up slowly (it listens only 1.5 s after it was started, past the first
// pause) is waited for: no box, no lost connection, and when the panel goes nothing of it is
// left on the device or here.
TEST_F(DeviceLifecycle, AServerThatListensLateIsReachedAndEndsWithThePanel) {
    setLateDeviceServer("1.5");
    startServer();
    EXPECT_TRUE(hooks.boxes.isEmpty()) << qPrintable(hooks.boxes.join("\n"));
    ASSERT_TRUE(mConnection->client().server().serverActive());
    const unsigned hostPort = hostPortOf(mConnection->client().server().port());
    ASSERT_NE(hostPort, 0u);
    EXPECT_TRUE(PingServerAt(hostPort, 10000));
    QProcess* client = mConnection->client().server().serverProcess();
    ASSERT_NE(client, nullptr);
    const auto clientPid = static_cast<pid_t>(client->processId());

    closePanel();
    EXPECT_TRUE(hooks.boxes.isEmpty()) << qPrintable(hooks.boxes.join("\n"));
    EXPECT_FALSE(PingServerAt(hostPort, 1000));
    EXPECT_EQ(::kill(clientPid, 0), -1);
    EXPECT_EQ(readText(mDevice + "/forwards"), QString());
}

// A server the workbench lost with its device, then left as the workbench ends while the device
// is still away (no forward can be made to end it): its claim stays, and once the device is back
// the next start ends it there. No server of the workbench's is left on the device.
TEST_F(DeviceLifecycle, AServerLeftWhileItsDeviceIsAwayIsEndedByTheNextStartOnceItIsBack) {
    qputenv("SIM_ADB_FORWARD_OWNER", QByteArray::number(getpid()));
    const uint32_t first = mConnection->client().server().minPort();
    startServer();
    ASSERT_TRUE(mConnection->client().server().serverActive())
        << qPrintable(hooks.boxes.join("\n"));
    const unsigned port = mConnection->client().server().port();
    const unsigned old = hostPortOf(port);
    unplug();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !PingServerAt(port, 500); }));
    mConnection->triggerSendPingToServer();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil(
        [&] { return !mConnection->client().ping().underWay() && !hooks.boxes.isEmpty(); }));
    EXPECT_EQ(hooks.boxes.size(), 1) << qPrintable(hooks.boxes.join("\n"));

    // The workbench ends while the device is away.
    closePanel();
    EXPECT_TRUE(QFile::exists(ForwardClaimPath(port)));
    EXPECT_TRUE(PingServerAt(old, 1000)); // still running on the device

    ASSERT_TRUE(writeText(mDevice + "/state", "device"));
    EXPECT_EQ(deviceServers().size(), 1);
    hooks = RecordingHooks();
    renewConnection(first);
    startServer();
    EXPECT_TRUE(hooks.boxes.isEmpty()) << qPrintable(hooks.boxes.join("\n"));
    ASSERT_TRUE(mConnection->client().server().serverActive());
    // Only the new server runs there; the old one's claim went with it.
    EXPECT_EQ(deviceServers(), QStringList{deviceServers().value(0)}.filter(
                                   " " + QString::number(mConnection->client().server().port())));
    EXPECT_EQ(deviceServers().size(), 1);
    if (mConnection->client().server().port() != port) {
        EXPECT_FALSE(QFile::exists(ForwardClaimPath(port)));
        EXPECT_FALSE(PingServerAt(old, 1000));
    }
    closePanel();
    EXPECT_EQ(deviceServers(), QStringList());
    EXPECT_EQ(readText(mDevice + "/forwards"), QString());
    qunsetenv("SIM_ADB_FORWARD_OWNER");
}

// A device start given up on (its server comes up late) leaves a claim; meanwhile a local tab's
// server takes the port the forward used. The next start ends the late server all the same,
// through a forward from another port (and, as it does not listen yet, by a signal from the
// device's shell), before it ever listens; the new server takes another port.
// adb hangs in what the connection asks of the device: whether the device went (after the
// server's end or an unanswered ping, adb's device listing hangs), or the pull of a file (an
// output the results viewer opens, the error log of a server that ended). The connection's
// handler returns at once, the test's events go on and nothing is told yet; the connection then
// goes, and with it that adb, without a box.
TEST_F(DeviceLifecycle, ADeviceCheckThatHangsHoldsNeitherTheWindowNorTheConnectionsEnd) {
    const QString adb = QString::fromLocal8Bit(qgetenv("SIM_ADB"));
    qputenv("SIM_ADB_FORWARD_OWNER", QByteArray::number(getpid()));
    const auto cleanUp = qScopeGuard([] {
        qunsetenv("SIM_ADB_HANG_MATCH");
        qunsetenv("SIM_ADB_FORWARD_OWNER");
    });
    enum class Failure { End, Ping, OutputOpened };
    struct Case {
        const char* name;
        const char* hang; // what the hanging run's arguments hold
        Failure failure;
    };
    const std::vector<Case> cases = {
        {"device check at the server's end", "devices", Failure::End},
        {"device check at an unanswered ping", "devices", Failure::Ping},
        {"pull of the error log at the server's end", "pull", Failure::End},
        {"pull of an output file", "pull", Failure::OutputOpened},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renewConnection(workbenchtest::OwnPortRangeStart(0));
        startServer();
        ASSERT_TRUE(mConnection->client().server().serverActive())
            << qPrintable(hooks.boxes.join("\n"));
        // The server's adb client; what adb did for the start is not looked at.
        std::size_t clients = workbenchtest::RunningChildrenOf(adb).size();
        QFile::remove(mAdbLog);
        qputenv("SIM_ADB_HANG_MATCH", c.hang);
        bool opened = false;
        switch (c.failure) {
        case Failure::End:
            mConnection->handleVNServerFinished(1, QProcess::NormalExit);
            break;
        case Failure::Ping:
            // The server's adb client ends as the device goes, and its end would ask adb as well:
            // it reports no more, and has ended before the ping, whose question alone is looked
            // at here.
            mConnection->client().server().releaseServerProcess(mConnection.get());
            unplug();
            ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] {
                return !mConnection->client().server().serverRunning() &&
                       !PingServerAt(mConnection->client().server().port(), 500);
            }));
            clients = workbenchtest::RunningChildrenOf(adb).size();
            mConnection->triggerSendPingToServer();
            break;
        case Failure::OutputOpened:
            mConnection->convertAndroidFileToLocal("/data/tmp/out.csv" + kSuffix.toStdString(),
                                                   [&opened](const QString&) { opened = true; });
            break;
        }
        bool fired = false;
        QTimer::singleShot(10, [&fired] { fired = true; });
        EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] {
            return fired && adbRuns().filter(c.hang).size() == 1 &&
                   workbenchtest::RunningChildrenOf(adb).size() > clients;
        })) << qPrintable(adbRuns().join("\n"));
        EXPECT_TRUE(hooks.boxes.isEmpty()) << qPrintable(hooks.boxes.join("\n"));

        mConnection.reset();
        EXPECT_TRUE(workbenchtest::ProcessEventsUntil(
            [&] { return workbenchtest::RunningChildrenOf(adb).empty(); }));
        EXPECT_TRUE(hooks.boxes.isEmpty()) << qPrintable(hooks.boxes.join("\n"));
        EXPECT_FALSE(opened);
        qunsetenv("SIM_ADB_HANG_MATCH");
        ASSERT_TRUE(writeText(mDevice + "/state", "device"));
        QFile::remove(mAdbLog);
    }
}

TEST_F(DeviceLifecycle, AServerGivenUpOnIsEndedByTheNextStartThoughItsPortIsTakenHere) {
    qputenv("SIM_ADB_FORWARD_OWNER", QByteArray::number(getpid()));
    setLateDeviceServer("5");
    wait.set(500);
    startServer();
    wait.set(60000);
    ASSERT_FALSE(mConnection->client().server().serverActive());
    ASSERT_EQ(hooks.boxes.size(), 1);
    const unsigned given = mConnection->client().server().port();
    EXPECT_TRUE(QFile::exists(ForwardClaimPath(given)));
    EXPECT_EQ(deviceServers().size(), 1);

    // A local tab's server takes the port the forward used.
    QProcess local;
    local.start(qgetenv("KIT_BIN_DIR") + "/VNServer64", {QString::number(given)});
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return PingServerAt(given, 500); }));
    const auto endLocal = qScopeGuard([&local, given] {
        AbortServerAt(given, 10000);
        local.waitForFinished();
    });
    setDeviceServer(qgetenv("KIT_BIN_DIR") + "/VNServer64");
    hooks = RecordingHooks();
    startServer();
    EXPECT_TRUE(hooks.boxes.isEmpty()) << qPrintable(hooks.boxes.join("\n"));
    ASSERT_TRUE(mConnection->client().server().serverActive());
    EXPECT_NE(mConnection->client().server().port(), given);
    EXPECT_FALSE(QFile::exists(ForwardClaimPath(given)));
    // The late server is gone before it ever listened: once its time to come up has passed,
    // only the new server runs on the device.
    QThread::sleep(5);
    EXPECT_EQ(deviceServers().size(), 1) << qPrintable(deviceServers().join("\n"));
    const unsigned late = hostPortOf(given);
    EXPECT_TRUE(late == 0 || !PingServerAt(late, 1000));
    closePanel();
    EXPECT_EQ(deviceServers(), QStringList());
    qunsetenv("SIM_ADB_FORWARD_OWNER");
}

// Another window's server (a process this panel did not start) takes the port between the check
// and this panel's server's bind, and this panel's server is slow to come up: the other server
// answers the panel's pings meanwhile. The panel does not take it for its own (its kernels and
// bindings would be another program's); its own server, which finds the port taken, ends, and the
// panel takes the next port without a box.
TEST_F(ServerLifecycle, AnotherServerAnsweringOnThePortWhileTheTabsStartsIsNotTaken) {
    const QString bin = mScratch.filePath("bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString other = mScratch.filePath("other.out");
    ASSERT_TRUE(writeText(bin + "/VNServer64",
                          "#!/bin/sh\n"
                          "if [ ! -e \"$OTHER_OUT\" ]; then\n"
                          "  ( \"$KIT_BIN_DIR/VNServer64\" \"$1\" >\"$OTHER_OUT\" 2>&1 & )\n"
                          "  while ! grep -q Starting \"$OTHER_OUT\"; do sleep 0.05; done\n"
                          "  sleep 2\n"
                          "fi\n"
                          "exec \"$KIT_BIN_DIR/VNServer64\" \"$@\"\n"));
    ASSERT_TRUE(QFile::setPermissions(bin + "/VNServer64",
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("OTHER_OUT", other.toLocal8Bit());
    qputenv("PATH", bin.toLocal8Bit() + ":" + mOldPath);
    const auto restore = qScopeGuard([&] { qunsetenv("OTHER_OUT"); });
    startServer();
    const unsigned taken = readText(other).section(' ', -1).trimmed().toUInt();
    ASSERT_GT(taken, 0u);
    const auto endOther = qScopeGuard([&] {
        AbortServerAt(taken, 10000);
        workbenchtest::ProcessEventsUntil([&] { return !PingServerAt(taken, 500); });
        QFile::remove(ServerErrorLogPath(taken));
    });
    EXPECT_TRUE(hooks.boxes.isEmpty()) << qPrintable(hooks.boxes.join("\n"));
    ASSERT_TRUE(mConnection->client().server().serverActive());
    EXPECT_NE(mConnection->client().server().port(), taken);
    QProcess* own = mConnection->client().server().serverProcess();
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(
        ListensOn(static_cast<pid_t>(own->processId()), mConnection->client().server().port()));
    abortServer();
    EXPECT_TRUE(hooks.boxes.isEmpty()) << qPrintable(hooks.boxes.join("\n"));
}

namespace {

// The processes this one started whose command line holds `word`.
std::vector<pid_t> childrenWith(const QByteArray& word) {
    return workbenchtest::ChildrenWhere([&word](const QString& folder) {
        QFile command(folder + "/cmdline");
        return command.open(QIODevice::ReadOnly) && command.readAll().contains(word);
    });
}

} // namespace

// A device's panel closed while adb hangs on the removal of its forward: the close returns at
// once, the server on the device is ended through its forward, and the test's own loop turns
// while adb hangs. Once that adb is gone, the end is over: the forward's claim goes with it.
TEST_F(DeviceLifecycle, AHangingForwardRemovalDoesNotHoldTheClose) {
    startServer();
    ASSERT_TRUE(mConnection->client().server().serverActive())
        << qPrintable(hooks.boxes.join("\n"));
    const unsigned port = mConnection->client().server().port();
    const auto client =
        static_cast<pid_t>(mConnection->client().server().serverProcess()->processId());
    ASSERT_EQ(deviceServers().size(), 1);
    qputenv("SIM_ADB_HANG_MATCH", "--remove");
    const auto unhang = qScopeGuard([] { qunsetenv("SIM_ADB_HANG_MATCH"); });

    mConnection.reset();
    EXPECT_GE(ServerInstance::endsUnderWay(), 1);
    // The removal hangs; the loop turns meanwhile, and the server has ended by then.
    std::vector<pid_t> hanging;
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] {
        hanging = childrenWith("--remove");
        return !hanging.empty();
    }));
    int turnsWhileItHangs = 0;
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] {
        if (!childrenWith("--remove").empty()) {
            ++turnsWhileItHangs;
        }
        return turnsWhileItHangs >= 3;
    }));
    EXPECT_GE(ServerInstance::endsUnderWay(), 1);
    qunsetenv("SIM_ADB_HANG_MATCH");
    EXPECT_EQ(deviceServers(), QStringList());
    EXPECT_NE(::kill(client, 0), 0);
    EXPECT_TRUE(QFile::exists(ForwardClaimPath(port)));
    // The adb that hangs is ended here, as a device that answers again would end it.
    for (const pid_t pid : hanging) {
        ::kill(pid, SIGKILL);
    }
    settleEnds();
    EXPECT_FALSE(QFile::exists(ForwardClaimPath(port)));
    EXPECT_TRUE(hooks.boxes.isEmpty()) << qPrintable(hooks.boxes.join("\n"));
}
