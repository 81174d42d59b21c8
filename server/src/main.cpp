// main.cpp - VNServer64 <port>: sets the library path and runs the server on the port.
#include "common/Constants.h"
#include "common/Paths.h"
#include "server/RunningKernel.h"
#include "server/Server.h"
#include "server/ServerExit.h"
#include "server/StopSignals.h"

#include <boost/asio/io_context.hpp>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

using namespace Zavik::OpenCL::Tools;

namespace {

// The last-resort report of a failure before the server serves: the exception log named after
// the port argument as typed. An argument that would lead the name out of the temporary directory
// is replaced by the port number.
void writeExceptionToFile(const std::string& text, const char* port) {
    std::string name = port;
    if (name.find('/') != std::string::npos) {
        name = std::to_string(static_cast<uint16_t>(std::strtol(port, nullptr, 10)));
    }
    try {
        std::ofstream log(GetTempDir() + ERROR_LOG_PREFIX + name + ERROR_LOG_EXTENSION,
                          std::ios::trunc);
        if (log) {
            log << "Exception: " << text << "\n";
        }
    } catch (...) {
        // Nothing else to report to.
    }
}

} // namespace

int main(int argc, char** argv) {
    if (!SetToolsLDPath()) {
        return 1;
    }
    try {
        if (argc != 2) {
            throw std::string("Usage: VNServer <port>");
        }
        const long number = std::strtol(argv[1], nullptr, 10);
        const auto port = static_cast<short>(static_cast<uint16_t>(number & 0xFFFF));
        if (!InstallStopSignals() || !InstallKernelFaultHandlers()) {
            throw std::string("Failed to install the server's signal handlers");
        }
        boost::asio::io_context service;
        server instance(service, port);
        return 0;
    } catch (const ServerExit& end) {
        // Ended by a signal, with the server gone and its files removed: the process ends by
        // that same signal, as it would have without the handler.
        if (const int signal = StopSignal()) {
            std::signal(signal, SIG_DFL);
            std::raise(signal);
        }
        return end.code;
    } catch (const std::exception& error) {
        if (argc >= 2) {
            writeExceptionToFile(error.what(), argv[1]);
        }
        return 1;
    } catch (const std::string& text) {
        if (argc >= 2) {
            writeExceptionToFile(text, argv[1]);
        } else {
            std::cerr << text << std::endl;
        }
        return 1;
    } catch (...) {
        return 1;
    }
}
