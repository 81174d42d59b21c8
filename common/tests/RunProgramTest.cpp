// RunProgramTest.cpp - programs a process waits for are ended on request, with the programs they
// started in turn, so that a process that must end soon does not wait for them.
#include "common/RunProgram.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>

using Zavik::OpenCL::Tools::RunProgram;
using Zavik::OpenCL::Tools::StopRunningPrograms;

namespace {

// Whether process `pid` still runs (a process already ended but not yet collected does not).
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    const std::size_t nameEnd = line.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] != 'Z';
}

} // namespace

// A shell that starts a program of its own, which keeps the shell's standard error open: the call
// that collects that output returns only once both have ended. Stopped, both end by the signal.
TEST(RunProgram, AProgramAndThoseItStartedAreEndedOnRequest) {
    const std::string pidFile = "/tmp/runprogram_test_" + std::to_string(getpid()) + ".pid";
    // Gone with the test, however it ends.
    struct Removal {
        const std::string& path;
        ~Removal() { unlink(path.c_str()); }
    } removal{pidFile};
    std::future<int> status = std::async(std::launch::async, [&pidFile] {
        std::string errors;
        return RunProgram({"/bin/sh", "-c", "sleep 300 & echo $! > " + pidFile + "; wait"},
                          &errors);
    });
    pid_t started = 0;
    for (int attempt = 0; attempt < 1000 && started == 0; ++attempt) {
        std::ifstream file(pidFile);
        if (!(file >> started)) {
            started = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_GT(started, 0);

    StopRunningPrograms(SIGTERM);
    const bool returned = status.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(returned);
    if (!returned) {
        // What the test started ends with it.
        kill(started, SIGKILL);
    }
    const int result = status.get();
    EXPECT_TRUE(WIFSIGNALED(result) && WTERMSIG(result) == SIGTERM) << result;
    bool ended = false;
    for (int attempt = 0; attempt < 1000 && !ended; ++attempt) {
        ended = !running(started);
        if (!ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_TRUE(ended);
    if (!ended) {
        kill(started, SIGKILL);
    }
}

// With nothing running, a request does nothing; a program run afterwards runs as ever.
TEST(RunProgram, ARequestWithNothingRunningChangesNothing) {
    StopRunningPrograms(SIGTERM);
    EXPECT_EQ(RunProgram({"/bin/sh", "-c", "exit 3"}), 3 << 8);
}
