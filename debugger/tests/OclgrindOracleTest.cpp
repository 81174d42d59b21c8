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
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace Zavik::OpenCL::Tools;

namespace {

// One kernel as both debuggers run it: its file, the arguments (Oclgrind's simulator lines and
// how the test binds the same values), the line of the first stop, and the lines that first give
// each variable a value: before such a line has run, neither debugger's value means anything, and
// Oclgrind's need not be the 0 the debugger shows.
struct OracleCase {
    const char* name;
    const char* source;
    const char* kernel;
    int firstLine;
    // Lines that hold only the jump back of a loop body: Oclgrind stops there, the debugger
    // passes over blocks that only jump, as it is made to.
    std::set<int> jumpOnlyLines;
    std::map<std::string, int> assignedAt;
    // Variables with a value from the first stop on (the by-value parameters).
    std::set<std::string> parameters;
    // The simulator's argument lines, after the ranges.
    std::string simArguments;
    // Four ints each, the contents of the buffer arguments in order (argument index, values).
    std::vector<std::pair<cl_uint, std::vector<cl_int>>> buffers;
    // By-value arguments: index and bytes.
    std::vector<std::pair<cl_uint, std::vector<unsigned char>>> values;
    // More values than this many per stop are compared in all.
    size_t valuesPerStop;
};

template <typename T> std::vector<unsigned char> BytesOf(T value) {
    std::vector<unsigned char> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// Lines count from 1.
const char* const kLoopKernel = "__kernel void k(__global int* out, int n, float f) {\n"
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

// Kernels that call a function of their file (a C99 inline one, whose plain inline definition
// the compiler does not emit on its own) and an atomic built-in of the first OpenCL versions.
const char* const kCallingKernels =
    "inline float twice(float v) { return v * 2.0f; }\n"
    "static int plus(int a, int b) { return a + b; }\n"
    "__kernel void kv(__global int* s, __global int* o) {\n"
    "  int i = get_global_id(0);\n"
    "  int x = (int)twice((float)s[i]);\n"
    "  int y = plus(x, i);\n"
    "  o[i] = y;\n"
    "}\n"
    "#pragma OPENCL EXTENSION cl_khr_global_int32_base_atomics : enable\n"
    "__kernel void ka(__global int* s, __global int* o) {\n"
    "  int i = get_global_id(0);\n"
    "  int old = atom_add(&o[i], s[i]);\n"
    "  int now = atomic_add(&o[i], 1) + old;\n"
    "  o[i] = now;\n"
    "}\n";

const char* const kCallingArguments = "<size=16 int>\n5 6 7 8\n<size=16 int>\n10 20 30 40\n";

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
std::vector<Stop> OclgrindStops(const std::string& oclgrind, const std::string& dir,
                                const OracleCase& test, int item,
                                const std::vector<std::string>& names) {
    const std::string sim = dir + "/k.sim";
    std::ofstream(dir + "/k.cl") << test.source;
    std::ofstream(sim) << dir << "/k.cl\n"
                       << test.kernel << "\n4 1 1\n4 1 1\n\n"
                       << test.simArguments;
    std::ofstream script(dir + "/script.txt");
    script << "workitem " << item << " 0 0\nbreak " << test.firstLine << "\ncontinue\n";
    for (int round = 0; round < 64; ++round) {
        for (const std::string& name : names) {
            script << "print " << name << "\n";
        }
        // Over calls, as the debugger steps.
        script << "next\n";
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

// Puts the kit's programs first on the search path while it lives: the debugger runs the offline
// compiler by name, as the kit's run script arranges.
class KitPath {
public:
    KitPath() {
        const char* old = std::getenv("PATH");
        m_saved = old != nullptr ? old : "";
        const char* kit = std::getenv("KIT_BIN_DIR");
        setenv("PATH", (std::string(kit != nullptr ? kit : ".") + ":" + m_saved).c_str(), 1);
    }
    ~KitPath() { setenv("PATH", m_saved.c_str(), 1); }

private:
    std::string m_saved;
};

// Starts a session on the case's kernel and steps work items 1 and 2 from the first line to their
// end in both debuggers: at every stop the lines and every value both show must agree.
void CompareWithOclgrind(const std::string& oclgrind, const OracleCase& test) {
    SCOPED_TRACE(test.name);
    const KitPath kitPath;
    std::string dir = GetTempDir() + "oracle-XXXXXX";
    ASSERT_NE(mkdtemp(&dir[0]), nullptr);

    KernelDebugger debugger;
    debugger.setSource(test.source);
    debugger.setKernelName(test.kernel);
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

    for (int item : {1, 2}) {
        SCOPED_TRACE("work item " + std::to_string(item));
        const std::vector<Stop> expected = OclgrindStops(oclgrind, dir, test, item, variables);
        ASSERT_GT(expected.size(), 3u) << ReadFile(dir + "/transcript.txt");

        // Fresh buffers for each item, so that its run starts from the values Oclgrind's does.
        // The model keeps the handles' addresses: the vector never grows after the first.
        std::vector<cl_mem> buffers;
        buffers.reserve(test.buffers.size());
        OclProgramModel* model = debugger.getProgramModel();
        for (const auto& [index, contents] : test.buffers) {
            std::vector<cl_int> data = contents;
            cl_int status = CL_SUCCESS;
            buffers.push_back(clCreateBuffer(debugger.getCurrentContext(),
                                             CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                             data.size() * sizeof(cl_int), data.data(), &status));
            ASSERT_EQ(status, CL_SUCCESS);
            ASSERT_EQ(model->arguments().SetBufferArgument(&buffers.back(), sizeof(cl_mem), index),
                      CL_SUCCESS);
        }
        for (const auto& [index, bytes] : test.values) {
            std::vector<unsigned char> copy = bytes;
            ASSERT_EQ(model->arguments().SetUserKernelArgument(copy.data(), copy.size(), index),
                      CL_SUCCESS);
        }
        int range[6] = {4, 1, 1, 4, 1, 1};
        ASSERT_EQ(debugger.setRange(range), 0);
        ASSERT_EQ(debugger.setWorkItem(static_cast<unsigned>(item), 0, 0), 0);
        size_t compared = 0;
        std::set<std::string> assigned = test.parameters;
        for (size_t k = 0; k < expected.size(); ++k) {
            const Stop& stop = expected[k];
            if (test.jumpOnlyLines.count(stop.line) != 0) {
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
            for (const auto& [name, line] : test.assignedAt) {
                if (line == stop.line) {
                    assigned.insert(name);
                }
            }
        }
        EXPECT_GT(compared, expected.size() * test.valuesPerStop) << "values compared";
        for (cl_mem buffer : buffers) {
            clReleaseMemObject(buffer);
        }
    }
    debugger.endDebugSession();
    for (const char* name : {"/k.cl", "/k.sim", "/script.txt", "/transcript.txt"}) {
        std::remove((dir + name).c_str());
    }
    rmdir(dir.c_str());
}

std::string Oclgrind() {
    return FindOnPath("oclgrind-kernel");
}

TEST(OclgrindOracleTest, EveryStopAndEveryValueOfASteppedItemAgree) {
    const std::string oclgrind = Oclgrind();
    if (oclgrind.empty()) {
        GTEST_SKIP() << "oclgrind-kernel is not installed";
    }
    const OracleCase loop{"loop and branches",
                          kLoopKernel,
                          "k",
                          2,
                          {9},
                          {{"i", 2}, {"acc", 3}, {"j", 4}, {"g", 10}},
                          {"n", "f"},
                          "<size=16 fill=0>\n<size=4 int>\n3\n<size=4 float>\n1.5\n",
                          {{0, {0, 0, 0, 0}}},
                          {{1, BytesOf<cl_int>(3)}, {2, BytesOf<cl_float>(1.5f)}},
                          3};
    CompareWithOclgrind(oclgrind, loop);
}

// Every kernel of a file whose kernels call the file's own functions or atomic built-ins of the
// first OpenCL versions debugs, stepping over the calls, with the values Oclgrind shows.
TEST(OclgrindOracleTest, KernelsCallingFunctionsOfTheirFileAndAtomicsAgree) {
    const std::string oclgrind = Oclgrind();
    if (oclgrind.empty()) {
        GTEST_SKIP() << "oclgrind-kernel is not installed";
    }
    const std::vector<std::pair<cl_uint, std::vector<cl_int>>> buffers = {{0, {5, 6, 7, 8}},
                                                                          {1, {10, 20, 30, 40}}};
    const OracleCase cases[] = {{"inline and static helpers",
                                 kCallingKernels,
                                 "kv",
                                 4,
                                 {},
                                 {{"i", 4}, {"x", 5}, {"y", 6}},
                                 {},
                                 kCallingArguments,
                                 buffers,
                                 {},
                                 1},
                                {"atomics",
                                 kCallingKernels,
                                 "ka",
                                 11,
                                 {},
                                 {{"i", 11}, {"old", 12}, {"now", 13}},
                                 {},
                                 kCallingArguments,
                                 buffers,
                                 {},
                                 1}};
    for (const OracleCase& test : cases) {
        CompareWithOclgrind(oclgrind, test);
    }
}

// The words of `messages` messages of 32 each, as the hashing kernel reads them.
std::vector<cl_uint> MessageWords(size_t messages) {
    std::vector<cl_uint> words(32 * messages);
    for (size_t i = 0; i < words.size(); ++i) {
        words[i] = static_cast<cl_uint>(i * 2654435761u + 12345u);
    }
    return words;
}

// The values Oclgrind's run of the sim file `sim` dumps for buffer `name` ("name[3] = 0x...").
std::vector<cl_uint> OclgrindDump(const std::string& oclgrind, const std::string& dir,
                                  const std::string& sim, const std::string& options,
                                  const std::string& name) {
    const std::string transcript = dir + "/transcript.txt";
    std::ofstream(dir + "/script.txt") << "";
    EXPECT_TRUE(
        RunWithFiles(oclgrind, {"--build-options", options, sim}, dir + "/script.txt", transcript));
    std::vector<cl_uint> values;
    std::stringstream lines(ReadFile(transcript));
    for (std::string line; std::getline(lines, line);) {
        const std::string prefix = "  " + name + "[" + std::to_string(values.size()) + "] = ";
        if (line.rfind(prefix, 0) == 0) {
            values.push_back(
                static_cast<cl_uint>(std::stoul(line.substr(prefix.size()), nullptr, 16)));
        }
    }
    return values;
}

// A short kernel that hashes private words with the MD5 helpers of its include folder (some
// thousand lines of them, called from lines of their own), built with -I and -D options as hashing
// code is. Oclgrind stops inside the helpers of other files at the kernel's line numbers, so its
// run's digests are the oracle: stepped line by line over the calls, work items 1 and 2 show them
// as their watch values, and the debugger's run of the whole range leaves Oclgrind's buffer.
TEST(OclgrindOracleTest, AKernelCallingLargeIncludedHelpersShowsOclgrindsDigests) {
    const std::string oclgrind = Oclgrind();
    if (oclgrind.empty()) {
        GTEST_SKIP() << "oclgrind-kernel is not installed";
    }
    const KitPath kitPath;
    std::string dir = GetTempDir() + "oracle-XXXXXX";
    ASSERT_NE(mkdtemp(&dir[0]), nullptr);
    const std::string folder = DIGEST_FIXTURE_DIR;
    const std::string source = folder + "/digest_md5.cl";
    const std::string options = "-I " + folder +
                                " -DKERNEL_STATIC -DDGST_ELEM=4 -DVECT_SIZE=1 -DDGST_R0=0 "
                                "-DDGST_R1=1 -DDGST_R2=2 -DDGST_R3=3";
    constexpr size_t kItems = 4;
    std::vector<cl_uint> words = MessageWords(kItems);
    std::string wordText;
    for (cl_uint word : words) {
        wordText += std::to_string(word) + " ";
    }
    std::ofstream(dir + "/k.sim") << source << "\nmd5_words\n4 1 1\n4 1 1\n\n<size=512 uint>\n"
                                  << wordText << "\n<size=64 uint hex fill=0 dump>\n"
                                  << "<size=4 uint>\n4\n";
    const std::vector<cl_uint> expected =
        OclgrindDump(oclgrind, dir, dir + "/k.sim", options, "digests");
    ASSERT_EQ(expected.size(), 4 * kItems) << ReadFile(dir + "/transcript.txt");

    KernelDebugger debugger;
    debugger.setSource(ReadFile(source));
    debugger.setBuildOptions(options);
    debugger.setKernelName("md5_words");
    std::string error;
    const int started = debugger.startDebugSession();
    debugger.getLastError(error);
    ASSERT_EQ(started, 0) << error;
    cl_int status = CL_SUCCESS;
    cl_mem input =
        clCreateBuffer(debugger.getCurrentContext(), CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                       words.size() * sizeof(cl_uint), words.data(), &status);
    ASSERT_EQ(status, CL_SUCCESS);
    std::vector<cl_uint> zeros(4 * kItems, 0);
    cl_mem digests =
        clCreateBuffer(debugger.getCurrentContext(), CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                       zeros.size() * sizeof(cl_uint), zeros.data(), &status);
    ASSERT_EQ(status, CL_SUCCESS);
    const cl_uint count = kItems;
    OclProgramModel* model = debugger.getProgramModel();
    ASSERT_EQ(model->arguments().SetBufferArgument(&input, sizeof(cl_mem), 0), CL_SUCCESS);
    ASSERT_EQ(model->arguments().SetBufferArgument(&digests, sizeof(cl_mem), 1), CL_SUCCESS);
    ASSERT_EQ(model->arguments().SetUserKernelArgument(&count, sizeof(count), 2), CL_SUCCESS);
    int range[6] = {4, 1, 1, 4, 1, 1};
    ASSERT_EQ(debugger.setRange(range), 0);

    for (unsigned item : {1u, 2u}) {
        SCOPED_TRACE("work item " + std::to_string(item));
        ASSERT_EQ(debugger.setWorkItem(item, 0, 0), 0);
        // Each call of a helper is one step, from its line to the next.
        std::vector<int> lines;
        int itemLine = 0;
        int groupLine = 0;
        for (int step = 0; step < 200 && itemLine != 25; ++step) {
            debugger.getCurrLine(itemLine, groupLine);
            lines.push_back(itemLine);
            if (itemLine != 25) {
                ASSERT_EQ(debugger.step(), 0) << "at line " << itemLine;
            }
        }
        ASSERT_EQ(itemLine, 25);
        const std::vector<int> calls(lines.end() - 8, lines.end());
        EXPECT_EQ(calls, (std::vector<int>{18, 19, 20, 21, 22, 23, 24, 25}));
        const std::map<std::string, std::string> ours = OurValues(debugger);
        const std::map<std::string, std::string> shown = {
            {"gid", std::to_string(item)},
            {"len", std::to_string(40 + item % 60)},
            {"r0", std::to_string(expected[4 * item + 0])},
            {"r1", std::to_string(expected[4 * item + 1])},
            {"r2", std::to_string(expected[4 * item + 2])},
            {"r3", std::to_string(expected[4 * item + 3])}};
        for (const auto& [name, value] : shown) {
            const auto found = ours.find(name);
            ASSERT_NE(found, ours.end()) << name;
            EXPECT_EQ(found->second, value) << name;
        }
    }
    ASSERT_EQ(debugger.continueGlobal(), 0);
    std::vector<cl_uint> result(4 * kItems, 0);
    ASSERT_EQ(clEnqueueReadBuffer(debugger.getQueue(), digests, CL_TRUE, 0,
                                  result.size() * sizeof(cl_uint), result.data(), 0, nullptr,
                                  nullptr),
              CL_SUCCESS);
    EXPECT_EQ(result, expected);

    debugger.endDebugSession();
    clReleaseMemObject(input);
    clReleaseMemObject(digests);
    for (const char* name : {"/k.sim", "/script.txt", "/transcript.txt"}) {
        std::remove((dir + name).c_str());
    }
    rmdir(dir.c_str());
}

} // namespace

namespace {

// Two loops that each declare their own m and ref_x, as kernels that sweep a matrix twice do.
const char* const kTwoLoops = "__kernel void k(__global int* o, int n) {\n"
                              "  int i = get_global_id(0);\n"
                              "  int total = 0;\n"
                              "  for (int idx = 0; idx < 2; idx++) {\n"
                              "    int m = i + idx * n;\n"
                              "    int ref_x = m * 2;\n"
                              "    total += ref_x;\n"
                              "  }\n"
                              "  for (int idx = 0; idx < 2; idx++) {\n"
                              "    int m = i * 10 + idx;\n"
                              "    int ref_x = m + n;\n"
                              "    total += ref_x;\n"
                              "  }\n"
                              "  o[i] = total;\n"
                              "}\n";

// Oclgrind's stops of work item 1 at `script`'s breakpoints, with the values it prints at each.
std::vector<Stop> OclgrindBreakpointStops(const std::string& oclgrind, const std::string& dir,
                                          const std::string& script) {
    std::ofstream(dir + "/k.cl") << kTwoLoops;
    std::ofstream(dir + "/k.sim") << dir << "/k.cl\nk\n4 1 1\n4 1 1\n\n"
                                  << "<size=16 fill=0>\n<size=4 int>\n3\n";
    std::ofstream(dir + "/script.txt") << "workitem 1 0 0\n" << script << "quit\n";
    const std::string transcript = dir + "/transcript.txt";
    EXPECT_TRUE(RunWithFiles(oclgrind, {"-i", dir + "/k.sim"}, dir + "/script.txt", transcript));
    std::vector<Stop> stops;
    std::stringstream lines(ReadFile(transcript));
    for (std::string line; std::getline(lines, line);) {
        const size_t hit = line.find(" hit at line ");
        if (line.rfind("Breakpoint ", 0) == 0 && hit != std::string::npos) {
            Stop stop;
            stop.line = std::atoi(line.c_str() + hit + 13);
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

} // namespace

// The variables of one name declared in two loops are listed apart, and at a stop in either loop
// the one in scope there shows the value Oclgrind shows for the name; the other shows none.
TEST(OclgrindOracleTest, VariablesOfOneNameInTwoLoopsShowTheOneInScope) {
    const std::string oclgrind = Oclgrind();
    if (oclgrind.empty()) {
        GTEST_SKIP() << "oclgrind-kernel is not installed";
    }
    const KitPath kitPath;
    std::string dir = GetTempDir() + "oracle-XXXXXX";
    ASSERT_NE(mkdtemp(&dir[0]), nullptr);
    const std::vector<Stop> expected = OclgrindBreakpointStops(
        oclgrind, dir,
        "break 7\ncontinue\nprint m\nprint ref_x\nprint idx\ndelete 1\nbreak 12\n"
        "continue\nprint m\nprint ref_x\nprint idx\ncontinue\nprint m\n"
        "print ref_x\nprint idx\n");
    ASSERT_EQ(expected.size(), 3u) << ReadFile(dir + "/transcript.txt");

    KernelDebugger debugger;
    debugger.setSource(kTwoLoops);
    debugger.setKernelName("k");
    std::string error;
    const int started = debugger.startDebugSession();
    debugger.getLastError(error);
    ASSERT_EQ(started, 0) << error;
    std::string names;
    debugger.getVarName(names);
    EXPECT_EQ(names, "n;i;total;idx (line 4);m (line 5);ref_x (line 6);idx (line 9);"
                     "m (line 10);ref_x (line 11)");

    cl_int status = CL_SUCCESS;
    cl_mem out = clCreateBuffer(debugger.getCurrentContext(), CL_MEM_READ_WRITE, 4 * sizeof(cl_int),
                                nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    const cl_int n = 3;
    OclProgramModel* model = debugger.getProgramModel();
    ASSERT_EQ(model->arguments().SetBufferArgument(&out, sizeof(cl_mem), 0), CL_SUCCESS);
    ASSERT_EQ(model->arguments().SetUserKernelArgument(&n, sizeof(n), 1), CL_SUCCESS);
    int range[6] = {4, 1, 1, 4, 1, 1};
    ASSERT_EQ(debugger.setRange(range), 0);
    ASSERT_EQ(debugger.setWorkItem(1, 0, 0), 0);
    // The first loop declares its variables on lines 4 to 6, the second on lines 9 to 11.
    const struct {
        int breakAt;
        int loopLine;
        int otherLoopLine;
    } stops[] = {{7, 4, 9}, {12, 9, 4}, {12, 9, 4}};
    for (size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE("stop " + std::to_string(k) + " at line " + std::to_string(stops[k].breakAt));
        if (k == 1) {
            debugger.unsetBreakPoint(7);
            debugger.setBreakPoint(12);
        } else if (k == 0) {
            debugger.setBreakPoint(7);
        }
        ASSERT_EQ(debugger.continueWorkItem(), 0);
        int itemLine = 0;
        int groupLine = 0;
        debugger.getCurrLine(itemLine, groupLine);
        ASSERT_EQ(itemLine, expected[k].line);
        ASSERT_EQ(itemLine, stops[k].breakAt);
        const std::map<std::string, std::string> ours = OurValues(debugger);
        const int lines[3] = {stops[k].loopLine, stops[k].loopLine + 1, stops[k].loopLine + 2};
        const int others[3] = {stops[k].otherLoopLine, stops[k].otherLoopLine + 1,
                               stops[k].otherLoopLine + 2};
        const char* const variables[3] = {"idx", "m", "ref_x"};
        for (int v = 0; v < 3; ++v) {
            const std::string name = variables[v];
            const auto oclgrindValue = expected[k].values.find(name);
            ASSERT_NE(oclgrindValue, expected[k].values.end()) << name;
            const std::string inScope = name + " (line " + std::to_string(lines[v]) + ")";
            const std::string outOfScope = name + " (line " + std::to_string(others[v]) + ")";
            ASSERT_EQ(ours.count(inScope), 1u) << inScope;
            EXPECT_EQ(ours.at(inScope), oclgrindValue->second) << inScope;
            ASSERT_EQ(ours.count(outOfScope), 1u) << outOfScope;
            EXPECT_EQ(ours.at(outOfScope), "") << outOfScope;
        }
    }
    debugger.endDebugSession();
    clReleaseMemObject(out);
    for (const char* name : {"/k.cl", "/k.sim", "/script.txt", "/transcript.txt"}) {
        std::remove((dir + name).c_str());
    }
    rmdir(dir.c_str());
}
