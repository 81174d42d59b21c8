// ServerClient.h - what both panels' clients of a server process do alike on the wire: the
// buffers of an exchange (the message sent, the acknowledgement and the result read back), the
// frames put into the message, the check of the acknowledgement the server answers with, and the
// adb forward to a server on a device. How an exchange is run, waited for and reported, and how
// the server process is started and ended, stays with each client.
#pragma once

#include "protocol/WireProtocol.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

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
    ~ServerClient() = default;
    ServerClient(const ServerClient&) = delete;
    ServerClient& operator=(const ServerClient&) = delete;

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
