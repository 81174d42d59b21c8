// SplitDriverTest.cpp - the splitting driver: debug locations filled within a block, the
// container round trip, the records it returns, its refusals and the last-error store.
#include "IRFixtures.h"

#include "debugger/DbgInfoCompletePass.h"
#include "debugger/KernelSplitter.h"
#include "debugger/TypeInfo.h"

#include <llvm/IR/DebugInfo.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Verifier.h>

#include <CL/cl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace Zavik::OpenCL::Tools;
using namespace irfixtures;

namespace {

// Lines 7 and 9 locate the block's third and fifth instructions; the dbg.declare in between
// carries line 8 of its own. The second block has located code only at its end.
const char* const kUnlocatedIR = R"IR(
define void @f(i32 %n) !dbg !5 {
entry:
  %a = alloca i32
  %b = add i32 %n, 1
  %c = add i32 %b, 2, !dbg !9
  call void @llvm.dbg.declare(metadata i32* %a, metadata !11, metadata !DIExpression()), !dbg !12
  %d = add i32 %c, 3
  %e = add i32 %d, 4, !dbg !10
  %g = add i32 %e, 5
  br label %next
next:
  %h = add i32 %n, 6
  ret void, !dbg !10
}
declare void @llvm.dbg.declare(metadata, metadata, metadata)

!llvm.dbg.cu = !{!0}
!llvm.module.flags = !{!3, !4}
!0 = distinct !DICompileUnit(language: DW_LANG_C99, file: !1, producer: "t", isOptimized: false, runtimeVersion: 0, emissionKind: FullDebug)
!1 = !DIFile(filename: "k.cl", directory: "/")
!3 = !{i32 2, !"Debug Info Version", i32 3}
!4 = !{i32 7, !"Dwarf Version", i32 4}
!5 = distinct !DISubprogram(name: "f", scope: !1, file: !1, line: 1, type: !6, unit: !0, spFlags: DISPFlagDefinition)
!6 = !DISubroutineType(types: !7)
!7 = !{null}
!8 = !DIBasicType(name: "int", size: 32, encoding: DW_ATE_signed)
!9 = !DILocation(line: 7, column: 3, scope: !5)
!10 = !DILocation(line: 9, column: 5, scope: !5)
!11 = !DILocalVariable(name: "a", scope: !5, file: !1, line: 8, type: !8)
!12 = !DILocation(line: 8, column: 1, scope: !5)
)IR";

unsigned lineOf(const llvm::Instruction& instruction) {
    const llvm::DebugLoc& location = instruction.getDebugLoc();
    return location ? location.getLine() : 0;
}

TEST(DbgInfoCompleteTest, FillsFromThePreviousLocatedInstructionOfTheSameBlockOnly) {
    llvm::LLVMContext context;
    std::unique_ptr<llvm::Module> module = parseIR(context, kUnlocatedIR);
    ASSERT_TRUE(module);
    llvm::Function* function = module->getFunction("f");
    DbgInfoCompletePass pass;
    EXPECT_FALSE(pass.runOnFunction(*function)) << "the pass reports no change";

    std::vector<unsigned> entryLines, nextLines;
    for (llvm::Instruction& instruction : function->getEntryBlock())
        entryLines.push_back(lineOf(instruction));
    for (llvm::Instruction& instruction : *function->getEntryBlock().getNextNode())
        nextLines.push_back(lineOf(instruction));
    // alloca, add and the first located add; the declaration keeps its own line 8 and does not
    // interrupt the filling from line 7; line 9 is carried to the rest of the block.
    EXPECT_EQ(entryLines, (std::vector<unsigned>{0, 0, 7, 8, 7, 9, 9, 9}));
    EXPECT_EQ(nextLines, (std::vector<unsigned>{0, 9})) << "a block starts without a location";
    EXPECT_FALSE(llvm::verifyModule(*module, &llvm::errs()));
}

// The bitcode of a module, as the session hands it to the splitter.
std::unique_ptr<char[]> bitcodeOf(const llvm::Module& module, unsigned long& size) {
    return module2oclBbinary(module, size, DVT_RAW);
}

void releaseTypes(std::list<VarInfo>& variables) {
    for (VarInfo& var : variables) {
        releaseTypeInfo(var.type);
        var.type = nullptr;
    }
}

class SplitDriverTest : public ::testing::Test {
protected:
    // Splits the bitcode of `module`; the lists start with one marker record each.
    std::unique_ptr<char[]> split(const llvm::Module& module, const std::string& kernel,
                                  int& error) {
        unsigned long size = 0;
        std::unique_ptr<char[]> bitcode = bitcodeOf(module, size);
        EXPECT_TRUE(bitcode);
        mSize = size;
        mInputSize = size;
        return splitKernel(bitcode.get(), mSize, kernel, CL_DEVICE_TYPE_CPU, DVT_RAW, mFunctions,
                           mVariables, mScopes, &error);
    }
    void TearDown() override { releaseTypes(mVariables); }

    unsigned long mSize = 0;
    unsigned long mInputSize = 0;
    std::list<MicroFunctionInfo> mFunctions = {MicroFunctionInfo{}};
    std::list<VarInfo> mVariables = {VarInfo{}};
    std::list<ScopeInfo> mScopes = {ScopeInfo{}};
};

TEST_F(SplitDriverTest, ABinaryWithoutAModuleFailsAndKeepsTheLastOutcome) {
    KfcSetLastError(-11, "earlier");
    const char garbage[] = "not bitcode at all";
    unsigned long size = sizeof(garbage);
    int error = 0;
    EXPECT_EQ(splitKernel(garbage, size, "k", CL_DEVICE_TYPE_CPU, DVT_RAW, mFunctions, mVariables,
                          mScopes, &error),
              nullptr);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(size, sizeof(garbage));
    std::string text;
    EXPECT_EQ(KfcGetLastError(text), -11);
    EXPECT_EQ(text, "earlier");
    // A container kind whose header is missing is no module either.
    EXPECT_EQ(splitKernel(garbage, size, "k", CL_DEVICE_TYPE_CPU, DVT_CLPC, mFunctions, mVariables,
                          mScopes, &error),
              nullptr);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(mFunctions.size(), 1u);
}

TEST_F(SplitDriverTest, LocalMemoryIsRefusedWithItsNameAndNothingIsReturned) {
    struct Case {
        const char* source;
        const char* text;
    };
    const Case cases[] = {
        {"__kernel void k(__global int* out) {\n  __local int tile[4];\n  tile[0] = 1;\n"
         "  out[0] = tile[0];\n}\n",
         "Error: local variables not supported yet ( tile )"},
        {"__kernel void k(__global int* out, __local int* scratch) {\n  scratch[0] = 1;\n"
         "  out[0] = scratch[0];\n}\n",
         "Error: local buffers not supported yet ( scratch )"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        llvm::LLVMContext context;
        std::unique_ptr<llvm::Module> module = compileCl(context, c.source, true);
        ASSERT_TRUE(module);
        int error = 0;
        EXPECT_EQ(split(*module, "k", error), nullptr);
        EXPECT_EQ(error, SPLIT_ERROR_LOCAL_MEMORY);
        std::string text;
        EXPECT_EQ(KfcGetLastError(text), SPLIT_ERROR_LOCAL_MEMORY);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(mSize, mInputSize) << "size untouched";
        EXPECT_EQ(mFunctions.size(), 1u);
        EXPECT_EQ(mVariables.size(), 1u);
        EXPECT_EQ(mScopes.size(), 1u);
    }
}

// OpenCL C does not allow recursion: a kernel that can call a function while it runs is refused
// with the chain of calls, even where no run would ever recurse. A recursive function the kernel
// does not reach does not matter.
TEST_F(SplitDriverTest, RecursionIsRefusedWithItsChainOfCalls) {
    struct Case {
        const char* source;
        int code;
        const char* text;
    };
    const Case cases[] = {{"int f(int n) { return n ? f(n - 1) + 1 : 0; }\n"
                           "__kernel void k(__global int* out) { out[0] = f(0); }\n",
                           SPLIT_ERROR_RECURSION,
                           "Error: recursion is not allowed in OpenCL C ( f -> f )"},
                          {"int odd(int n);\n"
                           "int even(int n) { return n == 0 ? 1 : odd(n - 1); }\n"
                           "int odd(int n) { return n == 0 ? 0 : even(n - 1); }\n"
                           "int twice(int n) { return 2 * even(n); }\n"
                           "__kernel void k(__global int* out) { out[0] = twice(3); }\n",
                           SPLIT_ERROR_RECURSION,
                           "Error: recursion is not allowed in OpenCL C ( even -> odd -> even )"},
                          {"int f(int n) { return n ? f(n - 1) + 1 : 0; }\n"
                           "int g(int n) { return n + 1; }\n"
                           "__kernel void k(__global int* out) { out[0] = g(1); }\n"
                           "__kernel void other(__global int* out) { out[0] = f(1); }\n",
                           0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        llvm::LLVMContext context;
        std::unique_ptr<llvm::Module> module = compileCl(context, c.source, true);
        ASSERT_TRUE(module);
        int error = 0;
        const bool split = this->split(*module, "k", error) != nullptr;
        EXPECT_EQ(split, c.code == 0);
        EXPECT_EQ(error, c.code);
        std::string text;
        EXPECT_EQ(KfcGetLastError(text), c.code);
        EXPECT_EQ(text, c.text);
        if (c.code != 0) {
            EXPECT_EQ(mSize, mInputSize) << "size untouched";
            EXPECT_EQ(mFunctions.size(), 1u);
        }
    }
}

TEST_F(SplitDriverTest, ACallTakingAValueOfAnotherLineIsRefusedWithTheLine) {
    llvm::LLVMContext context;
    std::unique_ptr<llvm::Module> module = parseIR(context, irfixtures::kCallAcrossLines);
    ASSERT_TRUE(module);
    int error = 0;
    EXPECT_EQ(split(*module, "k", error), nullptr);
    EXPECT_EQ(error, SPLIT_ERROR_LINE_CROSSING);
    std::string text;
    EXPECT_EQ(KfcGetLastError(text), SPLIT_ERROR_LINE_CROSSING);
    EXPECT_EQ(text, "Can't process line: 3 check that the instruction begins and ends at the "
                    "same line");
    EXPECT_EQ(mSize, mInputSize);
    EXPECT_EQ(mFunctions.size(), 1u);
    EXPECT_EQ(mVariables.size(), 1u);
}

TEST_F(SplitDriverTest, AKernelNameOfNoFunctionGivesTheModuleBackWithoutDebugInformation) {
    llvm::LLVMContext context;
    std::unique_ptr<llvm::Module> module = parseIR(context, kUnlocatedIR);
    ASSERT_TRUE(module);
    KfcSetLastError(-10, "an earlier refusal");
    int error = 7;
    std::unique_ptr<char[]> result = split(*module, "absent", error);
    ASSERT_TRUE(result);
    EXPECT_EQ(error, 0);
    std::string text = "x";
    EXPECT_EQ(KfcGetLastError(text), 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(mFunctions.size(), 1u);
    EXPECT_EQ(mVariables.size(), 1u);
    EXPECT_EQ(mScopes.size(), 1u);

    llvm::LLVMContext readContext;
    std::unique_ptr<llvm::Module> back =
        oclBinary2module(result.get(), mSize, DVT_RAW, readContext);
    ASSERT_TRUE(back);
    // The runtime gets no debug information, and no name of the place it was compiled in.
    EXPECT_EQ(back->getNamedMetadata("llvm.dbg.cu"), nullptr);
    for (const llvm::Instruction& instruction : back->getFunction("f")->getEntryBlock())
        EXPECT_FALSE(instruction.getDebugLoc());
    EXPECT_EQ(back->getSourceFileName(), "src.cl");
}

// The runtime builds the split program from its module alone: a built-in the front end declares
// under a spelling the runtime does not define is called by the runtime's spelling, with the
// same parameters, and the memory fences become fence instructions.
TEST_F(SplitDriverTest, BuiltInsAreCalledByTheSpellingsTheRuntimeDefines) {
    const char* const source =
        "#pragma OPENCL EXTENSION cl_khr_global_int32_base_atomics : enable\n"
        "#pragma OPENCL EXTENSION cl_khr_global_int32_extended_atomics : enable\n"
        "#pragma OPENCL EXTENSION cl_khr_int64_base_atomics : enable\n"
        "__kernel void k(__global int* a, __global uint* b, __global long* l, __global float4* f) "
        "{\n"
        "  int i = get_global_id(0);\n"
        "  a[i] = atom_add(&a[0], 1) + atom_cmpxchg(&a[1], 2, 3) + atom_max(&a[2], 4);\n"
        "  b[i] = atom_inc(&b[0]) + atomic_add(&b[1], 1u);\n"
        "  l[i] = atom_add(&l[0], 1L);\n"
        "  mem_fence(CLK_GLOBAL_MEM_FENCE);\n"
        "  write_mem_fence(CLK_LOCAL_MEM_FENCE);\n"
        "  f[i] = half_cos(f[0]) + half_divide(f[1], f[2]);\n"
        "}\n";
    llvm::LLVMContext context;
    std::unique_ptr<llvm::Module> module = compileCl(context, source, true);
    ASSERT_TRUE(module);
    int error = 7;
    std::unique_ptr<char[]> result = split(*module, "k", error);
    ASSERT_TRUE(result);
    ASSERT_EQ(error, 0);

    llvm::LLVMContext readContext;
    std::unique_ptr<llvm::Module> back =
        oclBinary2module(result.get(), mSize, DVT_RAW, readContext);
    ASSERT_TRUE(back);
    std::set<std::string> called;
    size_t fences = 0;
    for (const llvm::Function& function : *back) {
        for (const llvm::BasicBlock& block : function) {
            for (const llvm::Instruction& instruction : block) {
                if (const auto* call = llvm::dyn_cast<llvm::CallInst>(&instruction)) {
                    if (call->getCalledFunction() != nullptr)
                        called.insert(call->getCalledFunction()->getName().str());
                }
                if (llvm::isa<llvm::FenceInst>(instruction) &&
                    function.getName() == kMicroKernelsKernel)
                    ++fences;
            }
        }
    }
    const struct {
        const char* name;
        bool called;
    } cases[] = {{"_Z10atomic_addPU3AS1Vii", true},
                 {"_Z8atom_addPU3AS1Vii", false},
                 {"_Z14atomic_cmpxchgPU3AS1Viii", true},
                 {"_Z12atom_cmpxchgPU3AS1Viii", false},
                 {"_Z10atomic_maxPU3AS1Vii", true},
                 {"_Z8atom_maxPU3AS1Vii", false},
                 {"_Z10atomic_incPU3AS1Vj", true},
                 {"_Z8atom_incPU3AS1Vj", false},
                 {"_Z10atomic_addPU3AS1Vjj", true},
                 // The 64-bit atomics are the runtime's own under their name.
                 {"_Z8atom_addPU3AS1Vll", true},
                 {"_Z10atomic_addPU3AS1Vll", false},
                 {"_Z10native_cosDv4_f", true},
                 {"_Z8half_cosDv4_f", false},
                 {"_Z13native_divideDv4_fS_", true},
                 {"_Z11half_divideDv4_fS_", false},
                 {"_Z9mem_fencej", false},
                 {"_Z15write_mem_fencej", false}};
    for (const auto& c : cases)
        EXPECT_EQ(called.count(c.name) != 0, c.called) << c.name;
    EXPECT_EQ(fences, 2u);
    EXPECT_FALSE(llvm::verifyModule(*back, &llvm::errs()));
}

TEST_F(SplitDriverTest, TheVariablesOfAKernelFollowTheRecordsAlreadyHeldWithTypesAndIndexes) {
    llvm::LLVMContext context;
    std::unique_ptr<llvm::Module> module = compileCl(context, kBranchKernel, true);
    ASSERT_TRUE(module);
    int error = -5;
    std::unique_ptr<char[]> result = split(*module, "k", error);
    ASSERT_TRUE(result);
    ASSERT_EQ(error, 0);
    ASSERT_GE(mVariables.size(), 4u);
    auto var = std::next(mVariables.begin());
    std::vector<std::string> names;
    uint64_t index = 0;
    for (; var != mVariables.end(); ++var, ++index) {
        EXPECT_EQ(var->index, index);
        names.push_back(var->name);
        if (var->name == "x" || var->name == "y" || var->name == "n") {
            ASSERT_NE(var->type, nullptr) << var->name;
            ASSERT_EQ(var->type->kind, TYPE_BASIC);
            EXPECT_EQ(static_cast<BasicTypeInfo*>(var->type)->name, "int");
            EXPECT_NE(var->scope, 0u);
        }
    }
    std::string all;
    for (const std::string& name : names)
        all += name + " ";
    for (const char* name : {"n", "x", "y"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end())
            << name << " in " << all;
    // Micro-kernels come in ascending id after the record already held, each scope once.
    ASSERT_GT(mFunctions.size(), 2u);
    EXPECT_EQ(std::next(mFunctions.begin())->id, 0u) << "the prolog comes first";
    EXPECT_EQ(std::next(mFunctions.begin())->line, 0u);
    uint64_t lastId = 0;
    for (auto f = std::next(mFunctions.begin()); f != mFunctions.end(); ++f) {
        EXPECT_GE(f->id, lastId);
        lastId = f->id;
        EXPECT_FALSE(f->kernelName.empty());
    }
    std::set<uint64_t> scopes;
    for (auto s = std::next(mScopes.begin()); s != mScopes.end(); ++s)
        EXPECT_TRUE(scopes.insert(s->scope).second);
}

} // namespace

// A statement spread over several lines is refused only where a value read on one of its lines is
// used on another (the split cuts between the lines); one whose further lines hold constants
// alone is taken apart line by line as any other.
TEST_F(SplitDriverTest, AStatementOverSeveralLinesIsRefusedOnlyWhereALineUsesAnothersValue) {
    struct Case {
        const char* statement;
        unsigned refusedLine; // 0: accepted
    };
    const Case cases[] = {
        {"  int x = max(1,\n 2);\n  out[0] = x;\n", 0},
        {"  out[0] =\n 5;\n", 0},
        {"  int a = in[0];\n  out[0] = max(a,\n 2);\n", 0},
        {"  out[0] = max(in[0],\n in[1]);\n", 2},
        {"  int a = in[0];\n  out[0] = max(2,\n a);\n", 3},
        {"  int a = in[0]; int b = in[1];\n  out[0] = a +\n b;\n", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        llvm::LLVMContext context;
        std::unique_ptr<llvm::Module> module =
            compileCl(context,
                      std::string("__kernel void k(__global int* out, __global int* in) {\n") +
                          c.statement + "}\n",
                      true);
        ASSERT_TRUE(module);
        // Each case starts from the marker records alone.
        releaseTypes(mVariables);
        mFunctions = {MicroFunctionInfo{}};
        mVariables = {VarInfo{}};
        mScopes = {ScopeInfo{}};
        int error = 0;
        const bool accepted = split(*module, "k", error) != nullptr;
        std::string text;
        KfcGetLastError(text);
        if (c.refusedLine == 0) {
            EXPECT_TRUE(accepted) << text;
            EXPECT_EQ(error, 0);
        } else {
            EXPECT_FALSE(accepted);
            EXPECT_EQ(error, SPLIT_ERROR_LINE_CROSSING);
            EXPECT_EQ(text, "Can't process line: " + std::to_string(c.refusedLine) +
                                " check that the instruction begins and ends at the same line");
        }
    }
}
