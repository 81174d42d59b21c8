// Dispatcher.h - the debugger panel's client of its own server process: it starts the server on a
// free port once, and exchanges one message at a time with it on a single re-used Messenger, each
// exchange cut at a fixed limit. Nothing of it waits: the start and the calls return at once, and
// their ends are told from events.
//
// It holds the panel's ServerClient (client()): the server's state, the results of its calls and
// the device's headers are read there. Its calls tell their failures as texts, as the core's call
// says (ServerClient.h); the start tells through client().server().serverActive() whether a server
// answered. The Dispatcher shows nothing: the debugger panel reads the results and decides what
// the user sees.
#pragma once

#include "protocol/WireProtocol.h"
#include "serverclient/Messenger.h"
#include "serverclient/ServerClient.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class Dispatcher : public QObject, private ServerClient::Owner {
    Q_OBJECT

public:
    Dispatcher();
    // Ends a running exchange; the server process goes with this object (it is killed, no abort
    // message is sent).
    ~Dispatcher() override;

    // The client of the panel's server: its state, its calls' results, the device's headers.
    ServerClient& client() { return mClient; }
    const ServerClient& client() const { return mClient; }

    void config(bool remote, QString serial, QString adbPath, int minPort, int maxPort);
    // Starts the server while none is active and no start is under way
    // (ServerInstance::startOnFreePort), without waiting for it: `over` is told once the start is
    // over, from an event, or at once when a server is active. client().server().serverActive()
    // then tells whether one answered (none does when no port was free, client().server().port()
    // is then 0), and client().server().startFailure() why not.
    // Only a server that answered counts as active; one that ends stops counting, and the next
    // start or call starts another. Nothing is told once the Dispatcher is gone.
    void init(std::function<void()> over);
    // The debugger panel has no ping timer: what stops and starts its ping (a hold,
    // ServerPing::Hold) lengthens this panel's wait limit to 60000 ms and shortens it to 10000 ms
    // again.
    void stop_ping();
    void start_ping();
    // How long each exchange of this panel may take, in milliseconds; setting it holds
    // until the next stop_ping or start_ping.
    int maxAckTimeout() const { return mMaxAckTimeout; }
    void setMaxAckTimeout(int ms) { mMaxAckTimeout = ms; }

    // One call (ServerClient::callLater) on the Dispatcher's Messenger without waiting for it: the
    // server started first when none is active (init), then its exchanges one after another, each
    // cut at the wait limit; `done` is told the failure's text, or "" with the result in result(),
    // once the call is over. A call whose server did not start fails as a call to a server that
    // is not there ("Failed sending function index to server"), nothing sent. Nothing of it runs
    // once the Dispatcher is gone. One call at a time: while one is under way (its server's start
    // included) no other may start.
    void callLater(FunctionByIndex code, std::vector<std::vector<char>> arguments,
                   ServerClient::ResultCheck check, ServerClient::CallDone done);
    bool callUnderWay() const { return mCallUnderWay; }

    // The arguments of a build of `source` on the server (whose device has the headers already,
    // see pushHeadersLater), and the check of its reply, which stays in the result buffer: throws
    // the texts of a missing reply, a program without kernels and a failed build (then `log` holds
    // the log, and the text names the source as setSourceName says).
    std::vector<std::vector<char>> buildArguments(unsigned long deviceType,
                                                  std::string const& source,
                                                  std::string const& options) const;
    void checkBuildReply(std::string& log) const;
    // The name a failed build's diagnostics give the source (the tab's file name).
    void setSourceName(const QString& name) { mSourceName = name; }
    // Sends the range as callLater sends a call: its text is the function's argument 1, as the
    // server reads no argument 0 for it.
    void setRange(const int* global, const int* local, ServerClient::CallDone done);

    // The server's program, its arguments (serverArguments()) ending in `port`.
    QString buildVNServerExecuteCommand(int port);

public slots:
    void handleVNServerError(QProcess::ProcessError error);
    void handleVNServerFinished(int exitCode, QProcess::ExitStatus status);

private:
    void pingHoldChanged(bool held) override;
    // The argument of a run's start (startCallLater) is not this panel's: its calls go through
    // callLater, whose exchanges begin in beginExchange. An exchange asked for here is not sent,
    // and the call it belongs to fails at its acknowledgement.
    void runExchange(Messenger& messenger) override;
    // The exchanges of a callLater: each one's wait limit runs while it does.
    void beginExchange(Messenger& messenger) override;
    void exchangeEnded(Messenger& messenger) override;
    // callLater's call, its arguments from `firstIndex` on, started once the server is up.
    void callWhenStarted(FunctionByIndex code, std::vector<std::vector<char>> arguments,
                         ServerClient::ResultCheck check, ServerClient::CallDone done,
                         char firstIndex);
    // The start is over: what waited for it goes on.
    void startOver();

    // The server's state (active, device, port and range, arguments, process) and the buffers
    // the Messenger works on: made before the rest of the Dispatcher and gone after it.
    ServerClient mClient;
    std::unique_ptr<Messenger> mMessenger;
    // 10000 ms, 60000 ms while the ping is stopped.
    int mMaxAckTimeout;
    QString mSourceName;
    // Cuts the exchange of a callLater that outlasts the wait limit.
    QTimer mExchangeLimit;
    bool mCallUnderWay = false;
    // What waits for the start under way.
    std::vector<std::function<void()>> mStartWaiters;
};

} // namespace Zavik::OpenCL::Tools
