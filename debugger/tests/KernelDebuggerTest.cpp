// KernelDebuggerTest.cpp - the debugger's OpenCL set-up, session start and commands: replies
// without a session, the work-group limit, reply texts over a session of hand-written
// micro-kernels, and a session started from OpenCL C through the offline compiler.
#include "SessionFixture.h"

#include "debugger/KernelDebugger.h"
#include "debugger/KernelSplitter.h"

#include "common/ClTexts.h"
#include "common/Paths.h"

#include "engine/KernelArgument.h"
#include "engine/VornakBufferVariable.h"
#include "engine/VornakUniformVariable.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <functional>

using namespace Zavik::OpenCL::Tools;
using namespace debugger_test;

namespace {

// Puts the kit's programs first on the search path while it lives, as the kit's run script does.
class KitPath {
public:
    // Three outcomes follow from the two conditions. With the kit wanted and KIT_BIN_DIR set, the
    // search path is that directory, a colon and the old path, so system programs are still found
    // after the kit's. With the kit not wanted, or with KIT_BIN_DIR unset, the path is one
    // directory name and the old entries are left out.
    explicit KitPath(bool withKit = true) {
        const char* old = std::getenv("PATH");
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may stop being valid once the variable changes. An unset PATH is held as an empty
        // string.
        m_old = old != nullptr ? old : "";
        const char* kit = std::getenv("KIT_BIN_DIR");
        const std::string path = withKit && kit != nullptr ? std::string(kit) + ":" + m_old
                                                           : std::string("/nonexistent");
        setenv("PATH", path.c_str(), 1);
    }
    // The change is to the environment of the whole test process, so the object has to live
    // exactly as long as the start that needs it. Programs started after this point see the old
    // path again.
    ~KitPath() { setenv("PATH", m_old.c_str(), 1); }

private:
    std::string m_old;
};

// Runs the commands through one table and expects -1 from each, then checks the calls that answer
// differently with no session: the line table is cleared, while loading a variable and ending the
// session return 0.
TEST(KernelDebuggerTest, EveryCommandWithoutASessionReturnsMinusOneAndLeavesItsTextAlone) {
    KernelDebugger debugger;
    // A new debugger already has the CPU type before any set-up, which is why tests that do not
    // call setDeviceType run on the CPU.
    EXPECT_EQ(debugger.getDeviceType(), static_cast<cl_device_type>(CL_DEVICE_TYPE_CPU));
    EXPECT_FALSE(debugger.hasSession());
    std::string text = "kept";
    int item = 5, group = 6;
    unsigned indexes[3] = {1, 2, 3};
    // A range is six numbers: three global sizes, then three local sizes. Here that is 8 work
    // items in groups of 4.
    int range[6] = {8, 1, 1, 4, 1, 1};
    // The lambdas capture by reference, so the commands share the same text, item and group. A
    // command that wrote to one of them before refusing would show up in the checks below.
    const std::vector<std::pair<const char*, std::function<int()>>> commands = {
        {"setRange", [&] { return debugger.setRange(range); }},
        {"setWorkItem", [&] { return debugger.setWorkItem(1, 0, 0); }},
        {"setWorkGroup", [&] { return debugger.setWorkGroup(indexes, indexes); }},
        {"step", [&] { return debugger.step(); }},
        {"stepGroup", [&] { return debugger.stepGroup(); }},
        {"stepKernel", [&] { return debugger.stepKernel(); }},
        {"continueWorkItem", [&] { return debugger.continueWorkItem(); }},
        {"continueLocal", [&] { return debugger.continueLocal(); }},
        {"continueGlobal", [&] { return debugger.continueGlobal(); }},
        {"setBreakPoint", [&] { return debugger.setBreakPoint(3); }},
        {"unsetBreakPoint", [&] { return debugger.unsetBreakPoint(3); }},
        {"getCurrLine", [&] { return debugger.getCurrLine(item, group); }},
        {"getWorkItemIdx", [&] { return debugger.getWorkItemIdx(text); }},
        {"getWorkGroupIdx", [&] { return debugger.getWorkGroupIdx(text); }},
        {"getVarName", [&] { return debugger.getVarName(text); }},
        {"getVarValues", [&] { return debugger.getVarValues(text); }},
        {"SetKernelArgument", [&] { return debugger.SetKernelArgument(nullptr, nullptr); }}};
    // The text is checked after each command, so the failure message names the command that
    // touched it. The two line numbers are passed only to getCurrLine and are checked once after
    // the loop.
    for (const auto& command : commands) {
        EXPECT_EQ(command.second(), -1) << command.first;
        EXPECT_EQ(text, "kept") << command.first;
    }
    EXPECT_EQ(item, 5);
    EXPECT_EQ(group, 6);
    // The line table is the exception to the rule above: it also returns -1, but it empties the
    // caller's string first. It stays out of the table because it would break the "kept" check.
    EXPECT_EQ(debugger.getLineStatStr(text), -1);
    EXPECT_EQ(text, "") << "the line table is emptied";
    EXPECT_EQ(debugger.loadVariable(nullptr), 0);
    EXPECT_EQ(debugger.endDebugSession(), 0);
    // The range is the command whose refusal the user sees, so it says why.
    EXPECT_EQ(debugger.getLastError(text), 0);
    // setRange was the first command in the table, so its message must still be the last error
    // after all the refusals that followed it.
    EXPECT_EQ(text, "No debug session is running");
}

TEST(KernelDebuggerTest, TheContainerFollowsTheDeviceTypeAndTheCpuDriverVersion) {
    struct Case {
        unsigned long type;
        const char* version;
        DriverVersionType expected;
    };
    // The version matters only for the CPU: "3.0" gives a different container for each of the CPU,
    // GPU and accelerator types. On the CPU, "3.0" and "3.0.1.15216" are accepted as version 3,
    // while "3." with nothing after the dot falls back to DVT_RAW, as an empty version does.
    const Case cases[] = {{CL_DEVICE_TYPE_CPU, "3.0.1.15216", DVT_CLPC_2013},
                          {CL_DEVICE_TYPE_CPU, "3.0", DVT_CLPC_2013},
                          {CL_DEVICE_TYPE_CPU, "1.2.0.57", DVT_RAW},
                          {CL_DEVICE_TYPE_CPU, "3.", DVT_RAW},
                          {CL_DEVICE_TYPE_CPU, "", DVT_RAW},
                          {CL_DEVICE_TYPE_GPU, "3.0", DVT_MURV_ELF},
                          {CL_DEVICE_TYPE_ACCELERATOR, "3.0", DVT_RAW},
                          {1, "3.0", DVT_RAW}};
    for (const Case& c : cases)
        EXPECT_EQ(KernelDebugger::computeDriverVersion(c.type, c.version), c.expected)
            << c.type << " " << c.version;
}

// Uses one debugger for a working set-up, two that fail at different calls, and a working one
// again. This shows that a failure leaves neither the old queue and context nor a state that
// blocks the next set-up.
TEST(KernelDebuggerTest, AFailedSetUpReportsTheCallAndReleasesEveryDeviceType) {
    KernelDebugger debugger;
    // The set-up can be called without starting a session. It provides the queue, the work-group
    // limit, the alignment and the driver version checked next, and the later null checks only
    // mean something because these were filled here.
    ASSERT_EQ(debugger.initOpenCL(), 0);
    EXPECT_NE(debugger.getQueue(), nullptr);
    EXPECT_GT(debugger.getMaxWorkGroupSize(), 0u);
    EXPECT_GT(debugger.getBaseAddrAlign(), 0u);
    EXPECT_FALSE(debugger.getCpuDriverVersion().empty());

    // A type that names no device fails at the first device query.
    debugger.setDeviceType(1);
    // The code is kept because the expected message is built from it, so the returned value and
    // the one in the text must agree.
    const int code = debugger.startDebugSession();
    EXPECT_EQ(code, CL_INVALID_DEVICE);
    std::string text;
    debugger.getLastError(text);
    EXPECT_EQ(text, FormatClError("Failed to get the minimum alignment size on the device", code));
    // The queue and context made for the CPU above must be gone too, not just those of the failed
    // attempt. A caller must therefore fetch both again after changing the device type.
    EXPECT_EQ(debugger.getQueue(), nullptr);
    EXPECT_EQ(debugger.getCurrentContext(), nullptr);

    // The graphics device is absent here: its set-up fails at the device count.
    debugger.setDeviceType(CL_DEVICE_TYPE_GPU);
    // This start fails one query earlier than the one before, at the device count, so the message
    // names another call. The test depends on a machine whose OpenCL platform has no GPU device.
    EXPECT_EQ(debugger.startDebugSession(), CL_DEVICE_NOT_FOUND);
    debugger.getLastError(text);
    EXPECT_EQ(text, FormatClError("Failed to retrieve the number of devices", CL_DEVICE_NOT_FOUND));

    // The CPU can be set up again afterwards.
    debugger.setDeviceType(CL_DEVICE_TYPE_CPU);
    EXPECT_EQ(debugger.initOpenCL(), 0);
    EXPECT_NE(debugger.getQueue(), nullptr);
}

// Starts with a failure of another kind so that the last error is not empty. The later check then
// shows that the compiler's message replaces an older one instead of being lost behind it.
TEST(KernelDebuggerTest, WithoutTheCompilerTheStartFailsAndSaysSo) {
    KernelDebugger debugger;
    debugger.setDeviceType(1);
    debugger.startDebugSession();
    std::string before;
    debugger.getLastError(before);
    ASSERT_FALSE(before.empty());

    debugger.setDeviceType(CL_DEVICE_TYPE_CPU);
    debugger.setSource("__kernel void k(__global int* out) { out[0] = 1; }\n");
    {
        // The inner block limits the empty search path to the start itself, since the compiler is
        // looked up while startDebugSession runs. The path is restored before the checks that
        // follow.
        KitPath noCompiler(false);
        EXPECT_EQ(debugger.startDebugSession(), -1);
    }
    std::string after;
    debugger.getLastError(after);
    EXPECT_EQ(after, "Failed to run the offline compiler ryx64.exe");
    EXPECT_FALSE(debugger.hasSession());
}

// Covers two kinds of refusal. When the splitter rejects the kernel, its own code is returned,
// while a program that fails to build gives -1 with the compiler's log after a fixed first line.
TEST(KernelDebuggerTest, TheSplittersRefusalEndsTheStartWithItsCodeAndText) {
    KitPath path;
    KernelDebugger debugger;
    debugger.setSource("__kernel void k(__global int* out) {\n  __local int tile[4];\n"
                       "  tile[0] = 1;\n  out[0] = tile[0];\n}\n");
    debugger.setKernelName("k");
    // The start returns the splitter's code and not a general -1, so a caller can tell this
    // refusal from a failed build. The text names the variable that caused it.
    EXPECT_EQ(debugger.startDebugSession(), SPLIT_ERROR_LOCAL_MEMORY);
    std::string text;
    debugger.getLastError(text);
    EXPECT_EQ(text, "Error: local variables not supported yet ( tile )");
    EXPECT_FALSE(debugger.hasSession());

    // A source that does not compile, or a source or options that the front end takes but the
    // runtime refuses, starts nothing: -1, with the offline compiler's log.
    struct Case {
        const char* source;
        const char* options;
        const char* logged;
    };
    // The cases fail at different stages. The first is a syntax error, the second declares a
    // function that is called but has no body, and the third is valid source with an option the
    // runtime does not accept.
    const Case cases[] = {
        {"__kernel void k( {", "", "error: expected"},
        {"int missing(int v);\n__kernel void k(__global int* out) {\n  out[0] = "
         "missing(out[1]);\n}\n",
         "", "Cannot find symbol missing"},
        {"__kernel void k(__global int* out) {\n  out[0] = 1;\n}\n", "-Wall",
         "Invalid build option: -Wall"},
    };
    // The debugger is reused without resetting it. The kernel name "k" stays set from above, and
    // each start has to replace the previous error text with its own.
    for (const Case& c : cases) {
        debugger.setSource(c.source);
        debugger.setBuildOptions(c.options);
        EXPECT_EQ(debugger.startDebugSession(), -1) << c.source;
        debugger.getLastError(text);
        // A result of 0 from rfind with position 0 means that the text begins with this string.
        // The log after it is only searched for a fragment, so its exact layout may change.
        EXPECT_EQ(text.rfind("Failed to build the program for debugging:\n", 0), 0u) << text;
        EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        EXPECT_FALSE(debugger.hasSession()) << c.source;
    }
}

// A start on a name the program has no kernel of, a helper's included, is refused with the name.
TEST(KernelDebuggerTest, AStartOnANameThatIsNoKernelIsRefusedWithIt) {
    KitPath path;
    KernelDebugger debugger;
    debugger.setSource("int twice(int v) {\n  return v + v;\n}\n"
                       "__kernel void k(__global int* out) {\n  out[0] = twice(1);\n}\n");
    // "twice" exists in the program but is an ordinary function, while "gone" does not exist at
    // all. Both must give the same message, so the check has to look at kernels and not at
    // functions in general.
    for (const char* name : {"twice", "gone"}) {
        debugger.setKernelName(name);
        EXPECT_EQ(debugger.startDebugSession(), -1) << name;
        std::string text;
        debugger.getLastError(text);
        EXPECT_EQ(text, std::string("The program has no kernel named '") + name + "'");
        EXPECT_FALSE(debugger.hasSession());
    }
    debugger.setKernelName("k");
    // The same source and debugger start once the name is right, which shows that the two refusals
    // came from the name alone.
    EXPECT_EQ(debugger.startDebugSession(), 0);
}

// A debugger whose session runs the hand-written micro-kernels of SessionFixture.h.
class DebuggerSessionTest : public ::testing::Test {
protected:
    // The order matters: the set-up makes the context, the program and buffer are created in that
    // context, and the arguments can be bound only after a session exists to hold the model.
    void SetUp() override {
        ASSERT_EQ(mDebugger.initOpenCL(), 0);
        // The session owns the type trees of its variables; copies share one tree.
        openFixture(fixtureVariables(new BasicTypeInfo(BASIC_TYPE_SIGNED, 32, "int")));
        cl_int status = CL_SUCCESS;
        mOut = clCreateBuffer(mDebugger.getCurrentContext(), CL_MEM_READ_WRITE, 64 * sizeof(cl_int),
                              nullptr, &status);
        ASSERT_EQ(status, CL_SUCCESS);
        bindFixtureArguments();
    }
    // The program of the hand-written micro-kernels, built; the session it is given to owns it.
    cl_program fixtureProgram() {
        cl_context context = mDebugger.getCurrentContext();
        cl_device_id device = nullptr;
        // Only one device id fits in this variable, and OpenCL refuses the query if the context
        // holds more, so the check also requires a context with a single device. EXPECT is used
        // because ASSERT returns without a value and cannot be used in a function that returns
        // one.
        EXPECT_EQ(clGetContextInfo(context, CL_CONTEXT_DEVICES, sizeof(device), &device, nullptr),
                  CL_SUCCESS);
        cl_int status = CL_SUCCESS;
        cl_program program =
            clCreateProgramWithSource(context, 1, &kMicroKernels, nullptr, &status);
        EXPECT_EQ(status, CL_SUCCESS);
        EXPECT_EQ(clBuildProgram(program, 1, &device, "", nullptr, nullptr), CL_SUCCESS);
        return program;
    }
    // A session of the micro-kernels with the given variables, replacing the one before.
    void openFixture(std::list<VarInfo> variables) {
        // A failed ASSERT here leaves only this helper and not the test that called it. The
        // variables are moved into the session, so the caller's list must not be used afterwards.
        ASSERT_EQ(
            mDebugger.openSession(fixtureProgram(), fixtureMicroKernels(), std::move(variables)),
            0);
    }
    // Must be called again after each openFixture, because the arguments belong to the model of
    // the current session and a new session starts with a new model. Position 0 takes the output
    // buffer and position 1 the value 3.
    void bindFixtureArguments() {
        OclProgramModel* model = mDebugger.getProgramModel();
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(model->arguments().SetBufferArgument(&mOut, sizeof(cl_mem), 0), CL_SUCCESS);
        const cl_int x = 3;
        ASSERT_EQ(model->arguments().SetUserKernelArgument(&x, sizeof(x), 1), CL_SUCCESS);
    }
    // Also runs when SetUp stopped early or a test has already ended the session. Ending without a
    // session returns 0, and the buffer is released only if it was created. The session goes first
    // because its model has the buffer bound as an argument.
    void TearDown() override {
        mDebugger.endDebugSession();
        if (mOut != nullptr)
            clReleaseMemObject(mOut);
    }

    KernelDebugger mDebugger;
    cl_mem mOut = nullptr;
};

TEST_F(DebuggerSessionTest, TheLineTableAndTheVariableNames) {
    std::string text = "old";
    EXPECT_EQ(mDebugger.getLineStatStr(text), 0);
    EXPECT_EQ(text, "1;0;0;1;1;1;");
    EXPECT_EQ(mDebugger.getVarName(text), 0);
    EXPECT_EQ(text, "a;x;f;counter");
}

TEST_F(DebuggerSessionTest, AStartWhoseMicroKernelsCannotBeMadeFailsWithItsReason) {
    // The last micro-kernel names a kernel the program does not hold: the model cannot start,
    // and the start says so rather than answering success and failing at the next command.
    auto functions = fixtureMicroKernels();
    functions.push_back(microKernel(11, "__no_such_kernel__", 6, 0));
    // SetUp already opened a working session on this debugger. The failed open must not fall back
    // to it, so afterwards there is neither a session nor a model.
    EXPECT_EQ(
        mDebugger.openSession(fixtureProgram(), std::move(functions),
                              fixtureVariables(new BasicTypeInfo(BASIC_TYPE_SIGNED, 32, "int"))),
        -1);
    std::string text;
    mDebugger.getLastError(text);
    EXPECT_EQ(text, "Failed to initialize debugger: Fail to start kernel debugger");
    EXPECT_FALSE(mDebugger.hasSession());
    EXPECT_EQ(mDebugger.getProgramModel(), nullptr);
}

TEST_F(DebuggerSessionTest, AWorkGroupAboveTheDeviceLimitIsRefusedBeforeTheModelIsTouched) {
    const size_t maximum = mDebugger.getMaxWorkGroupSize();
    ASSERT_GT(maximum, 1u);
    const int limit = static_cast<int>(maximum);
    // The local sizes are limit, 2 and 0. The 0 counts as 1, so the product is limit * 2 * 1,
    // twice the limit, and this is the number the message reports.
    int tooLarge[6] = {2 * limit, 1, 1, limit, 2, 0};
    EXPECT_EQ(mDebugger.setRange(tooLarge), -1);
    std::string text;
    mDebugger.getLastError(text);
    EXPECT_EQ(text, "Work group size (" + std::to_string(2 * maximum) +
                        ") is greater than what supported by the device (" +
                        std::to_string(maximum) + ")");
    // The first global size is still 1 and not 2 * limit, so the limit check comes before anything
    // is written to the model. A refused range therefore leaves the earlier one in place.
    EXPECT_EQ(mDebugger.getProgramModel()->ndRange().getGlobalRange().s[0], 1) << "model untouched";

    // Sizes of 0 or below count as 1 for the limit; the model then judges the sizes itself and
    // its text becomes the last error.
    int zeroAndNegative[6] = {limit, 1, 1, limit, 0, -5};
    // The local sizes limit, 0 and -5 count as limit * 1 * 1, which is exactly the limit and
    // passes the first check. The model then refuses them, and its code is returned unchanged
    // instead of -1.
    EXPECT_EQ(mDebugger.setRange(zeroAndNegative), -108);
    mDebugger.getLastError(text);
    EXPECT_EQ(text, "Invalid work group sizes");
    int atLimit[6] = {limit, 1, 1, limit, 1, 1};
    EXPECT_EQ(mDebugger.setRange(atLimit), 0);
    mDebugger.getLastError(text);
    // Success does not clear the last error, so callers must judge by the return value and not by
    // whether a text is present.
    EXPECT_EQ(text, "Invalid work group sizes") << "a range that runs leaves the text alone";
}

TEST_F(DebuggerSessionTest, StepsLinesIndexesAndWatchValuesOfTheSelectedItem) {
    int range[6] = {8, 1, 1, 4, 1, 1};
    ASSERT_EQ(mDebugger.setRange(range), 0);
    unsigned group[3] = {1, 0, 0};
    unsigned item[3] = {1, 0, 0};
    // The range has groups of 4, so group 1 with local item 1 is global item 1 * 4 + 1 = 5. That
    // is why the group text reads 1:0:0 followed by 1:0:0, and the item text reads 5:0:0.
    EXPECT_EQ(mDebugger.setWorkGroup(group, item), 0);
    std::string text;
    EXPECT_EQ(mDebugger.getWorkGroupIdx(text), 0);
    EXPECT_EQ(text, "1:0:0:1:0:0");
    EXPECT_EQ(mDebugger.getWorkItemIdx(text), 0);
    EXPECT_EQ(text, "5:0:0");

    int itemLine = -1, groupLine = -1;
    EXPECT_EQ(mDebugger.getCurrLine(itemLine, groupLine), 0);
    EXPECT_EQ(itemLine, 3);
    EXPECT_EQ(mDebugger.step(), 0);
    EXPECT_EQ(mDebugger.getCurrLine(itemLine, groupLine), 0);
    EXPECT_EQ(itemLine, 4) << "item 5 is odd and enters the branch";

    text = "before";
    // The values are appended to what the caller passes in, with a separator only if something is
    // already there. A caller that wants just the values must pass an empty string, as the second
    // call does.
    EXPECT_EQ(mDebugger.getVarValues(text), 0);
    EXPECT_EQ(text.rfind("before;a=", 0), 0u) << "[" << text << "]";
    EXPECT_NE(text.find(";x="), std::string::npos) << text;
    std::string fresh;
    EXPECT_EQ(mDebugger.getVarValues(fresh), 0);
    EXPECT_EQ(fresh.rfind("a=", 0), 0u) << "no separator before the first pair: " << fresh;

    EXPECT_EQ(mDebugger.setBreakPoint(5), 0);
    EXPECT_EQ(mDebugger.continueWorkItem(), 0);
    EXPECT_EQ(mDebugger.getCurrLine(itemLine, groupLine), 0);
    EXPECT_EQ(itemLine, 5);
    EXPECT_EQ(mDebugger.unsetBreakPoint(5), 0);
    EXPECT_EQ(mDebugger.continueGlobal(), 0);

    EXPECT_EQ(mDebugger.endDebugSession(), 0);
    EXPECT_FALSE(mDebugger.hasSession());
    EXPECT_EQ(mDebugger.step(), -1);
}

// Tests both sides of the limit: 3999 variables are listed and 4000 are not.
TEST_F(DebuggerSessionTest, AWatchListOf4000ValuesOrMoreIsNotSent) {
    for (size_t count : {size_t(3999), size_t(4000)}) {
        SCOPED_TRACE(count);
        // A new type is made in each round because the session that receives the variables owns
        // it. All variables of one round share that single object, so reusing it in the next round
        // would leave two sessions owning it.
        TypeInfo* intType = new BasicTypeInfo(BASIC_TYPE_SIGNED, 32, "int");
        std::list<VarInfo> variables;
        for (size_t i = 0; i < count; ++i)
            variables.push_back(
                variable(("v" + std::to_string(i)).c_str(), 4, 4, ADDRESS_SPACE_PRIVATE, intType));
        // Replaces the session made by SetUp, or by the round before. The new model has no
        // arguments yet, so they are bound again before the range is set.
        openFixture(std::move(variables));
        bindFixtureArguments();
        int range[6] = {4, 1, 1, 4, 1, 1};
        ASSERT_EQ(mDebugger.setRange(range), 0);
        std::string text = "held";
        // The return value is 0 on both sides of the limit, so only the untouched text tells the
        // caller that the values were left out.
        EXPECT_EQ(mDebugger.getVarValues(text), 0);
        if (count < 4000) {
            EXPECT_EQ(text.rfind("held;v0=", 0), 0u) << text.substr(0, 40);
            // One equals sign is counted for each variable, and the last one is v3998 because the
            // names start at v0.
            EXPECT_EQ(std::count(text.begin(), text.end(), '='), 3999);
            EXPECT_NE(text.find(";v3998="), std::string::npos);
        } else {
            EXPECT_EQ(text, "held");
        }
    }
}

TEST_F(DebuggerSessionTest, BoundArgumentsReachTheSessionAndAreReadBack) {
    // A session is running here, so this -1 comes from the null argument and not from a missing
    // session as in the first test.
    EXPECT_EQ(mDebugger.SetKernelArgument(nullptr, nullptr), -1);

    // The server tells the typed arrays the device's allocation limit before any binding.
    VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
    // The analyzer's arguments only describe the positions; the session binds its own.
    KernelArgument out(0, "out", CL_KERNEL_ARG_ADDRESS_GLOBAL, CL_KERNEL_ARG_ACCESS_NONE, "int*");
    KernelArgument x(1, "x", CL_KERNEL_ARG_ADDRESS_PRIVATE, CL_KERNEL_ARG_ACCESS_NONE, "int");
    auto outVariable = std::make_unique<VornakBufferVariable>(
        "out", "__global", "NONE", VORNAK_INT, 1, "int", 8, "", false, true, ARG_OUTPUT,
        "CL_MEM_READ_WRITE", true);
    std::string error;
    // Initialize reports through the string and not through a return value, so the string must be
    // checked before the variable is bound.
    outVariable->Initialize(&error, true, 0);
    ASSERT_EQ(error, "");
    auto xVariable =
        std::make_unique<VornakUniformVariable>("x", "__private", "NONE", VORNAK_INT, 1, "int");
    // The value 5 replaces the 3 bound in SetUp. The results are compared with expectedOut for 5,
    // so a binding that did not reach the session would show in the output.
    xVariable->Initialize("5", 0);
    ASSERT_EQ(mDebugger.SetKernelArgument(&out, std::move(outVariable)), CL_SUCCESS);
    ASSERT_EQ(mDebugger.SetKernelArgument(&x, std::move(xVariable)), CL_SUCCESS);
    // The session's argument is looked up by name and must be a different object from the one
    // passed in, which still has no memory object. Results must therefore be read through this
    // pointer and not through the local description.
    KernelArgument* own = mDebugger.GetKernelArg("out");
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, &out);
    EXPECT_EQ(out.GetMemObject(), nullptr);
    EXPECT_EQ(own->GetBaseAddrAlign(), mDebugger.getBaseAddrAlign());

    int range[6] = {8, 1, 1, 4, 1, 1};
    ASSERT_EQ(mDebugger.setRange(range), 0);
    EXPECT_EQ(mDebugger.continueGlobal(), 0);
    // Brings the buffer's contents back into the host-side variable after the run. Without it, the
    // values compared below would not come from the kernel.
    EXPECT_EQ(mDebugger.loadVariable(own), 0);
    auto* values = dynamic_cast<VornakBufferVariable*>(own->GetVariable());
    ASSERT_NE(values, nullptr);
    for (unsigned gid = 0; gid < 8; ++gid)
        EXPECT_EQ(values->asString(gid, 0), std::to_string(expectedOut(static_cast<int>(gid), 5)))
            << gid;
}

// The whole route: OpenCL C through the offline compiler, the split, the build and the model.
TEST(KernelDebuggerEndToEndTest, AKernelIsSteppedLineByLineWithItsValues) {
    KitPath path;
    KernelDebugger debugger;
    debugger.setSource("__kernel void k(__global int* out, int n) {\n"
                       "  int gid = get_global_id(0);\n"
                       "  int v = gid * n;\n"
                       "  out[gid] = v;\n"
                       "}\n");
    debugger.setKernelName("k");
    // The result is stored first so that the error text can be fetched and shown if the assertion
    // below fails.
    const int started = debugger.startDebugSession();
    std::string text;
    debugger.getLastError(text);
    ASSERT_EQ(started, 0) << text;
    EXPECT_EQ(text, "");
    std::string lines;
    debugger.getLineStatStr(lines);
    EXPECT_EQ(lines, "1;0;1;1;1;1;") << "the closing brace holds the return";
    debugger.getVarName(text);
    EXPECT_NE(text.find("gid"), std::string::npos) << text;
    EXPECT_NE(text.find("v"), std::string::npos) << text;

    cl_int status = CL_SUCCESS;
    cl_mem out = clCreateBuffer(debugger.getCurrentContext(), CL_MEM_READ_WRITE, 4 * sizeof(cl_int),
                                nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    const cl_int n = 7;
    OclProgramModel* model = debugger.getProgramModel();
    ASSERT_EQ(model->arguments().SetBufferArgument(&out, sizeof(cl_mem), 0), CL_SUCCESS);
    ASSERT_EQ(model->arguments().SetUserKernelArgument(&n, sizeof(n), 1), CL_SUCCESS);
    int range[6] = {4, 1, 1, 2, 1, 1};
    // Four work items in groups of two, one for each of the buffer's four elements.
    ASSERT_EQ(debugger.setRange(range), 0);
    EXPECT_EQ(debugger.setWorkItem(3, 0, 0), 0);
    int itemLine = 0, groupLine = 0;
    debugger.getCurrLine(itemLine, groupLine);
    EXPECT_EQ(itemLine, 2);
    EXPECT_EQ(debugger.step(), 0);
    EXPECT_EQ(debugger.step(), 0);
    debugger.getCurrLine(itemLine, groupLine);
    EXPECT_EQ(itemLine, 4);
    std::string values;
    EXPECT_EQ(debugger.getVarValues(values), 0);
    EXPECT_NE(values.find("gid=3"), std::string::npos) << values;
    EXPECT_NE(values.find("v=21"), std::string::npos) << values;
    EXPECT_EQ(debugger.continueGlobal(), 0);
    // Filled with -1, which no work item produces, so an element that was not read back would
    // stand out. The read is blocking, so the vector is complete when the call returns.
    std::vector<cl_int> result(4, -1);
    ASSERT_EQ(clEnqueueReadBuffer(debugger.getQueue(), out, CL_TRUE, 0, 4 * sizeof(cl_int),
                                  result.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(result, (std::vector<cl_int>{0, 7, 14, 21}));

    // A second start replaces the session; the compiler's files never stay behind.
    debugger.setSource("__kernel void k(__global int* out, int n) {\n  out[0] = n;\n}\n");
    ASSERT_EQ(debugger.startDebugSession(), 0);
    debugger.getLineStatStr(lines);
    EXPECT_EQ(lines, "1;0;1;1;");
    DIR* dir = opendir(GetTempDir().c_str());
    ASSERT_NE(dir, nullptr);
    while (const dirent* entry = readdir(dir))
        EXPECT_NE(std::string(entry->d_name).rfind("dbg-", 0), 0u) << entry->d_name;
    closedir(dir);
    debugger.endDebugSession();
    EXPECT_FALSE(debugger.hasSession());
    clReleaseMemObject(out);
}

// A private array of the kernel passed to a function of the program is checked in that function
// and in those it hands the array on to, as the kernel's own lines are: the first access outside
// the array is named with the array and the line of the kernel's call, and an access inside it
// runs as the kernel says.
TEST(KernelDebuggerEndToEndTest, AnIndexOutsideAnArrayPassedToAHelperIsNamedAtTheCall) {
    KitPath path;
    const std::string helpers =
        "void fill(int* q, int n) { q[n] = 7; }\n"
        "int get(const int* q, int k) { return q[k]; }\n"
        "int peek(const int* q, int k) { return get(q + 1, k); }\n"
        "void zero(int* q, int n) { for (int k = 0; k < n; k++) *q++ = 0; }\n";
    // The kernel's lines 1 to 4 are the helpers'.
    const auto kernel = [&](const std::string& call) {
        return helpers +
               "__kernel void k(__global int* out, int n) {\n"
               "  int p[4] = {1, 2, 3, 4};\n"
               "  int after = 5;\n" +
               call +
               "\n"
               "  out[get_global_id(0)] = p[3] + after;\n"
               "}\n";
    };
    const struct {
        const char* call;
        int n;
        const char* fault;
        cl_int out;
    } cases[] = {
        {"  fill(p, n);", 4, "wrote past the end of private array p (4 elements) at line 8", 0},
        {"  fill(p, n);", 3, "", 12},
        {"  after = peek(p, n);", -2,
         "read before the start of private array p (4 elements) at line 8", 0},
        {"  after = peek(p, n);", 2, "", 8},
        {"  zero(p + 1, n);", 4, "wrote past the end of private array p (4 elements) at line 8", 0},
        {"  zero(p + 1, n);", 3, "", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " n = " + std::to_string(c.n));
        KernelDebugger debugger;
        debugger.setSource(kernel(c.call));
        debugger.setKernelName("k");
        const int started = debugger.startDebugSession();
        std::string text;
        debugger.getLastError(text);
        ASSERT_EQ(started, 0) << text;
        cl_int status = CL_SUCCESS;
        const cl_int zeros[2] = {0, 0};
        // OpenCL copies the host data while creating the buffer and does not write to it, so
        // casting away const does not change the array.
        cl_mem out =
            clCreateBuffer(debugger.getCurrentContext(), CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                           sizeof(zeros), const_cast<cl_int*>(zeros), &status);
        ASSERT_EQ(status, CL_SUCCESS);
        OclProgramModel* model = debugger.getProgramModel();
        ASSERT_EQ(model->arguments().SetBufferArgument(&out, sizeof(cl_mem), 0), CL_SUCCESS);
        ASSERT_EQ(model->arguments().SetUserKernelArgument(&c.n, sizeof(c.n), 1), CL_SUCCESS);
        int range[6] = {2, 1, 1, 2, 1, 1};
        ASSERT_EQ(debugger.setRange(range), 0);
        // The return value is not compared because some cases stop on a fault and others do not.
        // The check that follows decides which of the two happened.
        debugger.continueGlobal();
        std::string fault;
        // Returns true only if a fault was recorded, and a run without one must leave the text
        // empty. The output is compared only in that second case, so the 0 given as the result of
        // the faulting cases is not used.
        EXPECT_EQ(debugger.takeArrayFault(fault), c.fault[0] != '\0') << fault;
        EXPECT_EQ(fault, c.fault);
        if (c.fault[0] == '\0') {
            cl_int result[2] = {-1, -1};
            ASSERT_EQ(clEnqueueReadBuffer(debugger.getQueue(), out, CL_TRUE, 0, sizeof(result),
                                          result, 0, nullptr, nullptr),
                      CL_SUCCESS);
            EXPECT_EQ(result[0], c.out);
            EXPECT_EQ(result[1], c.out);
        }
        debugger.endDebugSession();
        clReleaseMemObject(out);
    }
}

// Functions of the program that ask for the launch's global id, local id, group id or sizes
// (themselves, or through another function) answer for the debugged range and the work item, as
// the kernel's own lines do: the session's launches are not that range.
TEST(KernelDebuggerEndToEndTest, HelpersThatAskForTheLaunchAnswerForTheDebuggedRange) {
    KitPath path;
    const struct {
        const char* name;
        const char* source;
        int (*expected)(int gid);
        // The value that s must show when work item 5 is stepped past the call, before the
        // kernel's last statement has run.
        int shownAt5;
    } cases[] = {
        {"the shape of the launch",
         "int lid(void) { return (int)get_local_id(0); }\n"
         "int shape(__global const int* in) {\n"
         "  return lid() + 10 * (int)get_group_id(0) + 100 * (int)get_local_size(0) +\n"
         "         1000 * (int)get_num_groups(0) + in[get_global_id(0)];\n"
         "}\n"
         "__kernel void k(__global const int* in, __global int* out) {\n"
         "  int gid = get_global_id(0);\n"
         "  int s = shape(in);\n"
         "  out[gid] = s;\n"
         "}\n",
         [](int gid) { return gid % 4 + 10 * (gid / 4) + 400 + 2000 + 10000 * gid; }, 52411},
        {"the global id, from two lines",
         "int at(__global const int* a) { return a[get_global_id(0)] / 10000 + 3; }\n"
         "int twiceAt(__global const int* a) { return 2 * at(a); }\n"
         "\n\n\n"
         "__kernel void k(__global const int* in, __global int* out) {\n"
         "  int gid = get_global_id(0);\n"
         "  int s = twiceAt(in) + at(in);\n"
         "  out[gid] = s + at(in);\n"
         "}\n",
         [](int gid) { return 4 * (gid + 3); }, 24},
    };
    std::vector<cl_int> in(8);
    // Steps of 10000 keep the lower four digits free for the other queries in the first case, and
    // the second case divides by 10000 to get the global id back.
    for (int gid = 0; gid < 8; ++gid)
        in[gid] = 10000 * gid;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KernelDebugger debugger;
        debugger.setSource(c.source);
        debugger.setKernelName("k");
        const int started = debugger.startDebugSession();
        std::string text;
        debugger.getLastError(text);
        ASSERT_EQ(started, 0) << text;
        cl_int status = CL_SUCCESS;
        cl_mem input =
            clCreateBuffer(debugger.getCurrentContext(), CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                           in.size() * sizeof(cl_int), in.data(), &status);
        ASSERT_EQ(status, CL_SUCCESS);
        cl_mem out = clCreateBuffer(debugger.getCurrentContext(), CL_MEM_READ_WRITE,
                                    8 * sizeof(cl_int), nullptr, &status);
        ASSERT_EQ(status, CL_SUCCESS);
        OclProgramModel* model = debugger.getProgramModel();
        ASSERT_EQ(model->arguments().SetBufferArgument(&input, sizeof(cl_mem), 0), CL_SUCCESS);
        ASSERT_EQ(model->arguments().SetBufferArgument(&out, sizeof(cl_mem), 1), CL_SUCCESS);
        int range[6] = {8, 1, 1, 4, 1, 1};
        ASSERT_EQ(debugger.setRange(range), 0);
        // Work item 5 (the second of group 1) stepped over the call shows its own answer.
        ASSERT_EQ(debugger.setWorkItem(5, 0, 0), 0);
        ASSERT_EQ(debugger.step(), 0);
        ASSERT_EQ(debugger.step(), 0);
        int itemLine = 0;
        int groupLine = 0;
        debugger.getCurrLine(itemLine, groupLine);
        EXPECT_EQ(itemLine, 9);
        std::string values;
        debugger.getVarValues(values);
        EXPECT_NE(values.find("s=" + std::to_string(c.shownAt5)), std::string::npos) << values;
        EXPECT_EQ(debugger.continueGlobal(), 0);
        std::vector<cl_int> result(8, -1);
        ASSERT_EQ(clEnqueueReadBuffer(debugger.getQueue(), out, CL_TRUE, 0, 8 * sizeof(cl_int),
                                      result.data(), 0, nullptr, nullptr),
                  CL_SUCCESS);
        // Stepping looked at one item only. This compares all eight, which lie in two groups, so
        // the local and group ids are also checked at the group boundary between items 3 and 4.
        for (int gid = 0; gid < 8; ++gid)
            EXPECT_EQ(result[gid], c.expected(gid)) << gid;
        debugger.endDebugSession();
        clReleaseMemObject(input);
        clReleaseMemObject(out);
    }
}

} // namespace
