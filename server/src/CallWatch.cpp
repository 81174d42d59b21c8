// CallWatch.cpp - the watch of a call that runs kernels or builds: pings answered, other messages
// held for after the call, and the call asked to stop on an abort, a stop signal or its client's
// going away.
#include "CallWatch.h"

#include "Transfer.h"

#include "common/RunProgram.h"
#include "protocol/Frames.h"
#include "server/OutputLimit.h"
#include "server/RunningKernel.h"
#include "server/StopSignals.h"

#include <boost/system/system_error.hpp>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>
#include <optional>

namespace Zavik::OpenCL::Tools {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Messages held while a call runs; a client waits for its answer before it sends the next, so
// more mean a client that does not.
constexpr std::size_t kMaxHeldConnections = 16;

// The time a call asked to stop has to stop by itself before the watch ends the process: one
// launch of an ordinary kernel takes a small part of it. An abort or a stop signal ends the
// server within 2 s whatever it does; a call whose client has gone has longer to serve on.
constexpr auto kStopGrace = std::chrono::seconds(1);
constexpr auto kClientGoneGrace = std::chrono::seconds(2);

} // namespace

RunningCall::CallWatch::CallWatch(RunningCall& owner, const std::string& call, bool untilDone)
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
                m_owner.m_log.LOGERROR(std::string("Exception in thread: ") + error.what());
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

RunningCall::CallWatch::~CallWatch() {
    const uint64_t one = 1;
    (void)!write(m_wake, &one, sizeof one);
    m_thread.join();
    close(m_wake);
    m_owner.m_connections.releaseHeld();
    m_owner.m_callLock.unlock();
}

void RunningCall::kernelWaitStarts(const std::string& kernel, const std::string& where) {
    KernelRunning(kernel, where);
    m_callLock.unlock();
}

void RunningCall::kernelWaitStartsAgain() {
    KernelRunningAgain();
    m_callLock.unlock();
}

void RunningCall::kernelWaitEnds() {
    m_callLock.lock();
    KernelDone();
}

RunningCall::BuildWait::BuildWait(RunningCall& owner) : m_owner(owner) {
    m_owner.buildWaitStarts();
}

RunningCall::BuildWait::~BuildWait() {
    m_owner.buildWaitEnds();
}

void RunningCall::buildWaitStarts() {
    m_buildWaits = true;
    m_callLock.unlock();
}

void RunningCall::buildWaitEnds() {
    m_callLock.lock();
    m_buildWaits = false;
}

void RunningCall::checkRunCanGoOn() {
    if (StopSignal() != 0) {
        throw RunStopped{RunStopped::Signal};
    }
    if (m_connections.abortRequested()) {
        throw RunStopped{RunStopped::Abort};
    }
    if (m_clientGone) {
        throw RunStopped{RunStopped::ClientGone};
    }
}

namespace {

// When a watched call must have stopped by, once it has been asked to.
class StopRequest {
public:
    bool asked() const { return m_by.has_value(); }
    // Asks the call to stop within `grace` (an earlier time asked before stands).
    void ask(std::chrono::steady_clock::duration grace) {
        const auto by = std::chrono::steady_clock::now() + grace;
        if (!m_by || by < *m_by) {
            m_by = by;
        }
    }
    // The server is to end (an abort, a stop signal): a program the call waits for (the
    // debugger's compiler) is ended too, so that the call returns.
    void askEnd() {
        m_ending = true;
        ask(kStopGrace);
    }
    bool ending() const { return m_ending; }
    // Whether the call has had its time, or a build waits (it cannot stop by itself: nothing is
    // gained by waiting for it).
    bool due(bool buildWaits) const {
        return m_by && (std::chrono::steady_clock::now() >= *m_by || buildWaits);
    }
    // The call is not waiting for a kernel: it stops at its next look.
    void lookAgain() { m_by = std::chrono::steady_clock::now() + kStopCheckInterval; }
    // The poll's timeout in milliseconds until the next look.
    int timeout() const {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            *m_by - std::chrono::steady_clock::now());
        // Programs the call starts meanwhile are ended as they come.
        if (m_ending) {
            left = std::min<std::chrono::milliseconds>(left, kStopCheckInterval);
        }
        return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }

private:
    std::optional<std::chrono::steady_clock::time_point> m_by;
    bool m_ending = false;
};

} // namespace

void RunningCall::watchCall(int wake, bool clientStops) {
    asio::io_context service; // the watch's own transfers
    bool clientWatched = clientStops;
    bool signalWatched = true;
    StopRequest stop;
    std::vector<pollfd> waits;
    for (;;) {
        // A descriptor no longer watched is left out (a negative one is ignored): what it
        // reports stays reported. Once the call is asked to stop, the connections that come, and
        // those that wait, are left for after it.
        const int timeout = stop.asked() ? stop.timeout() : m_connections.closeSilentWaiting();
        const bool accepting = !stop.asked() && m_connections.roomToWait();
        waits.assign({
            {wake, POLLIN, 0},
            {accepting ? m_connections.listenerHandle() : -1, POLLIN, 0},
            {clientWatched ? m_connections.served().native_handle() : -1, POLLRDHUP, 0},
            {signalWatched ? StopSignalDescriptor() : -1, POLLIN, 0},
        });
        if (!stop.asked()) {
            m_connections.pollWaiting(waits);
        }
        if (poll(waits.data(), waits.size(), timeout) < 0 && errno != EINTR) {
            return; // the call goes on without a watch
        }
        if (waits[0].revents != 0) {
            return;
        }
        if (waits[3].revents != 0 || StopSignal() != 0) {
            signalWatched = false;
            stop.askEnd();
        }
        // The client sends nothing after its call: the end of its sending side, or an error,
        // means it has gone (the workbench's cancel shuts both directions).
        if ((waits[2].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            clientWatched = false;
            m_clientGone = true;
            stop.ask(kClientGoneGrace);
        }
        if (!stop.asked()) {
            serveWhileCallRuns(service, waits, (waits[1].revents & POLLIN) != 0);
            if (m_connections.abortRequested()) {
                stop.askEnd();
            }
        }
        if (stop.ending()) {
            StopRunningPrograms(SIGTERM);
        }
        if (stop.due(m_buildWaits)) {
            if (m_callLock.try_lock()) {
                endHeldCall();
            }
            stop.lookAgain();
        }
    }
}

void RunningCall::serveWhileCallRuns(asio::io_context& service, std::vector<pollfd>& waits,
                                     bool admitting) {
    // A bounded number each time, so that a stream of connections cannot hold the watch.
    constexpr int kServedAtOnce = 16;
    int served = 0;
    for (std::size_t entry = 4; entry < waits.size() && served < kServedAtOnce; ++entry) {
        Incoming* in = m_connections.polledAt(waits, entry);
        if (waits[entry].revents == 0 || in == nullptr || m_connections.abortRequested()) {
            continue;
        }
        ++served;
        serveDuringRun(service, *in);
    }
    if (admitting && !m_connections.abortRequested()) {
        m_connections.admitWaiting(kServedAtOnce);
    }
}

void RunningCall::serveDuringRun(asio::io_context& service, Incoming& in) {
    try {
        // Only the type: a connection that sends part of it and stops holds the watch no more
        // than the server.
        m_connections.receiveSome(in, 0, true);
    } catch (const TransportFailure& failure) {
        m_connections.dropIncoming(in, failure.what());
        return;
    }
    if (!in.typeKnown()) {
        return;
    }
    const int32_t type = in.type();
    if (type == MSG_ABORT) {
        m_connections.requestAbort();
        close(m_connections.takeIncoming(in));
        return;
    }
    if (type != MSG_PING) {
        // A call cannot start beside the running one: its message waits, as it would in the
        // listen backlog, and is received and served once the running call is done.
        const std::size_t held = m_connections.heldCount();
        if (held < kMaxHeldConnections) {
            in.held = true;
            return;
        }
        m_log.LOGLIMITED(ServerLog::LOG_BUSY, "Exception in thread: Refused a message of type " +
                                                  std::to_string(type) + " while " + m_runningCall +
                                                  " runs: " + std::to_string(held) +
                                                  " messages already wait for its end");
        close(m_connections.takeIncoming(in));
        return;
    }
    tcp::socket side(service);
    boost::system::error_code error;
    const int fd = m_connections.takeIncoming(in);
    side.assign(tcp::v4(), fd, error);
    if (error) {
        close(fd);
        return;
    }
    try {
        std::vector<char> answer;
        AppendSignalFrame(answer, MSG_PING);
        writeAllTo(service, side, answer.data(), answer.size(), m_connections.stallLimit());
    } catch (const TransportFailure& failure) {
        m_log.LOGLIMITED(ServerLog::LOG_CONNECTION,
                         std::string("Exception in thread: ") + failure.what());
    }
}

void RunningCall::endHeldCall() {
    // The call's thread waits for a kernel that does not return, and the runtime cannot be
    // asked to stop it: the process ends here, without the releases that would wait for the
    // runtime, once its files are gone.
    RemoveNotedFiles();
    // What the kernels printed is copied (and what was dropped of it said) before the end.
    EndOutputBeforeExit(std::chrono::milliseconds(500));
    std::string kernel;
    std::string where;
    if (RunningKernelText(kernel, where)) {
        m_log.LOGERROR("Kernel " + kernel + " was still running in " + where);
    }
    const int signal = StopSignal();
    if ((signal != 0 || m_connections.abortRequested()) && m_buildWaits && m_endWords) {
        try {
            m_endWords(signal == 0);
        } catch (const std::exception&) {
            // Its client has gone: the end goes on without the answer.
        }
    }
    if (signal != 0) {
        m_log.LOGERROR(ServerLog::stopSignalLine(signal));
        m_log.removeQuietLogs();
        std::signal(signal, SIG_DFL);
        raise(signal);
        _exit(128 + signal);
    }
    if (m_connections.abortRequested()) {
        m_log.LOGERROR("Server aborting...");
        m_log.removeQuietLogs();
        _exit(0);
    }
    m_log.LOGERROR("Server ending: the call's client is gone");
    _exit(1);
}

} // namespace Zavik::OpenCL::Tools
