// sim_usage_report - stands in for the software manager's usage-report program in tests.
//
// Environment:
//   SIM_REPORT_LOG         file that gets one line per run: the arguments (without the program
//                          name), separated by tabs; when "-m <file>" is given, the content of
//                          <file> is copied to SIM_REPORT_LOG.message ("<missing>" if it is absent)
//   SIM_REPORT_PROBE_EXIT  exit status of a run with "-w" (default 0)
//   SIM_REPORT_EVENT_EXIT  exit status of any other run (default 0)
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const char* log = std::getenv("SIM_REPORT_LOG");
    if (log) {
        std::ofstream out(log, std::ios::app);
        for (size_t i = 0; i < args.size(); ++i) {
            out << (i ? "\t" : "") << args[i];
        }
        out << '\n';
    }
    bool probe = false;
    for (size_t i = 0; i < args.size(); ++i) {
        probe = probe || args[i] == "-w";
        if (args[i] == "-m" && i + 1 < args.size() && log) {
            std::ifstream message(args[i + 1], std::ios::binary);
            std::ofstream copy(std::string(log) + ".message", std::ios::binary | std::ios::trunc);
            if (message) {
                copy << std::string(std::istreambuf_iterator<char>(message), {});
            } else {
                copy << "<missing>";
            }
        }
    }
    const char* status = std::getenv(probe ? "SIM_REPORT_PROBE_EXIT" : "SIM_REPORT_EVENT_EXIT");
    return status ? std::atoi(status) : 0;
}
