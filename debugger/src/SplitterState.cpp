//===- SplitterState.cpp - The record of one kernel's split --------------===//

#include "debugger/SplitterState.h"

#include "SplitEmission.h"

using namespace llvm;

namespace Zavik {
namespace OpenCL {
namespace Tools {

// Keeps the record of one kernel's split: the plan's slots and variables, the target's names and
// the micro-functions made so far. The plan's two list getters walk one container for the order
// and look each entry up in a map for its details, skipping entries that have none. The state owns
// the filed micro-functions and hands out copies, while array sites and sampler constants are
// references into its emission record, valid only as long as the state lives.
SplitPlan::SplitPlan() : slotInfos(64), varInfos(64) {}

// Gives -1 for an instruction without an id, so test the result before using it as an index.
int SplitPlan::instructionId(const Instruction* instruction) const {
    auto found = instructionIds.find(instruction);
    return found == instructionIds.end() ? -1 : found->second;
}

std::vector<int> SplitPlan::getMemoryObjectArgs() const {
    std::vector<int> args;
    for (const Value* slot : slotAllocas) {
        auto found = slotInfos.find(slot);
        if (found != slotInfos.end())
            args.push_back(found->second.argNo);
    }
    return args;
}

std::list<_VarInfo> SplitPlan::getVarsInfo() const {
    std::list<_VarInfo> records;
    for (const Value* storage : varOrder) {
        auto found = varInfos.find(storage);
        if (found == varInfos.end())
            continue;
        const _VarInfo& info = found->second;
        // A variable dropped here, such as one named ".tmp", still keeps its record in varInfos.
        if (info.name.empty() || info.name == kConditionVarName || info.name[0] == '.' ||
            info.inlined)
            continue;
        records.push_back(info);
    }
    return records;
}

SplitterState::SplitterState(std::string name, uint64_t type, DriverVersionType version)
    : m_emission(std::make_unique<SplitEmission>()) {
    m_target.kernelName = std::move(name);
    m_target.deviceType = type;
    m_target.driverVersion = version;
    const char** builtinNames = m_target.builtinNames;
    // Both branches fill the same positions, so users index by role whatever the version. The
    // mangled form holds name length and parameter type: "_Z13get_global_idj" is the 13-character
    // get_global_id taking an unsigned int.
    if (version == DVT_CLPC || version == DVT_RAW) {
        builtinNames[0] = "_Z13get_global_idj";
        builtinNames[1] = "_Z15get_global_sizej";
        builtinNames[2] = "_Z7barrierj";
    } else {
        builtinNames[0] = "get_global_id";
        builtinNames[1] = "get_global_size";
        builtinNames[2] = "barrier";
    }
}

SplitterState::~SplitterState() {
    for (auto& entry : m_microFunctions)
        delete entry.second;
}

// Takes ownership: the record must come from new and be filed once, as the destructor deletes it.
void SplitterState::fileMicroFunction(uint32_t line, _MicroFunctionInfo* info) {
    m_microFunctions.emplace(line, info);
}

std::list<_MicroFunctionInfo> SplitterState::getMicroFunctions() const {
    std::list<_MicroFunctionInfo> records;
    for (const auto& entry : m_microFunctions)
        records.push_back(*entry.second);
    return records;
}

const std::vector<ArrayAccessSite>& SplitterState::arraySites() const {
    return m_emission->arraySites;
}

const std::map<std::string, uint32_t>& SplitterState::samplerConstants() const {
    return m_emission->emitNames;
}

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
