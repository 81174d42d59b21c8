// CallWatch.h - the call that runs kernels or builds, and the watch that serves meanwhile.
//
// While a call runs kernels (an analysis run, a debug step) or builds (a program, a debug
// session), a thread of its own serves the connections that come meanwhile (see CallWatch.cpp):
// a ping is answered, any other message is held until the call is done and then served as if it
// had waited in the listen backlog, and an abort, a stop signal or the call's client going away
// asks the call to stop. An analysis run or a debug step stops between two launches
// (checkRunCanGoOn throws RunStopped); after an abort or a signal the server ends as it always
// does, after the client's going away it serves on. A call that has not stopped its grace after
// it was asked, while it waits for a kernel, is held by a kernel that does not return: the watch
// then ends the process itself (endHeldCall). A build cannot be stopped: the client's going away
// lets it finish, and an abort or a stop signal ends the process at once while it builds.
#pragma once

#include "Incoming.h"
#include "ServerConnections.h"
#include "ServerLog.h"

#include <boost/asio/io_context.hpp>

#include <poll.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Zavik::OpenCL::Tools {

// Why a watched call stopped between two launches.
struct RunStopped {
    enum Reason { Abort, ClientGone, Signal } reason;
};

class RunningCall {
public:
    RunningCall(ServerConnections& connections, ServerLog& log)
        : m_connections(connections), m_log(log) {}
    RunningCall(const RunningCall&) = delete;
    RunningCall& operator=(const RunningCall&) = delete;

    class CallWatch;
    class BuildWait;

    // Around the wait for a kernel: names it (for a fault or a held call) and lets the watch end
    // the process while the wait lasts.
    void kernelWaitStarts(const std::string& kernel, const std::string& where);
    // The same kernel in the same place as the last wait.
    void kernelWaitStartsAgain();
    void kernelWaitEnds();
    // Around a wait for a build, as BuildWait.
    void buildWaitStarts();
    void buildWaitEnds();
    // Throws RunStopped once the call has been asked to stop.
    void checkRunCanGoOn();
    // The running call's client has closed its end.
    bool clientGone() const { return m_clientGone; }
    bool abortRequested() const { return m_connections.abortRequested(); }
    // What the running call says when the process ends under it, on an abort or a stop signal
    // (`aborted`: the abort), while it waits for a build: its client's answer and its log line,
    // as it would say them had the build returned. Set for the call (and cleared) by its
    // handler; run on the watch's thread while the call's thread waits.
    void setEndWords(std::function<void(bool aborted)> words) { m_endWords = std::move(words); }

private:
    // `clientStops`: the client's going away asks the call to stop.
    void watchCall(int wake, bool clientStops);
    // Serves, while a call runs, the incoming connections that have sent something (their poll
    // entries from the fifth of `waits` on, in pollWaiting's order) and, when `admitting`, lets in
    // what the listening socket has.
    void serveWhileCallRuns(boost::asio::io_context& service, std::vector<pollfd>& waits,
                            bool admitting);
    // Receives, while a call runs, what has come of the type of `in`'s message: a ping is
    // answered, an abort taken, and any other message held for after the call.
    void serveDuringRun(boost::asio::io_context& service, Incoming& in);
    [[noreturn]] void endHeldCall();

    ServerConnections& m_connections;
    ServerLog& m_log;
    // The running call's client has closed its end.
    std::atomic<bool> m_clientGone{false};
    // The running call waits for a build: asked to stop, the watch ends the process at once.
    std::atomic<bool> m_buildWaits{false};
    // Held by the serving thread, except while it waits for a kernel: the watch may end the
    // process only while it has this.
    std::mutex m_callLock;
    // What the watched call does, for the log ("an analysis", "debug step Continue Kernel");
    // written before the watch starts.
    std::string m_runningCall;
    std::function<void(bool aborted)> m_endWords;
};

// The watch of one call, from its start to its end, on a thread of its own (watchCall). The
// call's thread holds the call lock meanwhile, but while it waits for a kernel or a build.
class RunningCall::CallWatch {
public:
    // `call` says what the call does, for the log: "an analysis", "debug step Step Work Item".
    // A call that runs kernels stops when its client goes away; a build goes on (`untilDone`).
    explicit CallWatch(RunningCall& owner, const std::string& call = "an analysis",
                       bool untilDone = false);
    ~CallWatch();
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;

private:
    RunningCall& m_owner;
    int m_wake = -1;
    std::thread m_thread;
};

// The wait for a part of a call that cannot be stopped and leaves nothing behind but the files
// the server noted (a build): while the object lives, an abort or a stop signal ends the process
// at once.
class RunningCall::BuildWait {
public:
    explicit BuildWait(RunningCall& owner);
    ~BuildWait();
    BuildWait(const BuildWait&) = delete;
    BuildWait& operator=(const BuildWait&) = delete;

private:
    RunningCall& m_owner;
};

using CallWatch = RunningCall::CallWatch;
using BuildWait = RunningCall::BuildWait;

} // namespace Zavik::OpenCL::Tools
