// ServerLog.h - the server's error log: one line at a time from the serving thread and the watch,
// and lines any peer can cause as often as it likes kept to a bounded number.
#pragma once

#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>

namespace Zavik::OpenCL::Tools {

class ServerLog {
public:
    explicit ServerLog(uint16_t port) : m_port(port) {}
    ServerLog(const ServerLog&) = delete;
    ServerLog& operator=(const ServerLog&) = delete;

    // Appends `text` as a line to the error log of the port (skipped when it cannot be written).
    void LOGERROR(const std::string& text);
    // Lines that any peer can cause as often as it likes (connections that fail or are refused):
    // each kind is logged a bounded number of times per run of the server.
    enum LogKind {
        LOG_CONNECTION,
        LOG_REFUSED_PEER,
        LOG_BUSY,
        LOG_REFUSED_ARGUMENT,
        LOG_KIND_COUNT
    };
    void LOGLIMITED(LogKind kind, const std::string& text);
    void DebugPrint(const std::string& text);
    void DebugPrint(const std::stringstream& text);
    // Removes the error log (and the run log) when it holds nothing but the lines of an end.
    void removeQuietLogs();
    // The line of an end on `signal`.
    static std::string stopSignalLine(int signal);
    // The error log of `port` (see server::ErrorLogPath).
    static std::string errorLogPath(uint16_t port);

private:
    uint16_t m_port;
    std::mutex m_logLock;
    unsigned m_logged[LOG_KIND_COUNT] = {};
};

} // namespace Zavik::OpenCL::Tools
