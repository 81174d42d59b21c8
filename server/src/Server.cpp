// Server.cpp - the listening socket, the connection loop, message reading and the replies.
#include "server/Server.h"

#include "CallWatch.h"

#include "common/Constants.h"
#include "common/Paths.h"
#include "common/RunProgram.h"
#include "engine/KernelAnalyzer.h"
#include "protocol/Frames.h"
#include "protocol/ResultsBlock.h"
#include "server/RunningKernel.h"
#include "server/ServerExit.h"
#include "server/StopSignals.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <thread>

namespace Zavik::OpenCL::Tools {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// A failure of the connection's transfer (the peer closed, reset, stalled): the peer's doing, and
// as frequent as the peer likes.
class TransportFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How long a new connection may stay silent: the kit's clients write their message as soon as
// they are connected, so a connection that has sent nothing by then only holds a place.
constexpr std::chrono::milliseconds kFirstByteLimit{1000};
// How many connections that have not spoken yet are held at once.
constexpr std::size_t kMaxWaiting = 64;

} // namespace

server::Handler server::handlerOf(int32_t code) {
    // Keyed by code; a code without an entry (the run without a debugger session) only
    // collects its arguments and answers done.
    static const struct {
        FunctionByIndex code;
        Handler handler;
    } kHandlers[] = {
        {FUNC_updateKernelAnalyzer, &server::updateKernelAnalyzer},
        {FUNC_GetAllProgramKernels, &server::GetAllProgramKernels},
        {FUNC_SetAnalyzedKernel, &server::SetAnalyzedKernel},
        {FUNC_SetAnalysisDevice, &server::SetAnalysisDevice},
        {FUNC_SetIterations, &server::SetIterations},
        {FUNC_SetGroupSizes, &server::SetGroupSizes},
        {FUNC_SetKernelArgument, &server::SetKernelArgument},
        {FUNC_AnalyzeGroupSizes, &server::AnalyzeGroupSizes},
        {FUNC_UnSetKernelArgument, &server::UnSetKernelArgument},
        {FUNC_SetSourceCode, &server::setSourceCode},
        {FUNC_ActivateComponent, &server::ActivateComponent},
        {FUNC_DeactivateComponent, &server::DeactivateComponent},
        {FUNC_StartDebugSession, &server::startDebugSession},
        {FUNC_EndDebugSession, &server::endDebugSession},
        {FUNC_SetRange, &server::setRange},
        {FUNC_GetAllVariables, &server::getVarNames},
        {FUNC_GetAllVariableValues, &server::getVarValues},
        {FUNC_GetLineNums, &server::getLineNums},
        {FUNC_SetBreakpoint, &server::setBreakPoint},
        {FUNC_UnsetBreakpoint, &server::unsetBreakPoint},
        {FUNC_GetCurrLineNum, &server::getCurrLine},
        {FUNC_selectWorkItem, &server::setWorkItem},
        {FUNC_selectWorkGroup, &server::setWorkGroup},
        {FUNC_getWorkItem, &server::getWorkItemIdx},
        {FUNC_getWorkGroup, &server::getWorkGroupIdx},
        {FUNC_StepWorkItem, &server::step},
        {FUNC_StepWorkGroup, &server::stepGroup},
        {FUNC_StepKernel, &server::stepKernel},
        {FUNC_ContinueWorkItem, &server::continueWorkItem},
        {FUNC_ContinueLocalWorkGroup, &server::continueLocal},
        {FUNC_ContinueGlobalWorkGroup, &server::continueGlobal},
        {FUNC_GetBufferContent, &server::getBufferVariable},
    };
    for (const auto& entry : kHandlers) {
        if (entry.code == code) {
            return entry.handler;
        }
    }
    return nullptr;
}

server::server(asio::io_context& service, short port, std::chrono::milliseconds messageLimit)
    : m_service(service), m_port(static_cast<uint16_t>(port)), m_messageLimit(messageLimit),
      m_firstByteLimit(std::min<std::chrono::milliseconds>(kFirstByteLimit, messageLimit)) {
    try {
        m_analyzerActive = false;
        m_debuggerActive = false;
        listen();
        std::cout << "Starting server on port " << m_port << std::endl;

        m_analyzer = std::make_unique<KernelAnalyzer>();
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
        } catch (const std::string&) {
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
    } catch (const std::exception& error) {
        endOnFailure(std::string("Exception in thread: ") + error.what());
    } catch (const std::string& text) {
        endOnFailure("Exception in thread: " + text);
    }
}

void server::endOnFailure(const std::string& line) {
    // Whoever started the server by hand reads why on its terminal; the workbench, in the log.
    LOGERROR(line);
    std::cerr << line << std::endl;
    throw ServerExit{1};
}

server::~server() {
    clearArgsVector();
    for (const HeldConnection& held : m_held) {
        close(held.descriptor);
    }
    closeWaiting();
}

void server::listen() {
    try {
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), m_port);
        m_acceptor = std::make_unique<tcp::acceptor>(m_service);
        m_acceptor->open(endpoint.protocol());
        m_acceptor->set_option(tcp::acceptor::reuse_address(true));
        m_acceptor->bind(endpoint);
        m_acceptor->listen(128);
    } catch (const boost::system::system_error& error) {
        // The port is another program's (taken since it was found free, by another server or
        // another user's): the error log of that port is not this server's to write. The reason
        // goes to the terminal of whoever started the server, who takes the next free port.
        std::cerr << "Exception in thread: " << error.what() << std::endl;
        throw ServerExit{1};
    }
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

void server::serve() {
    // The wait for a connection is a poll that a stop signal also ends, so that a signal that
    // arrives just before the wait starts is not missed; the accept itself then never blocks.
    m_acceptor->non_blocking(true);
    for (;;) {
        acceptNext();
        session();
        if (m_abortRequested) {
            endOnAbort();
        }
        endOnStopSignal();
    }
}

void server::acceptNext() {
    m_heldType.reset();
    // Messages that came while the last call ran go first, in the order they came.
    while (!m_held.empty()) {
        endOnStopSignal();
        const HeldConnection held = m_held.front();
        m_held.pop_front();
        m_socket = std::make_shared<tcp::socket>(m_service);
        boost::system::error_code error;
        m_socket->assign(tcp::v4(), held.descriptor, error);
        if (!error) {
            m_heldType = held.type;
            return;
        }
        close(held.descriptor);
        LOGLIMITED(LOG_CONNECTION, "Exception in thread: " + error.message());
    }
    std::vector<pollfd> polls;
    for (;;) {
        // Replacing the socket closes the previous connection, right before waiting for the next.
        m_socket = std::make_shared<tcp::socket>(m_service);
        endOnStopSignal();
        const int due = closeSilentWaiting();
        // While every place for a waiting connection is taken, the next ones wait in the
        // listening socket's queue until one is served or closed.
        polls.assign(
            {{m_waiting.size() < kMaxWaiting ? m_acceptor->native_handle() : -1, POLLIN, 0},
             {StopSignalDescriptor(), POLLIN, 0}});
        pollWaiting(polls);
        if (poll(polls.data(), polls.size(), due) < 0 && errno != EINTR) {
            throw boost::system::system_error(errno, boost::system::system_category(), "poll");
        }
        const int speaking = takeSpeaking(polls, 2);
        if (speaking >= 0) {
            boost::system::error_code error;
            m_socket->assign(tcp::v4(), speaking, error);
            if (!error) {
                return;
            }
            close(speaking);
            LOGLIMITED(LOG_CONNECTION, "Exception in thread: " + error.message());
            continue;
        }
        if ((polls[0].revents & POLLIN) != 0) {
            admitWaiting(static_cast<int>(kMaxWaiting));
        }
    }
}

void server::admitWaiting(int most) {
    // Accepted as plain descriptors: a connection is given to the transfers of whoever serves it
    // only once it has begun to send.
    for (int accepted = 0; accepted < most && m_waiting.size() < kMaxWaiting; ++accepted) {
        const int fd = accept4(m_acceptor->native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Nothing to accept after all (the peer gave up meanwhile), or a signal caught while
            // waiting (a library's handler installed without restart): neither says anything
            // about the listening socket.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                errno != ECONNABORTED && errno != EPROTO) {
                throw boost::system::system_error(errno, boost::system::system_category(),
                                                  "accept");
            }
            return;
        }
        if (admitPeer(fd)) {
            m_waiting.push_back({fd, std::chrono::steady_clock::now()});
        } else {
            close(fd);
        }
    }
}

int server::closeSilentWaiting() {
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> next;
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        const auto closeAt = it->since + m_firstByteLimit;
        if (closeAt > now) {
            next = next ? std::min(*next, closeAt) : closeAt;
            ++it;
            continue;
        }
        // Has it spoken at the very last moment? Then it is served after all.
        pollfd look{it->fd, POLLIN, 0};
        if (poll(&look, 1, 0) > 0) {
            next = now;
            ++it;
            continue;
        }
        LOGLIMITED(LOG_CONNECTION, "Exception in thread: read: timed out");
        close(it->fd);
        it = m_waiting.erase(it);
    }
    if (!next) {
        return -1;
    }
    // Rounded up, so that the wait does not end just before the time.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

void server::pollWaiting(std::vector<pollfd>& polls) const {
    for (const WaitingConnection& waiting : m_waiting) {
        polls.push_back({waiting.fd, POLLIN, 0});
    }
}

int server::takeSpeaking(std::vector<pollfd>& polls, std::size_t first) {
    // In the order they were let in (pollWaiting's); each is taken once.
    for (std::size_t i = first; i < polls.size(); ++i) {
        if (polls[i].revents == 0) {
            continue;
        }
        polls[i].revents = 0;
        const auto taken =
            std::find_if(m_waiting.begin(), m_waiting.end(),
                         [fd = polls[i].fd](const WaitingConnection& w) { return w.fd == fd; });
        if (taken != m_waiting.end()) {
            m_waiting.erase(taken);
            return polls[i].fd;
        }
    }
    return -1;
}

void server::closeWaiting() {
    for (const WaitingConnection& waiting : m_waiting) {
        close(waiting.fd);
    }
    m_waiting.clear();
}

bool server::admitPeer(int fd) {
    tcp::endpoint ours;
    tcp::endpoint theirs;
    auto ourSize = static_cast<socklen_t>(ours.capacity());
    auto theirSize = static_cast<socklen_t>(theirs.capacity());
    if (getsockname(fd, ours.data(), &ourSize) != 0 ||
        getpeername(fd, theirs.data(), &theirSize) != 0) {
        const boost::system::error_code error(errno, boost::system::system_category());
        LOGLIMITED(LOG_CONNECTION, "Exception in thread: " + error.message());
        return false;
    }
    ours.resize(ourSize);
    theirs.resize(theirSize);
    // What the server runs is native code in its own process, with the user's buffers: only
    // processes of its own user may call it. Root may as well, since it can read the process
    // anyway. On an Android device the server is started through adb's shell, and connections
    // forwarded by adb come from adb's daemon, which runs as that same user (the shell user, or
    // root after "adb root"), so the forwarding passes. A peer whose socket is already closed
    // cannot be told apart from another user's, and is refused like one, whatever it sent: the
    // kit's own clients keep their end open until the server has answered or closed, and ending
    // a user's server (the abort) is not another user's to do either.
    std::string why;
    bool closed = false;
    const std::optional<uid_t> owner = m_peerOwners.ownerOf(ours, theirs, why, closed);
    if (owner && (*owner == geteuid() || *owner == 0)) {
        return true;
    }
    LOGLIMITED(LOG_REFUSED_PEER, "Refused a connection from " + theirs.address().to_string() + ":" +
                                     std::to_string(theirs.port()) +
                                     (owner ? " of user " + std::to_string(*owner) : ": " + why));
    return false;
}

void server::endOnAbort() {
    LOGERROR("Server aborting...");
    // The port is given back first: whoever sent the abort may start the next server on it as
    // soon as this one stops answering, while the rest of the end (the session, the files, the
    // runtime) still takes its time.
    boost::system::error_code ignored;
    if (m_acceptor) {
        m_acceptor->close(ignored);
    }
    if (m_debuggerActive) {
        m_debugger.endDebugSession();
    }
    m_socket->close(ignored);
    throw ServerExit{0};
}

std::string server::stopSignalLine(int signal) {
    const char* name = strsignal(signal);
    return "Server ending on signal " + std::to_string(signal) + " (" +
           (name != nullptr ? name : "unknown") + ")";
}

void server::endOnStopSignal() {
    const int signal = StopSignal();
    if (signal == 0) {
        return;
    }
    LOGERROR(stopSignalLine(signal));
    boost::system::error_code ignored;
    m_socket->close(ignored);
    throw ServerExit{128 + signal};
}

void server::session() {
    DebugPrint("new thread started...");
    try {
        readType();
    } catch (const ServerExit&) {
        throw;
    } catch (const TransportFailure& error) {
        // A client told to go by an abort or a stop signal is no failure to log.
        if (!m_abortRequested && StopSignal() == 0) {
            LOGLIMITED(LOG_CONNECTION, std::string("Exception in thread: ") + error.what());
        }
    } catch (const std::exception& error) {
        LOGERROR(std::string("Exception in thread: ") + error.what());
    } catch (const std::string& text) {
        // Handlers answer their own failures; a text reaching this point is logged and the
        // server goes on serving rather than leaving the workbench without its server.
        LOGERROR("Exception in thread: " + text);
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

namespace {

// Checks for a stop signal while a transfer waits this often.
constexpr auto kStopCheckInterval = std::chrono::milliseconds(100);

// Runs one asynchronous transfer, started by `start` with its completion handler, until
// `deadline`: one stalled or trickling peer must not hold the single-threaded server. A transfer
// still running then is cut by closing the socket and reported as timed out.
template <typename Start>
boost::system::error_code runBounded(asio::io_context& service, tcp::socket& socket,
                                     const char* operation,
                                     std::chrono::steady_clock::time_point deadline, Start start) {
    boost::system::error_code result = asio::error::would_block;
    service.restart();
    start([&result](const boost::system::error_code& error, std::size_t) { result = error; });
    // In slices, so that a stop signal ends the wait too.
    for (auto now = std::chrono::steady_clock::now();
         !service.stopped() && now < deadline && StopSignal() == 0;
         now = std::chrono::steady_clock::now()) {
        service.run_until(std::min(deadline, now + kStopCheckInterval));
    }
    if (!service.stopped()) {
        boost::system::error_code ignored;
        socket.close(ignored);
        service.run();
        throw TransportFailure(std::string(operation) +
                               (StopSignal() != 0 ? ": ended by a signal" : ": timed out"));
    }
    return result;
}

// A large payload is received into memory never touched before: huge pages make its page faults
// (and their zero-filling) a few hundred instead of one per 4 KiB. Only advice; failure is fine.
void adviseHugePages(char* bytes, std::size_t count) {
    constexpr std::uintptr_t kHuge = 2u << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(bytes) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(bytes) + count) & ~(kHuge - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

// Reads exactly `count` bytes from `socket` by `deadline`. A failure throws TransportFailure
// named by `operation`, or by the system's text alone when `operation` is null.
void readExactFrom(asio::io_context& service, tcp::socket& socket, void* bytes, std::size_t count,
                   const char* operation, std::chrono::steady_clock::time_point deadline) {
    if (count == 0) {
        return;
    }
    // Each receive takes whatever has arrived, up to the rest of the count, rather than Asio's
    // default of 64 KiB at a time.
    const auto rest = [count](const boost::system::error_code& error, std::size_t done) {
        return error ? std::size_t(0) : count - done;
    };
    const boost::system::error_code result =
        runBounded(service, socket, operation ? operation : "read", deadline, [&](auto handler) {
            asio::async_read(socket, asio::buffer(bytes, count), rest, handler);
        });
    if (result) {
        if (operation == nullptr) {
            throw TransportFailure(boost::system::system_error(result).what());
        }
        throw TransportFailure(boost::system::system_error(result, operation).what());
    }
}

// Writes all `count` bytes to `socket` by `deadline`; a failure throws TransportFailure.
void writeAllTo(asio::io_context& service, tcp::socket& socket, const void* bytes,
                std::size_t count, std::chrono::steady_clock::time_point deadline) {
    if (count == 0) {
        return;
    }
    const boost::system::error_code result =
        runBounded(service, socket, "write", deadline, [&](auto handler) {
            asio::async_write(socket, asio::buffer(bytes, count), handler);
        });
    if (result) {
        throw TransportFailure(boost::system::system_error(result, "write").what());
    }
}

} // namespace

void server::readExact(void* bytes, std::size_t count, const char* operation) {
    readExactFrom(m_service, *m_socket, bytes, count, operation, m_messageDeadline);
}

void server::writeAll(const void* bytes, std::size_t count) {
    writeAllTo(m_service, *m_socket, bytes, count,
               std::chrono::steady_clock::now() + m_messageLimit);
}

void server::readType() {
    // One deadline for the whole message, however its bytes are spread over time.
    m_messageDeadline = std::chrono::steady_clock::now() + m_messageLimit;
    if (m_heldType) {
        m_msgType = *m_heldType;
    } else {
        char head[4];
        // A failure of the very first read is reported by the system's text alone.
        readExact(head, sizeof head, nullptr);
        m_msgType = ReadI32(head);
    }

    int acknowledge = 1;
    switch (m_msgType) {
    case MSG_ABORT:
        endOnAbort();
    case MSG_FUNCTION:
        acknowledge = readFunction();
        break;
    case MSG_ARGUMENT:
        acknowledge = readArgument();
        break;
    case MSG_PING: {
        std::vector<char> answer;
        AppendSignalFrame(answer, MSG_PING);
        writeAll(answer.data(), answer.size());
        break;
    }
    default:
        break;
    }

    const bool ready = readyToRunFunction();
    if (ready) {
        m_ack.ready = 1;
    }
    if ((m_msgType == MSG_FUNCTION || m_msgType == MSG_ARGUMENT) && acknowledge == 0) {
        sendAck();
    }
    if (ready) {
        runFunctionByIndex();
        GiveThreadsSignalStacks();
    }
}

int server::readFunction() {
    const FrameHead frame = readFrameHead(MSG_FUNCTION);
    const int32_t code = frame.function;
    if (code != m_currFunction) {
        clearArgsVector();
    }
    m_currFunction = code;
    m_ack.function = code;
    m_ack.index = kNoIndex;
    m_ack.ready = 0;
    std::stringstream trace;
    trace << "Read function: " << FunctionName(code);
    DebugPrint(trace);
    return 0;
}

int server::readArgument() {
    const FrameHead frame = readFrameHead(MSG_ARGUMENT);
    const int32_t code = frame.function;
    if (code != m_currFunction) {
        refuseArgument();
        return 1;
    }
    m_argIndex = static_cast<char>(frame.index);
    m_argLength = frame.length;
    // Nothing a call needs comes near these limits; a message beyond them is refused like an
    // argument for another call, before anything is allocated for it.
    std::size_t held = 0;
    for (const auto& pending : m_args) {
        held += pending->data.size();
    }
    if (m_argLength > kMaxArgumentBytes - std::min<std::size_t>(held, kMaxArgumentBytes) ||
        m_args.size() >= kMaxPendingArguments) {
        LOGERROR("Exception in thread: Refused an argument of " + std::to_string(m_argLength) +
                 " bytes; the call holds " + std::to_string(m_args.size()) + " arguments of " +
                 std::to_string(held) + " bytes");
        refuseArgument();
        return 1;
    }
    if (IsFunctionCode(code)) {
        readData();
    } else {
        // A code without a handler never completes, so its arguments would never be used:
        // acknowledged like any other and dropped, so that nothing accumulates.
        discardPayload();
    }
    m_ack.function = code;
    m_ack.index = static_cast<uint8_t>(m_argIndex);
    return 0;
}

FrameHead server::readFrameHead(int32_t type) {
    std::vector<char> bytes;
    AppendI32(bytes, type);
    bytes.resize(FrameHeadSize(type));
    readExact(bytes.data() + 4, bytes.size() - 4, "read");
    // An argument's length is checked by readArgument, against what the call holds as well.
    FrameHead frame;
    DecodeFrameHead(bytes.data(), bytes.size(), frame);
    return frame;
}

void server::refuseArgument() {
    m_socket->shutdown(tcp::socket::shutdown_receive);
}

void server::readData() {
    auto received = std::make_unique<argument>();
    received->index = m_argIndex;
    received->size = m_argLength;
    received->data.resize(m_argLength);
    adviseHugePages(received->data.data(), m_argLength);
    readExact(received->data.data(), m_argLength, "read");
    m_args.push_back(std::move(received));
}

void server::discardPayload() {
    char scratch[65536];
    for (uint32_t left = m_argLength; left > 0;) {
        const auto chunk = static_cast<uint32_t>(std::min<std::size_t>(sizeof scratch, left));
        readExact(scratch, chunk, "read");
        left -= chunk;
    }
}

bool server::readyToRunFunction() const {
    return IsFunctionCode(m_currFunction) &&
           m_args.size() == kFunctions[m_currFunction].argumentCount;
}

void server::sendAck() {
    std::vector<char> frame;
    AppendAckFrame(frame, m_ack.function, m_ack.index, m_ack.ready);
    m_ack = AckFrame{};
    writeAll(frame.data(), frame.size());
}

void server::runFunctionByIndex() {
    const int32_t code = m_currFunction;
    std::stringstream trace;
    trace << "running function: " << FunctionName(code);
    DebugPrint(trace);
    m_replyLost = false;
    if (Handler handler = handlerOf(code)) {
        try {
            (this->*handler)();
        } catch (const std::string& text) {
            // An error text no handler turned into a reply: the call ends with the debugger's
            // error answer (a read-back ends with nothing) and the server keeps serving.
            LOGERROR("Exception in thread: " + text);
            if (code != FUNC_GetBufferContent && code != FUNC_SetSourceCode) {
                SendErrorMessage(text);
            }
        }
    }
    if (!m_replyLost) {
        std::vector<char> frame;
        AppendDoneFrame(frame, code);
        writeAll(frame.data(), frame.size());
    }
    clearArgsVector();
    m_currFunction = kNoFunction;
}

// Messages held while a call runs; a client waits for its answer before it sends the next, so
// more mean a client that does not.
constexpr std::size_t kMaxHeldConnections = 16;

// The time a call asked to stop has to stop by itself before the watch ends the process: one
// launch of an ordinary kernel takes a small part of it. An abort or a stop signal ends the
// server within 2 s whatever it does; a call whose client has gone has longer to serve on.
constexpr auto kStopGrace = std::chrono::seconds(1);
constexpr auto kClientGoneGrace = std::chrono::seconds(2);

server::CallWatch::CallWatch(server& owner, const std::string& call, bool untilDone)
    : m_owner(owner) {
    m_owner.m_runningCall = call;
    m_wake = eventfd(0, EFD_CLOEXEC);
    if (m_wake < 0) {
        throw boost::system::system_error(errno, boost::system::system_category(), "eventfd");
    }
    m_owner.m_clientGone = false;
    m_owner.m_callLock.lock();
    try {
        std::promise<void> started;
        std::future<void> running = started.get_future();
        m_thread = std::thread([this, untilDone, started = std::move(started)]() mutable {
            started.set_value();
            try {
                m_owner.watchCall(m_wake, !untilDone);
            } catch (const std::exception& error) {
                // The call goes on without a watch, as before there was one.
                m_owner.LOGERROR(std::string("Exception in thread: ") + error.what());
            }
        });
        // The thread's start is done (a sanitizer gives a thread its own alternate signal stack
        // there) before the call's first launch offers stacks to the threads that have none.
        running.wait();
    } catch (...) {
        m_owner.m_callLock.unlock();
        close(m_wake);
        throw;
    }
}

server::CallWatch::~CallWatch() {
    const uint64_t one = 1;
    (void)!write(m_wake, &one, sizeof one);
    m_thread.join();
    close(m_wake);
    m_owner.m_callLock.unlock();
}

server::KernelWait::KernelWait(server& owner, const std::string& kernel, const std::string& where)
    : m_owner(owner) {
    m_owner.kernelWaitStarts(kernel, where);
}

server::KernelWait::~KernelWait() {
    m_owner.kernelWaitEnds();
}

void server::kernelWaitStarts(const std::string& kernel, const std::string& where) {
    KernelRunning(kernel, where);
    m_callLock.unlock();
}

void server::kernelWaitStartsAgain() {
    KernelRunningAgain();
    m_callLock.unlock();
}

void server::kernelWaitEnds() {
    m_callLock.lock();
    KernelDone();
}

server::BuildWait::BuildWait(server& owner) : m_owner(owner) {
    m_owner.buildWaitStarts();
}

server::BuildWait::~BuildWait() {
    m_owner.buildWaitEnds();
}

void server::buildWaitStarts() {
    m_buildWaits = true;
    m_callLock.unlock();
}

void server::buildWaitEnds() {
    m_callLock.lock();
    m_buildWaits = false;
}

void server::checkRunCanGoOn() {
    if (StopSignal() != 0) {
        throw RunStopped{RunStopped::Signal};
    }
    if (m_abortRequested) {
        throw RunStopped{RunStopped::Abort};
    }
    if (m_clientGone) {
        throw RunStopped{RunStopped::ClientGone};
    }
}

void server::watchCall(int wake, bool clientStops) {
    asio::io_context service; // the watch's own transfers
    bool clientWatched = clientStops;
    bool signalWatched = true;
    std::optional<std::chrono::steady_clock::time_point> stopBy;
    const auto askStop = [&stopBy](std::chrono::steady_clock::duration grace) {
        const auto by = std::chrono::steady_clock::now() + grace;
        if (!stopBy || by < *stopBy) {
            stopBy = by;
        }
    };
    // The server is to end (an abort, a stop signal): a program the call waits for (the
    // debugger's compiler) is ended too, so that the call returns.
    bool ending = false;
    const auto askEnd = [&askStop, &ending] {
        ending = true;
        askStop(kStopGrace);
    };
    std::vector<pollfd> waits;
    for (;;) {
        // A descriptor no longer watched is left out (a negative one is ignored): what it
        // reports stays reported. Once the call is asked to stop, the connections that come, and
        // those that wait, are left for after it.
        int timeout = -1;
        if (stopBy) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *stopBy - std::chrono::steady_clock::now());
            // Programs the call starts meanwhile are ended as they come.
            if (ending) {
                left = std::min<std::chrono::milliseconds>(left, kStopCheckInterval);
            }
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        } else {
            timeout = closeSilentWaiting();
        }
        const bool accepting = !stopBy && m_waiting.size() < kMaxWaiting;
        waits.assign({
            {wake, POLLIN, 0},
            {accepting ? m_acceptor->native_handle() : -1, POLLIN, 0},
            {clientWatched ? m_socket->native_handle() : -1, POLLRDHUP, 0},
            {signalWatched ? StopSignalDescriptor() : -1, POLLIN, 0},
        });
        if (!stopBy) {
            pollWaiting(waits);
        }
        if (poll(waits.data(), waits.size(), timeout) < 0 && errno != EINTR) {
            return; // the call goes on without a watch
        }
        if (waits[0].revents != 0) {
            return;
        }
        if (waits[3].revents != 0 || StopSignal() != 0) {
            signalWatched = false;
            askEnd();
        }
        // The client sends nothing after its call: the end of its sending side, or an error,
        // means it has gone (the workbench's cancel shuts both directions).
        if ((waits[2].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            clientWatched = false;
            m_clientGone = true;
            askStop(kClientGoneGrace);
        }
        if (!stopBy) {
            // A bounded number each time, so that a stream of connections cannot hold the watch.
            constexpr int kServedAtOnce = 16;
            for (int served = 0; served < kServedAtOnce && !m_abortRequested; ++served) {
                const int speaking = takeSpeaking(waits, 4);
                if (speaking < 0) {
                    break;
                }
                serveDuringRun(service, speaking);
            }
            if ((waits[1].revents & POLLIN) != 0 && !m_abortRequested) {
                admitWaiting(kServedAtOnce);
            }
            if (m_abortRequested) {
                askEnd();
            }
        }
        if (ending) {
            StopRunningPrograms(SIGTERM);
        }
        // A build cannot stop by itself: nothing is gained by waiting for it.
        if (stopBy && (std::chrono::steady_clock::now() >= *stopBy || m_buildWaits)) {
            if (m_callLock.try_lock()) {
                endHeldCall();
            }
            // The call is not waiting for a kernel: it stops at its next look.
            stopBy = std::chrono::steady_clock::now() + kStopCheckInterval;
        }
    }
}

void server::serveDuringRun(asio::io_context& service, int fd) {
    tcp::socket side(service);
    boost::system::error_code error;
    side.assign(tcp::v4(), fd, error);
    if (error) {
        close(fd);
        return;
    }
    try {
        char head[4];
        readExactFrom(service, side, head, sizeof head, nullptr,
                      std::chrono::steady_clock::now() + m_messageLimit);
        const int32_t type = ReadI32(head);
        if (type == MSG_ABORT) {
            m_abortRequested = true;
            side.close(error);
            return;
        }
        if (type != MSG_PING) {
            // A call cannot start beside the running one: its message waits, as it would in the
            // listen backlog, and is served once the running call is done.
            if (m_held.size() < kMaxHeldConnections) {
                const int descriptor = side.release(error);
                if (!error) {
                    m_held.push_back({descriptor, type});
                    return;
                }
            }
            LOGLIMITED(LOG_BUSY, "Exception in thread: Refused a message of type " +
                                     std::to_string(type) + " while " + m_runningCall +
                                     " runs: " + std::to_string(m_held.size()) +
                                     " messages already wait for its end");
            return;
        }
        std::vector<char> answer;
        AppendSignalFrame(answer, MSG_PING);
        writeAllTo(service, side, answer.data(), answer.size(),
                   std::chrono::steady_clock::now() + m_messageLimit);
    } catch (const TransportFailure& failure) {
        LOGLIMITED(LOG_CONNECTION, std::string("Exception in thread: ") + failure.what());
    }
}

void server::endHeldCall() {
    // The call's thread waits for a kernel that does not return, and the runtime cannot be
    // asked to stop it: the process ends here, without the releases that would wait for the
    // runtime, once its files are gone.
    RemoveNotedFiles();
    std::string kernel;
    std::string where;
    if (RunningKernelText(kernel, where)) {
        LOGERROR("Kernel " + kernel + " was still running in " + where);
    }
    if (const int signal = StopSignal()) {
        LOGERROR(stopSignalLine(signal));
        std::signal(signal, SIG_DFL);
        raise(signal);
        _exit(128 + signal);
    }
    if (m_abortRequested) {
        LOGERROR("Server aborting...");
        _exit(0);
    }
    LOGERROR("Server ending: the call's client is gone");
    _exit(1);
}

void server::clearArgsVector() {
    m_args.clear();
}

void server::buildResultMsg(const std::string& text, MSGType type) {
    m_output.clear();
    AppendTextFrame(m_output, type, text);
}

void server::buildResultMsg(const std::vector<std::string>& items) {
    std::string joined;
    for (const std::string& item : items) {
        if (!joined.empty()) {
            joined += ';';
        }
        joined += item;
    }
    m_output.clear();
    if (items.empty()) {
        // No items is an empty reply, not an empty text.
        AppendReplyFrame(m_output, MSG_RESULT, nullptr, 0);
        return;
    }
    AppendTextFrame(m_output, MSG_RESULT, joined);
}

void server::SendString(const std::string& text, MSGType type) {
    buildResultMsg(text, type);
    writeAll(m_output.data(), m_output.size());
}

void server::SendErrorMessage(const std::string& text) {
    SendString("Error! " + text);
}

void server::SendProgressReport(unsigned first, unsigned second) {
    std::vector<char> frame;
    AppendProgressFrame(frame, first, second);
    writeAll(frame.data(), frame.size());
}

void server::buildResultMsg(const std::vector<KernelAnalysisResults>& results, unsigned dimensions,
                            unsigned best, unsigned worst) {
    BuildAnalysisResultsBlock(m_output, results, dimensions, best, worst);
}

const argument& server::argAt(std::size_t position, std::size_t needed) const {
    if (position >= m_args.size()) {
        throw std::string("Missing argument " + std::to_string(position + 1));
    }
    const argument& held = *m_args[position];
    if (held.data.size() < needed) {
        throw std::string("Argument " + std::to_string(position + 1) + " holds " +
                          std::to_string(held.data.size()) + " bytes where " +
                          std::to_string(needed) + " are needed");
    }
    return held;
}

std::string server::argText(std::size_t position) const {
    const argument& held = argAt(position, 0);
    const auto end = std::find(held.data.begin(), held.data.end(), '\0');
    return std::string(held.data.begin(), end);
}

int32_t server::argInt32(std::size_t position) const {
    const argument& held = argAt(position, 4);
    return ReadI32(held.data.data());
}

uint32_t server::argUInt32(std::size_t position) const {
    return static_cast<uint32_t>(argInt32(position));
}

uint64_t server::argUInt64(std::size_t position) const {
    const argument& held = argAt(position, 8);
    return ReadU64(held.data.data());
}

} // namespace Zavik::OpenCL::Tools
