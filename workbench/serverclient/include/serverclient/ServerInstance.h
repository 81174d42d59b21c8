// ServerInstance.h - the server process a client talks to: its port and the range it is chosen
// from, its start on a free port with its output in the server log, the wait until it answers a
// ping, the adb forward to a server on a device, and its ends, which outlive the client. Where it
// runs it reads from the client's DeviceLink; the start's pings go on the client's buffers, as
// `pings` says.
#pragma once

#include "serverclient/DeviceLink.h"
#include "serverclient/Messenger.h"
#include "serverclient/PortClaims.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace Zavik::OpenCL::Tools {

class ServerInstance {
public:
    // How a start pings the server it waits for: `exchange` builds the ping message and returns a
    // connection for it to `port` (whose thread owns the buffers it reads and writes until it has
    // ended), and `answered` says, once that thread has ended, whether the server answered.
    struct StartPings {
        std::function<std::unique_ptr<Messenger>(unsigned int port)> exchange;
        std::function<bool()> answered;
    };
    // `device` must outlive it.
    ServerInstance(const DeviceLink& device, StartPings pings);
    // A start under way is cancelled; a server given up on that may have come up since is asked
    // to end (off the window's thread): no server of this workbench stays.
    ~ServerInstance();
    ServerInstance(const ServerInstance&) = delete;
    ServerInstance& operator=(const ServerInstance&) = delete;

    // The process of the latest start (null before the first).
    QProcess* serverProcess() const { return mServerProcess; }

    // The server: whether it counts as active, its arguments up to and with the port, its port
    // and the range the port is chosen from (maxPort() not included). Where it runs is the
    // client's device().
    bool serverActive() const { return mServerActive; }
    // Whether a start is under way (waiting for its place or for its server).
    bool serverStarting() const { return mStart != nullptr; }
    // How many ends of servers handed over (retireServer and the other ends) are still under way,
    // in the whole workbench.
    static int endsUnderWay();
    // The start under way ends without telling anything: its place goes to the next start, and
    // a server it started is ended (endServerLater).
    void cancelStart();
    // Why the latest start gave no server: "Vornak server could not start." and the cause, from
    // the process's exit and what it and the server's error log said (on a device: adb's and
    // the device's texts, the log fetched from the device), when its process ended before its
    // server answered; "Vornak server did not come up in time." and where it was waited for how
    // long, when it still ran without answering; empty after a start that did neither.
    const QString& startFailure() const { return mStartFailure; }
    // The program of the latest start (empty when there is no server program beside the
    // workbench), and its arguments.
    const QString& serverProgram() const { return mServerProgram; }
    const QStringList& serverArguments() const { return mServerArguments; }
    uint32_t port() const { return mPort; }
    uint32_t minPort() const { return mMinPort; }
    uint32_t maxPort() const { return mMaxPort; }
    // The next server's port is one of [minPort, maxPort).
    void setPortRange(uint32_t minPort, uint32_t maxPort);

    // The first port of [minPort(), maxPort()) that no socket of this machine uses; 0 when none.
    unsigned int generateFreePortNumber();
    // Where the error log of the latest server started on this machine began: what lies before
    // was written by an earlier server on the same port (0 once the log was written anew).
    qint64 serverLogStart() const;

    void setServerActive(bool active) { mServerActive = active; }
    void setPort(uint32_t port) { mPort = port; }
    void setServerArguments(const QStringList& arguments) { mServerArguments = arguments; }
    // The program that runs a server here or on the device (serverProgram()), mServerArguments
    // set to its arguments up to the port.
    QString makeServerCommand();

    // How a client waits for the server it started to answer: a first pause while the process
    // comes up, then pings, again every `retryMs` while the process runs and until `limitMs`
    // after the first pause have passed (0: one ping only). Nothing of it blocks the window's
    // thread: the pauses are timers, each ping runs on a connection of its own and its end comes
    // as an event, and a process that ends meanwhile ends the wait at once.
    struct StartWait {
        int firstPauseMs = 0;
        int retryMs = 0;
        int limitMs = 0;
    };
    // How long a server process is waited for once it has been killed; the analysis panel also
    // gives an aborted server this long to end by itself.
    static constexpr int kServerEndTimeoutMs = 10000;
    // Both clients give a server this long to come up before its first ping.
    static constexpr int kServerStartMs = 1000;
    // How long a server on a device that is asked to end through its forward is given to close
    // the abort's connection, and then to end.
    static constexpr int kServerAbortWaitMs = 3000;

    // A new process object for the next server, child of `client`, whose end and failures reach
    // the client's handleVNServerFinished and handleVNServerError, but while a start waits for
    // the server (startServer tells of those itself). The object of an earlier start stays the
    // client's child but no longer reports to it.
    template <typename Client> void makeServerProcess(Client* client) {
        releaseServerProcess(client);
        mServerProcess = new QProcess(client);
        QObject::connect(mServerProcess, &QProcess::finished, client,
                         [this, client](int exitCode, QProcess::ExitStatus status) {
                             if (!mServerStarting) {
                                 client->handleVNServerFinished(exitCode, status);
                             }
                         });
        QObject::connect(mServerProcess, &QProcess::errorOccurred, client,
                         [this, client](QProcess::ProcessError error) {
                             if (!mServerStarting) {
                                 client->handleVNServerError(error);
                             }
                         });
    }
    // Starts `program` with the server arguments in the process object, its standard output
    // written anew into `outputPath`.
    void startServerProcess(const QString& program, const QString& outputPath);
    // What became of a start (startServer, startOnFreePort): the server answered; its process
    // ended before it answered (startFailure() says why); or it still ran without answering when
    // the wait was over, and was ended then. A start on a free port may also find no free port,
    // or no server log where the client needs one (startFailure() says why), and start nothing.
    enum class StartOutcome { Answered, Ended, Silent, NoPort, NoLog };
    // Told once a start is over, always from an event (never from within the call that began
    // it), and never once the start was cancelled or the client has gone.
    using StartDone = std::function<void(StartOutcome)>;
    // Starts `program` as startServerProcess does and waits for the server as StartWait says,
    // without blocking; `done` is told the outcome. A server that did not answer is ended (see
    // endServerLater), never left running, and its process object is let go: its end reaches the
    // client neither during the start nor after it, as the outcome tells of it.
    void startServer(const QString& program, const QString& outputPath, const StartWait& wait,
                     StartDone done);
    // The port for the next server: the first free port of the range from `from` on (0: from its
    // start) that no other workbench of the user claims, claimed for this client (its server log
    // locked, see ClaimServerLog) until removeForward() lets go of it. 0 when none is free. (On a
    // device a start ends what killed workbenches left there before it chooses, see
    // startOnFreePort.)
    uint32_t chooseServerPort(uint32_t from = 0);
    // Whether the latest start's server ended because its port was taken when it bound it
    // (another workbench's or another user's server took it since it was found free, or a
    // program of the device holds it): the next free port is then taken, without a box.
    bool startFoundPortTaken() const;
    // How many ports a start tries when the ports it is handed turn out to be taken.
    static constexpr int kPortAttempts = 16;

    // How a client has its server started by startOnFreePort: how it waits for the first answer
    // (see startServer), how long adb's forward to a server on a device may take (-1: no limit),
    // whether a server whose output has no log to go to is not started (else the output is
    // dropped), and what the client does with each port chosen before a server starts there.
    struct ServerStart {
        StartWait wait;
        int forwardTimeoutMs = -1;
        bool logRequired = false;
        std::function<void(uint32_t)> portChosen;
    };
    // The one way both clients start their server: the server of an earlier start makes way
    // (endServerLater), then the start waits for a place among the workbench's starts under way
    // (StartPlace: about one per core); on a device what killed workbenches left there is ended
    // (EndOrphanedServers, RemoveStagingsLeftOnDevice); a free port is chosen (chooseServerPort),
    // forwarded to the device for a server on one (adb's forward claimed as this workbench's,
    // which removeForward() takes away once its server has ended; one that adb did not make, or
    // that another workbench claims, is passed over for the next port, its cause naming the
    // forward with adb's words), and the server started there as startServer starts it, its
    // output in the server log; a port taken between its choice and the server's bind is left for
    // the next free one, without a box. The server counts as active when it answered. Returns at
    // once; `done` is told the outcome. Tells nothing: the client shows what the outcome calls
    // for. A start under way is cancelled first.
    template <typename Client>
    void startOnFreePort(Client* client, const ServerStart& how, StartDone done) {
        beginStartOnFreePort(
            how, [this, client] { makeServerProcess(client); }, std::move(done));
    }
    // None of the ends below waits on the window's thread: what is left of the server (its
    // process, its forward, its files) is handed over to an end of its own, which outlives the
    // client, takes each step as an event or on a worker thread, and finishes at the
    // application's end at the latest (see endsUnderWay).
    //
    // Ends the server of the latest start: one on this machine is killed, its end seen when it
    // comes, and its claim let go; one on a device is ended as endStartedServer ends it.
    void endServerLater();
    // Ends the server of the latest start, when its process still runs: it first gets `graceMs`
    // to end by itself; a server on a device is then asked to end through its forward (killing
    // the adb client that started it does not end it); the process is killed, and once it has
    // ended the forward is removed.
    void endStartedServer(int graceMs);
    bool serverRunning() const;
    // Ends a running server process: it first gets `graceMs` to end by itself (0: none), then is
    // killed.
    void stopServerProcess(int graceMs);
    // The process's end and failures no longer reach `client`: they are not this server's any
    // more, or the client is going.
    void releaseServerProcess(QObject* client);
    // The process object goes (later, as it may be reporting now), released from `client`.
    void dropServerProcess(QObject* client);
    // The end of the server when its client goes: a start under way cancelled (cancelStart), the
    // process released, then ended as endStartedServer does.
    void endServer(QObject* client, int graceMs);
    // The same end, with the abort message sent to the server first when `abortFirst` (its
    // failure told to `abortFailed`, or to the terminal), and whatever of `leftFiles` is still
    // there once the server has ended (what a killed server could not remove) removed: an
    // aborted server removes its dumps as it ends, which takes long after a large analysis.
    void retireServer(QObject* client, int graceMs, const QStringList& leftFiles,
                      bool abortFirst = false,
                      std::function<void(const QString&)> abortFailed = {});
    // The server of the latest start, on a device, is given up on without its end having been
    // seen (it never answered, it stopped answering, its device went away): it may still run
    // there, or start late, and adb cannot end it. The claim on its forward is left as a killed
    // workbench leaves it, so that the next start, or this client's end, asks that server to end
    // through a forward made anew (EndOrphanedServers). The forward itself goes with
    // removeForward().
    void leaveServerForNextStart();

    // The server is gone: removes the remembered forward, when there is one (off the window's
    // thread), and lets go of the port's claim (a device server's log goes with it, as nothing on
    // this machine removes it).
    void removeForward();

private:
    const DeviceLink& mDevice;
    StartPings mPings;

    // startOnFreePort, each server's process object made by `makeProcess`.
    void beginStartOnFreePort(const ServerStart& how, std::function<void()> makeProcess,
                              StartDone done);
    // The start under way (null: none): its place, timers, ping and what it tells at its end.
    class StartRun;
    std::unique_ptr<StartRun> mStart;
    // The steps of a start: a port tried (startOnFreePort), the server's process started, the
    // pause before a ping over, a ping's end, and the end of the wait; then the outcome told.
    // The adb steps (the device's clean-up, the forward) run off the window's thread
    // (RunDeviceWork) and go on here, unless the start was cancelled meanwhile.
    void tryNextPort();
    void choosePortAndForward();
    void launchOnChosenPort();
    void launchServer(const QString& program, const QString& outputPath);
    void startPauseOver();
    void startPingOver(bool answered);
    void concludeStart(bool answered);
    // The rest of concludeStart for a server that did not answer, once the log of a device's
    // server that ended (`deviceLog`, else null) has been fetched off the window's thread.
    void endStart(const std::string* deviceLog);
    void finishStart(StartOutcome outcome);

    // startFailure()'s text for the ended process of a start; `logStart` is where the server's
    // error log (on this machine) ended before the start; `deviceLog` (when given) is the log a
    // device's server wrote, fetched already.
    QString describeStartFailure(const QString& program, qint64 logStart,
                                 const std::string* deviceLog = nullptr);
    // startFailure()'s text for a server that did not answer within `wait`.
    QString describeSilentStart(const StartWait& wait) const;
    // The text the server wrote to its error log from `logStart` on: on a device the log is
    // fetched from the device's working directory (quietly: a log that is not there is no
    // failure of its own), read whole and not kept.
    std::string serverLogText(qint64 logStart) const;

    bool mServerActive = false;
    QString mServerProgram;
    QStringList mServerArguments;
    uint32_t mPort = 0;
    uint32_t mMinPort = 5010;
    uint32_t mMaxPort = 5999;
    QProcess* mServerProcess = nullptr;
    // Set while a start waits for its server.
    bool mServerStarting = false;
    qint64 mServerLogStart = 0;
    QString mStartFailure;

    // The claim on the port of the latest start.
    ServerLogClaim mLogClaim;

    // A server was left for the next start (leaveServerForNextStart): this client's end asks it
    // to end, should no start have done so.
    bool mServerLeft = false;
    // Set by the end of a server handed over, on a device, that did not hear its abort, while
    // the client lives.
    std::shared_ptr<std::atomic<bool>> mServerLeftByEnd =
        std::make_shared<std::atomic<bool>>(false);
    // Hands the server of the latest start, its forward and `leftFiles` over to their end
    // (retireServer).
    void handOverServer(int graceMs, const QStringList& leftFiles, bool abortFirst,
                        std::function<void(const QString&)> abortFailed);

    // The forward to the server of the latest start on a device, with its claim.
    ServerForward mForward;
};

} // namespace Zavik::OpenCL::Tools
