// The server process as the shared client core supervises it: the wait for a starting server to
// answer its ping (one ping, or pings until a limit or the process's end), what a start tells of a
// server that did not answer, the end of a server (time to end by itself, or killed at once), and
// the process object of a new start taking over the reports; the logs a start removes.
#include "serverclient/Messenger.h"
#include "serverclient/ServerClient.h"
#include "serverclient/ServerCommands.h"
#include "serverclient/ServerSignals.h"
#include "serverclient/StartQueue.h"

#include "testing/EventsUntil.h"
#include "testing/PortRange.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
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
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

using namespace Zavik::OpenCL::Tools;

namespace {

// The owner of a client of the core, which records what its process object reports.
class CoreClient : public QObject, public ServerClient::Owner {
public:
    ~CoreClient() override { core.server().endServer(this, 0); }

    void handleVNServerFinished(int exitCode, QProcess::ExitStatus) { ends.push_back(exitCode); }
    void handleVNServerError(QProcess::ProcessError error) { errors.push_back(error); }

    ServerClient core{*this};
    std::vector<int> ends;
    std::vector<QProcess::ProcessError> errors;

private:
    void runExchange(Messenger& messenger) override { messenger.sendCommandToServer(); }
};

class ServerProcess : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(mScratch.isValid());
        const QByteArray bin = qgetenv("KIT_BIN_DIR");
        ASSERT_FALSE(bin.isEmpty());
        mServer = QString::fromLocal8Bit(bin) + "/VNServer64";
        mGate = mScratch.filePath("gate");
        const uint32_t first = workbenchtest::OwnPortRangeStart(0) + 200;
        mClient.core.server().setPortRange(first, first + 200);
        mClient.core.server().setPort(mClient.core.server().generateFreePortNumber());
        ASSERT_NE(mClient.core.server().port(), 0u);
    }

    // Starts a shell that waits until the gate file exists and then runs `then`, with the
    // server's path as $1 and the port as $2.
    void startGated(const QString& then) {
        mClient.core.server().makeServerProcess(&mClient);
        mClient.core.server().setServerArguments(
            {"-c", "while [ ! -e \"$0\" ]; do sleep 0.05; done; " + then, mGate, mServer,
             QString::number(mClient.core.server().port())});
        mClient.core.server().startServerProcess("/bin/sh", mScratch.filePath("output.txt"));
        ASSERT_TRUE(mClient.core.server().serverProcess()->waitForStarted());
    }
    void openGate() {
        QFile gate(mGate);
        ASSERT_TRUE(gate.open(QIODevice::WriteOnly));
    }
    // Starts `arguments` of /bin/sh as the server in the process object made last, and
    // processes events until the start is over: its outcome. `ticks` counts a timer of the
    // test's own that fired meanwhile.
    ServerInstance::StartOutcome startAndWait(const QStringList& arguments,
                                              const ServerInstance::StartWait& wait,
                                              int* ticks = nullptr) {
        mClient.core.server().setServerArguments(arguments);
        std::optional<ServerInstance::StartOutcome> outcome;
        QTimer tick;
        int fired = 0;
        QObject::connect(&tick, &QTimer::timeout, [&fired] { ++fired; });
        tick.start(10);
        mClient.core.server().startServer(
            "/bin/sh", mScratch.filePath("output.txt"), wait,
            [&outcome](ServerInstance::StartOutcome o) { outcome = o; });
        // Told from an event, never from within the call.
        EXPECT_FALSE(outcome.has_value());
        EXPECT_TRUE(workbenchtest::ProcessEventsUntil([&] { return outcome.has_value(); }));
        if (ticks != nullptr) {
            *ticks = fired;
        }
        return outcome.value_or(ServerInstance::StartOutcome::NoPort);
    }

    QTemporaryDir mScratch;
    QString mServer;
    QString mGate;
    CoreClient mClient;
};

} // namespace

TEST_F(ServerProcess, AStartingServerIsPingedTheWayItsPanelWaits) {
    using StartWait = ServerInstance::StartWait;
    using Outcome = ServerInstance::StartOutcome;
    const StartWait onePing{200, 0, 0};
    const StartWait untilLimit{200, 100, 60000};
    struct Case {
        const char* name;
        StartWait wait;
        // What the shell does once the gate opens; whether the test opens it as the start begins.
        const char* then;
        bool gateOpened;
        Outcome outcome;
    };
    const std::vector<Case> cases = {
        {"one ping only: a server not up by then counts as not answering", onePing,
         "exec \"$1\" \"$2\"", false, Outcome::Silent},
        {"pings until the server, up whenever it comes, answers", untilLimit, "exec \"$1\" \"$2\"",
         true, Outcome::Answered},
        {"pings no longer once the process has ended", untilLimit, "exit 3", true, Outcome::Ended},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(mGate);
        mClient.core.server().setPort(mClient.core.server().generateFreePortNumber());
        if (c.gateOpened) {
            openGate();
        }
        const QStringList arguments = {
            "-c", "while [ ! -e \"$0\" ]; do sleep 0.05; done; " + QString(c.then), mGate, mServer,
            QString::number(mClient.core.server().port())};
        mClient.core.server().makeServerProcess(&mClient);
        EXPECT_EQ(startAndWait(arguments, c.wait), c.outcome);
        EXPECT_EQ(mClient.core.server().serverRunning(), c.outcome == Outcome::Answered);
        mClient.core.server().endServer(&mClient, 0);
        QCoreApplication::processEvents();
        EXPECT_TRUE(mClient.ends.empty());
    }
}

// The end returns at once in every case: the server's end is seen as an event of the test's own
// loop, and its process object goes with it.
TEST_F(ServerProcess, AnEndingServerGetsItsGraceOrIsKilledAtOnce) {
    struct Case {
        const char* name;
        int graceMs;
        bool gateOpened;
        bool endsByItself;
    };
    const std::vector<Case> cases = {
        {"the analysis panel's end: a server on its way out ends by itself",
         ServerInstance::kServerEndTimeoutMs, true, true},
        {"the debugger panel's end: killed at once, also on its way out", 0, true, false},
        {"a server that does not end within its grace is killed", 300, false, false},
    };
    const QString mark = mScratch.filePath("ended-by-itself");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(mGate);
        QFile::remove(mark);
        // Once let through, the shell still takes a second: a kill at once always comes first.
        startGated("sleep 1; : > '" + mark + "'; exit 4");
        if (c.gateOpened) {
            openGate();
        }
        const QPointer<QProcess> process(mClient.core.server().serverProcess());
        const auto pid = static_cast<pid_t>(process->processId());
        mClient.core.server().endServer(&mClient, c.graceMs);
        EXPECT_EQ(mClient.core.server().serverProcess(), nullptr);
        ASSERT_TRUE(workbenchtest::ProcessEventsUntil(
            [&] { return process == nullptr && ServerInstance::endsUnderWay() == 0; }));
        EXPECT_NE(::kill(pid, 0), 0);
        EXPECT_EQ(QFile::exists(mark), c.endsByItself);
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
        const auto pid = static_cast<pid_t>(mClient.core.server().serverProcess()->processId());
        mClient.core.server().retireServer(&mClient, c.graceMs, {left});
        EXPECT_EQ(mClient.core.server().serverProcess(), nullptr);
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
    using Outcome = ServerInstance::StartOutcome;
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
        mClient.core.server().setPort(mClient.core.server().generateFreePortNumber());
        QProcess another;
        const auto endAnother = qScopeGuard([&] {
            if (another.state() != QProcess::NotRunning) {
                AbortServerAt(mClient.core.server().port(), 10000);
                another.waitForFinished(10000);
            }
            QFile::remove(ServerErrorLogPath(mClient.core.server().port()));
        });
        if (c.portServedByAnother) {
            another.setStandardOutputFile(QProcess::nullDevice());
            another.start(mServer, {QString::number(mClient.core.server().port())});
            ASSERT_TRUE(workbenchtest::ProcessEventsUntil(
                [&] { return PingServerAt(mClient.core.server().port(), 500); }, 30000));
        }
        mClient.core.server().makeServerProcess(&mClient);
        const QString log = ServerErrorLogPath(mClient.core.server().port());
        mClient.core.server().setServerArguments(
            QStringList{c.arguments} << "sh" << mServer
                                     << QString::number(mClient.core.server().port()) << log);
        QProcess* process = mClient.core.server().serverProcess();
        const QPointer<QProcess> watched(process);
        const ServerInstance::StartWait wait{200, 100, 2000};
        int ticks = 0;
        const Outcome outcome = startAndWait(mClient.core.server().serverArguments(), wait, &ticks);
        EXPECT_EQ(outcome, c.outcome);
        if (outcome == Outcome::Silent) {
            // The test's own timer went on firing while the start waited seconds for its server.
            EXPECT_GT(ticks, 0);
        }
        EXPECT_EQ(mClient.core.server().startFailure().toStdString(),
                  QString(c.failure)
                      .replace("%port", QString::number(mClient.core.server().port()))
                      .toStdString());
        if (outcome == Outcome::Answered) {
            EXPECT_TRUE(mClient.core.server().serverRunning());
            mClient.core.server().endServer(&mClient, 0);
        } else {
            // Let go of, and ended: killed without a wait, its end seen when it comes.
            EXPECT_EQ(mClient.core.server().serverProcess(), nullptr);
            EXPECT_TRUE(workbenchtest::ProcessEventsUntil(
                [&] { return watched == nullptr || watched->state() == QProcess::NotRunning; }));
        }
        QCoreApplication::processEvents();
        EXPECT_TRUE(mClient.ends.empty());
        EXPECT_TRUE(mClient.errors.empty());
        QFile::remove(log);
    }
}

TEST_F(ServerProcess, TheProcessObjectOfANewStartTakesOverTheReports) {
    startGated("exit 5");
    QProcess* first = mClient.core.server().serverProcess();
    mClient.core.server().makeServerProcess(&mClient);
    QProcess* second = mClient.core.server().serverProcess();
    ASSERT_NE(first, second);
    // The earlier object stays with the client, but its end is no longer this server's.
    EXPECT_EQ(first->parent(), &mClient);
    openGate();
    ASSERT_TRUE(first->waitForFinished(10000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(mClient.ends.empty());

    mClient.core.server().setServerArguments({"-c", "exit 6"});
    mClient.core.server().startServerProcess("/bin/sh", mScratch.filePath("output.txt"));
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] { return !mClient.ends.empty(); }));
    EXPECT_EQ(mClient.ends, std::vector<int>{6});

    mClient.core.server().makeServerProcess(&mClient);
    mClient.core.server().setServerArguments({});
    mClient.core.server().startServerProcess(mScratch.filePath("no-such-server"), QString());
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

// Many clients asked to start their servers at once (a session's tabs): never more starts under
// way than the places, the others let in as places free, and every client's server up once its
// own start is over.
TEST(StartPlaces, StartsAskedAtOnceGoSideBySideUpToTheLimit) {
    using Outcome = ServerInstance::StartOutcome;
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", qgetenv("KIT_BIN_DIR") + ":" + oldPath);
    const auto restore = qScopeGuard([&] {
        qputenv("PATH", oldPath);
        StartPlace::setStartLimit(0);
    });
    EXPECT_GE(StartPlace::startLimit(), 1);
    constexpr int kLimit = 2;
    constexpr int kClients = 5;
    StartPlace::setStartLimit(kLimit);
    const uint32_t first = workbenchtest::OwnPortRangeStart(0) + 20;
    std::vector<std::unique_ptr<CoreClient>> clients;
    std::vector<std::optional<Outcome>> outcomes(kClients);
    std::vector<bool> begun(kClients, false);
    int underWay = 0;
    int mostAtOnce = 0;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<CoreClient>());
        CoreClient& client = *clients.back();
        client.core.server().setPortRange(first, first + 150);
        ServerInstance::ServerStart how;
        how.wait = {200, 100, 60000};
        // A start's first port is chosen once it has its place.
        how.portChosen = [&, i](uint32_t) {
            if (!begun[i]) {
                begun[i] = true;
                mostAtOnce = std::max(mostAtOnce, ++underWay);
                EXPECT_LE(StartPlace::startsUnderWay(), kLimit);
            }
        };
        client.core.server().startOnFreePort(&client, how, [&, i](Outcome outcome) {
            outcomes[i] = outcome;
            --underWay;
        });
        EXPECT_TRUE(client.core.server().serverStarting());
    }
    EXPECT_EQ(StartPlace::startsUnderWay() + StartPlace::startsWaiting(), kClients);
    ASSERT_TRUE(workbenchtest::ProcessEventsUntil([&] {
        return std::all_of(outcomes.begin(), outcomes.end(),
                           [](const std::optional<Outcome>& o) { return o.has_value(); });
    }));
    EXPECT_EQ(mostAtOnce, kLimit);
    std::set<uint32_t> ports;
    for (int i = 0; i < kClients; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outcomes[i], Outcome::Answered)
            << clients[i]->core.server().startFailure().toStdString();
        EXPECT_TRUE(clients[i]->core.server().serverActive());
        EXPECT_FALSE(clients[i]->core.server().serverStarting());
        EXPECT_TRUE(PingServerAt(clients[i]->core.server().port(), 5000));
        ports.insert(clients[i]->core.server().port());
    }
    EXPECT_EQ(ports.size(), static_cast<std::size_t>(kClients));
    EXPECT_EQ(StartPlace::startsUnderWay(), 0);
    EXPECT_EQ(StartPlace::startsWaiting(), 0);
}

// A start given up (its client closed while it waits for a place or for its server) tells
// nothing, ends what it started and gives its place to the next.
TEST(StartPlaces, ACancelledStartEndsItsServerAndTellsNothing) {
    using Outcome = ServerInstance::StartOutcome;
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", qgetenv("KIT_BIN_DIR") + ":" + oldPath);
    const auto restore = qScopeGuard([&] {
        qputenv("PATH", oldPath);
        StartPlace::setStartLimit(0);
    });
    StartPlace::setStartLimit(1);
    const uint32_t first = workbenchtest::OwnPortRangeStart(0) + 170;
    ServerInstance::ServerStart how;
    how.wait = {200, 100, 60000};
    int told = 0;
    QPointer<QProcess> started;
    auto waiting = std::make_unique<CoreClient>();
    {
        CoreClient starting;
        starting.core.server().setPortRange(first, first + 15);
        waiting->core.server().setPortRange(first, first + 15);
        starting.core.server().startOnFreePort(&starting, how, [&](Outcome) { ++told; });
        waiting->core.server().startOnFreePort(waiting.get(), how, [&](Outcome) { ++told; });
        EXPECT_EQ(StartPlace::startsWaiting(), 1);
        // The first start's server runs and has not answered yet.
        ASSERT_TRUE(workbenchtest::ProcessEventsUntil(
            [&] { return starting.core.server().serverRunning(); }));
        started = starting.core.server().serverProcess();
        // The client goes while it waits for its server.
    }
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil(
        [&] { return started == nullptr || started->state() == QProcess::NotRunning; }));
    // The one that waited for a place has it now, and goes while it starts.
    ASSERT_TRUE(
        workbenchtest::ProcessEventsUntil([&] { return waiting->core.server().serverRunning(); }));
    started = waiting->core.server().serverProcess();
    waiting->core.server().cancelStart();
    EXPECT_FALSE(waiting->core.server().serverStarting());
    EXPECT_FALSE(waiting->core.server().serverActive());
    EXPECT_TRUE(workbenchtest::ProcessEventsUntil(
        [&] { return started == nullptr || started->state() == QProcess::NotRunning; }));
    waiting.reset();
    // Nothing of either start was told, and no place is held.
    QCoreApplication::processEvents();
    EXPECT_EQ(told, 0);
    EXPECT_EQ(StartPlace::startsUnderWay(), 0);
    EXPECT_EQ(StartPlace::startsWaiting(), 0);
}

// The workbench's end finishes every end of a server still under way: a server that ignores the
// stop signal its workbench's end sends it, handed over with its grace, is killed once what is
// left of that grace is over, and the files it left are removed. The test runs its own binary
// with this case alone, which hands such a server over and ends at once.
TEST(ServerEnds, TheApplicationsEndLeavesNoServerBehind) {
    const QByteArray childScratch = qgetenv("KIT_SERVER_END_CHILD");
    if (!childScratch.isEmpty()) {
        const QString dir = QString::fromLocal8Bit(childScratch);
        auto* client = new CoreClient();
        client->core.server().makeServerProcess(client);
        client->core.server().setServerArguments(
            {"-c", "trap '' TERM; : > \"$0\"; while :; do sleep 0.1; done", dir + "/started"});
        client->core.server().startServerProcess("/bin/sh", QProcess::nullDevice());
        ASSERT_TRUE(client->core.server().serverProcess()->waitForStarted());
        ASSERT_TRUE(
            workbenchtest::ProcessEventsUntil([&] { return QFile::exists(dir + "/started"); }));
        std::printf("server pid %lld\n",
                    static_cast<long long>(client->core.server().serverProcess()->processId()));
        std::fflush(stdout);
        client->core.server().retireServer(client, 1000, {dir + "/left_dump.csv"});
        delete client;
        EXPECT_EQ(ServerInstance::endsUnderWay(), 1);
        return;
    }
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    {
        QFile dump(scratch.filePath("left_dump.csv"));
        ASSERT_TRUE(dump.open(QIODevice::WriteOnly));
    }
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KIT_SERVER_END_CHILD", scratch.path());
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=ServerEnds.TheApplicationsEndLeavesNoServerBehind"});
    ASSERT_TRUE(child.waitForFinished(120000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    const QByteArray output = child.readAllStandardOutput();
    pid_t pid = 0;
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith("server pid ")) {
            pid = static_cast<pid_t>(line.mid(11).toLongLong());
        }
    }
    ASSERT_GT(pid, 0) << output.toStdString();
    const bool gone = ::kill(pid, 0) != 0;
    if (!gone) {
        ::kill(pid, SIGKILL);
    }
    EXPECT_TRUE(gone);
    EXPECT_FALSE(QFile::exists(scratch.filePath("left_dump.csv")));
}
