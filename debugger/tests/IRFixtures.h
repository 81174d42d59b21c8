#pragma once

// IR fixtures of the splitter tests: modules from IR text, and modules with real debug
// information compiled from OpenCL C by clang-15 at test time.

#include <llvm/AsmParser/Parser.h>
#include <llvm/BinaryFormat/Dwarf.h>
#include <llvm/IR/DebugInfoMetadata.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IRReader/IRReader.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Support/raw_ostream.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/RunProgram.h"

namespace irfixtures {

// A kernel with a branch and a variable in an inner block. Line numbers matter: the source
// starts on line 1.
inline const char* const kBranchKernel = R"CL(__kernel void k(__global int* out, int n) {
  int x = n;
  if (x > 0) {
    int y = 1;
    x = y;
  }
  out[0] = x;
}
)CL";

// A call on line 3 that takes a value computed on line 2: the split must refuse it, since the
// value would not survive between the two lines' micro-kernels.
inline const char* const kCallAcrossLines = R"IR(
target triple = "spir64-unknown-unknown"
declare spir_func void @use(i32)
define spir_kernel void @k(i32 %n) !dbg !4 {
entry:
  %t = add i32 1, 2, !dbg !8
  call spir_func void @use(i32 %t), !dbg !9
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
)IR";

inline std::unique_ptr<llvm::Module> parseIR(llvm::LLVMContext& context, const char* text) {
    llvm::SMDiagnostic error;
    std::unique_ptr<llvm::Module> module = llvm::parseAssemblyString(text, error, context);
    if (!module)
        error.print("fixture", llvm::errs());
    return module;
}

// A temporary directory removed with its files when the fixture ends.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/debugger_test_XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made ? made : "";
    }
    ~TempDir() {
        if (!path_.empty())
            Zavik::OpenCL::Tools::RunProgram({"rm", "-rf", path_});
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// OpenCL C 1.2 source compiled for spir64 with debug information and without optimisation, the
// way the kit's SPIR generator compiles a kernel for the debugger. Null when clang-15 fails.
inline std::unique_ptr<llvm::Module>
compileCl(llvm::LLVMContext& context, const std::string& source, bool withArgumentNames = false) {
    TempDir dir;
    if (dir.path().empty())
        return nullptr;
    const std::string input = dir.path() + "/kernel.cl";
    const std::string output = dir.path() + "/kernel.ll";
    std::ofstream(input) << source;
    std::vector<std::string> argv = {"clang-15",
                                     "-cc1",
                                     "-triple",
                                     "spir64-unknown-unknown",
                                     "-x",
                                     "cl",
                                     "-cl-std=CL1.2",
                                     "-emit-llvm",
                                     "-debug-info-kind=limited",
                                     "-dwarf-version=4",
                                     "-cl-opt-disable",
                                     "-finclude-default-header",
                                     "-fdeclare-opencl-builtins",
                                     input,
                                     "-o",
                                     output};
    if (withArgumentNames)
        argv.push_back("-cl-kernel-arg-info");
    int status = Zavik::OpenCL::Tools::RunProgram(argv);
    if (status != 0)
        return nullptr;
    llvm::SMDiagnostic error;
    std::unique_ptr<llvm::Module> module = llvm::parseIRFile(output, error, context);
    if (!module)
        error.print("clang-15 output", llvm::errs());
    return module;
}

// The debug description of the local variable or parameter `name` of the module's functions.
inline const llvm::DILocalVariable* findVariable(const llvm::Module& module,
                                                 const std::string& name) {
    for (const llvm::Function& function : module)
        for (const llvm::BasicBlock& block : function)
            for (const llvm::Instruction& instruction : block)
                if (const auto* declare = llvm::dyn_cast<llvm::DbgDeclareInst>(&instruction))
                    if (declare->getVariable()->getName() == name)
                        return declare->getVariable();
    return nullptr;
}

} // namespace irfixtures
