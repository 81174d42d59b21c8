// Tests of the driver through the OpenCL loader, with the kit's vendors directory.
#include "ChildProcess.h"
#include "ClObjects.h"

#include <common/CpuArchNames.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Zavik::OpenCL::Driver::Testing;

namespace {

const char kPlatformName[] = "Zavik(R) OpenCL";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<unsigned char> readBytes(const std::string& path) {
    const std::string text = readFile(path);
    return {text.begin(), text.end()};
}

// The lines of a text.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// True when the LLVM text defines the function.
bool definesFunction(const std::string& llvm, const std::string& name) {
    for (const std::string& line : linesOf(llvm)) {
        if (line.rfind("define ", 0) == 0 && line.find("@" + name + "(") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// True when the assembly text has the label.
bool hasLabel(const std::string& assembly, const std::string& name) {
    for (const std::string& line : linesOf(assembly)) {
        if (line == name + ":" || line.rfind(name + ":", 0) == 0) {
            return true;
        }
    }
    return false;
}

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// A fresh directory under the test's home; its name holds a blank.
std::string scratchDirectory(const std::string& name) {
    const char* home = std::getenv("KIT_TEST_HOME");
    std::string dir = std::string(home ? home : "/tmp") + "/" + name + " dir";
    mkdir(dir.c_str(), 0700);
    return dir;
}

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::vector<cl_platform_id> platforms = allPlatforms();
        ASSERT_EQ(platforms.size(), 1u);
        m_platform = platforms[0];
        ASSERT_EQ(clGetDeviceIDs(m_platform, CL_DEVICE_TYPE_CPU, 1, &m_device, nullptr),
                  CL_SUCCESS);
        const cl_context_properties properties[] = {
            CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(m_platform), 0};
        cl_int status = CL_SUCCESS;
        m_context.reset(clCreateContext(properties, 1, &m_device, nullptr, nullptr, &status));
        ASSERT_EQ(status, CL_SUCCESS);
        m_queue.reset(clCreateCommandQueue(m_context.get(), m_device, 0, &status));
        ASSERT_EQ(status, CL_SUCCESS);
    }

    Program fromSource(const std::string& source) {
        const char* text = source.c_str();
        cl_int status = CL_SUCCESS;
        Program program(clCreateProgramWithSource(m_context.get(), 1, &text, nullptr, &status));
        EXPECT_EQ(status, CL_SUCCESS);
        return program;
    }

    Program fromBinary(const std::vector<unsigned char>& binary, cl_int& status,
                       cl_int& binaryStatus) {
        const unsigned char* data = binary.data();
        const size_t size = binary.size();
        return Program(clCreateProgramWithBinary(m_context.get(), 1, &m_device, &size, &data,
                                                 &binaryStatus, &status));
    }

    std::vector<unsigned char> binaryOf(cl_program program) {
        size_t size = 0;
        EXPECT_EQ(clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof size, &size, nullptr),
                  CL_SUCCESS);
        std::vector<unsigned char> binary(size);
        unsigned char* data = binary.data();
        EXPECT_EQ(clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof data, &data, nullptr),
                  CL_SUCCESS);
        return binary;
    }

    // Makes a program of the binary, builds it and runs its kernel as runIndexKernel does; empty,
    // with the test failed, when the program cannot be made or built. `rebuilt` receives the
    // binary of the program built.
    std::vector<cl_int> runBinary(const std::vector<unsigned char>& binary, const char* kernel,
                                  std::vector<unsigned char>* rebuilt = nullptr) {
        cl_int status = CL_SUCCESS;
        cl_int binaryStatus = CL_SUCCESS;
        Program program = fromBinary(binary, status, binaryStatus);
        EXPECT_EQ(status, CL_SUCCESS);
        EXPECT_EQ(binaryStatus, CL_SUCCESS);
        if (!program) {
            return {};
        }
        const cl_int built = clBuildProgram(program.get(), 1, &m_device, nullptr, nullptr, nullptr);
        EXPECT_EQ(built, CL_SUCCESS) << buildLog(program.get(), m_device);
        if (built != CL_SUCCESS) {
            return {};
        }
        if (rebuilt) {
            *rebuilt = binaryOf(program.get());
        }
        return runIndexKernel(program.get(), kernel);
    }

    // Runs kernel(int* out, int n) over 8 items: kernels here write out[i] from i.
    std::vector<cl_int> runIndexKernel(cl_program program, const char* name) {
        cl_int status = CL_SUCCESS;
        Kernel kernel(clCreateKernel(program, name, &status));
        EXPECT_EQ(status, CL_SUCCESS);
        std::vector<cl_int> out(8, -1);
        Buffer buffer(clCreateBuffer(m_context.get(), CL_MEM_WRITE_ONLY,
                                     out.size() * sizeof(cl_int), nullptr, &status));
        cl_mem mem = buffer.get();
        EXPECT_EQ(clSetKernelArg(kernel.get(), 0, sizeof mem, &mem), CL_SUCCESS);
        const size_t global = out.size();
        EXPECT_EQ(clEnqueueNDRangeKernel(m_queue.get(), kernel.get(), 1, nullptr, &global, nullptr,
                                         0, nullptr, nullptr),
                  CL_SUCCESS);
        EXPECT_EQ(clEnqueueReadBuffer(m_queue.get(), mem, CL_TRUE, 0, out.size() * sizeof(cl_int),
                                      out.data(), 0, nullptr, nullptr),
                  CL_SUCCESS);
        return out;
    }

    cl_platform_id m_platform = nullptr;
    cl_device_id m_device = nullptr;
    Context m_context;
    Queue m_queue;
};

cl_platform_id platformOfContext(cl_context context) {
    size_t size = 0;
    clGetContextInfo(context, CL_CONTEXT_PROPERTIES, 0, nullptr, &size);
    std::vector<cl_context_properties> properties(size / sizeof(cl_context_properties));
    clGetContextInfo(context, CL_CONTEXT_PROPERTIES, size, properties.data(), nullptr);
    for (size_t i = 0; i + 1 < properties.size(); i += 2) {
        if (properties[i] == CL_CONTEXT_PLATFORM) {
            return reinterpret_cast<cl_platform_id>(properties[i + 1]);
        }
    }
    return nullptr;
}

cl_platform_id platformOfDevice(cl_device_id device) {
    cl_platform_id platform = nullptr;
    clGetDeviceInfo(device, CL_DEVICE_PLATFORM, sizeof platform, &platform, nullptr);
    return platform;
}

TEST_F(DriverTest, ThePlatformAndEverythingOnItNameThePlatform) {
    EXPECT_EQ(platformName(m_platform), kPlatformName);
    char extensions[1024] = {};
    clGetPlatformInfo(m_platform, CL_PLATFORM_EXTENSIONS, sizeof extensions - 1, extensions,
                      nullptr);
    EXPECT_NE(std::string(extensions).find("cl_khr_icd"), std::string::npos);

    cl_uint count = 0;
    EXPECT_EQ(clGetDeviceIDs(m_platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count), CL_SUCCESS);
    EXPECT_EQ(count, 1u);
    for (cl_device_type type : {CL_DEVICE_TYPE_GPU, CL_DEVICE_TYPE_ACCELERATOR}) {
        cl_device_id none = nullptr;
        EXPECT_EQ(clGetDeviceIDs(m_platform, type, 1, &none, &count), CL_DEVICE_NOT_FOUND);
    }
    char version[256] = {};
    clGetDeviceInfo(m_device, CL_DEVICE_OPENCL_C_VERSION, sizeof version - 1, version, nullptr);
    EXPECT_NE(std::string(version).find("OpenCL C 1.2"), std::string::npos) << version;

    EXPECT_EQ(platformOfDevice(m_device), m_platform);
    EXPECT_EQ(platformOfContext(m_context.get()), m_platform);

    cl_device_id queueDevice = nullptr;
    clGetCommandQueueInfo(m_queue.get(), CL_QUEUE_DEVICE, sizeof queueDevice, &queueDevice,
                          nullptr);
    EXPECT_EQ(platformOfDevice(queueDevice), m_platform);

    Program program = fromSource("kernel void k(global int* o) { o[0] = 1; }");
    cl_context programContext = nullptr;
    clGetProgramInfo(program.get(), CL_PROGRAM_CONTEXT, sizeof programContext, &programContext,
                     nullptr);
    EXPECT_EQ(platformOfContext(programContext), m_platform);
    cl_device_id programDevice = nullptr;
    clGetProgramInfo(program.get(), CL_PROGRAM_DEVICES, sizeof programDevice, &programDevice,
                     nullptr);
    EXPECT_EQ(platformOfDevice(programDevice), m_platform);

    // A context made from the type alone belongs to the platform too.
    const cl_context_properties properties[] = {
        CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(m_platform), 0};
    cl_int status = CL_SUCCESS;
    Context byType(
        clCreateContextFromType(properties, CL_DEVICE_TYPE_CPU, nullptr, nullptr, &status));
    ASSERT_EQ(status, CL_SUCCESS);
    EXPECT_EQ(platformOfContext(byType.get()), m_platform);
}

TEST_F(DriverTest, AContextFromATypeWithoutDevicesIsNoContext) {
    const cl_context_properties properties[] = {
        CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(m_platform), 0};
    const struct {
        cl_device_type type;
        cl_int status;
    } cases[] = {{CL_DEVICE_TYPE_GPU, CL_DEVICE_NOT_FOUND},
                 {CL_DEVICE_TYPE_ACCELERATOR, CL_DEVICE_NOT_FOUND},
                 {CL_DEVICE_TYPE_CUSTOM, CL_DEVICE_NOT_FOUND}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        cl_int status = CL_SUCCESS;
        Context none(clCreateContextFromType(properties, c.type, nullptr, nullptr, &status));
        EXPECT_EQ(none.get(), nullptr);
        EXPECT_EQ(status, c.status);
    }
}

// Integer division by zero has no defined result in a kernel, but must not end the process: the
// runtime's handler of the fault stays in place whatever the driver gives back to the application.
TEST_F(DriverTest, AKernelThatDividesIntegersByZeroLeavesTheProcessRunning) {
    // The divisor is zero at run time only, so the division is not folded away.
    Program program = fromSource("kernel void k(global int* out) {\n"
                                 "    int i = get_global_id(0);\n"
                                 "    out[i] = (i + 8) / (int)(get_global_size(0) - 8);\n"
                                 "}\n");
    ASSERT_EQ(clBuildProgram(program.get(), 1, &m_device, nullptr, nullptr, nullptr), CL_SUCCESS);
    EXPECT_EQ(runIndexKernel(program.get(), "k").size(), 8u);
}

// The names of the plain files in a directory.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> files;
    if (DIR* listing = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(listing)) {
            struct stat info;
            if (stat((dir + "/" + entry->d_name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                files.push_back(entry->d_name);
            }
        }
        closedir(listing);
    }
    return files;
}

// The runtime's set-up leaves nothing behind in its cache directory, process after process.
TEST(DriverCache, UsingThePlatformLeavesNoFilesInTheCacheDirectory) {
    const std::string cache = scratchDirectory("cache of platform users");
    for (const std::string& old : filesIn(cache)) {
        std::remove((cache + "/" + old).c_str());
    }
    for (int process = 0; process < 2; ++process) {
        const ChildResult result =
            runChild({KIT_TEST_PROBE, "platforms"}, {{"POCL_CACHE_DIR", cache}});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        ASSERT_NE(result.output.find(kPlatformName), std::string::npos) << result.output;
    }
    EXPECT_EQ(filesIn(cache), std::vector<std::string>{});
}

// An application probing for a graphics device must not take the runtime's shared compiler
// state away from the contexts it has: the probe runs in a child process, so that an abort
// fails this test only.
TEST(DriverContexts, AProbeForAGraphicsDeviceLeavesOtherContextsBuilding) {
    const ChildResult result = runChild({KIT_TEST_PROBE, "gpu-probe"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("gpu context: null, status " +
                                 std::to_string(CL_DEVICE_NOT_FOUND) + "\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("build: 0\n"), std::string::npos) << result.output;
}

// The application's C library must know that threads run once the runtime is there, and the
// runtime's threads must be able to run the application's callbacks (which allocate and classify
// characters) while the application allocates. A fresh process, so that no thread of the test
// itself has told the C library before.
TEST(DriverContexts, CallbacksOnTheRuntimesThreadsRunBesideTheApplication) {
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const ChildResult result = runChild({KIT_TEST_PROBE, "threads"});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        for (const char* line :
             {"single-threaded after discovery: 0\n", "callbacks on other threads: 40 of 40\n",
              "character classes right: 40 of 40\n"}) {
            EXPECT_NE(result.output.find(line), std::string::npos) << result.output;
        }
    }
}

const char kScaleSource[] = "kernel void scale(global int* out)\n"
                            "{\n"
                            "    int i = get_global_id(0);\n"
                            "    out[i] = i * N;\n"
                            "}\n";

TEST_F(DriverTest, BuildWritesTheDumpsAskedForAndForwardsTheRest) {
    const std::string dir = scratchDirectory("dumps");
    const std::string llvmPath = dir + "/k.ll";
    const std::string asmPath = dir + "/k.s";
    const std::string options =
        "-dump-opt-llvm=\"" + llvmPath + "\" -dump-opt-asm=\"" + asmPath + "\" -DN=4";
    Program program = fromSource(kScaleSource);
    ASSERT_EQ(clBuildProgram(program.get(), 1, &m_device, options.c_str(), nullptr, nullptr),
              CL_SUCCESS)
        << buildLog(program.get(), m_device);

    const std::string llvm = readFile(llvmPath);
    EXPECT_TRUE(definesFunction(llvm, "scale")) << llvm;
    EXPECT_NE(llvm.find("target triple = \"x86_64"), std::string::npos);
    const std::string assembly = readFile(asmPath);
    EXPECT_TRUE(hasLabel(assembly, "scale")) << assembly;
    EXPECT_NE(assembly.find("\tret"), std::string::npos);
    EXPECT_NE(assembly.find("%r"), std::string::npos); // x86-64 registers

    // -DN=4 reached the compiler.
    EXPECT_EQ(runIndexKernel(program.get(), "scale"),
              (std::vector<cl_int>{0, 4, 8, 12, 16, 20, 24, 28}));
}

// A dump that cannot be made does not fail the build nor keep the other dump from being made;
// the build log says which one is missing and why.
TEST_F(DriverTest, ADumpThatCannotBeWrittenIsNamedInTheBuildLog) {
    const std::string dir = scratchDirectory("unwritable dump");
    const std::string llvmPath = dir + "/k.ll";
    const std::string asmPath = dir + "/no such dir/k.s";
    const std::string options =
        "-dump-opt-llvm=\"" + llvmPath + "\" -dump-opt-asm=\"" + asmPath + "\" -DN=2";
    Program program = fromSource(kScaleSource);
    ASSERT_EQ(clBuildProgram(program.get(), 1, &m_device, options.c_str(), nullptr, nullptr),
              CL_SUCCESS);
    EXPECT_TRUE(definesFunction(readFile(llvmPath), "scale"));
    EXPECT_FALSE(exists(asmPath));
    const std::string log = buildLog(program.get(), m_device);
    EXPECT_NE(log.find("warning: no assembly code dump: cannot write " + asmPath + "\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("no LLVM code dump"), std::string::npos) << log;

    // A new build of the program starts a new log.
    ASSERT_EQ(clBuildProgram(program.get(), 1, &m_device, "-DN=2", nullptr, nullptr), CL_SUCCESS);
    EXPECT_EQ(buildLog(program.get(), m_device).find("code dump"), std::string::npos);
}

TEST_F(DriverTest, AFailedBuildLeavesNoDumpsNotEvenOldOnes) {
    const std::string dir = scratchDirectory("failed");
    const std::string llvmPath = dir + "/k.ll";
    std::ofstream(llvmPath) << "stale";
    Program broken = fromSource("kernel void k(global int* o) { o[0] = ; }");
    const std::string quoted = "-dump-opt-llvm=\"" + llvmPath + "\"";
    EXPECT_EQ(clBuildProgram(broken.get(), 1, &m_device, quoted.c_str(), nullptr, nullptr),
              CL_BUILD_PROGRAM_FAILURE);
    EXPECT_FALSE(exists(llvmPath));

    Program program = fromSource(kScaleSource);
    EXPECT_EQ(
        clBuildProgram(program.get(), 1, &m_device, "-dump-opt-llvm=\"/never", nullptr, nullptr),
        CL_INVALID_BUILD_OPTIONS);
}

TEST_F(DriverTest, BuildLogDiagnosticsNameTheSourceByNumber) {
    Program program = fromSource("kernel void k(global int* a)\n"
                                 "{\n"
                                 "    a[0] = undeclared_x;\n"
                                 "}\n");
    EXPECT_EQ(clBuildProgram(program.get(), 1, &m_device, "", nullptr, nullptr),
              CL_BUILD_PROGRAM_FAILURE);
    const std::string log = buildLog(program.get(), m_device);
    bool found = false;
    for (const std::string& line : linesOf(log)) {
        found = found || (line.rfind("1:3:12: error: ", 0) == 0 &&
                          line.find("undeclared_x") != std::string::npos);
    }
    EXPECT_TRUE(found) << log;
    EXPECT_EQ(log.find("tempfile_"), std::string::npos) << log;

    // The size reported is the size of the rewritten log.
    size_t size = 0;
    clGetProgramBuildInfo(program.get(), m_device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
    EXPECT_EQ(size, log.size() + 1);
    std::vector<char> tooSmall(size - 1);
    EXPECT_EQ(clGetProgramBuildInfo(program.get(), m_device, CL_PROGRAM_BUILD_LOG, tooSmall.size(),
                                    tooSmall.data(), nullptr),
              CL_INVALID_VALUE);
}

// What a kernel of the program writes to out[0..7] from its macro values.
const char kValuesSource[] = "kernel void values(global int* out)\n"
                             "{\n"
                             "    constant char* text = MSG;\n"
                             "    int i = get_global_id(0);\n"
                             "    out[i] = i == 0 ? __OPENCL_C_VERSION__ : text[i - 1];\n"
                             "}\n";

// A build is in the OpenCL C version its options name, which the device must offer, else in the
// device's highest 1.x; its macro options reach the compiler as a shell splits them, a string
// value as well; the program's source reads back as the application gave it.
TEST_F(DriverTest, ABuildIsInTheDevicesLanguageAndTakesEveryMacroAsClangDoes) {
    const struct {
        const char* options;
        cl_int status;
        std::vector<cl_int> out; // the version, then the characters of MSG and its zero
    } cases[] = {
        {R"(-DMSG="\"a b\"")", CL_SUCCESS, {120, 'a', ' ', 'b', 0, -1, -1, -1}},
        {R"(-cl-std=CL1.1 -D 'MSG="x\"y"' -DUNUSED="1 2")",
         CL_SUCCESS,
         {110, 'x', '"', 'y', 0, -1, -1, -1}},
        {R"(-DMSG='"q"' -cl-std=CL3.0)", CL_SUCCESS, {300, 'q', 0, -1, -1, -1, -1, -1}},
        // Every version the device lists is built in that version, whatever the spelling.
        {R"(-cl-std=CL1.0 -DMSG='"q"')", CL_SUCCESS, {100, 'q', 0, -1, -1, -1, -1, -1}},
        {R"(-cl-std=cl1.2 -DMSG='"q"')", CL_SUCCESS, {120, 'q', 0, -1, -1, -1, -1, -1}},
        {R"(-DMSG='"q"' -cl-std=CL2.0)", CL_INVALID_BUILD_OPTIONS, {}},
        // Of two versions the last counts, as for clang; one the device lacks counts only last.
        {R"(-cl-std=CL1.2 -DMSG='"q"' -cl-std=CL1.1)",
         CL_SUCCESS,
         {110, 'q', 0, -1, -1, -1, -1, -1}},
        {R"(-cl-std=CL2.0 -DMSG='"q"' -cl-std=CL1.2)",
         CL_SUCCESS,
         {120, 'q', 0, -1, -1, -1, -1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // The kernel reads past the string only where it has characters.
        std::string source = kValuesSource;
        source.replace(source.find("text[i - 1]"), 11, "(i <= sizeof(MSG) ? text[i - 1] : -1)");
        Program program = fromSource(source);
        const cl_int status =
            clBuildProgram(program.get(), 1, &m_device, c.options, nullptr, nullptr);
        EXPECT_EQ(status, c.status) << buildLog(program.get(), m_device);
        if (status != CL_SUCCESS) {
            EXPECT_EQ(buildLog(program.get(), m_device),
                      "Invalid build options: -cl-std=CL2.0 asks for OpenCL C 2.0, which the "
                      "device does not offer; it offers OpenCL C 1.0, 1.1, 1.2 and 3.0\n");
            continue;
        }
        EXPECT_EQ(runIndexKernel(program.get(), "values"), c.out);
        size_t size = 0;
        ASSERT_EQ(clGetProgramInfo(program.get(), CL_PROGRAM_SOURCE, 0, nullptr, &size),
                  CL_SUCCESS);
        std::string text(size, '\0');
        ASSERT_EQ(clGetProgramInfo(program.get(), CL_PROGRAM_SOURCE, size, text.data(), nullptr),
                  CL_SUCCESS);
        EXPECT_EQ(text, source + '\0');
    }
}

// A folder of -iquote serves quoted includes alone, before the include folders, as for clang: the
// kit gives a source's own folder so. An option missing its value is refused in clang's words.
TEST_F(DriverTest, AFolderOfIquoteServesQuotedIncludesBeforeTheIncludeFolders) {
    const std::string quoted = scratchDirectory("iquote");
    const std::string included = scratchDirectory("included");
    std::ofstream(quoted + "/h.h") << "#define V 1\n";
    std::ofstream(included + "/h.h") << "#define V 2\n";
    const std::string folders = "-I '" + included + "' -iquote '" + quoted + "'";
    const struct {
        const char* include;
        std::string options;
        cl_int status;
        cl_int value;
    } cases[] = {
        {"\"h.h\"", folders, CL_SUCCESS, 1},
        {"<h.h>", folders, CL_SUCCESS, 2},
        {"\"h.h\"", "-iquote'" + quoted + "'", CL_SUCCESS, 1},
        {"<h.h>", "-iquote '" + quoted + "'", CL_BUILD_PROGRAM_FAILURE, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.include) + " " + c.options);
        Program program = fromSource(std::string("#include ") + c.include +
                                     "\nkernel void values(global int* out)"
                                     " { out[get_global_id(0)] = V; }\n");
        const cl_int status =
            clBuildProgram(program.get(), 1, &m_device, c.options.c_str(), nullptr, nullptr);
        ASSERT_EQ(status, c.status) << buildLog(program.get(), m_device);
        if (status != CL_SUCCESS) {
            EXPECT_NE(buildLog(program.get(), m_device).find("'h.h' file not found"),
                      std::string::npos);
            continue;
        }
        EXPECT_EQ(runIndexKernel(program.get(), "values"), std::vector<cl_int>(8, c.value));
    }

    Program program = fromSource(kScaleSource);
    EXPECT_EQ(clBuildProgram(program.get(), 1, &m_device, "-DX=1 -I", nullptr, nullptr),
              CL_INVALID_BUILD_OPTIONS);
    EXPECT_EQ(buildLog(program.get(), m_device),
              "Invalid build options: argument to '-I' is missing (expected 1 value)\n");
}

// The build log tells a diagnostic as the compiler's front end does: its warning option and its
// notes, the built-in functions by the user's names.
TEST_F(DriverTest, BuildLogDiagnosticsComeWithTheirNotesAndOptions) {
    Program program = fromSource("#define N 1\n#define N 2\n"
                                 "kernel void k(global float* a)\n"
                                 "{\n"
                                 "    a[0] = clamp(1, 2.0f, 3.0f) + N;\n"
                                 "}\n");
    EXPECT_EQ(clBuildProgram(program.get(), 1, &m_device, "", nullptr, nullptr),
              CL_BUILD_PROGRAM_FAILURE);
    const std::string log = buildLog(program.get(), m_device);
    EXPECT_EQ(log.rfind("1:2:9: warning: 'N' macro redefined [-Wmacro-redefined]\n"
                        "1:1:9: note: previous definition is here\n"
                        "1:5:12: error: call to 'clamp' is ambiguous\n",
                        0),
              0u)
        << log;
    for (const char* runtimes : {"_cl_", "tempfile_", "/pocl/"}) {
        EXPECT_EQ(log.find(runtimes), std::string::npos) << runtimes << " in " << log;
    }
}

// A program's build options read back as the application gave them, size and text, whatever the
// driver gives the runtime beside them (the language version, the dump paths taken out): as the
// conformance tests of the compiler ask, and the runtime alone answers.
TEST_F(DriverTest, BuildOptionsReadBackExactlyAsTheApplicationGaveThem) {
    const auto optionsOf = [this](cl_program program) {
        size_t size = 0;
        EXPECT_EQ(
            clGetProgramBuildInfo(program, m_device, CL_PROGRAM_BUILD_OPTIONS, 0, nullptr, &size),
            CL_SUCCESS);
        std::string text(size, 'x');
        size_t written = 0;
        EXPECT_EQ(clGetProgramBuildInfo(program, m_device, CL_PROGRAM_BUILD_OPTIONS, size,
                                        text.data(), &written),
                  CL_SUCCESS);
        EXPECT_EQ(written, size);
        return text;
    };
    const std::string dir = scratchDirectory("options");
    const std::string dump = "-dump-opt-llvm=\"" + dir + "/k.ll\"";
    const struct {
        const char* options; // null: none given
        cl_int status;
        std::string readBack; // with its terminating zero
    } cases[] = {
        {"-cl-opt-disable", CL_SUCCESS, std::string("-cl-opt-disable") + '\0'},
        {nullptr, CL_SUCCESS, std::string(1, '\0')},
        {"", CL_SUCCESS, std::string(1, '\0')},
        {" -cl-std=CL1.0  -I inc ", CL_SUCCESS, std::string(" -cl-std=CL1.0  -I inc ") + '\0'},
        {dump.c_str(), CL_SUCCESS, dump + '\0'},
        {"-DX=abc\\", CL_INVALID_BUILD_OPTIONS, std::string("-DX=abc\\") + '\0'},
        {"-cl-std=CL1.2 -cl-std=CL1.1", CL_SUCCESS,
         std::string("-cl-std=CL1.2 -cl-std=CL1.1") + '\0'},
        {"-DX=1 -I", CL_INVALID_BUILD_OPTIONS, std::string("-DX=1 -I") + '\0'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options ? c.options : "(none)");
        Program program = fromSource("kernel void k(global int* o) { o[0] = 1; }\n");
        EXPECT_EQ(clBuildProgram(program.get(), 1, &m_device, c.options, nullptr, nullptr),
                  c.status)
            << buildLog(program.get(), m_device);
        EXPECT_EQ(optionsOf(program.get()), c.readBack);
    }

    // A compiled program and the program linked from it: each reads back its own call's.
    Program compiled = fromSource("kernel void k(global int* o) { o[0] = N; }\n");
    ASSERT_EQ(clCompileProgram(compiled.get(), 1, &m_device, "-DN=4", 0, nullptr, nullptr, nullptr,
                               nullptr),
              CL_SUCCESS);
    EXPECT_EQ(optionsOf(compiled.get()), std::string("-DN=4") + '\0');
    cl_int status = CL_SUCCESS;
    const cl_program input = compiled.get();
    Program linked(clLinkProgram(m_context.get(), 1, &m_device, nullptr, 1, &input, nullptr,
                                 nullptr, &status));
    ASSERT_EQ(status, CL_SUCCESS);
    EXPECT_EQ(optionsOf(linked.get()), std::string(1, '\0'));

    // Too small a place, and a device the program is not for, are refused as before.
    char small[3];
    EXPECT_EQ(clGetProgramBuildInfo(compiled.get(), m_device, CL_PROGRAM_BUILD_OPTIONS,
                                    sizeof small, small, nullptr),
              CL_INVALID_VALUE);
    EXPECT_EQ(clGetProgramBuildInfo(compiled.get(), nullptr, CL_PROGRAM_BUILD_OPTIONS, 0, nullptr,
                                    nullptr),
              CL_INVALID_DEVICE);
}

TEST_F(DriverTest, CompiledBinariesLinkIntoAWorkingProgram) {
    Program helper = fromSource("int twice(int x) { return 2 * x + OFFSET; }\n");
    Program main = fromSource("int twice(int x);\n"
                              "kernel void run(global int* out) {\n"
                              "    int i = get_global_id(0);\n"
                              "    out[i] = twice(i);\n"
                              "}\n");
    const std::string dir = scratchDirectory("link");
    const std::string compileDump = "-dump-opt-llvm=\"" + dir + "/helper.ll\" -DOFFSET=3";
    ASSERT_EQ(clCompileProgram(helper.get(), 1, &m_device, compileDump.c_str(), 0, nullptr, nullptr,
                               nullptr, nullptr),
              CL_SUCCESS);
    EXPECT_TRUE(definesFunction(readFile(dir + "/helper.ll"), "twice"));
    ASSERT_EQ(clCompileProgram(main.get(), 1, &m_device, "", 0, nullptr, nullptr, nullptr, nullptr),
              CL_SUCCESS);

    cl_int status = CL_SUCCESS;
    cl_int binaryStatus = CL_SUCCESS;
    Program helperAgain = fromBinary(binaryOf(helper.get()), status, binaryStatus);
    ASSERT_EQ(status, CL_SUCCESS);
    Program mainAgain = fromBinary(binaryOf(main.get()), status, binaryStatus);
    ASSERT_EQ(status, CL_SUCCESS);

    const cl_program inputs[] = {mainAgain.get(), helperAgain.get()};
    const std::string linkDump =
        "-dump-opt-llvm=\"" + dir + "/linked.ll\" -dump-opt-asm=\"" + dir + "/linked.s\"";
    Program linked(clLinkProgram(m_context.get(), 1, &m_device, linkDump.c_str(), 2, inputs,
                                 nullptr, nullptr, &status));
    ASSERT_EQ(status, CL_SUCCESS);
    EXPECT_TRUE(definesFunction(readFile(dir + "/linked.ll"), "run"));
    EXPECT_TRUE(hasLabel(readFile(dir + "/linked.s"), "run"));

    cl_context linkedContext = nullptr;
    clGetProgramInfo(linked.get(), CL_PROGRAM_CONTEXT, sizeof linkedContext, &linkedContext,
                     nullptr);
    EXPECT_EQ(linkedContext, m_context.get());
    EXPECT_EQ(runIndexKernel(linked.get(), "run"),
              (std::vector<cl_int>{3, 5, 7, 9, 11, 13, 15, 17}));

    // The linked program's binary builds and runs as well.
    EXPECT_EQ(runBinary(binaryOf(linked.get()), "run"),
              (std::vector<cl_int>{3, 5, 7, 9, 11, 13, 15, 17}));
}

// The binary of a built program is its module behind the debugger's container header, made
// without compiling any kernel; built from that binary, and again from the binary of that, the
// program gives what the source gives. The kernels use local memory, barriers and helpers.
TEST_F(DriverTest, ABuiltProgramsBinaryIsItsModuleAndBuildsAgainAndAgain) {
    Program source =
        fromSource("int scaled(int v) { return v * FACTOR; }\n"
                   "kernel void shifted(global int* out)\n"
                   "{\n"
                   "    local int tile[64];\n"
                   "    const int l = get_local_id(0);\n"
                   "    tile[l] = scaled((int)get_global_id(0));\n"
                   "    barrier(CLK_LOCAL_MEM_FENCE);\n"
                   "    out[get_global_id(0)] = tile[(l + 1) % get_local_size(0)];\n"
                   "}\n"
                   "kernel void counted(global int* out)\n"
                   "{\n"
                   "    out[get_global_id(0)] = get_global_size(0) + get_num_groups(0);\n"
                   "}\n");
    ASSERT_EQ(clBuildProgram(source.get(), 1, &m_device, "-DFACTOR=3", nullptr, nullptr),
              CL_SUCCESS);
    const std::vector<cl_int> shifted = runIndexKernel(source.get(), "shifted");
    const std::vector<cl_int> counted = runIndexKernel(source.get(), "counted");
    EXPECT_EQ(shifted.size(), 8u);
    EXPECT_NE(shifted, std::vector<cl_int>(8, -1));

    std::vector<unsigned char> binary = binaryOf(source.get());
    for (int generation = 1; generation <= 2; ++generation) {
        SCOPED_TRACE(generation);
        ASSERT_GT(binary.size(), 30u);
        EXPECT_EQ(std::string(binary.begin(), binary.begin() + 4), "CLPC");
        EXPECT_EQ(std::string(binary.begin() + 30, binary.begin() + 32), "BC");
        EXPECT_EQ(runBinary(binary, "counted"), counted);
        EXPECT_EQ(runBinary(binary, "shifted", &binary), shifted);
    }
}

// What a program answers of its binary, its build and its kernels.
struct ProgramState {
    cl_program_binary_type type = 0;
    cl_build_status status = 0;
    std::string kernelNames;
};

// Each kind of binary a program gives out makes a program of the same kind: a compiled object, a
// library and an executable (built from source or linked) say so as soon as they are made, and
// the executable builds, lists its kernels and runs them.
TEST_F(DriverTest, AProgramFromABinarySaysWhatKindOfBinaryItIsBeforeAndAfterItsBuild) {
    const auto stateOf = [&](cl_program program) {
        ProgramState state;
        EXPECT_EQ(clGetProgramBuildInfo(program, m_device, CL_PROGRAM_BINARY_TYPE,
                                        sizeof state.type, &state.type, nullptr),
                  CL_SUCCESS);
        EXPECT_EQ(clGetProgramBuildInfo(program, m_device, CL_PROGRAM_BUILD_STATUS,
                                        sizeof state.status, &state.status, nullptr),
                  CL_SUCCESS);
        size_t size = 0;
        if (clGetProgramInfo(program, CL_PROGRAM_KERNEL_NAMES, 0, nullptr, &size) == CL_SUCCESS) {
            std::string names(size, '\0');
            clGetProgramInfo(program, CL_PROGRAM_KERNEL_NAMES, size, names.data(), nullptr);
            state.kernelNames = names.c_str();
        }
        return state;
    };
    const auto again = [&](cl_program program) {
        cl_int status = CL_SUCCESS;
        cl_int binaryStatus = CL_SUCCESS;
        Program made = fromBinary(binaryOf(program), status, binaryStatus);
        EXPECT_EQ(status, CL_SUCCESS);
        EXPECT_EQ(binaryStatus, CL_SUCCESS);
        return made;
    };
    const auto linkOf = [&](cl_program input, const char* options) {
        cl_int status = CL_SUCCESS;
        Program linked(clLinkProgram(m_context.get(), 1, &m_device, options, 1, &input, nullptr,
                                     nullptr, &status));
        EXPECT_EQ(status, CL_SUCCESS);
        return linked;
    };
    const std::string source = "kernel void index(global int* out) {\n"
                               "    out[get_global_id(0)] = (int)get_global_id(0) * 3;\n"
                               "}\n";
    const std::vector<cl_int> expected = {0, 3, 6, 9, 12, 15, 18, 21};

    Program compiled = fromSource(source);
    ASSERT_EQ(
        clCompileProgram(compiled.get(), 1, &m_device, "", 0, nullptr, nullptr, nullptr, nullptr),
        CL_SUCCESS);
    EXPECT_EQ(stateOf(compiled.get()).type, CL_PROGRAM_BINARY_TYPE_COMPILED_OBJECT);
    Program object = again(compiled.get());
    ASSERT_TRUE(object);
    EXPECT_EQ(stateOf(object.get()).type, CL_PROGRAM_BINARY_TYPE_COMPILED_OBJECT);

    Program library = linkOf(object.get(), "-create-library");
    ASSERT_TRUE(library);
    EXPECT_EQ(stateOf(library.get()).type, CL_PROGRAM_BINARY_TYPE_LIBRARY);
    Program libraryAgain = again(library.get());
    ASSERT_TRUE(libraryAgain);
    EXPECT_EQ(stateOf(libraryAgain.get()).type, CL_PROGRAM_BINARY_TYPE_LIBRARY);

    Program linked = linkOf(libraryAgain.get(), "");
    ASSERT_TRUE(linked);
    Program built = fromSource(source);
    ASSERT_EQ(clBuildProgram(built.get(), 1, &m_device, "", nullptr, nullptr), CL_SUCCESS);
    for (cl_program executable : {linked.get(), built.get()}) {
        SCOPED_TRACE(executable == linked.get() ? "linked" : "built from source");
        EXPECT_EQ(stateOf(executable).type, CL_PROGRAM_BINARY_TYPE_EXECUTABLE);
        Program program = again(executable);
        ASSERT_TRUE(program);
        const ProgramState made = stateOf(program.get());
        EXPECT_EQ(made.type, CL_PROGRAM_BINARY_TYPE_EXECUTABLE);
        EXPECT_EQ(made.status, CL_BUILD_NONE);
        ASSERT_EQ(clBuildProgram(program.get(), 1, &m_device, "", nullptr, nullptr), CL_SUCCESS);
        const ProgramState after = stateOf(program.get());
        EXPECT_EQ(after.type, CL_PROGRAM_BINARY_TYPE_EXECUTABLE);
        EXPECT_EQ(after.status, CL_BUILD_SUCCESS);
        EXPECT_EQ(after.kernelNames, "index");
        size_t kernels = 0;
        EXPECT_EQ(clGetProgramInfo(program.get(), CL_PROGRAM_NUM_KERNELS, sizeof kernels, &kernels,
                                   nullptr),
                  CL_SUCCESS);
        EXPECT_EQ(kernels, 1u);
        EXPECT_EQ(runIndexKernel(program.get(), "index"), expected);
    }
}

// What one thread of the application does: builds its own program (with `options`), makes its
// kernel and runs it on a queue of its own.
struct ThreadRun {
    cl_int build = CL_INVALID_VALUE;
    std::string log;
    std::vector<cl_int> out;
};

ThreadRun buildAndRun(cl_context context, cl_device_id device, int number,
                      const std::string& options) {
    ThreadRun run;
    const std::string name = "k" + std::to_string(number);
    const std::string source = "kernel void " + name +
                               "(global int* out)\n"
                               "{\n"
                               "    int i = get_global_id(0);\n"
                               "    out[i] = i * " +
                               std::to_string(number + 2) +
                               ";\n"
                               "}\n";
    const char* text = source.c_str();
    cl_int status = CL_SUCCESS;
    Program program(clCreateProgramWithSource(context, 1, &text, nullptr, &status));
    run.build = clBuildProgram(program.get(), 1, &device,
                               options.empty() ? nullptr : options.c_str(), nullptr, nullptr);
    if (run.build != CL_SUCCESS) {
        run.log = buildLog(program.get(), device);
        return run;
    }
    Kernel kernel(clCreateKernel(program.get(), name.c_str(), &status));
    Queue queue(clCreateCommandQueue(context, device, 0, &status));
    std::vector<cl_int> out(8, -1);
    Buffer buffer(
        clCreateBuffer(context, CL_MEM_WRITE_ONLY, out.size() * sizeof(cl_int), nullptr, &status));
    cl_mem mem = buffer.get();
    const size_t global = out.size();
    if (clSetKernelArg(kernel.get(), 0, sizeof mem, &mem) == CL_SUCCESS &&
        clEnqueueNDRangeKernel(queue.get(), kernel.get(), 1, nullptr, &global, nullptr, 0, nullptr,
                               nullptr) == CL_SUCCESS &&
        clEnqueueReadBuffer(queue.get(), mem, CL_TRUE, 0, out.size() * sizeof(cl_int), out.data(),
                            0, nullptr, nullptr) == CL_SUCCESS) {
        run.out = out;
    }
    return run;
}

std::vector<cl_int> multiples(int number) {
    std::vector<cl_int> values;
    for (int i = 0; i < 8; ++i) {
        values.push_back(i * (number + 2));
    }
    return values;
}

// The platform was found on the test's main thread; the application's other threads build, make
// kernels and run them: one alone without options, then four at once, each with a program the
// runtime's cache has not seen in this process.
TEST_F(DriverTest, ThreadsTheApplicationStartedBuildAndRunPrograms) {
    ThreadRun alone;
    std::thread([&] { alone = buildAndRun(m_context.get(), m_device, 0, ""); }).join();
    ASSERT_EQ(alone.build, CL_SUCCESS) << alone.log;
    EXPECT_EQ(alone.out, multiples(0));

    const std::string fresh = "-DRUN_OF_PROCESS=" + std::to_string(getpid());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<ThreadRun> runs(4);
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&, i] {
                runs[i] = buildAndRun(m_context.get(), m_device, 1 + i + 4 * round, fresh);
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(runs[i].build, CL_SUCCESS) << runs[i].log;
            EXPECT_EQ(runs[i].out, multiples(1 + i + 4 * round));
        }
    }
}

// A program binary saved by an earlier version of the kit (the runtime's own bundle, every kernel
// compiled in it, made for the runtime's own choice of instruction set) still loads, builds and
// runs; one that names another device and holds no module to build again is refused.
TEST_F(DriverTest, TheRuntimesOwnBundleOfEarlierKitsStillBuildsAndRuns) {
    const std::string dir = scratchDirectory("bundle");
    const std::string source = dir + "/k.cl";
    const std::string bundle = dir + "/k.ir";
    std::ofstream(source) << "kernel void bundled(global int* out)\n"
                             "{\n"
                             "    local int tile[8];\n"
                             "    tile[get_local_id(0)] = 7 * get_global_id(0);\n"
                             "    barrier(CLK_LOCAL_MEM_FENCE);\n"
                             "    out[get_global_id(0)] = tile[get_local_id(0)] + 1;\n"
                             "}\n";
    // The probe reaches the runtime directly, outside the driver, and the runtime keeps its
    // compiler's state until the process ends; that is not ours to check for leaks.
    const ChildResult made =
        runChild({KIT_TEST_PROBE, "bundle", source, bundle}, {{"LSAN_OPTIONS", "detect_leaks=0"}});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::vector<unsigned char> binary = readBytes(bundle);
    ASSERT_GT(binary.size(), 16u);
    ASSERT_EQ(std::string(binary.begin(), binary.begin() + 7), "poclbin");

    EXPECT_EQ(runBinary(binary, "bundled"), (std::vector<cl_int>{1, 8, 15, 22, 29, 36, 43, 50}));

    // The device the bundle was made for follows its 8-byte name.
    binary[8] ^= 0xFF;
    const std::string module = "/program.bc";
    auto entry = std::search(binary.begin(), binary.end(), module.begin(), module.end());
    ASSERT_NE(entry, binary.end());
    entry[1] = 'P';
    cl_int status = CL_SUCCESS;
    cl_int binaryStatus = CL_SUCCESS;
    Program foreign = fromBinary(binary, status, binaryStatus);
    EXPECT_EQ(foreign.get(), nullptr);
    EXPECT_EQ(status, CL_INVALID_BINARY);
}

// spir64 (or 32-bit spir) bitcode with debug information, made by clang at cc1 level as the
// kit's SPIR generator makes it.
std::vector<unsigned char> spirBitcode(const std::string& triple, const std::string& dir) {
    const std::string source = dir + "/spir.cl";
    const std::string output = dir + "/" + triple + ".bc";
    std::ofstream(source) << "kernel void fill(global int* out)\n"
                             "{\n"
                             "    int i = get_global_id(0);\n"
                             "    out[i] = 100 + i;\n"
                             "}\n";
    std::remove(output.c_str());
    const ChildResult result = runChild(
        {KIT_TEST_CLANG, "-cc1", "-x", "cl", "-emit-llvm-bc", "-triple", triple, "-cl-std=CL1.2",
         "-cl-kernel-arg-info", "-finclude-default-header", "-fdeclare-opencl-builtins",
         "-cl-opt-disable", "-debug-info-kind=limited", "-dwarf-version=4", "-o", output, source});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return readBytes(output);
}

void putLittleEndian(std::vector<unsigned char>& out, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) {
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

std::vector<unsigned char> container(const std::vector<unsigned char>& bitcode, bool longForm) {
    std::vector<unsigned char> out = {'C', 'L', 'P', 'C', 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0};
    putLittleEndian(out, bitcode.size() + 6, longForm ? 8 : 4);
    out.insert(out.end(), {1, 1, 0, 0, 0, 1});
    out.insert(out.end(), bitcode.begin(), bitcode.end());
    return out;
}

TEST_F(DriverTest, SpirBitcodeBuildsBareAndInBothContainers) {
    const std::vector<unsigned char> bitcode =
        spirBitcode("spir64-unknown-unknown", scratchDirectory("spir64"));
    ASSERT_FALSE(bitcode.empty());
    const struct {
        const char* form;
        std::vector<unsigned char> binary;
    } forms[] = {{"bare", bitcode},
                 {"30-byte header", container(bitcode, true)},
                 {"26-byte header", container(bitcode, false)}};
    for (const auto& form : forms) {
        SCOPED_TRACE(form.form);
        EXPECT_EQ(runBinary(form.binary, "fill"),
                  (std::vector<cl_int>{100, 101, 102, 103, 104, 105, 106, 107}));
    }
}

TEST_F(DriverTest, ThirtyTwoBitSpirAndGarbageAreRefused) {
    const std::vector<unsigned char> spir32 =
        spirBitcode("spir-unknown-unknown", scratchDirectory("spir32"));
    ASSERT_FALSE(spir32.empty());
    std::vector<unsigned char> damaged = container(spir32, true);
    damaged[20] = 7;
    const std::vector<unsigned char> refused[] = {spir32,
                                                  container(spir32, true),
                                                  container(spir32, false),
                                                  damaged,
                                                  {'B', 'C', 0xC0, 0xDE, 1, 2, 3, 4}};
    for (const auto& binary : refused) {
        cl_int status = CL_SUCCESS;
        cl_int binaryStatus = CL_SUCCESS;
        Program program = fromBinary(binary, status, binaryStatus);
        EXPECT_EQ(program.get(), nullptr);
        EXPECT_EQ(status, CL_INVALID_BINARY);
        EXPECT_EQ(binaryStatus, CL_INVALID_BINARY);
    }
}

// The instruction set follows the kit's CPU name variable. The driver reads it once per process,
// so each choice runs in a child process. Gives the assembly and the LLVM text.
std::pair<std::string, std::string> codeFor(const char* cpuName) {
    const std::string path = scratchDirectory("arch") + "/" + cpuName + ".s";
    const ChildResult result = runChild({KIT_TEST_PROBE, "asm", path},
                                        {{Zavik::OpenCL::Tools::kCpuArchVariable, cpuName}});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return {readFile(path), readFile(path + ".ll")};
}

bool hostHasAvx2() {
    return readFile("/proc/cpuinfo").find(" avx2") != std::string::npos;
}

TEST(DriverArchitecture, TheCpuNameChoosesTheInstructionSet) {
    const auto [sse42, sse42Llvm] = codeFor(Zavik::OpenCL::Tools::kCpuNameSSE42);
    ASSERT_TRUE(hasLabel(sse42, "axpy")) << sse42;
    EXPECT_NE(sse42.find("%xmm"), std::string::npos);
    EXPECT_EQ(sse42.find("%ymm"), std::string::npos);
    // The runtime itself compiled for that level, not only the assembly dump.
    EXPECT_NE(sse42Llvm.find("+sse4.1"), std::string::npos);
    EXPECT_EQ(sse42Llvm.find("+avx"), std::string::npos);
    if (!hostHasAvx2()) {
        GTEST_SKIP() << "the host has no AVX2";
    }
    const auto [avx2, avx2Llvm] = codeFor(Zavik::OpenCL::Tools::kCpuNameAVX2);
    ASSERT_TRUE(hasLabel(avx2, "axpy")) << avx2;
    EXPECT_NE(avx2.find("%ymm"), std::string::npos);
    EXPECT_NE(avx2Llvm.find("+avx2"), std::string::npos);
    EXPECT_EQ(avx2Llvm.find("+avx512"), std::string::npos);
}

} // namespace

namespace {

// The log's lines that are diagnostics of the source (named 1).
std::vector<std::string> sourceDiagnostics(const std::string& log) {
    std::vector<std::string> found;
    for (const std::string& line : linesOf(log)) {
        if (line.rfind("1:", 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

} // namespace

// A source builds as the compiler takes it (a leading byte order mark is no text) and reads back
// as given; every build of it tells its diagnostics, also the second one, which the runtime
// answers from its program cache without a log of its own.
TEST_F(DriverTest, EveryBuildOfASourceTellsItsDiagnosticsAndAByteOrderMarkIsNoText) {
    const std::string kernel = "kernel void k(global int* out) { out[get_global_id(0)] = "
                               "(int)get_global_id(0); }\n";
    const struct {
        const char* name;
        std::string source;
        std::vector<std::string> diagnostics;
    } cases[] = {
        {"no diagnostics", "\n" + kernel, {}},
        {"a #warning",
         "#warning check the defines\n" + kernel,
         {"1:1:2: warning: check the defines [-W#warnings]"}},
        {"a warning of the compiler",
         "int halve(int v) { if (v) return v / 2; }\n" + kernel,
         {"1:1:41: warning: non-void function does not return a value in all control paths "
          "[-Wreturn-type]"}},
        {"a byte order mark", "\xEF\xBB\xBF" + kernel, {}},
        {"a byte order mark and a warning",
         "\xEF\xBB\xBF#warning marked\n" + kernel,
         // The compiler counts the mark's three bytes as columns.
         {"1:1:5: warning: marked [-W#warnings]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int build = 0; build < 2; ++build) {
            Program program = fromSource(c.source);
            ASSERT_EQ(clBuildProgram(program.get(), 1, &m_device, "", nullptr, nullptr), CL_SUCCESS)
                << buildLog(program.get(), m_device);
            EXPECT_EQ(sourceDiagnostics(buildLog(program.get(), m_device)), c.diagnostics)
                << "build " << build << ":\n"
                << buildLog(program.get(), m_device);
            size_t size = 0;
            ASSERT_EQ(clGetProgramInfo(program.get(), CL_PROGRAM_SOURCE, 0, nullptr, &size),
                      CL_SUCCESS);
            std::string source(size, '\0');
            ASSERT_EQ(
                clGetProgramInfo(program.get(), CL_PROGRAM_SOURCE, size, source.data(), nullptr),
                CL_SUCCESS);
            EXPECT_EQ(source.c_str(), c.source);
            EXPECT_EQ(runIndexKernel(program.get(), "k"),
                      (std::vector<cl_int>{0, 1, 2, 3, 4, 5, 6, 7}));
        }
    }
}
