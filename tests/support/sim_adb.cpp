// sim_adb - stands in for adb in tests; no device is involved.
//
// Environment:
//   SIM_ADB_LOG        file that gets one line per run: the arguments (without the program
//                      name), separated by tabs
//   SIM_ADB_ROOT       directory standing for the device's file system: "push <host> <device>"
//                      copies <host> to SIM_ADB_ROOT/<device>, "pull <device> <host>" copies
//                      SIM_ADB_ROOT/<device> to <host> when it is there
//   SIM_ADB_EXIT       exit status of a failing run (default 1 when SIM_ADB_FAIL_MATCH is set)
//   SIM_ADB_FAIL_MATCH when set, only runs with an argument containing this text fail;
//                      otherwise every run fails when SIM_ADB_EXIT is set to a non-zero value
//   SIM_ADB_SIGNAL     a failing run ends by this signal (a crash) instead of an exit status
//   SIM_ADB_DEVICES    file whose content a "devices" run writes to standard output, as the
//                      device listing
// A failing run copies and lists nothing.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const char* log = std::getenv("SIM_ADB_LOG")) {
        std::ofstream out(log, std::ios::app);
        for (size_t i = 0; i < args.size(); ++i) {
            out << (i ? "\t" : "") << args[i];
        }
        out << '\n';
    }

    const char* exitText = std::getenv("SIM_ADB_EXIT");
    const char* failMatch = std::getenv("SIM_ADB_FAIL_MATCH");
    int failStatus = exitText ? std::atoi(exitText) : 0;
    bool fail = failStatus != 0;
    if (failMatch) {
        fail = false;
        for (const std::string& arg : args) {
            fail = fail || arg.find(failMatch) != std::string::npos;
        }
        if (failStatus == 0) {
            failStatus = 1;
        }
    }
    if (fail) {
        if (const char* signalText = std::getenv("SIM_ADB_SIGNAL")) {
            std::signal(std::atoi(signalText), SIG_DFL);
            std::raise(std::atoi(signalText));
        }
        return failStatus;
    }

    if (args.size() == 1 && args[0] == "devices") {
        if (const char* listing = std::getenv("SIM_ADB_DEVICES")) {
            std::ifstream in(listing, std::ios::binary);
            std::cout << in.rdbuf();
        }
        return 0;
    }

    for (size_t i = 0; i + 2 < args.size(); ++i) {
        if (args[i] != "push" && args[i] != "pull") {
            continue;
        }
        const char* root = std::getenv("SIM_ADB_ROOT");
        if (args[i] == "pull") {
            if (root) {
                const fs::path source = fs::path(root) / fs::path(args[i + 1]).relative_path();
                std::error_code ec;
                fs::copy_file(source, args[i + 2], fs::copy_options::overwrite_existing, ec);
            }
            return 0;
        }
        if (!root) {
            return 1;
        }
        const fs::path target = fs::path(root) / fs::path(args[i + 2]).relative_path();
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        fs::copy_file(args[i + 1], target, fs::copy_options::overwrite_existing, ec);
        return ec ? 1 : 0;
    }
    return 0;
}
