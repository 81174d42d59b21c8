// main.cpp - VNServer64 <port>: sets the library path and runs the server on the port.
#include "common/Constants.h"
#include "common/KitError.h"
#include "common/Paths.h"
#include "server/OutputLimit.h"
#include "server/RunningKernel.h"
#include "server/Server.h"
#include "server/ServerExit.h"
#include "server/ServerFiles.h"
#include "server/StopSignals.h"

#include <boost/asio/io_context.hpp>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

using namespace Zavik::OpenCL::Tools;

namespace {

const char kUsage[] = "Usage: VNServer <port>";

// The last-resort report of a failure before the server serves: the standard error and the
// exception log of the port.
void writeExceptionToFile(const std::string& text, uint16_t port) {
    std::cerr << "Exception: " << text << std::endl;
    try {
        // Nothing else to report to when it cannot be written.
        WriteFileText(GetTempDir() + ERROR_LOG_PREFIX + std::to_string(port) + ERROR_LOG_EXTENSION,
                      "Exception: " + text + "\n", false);
    } catch (...) {
    }
}

// A port is a decimal number from 1 to 65535 and nothing else: port 0 would have the system
// choose one nobody knows, and a larger number would be cut to another port.
bool parsePort(const char* text, uint16_t& port) {
    const std::size_t length = std::strlen(text);
    // Leading zeros are allowed ("05010"), a sign, blank or any other character is not.
    if (length == 0 || length > 16 || std::strspn(text, "0123456789") != length) {
        return false;
    }
    const unsigned long number = std::strtoul(text, nullptr, 10);
    if (number < 1 || number > 65535) {
        return false;
    }
    port = static_cast<uint16_t>(number);
    return true;
}

// The dumps and logs that need not outlive the server: the dumps of servers that were killed
// go at a start, the logs of an ordinary end with it.
void removeDumpsOfEndedServers() {
    try {
        RemoveDumpsOfEndedServers(GetTempDir());
    } catch (const KitError&) {
        // No temporary directory (already reported): nothing of ours is there.
    }
}

void removeQuietLogs(uint16_t port) {
    try {
        RemoveQuietLogs(GetTempDir(), port);
    } catch (const KitError&) {
        // Best effort at the end: no temporary directory (already reported), no logs.
    }
}

} // namespace

int main(int argc, char** argv) {
    if (!SetToolsLDPath()) {
        return 1;
    }
    uint16_t port = 0;
    try {
        // A command line refused before anything else leaves no file behind.
        if (argc != 2) {
            std::cerr << kUsage << std::endl;
            return 1;
        }
        if (!parsePort(argv[1], port)) {
            std::cerr << "Invalid port \"" << argv[1] << "\": a number from 1 to 65535\n"
                      << kUsage << std::endl;
            return 1;
        }
        if (!InstallStopSignals() || !InstallKernelFaultHandlers()) {
            throw KitError("Failed to install the server's signal handlers");
        }
        removeDumpsOfEndedServers();
        // A kernel's printf writes to the standard output, run after run: it takes a bounded
        // amount in all (ended, with what is left copied, before the logs are looked at).
        const OutputLimit outputLimit;
        boost::asio::io_context service;
        server instance(service, static_cast<short>(port));
        return 0;
    } catch (const ServerExit& end) {
        // Ended by the abort message or a stop signal, with the server gone and its files
        // removed: the logs go too unless something worth keeping was written to them.
        const int signal = StopSignal();
        if (end.code == 0 || (signal != 0 && end.code == 128 + signal)) {
            removeQuietLogs(port);
        }
        // Ended by a signal: the process ends by that same signal, as it would have without
        // the handler.
        if (signal != 0) {
            std::signal(signal, SIG_DFL);
            std::raise(signal);
        }
        return end.code;
    } catch (const KitError& text) {
        writeExceptionToFile(text.text(), port);
        return 1;
    } catch (const std::exception& error) {
        writeExceptionToFile(error.what(), port);
        return 1;
    } catch (...) {
        return 1;
    }
}
