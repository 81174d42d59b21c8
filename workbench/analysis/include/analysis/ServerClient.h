// ServerClient.h - what both panels' clients of a server process do alike on the wire: the
// buffers of an exchange (the message sent, the acknowledgement and the result read back), the
// frames put into the message, the exchange of a call, an argument and a ping with the check of
// the acknowledgement the server answers with, and the adb forward to a server on a device. How
// an exchange is waited for and how a failure is told (a thrown text or a code) stays with each
// client, which runs the exchange through runExchange.
#pragma once

#include "protocol/WireProtocol.h"

#include <QString>

#include <cstddef>
#include <cstdint>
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

    std::vector<char> mMessage;
    std::vector<char> mAck;
    std::vector<char> mResult;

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

    // Has adb forward `port` to the device `serial` and remembers the forward, which
    // removeForward() takes away once its server has ended (so that no relay stays listening).
    void forwardServerPort(const QString& adbPath, const QString& serial, uint32_t port,
                           int timeoutMs);
    // Removes the remembered forward, when there is one.
    void removeForward();

private:
    // The forwarded port (0: none), with the adb and the serial that made the forward.
    uint32_t mForwardedPort = 0;
    QString mForwardAdbPath;
    QString mForwardSerial;
};

} // namespace Zavik::OpenCL::Tools
