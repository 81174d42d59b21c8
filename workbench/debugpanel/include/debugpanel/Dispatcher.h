// Dispatcher.h - the debugger panel's client of its own server process: it starts the server on a
// free port once, and exchanges one message at a time with it on a single re-used Messenger,
// blocking the calling thread for each waited exchange up to a fixed limit.
//
// Most operations answer with return codes; the build and a refused function message throw
// std::string. The Dispatcher shows nothing: the debugger panel reads the results and decides
// what the user sees.
#pragma once

#include "protocol/WireProtocol.h"
#include "serverclient/Messenger.h"
#include "serverclient/ServerClient.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

class QTimer;

namespace Zavik::OpenCL::Tools {

class Dispatcher : public QObject, private ServerClient {
    Q_OBJECT

public:
    // One call argument before it is framed.
    struct argument {
        int32_t function = 0;
        char index = 0;
        uint32_t size = 0;
        std::vector<char> data;
    };

    Dispatcher();
    // Ends a running exchange; the server process goes with this object (it is killed, no abort
    // message is sent).
    ~Dispatcher() override;

    int config(bool remote, QString serial, QString adbPath, int minPort, int maxPort);
    // Starts the server while none is active: 0, or -1 when no port was free (port() is then 0)
    // or the first ping was not answered. Only a server that answered counts as active; one
    // that ends stops counting, and the next call starts another.
    int init();
    bool checkRemoteDeviceIsOnline(QString const& serial, QString const& adbPath);
    void stop_ping();
    void start_ping();

    // One exchange; with `wait`, blocks until it ended or the wait limit passed, which cuts the
    // exchange and gives -2. Without, returns after 100 ms. While it blocks, the window goes on
    // repainting but takes no user input.
    int sendMessageToServer(bool wait);
    // Throws "Failed sending function index to server" on a wrong acknowledgement.
    bool sendFuntionIndexToServer(FunctionByIndex code, bool wait);
    // 0, or -1 on a wrong acknowledgement.
    int sendArgumentToServer(FunctionByIndex code, char index, const void* data, unsigned long size,
                             bool wait);
    int sendPingToServer();

    // Builds `source` on the server; the reply stays in the result buffer. Throws the texts of a
    // missing reply, a program without kernels and a failed build (then `log` holds the log).
    int build(unsigned long deviceType, std::string const& source, std::string const& options,
              std::string& log);
    int getKernelList(QStringList& names);
    int setRange(const int* global, const int* local);

    // The result buffer up to its first NUL.
    std::string getReturnedString(std::string& text);
    QString getReturnedString(QString& text);
    const char* getReturnedDataPtr(unsigned long& size);
    // -1 and `error` = the result text when that text is not empty.
    int checkResultForError(std::string& error);

    using ServerClient::generateFreePortNumber;
    QString buildVNServerExecuteCommand(int port);

    using ServerClient::buildFuncMsg;
    void buildArgMsg(const argument* arg);
    static void buildArgument(argument& arg, FunctionByIndex code, char index, const void* data,
                              unsigned long size);

    // What the panel and tests look at.
    bool serverActive() const { return mServerActive; }
    uint32_t port() const { return mPort; }
    using ServerClient::serverProcess;
    const QStringList& serverArguments() const { return mServerArguments; }
    const std::vector<char>& lastMessage() const { return mMessage; }
    const std::vector<char>& lastAck() const { return mAck; }

    // Shared by all debugger panels: 10000 ms, 60000 ms while the ping is stopped.
    static int mMaxAckTimeout;

    // Where a device build finds the headers the source includes.
    static const std::string kDeviceIncludeDir;

public slots:
    void handleVNServerError(QProcess::ProcessError error);
    void handleVNServerFinished(int exitCode, QProcess::ExitStatus status);

private:
    // Every exchange of the core runs as sendMessageToServer on mMessenger: the fixed wait.
    void runExchange(Messenger& messenger, bool wait) override;
    // Waits for the running exchange up to the wait limit; false when it is still running.
    bool waitForExchange();
    void cutExchange();

    // Works on the ServerClient's buffers, which are made before it and go after it. The
    // server's state (active, device, port and range, arguments, process) is the ServerClient's.
    Messenger mMessenger;
    QTimer* mPingTimer = nullptr;
};

} // namespace Zavik::OpenCL::Tools
