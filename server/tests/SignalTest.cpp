// SignalTest.cpp - a signal whose handler returns (installed without restarting interrupted
// calls, as libraries the server loads install theirs) interrupts whatever the server waits in;
// the server takes that as no failure and answers the next client. The server runs in a child of
// this process that installs the handler first, so that the handler is there whatever the
// server's libraries do.
#include "WireClient.h"

#include "server/Server.h"
#include "server/ServerExit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

using namespace ServerTesting;

namespace {

void returningHandler(int) {}

// The server in a child process with a returning SIGUSR1 handler, on a free port.
class SignalledServer {
public:
    SignalledServer() {
        for (int attempt = 0; attempt < 10; ++attempt) {
            m_port = freePort();
            // The child says nothing on standard output worth keeping; what it says on its
            // standard error is passed on.
            const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
            const int err = m_errors.open();
            const pid_t parent = getpid();
            m_pid = out >= 0 && err >= 0 ? fork() : -1;
            if (m_pid == 0) {
                if (!PrepareTestChild(parent, out, err, false)) {
                    _exit(127);
                }
                serveInChild();
            }
            for (const int fd : {out, err}) {
                if (fd >= 0) {
                    close(fd);
                }
            }
            if (m_pid < 0) {
                break;
            }
            if (waitServing()) {
                return;
            }
            // The port was taken meanwhile, or the server did not come up in time: this attempt
            // ends before the next begins.
            kill(m_pid, SIGKILL);
            reap();
        }
        throw std::runtime_error("the server did not start");
    }
    ~SignalledServer() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            reap();
        }
        unlink((tempDir() + "VNError" + std::to_string(m_port) + ".log").c_str());
    }

    uint16_t port() const { return m_port; }

    // SIGUSR1 to the thread that serves (the child's first thread), not to whichever thread of
    // the process the system would choose.
    bool signalServingThread() const { return syscall(SYS_tgkill, m_pid, m_pid, SIGUSR1) == 0; }

    bool answersPing() const {
        Connection connection(m_port);
        return connection.send({6, 0, 0, 0}) && connection.read(4) == Bytes({6, 0, 0, 0});
    }

    // Waits (bounded) until the server's thread is blocked in one of these system calls; false
    // at once when the server has ended.
    bool waitBlockedIn(const std::set<long>& calls) {
        for (int attempt = 0; attempt < 3000; ++attempt) {
            int status = 0;
            if (m_pid <= 0 || waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            std::ifstream in("/proc/" + std::to_string(m_pid) + "/syscall");
            long number = -1;
            if (in >> number && calls.count(number) != 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Ends the server by the abort message; its exit code, or -1.
    int stop() {
        {
            Connection connection(m_port);
            if (connection.send({5, 0, 0, 0})) {
                connection.closedWithoutData();
            }
        }
        return reap();
    }

private:
    [[noreturn]] void serveInChild() {
        struct sigaction action {};
        action.sa_handler = returningHandler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: a blocking call returns EINTR
        sigaction(SIGUSR1, &action, nullptr);
        int code = 0;
        try {
            boost::asio::io_context service;
            Zavik::OpenCL::Tools::server instance(service, static_cast<short>(m_port));
        } catch (const Zavik::OpenCL::Tools::ServerExit& end) {
            code = end.code;
        } catch (...) {
            code = 99;
        }
        _exit(code);
    }

    bool waitServing() {
        for (int attempt = 0; attempt < 600; ++attempt) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            if (answersPing()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    int reap() {
        int status = 0;
        if (m_pid <= 0 || waitpid(m_pid, &status, 0) != m_pid) {
            return -1;
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    ChildErrors m_errors;
    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

// The server waits for a connection in a poll that a stop signal also ends, then accepts.
const std::set<long> kAcceptCalls = {SYS_accept, SYS_accept4,
#ifdef SYS_poll
                                     SYS_poll,
#endif
                                     SYS_ppoll};

TEST(ServerSignals, ASignalWhileIdleInAcceptIsNoFailure) {
    SignalledServer server;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(server.waitBlockedIn(kAcceptCalls)) << round;
        ASSERT_TRUE(server.signalServingThread());
        ASSERT_TRUE(server.answersPing()) << round;
    }
    EXPECT_EQ(server.stop(), 0);
}

TEST(ServerSignals, ASignalWhileAMessageIsUnderwayIsNoFailure) {
    SignalledServer server;
    // Half a ping: the server waits for the rest of it, in the wait that takes every
    // connection's bytes.
    Connection connection(server.port());
    ASSERT_TRUE(connection.send({6, 0}));
    ASSERT_TRUE(waitAllAccepted(server.port()));
    ASSERT_TRUE(server.waitBlockedIn(kAcceptCalls));
    ASSERT_TRUE(server.signalServingThread());
    ASSERT_TRUE(connection.send({0, 0}));
    EXPECT_EQ(connection.read(4), Bytes({6, 0, 0, 0}));
    EXPECT_TRUE(server.answersPing());
    EXPECT_EQ(server.stop(), 0);
}

} // namespace
