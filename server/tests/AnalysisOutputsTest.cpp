// AnalysisOutputsTest.cpp - what an analysis over the wire leaves in its output dumps, against a
// plain OpenCL run: a kernel that accumulates into its outputs shows any launch beyond the one
// run a dump stands for (with buffers small enough to be copied and big enough to be used where
// they arrived), and a kernel taking structs shows where their fields reached it.
#include "StructKernel.h"
#include "VariableBytes.h"
#include "WireClient.h"

#include "common/Platform.h"
#include "engine/VornakBufferVariable.h"
#include "engine/VornakUniformVariable.h"
#include "protocol/ResultsBlock.h"
#include "typedvalues/VornakTypedVariable.h"

#include <CL/cl.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace ServerTesting;
using namespace Zavik::OpenCL::Tools;

namespace {

constexpr uint64_t kCpu = CL_DEVICE_TYPE_CPU;
constexpr unsigned kIterations = 3;
constexpr float kFactor = 2.0f;

// c gains a[i] * factor plus the local size at every launch; launches[0] counts the launches.
const char* const kSource = R"CL(
__kernel void accumulate(__global const float* a, __global float* c, __global int* launches,
                         float factor, __local float* tile) {
    size_t i = get_global_id(0);
    size_t l = get_local_id(0);
    tile[l] = a[i] * factor;
    barrier(CLK_LOCAL_MEM_FENCE);
    c[i] += tile[l] + (float)get_local_size(0);
    if (i == 0) {
        launches[0] += 1;
    }
}
)CL";

// The buffers' size, and the value every element of the output buffer `launches` is given.
struct Given {
    unsigned items;
    int launches;
};

std::vector<float> initialA(unsigned items) {
    std::vector<float> values(items);
    for (unsigned i = 0; i < items; ++i) {
        values[i] = float(i % 5);
    }
    return values;
}

std::vector<float> initialC(unsigned items) {
    std::vector<float> values(items);
    for (unsigned i = 0; i < items; ++i) {
        values[i] = float(i);
    }
    return values;
}

Bytes bufferArgument(const std::string& name, const std::string& space, EVornakPrimitives type,
                     const std::string& typeName, unsigned count, ERYXArgIOMode mode,
                     const std::string& flags, const std::vector<float>& values) {
    VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
    VornakBufferVariable buffer(name, space, "NONE", type, 1, typeName, count, "", false, true,
                                mode, flags, mode != ARG_INPUT);
    std::string error;
    buffer.Initialize(&error, true, 0);
    EXPECT_EQ(error, "");
    for (unsigned i = 0; i < values.size(); ++i) {
        buffer.SetItemAt(
            i, 0, type == VORNAK_INT ? std::to_string(int(values[i])) : std::to_string(values[i]));
    }
    return variableArg(buffer);
}

std::vector<float> csvValues(const std::string& path) {
    std::ifstream file(path);
    std::vector<float> values;
    for (std::string line; std::getline(file, line);) {
        values.push_back(std::stof(line));
    }
    return values;
}

// The kernel's launches done by a plain host on the kit's platform, on fresh copies of the inputs.
class Replay {
public:
    explicit Replay(const Given& given) : m_items(given.items) {
        cl_platform_id platform = GetOCLPlatform(kZavikPlatformName);
        EXPECT_NE(platform, nullptr);
        check(clGetDeviceIDs(platform, CL_DEVICE_TYPE_CPU, 1, &m_device, nullptr));
        cl_int code = CL_SUCCESS;
        m_context = clCreateContext(nullptr, 1, &m_device, nullptr, nullptr, &code);
        check(code);
        m_queue = clCreateCommandQueue(m_context, m_device, 0, &code);
        check(code);
        const char* source = kSource;
        m_program = clCreateProgramWithSource(m_context, 1, &source, nullptr, &code);
        check(code);
        check(clBuildProgram(m_program, 1, &m_device, "", nullptr, nullptr));
        m_kernel = clCreateKernel(m_program, "accumulate", &code);
        check(code);
        std::vector<float> a = initialA(m_items);
        std::vector<float> c = initialC(m_items);
        std::vector<int> launches(m_items, given.launches);
        m_a = clCreateBuffer(m_context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                             a.size() * sizeof(float), a.data(), &code);
        check(code);
        m_c = clCreateBuffer(m_context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                             c.size() * sizeof(float), c.data(), &code);
        check(code);
        m_launches = clCreateBuffer(m_context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                    launches.size() * sizeof(int), launches.data(), &code);
        check(code);
        check(clSetKernelArg(m_kernel, 0, sizeof(cl_mem), &m_a));
        check(clSetKernelArg(m_kernel, 1, sizeof(cl_mem), &m_c));
        check(clSetKernelArg(m_kernel, 2, sizeof(cl_mem), &m_launches));
        check(clSetKernelArg(m_kernel, 3, sizeof kFactor, &kFactor));
        check(clSetKernelArg(m_kernel, 4, 32 * sizeof(float), nullptr));
    }
    ~Replay() {
        clReleaseMemObject(m_launches);
        clReleaseMemObject(m_c);
        clReleaseMemObject(m_a);
        clReleaseKernel(m_kernel);
        clReleaseProgram(m_program);
        clReleaseCommandQueue(m_queue);
        clReleaseContext(m_context);
    }
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    void launch(size_t global, size_t local) {
        check(clEnqueueNDRangeKernel(m_queue, m_kernel, 1, nullptr, &global, &local, 0, nullptr,
                                     nullptr));
        check(clFinish(m_queue));
    }
    std::vector<float> c() {
        std::vector<float> values(m_items);
        check(clEnqueueReadBuffer(m_queue, m_c, CL_TRUE, 0, m_items * sizeof(float), values.data(),
                                  0, nullptr, nullptr));
        return values;
    }
    // As the dump's text reads them.
    std::vector<float> launches() {
        std::vector<int> counts(m_items, -1);
        check(clEnqueueReadBuffer(m_queue, m_launches, CL_TRUE, 0, m_items * sizeof(int),
                                  counts.data(), 0, nullptr, nullptr));
        return std::vector<float>(counts.begin(), counts.end());
    }

private:
    static void check(cl_int code) { ASSERT_EQ(code, CL_SUCCESS); }

    unsigned m_items;
    cl_device_id m_device = nullptr;
    cl_context m_context = nullptr;
    cl_command_queue m_queue = nullptr;
    cl_program m_program = nullptr;
    cl_kernel m_kernel = nullptr;
    cl_mem m_a = nullptr;
    cl_mem m_c = nullptr;
    cl_mem m_launches = nullptr;
};

class AnalysisOutputs : public ::testing::Test {
protected:
    void SetUp() override { server = std::make_unique<ServerProcess>(); }
    void TearDown() override {
        if (server->running()) {
            EXPECT_EQ(server->stop(), 0);
        }
        unlink((tempDir() + "VNError" + std::to_string(server->port()) + ".log").c_str());
    }

    std::string answer(int32_t code, const std::vector<Bytes>& arguments) {
        const CallReply reply = call(server->port(), code, arguments);
        EXPECT_TRUE(reply.done(code)) << "code " << code;
        return reply.resultText();
    }

    // Builds the kernel, binds its arguments (c and launches are dumped) and runs an analysis of
    // 2 global and 3 local sizes, whose results block lands in `results`.
    CallReply analyse(std::vector<KernelAnalysisResults>& results, const Given& given = {128, 0}) {
        const unsigned items = given.items;
        EXPECT_EQ(answer(0, {textArg(kSource), u64Arg(kCpu), textArg("")}).substr(0, 1), "&");
        EXPECT_EQ(answer(2, {textArg("accumulate")}), "");
        EXPECT_EQ(answer(10, {i32Arg(0)}), "");
        EXPECT_EQ(answer(3, {u64Arg(kCpu)}), "");
        EXPECT_EQ(answer(4, {i32Arg(kIterations)}), "");
        EXPECT_EQ(answer(5, {i32Arg(0), textArg("64,128"), textArg("8,16,32")}), "");
        // The accumulating output is backed by the host copy the server keeps.
        EXPECT_EQ(
            answer(6, {i32Arg(0), bufferArgument("a", "__global", VORNAK_FLOAT, "float", items,
                                                 ARG_INPUT, "CL_MEM_READ_WRITE", initialA(items))}),
            "");
        EXPECT_EQ(answer(6, {i32Arg(1),
                             bufferArgument("c", "__global", VORNAK_FLOAT, "float", items,
                                            ARG_INOUT, "CL_MEM_USE_HOST_PTR", initialC(items))}),
                  "");
        // An output buffer is given zeroes by the window; any other client may give it values.
        EXPECT_EQ(answer(6, {i32Arg(2),
                             bufferArgument("launches", "__global", VORNAK_INT, "int", items,
                                            ARG_OUTPUT, "CL_MEM_READ_WRITE",
                                            std::vector<float>(items, float(given.launches)))}),
                  "");
        VornakUniformVariable factor("factor", "__private", "NONE", VORNAK_FLOAT, 1, "float");
        factor.Initialize(std::to_string(kFactor), 0);
        EXPECT_EQ(answer(6, {i32Arg(3), variableArg(factor)}), "");
        EXPECT_EQ(answer(6, {i32Arg(4), bufferArgument("tile", "__local", VORNAK_FLOAT, "float", 32,
                                                       ARG_INPUT, "CL_MEM_READ_WRITE", {})}),
                  "");

        return run(results);
    }

    // Runs the analysis of what is bound; its results block lands in `results`.
    CallReply run(std::vector<KernelAnalysisResults>& results) {
        const CallReply reply = call(server->port(), 7, {u64Arg(kCpu)});
        EXPECT_TRUE(reply.done(7));
        if (reply.frames.size() < 2) {
            ADD_FAILURE() << "no results block";
            return reply;
        }
        const Frame& block = reply.frames[reply.frames.size() - 2];
        EXPECT_EQ(block.type, 8) << block.text();
        uint32_t dimensions = 0, best = 0, worst = 0;
        EXPECT_NO_THROW(
            DecodeAnalysisResultsBlock(reinterpret_cast<const char*>(block.body.data()) + 4,
                                       block.body.size() - 4, results, dimensions, best, worst));
        return reply;
    }

    std::unique_ptr<ServerProcess> server;
};

} // namespace

class RestoredRuns : public AnalysisOutputs, public ::testing::WithParamInterface<Given> {
protected:
    // Each dump of the analysis is what one plain run of its configuration leaves.
    void expectOneRunEach(const std::vector<KernelAnalysisResults>& results) {
        ASSERT_EQ(results.size(), 6u);
        for (const KernelAnalysisResults& record : results) {
            SCOPED_TRACE(std::to_string(record.globalX) + "/" + std::to_string(record.localX));
            ASSERT_EQ(record.totalSamples.size(), kIterations);
            Replay replay(GetParam());
            ASSERT_NO_FATAL_FAILURE(replay.launch(record.globalX, record.localX));
            const std::string suffix =
                std::to_string(record.globalX) + "_" + std::to_string(record.localX) + ".csv";
            // In the server's own folder, under the name the user sees.
            const std::string folder = tempDir() + "VNDumps" + std::to_string(server->pid()) + "/";
            ASSERT_EQ(record.outputPaths.at("c"), folder + "c_" + suffix);
            ASSERT_EQ(record.outputPaths.at("launches"), folder + "launches_" + suffix);
            EXPECT_EQ(csvValues(record.outputPaths.at("c")), replay.c());
            const std::vector<float> launches = csvValues(record.outputPaths.at("launches"));
            ASSERT_EQ(launches.size(), GetParam().items);
            EXPECT_EQ(launches[0], float(GetParam().launches + 1));
            EXPECT_EQ(launches, replay.launches());
            unlink(record.outputPaths.at("c").c_str());
            unlink(record.outputPaths.at("launches").c_str());
        }
    }
};

// Every configuration's runs and every iteration start from the values the user gave (the
// in-out c from its copy, the output launches cleared when it was given zeroes, else from its
// copy): each dump is what one plain run of its configuration produces, however many
// configurations and iterations came before it. A second analysis of the same bindings starts
// from them too.
TEST_P(RestoredRuns, EachDumpEqualsOneRunOfItsConfiguration) {
    std::vector<KernelAnalysisResults> results;
    const CallReply reply = analyse(results, GetParam());

    // Progress counts configurations and iterations: per global size, a start frame for each of
    // its 3 configurations and one frame for each of its 9 runs.
    std::size_t progress = 0;
    for (const Frame& frame : reply.frames) {
        progress += frame.type == 4 ? 1 : 0;
    }
    EXPECT_EQ(progress, 2u * (3 + 9));
    ASSERT_NO_FATAL_FAILURE(expectOneRunEach(results));

    results.clear();
    run(results);
    ASSERT_NO_FATAL_FAILURE(expectOneRunEach(results));

    for (int index = 0; index < 5; ++index) {
        EXPECT_EQ(answer(8, {i32Arg(index)}), "") << index;
    }
}

// Buffers copied where they are bound (a few hundred bytes), and buffers the kernel uses where
// they arrived (4096 values), their output given zeroes or other values.
INSTANTIATE_TEST_SUITE_P(Buffers, RestoredRuns,
                         ::testing::Values(Given{128, 0}, Given{4096, 0}, Given{4096, 7}));

TEST_F(AnalysisOutputs, DumpsGoWhenTheServerEnds) {
    std::vector<KernelAnalysisResults> results;
    analyse(results);
    ASSERT_EQ(results.size(), 6u);
    std::vector<std::string> dumps;
    for (const KernelAnalysisResults& record : results) {
        for (const char* name : {"c", "launches"}) {
            dumps.push_back(record.outputPaths.at(name));
            EXPECT_EQ(access(dumps.back().c_str(), F_OK), 0) << dumps.back();
        }
    }
    // A file of the user's beside them stays.
    const std::string mine = tempDir() + "c_64_8.csv";
    std::ofstream(mine) << "kept\n";
    EXPECT_EQ(server->stop(), 0);
    for (const std::string& dump : dumps) {
        EXPECT_NE(access(dump.c_str(), F_OK), 0) << dump;
    }
    EXPECT_EQ(readFile(mine), "kept\n");
    unlink(mine.c_str());
}

// A struct whose fields need alignment, by value and in a buffer, reaches the kernel as a plain
// host lays it out in C: the dumps of the analysis equal the plain run's results. A value of a
// definition with a field too few is refused with a text instead of being handed over short.
TEST_F(AnalysisOutputs, StructsReachTheKernelAsAPlainHostLaysThemOut) {
    namespace Kernel = StructKernel;
    const Kernel::Definitions definitions;
    ASSERT_EQ(answer(0, {textArg(Kernel::kSource), u64Arg(kCpu), textArg("")}).substr(0, 1), "&");
    EXPECT_EQ(answer(2, {textArg("k")}), "");
    EXPECT_EQ(answer(10, {i32Arg(0)}), "");
    EXPECT_EQ(answer(3, {u64Arg(kCpu)}), "");
    EXPECT_EQ(answer(4, {i32Arg(1)}), "");
    EXPECT_EQ(answer(5, {i32Arg(0), textArg(std::to_string(Kernel::kItems)), textArg("1")}), "");
    // The device's allocation limit the workbench learns from the device, set here as the other
    // cases do: a case may run alone in its process.
    VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
    VornakBufferVariable out("o", "__global", "NONE", VORNAK_INT, 1, "int", Kernel::kItems, "",
                             false, true, ARG_OUTPUT, "CL_MEM_READ_WRITE", true);
    std::string error;
    out.Initialize(&error, true, 0);
    ASSERT_EQ(error, "");
    EXPECT_EQ(answer(6, {i32Arg(0), variableArg(out)}), "");
    EXPECT_EQ(answer(6, {i32Arg(1), definitions.value(definitions.shorter)}), Kernel::kRefusal);
    EXPECT_EQ(answer(6, {i32Arg(1), definitions.value(definitions.s)}), "");
    EXPECT_EQ(answer(6, {i32Arg(2), definitions.buffer()}), "");

    std::vector<KernelAnalysisResults> results;
    run(results);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].outputPaths.count("o"), 1u);
    ASSERT_EQ(results[0].outputPaths.count("sb"), 1u);

    const Kernel::PlainRun plain;
    std::vector<float> o;
    for (cl_int value : plain.o) {
        o.push_back(float(value));
    }
    EXPECT_EQ(csvValues(results[0].outputPaths.at("o")), o);
    // One row per struct, its components in field order.
    std::ifstream rows(results[0].outputPaths.at("sb"));
    std::vector<Kernel::Values> sb;
    for (std::string row; std::getline(rows, row);) {
        std::stringstream columns(row);
        Kernel::Values values;
        for (std::string column; std::getline(columns, column, ',');) {
            values.push_back(std::stod(column));
        }
        sb.push_back(values);
    }
    ASSERT_EQ(sb.size(), Kernel::kItems);
    for (unsigned i = 0; i < Kernel::kItems; ++i) {
        EXPECT_EQ(sb[i], Kernel::FromC(plain.sb[i])) << "sb[" << i << "]";
    }
    unlink(results[0].outputPaths.at("o").c_str());
    unlink(results[0].outputPaths.at("sb").c_str());
}

namespace {

// A node as a plain host writes it to a raw values file: its padding (after is_leaf) holds bytes
// of its own, so that a file read byte for byte shows.
struct KNode {
    cl_int location;
    cl_int indices[3];
    cl_uchar isLeaf;
    cl_uchar padding[3];
    cl_int numKeys;
};

const char* const kNodeSource =
    "typedef struct { int location; int indices[3]; bool is_leaf; int num_keys; } knode;\n"
    "__kernel void probe(__global knode* nodes, __global uchar* bytes, __global int* fields) {\n"
    "  int i = get_global_id(0);\n"
    "  __global const uchar* from = (__global const uchar*)&nodes[i];\n"
    "  for (int b = 0; b < (int)sizeof(knode); ++b)\n"
    "    bytes[i * sizeof(knode) + b] = from[b];\n"
    "  fields[i * 6] = nodes[i].location;\n"
    "  for (int k = 0; k < 3; ++k)\n"
    "    fields[i * 6 + 1 + k] = nodes[i].indices[k];\n"
    "  fields[i * 6 + 4] = nodes[i].is_leaf;\n"
    "  fields[i * 6 + 5] = nodes[i].num_keys;\n"
    "}\n";

} // namespace

// A raw values file bound to a struct buffer holds the elements' bytes as the kernel lays them
// out: they reach the kernel byte for byte, padding included, and its fields read what a plain
// host wrote. The array member and the one-byte bool are described as the struct dialog says (a
// nested struct of the elements, a uchar). A file too short for the kernel's elements is refused
// with a text naming the argument.
TEST_F(AnalysisOutputs, ARawValuesFileOfAStructBufferReachesTheKernelByteForByte) {
    constexpr unsigned kNodes = 4;
    std::vector<KNode> nodes(kNodes);
    for (unsigned i = 0; i < kNodes; ++i) {
        nodes[i] = KNode{cl_int(100 + i),
                         {cl_int(i), cl_int(-1 - int(i)), cl_int(1 << (8 + i))},
                         cl_uchar(i % 2),
                         {0xEE, cl_uchar(0xA0 + i), 0x5A},
                         cl_int(-7 * int(i))};
    }
    static_assert(sizeof(KNode) == 24, "the C layout of the kernel's knode");
    const std::string file = tempDir() + "knodes-" + std::to_string(getpid()) + ".bin";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(nodes.data()),
               static_cast<std::streamsize>(nodes.size() * sizeof(KNode)));

    DataTypesDetailsStruct intType{"int", VORNAK_INT, 1};
    DataTypesDetailsStruct ucharType{"uchar", VORNAK_UCHAR, 1};
    DataTypesDetailsStruct indicesType{"Indices", VORNAK_STRUCT, 1};
    VornakStructDefinition* indices = new VornakStructDefinition(
        "Indices", {"i0", "i1", "i2"}, {&intType, &intType, &intType}, {});
    VornakStructDefinition* knode =
        new VornakStructDefinition("knode", {"location", "indices", "is_leaf", "num_keys"},
                                   {&intType, &indicesType, &ucharType, &intType}, {indices});
    // What the workbench sends for a struct buffer of `count` nodes from the file.
    const auto nodesArgument = [&](unsigned count) {
        VornakTypedVariable::SetBufferMaxMemAllocSize(1u << 30, CL_DEVICE_TYPE_CPU);
        VornakStructBufferVariable variable("nodes", "__global", "NONE", count, file, knode, false,
                                            false, ARG_INPUT, "CL_MEM_READ_ONLY", false);
        std::string error;
        variable.Initialize(&error, true, 0);
        EXPECT_EQ(error, "");
        return variableArg(variable);
    };

    ASSERT_EQ(answer(0, {textArg(kNodeSource), u64Arg(kCpu), textArg("")}).substr(0, 1), "&");
    EXPECT_EQ(answer(2, {textArg("probe")}), "");
    EXPECT_EQ(answer(10, {i32Arg(0)}), "");
    EXPECT_EQ(answer(3, {u64Arg(kCpu)}), "");
    EXPECT_EQ(answer(4, {i32Arg(1)}), "");
    EXPECT_EQ(answer(5, {i32Arg(0), textArg(std::to_string(kNodes)), textArg("1")}), "");
    EXPECT_EQ(answer(6, {i32Arg(0), nodesArgument(kNodes + 1)}),
              "Argument nodes: The values file of struct buffer nodes holds 96 bytes, but its 5 "
              "values of struct knode take 120 bytes as the kernel lays them out (24 bytes each)");
    EXPECT_EQ(answer(6, {i32Arg(0), nodesArgument(kNodes)}), "");
    EXPECT_EQ(
        answer(6, {i32Arg(1), bufferArgument("bytes", "__global", VORNAK_UCHAR, "uchar",
                                             kNodes * 24, ARG_OUTPUT, "CL_MEM_READ_WRITE", {})}),
        "");
    EXPECT_EQ(
        answer(6, {i32Arg(2), bufferArgument("fields", "__global", VORNAK_INT, "int", kNodes * 6,
                                             ARG_OUTPUT, "CL_MEM_READ_WRITE", {})}),
        "");
    knode->Release(false);
    indices->Release(false);

    std::vector<KernelAnalysisResults> results;
    run(results);
    ASSERT_EQ(results.size(), 1u);
    std::vector<float> expectedBytes;
    const auto* raw = reinterpret_cast<const unsigned char*>(nodes.data());
    for (std::size_t b = 0; b < nodes.size() * sizeof(KNode); ++b) {
        expectedBytes.push_back(float(raw[b]));
    }
    EXPECT_EQ(csvValues(results[0].outputPaths.at("bytes")), expectedBytes);
    std::vector<float> expectedFields;
    for (const KNode& node : nodes) {
        for (cl_int value : {node.location, node.indices[0], node.indices[1], node.indices[2],
                             cl_int(node.isLeaf), node.numKeys}) {
            expectedFields.push_back(float(value));
        }
    }
    EXPECT_EQ(csvValues(results[0].outputPaths.at("fields")), expectedFields);
    unlink(results[0].outputPaths.at("bytes").c_str());
    unlink(results[0].outputPaths.at("fields").c_str());
    unlink(file.c_str());
}
