// Server.cpp - the server's construction from its parts and end of life, the serving loop, one
// connection's session, and the ways the server ends. The connections and their admission are in
// ServerConnections.cpp and ServerReceive.cpp, the messages in ServerMessages.cpp, the watch of a
// running call in CallWatch.cpp, the calls in AnalysisHandlers.cpp and DebuggerHandlers.cpp.
#include "server/Server.h"
#include "common/KitError.h"

#include "AnalysisHandlers.h"
#include "CallHandlers.h"
#include "CallWatch.h"
#include "DebuggerHandlers.h"
#include "PendingCall.h"
#include "Replies.h"
#include "ServerConnections.h"
#include "ServerLog.h"
#include "ServerMessages.h"
#include "Transfer.h"

#include "common/Paths.h"
#include "common/Platform.h"
#include "debugger/KernelDebugger.h"
#include "engine/AnalysisObserver.h"
#include "engine/KernelAnalyzer.h"
#include "server/RunningKernel.h"
#include "server/ServerExit.h"
#include "server/StopSignals.h"

#include <iostream>

namespace Zavik::OpenCL::Tools {

namespace {

// What a kernel that faults or never returns leaves behind is removed all the same: the dumps
// first, then their directory, then the record (the last noted goes first).
class RecordedDumps final : public AnalysisObserver {
public:
    explicit RecordedDumps(DumpRecord& record) : m_record(record) {}

    std::string dumpDirectory() override {
        const bool first = m_record.Path().empty();
        const std::string& directory = m_record.Directory(GetTempDir());
        if (first) {
            NoteFileToRemove(m_record.Path());
            NoteFileToRemove(directory.substr(0, directory.size() - 1));
        }
        return directory;
    }
    void dumpWritten(const std::string& path) override {
        NoteFileToRemove(path);
        m_record.Add(path);
    }

private:
    DumpRecord& m_record;
};

} // namespace

server::server(boost::asio::io_context& service, short port, std::chrono::milliseconds stallLimit)
    : m_port(static_cast<uint16_t>(port)), m_log(std::make_unique<ServerLog>(m_port)),
      m_call(std::make_unique<PendingCall>()), m_connections(std::make_unique<ServerConnections>(
                                                   service, m_port, stallLimit, *m_log, *m_call)),
      m_replies(std::make_unique<Replies>(*m_connections)),
      m_running(std::make_unique<RunningCall>(*m_connections, *m_log)),
      m_components(std::make_unique<ActiveComponents>()),
      m_debugger(std::make_unique<KernelDebugger>()) {
    try {
        m_connections->listen();
        std::cout << "Starting server on port " << m_port << std::endl;

        makeHandlers();
        try {
            SetKernelFaultLog(ErrorLogPath(m_port));
        } catch (const KitError&) {
            // No temporary directory: nothing to log to, as for every other line.
        }
        // However the server ends, the output dumps it wrote go with it.
        struct DumpsRemoval {
            server& owner;
            ~DumpsRemoval() {
                owner.removeOutputDumps();
                owner.m_connections->closeWaiting();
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
    m_call->clearArgsVector();
    m_connections->closeWaiting();
}

void server::makeHandlers() {
    m_analyzer = std::make_unique<KernelAnalyzer>();
    // Until a device is chosen, arguments are taken as large as the CPU takes them.
    m_call->setDeviceAllocLimit(GetHostMaxMemAllocSizeByDevice(CL_DEVICE_TYPE_CPU, false));
    m_dumpObserver = std::make_unique<RecordedDumps>(m_dumpRecord);
    m_analyzer->SetObserver(m_dumpObserver.get());
    m_analysis = std::make_unique<AnalysisHandlers>(*m_call, *m_replies, *m_running, *m_log,
                                                    *m_analyzer, *m_debugger, *m_components);
    m_debugging = std::make_unique<DebuggerHandlers>(*m_call, *m_replies, *m_running, *m_log,
                                                     *m_debugger, *m_components);
    m_messages = std::make_unique<ServerMessages>(
        *m_connections, *m_call, *m_replies, *m_log,
        std::vector<CallHandlers*>{m_analysis.get(), m_debugging.get()});
}

void server::removeOutputDumps() {
    if (m_analyzer) {
        m_analyzer->RemoveOutputDumps();
    }
    m_dumpRecord.Remove();
    ForgetFilesToRemove();
}

std::string server::ErrorLogPath(uint16_t port) {
    return ServerLog::errorLogPath(port);
}

void server::serve() {
    // The wait for a connection is a poll that a stop signal also ends, so that a signal that
    // arrives just before the wait starts is not missed; the accept itself then never blocks.
    m_connections->startServing();
    for (;;) {
        std::optional<Incoming> message = m_connections->receiveNext();
        if (!message) {
            endOnStopSignal();
            continue;
        }
        session(*message);
        if (m_connections->abortRequested()) {
            endOnAbort();
        }
        endOnStopSignal();
    }
}

void server::session(Incoming& message) {
    m_log->DebugPrint("new thread started...");
    try {
        if (message.type() == MSG_ABORT) {
            endOnAbort();
        }
        m_messages->readType(message);
    } catch (const ServerExit&) {
        throw;
    } catch (const TransportFailure& error) {
        // A client told to go by an abort or a stop signal is no failure to log.
        if (!m_connections->abortRequested() && StopSignal() == 0) {
            m_log->LOGLIMITED(ServerLog::LOG_CONNECTION,
                              std::string("Exception in thread: ") + error.what());
        }
    } catch (const KitError& text) {
        // Handlers answer their own failures; a text reaching this point is logged and the
        // server goes on serving rather than leaving the workbench without its server.
        m_log->LOGERROR("Exception in thread: " + text.text());
    } catch (const std::exception& error) {
        m_log->LOGERROR(std::string("Exception in thread: ") + error.what());
    } catch (...) {
        m_log->LOGERROR("Exception in thread: unknown error");
    }
}

void server::endOnFailure(const std::string& line) {
    // Whoever started the server by hand reads why on its terminal; the workbench, in the log.
    m_log->LOGERROR(line);
    std::cerr << line << std::endl;
    throw ServerExit{1};
}

void server::endOnAbort() {
    m_log->LOGERROR("Server aborting...");
    // The port is given back first: whoever sent the abort may start the next server on it as
    // soon as this one stops answering, while the rest of the end (the session, the files, the
    // runtime) still takes its time.
    m_connections->closeListener();
    if (m_components->debugger) {
        m_debugger->endDebugSession();
    }
    boost::system::error_code ignored;
    m_connections->served().close(ignored);
    throw ServerExit{0};
}

void server::endOnStopSignal() {
    const int signal = StopSignal();
    if (signal == 0) {
        return;
    }
    m_log->LOGERROR(ServerLog::stopSignalLine(signal));
    boost::system::error_code ignored;
    m_connections->served().close(ignored);
    throw ServerExit{128 + signal};
}

} // namespace Zavik::OpenCL::Tools
