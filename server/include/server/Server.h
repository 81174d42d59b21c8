// Server.h - the remote execution server: one listening socket on the loopback address, one
// message per connection, and a table of functions that drive the kernel analyzer and the kernel
// debugger on behalf of the workbench.
//
// Everything runs on one thread, but for the watch that serves pings and stops while a call runs
// kernels (see CallWatch.cpp). A call is collected over several connections (the function
// message, then one message per argument) and runs as soon as its last argument has arrived; its
// replies travel on the connection of that last message. The state of the pending call, the
// component flags, the analyzer and the debugger live from connection to connection.
#pragma once

#include "debugger/KernelDebugger.h"
#include "engine/GuardedMemory.h"
#include "protocol/Frames.h"
#include "protocol/KernelAnalysisResults.h"
#include "protocol/WireProtocol.h"
#include "server/PeerOwner.h"
#include "server/ServerFiles.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace Zavik::OpenCL::Tools {

class KernelAnalyzer;

// The bytes of one payload. Sized once from the checked length and left uninitialised for the
// bytes that arrive to fill, so that no page is written twice and none is touched before a byte
// reaches it. The payload ends on a page boundary: a serialised variable ends with its values,
// which are then aligned for every OpenCL type, so the variable can keep them where they arrived
// (block()) instead of copying them. A payload of a page or more arrives in guarded memory,
// right before its guard, where a bound buffer's values are used by the kernel as they are
// (GuardedMemory.h); a smaller one costs nothing to copy.
class PayloadBytes {
public:
    void resize(std::size_t size) {
        constexpr std::size_t kEndAlignment = 4096;
        if (size >= kEndAlignment) {
            m_bytes = GuardedBlock::ForPayload(size);
            if (m_bytes) {
                m_size = size;
                return;
            }
        }
        std::shared_ptr<char> block(new char[size + kEndAlignment], std::default_delete<char[]>());
        const auto end = reinterpret_cast<std::uintptr_t>(block.get()) + size;
        const std::size_t offset = (kEndAlignment - end % kEndAlignment) % kEndAlignment;
        m_bytes = std::shared_ptr<char>(block, block.get() + offset);
        m_size = size;
    }
    char* data() { return m_bytes.get(); }
    const char* data() const { return m_bytes.get(); }
    std::size_t size() const { return m_size; }
    const char* begin() const { return data(); }
    const char* end() const { return data() + m_size; }
    // The payload as a block a variable may share.
    std::shared_ptr<char> block() const { return m_bytes; }

private:
    std::shared_ptr<char> m_bytes;
    std::size_t m_size = 0;
};

// One received argument of the pending call.
struct argument {
    int32_t function = 0;
    char index = 0;
    uint32_t size = 0;
    PayloadBytes data;
};

class server {
public:
    // Builds the server and serves until the process ends; it returns only if the accept loop
    // ends. The debugger's construction failure leaves as its text; every later failure is
    // logged and ends the process with exit code 1.
    // `messageLimit` bounds the whole transfer of one message (and each reply write): a peer
    // that has not sent its message by then loses the connection. A connection that has not sent
    // its first byte within a second (or the message limit, when that is shorter) is closed.
    server(boost::asio::io_context& service, short port,
           std::chrono::milliseconds messageLimit = std::chrono::seconds(kTransferTimeoutSeconds));
    ~server();
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // The error log's name for a port: the per-user temporary directory, "VNError", the port
    // number and ".log".
    static std::string ErrorLogPath(uint16_t port);

private:
    using Handler = void (server::*)();
    // The handler of a function code; null for a code the server only acknowledges.
    static Handler handlerOf(int32_t code);

    struct AckFrame {
        int32_t function = -1;
        uint8_t index = kNoIndex;
        uint8_t ready = kNoIndex;
    };

    // Binds the port and listens; a port that cannot be had ends the server (exit code 1) with
    // the reason on standard error only.
    void listen();
    void serve();
    // Waits for the next connection that admitPeer lets in and that has begun to send, into
    // m_socket (see acceptNext in ServerConnections.cpp).
    void acceptNext();
    void session();
    // Removes the output dumps of the analyses run, when the server ends.
    void removeOutputDumps();
    // Only a process of the server's own user may call it (see admitPeer in ServerConnections.cpp);
    // any other connection is closed and logged, also one whose owner cannot be told any more
    // because its peer has already closed its end. Whether the connection `fd` may be served; a
    // refused one is logged (the caller closes it).
    bool admitPeer(int fd);

    // Connections let in that have not sent a byte yet. The next message is taken from whichever
    // of them speaks first, so that a silent one holds nobody up; one that stays silent for the
    // first-byte limit is closed. Served by the serving thread, and by the watch while a call
    // runs (never both at once).
    struct WaitingConnection {
        int fd = -1;
        std::chrono::steady_clock::time_point since;
    };
    // How many connections that have not spoken yet are held at once.
    static constexpr std::size_t kMaxWaiting = 64;
    // Accepts what the listening socket has (at most `most`), each connection let in joining the
    // waiting ones while there is room.
    void admitWaiting(int most);
    // Closes, and logs, the waiting connections silent past the first-byte limit; the time in
    // milliseconds until the next one is due (-1: none waits).
    int closeSilentWaiting();
    // Appends a poll entry for each waiting connection to `polls`.
    void pollWaiting(std::vector<pollfd>& polls) const;
    // The first waiting connection whose entry (from `first` on in `polls`, in pollWaiting's
    // order) reports something, taken out of the waiting ones (its entry's report cleared); -1
    // when none does.
    int takeSpeaking(std::vector<pollfd>& polls, std::size_t first);
    void closeWaiting();
    // The end on the abort message: logged, the debug session ended, exit code 0.
    [[noreturn]] void endOnAbort();
    // The end once a stop signal has arrived; returns when none has.
    void endOnStopSignal();
    // The end on a failure that leaves the server unable to serve: `line` logged and printed on
    // the standard error, exit code 1.
    [[noreturn]] void endOnFailure(const std::string& line);
    static std::string stopSignalLine(int signal);
    void LOGERROR(const std::string& text);
    // Lines that any peer can cause as often as it likes (connections that fail or are refused):
    // each kind is logged a bounded number of times per run of the server.
    enum LogKind { LOG_CONNECTION, LOG_REFUSED_PEER, LOG_BUSY, LOG_KIND_COUNT };
    void LOGLIMITED(LogKind kind, const std::string& text);
    void DebugPrint(const std::string& text);
    void DebugPrint(const std::stringstream& text);

    // Socket transfers; failures throw the transport error (a std::exception). Reads end by the
    // deadline of the message being read, each write within the message limit.
    void readExact(void* bytes, std::size_t count, const char* operation);
    void discardPayload();
    void writeAll(const void* bytes, std::size_t count);

    // Message reading. A held connection's type was read by the watch; readType takes it from
    // m_heldType.
    void readType();
    int readFunction();
    int readArgument();
    void readData();
    bool readyToRunFunction() const;
    void sendAck();
    void runFunctionByIndex();
    void clearArgsVector();
    // Reads the rest of the head of a frame of `type` (its type field already read).
    FrameHead readFrameHead(int32_t type);
    void refuseArgument();

    // Replies.
    void buildResultMsg(const std::string& text, MSGType type);
    void buildResultMsg(const std::vector<std::string>& items);
    void SendString(const std::string& text, MSGType type = MSG_RESULT);
    void SendErrorMessage(const std::string& text);
    void SendProgressReport(unsigned first, unsigned second);
    void buildResultMsg(const std::vector<KernelAnalysisResults>& results, unsigned dimensions,
                        unsigned best, unsigned worst);

    // Arguments of the pending call, in arrival order. A fixed-size value needs the whole value
    // in the payload; a text ends at its first zero byte or at the payload's end.
    std::string argText(std::size_t position) const;
    int32_t argInt32(std::size_t position) const;
    uint32_t argUInt32(std::size_t position) const;
    uint64_t argUInt64(std::size_t position) const;
    const argument& argAt(std::size_t position, std::size_t needed) const;

    // While a call runs kernels (an analysis run, a debug step) or builds (a program, a debug
    // session), a thread of its own serves the connections that come meanwhile (see
    // CallWatch.cpp): a ping is answered, any other message is held until the call is done and then
    // served as if it had waited in the listen backlog, and an abort, a stop signal or the call's
    // client going away asks the call to stop. An analysis run or a debug step stops between two
    // launches (checkRunCanGoOn throws RunStopped); after an abort or a signal the server ends as
    // it always does, after the client's going away it serves on. A call that has not stopped
    // its grace after it was asked, while it waits for a kernel, is held by a kernel that does
    // not return: the watch then ends the process itself (endHeldCall). A build cannot be
    // stopped: the client's going away lets it finish, and an abort or a stop signal ends the
    // process at once while it builds.
    struct RunStopped {
        enum Reason { Abort, ClientGone, Signal } reason;
    };
    class CallWatch;
    // Around the wait for a kernel: names it (for a fault or a held call) and lets the watch end
    // the process while the wait lasts.
    class KernelWait;
    void kernelWaitStarts(const std::string& kernel, const std::string& where);
    // The same kernel in the same place as the last wait.
    void kernelWaitStartsAgain();
    void kernelWaitEnds();
    class BuildWait;
    void buildWaitStarts();
    void buildWaitEnds();
    void checkRunCanGoOn();
    // `clientStops`: the client's going away asks the call to stop.
    void watchCall(int wake, bool clientStops);
    // Serves, while a call runs, the waiting connections that have begun to send (their poll
    // entries from the fifth of `waits` on, in pollWaiting's order) and, when `admitting`, lets in
    // what the listening socket has.
    void serveWhileCallRuns(boost::asio::io_context& service, std::vector<pollfd>& waits,
                            bool admitting);
    // Serves the message of a waiting connection that has begun to send while a call runs.
    void serveDuringRun(boost::asio::io_context& service, int fd);
    // A connection held while a call ran, its message type already read.
    struct HeldConnection {
        int descriptor;
        int32_t type;
    };
    [[noreturn]] void endHeldCall();
    // A debug command, run under a CallWatch; answers "" as the step calls do.
    void runDebugStep(const char* name, int (KernelDebugger::*command)());
    // Before a launch of a debug step: checkRunCanGoOn, except that the client's going away stops
    // the step only once it has been gone a while (`clientGoneAt`: since when at the latest, set
    // from `lastLaunch`, when the step's last launch began, once it is known).
    void lineCanGoOn(std::optional<std::chrono::steady_clock::time_point>& clientGoneAt,
                     std::chrono::steady_clock::time_point lastLaunch);
    // What the debug step `where` did outside a buffer or a private array (the latter ends the
    // session), one line each; "" when nothing.
    std::string stepFaultText(const std::string& where);

    // Analysis handlers.
    void updateKernelAnalyzer();
    void GetAllProgramKernels();
    void SetAnalyzedKernel();
    void SetAnalysisDevice();
    void SetIterations();
    void SetGroupSizes();
    void SetKernelArgument();
    void AnalyzeGroupSizes();
    void UnSetKernelArgument();
    void setSourceCode();
    void ActivateComponent();
    void DeactivateComponent();
    void getBufferVariable();

    // Debugger handlers.
    void startDebugSession();
    void endDebugSession();
    void setRange();
    void getVarNames();
    void getVarValues();
    void getLineNums();
    void setBreakPoint();
    void unsetBreakPoint();
    void getCurrLine();
    void setWorkItem();
    void setWorkGroup();
    void getWorkItemIdx();
    void getWorkGroupIdx();
    void step();
    void stepGroup();
    void stepKernel();
    void continueWorkItem();
    void continueLocal();
    void continueGlobal();
    // Answers "" for 0, else "Error! " and the debugger's last error text.
    void answerDebuggerResult(int result);
    // A step's or continue's reply: "" unless the session cannot run for a refused binding.
    void answerStep(int result);
    // Without a debug session: answers "Error! " and why none runs, and returns true.
    bool answerWithoutSession();

    int32_t m_msgType = 0;
    int32_t m_currFunction = kNoFunction;
    char m_argIndex = 0;
    uint32_t m_argLength = 0;
    std::vector<std::unique_ptr<argument>> m_args;
    AckFrame m_ack;
    boost::asio::io_context& m_service;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> m_acceptor;
    std::shared_ptr<boost::asio::ip::tcp::socket> m_socket;
    std::vector<char> m_output;
    uint16_t m_port;
    std::chrono::milliseconds m_messageLimit;
    std::chrono::steady_clock::time_point m_messageDeadline;
    // Declared before the analyzer, whose arguments may hold objects made in the debugger's
    // context: members go in reverse order, also when the constructor is left by the exit.
    KernelDebugger m_debugger;
    std::unique_ptr<KernelAnalyzer> m_analyzer;
    // The output dumps written, for a later start to remove should this server be killed.
    DumpRecord m_dumpRecord;
    bool m_analyzerActive = false;
    bool m_debuggerActive = false;
    // An abort message arrived while a call ran: the server ends once the call is done.
    std::atomic<bool> m_abortRequested{false};
    // The running call's client has closed its end.
    std::atomic<bool> m_clientGone{false};
    // The running call waits for a build: asked to stop, the watch ends the process at once.
    std::atomic<bool> m_buildWaits{false};
    // Held by the serving thread, except while it waits for a kernel: the watch may end the
    // process only while it has this.
    std::mutex m_callLock;
    // One line at a time in the log, from the serving thread and the watch.
    std::mutex m_logLock;
    // The running call's client is gone: nothing more is written to it.
    bool m_replyLost = false;
    // What the watched call does, for the log ("an analysis", "debug step Continue Kernel");
    // written before the watch starts.
    std::string m_runningCall;
    // Connections held by the watch, oldest first: filled only while a watch runs, emptied by
    // acceptNext once it has ended.
    std::deque<HeldConnection> m_held;
    std::optional<int32_t> m_heldType;
    unsigned m_logged[LOG_KIND_COUNT] = {};
    PeerOwners m_peerOwners;
    std::vector<WaitingConnection> m_waiting;
    std::chrono::milliseconds m_firstByteLimit;
};

} // namespace Zavik::OpenCL::Tools
