// ServerClient.h - what both panels' clients of a server process do alike: on the wire, the
// buffers of an exchange (the message sent, the acknowledgement and the result read back), the
// frames put into the message, and the exchange of a call, an argument and a ping with the check
// of the acknowledgement the server answers with; for the process, its port, its start with its
// output in the server log, the wait until it answers a ping, its end, and the adb forward to a
// server on a device. How an exchange is waited for, how long a starting server is pinged, how an
// ending one is given time, and how a failure is told (a thrown text and a box, or a code) stay
// with each client, which runs every exchange through runExchange.
#pragma once

#include "protocol/WireProtocol.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class Messenger;

class ServerClient {
public:
    // The message of a function call, of one of its arguments (`size` bytes at `data`), of a
    // ping and of an abort; each replaces the message before it.
    void buildFuncMsg(FunctionByIndex code);
    void buildArgumentMsg(int32_t function, char index, const void* data, std::size_t size);
    void buildPingMsg();
    void buildAbortMsg();

    // Appends the acknowledgement the server answers the call `code` (argument `index`, or
    // kNoIndex for the function message) with.
    static void CreateExpectedAck(std::vector<char>& expected, FunctionByIndex code, char index);
    // What the acknowledgement buffer holds after a ping answered: the ping frame, then zeros.
    static std::vector<char> expectedPingAnswer();
    // Equal lengths and equal bytes but the last (the ready byte).
    static bool validateAck(const std::vector<char>& received, const std::vector<char>& expected);
    // Whether `received` acknowledges the call `code` with argument `index`.
    static bool acknowledges(const std::vector<char>& received, FunctionByIndex code, char index);
    // Whether the acknowledgement buffer holds the answer to a ping.
    bool pingAnswered() const { return validateAck(mAck, expectedPingAnswer()); }

    // The result buffer up to its first NUL.
    std::string resultText() const;

    // The first port of [mMinPort, mMaxPort) that no socket of this machine uses; 0 when none.
    unsigned int generateFreePortNumber();
    // The process of the latest start (null before the first).
    QProcess* serverProcess() const { return mServerProcess; }

    std::vector<char> mMessage;
    std::vector<char> mAck;
    std::vector<char> mResult;

    // The server: whether it counts as active, where it runs (this machine, or the device
    // `mDeviceSerial` reached through the adb at `mAdbPath`), its arguments up to and with the
    // port, its port and the range the port is chosen from (mMaxPort not included).
    bool mServerActive = false;
    bool mRemoteDevice = false;
    QString mDeviceSerial;
    QString mAdbPath;
    QStringList mServerArguments;
    uint32_t mPort = 0;
    uint32_t mMinPort = 5010;
    uint32_t mMaxPort = 5999;

protected:
    ServerClient() = default;
    virtual ~ServerClient() = default;
    ServerClient(const ServerClient&) = delete;
    ServerClient& operator=(const ServerClient&) = delete;

    // Runs one exchange of the message now in mMessage on `messenger`, in the client's own way of
    // waiting for it (`wait`: until it has ended) and of telling about a wait that failed.
    virtual void runExchange(Messenger& messenger, bool wait) = 0;

    // The acknowledgement that the exchange of mMessage on `messenger` got: after a waited
    // exchange the buffer itself; without waiting a copy taken under the thread's lock, as the
    // thread may still be writing.
    std::vector<char> exchange(Messenger& messenger, bool wait);
    // Sends the function message of `code`, the reply buffers emptied first; whether the server
    // acknowledged it.
    bool exchangeFunction(Messenger& messenger, FunctionByIndex code, bool wait);
    // Sends the argument message the client built in mMessage; whether the server acknowledged
    // argument `index` of `code`.
    bool exchangeArgument(Messenger& messenger, FunctionByIndex code, char index, bool wait);
    // Sends a ping and waits for it; whether the server answered it.
    bool exchangePing(Messenger& messenger);
    // Blocks the GUI thread until the exchange on `messenger` has ended, or until `limitMs` have
    // passed (-1: no limit), then waits for its thread when it has ended. The window goes on
    // repainting and the timers firing meanwhile; user input waits, and closing commands from
    // elsewhere are held, so that nothing lands in the middle of the exchange. Whether it ended.
    static bool awaitExchangeEnd(Messenger& messenger, int limitMs);

    // How a client waits for the server it started to answer: a first pause while the process
    // comes up, then pings, again every `retryMs` while the process runs and until `limitMs`
    // after the first pause have passed (0: one ping only).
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

    // A new process object for the next server, child of `client`, whose end and failures reach
    // the client's handleVNServerFinished and handleVNServerError. The object of an earlier start
    // stays the client's child but no longer reports to it.
    template <typename Client> void makeServerProcess(Client* client) {
        releaseServerProcess(client);
        mServerProcess = new QProcess(client);
        QObject::connect(mServerProcess, &QProcess::finished, client,
                         &Client::handleVNServerFinished);
        QObject::connect(mServerProcess, &QProcess::errorOccurred, client,
                         &Client::handleVNServerError);
    }
    // Starts `program` with mServerArguments in the process object, its standard output written
    // anew into `outputPath`.
    void startServerProcess(const QString& program, const QString& outputPath);
    // Waits for the started server to answer as `wait` says: `pause` blocks the client for the
    // milliseconds it is given, in the client's own way; `ping` sends one ping and tells whether
    // it was answered. Whether one was.
    bool awaitServerAnswer(const StartWait& wait, const std::function<void(int)>& pause,
                           const std::function<bool()>& ping);
    bool serverRunning() const;
    // Ends a running server process: it first gets `graceMs` to end by itself (0: none), then is
    // killed and waited for.
    void stopServerProcess(int graceMs);
    // The process's end and failures no longer reach `client`: they are not this server's any
    // more, or the client is going.
    void releaseServerProcess(QObject* client);
    // The end of the server when its client goes: released, stopped as stopServerProcess does,
    // and its forward removed.
    void endServer(QObject* client, int graceMs);

    // Removes the forwards of the port range that a killed workbench left, then has adb forward
    // `port` to the device `serial` and remembers the forward, claimed as this workbench's,
    // which removeForward() takes away once its server has ended (so that no relay stays
    // listening).
    void forwardServerPort(const QString& adbPath, const QString& serial, uint32_t port,
                           int timeoutMs);
    // Removes the remembered forward, when there is one.
    void removeForward();

    QProcess* mServerProcess = nullptr;

private:
    // Empties mMessage for the next message, giving back the memory of a large one.
    void startMessage();

    // The forwarded port (0: none), with its claim (ClaimForward), the adb and the serial that
    // made the forward.
    uint32_t mForwardedPort = 0;
    int mForwardClaim = -1;
    QString mForwardAdbPath;
    QString mForwardSerial;
};

} // namespace Zavik::OpenCL::Tools
