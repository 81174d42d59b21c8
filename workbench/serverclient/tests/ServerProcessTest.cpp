// The server process as the shared client core supervises it: the wait for a starting server to
// answer its ping (one ping, or pings until a limit or the process's end), what a start tells of a
// server that did not answer, the end of a server (time to end by itself, or killed at once), and
// the process object of a new start taking over the reports; the logs a start removes.
#include "serverclient/Messenger.h"
#include "serverclient/ServerClient.h"
#include "serverclient/ServerCommands.h"
#include "serverclient/ServerSignals.h"

#include "testing/EventsUntil.h"
#include "testing/PortRange.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using namespace Zavik::OpenCL::Tools;

namespace {

// A client of the core that waits for each exchange to end and records what its process
// object reports.
class CoreClient : public QObject, public ServerClient {
public:
    CoreClient() : mMessenger(newMessenger(0)) {}
    ~CoreClient() override { endServer(this, 0); }

    using ServerClient::awaitServerAnswer;
    using ServerClient::endServer;
    using ServerClient::exchangePing;
    using ServerClient::generateFreePortNumber;
    using ServerClient::kServerEndTimeoutMs;
    using ServerClient::kServerStartMs;
    using ServerClient::makeServerProcess;
    using ServerClient::pauseForServer;
    using ServerClient::retireServer;
    using ServerClient::serverRunning;
    using ServerClient::setPort;
    using ServerClient::setServerArguments;
    using ServerClient::StartOutcome;
    using ServerClient::startServer;
    using ServerClient::startServerProcess;
    using ServerClient::StartWait;
    using ServerClient::stopServerProcess;

    // Sends one ping to mPort and waits for its end; whether it was answered.
    bool ping() {
        mMessenger->changePort(port());
        return exchangePing(*mMessenger);
    }

    void handleVNServerFinished(int exitCode, QProcess::ExitStatus) { ends.push_back(exitCode); }
    void handleVNServerError(QProcess::ProcessError error) { errors.push_back(error); }

    std::vector<int> ends;
    std::vector<QProcess::ProcessError> errors;

private:
    void runExchange(Messenger& messenger, bool) override {
        messenger.sendCommandToServer();
        messenger.wait();
    }

    std::unique_ptr<Messenger> mMessenger;
};

// Blocks for `ms` while events are processed, as a client that repaints does.
void pauseWithEvents(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class ServerProcess : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mScratch.isValid());
        const QByteArray bin = qgetenv("KIT_BIN_DIR");
        ASSERT_FALSE(bin.isEmpty());
        mServer = QString::fromLocal8Bit(bin) + "/VNServer64";
        mGate = mScratch.filePath("gate");
        const uint32_t first = workbenchtest::OwnPortRangeStart(0) + 200;
        mClient.setPortRange(first, first + 200);
        mClient.setPort(mClient.generateFreePortNumber());
        ASSERT_NE(mClient.port(), 0u);
    }

    // Starts a shell that waits until the gate file exists and then runs `then`, with the
    // server's path as $1 and the port as $2.
    void startGated(const QString& then) {
        mClient.makeServerProcess(&mClient);
        mClient.setServerArguments({"-c", "while [ ! -e \"$0\" ]; do sleep 0.05; done; " + then,
                                    mGate, mServer, QString::number(mClient.port())});
        mClient.startServerProcess("/bin/sh", mScratch.filePath("output.txt"));
        ASSERT_TRUE(mClient.serverProcess()->waitForStarted());
    }
    void openGate() {
        QFile gate(mGate);
        ASSERT_TRUE(gate.open(QIODevice::WriteOnly));
    }

    QTemporaryDir mScratch;
    QString mServer;
    QString mGate;
    CoreClient mClient;
};

} // namespace

TEST_F(ServerProcess, AStartingServerIsPingedTheWayItsPanelWaits) {
    using StartWait = CoreClient::StartWait;
    const StartWait onePing{CoreClient::kServerStartMs, 0, 0};
    const StartWait untilLimit{CoreClient::kServerStartMs, 200, 60000};
    struct Case {
        const char* name;
        StartWait wait;
        // What the gated shell does once the first ping has gone unanswered.
        const char* then;
        bool answered;
    };
    const std::vector<Case> cases = {
        {"one ping only: a server that comes up after it counts as not answering", onePing,
         "exec \"$1\" \"$2\"", false},
        {"pings until the server that came up late answers", untilLimit, "exec \"$1\" \"$2\"",
         true},
        {"pings no longer once the process has ended", untilLimit, "exit 3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(mGate);
        mClient.setPort(mClient.generateFreePortNumber());
        startGated(c.then);
        std::vector<int> pauses;
        int pings = 0;
        int pingsAfterTheEnd = 0;
        const bool answered = mClient.awaitServerAnswer(
            c.wait,
            [&pauses](int ms) {
                pauses.push_back(ms);
                pauseWithEvents(ms);
            },
            [&] {
                if (!mClient.serverRunning()) {
                    ++pingsAfterTheEnd;
                }
                const bool ok = mClient.ping();
                // Nothing listens before the gate opens: the first ping is never answered.
                if (++pings == 1) {
                    EXPECT_FALSE(ok);
                    openGate();
                }
                return ok;
            });
        EXPECT_EQ(answered, c.answered);
        ASSERT_FALSE(pauses.empty());
        EXPECT_EQ(pauses.front(), c.wait.firstPauseMs);
        for (std::size_t i = 1; i < pauses.size(); ++i) {
            EXPECT_EQ(pauses[i], c.wait.retryMs);
        }
        EXPECT_EQ(pauses.size(), static_cast<std::size_t>(pings));
        if (c.wait.limitMs == 0) {
            EXPECT_EQ(pings, 1);
        } else {
            EXPECT_GE(pings, 2);
        }
        // The loop looks at the process before each pause: a ping may follow the pause in which
        // the process was seen to end, but no more.
        EXPECT_LE(pingsAfterTheEnd, 1);
        mClient.stopServerProcess(0);
    }
}

TEST_F(ServerProcess, AnEndingServerGetsItsGraceOrIsKilledAtOnce) {
    struct Case {
        const char* name;
        int graceMs;
        bool gateOpened;
        QProcess::ExitStatus status;
    };
    const std::vector<Case> cases = {
        {"the analysis panel's end: a server on its way out ends by itself",
         CoreClient::kServerEndTimeoutMs, true, QProcess::NormalExit},
        {"the debugger panel's end: killed at once, also on its way out", 0, true,
         QProcess::CrashExit},
        {"a server that does not end within its grace is killed", 300, false, QProcess::CrashExit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(mGate);
        // Once let through, the shell still takes a second: a kill at once always comes first.
        startGated("sleep 1; exit 4");
        if (c.gateOpened) {
            openGate();
        }
        QProcess* process = mClient.serverProcess();
        mClient.endServer(&mClient, c.graceMs);
        EXPECT_EQ(process->state(), QProcess::NotRunning);
        EXPECT_EQ(process->exitStatus(), c.status);
        if (c.status == QProcess::NormalExit) {
            EXPECT_EQ(process->exitCode(), 4);
        }
        QCoreApplication::processEvents();
        // The client is going: the end is not reported to it.
        EXPECT_TRUE(mClient.ends.empty());
    }
}

// A server whose client goes is not waited for: the client's end returns while the server is
// still on its way out (removing the dumps of a large analysis takes a while). The files it was
// to remove are removed for it once it has ended: by itself, or killed when its grace is over.
TEST_F(ServerProcess, ARetiredServerEndsWithoutBeingWaitedForAndItsFilesGo) {
    struct Case {
        const char* name;
        int graceMs;
        bool gateOpened; // the server ends by itself
    };
    const std::vector<Case> cases = {
        {"ends by itself within its grace", 60000, true},
        {"killed once its grace is over", 300, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(mGate);
        const QString left = mScratch.filePath("left_dump.csv");
        {
            QFile dump(left);
            ASSERT_TRUE(dump.open(QIODevice::WriteOnly));
        }
        startGated("exit 0");
        const auto pid = static_cast<pid_t>(mClient.serverProcess()->processId());
        mClient.retireServer(&mClient, c.graceMs, {left});
        EXPECT_EQ(mClient.serverProcess(), nullptr);
        // Still running, and still a child of this process.
        EXPECT_EQ(::kill(pid, 0), 0);
        EXPECT_TRUE(QFile::exists(left));
        if (c.gateOpened) {
            openGate();
        }
        EXPECT_TRUE(workbenchtest::ProcessEventsUntil(
            [&] { return !QFile::exists(left) && ::kill(pid, 0) != 0; }));
        // The client is going: the end is not reported to it.
        EXPECT_TRUE(mClient.ends.empty());
    }
}

// What a start tells of its server: one that answers runs on; one whose process ends first
// is named with its exit and what it said; one that never answers within the wait is ended,
// not left running. In neither failure does the end reach the client as well: the start
// tells of it.
TEST_F(ServerProcess, AStartEndsWhatDidNotAnswerAndTellsWhy) {
    using Outcome = CoreClient::StartOutcome;
    struct Case {
        const char* name;
        QStringList arguments; // of /bin/sh; $1 is the server, $2 its port
        Outcome outcome;
        QString failure;
        // Another program's server listens on the port from before the start.
        bool portServedByAnother = false;
    };
    const std::vector<Case> cases = {
        {"answers", {"-c", "exec \"$1\" \"$2\""}, Outcome::Answered, ""},
        {"ends at once",
         {"-c", "echo 'the cause' >&2; exit 3"},
         Outcome::Ended,
         "Vornak server could not start.\nVNServer64 failed with exit code 3: the cause"},
        // Named as a server that did not come up in time, with where and how long it was
        // waited for.
        {"never answers",
         {"-c", "exec sleep 60"},
         Outcome::Silent,
         "Vornak server did not come up in time.\nVNServer64 did not answer on port %port within "
         "3 s of its start, and was ended.\nPlease click \"Refresh Kernel(s)\" to start it "
         "again."},
        // A server prints why it cannot serve and logs it too ($3 is its log): said once.
        {"says why twice",
         {"-c", "echo 'Exception: the cause' | tee -a \"$3\" >&2; exit 1"},
         Outcome::Ended,
         "Vornak server could not start.\nVNServer64 failed with exit code 1: Exception: the "
         "cause"},
        // Its answers are not this server's: the start is no server of its own.
        {"another program's server answers on the port",
         {"-c", "exec sleep 60"},
         Outcome::Silent,
         "Vornak server did not come up in time.\nVNServer64 did not answer on port %port within "
         "3 s of its start, and was ended.\nPlease click \"Refresh Kernel(s)\" to start it "
         "again.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mClient.setPort(mClient.generateFreePortNumber());
        QProcess another;
        const auto endAnother = qScopeGuard([&] {
            if (another.state() != QProcess::NotRunning) {
                AbortServerAt(mClient.port(), 10000);
                another.waitForFinished(10000);
            }
            QFile::remove(ServerErrorLogPath(mClient.port()));
        });
        if (c.portServedByAnother) {
            another.setStandardOutputFile(QProcess::nullDevice());
            another.start(mServer, {QString::number(mClient.port())});
            ASSERT_TRUE(workbenchtest::ProcessEventsUntil(
                [&] { return PingServerAt(mClient.port(), 500); }, 30000));
        }
        mClient.makeServerProcess(&mClient);
        const QString log = ServerErrorLogPath(mClient.port());
        mClient.setServerArguments(QStringList{c.arguments}
                                   << "sh" << mServer << QString::number(mClient.port()) << log);
        QProcess* process = mClient.serverProcess();
        const CoreClient::StartWait wait{200, 100, 2000};
        const Outcome outcome = mClient.startServer(
            "/bin/sh", mScratch.filePath("output.txt"), wait,
            [this](int ms) { mClient.pauseForServer(ms); }, [this] { return mClient.ping(); });
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(
            mClient.startFailure().toStdString(),
            QString(c.failure).replace("%port", QString::number(mClient.port())).toStdString());
        if (outcome == Outcome::Answered) {
            EXPECT_TRUE(mClient.serverRunning());
            mClient.endServer(&mClient, 0);
        } else {
            // Let go of, and not running.
            EXPECT_EQ(mClient.serverProcess(), nullptr);
            EXPECT_EQ(process->state(), QProcess::NotRunning);
        }
        QCoreApplication::processEvents();
        EXPECT_TRUE(mClient.ends.empty());
        EXPECT_TRUE(mClient.errors.empty());
        QFile::remove(log);
    }
}

TEST_F(ServerProcess, TheProcessObjectOfANewStartTakesOverTheReports) {
    startGated("exit 5");
    QProcess* first = mClient.serverProcess();
    mClient.makeServerProcess(&mClient);
    QProcess* second = mClient.serverProcess();
    ASSERT_NE(first, second);
    // The earlier object stays with the client, but its end is no longer this server's.
    EXPECT_EQ(first->parent(), &mClient);
    openGate();
    ASSERT_TRUE(first->waitForFinished(10000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(mClient.ends.empty());

    mClient.setServerArguments({"-c", "exit 6"});
    mClient.startServerProcess("/bin/sh", mScratch.filePath("output.txt"));
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !mClient.ends.empty(); }));
    EXPECT_EQ(mClient.ends, std::vector<int>{6});

    mClient.makeServerProcess(&mClient);
    mClient.setServerArguments({});
    mClient.startServerProcess(mScratch.filePath("no-such-server"), QString());
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !mClient.errors.empty(); }));
    EXPECT_EQ(mClient.errors.front(), QProcess::FailedToStart);
}

// What a start removes of the server logs (RemoveLogsOfEndedServers): the logs nobody holds, and
// whatever the kit did not make at their names, never what a link there leads to; a log that a
// workbench holds stays, and so does one whose port a server still listens on (a workbench of an
// earlier build holds no lock on its server's log).
TEST(ServerLogs, AStartRemovesOnlyTheLogsOfEndedServers) {
    // Four ports that no process beside the test holds (tests of other processes may share this
    // range): a port found bound is passed over. The one a server listens on is bound and
    // listened on here at once; the others are left free, as the logs of ended servers' ports
    // are.
    uint32_t first = workbenchtest::OwnPortRangeStart(0) + 450;
    int listener = -1;
    const auto bindAt = [](uint32_t port) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    };
    for (;; first += 4) {
        ASSERT_LT(first, workbenchtest::OwnPortRangeStart(0) + 1000) << "no four free ports";
        std::vector<int> probes;
        for (uint32_t port = first; port < first + 4; ++port) {
            probes.push_back(bindAt(port));
        }
        const bool allFree = std::find(probes.begin(), probes.end(), -1) == probes.end();
        for (std::size_t i = 0; i < probes.size(); ++i) {
            if (probes[i] >= 0 && !(allFree && i == 2)) {
                close(probes[i]);
            }
        }
        if (allFree) {
            listener = probes[2];
            break;
        }
    }
    const auto unbind = qScopeGuard([listener] { close(listener); });
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString important = scratch.filePath("important.txt");
    QFile target(important);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("kept\n");
    target.close();
    const auto write = [](const QString& path) {
        QFile log(path);
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        log.write("Starting server on port\n");
    };
    // An ended server's log, a held one, one whose port is listened on, a planted link.
    write(ServerLogPath(first));
    const int held = ClaimServerLog(first + 1);
    ASSERT_GE(held, 0);
    write(ServerLogPath(first + 2));
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_TRUE(QFile::link(important, ServerLogPath(first + 3)));

    RemoveLogsOfEndedServers();
    EXPECT_FALSE(QFileInfo::exists(ServerLogPath(first)));
    EXPECT_TRUE(QFileInfo::exists(ServerLogPath(first + 1)));
    EXPECT_TRUE(QFileInfo::exists(ServerLogPath(first + 2)));
    EXPECT_FALSE(QFileInfo(ServerLogPath(first + 3)).isSymLink());
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), "kept\n");

    ReleaseServerLog(held, first + 1, true);
    QFile::remove(ServerLogPath(first + 2));
}
