// OutputLimit.cpp - the standard output through a pipe, copied by a thread up to a limit.
#include "server/OutputLimit.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <future>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>

namespace Zavik::OpenCL::Tools {

namespace {

int g_given = STDOUT_FILENO;
int g_pipeRead = -1;
// Written to once the server ends: what is in the pipe then is the last to copy (a child that
// outlives the server may still hold the pipe's writing end).
int g_end[2] = {-1, -1};
std::thread g_copier;
// Set once the copier has copied the last and said what was dropped.
std::promise<void> g_copied;

bool writeAll(int fd, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = write(fd, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

void copy(int from, int to, uint64_t limit) {
    static char buffer[1 << 16];
    uint64_t copied = 0;
    uint64_t dropped = 0;
    bool ending = false;
    for (;;) {
        if (!ending) {
            pollfd waits[2] = {{from, POLLIN, 0}, {g_end[0], POLLIN, 0}};
            if (poll(waits, 2, -1) < 0 && errno != EINTR) {
                break;
            }
            if (waits[1].revents != 0) {
                ending = true;
                (void)fcntl(from, F_SETFL, fcntl(from, F_GETFL) | O_NONBLOCK);
            }
        }
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && errno == EAGAIN && !ending) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        const auto count = static_cast<uint64_t>(got);
        const uint64_t taken = copied < limit ? std::min(count, limit - copied) : 0;
        // A standard output that fails takes nothing more, but the pipe is still emptied: the
        // writers must not block on it.
        if (taken > 0 && !writeAll(to, buffer, static_cast<std::size_t>(taken))) {
            copied = limit;
        }
        copied += taken;
        dropped += count - taken;
    }
    if (dropped > 0) {
        const std::string line = "Dropped " + std::to_string(dropped) +
                                 " bytes of output beyond the server's limit of " +
                                 std::to_string(limit >> 20) + " MiB\n";
        (void)writeAll(to, line.data(), line.size());
    }
    g_copied.set_value();
}

// Gives the standard output its own descriptor back and tells the copier to copy what is left.
void endCopy() {
    std::cout.flush();
    std::fflush(stdout);
    dup2(g_given, STDOUT_FILENO);
    const char end = 1;
    (void)!write(g_end[1], &end, 1);
}

} // namespace

OutputLimit::OutputLimit(uint64_t limit) {
    int ends[2];
    const int given = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (given < 0) {
        return;
    }
    if (pipe2(ends, O_CLOEXEC) != 0) {
        close(given);
        return;
    }
    if (pipe2(g_end, O_CLOEXEC) != 0) {
        close(ends[0]);
        close(ends[1]);
        close(given);
        return;
    }
    // Room for a few writes of a kernel's output while the copier is behind.
    (void)fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    std::cout.flush();
    std::fflush(stdout);
    try {
        g_copier = std::thread(copy, ends[0], given, limit);
    } catch (const std::system_error&) {
        for (const int fd : {ends[0], ends[1], given, g_end[0], g_end[1]}) {
            close(fd);
        }
        return;
    }
    // Descriptor 1 is the pipe's only writing end that stays open: children inherit it (without
    // close-on-exec), so their output counts too.
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
    g_given = given;
    g_pipeRead = ends[0];
}

OutputLimit::~OutputLimit() {
    if (g_pipeRead < 0) {
        return;
    }
    // The standard output takes its own descriptor back, which closes the pipe's writing end:
    // the copier reads what is left and ends.
    endCopy();
    g_copier.join();
    close(g_end[0]);
    close(g_end[1]);
    close(g_pipeRead);
    close(g_given);
    g_pipeRead = -1;
    g_given = STDOUT_FILENO;
}

void EndOutputBeforeExit(std::chrono::milliseconds most) {
    if (g_pipeRead < 0) {
        return;
    }
    endCopy();
    (void)g_copied.get_future().wait_for(most);
}

int GivenStandardOutput() {
    return g_given;
}

} // namespace Zavik::OpenCL::Tools
