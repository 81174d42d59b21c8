// StopSignals.cpp - the handlers of the signals that ask the server to end.
#include "server/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace Zavik::OpenCL::Tools {

namespace {

volatile sig_atomic_t g_stopSignal = 0;
// Written by the handler (a byte that is never read), so that a wait that polls the reading end
// cannot miss a signal that arrived just before it started.
int g_pipe[2] = {-1, -1};

void noteStop(int signal) {
    const int saved = errno;
    g_stopSignal = signal;
    if (g_pipe[1] >= 0) {
        const char byte = 1;
        (void)!write(g_pipe[1], &byte, 1);
    }
    errno = saved;
}

} // namespace

bool InstallStopSignals() {
    if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    struct sigaction action {};
    action.sa_handler = noteStop;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking call the signal interrupts returns, and its caller looks again.
    action.sa_flags = 0;
    bool installed = true;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        installed = sigaction(signal, &action, nullptr) == 0 && installed;
    }
    return installed;
}

int StopSignal() {
    return g_stopSignal;
}

int StopSignalDescriptor() {
    return g_pipe[0];
}

} // namespace Zavik::OpenCL::Tools
