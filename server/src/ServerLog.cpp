// ServerLog.cpp - the lines of the error log, and the logs removed after an ordinary end.
#include "ServerLog.h"
#include "common/KitError.h"

#include "common/Constants.h"
#include "common/Paths.h"
#include "server/ServerFiles.h"

#include <algorithm>
#include <cstring>

namespace Zavik::OpenCL::Tools {

void ServerLog::LOGERROR(const std::string& text) {
    const std::lock_guard<std::mutex> lock(m_logLock);
    try {
        // A log that cannot be opened is skipped.
        WriteFileText(errorLogPath(m_port), text + "\n", true);
    } catch (...) {
        // Nor is there one without a temporary directory.
    }
    DebugPrint(text);
}

void ServerLog::LOGLIMITED(LogKind kind, const std::string& text) {
    constexpr unsigned kLinesPerKind = 20;
    unsigned logged = 0;
    {
        const std::lock_guard<std::mutex> lock(m_logLock);
        logged = m_logged[kind];
        m_logged[kind] = std::min(logged + 1, kLinesPerKind);
    }
    if (logged < kLinesPerKind - 1) {
        LOGERROR(text);
    } else if (logged == kLinesPerKind - 1) {
        LOGERROR(text + " (further lines of this kind are not logged)");
    }
}

void ServerLog::DebugPrint(const std::string& /*text*/) {}

void ServerLog::DebugPrint(const std::stringstream& text) {
    DebugPrint(text.str());
}

void ServerLog::removeQuietLogs() {
    // As after an ordinary end: a log that says nothing but the stop (a build or a debug
    // session's start stopped) goes; one that names what was stopped stays.
    try {
        RemoveQuietLogs(GetTempDir(), m_port);
    } catch (const KitError&) {
        // No temporary directory: no log either.
    }
}

std::string ServerLog::errorLogPath(uint16_t port) {
    return GetTempDir() + ERROR_LOG_PREFIX + std::to_string(port) + ERROR_LOG_EXTENSION;
}

std::string ServerLog::stopSignalLine(int signal) {
    const char* name = strsignal(signal);
    return "Server ending on signal " + std::to_string(signal) + " (" +
           (name != nullptr ? name : "unknown") + ")";
}

} // namespace Zavik::OpenCL::Tools
