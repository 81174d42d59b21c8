// CallWatch.h - the watch of a call that runs kernels, and the wait for one kernel.
#pragma once

#include "server/Server.h"

#include <string>
#include <thread>

namespace Zavik::OpenCL::Tools {

// The watch of one call, from its start to its end, on a thread of its own (server::watchCall).
// The call's thread holds the server's call lock meanwhile, but while it waits for a kernel or a
// build.
class server::CallWatch {
public:
    // `call` says what the call does, for the log: "an analysis", "debug step Step Work Item".
    // A call that runs kernels stops when its client goes away; a build goes on (`untilDone`).
    explicit CallWatch(server& owner, const std::string& call = "an analysis",
                       bool untilDone = false);
    ~CallWatch();
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;

private:
    server& m_owner;
    int m_wake = -1;
    std::thread m_thread;
};

// The wait for one kernel: `kernel` runs in `where` ("configuration ...", "debug step ...") while
// the object lives.
class server::KernelWait {
public:
    KernelWait(server& owner, const std::string& kernel, const std::string& where);
    ~KernelWait();
    KernelWait(const KernelWait&) = delete;
    KernelWait& operator=(const KernelWait&) = delete;

private:
    server& m_owner;
};

// The wait for a part of a call that cannot be stopped and leaves nothing behind but the files
// the server noted (a build): while the object lives, an abort or a stop signal ends the process
// at once.
class server::BuildWait {
public:
    explicit BuildWait(server& owner);
    ~BuildWait();
    BuildWait(const BuildWait&) = delete;
    BuildWait& operator=(const BuildWait&) = delete;

private:
    server& m_owner;
};

} // namespace Zavik::OpenCL::Tools
