// The split of whole kernels into micro-kernels: names, parameters, metadata and ids of the
// emitted functions, refusals, and split kernels run under the execution model on the kit's
// OpenCL platform, where stepping one work item visits the source lines in order and the
// result equals the unsplit kernel's.

#include "debugger/FuncSplitterPass.h"
#include "debugger/KernelSplitter.h"
#include "debugger/LocalWorkGroupModel.h"
#include "debugger/OclProgramModel.h"
#include "debugger/ProgramBinary.h"

#include "common/Platform.h"

#include <CL/cl.h>
#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <map>
#include <set>

#include <llvm/IR/Instructions.h>
#include <llvm/IR/Verifier.h>

#include "IRFixtures.h"

using namespace Zavik::OpenCL::Tools;

namespace {

constexpr unsigned long kCpu = 2;

// Runs the pass on `module`; the module must stay valid whatever the outcome.
std::unique_ptr<FuncSplitterPass> split(llvm::Module& module, const char* kernel = "k",
                                        unsigned long device = kCpu,
                                        DriverVersionType version = DVT_RAW) {
    auto pass = std::make_unique<FuncSplitterPass>(kernel, device, version);
    pass->runOnModule(module);
    std::string text;
    llvm::raw_string_ostream errors(text);
    EXPECT_FALSE(llvm::verifyModule(module, &errors)) << errors.str();
    return pass;
}

std::vector<std::string> parameterNames(const llvm::Function& function) {
    std::vector<std::string> names;
    for (const llvm::Argument& argument : function.args())
        names.push_back(argument.getName().str());
    return names;
}

const std::vector<std::string> kDebuggerParams = {"__private_srb",
                                                  "__local_srb",
                                                  "__global_srb",
                                                  "__constant_srb",
                                                  "__work_item_ids",
                                                  "__local_work_group_ids",
                                                  "__local_sizes",
                                                  "__local_work_group_size",
                                                  "__global_work_group_size"};

// Line 1 holds the signature; statements of one line form one micro-kernel.
const char* const kStraight = R"CL(__kernel void k(__global float* a, int n) {
  int x = n + 1;
  a[0] = x;
  x = 2; a[1] = x;
}
)CL";

TEST(SplitterEmission, PrologAndLineMicroKernelsHaveTheirNamesAndParameters) {
    llvm::LLVMContext context;
    auto module = irfixtures::compileCl(context, kStraight);
    ASSERT_TRUE(module);
    auto pass = split(*module);
    std::string error;
    ASSERT_EQ(pass->getLastError(error), 0) << error;

    const std::list<_MicroFunctionInfo> records = pass->getMicroFunctions();
    std::vector<std::string> names;
    std::vector<uint64_t> lines;
    for (const _MicroFunctionInfo& record : records) {
        names.push_back(record.function->getName().str());
        lines.push_back(record.line);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"__k__micro_0__", "__k__micro_2__", "__k__micro_3__",
                                               "__k__micro_4__", "__k__micro_5__"}));
    EXPECT_EQ(lines, (std::vector<uint64_t>{0, 2, 3, 4, 5}));

    const llvm::Function* prolog = module->getFunction("__k__micro_0__");
    ASSERT_NE(prolog, nullptr);
    std::vector<std::string> expected = {"a", "n"};
    expected.insert(expected.end(), kDebuggerParams.begin(), kDebuggerParams.end());
    EXPECT_EQ(parameterNames(*prolog), expected);
    EXPECT_EQ(prolog->getCallingConv(), llvm::CallingConv::SPIR_KERNEL);

    const llvm::Function* line3 = module->getFunction("__k__micro_3__");
    ASSERT_NE(line3, nullptr);
    expected = kDebuggerParams;
    expected.push_back("buffer_9");
    EXPECT_EQ(parameterNames(*line3), expected);
    EXPECT_EQ(line3->getArg(9)->getType(), module->getFunction("k")->getArg(0)->getType());
    EXPECT_EQ(line3->getCallingConv(), llvm::CallingConv::SPIR_KERNEL);
    for (const char* block :
         {"entry", "set.local.work.group.ID", "check.WI.ID", "if.then", "if.end"}) {
        bool found = false;
        for (const llvm::BasicBlock& candidate : *line3)
            found = found || candidate.getName() == block;
        EXPECT_TRUE(found) << block;
    }

    // Each micro-kernel hands over to the next line; the one with the return ends the item.
    auto it = records.begin();
    for (auto next = std::next(it); next != records.end(); ++it, ++next)
        EXPECT_EQ(it->nextIdTrue, static_cast<int32_t>(next->id)) << it->function->getName().str();
    EXPECT_TRUE(records.back().isReturn);
    EXPECT_EQ(records.back().nextIdTrue, 0);
}

TEST(SplitterEmission, KernelArgumentMetadataDescribesTheNewParameters) {
    llvm::LLVMContext context;
    auto module = irfixtures::compileCl(context, kStraight, true);
    ASSERT_TRUE(module);
    split(*module);
    auto names = [&](const char* function) {
        std::vector<std::string> texts;
        const llvm::MDNode* node = module->getFunction(function)->getMetadata("kernel_arg_name");
        if (!node)
            return texts;
        for (const llvm::MDOperand& operand : node->operands())
            texts.push_back(llvm::cast<llvm::MDString>(operand.get())->getString().str());
        return texts;
    };
    std::vector<std::string> debugger(DEBUGGER_ARG_METADATA_NAMES, DEBUGGER_ARG_METADATA_NAMES + 9);
    std::vector<std::string> prolog = {"a", "n"};
    prolog.insert(prolog.end(), debugger.begin(), debugger.end());
    EXPECT_EQ(names("__k__micro_0__"), prolog);
    debugger.push_back("a");
    EXPECT_EQ(names("__k__micro_3__"), debugger);
}

// Modules of the older form list their kernels in "opencl.kernels"; every micro-kernel joins the
// list in the shape of the container form.
TEST(SplitterEmission, MicroKernelsJoinTheKernelList) {
    const struct {
        DriverVersionType version;
        unsigned prologOperands; // the function and its argument nodes
        unsigned lineOperands;
    } cases[] = {{DVT_RAW, 6, 6}, {DVT_CLPC, 6, 6}, {DVT_CLPC_2013, 3, 3}, {DVT_MURV_ELF, 3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        llvm::LLVMContext context;
        auto module = irfixtures::compileCl(context, kStraight, true);
        ASSERT_TRUE(module);
        llvm::NamedMDNode* list = module->getOrInsertNamedMetadata("opencl.kernels");
        list->addOperand(
            llvm::MDNode::get(context, {llvm::ValueAsMetadata::get(module->getFunction("k"))}));
        auto pass = split(*module, "k", kCpu, c.version);
        ASSERT_EQ(list->getNumOperands(), 1 + pass->getMicroFunctions().size());
        const llvm::MDNode* prolog = list->getOperand(1);
        EXPECT_EQ(llvm::cast<llvm::ValueAsMetadata>(prolog->getOperand(0))->getValue()->getName(),
                  "__k__micro_0__");
        EXPECT_EQ(prolog->getNumOperands(), c.prologOperands);
        EXPECT_EQ(list->getOperand(2)->getNumOperands(), c.lineOperands);
        if (c.version == DVT_RAW) {
            // Each list names its kind, then one entry per parameter of the function.
            const auto* names = llvm::cast<llvm::MDNode>(prolog->getOperand(5));
            EXPECT_EQ(llvm::cast<llvm::MDString>(names->getOperand(0))->getString(),
                      "kernel_arg_name");
            EXPECT_EQ(names->getNumOperands(), 1u + 2u + 9u);
        }
    }
}

// A graphics device: 32-bit work-item built-ins are declared where the module lacks them, and
// no debug information is left.
TEST(SplitterEmission, GraphicsDeviceSplitHasNoDebugInformation) {
    llvm::LLVMContext context;
    auto module = irfixtures::compileCl(context, kStraight);
    ASSERT_TRUE(module);
    auto pass = split(*module, "k", 4, DVT_CLPC_2013);
    std::string error;
    ASSERT_EQ(pass->getLastError(error), 0) << error;
    const llvm::Function* globalId = module->getFunction("get_global_id");
    ASSERT_NE(globalId, nullptr);
    EXPECT_TRUE(globalId->getReturnType()->isIntegerTy(32));
    const llvm::Function* barrier = module->getFunction("barrier");
    ASSERT_NE(barrier, nullptr);
    EXPECT_TRUE(barrier->getFunctionType()->getParamType(0)->isIntegerTy(32));
    EXPECT_EQ(module->getNamedMetadata("llvm.dbg.cu"), nullptr);
    for (const llvm::Function& function : *module)
        for (const llvm::BasicBlock& block : function)
            for (const llvm::Instruction& instruction : block)
                EXPECT_FALSE(llvm::isa<llvm::DbgInfoIntrinsic>(&instruction));
}

// A sampler variable keeps the constant it was set to; later lines read that constant.
TEST(SplitterEmission, SamplerVariablesAreReadAsTheirConstant) {
    llvm::LLVMContext context;
    auto module = irfixtures::parseIR(context, R"IR(
target triple = "spir64-unknown-unknown"
define spir_kernel void @k() !dbg !4 {
entry:
  %s = alloca i32, align 4
  store i32 18, ptr %s, align 4, !dbg !8, !tbaa !20
  %v = load i32, ptr %s, align 4, !dbg !9, !tbaa !20
  %w = add i32 %v, 1, !dbg !9
  ret void, !dbg !10
}
!llvm.dbg.cu = !{!0}
!llvm.module.flags = !{!3}
!0 = distinct !DICompileUnit(language: DW_LANG_C99, file: !1, emissionKind: FullDebug)
!1 = !DIFile(filename: "k.cl", directory: "/")
!3 = !{i32 2, !"Debug Info Version", i32 3}
!4 = distinct !DISubprogram(name: "k", scope: !1, file: !1, line: 1, type: !5, unit: !0, spFlags: DISPFlagDefinition)
!5 = !DISubroutineType(types: !{null})
!8 = !DILocation(line: 2, scope: !4)
!9 = !DILocation(line: 3, scope: !4)
!10 = !DILocation(line: 4, scope: !4)
!20 = !{!21, !21, i64 0}
!21 = !{!"sampler_t", !22, i64 0}
!22 = !{!"omnipotent char", !23, i64 0}
!23 = !{!"Simple C/C++ TBAA"}
)IR");
    ASSERT_TRUE(module);
    auto pass = split(*module);
    std::string error;
    ASSERT_EQ(pass->getLastError(error), 0) << error;
    const std::map<std::string, uint32_t>& constants = pass->state().samplerConstants();
    ASSERT_EQ(constants.count("s"), 1u);
    EXPECT_EQ(constants.at("s"), 18u);
    const llvm::Function* line3 = module->getFunction("__k__micro_3__");
    ASSERT_NE(line3, nullptr);
    bool readsConstant = false;
    bool readsStateBuffer = false;
    for (const llvm::BasicBlock& block : *line3)
        for (const llvm::Instruction& instruction : block) {
            if (const auto* store = llvm::dyn_cast<llvm::StoreInst>(&instruction))
                if (const auto* value = llvm::dyn_cast<llvm::ConstantInt>(store->getValueOperand()))
                    readsConstant =
                        readsConstant || (value->getZExtValue() == 18 &&
                                          store->getPointerOperand()->getName() == "s_sampler");
            readsStateBuffer = readsStateBuffer || instruction.getName().startswith("s__");
        }
    EXPECT_TRUE(readsConstant);
    EXPECT_FALSE(readsStateBuffer);
}

// Refusals and failures leave their code and text.
TEST(SplitterEmission, ValuesOfAnotherLineInACallFailTheSplit) {
    llvm::LLVMContext context;
    auto module = irfixtures::parseIR(context, irfixtures::kCallAcrossLines);
    ASSERT_TRUE(module);
    FuncSplitterPass pass("k", kCpu, DVT_RAW);
    pass.runOnModule(*module);
    std::string text;
    EXPECT_EQ(pass.getLastError(text), -11);
    EXPECT_EQ(text, "Can't process line: 3 check that the instruction begins and ends at the "
                    "same line");
}

// The split module goes through LLVM's verifier. Here a function beside the kernel is made to use
// a value before computing it: the split runs all the same, then fails with the verifier's
// complaint. Unbroken, the same module splits without error.
TEST(SplitterEmission, AModuleFailingTheVerifierFailsTheSplit) {
    struct Case {
        bool broken;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {false, 0, ""},
        {true, SPLIT_ERROR_INVALID_MODULE,
         "Error: the split kernel is not valid ( Instruction does not dominate all uses! )"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.broken ? "broken" : "whole");
        llvm::LLVMContext context;
        auto module = irfixtures::compileCl(context, irfixtures::kBranchKernel);
        ASSERT_TRUE(module);
        llvm::IntegerType* i32 = llvm::Type::getInt32Ty(context);
        llvm::Function* helper =
            llvm::Function::Create(llvm::FunctionType::get(i32, {i32}, false),
                                   llvm::GlobalValue::ExternalLinkage, "helper", *module);
        llvm::IRBuilder<> builder(llvm::BasicBlock::Create(context, "entry", helper));
        auto* sum = llvm::cast<llvm::Instruction>(
            builder.CreateAdd(helper->getArg(0), builder.getInt32(1)));
        auto* twice = llvm::cast<llvm::Instruction>(builder.CreateMul(sum, builder.getInt32(2)));
        builder.CreateRet(twice);
        if (c.broken)
            twice->moveBefore(sum);

        FuncSplitterPass pass("k", kCpu, DVT_RAW);
        pass.runOnModule(*module);
        std::string text;
        EXPECT_EQ(pass.getLastError(text), c.code);
        EXPECT_EQ(text, c.text);
        EXPECT_NE(module->getFunction("__k__micro_2__"), nullptr) << "the split ran";
    }
}

// Control flow of several kinds; every kernel writes out[gid] from its argument n.
const char* const kSwitch = R"CL(__kernel void k(__global int* out, int n) {
  int gid = get_global_id(0);
  int x = 0;
  switch ((gid + n) % 3) {
  case 0: x = 10; break;
  case 1: x = 20; break;
  default: x = 30;
  }
  out[gid] = x;
}
)CL";

const char* const kOneLineConditions = R"CL(__kernel void k(__global int* out, int n) {
  int gid = get_global_id(0);
  int x = n;
  if (gid > 2) x = x + gid;
  if (gid > 1 && gid < 6) x = x * 3;
  int y = (gid & 1) ? x : -x;
  out[gid] = y;
}
)CL";

const char* const kArrayAndWhile = R"CL(__kernel void k(__global int* out, int n) {
  int gid = get_global_id(0);
  int a[4];
  for (int i = 0; i < 4; i++) a[i] = i * n;
  int s = 0; int j = 0;
  while (j < 4) {
    s += a[j];
    j++;
  }
  out[gid] = s + gid;
}
)CL";

const char* const kEarlyReturn = R"CL(__kernel void k(__global int* out, int n) {
  int gid = get_global_id(0);
  out[gid] = -1;
  if (gid == 3) return;
  if (gid == 5) {
    return;
  }
  out[gid] = n * gid;
}
)CL";

bool hasBlock(const llvm::Function* function, llvm::StringRef part) {
    for (const llvm::BasicBlock& block : *function)
        if (block.getName().contains(part))
            return true;
    return false;
}

TEST(SplitterEmission, BranchesAndSwitchesBecomeStoresOfTheTargetIds) {
    llvm::LLVMContext context;
    auto module = irfixtures::compileCl(context, kOneLineConditions);
    ASSERT_TRUE(module);
    auto pass = split(*module);
    std::map<uint64_t, _MicroFunctionInfo> byLine;
    for (const _MicroFunctionInfo& record : pass->getMicroFunctions())
        byLine.emplace(record.line, record);

    // "if (gid > 2) x = x + gid;": the body is copied behind the new true block, the false side
    // goes to line 5; both sides end in line 5's micro-kernel.
    ASSERT_TRUE(byLine.count(4) && byLine.count(5));
    const llvm::Function* line4 = byLine[4].function;
    EXPECT_TRUE(hasBlock(line4, "if.else"));
    EXPECT_EQ(byLine[4].nextIdFalse, static_cast<int32_t>(byLine[5].id));
    // The condition reaches the debugger's variable and the barrier orders the group's writes.
    bool storesCondition = false;
    bool barrier = false;
    for (const llvm::BasicBlock& block : *line4)
        for (const llvm::Instruction& instruction : block) {
            storesCondition =
                storesCondition || instruction.getName().startswith("__condition_value__cast_srb");
            if (const auto* call = llvm::dyn_cast<llvm::CallInst>(&instruction))
                barrier = barrier || (call->getCalledFunction() &&
                                      call->getCalledFunction()->getName() == "_Z7barrierj" &&
                                      block.getName() == "check.WI.ID");
        }
    EXPECT_TRUE(storesCondition);
    EXPECT_TRUE(barrier);
    // The choice of line 6 jumps on its own line into a block that starts with a PHI node: the
    // line's blocks are copied whole.
    ASSERT_TRUE(byLine.count(6));
    EXPECT_TRUE(hasBlock(byLine[6].function, "kfc_phi_"));

    llvm::LLVMContext switchContext;
    auto switchModule = irfixtures::compileCl(switchContext, kSwitch);
    ASSERT_TRUE(switchModule);
    auto switchPass = split(*switchModule);
    for (const _MicroFunctionInfo& record : switchPass->getMicroFunctions()) {
        if (record.line != 4)
            continue;
        const llvm::SwitchInst* copy = nullptr;
        for (const llvm::BasicBlock& block : *record.function)
            if (const auto* candidate = llvm::dyn_cast<llvm::SwitchInst>(block.getTerminator()))
                copy = candidate;
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->getNumCases(), 2u);
        EXPECT_TRUE(hasBlock(record.function, "sw.epilog"));
        EXPECT_TRUE(hasBlock(record.function, "sw.bb"));
        EXPECT_NE(record.nextIdTrue, 0);
        EXPECT_EQ(record.nextIdFalse, 0);
    }
}

// A barrier in the kernel and one in a helper it calls, sharing their lines with other code.
const char* const kBarriersOnSharedLines = R"CL(void put(__global int* a, int at, int v) {
  barrier(CLK_GLOBAL_MEM_FENCE);
  a[at] = v;
}
__kernel void k(__global int* out, int n) {
  int gid = get_global_id(0);
  out[gid] = gid * n; barrier(CLK_GLOBAL_MEM_FENCE); int other = out[gid - gid % 4 + (gid + 1) % 4];
  put(out, gid, other + 1);
  out[gid] = out[gid] * 10 + n;
}
)CL";

const llvm::Function* calledFunction(const llvm::Instruction& instruction) {
    const auto* call = llvm::dyn_cast<llvm::CallInst>(&instruction);
    return call != nullptr ? call->getCalledFunction() : nullptr;
}

// Each barrier is a micro-kernel of its own, which the host launches once the whole group stands
// before it, and no micro-kernel calls a barrier in code that only some work items run: the
// runtime would apply one item's choice to the whole group. A helper that waits at a barrier is
// taken into the kernel on the line of its call; its variables are not the kernel's.
TEST(SplitterEmission, BarriersAreMicroKernelsOfTheirOwn) {
    llvm::LLVMContext context;
    auto module = irfixtures::compileCl(context, kBarriersOnSharedLines);
    ASSERT_TRUE(module);
    auto pass = split(*module);
    std::string error;
    ASSERT_EQ(pass->getLastError(error), 0) << error;

    std::vector<uint64_t> barrierLines;
    std::map<uint64_t, int> perLine;
    for (const _MicroFunctionInfo& record : pass->getMicroFunctions()) {
        ++perLine[record.line];
        if (record.isBarrier)
            barrierLines.push_back(record.line);
        for (const llvm::BasicBlock& block : *record.function)
            for (const llvm::Instruction& instruction : block) {
                const llvm::Function* callee = calledFunction(instruction);
                if (callee == nullptr)
                    continue;
                EXPECT_NE(callee->getName(), "put") << record.line;
                if (callee->getName() == "_Z7barrierj") {
                    EXPECT_FALSE(record.isBarrier) << record.line;
                    EXPECT_EQ(block.getName(), "check.WI.ID") << record.line;
                }
            }
    }
    EXPECT_EQ(barrierLines, (std::vector<uint64_t>{7, 8}));
    // Line 7: the code before the barrier, the barrier and the code after it.
    EXPECT_EQ(perLine[7], 3);
    for (int helperLine = 1; helperLine <= 4; ++helperLine)
        EXPECT_EQ(perLine.count(static_cast<uint64_t>(helperLine)), 0u) << helperLine;

    std::vector<std::string> names;
    for (const _VarInfo& var : pass->getVarsInfo())
        names.push_back(var.name);
    EXPECT_EQ(names, (std::vector<std::string>{"n", "gid", "other"}));
}

// Helpers the front end inlines, with branches of their own, called twice on one line.
const char* const kInlinedHelpers = R"CL(__attribute__((always_inline)) int f(int v) {
  if (v > 2)
    return v * 2;
  return v + 1;
}
__kernel void k(__global int* out, int n) {
  int gid = get_global_id(0);
  out[gid] = n + f(gid) + f(n);
}
)CL";

// Inlined code counts as the line of its call, as a call of a helper does.
TEST(SplitterEmission, InlinedCodeBelongsToTheLineOfItsCall) {
    llvm::LLVMContext context;
    auto module = irfixtures::compileCl(context, kInlinedHelpers);
    ASSERT_TRUE(module);
    auto pass = split(*module);
    std::string error;
    ASSERT_EQ(pass->getLastError(error), 0) << error;
    std::set<uint64_t> lines;
    for (const _MicroFunctionInfo& record : pass->getMicroFunctions())
        lines.insert(record.line);
    EXPECT_EQ(lines, (std::set<uint64_t>{0, 7, 8, 9}));
    std::vector<std::string> names;
    for (const _VarInfo& var : pass->getVarsInfo())
        names.push_back(var.name);
    EXPECT_EQ(names, (std::vector<std::string>{"n", "gid"}));
}

// ---------------------------------------------------------------------------------------------
// Split kernels on the kit's platform.

struct Outcome {
    std::vector<int> lines;  // the work item's line after each step
    std::vector<cl_int> out; // the buffer after the run
};

class SplitRun : public ::testing::Test {
protected:
    void SetUp() override {
        mPlatform = GetOCLPlatform(kZavikPlatformName);
        ASSERT_NE(mPlatform, nullptr);
        ASSERT_EQ(clGetDeviceIDs(mPlatform, CL_DEVICE_TYPE_CPU, 1, &mDevice, nullptr), CL_SUCCESS);
        cl_int status = CL_SUCCESS;
        mContext = clCreateContext(nullptr, 1, &mDevice, nullptr, nullptr, &status);
        ASSERT_EQ(status, CL_SUCCESS);
        mQueue = clCreateCommandQueue(mContext, mDevice, 0, &status);
        ASSERT_EQ(status, CL_SUCCESS);
    }
    void TearDown() override {
        if (mQueue)
            clReleaseCommandQueue(mQueue);
        if (mContext)
            clReleaseContext(mContext);
    }

    cl_program built(cl_program program) {
        const cl_int status = clBuildProgram(program, 1, &mDevice, "", nullptr, nullptr);
        if (status != CL_SUCCESS) {
            std::string log(1 << 16, '\0');
            clGetProgramBuildInfo(program, mDevice, CL_PROGRAM_BUILD_LOG, log.size(), &log[0],
                                  nullptr);
            ADD_FAILURE() << "build failed: " << log.c_str();
        }
        return program;
    }

    cl_mem buffer(size_t count) {
        std::vector<cl_int> zeros(count, 0);
        cl_int status = CL_SUCCESS;
        cl_mem memory = clCreateBuffer(mContext, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                       count * sizeof(cl_int), zeros.data(), &status);
        EXPECT_EQ(status, CL_SUCCESS);
        return memory;
    }

    std::vector<cl_int> read(cl_mem memory, size_t count) {
        std::vector<cl_int> values(count, 0);
        EXPECT_EQ(clEnqueueReadBuffer(mQueue, memory, CL_TRUE, 0, count * sizeof(cl_int),
                                      values.data(), 0, nullptr, nullptr),
                  CL_SUCCESS);
        return values;
    }

    // The unsplit kernel k(out, n) over `global` items in groups of `local`.
    // `second` holds the bytes of the second argument: an int or a small struct of ints.
    std::vector<cl_int> runUnsplit(const char* source, size_t global, size_t local,
                                   const std::vector<cl_int>& second) {
        cl_int status = CL_SUCCESS;
        cl_program program =
            built(clCreateProgramWithSource(mContext, 1, &source, nullptr, &status));
        cl_kernel kernel = clCreateKernel(program, "k", &status);
        EXPECT_EQ(status, CL_SUCCESS);
        cl_mem out = buffer(global);
        clSetKernelArg(kernel, 0, sizeof(cl_mem), &out);
        clSetKernelArg(kernel, 1, second.size() * sizeof(cl_int), second.data());
        EXPECT_EQ(clEnqueueNDRangeKernel(mQueue, kernel, 1, nullptr, &global, &local, 0, nullptr,
                                         nullptr),
                  CL_SUCCESS);
        std::vector<cl_int> values = read(out, global);
        clReleaseMemObject(out);
        clReleaseKernel(kernel);
        clReleaseProgram(program);
        return values;
    }

    // The split kernel under the execution model: work item `item` is stepped line by line to
    // its end (none for -1), then the whole range continues to the end.
    Outcome runSplit(const char* source, int global, int local, const std::vector<cl_int>& second,
                     int item) {
        Outcome outcome;
        llvm::LLVMContext context;
        auto module = irfixtures::compileCl(context, source);
        EXPECT_TRUE(module);
        if (!module)
            return outcome;
        auto pass = split(*module);
        std::string error;
        EXPECT_EQ(pass->getLastError(error), 0) << error;

        std::list<MicroFunctionInfo> functions;
        for (const _MicroFunctionInfo& record : pass->getMicroFunctions()) {
            MicroFunctionInfo info;
            info.id = record.id;
            info.kernelName = record.function->getName().str();
            info.line = record.line;
            info.isConditional = record.isConditional;
            info.isSwitch = record.isSwitch;
            info.isReturn = record.isReturn;
            info.isBarrier = record.isBarrier;
            info.followsSameLineJump = record.followsSameLineJump;
            info.nextIdTrue = record.nextIdTrue;
            info.nextIdFalse = record.nextIdFalse;
            functions.push_back(info);
        }
        std::list<VarInfo> vars;
        for (const _VarInfo& record : pass->getVarsInfo()) {
            VarInfo var;
            var.index = vars.size();
            var.name = record.name;
            var.size = record.size;
            var.offset = record.offset;
            var.addressSpace = record.addressSpace;
            vars.push_back(var);
        }

        unsigned long size = 0;
        std::unique_ptr<char[]> binary = module2oclBbinary(*module, size, DVT_RAW);
        EXPECT_TRUE(binary);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(binary.get());
        const size_t length = size;
        cl_int status = CL_SUCCESS;
        cl_program program = built(
            clCreateProgramWithBinary(mContext, 1, &mDevice, &length, &bytes, nullptr, &status));
        EXPECT_EQ(status, CL_SUCCESS);
        cl_mem out = buffer(static_cast<size_t>(global));
        {
            OclProgramModel model(program, functions, vars, mQueue, mContext,
                                  pass->plan().layoutSizes());
            EXPECT_EQ(model.arguments().SetBufferArgument(&out, sizeof(cl_mem), 0), CL_SUCCESS);
            EXPECT_EQ(model.arguments().SetUserKernelArgument(second.data(),
                                                              second.size() * sizeof(cl_int), 1),
                      CL_SUCCESS);
            model.ndRange().setGlobalRange(global, 1, 1);
            model.ndRange().setLocalRange(local, 1, 1);
            EXPECT_EQ(model.run(), 0);
            model.selectWorkItem(std::max(item, 0), 0, 0);
            outcome.lines.push_back(model.getWorkItemLineNumber());
            for (int step = 0; step < 64 && item >= 0; ++step) {
                const int group = item / local;
                const int inGroup = item % local;
                if (model.getLocalWorkGroupBysxyz(group, 0, 0)->mapWorkItemKernelIds()[inGroup] ==
                    -1)
                    break;
                EXPECT_EQ(model.stepper().workItemStepOver(), CL_SUCCESS);
                outcome.lines.push_back(model.getWorkItemLineNumber());
            }
            for (int step = 0; step < 256 && !model.runControl().terminated(); ++step)
                model.stepper().globalWorkGroupContinue();
            EXPECT_TRUE(model.runControl().terminated());
        }
        outcome.out = read(out, static_cast<size_t>(global));
        clReleaseMemObject(out);
        clReleaseProgram(program);
        return outcome;
    }

    cl_platform_id mPlatform = nullptr;
    cl_device_id mDevice = nullptr;
    cl_context mContext = nullptr;
    cl_command_queue mQueue = nullptr;
};

const char* const kBranchAndLoop = R"CL(__kernel void k(__global int* out, int n) {
  int gid = get_global_id(0);
  int x = n + gid;
  if (x > 4) {
    x = x * 2;
  }
  for (int i = 0; i < 3; i++)
    x += i;
  out[gid] = x;
}
)CL";

TEST_F(SplitRun, SteppingAWorkItemVisitsItsLinesAndTheResultMatches) {
    const Outcome outcome = runSplit(kBranchAndLoop, 8, 4, {1}, 5);
    // Item 5: x = 6 takes the branch and passes its closing brace; the loop's condition and
    // increment share line 7; the last line is the kernel's closing brace, which returns.
    EXPECT_EQ(outcome.lines, (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 7, 8, 7, 8, 7, 9, 10, 10}));
    EXPECT_EQ(outcome.out, runUnsplit(kBranchAndLoop, 8, 4, {1}));
}

const char* const kPointerVariable = R"CL(__kernel void k(__global int* out, int n) {
  int gid = get_global_id(0);
  __global int* p = out + gid;
  *p = n + gid;
}
)CL";

// The prolog copies the struct into each item's private place; the lines read it there.
const char* const kStructArgument = R"CL(typedef struct { int a; int b; } S;
__kernel void k(__global int* out, S s) {
  int gid = get_global_id(0);
  S t = s;
  t.b += gid;
  out[gid] = s.a * gid + t.b;
}
)CL";

// The work-item functions give the stepped item's own values, not those of a one-item launch.
const char* const kWorkItemFunctions = R"CL(__kernel void k(__global int* out, int n) {
  int gid = get_global_id(0);
  int a = get_local_id(0) + 10 * get_group_id(0);
  int b = get_local_size(0) + 10 * get_num_groups(0) + 100 * get_global_size(0);
  out[gid] = a + 1000 * b + n;
}
)CL";

// Work items exchange values through global memory across a barrier; whole groups run.
const char* const kBarrier = R"CL(__kernel void k(__global int* out, int n) {
  int gid = get_global_id(0);
  out[gid] = gid * n;
  barrier(CLK_GLOBAL_MEM_FENCE);
  int other = out[gid - gid % 4 + (gid + 1) % 4];
  barrier(CLK_GLOBAL_MEM_FENCE);
  out[gid] = other + 1;
}
)CL";

TEST_F(SplitRun, GroupsRunBarriersTogether) {
    const Outcome outcome = runSplit(kBarrier, 8, 4, {3}, -1);
    EXPECT_EQ(outcome.out, runUnsplit(kBarrier, 8, 4, {3}));
}

struct SplitKernel {
    const char* name;
    const char* source;
    std::vector<cl_int> second;
};

void PrintTo(const SplitKernel& kernel, std::ostream* out) {
    *out << kernel.name;
}

class SplitKernels : public SplitRun, public ::testing::WithParamInterface<SplitKernel> {};

TEST_P(SplitKernels, SplitKernelsGiveTheUnsplitResult) {
    const SplitKernel& kernel = GetParam();
    SCOPED_TRACE(kernel.name);
    const std::vector<cl_int> expected = runUnsplit(kernel.source, 8, 4, kernel.second);
    for (int item : {3, 5}) {
        SCOPED_TRACE(item);
        const Outcome outcome = runSplit(kernel.source, 8, 4, kernel.second, item);
        EXPECT_EQ(outcome.out, expected);
        // Every step moves the item on, to a line of the kernel's body.
        ASSERT_GE(outcome.lines.size(), 3u);
        for (int line : outcome.lines) {
            EXPECT_GE(line, 2);
            EXPECT_LE(line, 11);
        }
    }
}

// Each kernel is a case of its own, so that they run side by side.
INSTANTIATE_TEST_SUITE_P(
    Kernels, SplitKernels,
    ::testing::Values(SplitKernel{"switch", kSwitch, {2}},
                      SplitKernel{"one-line conditions", kOneLineConditions, {2}},
                      SplitKernel{"array and while loop", kArrayAndWhile, {2}},
                      SplitKernel{"early returns", kEarlyReturn, {2}},
                      SplitKernel{"struct by value", kStructArgument, {7, -3}},
                      SplitKernel{"pointer variable", kPointerVariable, {2}},
                      SplitKernel{"work-item functions", kWorkItemFunctions, {2}},
                      SplitKernel{"barriers", kBarrier, {3}},
                      SplitKernel{
                          "barriers on shared lines and in a helper", kBarriersOnSharedLines, {2}},
                      SplitKernel{"inlined helpers", kInlinedHelpers, {2}}),
    [](const ::testing::TestParamInfo<SplitKernel>& param) {
        std::string name = param.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    });

} // namespace
