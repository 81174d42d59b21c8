// Server.h - the remote execution server: one listening socket on the loopback address, one
// message per connection, and a table of functions that drive the kernel analyzer and the kernel
// debugger on behalf of the workbench.
//
// Everything runs on one thread, but for the watch that serves pings and stops while a call runs
// kernels (see CallWatch.cpp). A call is collected over several connections (the function
// message, then one message per argument) and runs as soon as its last argument has arrived; its
// replies travel on the connection of that last message. The state of the pending call, the
// component flags, the analyzer and the debugger live from connection to connection.
//
// The server is made of collaborating parts (in server/src): the connections and their admission,
// the messages and the pending call, the replies, the watch of a running call, and the handlers of
// the analysis and of the debugger calls.
#pragma once

#include "protocol/WireProtocol.h"
#include "server/ServerFiles.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace Zavik::OpenCL::Tools {

class AnalysisHandlers;
class AnalysisObserver;
class DebuggerHandlers;
class KernelAnalyzer;
class KernelDebugger;
class PendingCall;
class Replies;
class RunningCall;
class ServerConnections;
class ServerLog;
class ServerMessages;
struct ActiveComponents;
struct Incoming;

class server {
public:
    // Builds the server and serves until the process ends; it returns only if the accept loop
    // ends. The debugger's construction failure leaves as its text; every later failure is
    // logged and ends the process with exit code 1.
    // `stallLimit` bounds how long a message (or a reply) may make no progress: a peer that sends
    // nothing of its message, or reads nothing of a reply, for that long loses the connection; one
    // that keeps sending keeps it, however long the whole takes. A connection that has not sent its
    // first byte within a second (or the stall limit, when that is shorter) is closed.
    server(boost::asio::io_context& service, short port,
           std::chrono::milliseconds stallLimit = std::chrono::seconds(kTransferTimeoutSeconds));
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // The error log's name for a port: the per-user temporary directory, "VNError", the port
    // number and ".log".
    static std::string ErrorLogPath(uint16_t port);

private:
    // Makes the analyzer, whose output dumps this server records, and the handlers of the calls.
    void makeHandlers();
    void serve();
    // Handles one whole message of the connection being served and applies the exception policy.
    void session(Incoming& message);
    // Removes the output dumps of the analyses run, when the server ends.
    void removeOutputDumps();
    // The end on the abort message: logged, the debug session ended, exit code 0.
    [[noreturn]] void endOnAbort();
    // The end once a stop signal has arrived; returns when none has.
    void endOnStopSignal();
    // The end on a failure that leaves the server unable to serve: `line` logged and printed on
    // the standard error, exit code 1.
    [[noreturn]] void endOnFailure(const std::string& line);

    uint16_t m_port;
    std::unique_ptr<ServerLog> m_log;
    std::unique_ptr<PendingCall> m_call;
    std::unique_ptr<ServerConnections> m_connections;
    std::unique_ptr<Replies> m_replies;
    std::unique_ptr<RunningCall> m_running;
    std::unique_ptr<ActiveComponents> m_components;
    // Made before the analyzer, whose arguments may hold objects made in the debugger's context:
    // it goes after the analyzer, also when the constructor is left by the exit.
    std::unique_ptr<KernelDebugger> m_debugger;
    std::unique_ptr<KernelAnalyzer> m_analyzer;
    // The output dumps written, for a later start to remove should this server be killed.
    DumpRecord m_dumpRecord;
    // Tells the record of every dump the analyzer writes.
    std::unique_ptr<AnalysisObserver> m_dumpObserver;
    std::unique_ptr<AnalysisHandlers> m_analysis;
    std::unique_ptr<DebuggerHandlers> m_debugging;
    std::unique_ptr<ServerMessages> m_messages;
};

} // namespace Zavik::OpenCL::Tools
