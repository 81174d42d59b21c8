// ServerEnd.cpp - the ways the server ends: on the abort message, on a stop signal, on a failure
// that leaves it unable to serve, and while a call holds the serving thread.
#include "server/Server.h"

#include "common/KitError.h"
#include "common/Paths.h"
#include "server/RunningKernel.h"
#include "server/ServerExit.h"
#include "server/ServerFiles.h"
#include "server/StopSignals.h"

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>

namespace Zavik::OpenCL::Tools {

void server::endOnFailure(const std::string& line) {
    // Whoever started the server by hand reads why on its terminal; the workbench, in the log.
    LOGERROR(line);
    std::cerr << line << std::endl;
    throw ServerExit{1};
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

void server::removeQuietLogs() {
    // As after an ordinary end: a log that says nothing but the stop (a build or a debug
    // session's start stopped) goes; one that names what was stopped stays.
    try {
        RemoveQuietLogs(GetTempDir(), m_port);
    } catch (const KitError&) {
        // No temporary directory: no log either.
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
        removeQuietLogs();
        std::signal(signal, SIG_DFL);
        raise(signal);
        _exit(128 + signal);
    }
    if (m_abortRequested) {
        LOGERROR("Server aborting...");
        removeQuietLogs();
        _exit(0);
    }
    LOGERROR("Server ending: the call's client is gone");
    _exit(1);
}

} // namespace Zavik::OpenCL::Tools
