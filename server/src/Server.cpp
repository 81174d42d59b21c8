// Server.cpp - the server's construction and end of life, one connection's session, and the log.
// The accept loop and the admission of connections are in ServerConnections.cpp, the function
// table and the messages in ServerMessages.cpp, the watch of a running call in CallWatch.cpp, the
// ways the server ends in ServerEnd.cpp.
#include "server/Server.h"

#include "Transfer.h"

#include "common/Constants.h"
#include "common/KitError.h"
#include "common/Paths.h"
#include "common/Platform.h"
#include "engine/KernelAnalyzer.h"
#include "server/RunningKernel.h"
#include "server/ServerExit.h"
#include "server/StopSignals.h"

#include <algorithm>
#include <chrono>
#include <iostream>

namespace Zavik::OpenCL::Tools {

namespace {

// How long a new connection may stay silent: the kit's clients write their message as soon as
// they are connected, so a connection that has sent nothing by then only holds a place.
constexpr std::chrono::milliseconds kFirstByteLimit{1000};

} // namespace

server::server(boost::asio::io_context& service, short port, std::chrono::milliseconds stallLimit)
    : m_service(service), m_port(static_cast<uint16_t>(port)), m_stallLimit(stallLimit),
      m_firstByteLimit(std::min<std::chrono::milliseconds>(kFirstByteLimit, stallLimit)) {
    try {
        m_analyzerActive = false;
        m_debuggerActive = false;
        listen();
        std::cout << "Starting server on port " << m_port << std::endl;

        m_analyzer = std::make_unique<KernelAnalyzer>();
        // Until a device is chosen, arguments are taken as large as the CPU takes them.
        m_deviceAllocLimit = GetHostMaxMemAllocSizeByDevice(CL_DEVICE_TYPE_CPU, false);
        // What a kernel that faults or never returns leaves behind is removed all the same: the
        // dumps first, then their directory, then the record (the last noted goes first).
        m_analyzer->mDumpDirectory = [this] {
            const bool first = m_dumpRecord.Path().empty();
            const std::string& directory = m_dumpRecord.Directory(GetTempDir());
            if (first) {
                NoteFileToRemove(m_dumpRecord.Path());
                NoteFileToRemove(directory.substr(0, directory.size() - 1));
            }
            return directory;
        };
        m_analyzer->mDumpWritten = [this](const std::string& path) {
            NoteFileToRemove(path);
            m_dumpRecord.Add(path);
        };
        try {
            SetKernelFaultLog(ErrorLogPath(m_port));
        } catch (const KitError&) {
            // No temporary directory: nothing to log to, as for every other line.
        }
        m_currFunction = kNoFunction;
        // However the server ends, the output dumps it wrote go with it.
        struct DumpsRemoval {
            server& owner;
            ~DumpsRemoval() {
                owner.removeOutputDumps();
                owner.closeWaiting();
            }
        } dumpsRemoval{*this};
        serve();
    } catch (const KitError& text) {
        endOnFailure("Exception in thread: " + text.text());
    } catch (const std::exception& error) {
        endOnFailure(std::string("Exception in thread: ") + error.what());
    }
}

server::~server() {
    clearArgsVector();
    closeWaiting();
}

void server::removeOutputDumps() {
    if (m_analyzer) {
        m_analyzer->RemoveOutputDumps();
    }
    m_dumpRecord.Remove();
    ForgetFilesToRemove();
}

std::string server::ErrorLogPath(uint16_t port) {
    return GetTempDir() + ERROR_LOG_PREFIX + std::to_string(port) + ERROR_LOG_EXTENSION;
}

void server::session(Incoming& message) {
    DebugPrint("new thread started...");
    try {
        readType(message);
    } catch (const ServerExit&) {
        throw;
    } catch (const TransportFailure& error) {
        // A client told to go by an abort or a stop signal is no failure to log.
        if (!m_abortRequested && StopSignal() == 0) {
            LOGLIMITED(LOG_CONNECTION, std::string("Exception in thread: ") + error.what());
        }
    } catch (const KitError& text) {
        // Handlers answer their own failures; a text reaching this point is logged and the
        // server goes on serving rather than leaving the workbench without its server.
        LOGERROR("Exception in thread: " + text.text());
    } catch (const std::exception& error) {
        LOGERROR(std::string("Exception in thread: ") + error.what());
    } catch (...) {
        LOGERROR("Exception in thread: unknown error");
    }
}

void server::LOGERROR(const std::string& text) {
    const std::lock_guard<std::mutex> lock(m_logLock);
    try {
        // A log that cannot be opened is skipped.
        WriteFileText(ErrorLogPath(m_port), text + "\n", true);
    } catch (...) {
        // Nor is there one without a temporary directory.
    }
    DebugPrint(text);
}

void server::LOGLIMITED(LogKind kind, const std::string& text) {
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

void server::DebugPrint(const std::string& /*text*/) {}

void server::DebugPrint(const std::stringstream& text) {
    DebugPrint(text.str());
}

} // namespace Zavik::OpenCL::Tools
