#pragma once

// The module pass that splits one kernel into a prolog and per-line micro-kernels. The pass holds
// the split's record (SplitterState.h) and runs the steps of SplitterSteps.h on it; the splitting
// driver reads the records and the error from it afterwards. Used only inside the debugger.

#include <list>
#include <string>
#include <vector>

#include <llvm/Pass.h>

#include "debugger/ProgramBinary.h"
#include "debugger/SplitterState.h"
#include "debugger/SplitterSteps.h"

namespace Zavik {
namespace OpenCL {
namespace Tools {

class FuncSplitterPass : public llvm::ModulePass {
public:
    static char ID;
    static constexpr const char* CONDITION_VAR_NAME = kConditionVarName; // "__condition_value"

    FuncSplitterPass(const std::string& kernelName, unsigned long deviceType,
                     DriverVersionType driverVersion);
    ~FuncSplitterPass() override;

    llvm::StringRef getPassName() const override { return "FuncSplitterPass"; }
    // Finds the kernel (the module's first function when no name was given), collects its
    // argument metadata and, when the kernel exists, splits it and verifies the result.
    bool runOnModule(llvm::Module& module) override;

    // The split's record: what the steps worked on, for the driver and for tests.
    const SplitterState& state() const { return m_state; }
    const SplitPlan& plan() const { return m_state.plan(); }

    std::list<_MicroFunctionInfo> getMicroFunctions() const { return m_state.getMicroFunctions(); }
    std::list<_VarInfo> getVarsInfo() const { return m_state.plan().getVarsInfo(); }
    std::vector<int> getMemoryObjectArgs() const { return m_state.plan().getMemoryObjectArgs(); }
    // The split's error code (0, or SPLIT_ERROR_* of a refused split) and its text.
    int getLastError(std::string& text) const;
    unsigned getCLinenoFromDbgMetadata(const llvm::Instruction* instruction) const;
    int instructionId(const llvm::Instruction* instruction) const {
        return m_state.plan().instructionId(instruction);
    }

private:
    SplitterState m_state;
    std::string m_errorText;
    int32_t m_errorCode = 0;
};

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
