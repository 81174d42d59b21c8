// The server process of a panel: the port choice, the start of the kit's VNServer64 with its
// first ping, a program call over the running server, the abort when the panel goes, the
// handling of the process's end, and the device commands run through a simulated adb.
#include "analysis/AnalyzerConnection.h"
#include "serverclient/ServerCommands.h"

#include "RecordingHooks.h"

#include "common/Paths.h"
#include "protocol/Frames.h"
#include "testing/EventsUntil.h"
#include "testing/PortRange.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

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
        AnalyzerConnection::mMaxAckTimeout = 60000;
        mOldPath = qgetenv("PATH");
        const QByteArray bin = qgetenv("KIT_BIN_DIR");
        ASSERT_FALSE(bin.isEmpty());
        qputenv("PATH", bin + ":" + mOldPath);
        mConnection = std::make_unique<AnalyzerConnection>(hooks);
        const uint32_t first = workbenchtest::OwnPortRangeStart(0);
        mConnection->setPortRange(first, first + 400);
    }
    void TearDown() override {
        mConnection.reset();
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
        mConnection->setAdbPath(QString::fromLocal8Bit(qgetenv("SIM_ADB")));
        ASSERT_FALSE(mConnection->adbPath().isEmpty());
    }
    QStringList adbRuns() const { return readText(mAdbLog).split('\n', Qt::SkipEmptyParts); }

    RecordingHooks hooks;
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FirstFreePort(c.listing, c.min, c.max), c.expected);
    }
}

TEST_F(ServerLifecycle, WithoutNetstatTheFirstPortIsTaken) {
    qputenv("PATH", mScratch.path().toUtf8());
    EXPECT_EQ(mConnection->generateFreePortNumber(), mConnection->minPort());
}

TEST_F(ServerLifecycle, StartsTheServerAnswersACallAndAbortsItWhenThePanelGoes) {
    mConnection->createKernelAnalyzer();
    ASSERT_TRUE(mConnection->serverActive()) << qPrintable(hooks.boxes.join("\n"));
    EXPECT_TRUE(hooks.boxes.isEmpty());
    const uint32_t port = mConnection->port();
    EXPECT_GE(port, mConnection->minPort());
    EXPECT_LT(port, mConnection->maxPort());
    EXPECT_EQ(mConnection->serverArguments(), QStringList{QString::number(port)});
    EXPECT_TRUE(mConnection->mServerProgram.endsWith("/VNServer64"));

    const QString logPath = mConnection->serverLogPath();
    EXPECT_EQ(logPath, tempDir() + "/VNLog" + QString::number(port) + ".txt");
    EXPECT_TRUE(logPath.contains("//VNLog"));
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] {
        return readText(logPath).startsWith("Starting server on port " + QString::number(port));
    })) << qPrintable(readText(logPath));

    // A program call: function 0 with its three arguments, then the kernel names.
    std::unique_ptr<Messenger> messenger(mConnection->makeMessenger());
    const std::string source = "__kernel void add(__global float* a) { a[0] += 1.0f; }";
    try {
        mConnection->call(*messenger, FUNC_updateKernelAnalyzer,
                          {TextPayload(source), U64Payload(2), TextPayload("")});
        const std::string reply = mConnection->resultText();
        EXPECT_EQ(reply.substr(0, 1), "&") << reply;
        mConnection->call(*messenger, FUNC_GetAllProgramKernels, {});
        EXPECT_EQ(mConnection->resultText(), "add");
    } catch (const std::string& failure) {
        ADD_FAILURE() << failure;
    }
    EXPECT_TRUE(hooks.boxes.isEmpty()) << qPrintable(hooks.boxes.join("\n"));

    // The server ends on the abort the panel's end sends; its error log and its output held
    // nothing but the abort and the starting line, and went with it.
    const QString errorLog = mConnection->errorLogPath();
    EXPECT_EQ(errorLog, tempDir() + "VNError" + QString::number(port) + ".log");
    QFile::remove(errorLog);
    const qint64 pid = mConnection->serverProcess()->processId();
    mConnection->abortServer();
    EXPECT_FALSE(QFileInfo::exists(errorLog)) << qPrintable(readText(errorLog));
    EXPECT_FALSE(QFileInfo::exists(logPath)) << qPrintable(readText(logPath));
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1);
    EXPECT_FALSE(mConnection->serverActive());
    EXPECT_TRUE(hooks.boxes.isEmpty());
}

TEST_F(ServerLifecycle, AServerKilledWhileIdleIsReportedLostOnceAndItsDumpsAreRemoved) {
    mConnection->createKernelAnalyzer();
    ASSERT_TRUE(mConnection->serverActive());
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
    mConnection->startPing();
    QProcess* process = mConnection->serverProcess();
    process->kill();
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return hooks.serverEnds > 0; }));
    EXPECT_FALSE(mConnection->serverActive());
    EXPECT_EQ(hooks.serverEnds, 1);
    // Nothing ran: the kernel is not blamed, and the lost server is reported once.
    EXPECT_EQ(hooks.boxes, QStringList{"Vornak Error|" + kLostConnection + "|none"});
    EXPECT_FALSE(mConnection->pingRunning());
    EXPECT_FALSE(QFile::exists(dump));
    EXPECT_FALSE(QFile::exists(other));
}

TEST_F(ServerLifecycle, TheNextPingAfterAServerDiedReportsTheLostConnection) {
    mConnection->createKernelAnalyzer();
    ASSERT_TRUE(mConnection->serverActive());
    const QString dump = tempDir() + "lifecycle_ping_4_1.csv";
    ASSERT_TRUE(writeText(dump, "1\n"));
    KernelAnalysisResults record;
    record.outputPaths = {{"a", dump.toStdString()}};
    mConnection->noteServerOutputs({record});
    // The server goes without the panel hearing of the process's end.
    QProcess* process = mConnection->serverProcess();
    QObject::disconnect(process, nullptr, mConnection.get(), nullptr);
    process->kill();
    process->waitForFinished(10000);
    mConnection->triggerSendPingToServer();
    EXPECT_EQ(hooks.boxes, QStringList{"Vornak Error|" + kLostConnection + "|none"});
    EXPECT_FALSE(mConnection->serverActive());
    EXPECT_FALSE(mConnection->pingRunning());
    EXPECT_EQ(mConnection->serverProcess(), nullptr);
    EXPECT_FALSE(QFile::exists(dump));
}

TEST_F(ServerLifecycle, StartFailuresLeaveThePanelWithoutServer) {
    {
        SCOPED_TRACE("no free port");
        mConnection->setPortRange(mConnection->minPort(), mConnection->minPort());
        mConnection->createKernelAnalyzer();
        EXPECT_EQ(hooks.boxes, QStringList{"Error!|Failed to generate port number.|parent"});
        EXPECT_EQ(mConnection->serverProcess(), nullptr);
        mConnection->setPortRange(mConnection->minPort(), mConnection->minPort() + 400);
    }
    {
        SCOPED_TRACE("no server program");
        hooks.boxes.clear();
        qputenv("PATH", mOldPath);
        mConnection->createKernelAnalyzer();
        EXPECT_TRUE(mConnection->mServerProgram.isEmpty());
        EXPECT_TRUE(hooks.boxes.contains("Error!|Vornak server could not start.|parent"))
            << qPrintable(hooks.boxes.join("\n"));
        EXPECT_TRUE(hooks.boxes.contains("Error!|" + kLostConnection + "|parent"))
            << qPrintable(hooks.boxes.join("\n"));
        EXPECT_FALSE(mConnection->serverActive());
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
          "start again.\"|parent"},
         {}},
        {"exit code 0", 0, "ignored", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hooks = RecordingHooks();
        QFile::remove(log);
        if (!c.logText.isEmpty()) {
            ASSERT_TRUE(writeText(log, c.logText));
        }
        mConnection->adoptServer(47);
        mConnection->handleVNServerFinished(c.exitCode, QProcess::NormalExit);
        EXPECT_EQ(hooks.boxes, c.boxes);
        EXPECT_EQ(hooks.errorLogs, c.logs);
        EXPECT_FALSE(mConnection->serverActive());
        EXPECT_EQ(hooks.serverEnds, 1);
    }
    QFile::remove(log);
}

TEST_F(ServerLifecycle, RemoteStartForwardsThePortBeforeStartingTheDeviceServer) {
    useSimulatedAdb();
    mConnection->setDevice(true, "emu-1");
    mConnection->createKernelAnalyzer();
    const QString port = QString::number(mConnection->port());
    // The simulated device runs no server: the first ping finds nobody.
    EXPECT_TRUE(hooks.boxes.contains("Error!|" + kLostConnection + "|parent"));
    EXPECT_FALSE(mConnection->serverActive());
    EXPECT_EQ(mConnection->mServerSerial, "emu-1");
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil(
        [&] { return mConnection->serverProcess()->state() == QProcess::NotRunning; }));
    // The device's server ended: its forward goes with it.
    // The forwards a killed workbench left are looked for first.
    EXPECT_EQ(adbRuns(),
              (QStringList{"forward\t--list", "-s\temu-1\tforward\ttcp:" + port + "\ttcp:" + port,
                           "-s\temu-1\tshell\t/data/zavik/OpenCL/tools/VNServer32\t" + port,
                           "-s\temu-1\tforward\t--remove\ttcp:" + port}));
}

TEST_F(ServerLifecycle, RemoteExitFetchesTheErrorLogFromTheDevice) {
    useSimulatedAdb();
    mConnection->setDevice(true, mConnection->deviceSerial());
    mConnection->mServerSerial = "emu-1";
    mConnection->adoptServer(48);
    const QString log = mConnection->errorLogPath();
    // The simulated pull copies nothing: the local file stands for the fetched one.
    ASSERT_TRUE(writeText(log, "no device memory"));
    mConnection->handleVNServerFinished(2, QProcess::NormalExit);
    EXPECT_EQ(adbRuns(), QStringList{"-s\temu-1\tpull\t/data/tmp/VNError48.log\t" + log});
    EXPECT_EQ(hooks.errorLogs, QStringList{"Vornak server exited with error: no device memory"});
    // The fetched copy has been read and is not kept.
    EXPECT_FALSE(QFile::exists(log));

    // A failed pull never shows the stale local copy.
    ASSERT_TRUE(writeText(log, "no device memory"));
    hooks = RecordingHooks();
    qputenv("SIM_ADB_EXIT", "1");
    mConnection->handleVNServerFinished(2, QProcess::NormalExit);
    EXPECT_TRUE(hooks.errorLogs.isEmpty());
    EXPECT_EQ(hooks.boxes,
              (QStringList{"Warning!|Failed to get output file VNError48.log from Android device "
                           "emu-1|parent",
                           "Error!|Vornak server exited with unknown error.\nPlease click "
                           "\"Refresh Kernel(s) and start again.\"|parent"}));
    QFile::remove(log);
}

TEST_F(ServerLifecycle, OutputFilesAreFetchedIntoTheTemporaryDirectory) {
    useSimulatedAdb();
    mConnection->mServerSerial = "emu-1";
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
    const std::vector<Case> cases = {
        {"fetched",
         marked,
         false,
         temp + "out.csv",
         {},
         {"-s\temu-1\tpull\t/data/tmp/out.csv\t" + QString::fromStdString(temp) + "out.csv"}},
        {"pull fails",
         marked,
         true,
         marked,
         {"Warning!|Failed to get output file out.csv from Android device emu-1|parent"},
         {"-s\temu-1\tpull\t/data/tmp/out.csv\t" + QString::fromStdString(temp) + "out.csv"}},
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
        std::string path = c.path;
        mConnection->convertAndroidFileToLocal(path);
        EXPECT_EQ(path, c.expected);
        EXPECT_EQ(hooks.boxes, c.boxes);
        EXPECT_EQ(adbRuns(), c.runs);
    }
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
        mConnection->setDevice(mConnection->remoteDevice(), c.serial);
        EXPECT_EQ(mConnection->checkRemoteDeviceIsOnline(), c.online);
    }
    qputenv("SIM_ADB_EXIT", "1");
    mConnection->setDevice(mConnection->remoteDevice(), "emu-1");
    EXPECT_FALSE(mConnection->checkRemoteDeviceIsOnline());
}

TEST_F(ServerLifecycle, OnlyForwardsOfEndedWorkbenchesInTheRangeAreRemovedAsStale) {
    ASSERT_TRUE(mScratch.isValid());
    const QString device = mScratch.filePath("device");
    ASSERT_TRUE(QDir().mkpath(device));
    qputenv("SIM_ADB_DEVICE", device.toLocal8Bit());
    const QString adb = QString::fromLocal8Bit(qgetenv("SIM_ADB"));
    const QString serial = "emulator-5554";
    const unsigned first = mConnection->minPort();
    struct Case {
        const char* name;
        unsigned port;
        // Whether a claim file is left, and whether this process still holds its lock.
        bool claimFile;
        bool held;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"claimed by a running workbench", first, true, true, true},
        {"claimed by a workbench that ended", first + 1, true, false, false},
        {"made by no workbench of this user", first + 2, false, false, true},
        {"ended workbench, port outside the range", first + 10, true, false, true},
    };
    std::vector<int> held;
    for (const Case& c : cases) {
        const int claim = c.claimFile ? ClaimForward(c.port) : -1;
        ASSERT_EQ(claim >= 0, c.claimFile) << c.name;
        AddServerForward(adb, serial, c.port, 10000);
        if (c.held) {
            held.push_back(claim);
        } else if (claim >= 0) {
            // Closed without removing the file: what a killed workbench leaves.
            ::close(claim);
        }
    }
    RemoveStaleForwards(adb, first, first + 10);
    const QString listing = readText(device + "/forwards");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString tcp = "tcp:" + QString::number(c.port);
        EXPECT_EQ(listing.contains(tcp + " " + tcp), c.kept) << qPrintable(listing);
        EXPECT_EQ(QFile::exists(ForwardClaimPath(c.port)), c.claimFile && c.kept);
        RemoveServerForward(adb, serial, c.port);
    }
    for (const int claim : held) {
        ReleaseForwardClaim(claim, first);
    }
    QFile::remove(ForwardClaimPath(first + 10));
    qunsetenv("SIM_ADB_DEVICE");
}
