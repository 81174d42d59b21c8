//===- SplitterState.cpp - The record of one kernel's split --------------===//

#include "debugger/SplitterState.h"

using namespace llvm;

namespace Zavik {
namespace OpenCL {
namespace Tools {

SplitterState::SplitterState(std::string name, uint64_t type, DriverVersionType version)
    : kernelName(std::move(name)), deviceType(type), driverVersion(version), varInfos(64),
      slotInfos(64) {
    if (driverVersion == DVT_CLPC || driverVersion == DVT_RAW) {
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
    for (auto& entry : microFunctions)
        delete entry.second;
}

int SplitterState::instructionId(const Instruction* instruction) const {
    auto found = instructionIds.find(instruction);
    return found == instructionIds.end() ? -1 : found->second;
}

std::list<_MicroFunctionInfo> SplitterState::getMicroFunctions() const {
    std::list<_MicroFunctionInfo> records;
    for (const auto& entry : microFunctions)
        records.push_back(*entry.second);
    return records;
}

std::vector<int> SplitterState::getMemoryObjectArgs() const {
    std::vector<int> args;
    for (const Value* slot : slotAllocas) {
        auto found = slotInfos.find(slot);
        if (found != slotInfos.end())
            args.push_back(found->second.argNo);
    }
    return args;
}

std::list<_VarInfo> SplitterState::getVarsInfo() const {
    std::list<_VarInfo> records;
    for (const Value* storage : varOrder) {
        auto found = varInfos.find(storage);
        if (found == varInfos.end())
            continue;
        const _VarInfo& info = found->second;
        if (info.name.empty() || info.name == kConditionVarName || info.name[0] == '.' ||
            info.inlined)
            continue;
        records.push_back(info);
    }
    return records;
}

int SplitterState::getLastError(std::string& text) const {
    text = errorText;
    return errorCode;
}

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
