// Dispatcher.h - the debugger panel's client of its own server process: it starts the server on a
// free port once, and exchanges one message at a time with it on a single re-used Messenger, each
// exchange cut at a fixed limit. The panel's calls run without waiting (callLater); the start's
// pings still wait for their exchanges.
//
// Its calls throw their failures as texts, as the core's call says (ServerClient.h); the start
// tells through serverActive() whether a server answered. The Dispatcher shows nothing: the
// debugger panel reads the results and decides what the user sees.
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
#include <memory>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class Dispatcher : public QObject, public ServerClient {
    Q_OBJECT

public:
    Dispatcher();
    // Ends a running exchange; the server process goes with this object (it is killed, no abort
    // message is sent).
    ~Dispatcher() override;

    void config(bool remote, QString serial, QString adbPath, int minPort, int maxPort);
    // Starts the server while none is active (ServerClient::startOnFreePort); serverActive()
    // tells whether one answered (none does when no port was free, port() is then 0). Only a server
    // that answered counts as active; one that ends stops counting, and the next call starts
    // another.
    void init();
    bool checkRemoteDeviceIsOnline(QString const& serial, QString const& adbPath);
    // The debugger panel has no ping timer: what stops and starts its ping (a hold, PingHold)
    // lengthens this panel's wait limit to 60000 ms and shortens it to 10000 ms again.
    void stop_ping();
    void start_ping();
    // How long each waited exchange of this panel may take, in milliseconds; setting it holds
    // until the next stop_ping or start_ping.
    int maxAckTimeout() const { return mMaxAckTimeout; }
    void setMaxAckTimeout(int ms) { mMaxAckTimeout = ms; }

    // One call (ServerClient::call) on the Dispatcher's Messenger, the server started first when
    // none is active. Each exchange blocks until it ended or the wait limit passed, which cuts it
    // and fails the call. While it blocks, the window goes on repainting but takes no user input.
    void call(FunctionByIndex code, std::initializer_list<Argument> arguments = {},
              ResultCheck check = ResultCheck::None);
    // The same call without waiting for it: the server started first when none is active, then
    // its exchanges one after another, each cut at the wait limit as call()'s are; `done` is told
    // the text call() would throw, or "" with the result in result(), once the call is over.
    // Nothing of it runs once the Dispatcher is gone. One call at a time: while one is under way
    // no other may start, waited or not.
    void callLater(FunctionByIndex code, std::vector<std::vector<char>> arguments,
                   ResultCheck check, CallDone done);
    bool callUnderWay() const { return mCallUnderWay; }
    // One ping; whether the server answered it within the wait limit.
    bool sendPingToServer();

    // Builds `source` on the server, whose device has the headers already (pushHeaders); the
    // reply stays in the result buffer. Throws the texts of a failed call, a missing reply, a
    // program without kernels and a failed build (then `log` holds the log, and the text names
    // the source as setSourceName says).
    void build(unsigned long deviceType, std::string const& source, std::string const& options,
               std::string& log);
    // The arguments of that build's call, and the check of its reply (the same texts thrown).
    std::vector<std::vector<char>> buildArguments(unsigned long deviceType,
                                                  std::string const& source,
                                                  std::string const& options) const;
    void checkBuildReply(std::string& log) const;
    // The name a failed build's diagnostics give the source (the tab's file name).
    void setSourceName(const QString& name) { mSourceName = name; }
    void getKernelList(QStringList& names);
    void setRange(const int* global, const int* local);

    // The server's program, its arguments (serverArguments()) ending in `port`.
    QString buildVNServerExecuteCommand(int port);

public slots:
    void handleVNServerError(QProcess::ProcessError error);
    void handleVNServerFinished(int exitCode, QProcess::ExitStatus status);

private:
    void pingHoldChanged(bool held) override;
    // Every exchange of the core runs on mMessenger with the fixed wait.
    void runExchange(Messenger& messenger, bool wait) override;
    // The exchanges of a callLater: each one's wait limit runs while it does.
    void beginExchange(Messenger& messenger) override;
    void exchangeEnded(Messenger& messenger) override;
    // Waits for the running exchange up to the wait limit; false when it is still running.
    bool waitForExchange();
    void cutExchange();

    // Works on the ServerClient's buffers, which are made before it and go after it. The
    // server's state (active, device, port and range, arguments, process) is the ServerClient's.
    std::unique_ptr<Messenger> mMessenger;
    // 10000 ms, 60000 ms while the ping is stopped.
    int mMaxAckTimeout;
    QString mSourceName;
    // Cuts the exchange of a callLater that outlasts the wait limit.
    QTimer mExchangeLimit;
    bool mCallUnderWay = false;
};

} // namespace Zavik::OpenCL::Tools
