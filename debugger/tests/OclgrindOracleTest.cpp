// OclgrindOracleTest.cpp - the debugger's stops and watch values against Oclgrind's interactive
// debugger: a kernel with a loop and branches is stepped line by line in both, for work items
// that take different branches, and at every stop the line and every value both show must agree.
#include "debugger/KernelDebugger.h"
#include "debugger/OclProgramModel.h"

#include "common/Paths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Zavik::OpenCL::Tools;

namespace {

// Lines count from 1.
const char* const kKernel = "__kernel void k(__global int* out, int n, float f) {\n"
                            "  int i = get_global_id(0);\n"
                            "  int acc = 0;\n"
                            "  for (int j = 0; j < n; j++) {\n"
                            "    if ((i + j) % 2 == 0)\n"
                            "      acc = acc + j;\n"
                            "    else\n"
                            "      acc = acc - 1;\n"
                            "  }\n"
                            "  float g = f * acc;\n"
                            "  out[i] = acc + (int)g;\n"
                            "}\n";
const int kFirstLine = 2;
// The loop body's closing brace holds only the jump back: Oclgrind stops there, the debugger
// passes over blocks that only jump, as it is made to.
const int kJumpOnlyLine = 9;
// The line that first gives each variable a value: before it has run, neither debugger's value
// means anything, and Oclgrind's need not be the 0 the debugger shows.
const std::map<std::string, int> kAssignedAt = {{"i", 2}, {"acc", 3}, {"j", 4}, {"g", 10}};
const cl_int kN = 3;
const cl_float kF = 1.5f;

// One stop: its line and the values shown there, by variable name.
struct Stop {
    int line = 0;
    std::map<std::string, std::string> values;
};

std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream entries(path != nullptr ? path : "");
    std::string entry;
    while (std::getline(entries, entry, ':')) {
        const std::string candidate = entry + "/" + name;
        if (!entry.empty() && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::string();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `program` on `arguments` with standard input from `input` and standard output and error
// into `output`; false when it does not end with status 0.
bool RunWithFiles(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& input, const std::string& output) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int in = open(input.c_str(), O_RDONLY);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) {
            _exit(127);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Oclgrind's stops of one work item from its breakpoint at the first line to the item's end, with
// the value of every name printed at each ("not found" where the name is out of scope).
std::vector<Stop> OclgrindStops(const std::string& oclgrind, const std::string& dir, int item,
                                const std::vector<std::string>& names) {
    const std::string sim = dir + "/k.sim";
    std::ofstream(dir + "/k.cl") << kKernel;
    std::ofstream(sim) << dir << "/k.cl\nk\n4 1 1\n4 1 1\n\n<size=16 fill=0>\n<size=4 int>\n"
                       << kN << "\n<size=4 float>\n"
                       << kF << "\n";
    std::ofstream script(dir + "/script.txt");
    script << "workitem " << item << " 0 0\nbreak " << kFirstLine << "\ncontinue\n";
    for (int round = 0; round < 64; ++round) {
        for (const std::string& name : names) {
            script << "print " << name << "\n";
        }
        script << "step\n";
    }
    script << "quit\n";
    script.close();
    const std::string transcript = dir + "/transcript.txt";
    EXPECT_TRUE(RunWithFiles(oclgrind, {"-i", sim}, dir + "/script.txt", transcript));
    std::vector<Stop> stops;
    bool started = false;
    std::stringstream lines(ReadFile(transcript));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Breakpoint 1 hit", 0) == 0) {
            started = true;
            continue;
        }
        if (!started) {
            continue;
        }
        if (line == "Work-item has finished.") {
            break;
        }
        const size_t tab = line.find('\t');
        if (tab != std::string::npos && tab > 0 && line.find_first_not_of("0123456789") == tab) {
            Stop stop;
            stop.line = std::stoi(line.substr(0, tab));
            stops.push_back(stop);
            continue;
        }
        const size_t equals = line.find(" = ");
        if (!stops.empty() && equals != std::string::npos) {
            stops.back().values[line.substr(0, equals)] = line.substr(equals + 3);
        }
    }
    return stops;
}

// The watch values of the selected item as the server's reply gives them.
std::map<std::string, std::string> OurValues(KernelDebugger& debugger) {
    std::string text;
    debugger.getVarValues(text);
    std::map<std::string, std::string> values;
    std::stringstream pairs(text);
    std::string pair;
    while (std::getline(pairs, pair, ';')) {
        const size_t equals = pair.find('=');
        if (equals != std::string::npos) {
            values[pair.substr(0, equals)] = pair.substr(equals + 1);
        }
    }
    return values;
}

bool SameNumber(const std::string& a, const std::string& b) {
    char* endA = nullptr;
    char* endB = nullptr;
    const double x = std::strtod(a.c_str(), &endA);
    const double y = std::strtod(b.c_str(), &endB);
    return !a.empty() && !b.empty() && *endA == '\0' && *endB == '\0' &&
           std::fabs(x - y) <= 1e-6 * std::fmax(1.0, std::fabs(x));
}

TEST(OclgrindOracleTest, EveryStopAndEveryValueOfASteppedItemAgree) {
    const std::string oclgrind = FindOnPath("oclgrind-kernel");
    if (oclgrind.empty()) {
        GTEST_SKIP() << "oclgrind-kernel is not installed";
    }
    // The debugger runs the offline compiler by name, as the kit's run script arranges.
    const char* oldPath = std::getenv("PATH");
    const std::string saved = oldPath != nullptr ? oldPath : "";
    const char* kit = std::getenv("KIT_BIN_DIR");
    setenv("PATH", (std::string(kit != nullptr ? kit : ".") + ":" + saved).c_str(), 1);
    std::string dir = GetTempDir() + "oracle-XXXXXX";
    ASSERT_NE(mkdtemp(&dir[0]), nullptr);

    KernelDebugger debugger;
    debugger.m_source = kKernel;
    debugger.m_kernelName = "k";
    std::string error;
    const int started = debugger.startDebugSession();
    debugger.getLastError(error);
    ASSERT_EQ(started, 0) << error;
    std::string names;
    debugger.getVarName(names);
    std::vector<std::string> variables;
    std::stringstream list(names);
    for (std::string name; std::getline(list, name, ';');) {
        variables.push_back(name);
    }

    cl_int status = CL_SUCCESS;
    cl_mem out = clCreateBuffer(debugger.getCurrentContext(), CL_MEM_READ_WRITE, 4 * sizeof(cl_int),
                                nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    for (int item : {1, 2}) {
        SCOPED_TRACE("work item " + std::to_string(item));
        const std::vector<Stop> expected = OclgrindStops(oclgrind, dir, item, variables);
        ASSERT_GT(expected.size(), 10u) << ReadFile(dir + "/transcript.txt");

        OclProgramModel* model = debugger.getProgramModel();
        ASSERT_EQ(model->SetBufferArgument(&out, sizeof(cl_mem), 0), CL_SUCCESS);
        ASSERT_EQ(model->SetUserKernelArgument(&kN, sizeof(kN), 1), CL_SUCCESS);
        ASSERT_EQ(model->SetUserKernelArgument(&kF, sizeof(kF), 2), CL_SUCCESS);
        int range[6] = {4, 1, 1, 4, 1, 1};
        ASSERT_EQ(debugger.setRange(range), 0);
        ASSERT_EQ(debugger.setWorkItem(static_cast<unsigned>(item), 0, 0), 0);
        size_t compared = 0;
        std::set<std::string> assigned = {"n", "f"};
        for (size_t k = 0; k < expected.size(); ++k) {
            const Stop& stop = expected[k];
            if (stop.line == kJumpOnlyLine) {
                continue;
            }
            SCOPED_TRACE("stop " + std::to_string(k) + " at line " + std::to_string(stop.line));
            int itemLine = 0;
            int groupLine = 0;
            debugger.getCurrLine(itemLine, groupLine);
            ASSERT_EQ(itemLine, stop.line);
            const std::map<std::string, std::string> ours = OurValues(debugger);
            for (const auto& [name, value] : stop.values) {
                const auto found = ours.find(name);
                // Out of scope there, not assigned yet, or a pointer (no value text).
                if (value == "not found" || found == ours.end() || found->second.empty() ||
                    assigned.count(name) == 0) {
                    continue;
                }
                EXPECT_TRUE(SameNumber(found->second, value))
                    << name << ": ours " << found->second << ", Oclgrind's " << value;
                ++compared;
            }
            ASSERT_EQ(debugger.step(), 0);
            for (const auto& [name, line] : kAssignedAt) {
                if (line == stop.line) {
                    assigned.insert(name);
                }
            }
        }
        EXPECT_GT(compared, expected.size() * 3) << "values compared";
    }
    debugger.endDebugSession();
    clReleaseMemObject(out);
    for (const char* name : {"/k.cl", "/k.sim", "/script.txt", "/transcript.txt"}) {
        std::remove((dir + name).c_str());
    }
    rmdir(dir.c_str());
    setenv("PATH", saved.c_str(), 1);
}

} // namespace
