//===- FuncSplitterEmit.cpp - The prolog and the line micro-kernels ------===//

#include "debugger/SplitterSteps.h"

#include "SplitEmission.h"

#include "StateBufferAddress.h"

#include <llvm/ADT/Triple.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

#include <array>
#include <optional>

using namespace llvm;

namespace Zavik {
namespace OpenCL {
namespace Tools {

namespace {

constexpr uint64_t kCpuDevice = 2;
constexpr unsigned kDebuggerParamCount = 9;
const char* const kDebuggerParamNames[kDebuggerParamCount] = {"__private_srb",
                                                              "__local_srb",
                                                              "__global_srb",
                                                              "__constant_srb",
                                                              "__work_item_ids",
                                                              "__local_work_group_ids",
                                                              "__local_sizes",
                                                              "__local_work_group_size",
                                                              "__global_work_group_size"};

// The built-ins a line reads from the micro-kernel's own parameters and vectors, because a
// launch of one work item, or one whose offset places the debugged item, would give the wrong
// values. The linear ids take no dimension.
enum class Replaced {
    GlobalSize,
    LocalSize,
    LocalId,
    GroupCount,
    GroupId,
    GlobalOffset,
    LocalLinearId,
    GlobalLinearId
};
// Modules from the SPIR generator call them by their mangled names: those are replaced too, as the
// real built-ins would describe the one-item or one-group launch instead of the debugged range.
const std::pair<const char*, Replaced> kReplacedBuiltins[] = {
    {"get_global_size", Replaced::GlobalSize},
    {"get_local_size", Replaced::LocalSize},
    {"get_enqueued_local_size", Replaced::LocalSize},
    {"get_local_id", Replaced::LocalId},
    {"get_num_groups", Replaced::GroupCount},
    {"get_group_id", Replaced::GroupId},
    {"get_global_offset", Replaced::GlobalOffset},
    {"get_local_linear_id", Replaced::LocalLinearId},
    {"get_global_linear_id", Replaced::GlobalLinearId},
    {"_Z15get_global_sizej", Replaced::GlobalSize},
    {"_Z14get_local_sizej", Replaced::LocalSize},
    {"_Z23get_enqueued_local_sizej", Replaced::LocalSize},
    {"_Z12get_local_idj", Replaced::LocalId},
    {"_Z14get_num_groupsj", Replaced::GroupCount},
    {"_Z12get_group_idj", Replaced::GroupId},
    {"_Z17get_global_offsetj", Replaced::GlobalOffset},
    {"_Z19get_local_linear_idv", Replaced::LocalLinearId},
    {"_Z20get_global_linear_idv", Replaced::GlobalLinearId}};

bool isLinearId(Replaced builtin) {
    return builtin == Replaced::LocalLinearId || builtin == Replaced::GlobalLinearId;
}

std::vector<Type*> debuggerParamTypes(LLVMContext& context) {
    Type* bytes = PointerType::get(Type::getInt8Ty(context), ADDRESS_SPACE_GLOBAL);
    Type* ints = PointerType::get(Type::getInt32Ty(context), ADDRESS_SPACE_GLOBAL);
    Type* vector = FixedVectorType::get(Type::getInt32Ty(context), 4);
    return {bytes, bytes, bytes, bytes, ints, ints, ints, vector, vector};
}

// The kernel-argument metadata kinds, in the order of the md* and orig* lists they are made of.
const char* const kListKinds[5] = {"kernel_arg_addr_space", "kernel_arg_access_qual",
                                   "kernel_arg_type", "kernel_arg_type_qual", "kernel_arg_name"};

// The kernel-argument type of each debugger parameter.
const char* const kDebuggerParamTypes[kDebuggerParamCount] = {
    "char*", "char*", "char*", "char*", "int*", "int*", "int*", "int4", "int4"};

// The built-in whose answer `call` reads from the micro-kernel instead; none for other calls.
std::optional<Replaced> replacedBuiltin(const CallInst& call) {
    const Function* callee = call.getCalledFunction();
    if (!callee)
        return std::nullopt;
    for (const auto& entry : kReplacedBuiltins)
        if (callee->getName() == entry.first)
            return call.arg_size() == (isLinearId(entry.second) ? 0u : 1u)
                       ? std::optional<Replaced>(entry.second)
                       : std::nullopt;
    return std::nullopt;
}

// True when `kernels` ("opencl.kernels") has an entry for the function named `kernel`.
bool isListed(const NamedMDNode& kernels, StringRef kernel) {
    for (const MDNode* entry : kernels.operands()) {
        if (entry->getNumOperands() == 0)
            continue;
        const auto* function = dyn_cast_or_null<ValueAsMetadata>(entry->getOperand(0).get());
        if (function && function->getValue()->getName() == kernel)
            return true;
    }
    return false;
}

// The three built-ins, declared when the module lacks them and `declare` is set.
struct Builtins {
    Function* globalId = nullptr;
    Function* globalSize = nullptr;
    Function* barrier = nullptr;
};

Builtins lookUpBuiltins(Module& module, const char* const names[3], uint64_t deviceType,
                        bool declare) {
    LLVMContext& context = module.getContext();
    Type* index = Type::getInt32Ty(context);
    Type* size = deviceType == kCpuDevice ? Type::getInt64Ty(context) : Type::getInt32Ty(context);
    // A mangled barrier takes an unsigned int on every device.
    const bool mangled = StringRef(names[2]).startswith("_Z");
    Type* flags = mangled ? Type::getInt32Ty(context) : size;
    const bool spir = Triple(module.getTargetTriple()).isSPIR();
    auto get = [&](const char* name, Type* result, Type* parameter) -> Function* {
        if (Function* existing = module.getFunction(name))
            return existing;
        if (!declare)
            return nullptr;
        Function* function = Function::Create(FunctionType::get(result, {parameter}, false),
                                              GlobalValue::ExternalLinkage, name, module);
        if (spir)
            function->setCallingConv(CallingConv::SPIR_FUNC);
        return function;
    };
    Builtins builtins;
    builtins.globalId = get(names[0], size, index);
    builtins.globalSize = get(names[1], size, index);
    builtins.barrier = get(names[2], Type::getVoidTy(context), flags);
    return builtins;
}

CallInst* callBuiltin(IRBuilder<>& builder, Function* callee, uint64_t argument) {
    Type* parameter = callee->getFunctionType()->getNumParams() > 0
                          ? callee->getFunctionType()->getParamType(0)
                          : builder.getInt32Ty();
    CallInst* call = callee->getFunctionType()->getNumParams() > 0
                         ? builder.CreateCall(callee, {ConstantInt::get(parameter, argument)})
                         : builder.CreateCall(callee, {});
    call->setCallingConv(callee->getCallingConv());
    return call;
}

// The launch's ids and sizes in each dimension, widened to 64 bits, and for a line micro-kernel
// the vectors its replaced built-ins read.
struct LaunchValues {
    std::array<Value*, 3> localSize{};
    std::array<Value*, 3> globalSize{};
    std::array<Value*, 3> item{};
    std::array<Value*, 3> group{};
    std::array<Value*, 3> groupCount{};
    Value* localIds = nullptr;
    Value* groupIds = nullptr;
    Value* groupCounts = nullptr;
    Value* offsets = nullptr;
    Value* localLinearId = nullptr;
    Value* globalLinearId = nullptr;
};

using DimensionValues = std::array<Value*, 3>;

// A value for each dimension, made by `make` and named `name` with the dimension after it.
template <typename Make> DimensionValues perDimension(const char* name, Make make) {
    DimensionValues values{};
    for (unsigned d = 0; d < 3; ++d)
        values[d] = make(d, std::string(name) + std::to_string(d));
    return values;
}

// The three values as an int3.
Value* vectorOf(IRBuilder<>& builder, const DimensionValues& values) {
    Value* vector = UndefValue::get(FixedVectorType::get(builder.getInt32Ty(), 3));
    for (unsigned d = 0; d < 3; ++d)
        vector = builder.CreateInsertElement(
            vector, builder.CreateTrunc(values[d], builder.getInt32Ty()), d);
    return vector;
}

// The linear index of `index` in a range of `size`, x fastest.
Value* linearIndex(IRBuilder<>& builder, const DimensionValues& index, const DimensionValues& size,
                   const char* name) {
    Value* plane = builder.CreateAdd(builder.CreateMul(index[2], size[1]), index[1]);
    return builder.CreateAdd(builder.CreateMul(plane, size[0]), index[0], name);
}

// The vectors and linear ids of the debugged item's place in the range, as a plain run of the
// range gives it, for a line micro-kernel's replaced built-ins.
void addRangeValues(IRBuilder<>& builder, LaunchValues& launch, const DimensionValues& globalId,
                    const DimensionValues& rangeSize, Argument& rangeOffset) {
    Type* i64 = builder.getInt64Ty();
    auto offset = perDimension(".offset", [&](unsigned d, const std::string& name) -> Value* {
        Value* at =
            builder.CreateInBoundsGEP(builder.getInt32Ty(), &rangeOffset, builder.getInt64(d));
        return builder.CreateZExt(builder.CreateLoad(builder.getInt32Ty(), at), i64, name);
    });
    auto inRange = perDimension(".inRange", [&](unsigned d, const std::string& name) -> Value* {
        return builder.CreateSub(globalId[d], offset[d], name);
    });
    auto localId = perDimension(".localID", [&](unsigned d, const std::string& name) -> Value* {
        return builder.CreateURem(inRange[d], launch.localSize[d], name);
    });
    auto groupId = perDimension(".groupID", [&](unsigned d, const std::string& name) -> Value* {
        return builder.CreateUDiv(inRange[d], launch.localSize[d], name);
    });
    launch.localIds = vectorOf(builder, localId);
    launch.groupIds = vectorOf(builder, groupId);
    launch.groupCounts = vectorOf(builder, launch.groupCount);
    launch.offsets = vectorOf(builder, offset);
    launch.localLinearId = linearIndex(builder, localId, launch.localSize, ".localLinearID");
    launch.globalLinearId = linearIndex(builder, inRange, rangeSize, ".globalLinearID");
}

// `rangeOffset` holds the debugged range's offset, three ints: the launch's own offset places the
// debugged work item or group, so it tells the item's global id but not the range's offset.
LaunchValues launchValues(IRBuilder<>& builder, const Builtins& builtins, Argument& localSizes,
                          Argument& globalSizes, Argument& rangeOffset, bool withVectors) {
    Type* i64 = builder.getInt64Ty();
    auto widened = [&](Value* value, const std::string& name) -> Value* {
        if (value->getType() == i64) {
            value->setName(name);
            return value;
        }
        return builder.CreateZExt(value, i64, name);
    };
    LaunchValues launch;
    auto globalId = perDimension(".globalID", [&](unsigned d, const std::string& name) -> Value* {
        return builtins.globalId ? widened(callBuiltin(builder, builtins.globalId, d), name)
                                 : builder.getInt64(0);
    });
    launch.globalSize =
        perDimension(".globalSize", [&](unsigned d, const std::string& name) -> Value* {
            return builtins.globalSize ? widened(callBuiltin(builder, builtins.globalSize, d), name)
                                       : builder.getInt64(0);
        });
    launch.localSize =
        perDimension(".localWorkSize", [&](unsigned d, const std::string& name) -> Value* {
            return builder.CreateZExt(builder.CreateExtractElement(&localSizes, d), i64, name);
        });
    auto rangeSize =
        perDimension(".globalWorkSize", [&](unsigned d, const std::string& name) -> Value* {
            return builder.CreateZExt(builder.CreateExtractElement(&globalSizes, d), i64, name);
        });
    launch.item = perDimension(".wi", [&](unsigned d, const std::string& name) -> Value* {
        return builder.CreateURem(globalId[d], launch.localSize[d], name);
    });
    launch.group = perDimension(".wg", [&](unsigned d, const std::string& name) -> Value* {
        return builder.CreateUDiv(globalId[d], launch.localSize[d], name);
    });
    launch.groupCount = perDimension(".nWG", [&](unsigned d, const std::string& name) -> Value* {
        return builder.CreateUDiv(rangeSize[d], launch.localSize[d], name);
    });
    if (withVectors)
        addRangeValues(builder, launch, globalId, rangeSize, rangeOffset);
    return launch;
}

// The work item's index in the state buffers; `groupIndex` receives its group's index in the
// range. The state of the whole range lies in one buffer, group after group, so that one launch
// can run a micro-kernel for several groups at once.
Value* itemIndexOf(IRBuilder<>& builder, const LaunchValues& launch, bool isProlog,
                   Value*& groupIndex) {
    const auto& localSize = launch.localSize;
    const auto& item = launch.item;
    const auto& group = launch.group;
    const auto& groupCount = launch.groupCount;
    Value* plane = builder.CreateMul(localSize[0], localSize[1], ".local.xXlocal.y");
    Value* itemZ = builder.CreateMul(plane, item[2], isProlog ? ".index.z" : ".wiIndex.z");
    Value* itemY = builder.CreateMul(localSize[0], item[1], ".local.xXwi.y");
    Value* itemYZ = builder.CreateAdd(itemZ, itemY, isProlog ? ".index.yz" : ".wiIndex.yz");
    Value* localIndex = builder.CreateAdd(itemYZ, item[0], ".wi_local_index");
    Value* groupPlane = builder.CreateMul(groupCount[0], groupCount[1], ".nWG.xXnWG.y");
    Value* groupZ = builder.CreateMul(groupPlane, group[2], ".wgIndex.z");
    Value* groupY = builder.CreateMul(groupCount[0], group[1], ".nWG.xXwg.y");
    Value* groupYZ = builder.CreateAdd(groupZ, groupY, ".wgIndex.yz");
    groupIndex = builder.CreateAdd(groupYZ, group[0], ".wg_index");
    Value* groupItems = builder.CreateMul(plane, localSize[2], ".wiPerWG");
    return builder.CreateAdd(builder.CreateMul(groupIndex, groupItems, ".wgFirstWI"), localIndex,
                             ".wi_index");
}

Function* createMicroKernel(Module& module, const std::string& kernelName, unsigned line,
                            ArrayRef<Type*> types) {
    FunctionType* type = FunctionType::get(Type::getVoidTy(module.getContext()), types, false);
    return Function::Create(type, GlobalValue::ExternalLinkage,
                            "__" + kernelName + "__micro_" + std::to_string(line) + "__", module);
}

void storeId(IRBuilder<>& builder, int32_t id, Value* slot) {
    builder.CreateStore(builder.getInt32(static_cast<uint32_t>(id)), slot);
}

// The instruction that decides where the work item goes next: the first branch or switch
// (nothing after it is copied), else the group's last instruction.
Instruction* closingInstruction(const SmallVector<Instruction*, 16>& group,
                                bool targetStartsWithPhi) {
    if (!targetStartsWithPhi)
        for (Instruction* instruction : group)
            if (isa<BranchInst>(instruction) || isa<SwitchInst>(instruction))
                return instruction;
    return group.empty() ? nullptr : group.back();
}

// What every micro-kernel computes and the blocks it is built of.
struct Frame {
    Function* function = nullptr;
    BasicBlock* groupBlock = nullptr; // "set.local.work.group.ID"
    BasicBlock* checkBlock = nullptr; // "check.WI.ID"
    BasicBlock* thenBlock = nullptr;  // "if.then"
    BasicBlock* endBlock = nullptr;   // "if.end"
    BranchInst* placeholder = nullptr;
    Value* itemIndex = nullptr; // ".wi_index"
    Value* itemIdSlot = nullptr;
    Value* groupIdSlot = nullptr;
    Value* groupLaunch = nullptr;
    LaunchValues launch;

    // Where a replaced built-in reads its answer: a vector by dimension, or a 64-bit scalar.
    Value* answerOf(Replaced builtin) const {
        switch (builtin) {
        case Replaced::GlobalSize:
            return function->getArg(8);
        case Replaced::LocalSize:
            return function->getArg(7);
        case Replaced::LocalId:
            return launch.localIds;
        case Replaced::GroupCount:
            return launch.groupCounts;
        case Replaced::GroupId:
            return launch.groupIds;
        case Replaced::GlobalOffset:
            return launch.offsets;
        case Replaced::LocalLinearId:
            return launch.localLinearId;
        case Replaced::GlobalLinearId:
            return launch.globalLinearId;
        }
        return nullptr;
    }

    LineExit exit() const { return {itemIdSlot, groupIdSlot, groupLaunch, endBlock, groupBlock}; }

    // The group's code stands in "if.then" now: the branch that kept its place goes.
    void dropPlaceholder() {
        placeholder->eraseFromParent();
        placeholder = nullptr;
    }

    // The work item, and in a group launch the group, go on at `next`.
    void storeNextId(int32_t next) const {
        IRBuilder<> builder(groupBlock->getTerminator());
        storeId(builder, next, groupIdSlot);
        builder.SetInsertPoint(placeholder);
        storeId(builder, next, itemIdSlot);
    }

    // A block that hands the work item, and in a group launch the group, over to `targetId`.
    BasicBlock* exitTo(int32_t targetId) const {
        LLVMContext& context = function->getContext();
        BasicBlock* exit = BasicBlock::Create(context, "kfc_exit", function, endBlock);
        BasicBlock* exitGroup =
            BasicBlock::Create(context, "set.local.work.group.ID", function, endBlock);
        IRBuilder<> builder(exit);
        storeId(builder, targetId, itemIdSlot);
        builder.CreateCondBr(groupLaunch, exitGroup, endBlock);
        builder.SetInsertPoint(exitGroup);
        storeId(builder, targetId, groupIdSlot);
        builder.CreateBr(endBlock);
        return exit;
    }
};

// Steps of copyAttributes: the argument metadata attached to the micro-kernel, and its entry
// for "opencl.kernels".
void setArgumentMetadata(const SplitterState& state, Function* kernel, Function* microKernel,
                         bool isProlog) {
    using List = SmallVector<Metadata*, 8>;
    LLVMContext& context = kernel->getContext();
    // The runtime reads the address spaces and types of these entries, so the debugger's entries
    // follow the parameters as they are declared here.
    const unsigned debuggerAt = isProlog ? static_cast<unsigned>(kernel->arg_size()) : 0;
    const unsigned debuggerEnd = debuggerAt + kDebuggerParamCount;
    List entries[6];
    for (Argument& argument : microKernel->args()) {
        const unsigned i = argument.getArgNo();
        const bool own = isProlog ? i < debuggerAt : i >= debuggerEnd;
        if (own) {
            // The kernel's own argument (prolog) or a memory object (line micro-kernel).
            const unsigned at = isProlog ? i : i - kDebuggerParamCount;
            auto pick = [&](const List& orig, const List& md) {
                const List& list = isProlog ? orig : md;
                const unsigned index = isProlog ? at : kDebuggerParamCount + at;
                return index < list.size() ? list[index] : MDString::get(context, "");
            };
            entries[0].push_back(
                pick(state.plan().arguments.origAddrSpaces, state.plan().arguments.mdAddrSpaces));
            entries[1].push_back(
                pick(state.plan().arguments.origAccessQuals, state.plan().arguments.mdAccessQuals));
            entries[2].push_back(
                pick(state.plan().arguments.origTypes, state.plan().arguments.mdTypes));
            entries[3].push_back(
                pick(state.plan().arguments.origTypeQuals, state.plan().arguments.mdTypeQuals));
            entries[4].push_back(
                pick(state.plan().arguments.origNames, state.plan().arguments.mdNames));
            entries[5].push_back(
                pick(state.plan().arguments.origBaseTypes, state.plan().arguments.mdBaseTypes));
            continue;
        }
        const unsigned d = i - debuggerAt;
        Type* type = argument.getType();
        const unsigned space = type->isPointerTy() ? type->getPointerAddressSpace() : 0;
        entries[0].push_back(
            ConstantAsMetadata::get(ConstantInt::get(Type::getInt32Ty(context), space)));
        entries[1].push_back(MDString::get(context, "none"));
        entries[2].push_back(MDString::get(context, kDebuggerParamTypes[d]));
        entries[3].push_back(MDString::get(context, ""));
        entries[4].push_back(MDString::get(context, DEBUGGER_ARG_METADATA_NAMES[d]));
        entries[5].push_back(MDString::get(context, kDebuggerParamTypes[d]));
    }
    for (unsigned i = 0; i < 5; ++i)
        microKernel->setMetadata(kListKinds[i], MDNode::get(context, entries[i]));
    microKernel->setMetadata("kernel_arg_base_type", MDNode::get(context, entries[5]));
}

MDNode* kernelListEntry(const SplitterState& state, Function* microKernel, bool isProlog) {
    using List = SmallVector<Metadata*, 8>;
    LLVMContext& context = microKernel->getContext();
    const bool spirSpelling =
        state.target().driverVersion == DVT_CLPC || state.target().driverVersion == DVT_RAW;
    const std::pair<const List*, const List*> lists[5] = {
        {&state.plan().arguments.mdAddrSpaces, &state.plan().arguments.origAddrSpaces},
        {&state.plan().arguments.mdAccessQuals, &state.plan().arguments.origAccessQuals},
        {&state.plan().arguments.mdTypes, &state.plan().arguments.origTypes},
        {&state.plan().arguments.mdTypeQuals, &state.plan().arguments.origTypeQuals},
        {&state.plan().arguments.mdNames, &state.plan().arguments.origNames}};
    // The debugger's own entries lead every md list.
    const unsigned debuggerStart = 0;
    auto prologEntries = [&](const List& md, const List& orig) {
        List entries(orig.begin(), orig.end());
        for (unsigned i = debuggerStart; i < debuggerStart + kDebuggerParamCount && i < md.size();
             ++i)
            entries.push_back(md[i]);
        return entries;
    };

    List operands{ValueAsMetadata::get(microKernel)};
    if (spirSpelling) {
        // Each list node begins with its kind, as the runtime reads it.
        for (unsigned i = 0; i < 5; ++i) {
            List node{MDString::get(context, kListKinds[i])};
            const List entries =
                isProlog ? prologEntries(*lists[i].first, *lists[i].second) : *lists[i].first;
            node.append(entries.begin(), entries.end());
            operands.push_back(MDNode::get(context, node));
        }
    } else if (isProlog) {
        List access{MDString::get(context, "image_access_qualifier")};
        access.append(state.plan().arguments.origAccessQuals.begin(),
                      state.plan().arguments.origAccessQuals.end());
        for (unsigned i = 0; i < kDebuggerParamCount; ++i)
            access.push_back(
                ConstantAsMetadata::get(ConstantInt::get(Type::getInt32Ty(context), 3)));
        operands.push_back(MDNode::get(context, access));
        List info{MDString::get(context, "cl_kernel_arg_info")};
        for (unsigned i = 0; i < 5; ++i) {
            List entries(lists[i].second->begin(), lists[i].second->end());
            for (unsigned j = 0; j < kDebuggerParamCount && j < lists[i].first->size(); ++j)
                entries.push_back((*lists[i].first)[j]);
            info.push_back(MDNode::get(context, entries));
        }
        operands.push_back(MDNode::get(context, info));
    } else {
        operands.push_back(MDNode::get(context, state.plan().arguments.mdImageAccess));
        operands.push_back(MDNode::get(context, state.plan().arguments.mdArgInfo));
    }
    return MDNode::get(context, operands);
}

// A line micro-kernel keeps its memory-object parameters in allocas of its own, which the
// copied code reads in place of the kernel's slots.
void keepSlotsInLocals(SplitterState& state, IRBuilder<>& builder) {
    for (Value* slot : state.plan().slotAllocas) {
        auto info = state.plan().slotInfos.find(slot);
        if (info == state.plan().slotInfos.end())
            continue;
        AllocaInst* local = builder.CreateAlloca(info->second.type);
        builder.CreateStore(state.emission().slotParameters[slot], local);
        state.emission().slotLocals[slot] = local;
    }
}

// The common start of a micro-kernel: indices, id slots, group-launch condition and the five
// blocks. `base` is the position of "__private_srb" among the function's parameters.
Frame startFrame(SplitterState& state, Function* function, unsigned base, int32_t id,
                 bool isProlog) {
    LLVMContext& context = function->getContext();
    Frame frame;
    frame.function = function;
    BasicBlock* entry = BasicBlock::Create(context, "entry", function);
    IRBuilder<> builder(entry);
    if (!isProlog)
        keepSlotsInLocals(state, builder);

    Builtins builtins = lookUpBuiltins(*state.target().module, state.target().builtinNames,
                                       state.target().deviceType, isProlog);
    Argument* args = function->arg_begin() + base;
    Argument& itemIds = args[4];
    Argument& groupIds = args[5];
    frame.launch = launchValues(builder, builtins, args[7], args[8], args[6], !isProlog);
    Value* groupIndex = nullptr;
    frame.itemIndex = itemIndexOf(builder, frame.launch, isProlog, groupIndex);
    frame.itemIdSlot =
        builder.CreateInBoundsGEP(builder.getInt32Ty(), &itemIds, frame.itemIndex, ".wi_ID_ptr");
    Value* itemId = builder.CreateLoad(builder.getInt32Ty(), frame.itemIdSlot, ".wi_ID");
    frame.groupIdSlot =
        builder.CreateInBoundsGEP(builder.getInt32Ty(), &groupIds, groupIndex, ".wg_ID_ptr");
    const LaunchValues& launch = frame.launch;
    Value* groupLaunch = builder.CreateICmpEQ(launch.globalSize[0], launch.localSize[0]);
    for (unsigned d = 1; d < 3; ++d)
        groupLaunch = builder.CreateAnd(
            groupLaunch, builder.CreateICmpEQ(launch.globalSize[d], launch.localSize[d]));
    frame.groupLaunch = groupLaunch;

    frame.groupBlock = BasicBlock::Create(context, "set.local.work.group.ID", function);
    frame.checkBlock = BasicBlock::Create(context, "check.WI.ID", function);
    builder.CreateCondBr(groupLaunch, frame.groupBlock, frame.checkBlock);
    BranchInst::Create(frame.checkBlock, frame.groupBlock);

    frame.thenBlock = BasicBlock::Create(context, "if.then", function);
    frame.endBlock = BasicBlock::Create(context, "if.end", function);
    builder.SetInsertPoint(frame.checkBlock);
    Value* matches =
        builder.CreateICmpEQ(itemId, builder.getInt32(static_cast<uint32_t>(id)), "cmp");
    builder.CreateCondBr(matches, frame.thenBlock, frame.endBlock);
    frame.placeholder = BranchInst::Create(frame.endBlock, frame.thenBlock);
    ReturnInst::Create(context, frame.endBlock);
    return frame;
}

} // namespace

void copyAttributes(const SplitterState& state, Function* kernel, Function* microKernel,
                    bool isProlog) {
    if (isProlog)
        microKernel->copyAttributesFrom(kernel);
    else
        microKernel->setCallingConv(kernel->getCallingConv());

    // Kernel-argument metadata attached to the kernel function itself describes the new
    // function's arguments the same way.
    if (kernel->getMetadata("kernel_arg_addr_space"))
        setArgumentMetadata(state, kernel, microKernel, isProlog);

    NamedMDNode* kernels =
        state.target().module ? state.target().module->getNamedMetadata("opencl.kernels") : nullptr;
    if (kernels && isListed(*kernels, kernel->getName()))
        kernels->addOperand(kernelListEntry(state, microKernel, isProlog));
}

Instruction* getNextExecInst(Instruction* instruction) {
    if (!instruction)
        return nullptr;
    Instruction* next = instruction->getNextNode();
    while (next && isDbgDeclareCall(*next))
        next = next->getNextNode();
    return next;
}

int32_t idOfBlockStart(const SplitterState& state, const BasicBlock* block) {
    // A block that only jumps on (where the branches of an if meet, an empty case) has no code of
    // its own, and without a line of its own it starts no micro-kernel: the work item goes on
    // where it leads, as after an unconditional jump. Longer chains than this are loops of empty
    // blocks.
    constexpr int kMaxJumps = 64;
    for (int i = 0; block != nullptr && i < kMaxJumps && !isa<PHINode>(block->front()); ++i) {
        const auto* jump = dyn_cast<BranchInst>(block->getFirstNonPHIOrDbgOrLifetime());
        if (jump == nullptr || !jump->isUnconditional())
            break;
        block = jump->getSuccessor(0);
    }
    const Instruction* start = block ? block->getFirstNonPHIOrDbgOrLifetime() : nullptr;
    const int id = state.plan().instructionId(start);
    return id < 0 ? 0 : id;
}

namespace {

// Steps of emitFunctionProlog. The new function with the kernel's parameters, then the
// debugger's; `byName` receives the kernel's parameters by name.
Function* createPrologMicroKernel(SplitterState& state, Function* kernel, unsigned line,
                                  std::map<std::string, Argument*>& byName) {
    std::vector<Type*> types;
    for (Argument& argument : kernel->args())
        types.push_back(argument.getType());
    for (Type* type : debuggerParamTypes(kernel->getContext()))
        types.push_back(type);
    Function* function =
        createMicroKernel(*state.target().module, state.target().kernelName, line, types);
    for (Argument& argument : function->args()) {
        const unsigned i = argument.getArgNo();
        if (i < kernel->arg_size()) {
            argument.setName(kernel->getArg(i)->getName());
            byName[kernel->getArg(i)->getName().str()] = &argument;
        } else {
            argument.setName(kDebuggerParamNames[i - kernel->arg_size()]);
        }
    }
    return function;
}

// Where the work item goes on after the prolog. Without a group the first line is the kernel's
// first instruction; a group that ends its block goes on at the start of the next block.
Instruction* afterProlog(Function* kernel, const SmallVector<Instruction*, 16>& group) {
    Instruction* nextInstruction = nullptr;
    if (!group.empty()) {
        nextInstruction = getNextExecInst(group.back());
        BasicBlock* block = group.back()->getParent();
        if (!nextInstruction && block->getNextNode())
            nextInstruction = block->getNextNode()->getFirstNonPHIOrDbgOrLifetime();
    } else if (!kernel->empty()) {
        nextInstruction = &kernel->getEntryBlock().front();
    }
    return nextInstruction;
}

// Every launched item stores the kernel's arguments where the line micro-kernels read them.
void storeKernelArguments(IRBuilder<>& builder, const SplitterState& state, Function* function,
                          const Frame& frame, const StateBufferLayout& layout,
                          const SmallVector<Instruction*, 16>& group,
                          const std::map<std::string, Argument*>& byName) {
    for (Instruction* instruction : group) {
        auto* store = dyn_cast<StoreInst>(instruction);
        if (!store || state.plan().slotInfos.count(store->getPointerOperand()))
            continue;
        Value* value = store->getValueOperand();
        auto record = state.plan().varInfos.find(store->getPointerOperand());
        auto parameter = byName.find(value->getName().str());
        if (record == state.plan().varInfos.end() || parameter == byName.end() || !value->hasName())
            continue;
        // The space the variable was laid out in (a pointer into local memory keeps its space).
        Value* address = stateBufferAddress(builder, function, frame.itemIndex, layout,
                                            record->second.addressSpace, record->second.offset,
                                            value->getName());
        if (!address)
            continue;
        Value* cast = castStateBufferAddress(
            builder, address, store->getPointerOperand()->getType(), value->getName());
        builder.CreateStore(parameter->second, cast)->setAlignment(store->getAlign());
    }
}

} // namespace

_MicroFunctionInfo* emitFunctionProlog(SplitterState& state, Function* kernel,
                                       const SmallVector<Instruction*, 16>& group) {
    Instruction* first = group.empty() ? nullptr : group.front();
    const int32_t id = std::max(0, state.plan().instructionId(first));
    const unsigned line = getCLinenoFromDbgMetadata(first);

    std::map<std::string, Argument*> byName;
    Function* function = createPrologMicroKernel(state, kernel, line, byName);
    copyAttributes(state, kernel, function, true);
    Frame frame = startFrame(state, function, static_cast<unsigned>(kernel->arg_size()), 0, true);
    const int32_t next = std::max(0, state.plan().instructionId(afterProlog(kernel, group)));

    IRBuilder<> builder(frame.groupBlock->getTerminator());
    storeId(builder, next, frame.groupIdSlot);
    builder.SetInsertPoint(frame.placeholder);
    const StateBufferLayout layout{state.plan().privateSize, state.plan().localSize};
    for (Value* structArg : state.plan().structArgs) {
        auto record = state.plan().varInfos.find(structArg);
        auto source = byName.find(structArg->getName().str());
        if (record == state.plan().varInfos.end() || source == byName.end())
            continue;
        Value* place =
            stateBufferAddress(builder, function, frame.itemIndex, layout, ADDRESS_SPACE_PRIVATE,
                               record->second.offset, structArg->getName());
        builder.CreateMemCpy(place, MaybeAlign(), source->second, MaybeAlign(),
                             record->second.size);
    }
    storeId(builder, next, frame.itemIdSlot);

    builder.SetInsertPoint(frame.endBlock->getTerminator());
    storeKernelArguments(builder, state, function, frame, layout, group, byName);

    auto* info = new _MicroFunctionInfo(static_cast<uint32_t>(id), function, id, group, false);
    info->nextIdTrue = next;
    info->nextIdFalse = 0;
    return info;
}

bool readsLaunchShape(const CallInst& call) {
    return replacedBuiltin(call).has_value();
}

namespace {

// Steps of emitMicroFunction. The new function with the debugger's parameters and one per
// memory-object slot (recorded as the slot's parameter in the emission's record).
Function* createLineMicroKernel(SplitterState& state, Function* kernel, unsigned line) {
    std::vector<Type*> types = debuggerParamTypes(kernel->getContext());
    std::vector<std::pair<const Value*, const _BufferInfo*>> slots;
    for (Value* slot : state.plan().slotAllocas) {
        auto info = state.plan().slotInfos.find(slot);
        if (info == state.plan().slotInfos.end())
            continue;
        types.push_back(info->second.type);
        slots.emplace_back(slot, &info->second);
    }
    Function* function =
        createMicroKernel(*state.target().module, state.target().kernelName, line, types);
    for (Argument& argument : function->args()) {
        const unsigned i = argument.getArgNo();
        if (i < kDebuggerParamCount) {
            argument.setName(kDebuggerParamNames[i]);
            continue;
        }
        const auto& [slotValue, slotInfo] = slots[i - kDebuggerParamCount];
        const _BufferInfo& slot = *slotInfo;
        const char* prefix = slot.kind == ARG_KIND_IMAGE     ? "image_"
                             : slot.kind == ARG_KIND_SAMPLER ? "sampler_"
                                                             : "buffer_";
        argument.setName(prefix + std::to_string(slot.argIndex));
        state.emission().slotParameters[slotValue] = &argument;
    }
    copyAttributes(state, kernel, function, false);
    return function;
}

// What a built-in of the launch answers in the debugged range, read from the micro-kernel's
// parameters and vectors (a launch of one work item would give the wrong values); null for
// any other instruction.
Value* debuggedRangeValue(const SplitterState& state, Instruction* instruction, const Frame& frame,
                          ValueToValueMapTy& valueMap, IRBuilder<>& builder) {
    auto* call = dyn_cast<CallInst>(instruction);
    const std::optional<Replaced> builtin = call ? replacedBuiltin(*call) : std::nullopt;
    if (!builtin)
        return nullptr;
    Value* element = frame.answerOf(*builtin);
    if (!isLinearId(*builtin)) {
        Value* index = MapValue(call->getArgOperand(0), valueMap,
                                RF_IgnoreMissingLocals | RF_NoModuleLevelChanges);
        if (!index)
            index = call->getArgOperand(0);
        element = builder.CreateExtractElement(element, index);
        if (state.target().deviceType == kCpuDevice)
            element = builder.CreateZExt(element, builder.getInt64Ty());
    }
    if (element->getType() != call->getType())
        element = builder.CreateZExtOrTrunc(element, call->getType());
    return element;
}

// Copies the group into the micro-kernel. A closing branch or switch becomes the stores of its
// targets' ids; when the target starts with a phi the group's blocks are copied whole instead
// and their terminators collected. True when the copy ends in a conditional branch or switch.
bool copyGroup(SplitterState& state, Frame& frame, const SmallVector<Instruction*, 16>& group,
               unsigned line, bool targetStartsWithPhi, IRBuilder<>& builder, int& nextIdTrue,
               int& nextIdFalse, std::vector<Instruction*>& copiedTerminators) {
    ValueToValueMapTy valueMap;
    BasicBlock* currentBlock = group.empty() ? nullptr : group.front()->getParent();
    if (targetStartsWithPhi && currentBlock)
        state.emission().blockMap[currentBlock] = frame.thenBlock;
    for (Instruction* instruction : group) {
        // The kernel's barrier is a micro-kernel of its own that copies nothing: the host
        // launches it once every work item of the group stands before it, and the launches
        // before it have finished what the barrier orders.
        if (isDbgDeclareCall(*instruction) || isKernelBarrierCall(*instruction))
            continue;
        if (targetStartsWithPhi && instruction->getParent() != currentBlock) {
            currentBlock = instruction->getParent();
            BasicBlock* copy = BasicBlock::Create(frame.function->getContext(),
                                                  currentBlock->getName() + "kfc_phi_",
                                                  frame.function, frame.endBlock);
            state.emission().blockMap[currentBlock] = copy;
            builder.SetInsertPoint(copy);
        }
        if (Value* answer = debuggedRangeValue(state, instruction, frame, valueMap, builder)) {
            valueMap[instruction] = answer;
            continue;
        }
        if (!targetStartsWithPhi) {
            if (auto* branch = dyn_cast<BranchInst>(instruction)) {
                const NextIds next =
                    emitBranch(state, branch, line, frame.exit(), valueMap, builder);
                nextIdTrue = next.ifTrue;
                nextIdFalse = next.ifFalse;
                frame.dropPlaceholder();
                return branch->isConditional();
            }
            if (auto* switchInst = dyn_cast<SwitchInst>(instruction)) {
                nextIdTrue = emitSwitch(state, switchInst, frame.exit(), valueMap, builder);
                frame.dropPlaceholder();
                return true;
            }
        }
        Instruction* clone = instruction->clone();
        if (instruction->hasName())
            clone->setName(instruction->getName());
        RemapInstruction(clone, valueMap, RF_IgnoreMissingLocals | RF_NoModuleLevelChanges);
        valueMap[instruction] = clone;
        builder.Insert(clone);
        if (clone->isTerminator())
            copiedTerminators.push_back(clone);
        if (isa<ReturnInst>(instruction) && !targetStartsWithPhi) {
            frame.dropPlaceholder();
            return false;
        }
    }
    return false;
}

// Points the copied jumps that leave the group at blocks that hand the work item over to the
// target's micro-kernel. True when one of them is conditional.
bool handOverLeavingJumps(const SplitterState& state, const Frame& frame,
                          const std::vector<Instruction*>& copiedTerminators) {
    bool conditional = false;
    for (Instruction* terminator : copiedTerminators) {
        auto* branch = dyn_cast<BranchInst>(terminator);
        if (!branch)
            continue;
        for (unsigned i = 0; i < branch->getNumSuccessors(); ++i) {
            BasicBlock* target = branch->getSuccessor(i);
            if (state.emission().blockMap.count(target) || target->getParent() == frame.function)
                continue;
            branch->setSuccessor(i, frame.exitTo(idOfBlockStart(state, target)));
        }
        if (branch->isConditional())
            conditional = true;
    }
    return conditional;
}

} // namespace

_MicroFunctionInfo* emitMicroFunction(SplitterState& state, Function* kernel,
                                      const SmallVector<Instruction*, 16>& group,
                                      bool targetStartsWithPhi) {
    Instruction* first = group.empty() ? nullptr : group.front();
    const int32_t id = std::max(0, state.plan().instructionId(first));
    const unsigned line = getCLinenoFromDbgMetadata(first);
    Function* function = createLineMicroKernel(state, kernel, line);
    Frame frame = startFrame(state, function, 0, id, false);

    // A group that does not end in a branch goes on at the next instruction, or ends the work
    // item with a return.
    Instruction* closing = closingInstruction(group, targetStartsWithPhi);
    int32_t nextIdTrue = 0;
    int32_t nextIdFalse = 0;
    if (closing && !isa<BranchInst>(closing)) {
        const int32_t next =
            isa<ReturnInst>(closing)
                ? -1
                : std::max(0, state.plan().instructionId(getNextExecInst(closing)));
        frame.storeNextId(next);
        nextIdTrue = isa<ReturnInst>(closing) ? 0 : next;
    }

    IRBuilder<> builder(frame.placeholder);
    std::vector<Instruction*> copiedTerminators;
    bool needsBarrier = copyGroup(state, frame, group, line, targetStartsWithPhi, builder,
                                  nextIdTrue, nextIdFalse, copiedTerminators);
    if (targetStartsWithPhi) {
        if (frame.placeholder)
            frame.dropPlaceholder();
        if (!builder.GetInsertBlock()->getTerminator())
            builder.CreateBr(frame.endBlock);
        // Jumps that leave the group hand the work item over to the micro-kernel of the target.
        if (handOverLeavingJumps(state, frame, copiedTerminators))
            needsBarrier = true;
        if (auto* branch = dyn_cast_or_null<BranchInst>(closing)) {
            nextIdTrue = idOfBlockStart(state, branch->getSuccessor(0));
            nextIdFalse =
                branch->isConditional() ? idOfBlockStart(state, branch->getSuccessor(1)) : 0;
        }
    }
    if (needsBarrier) {
        Builtins builtins = lookUpBuiltins(*state.target().module, state.target().builtinNames,
                                           state.target().deviceType, false);
        if (builtins.barrier) {
            IRBuilder<> barrierBuilder(frame.checkBlock, frame.checkBlock->begin());
            callBuiltin(barrierBuilder, builtins.barrier, 2);
        }
    }

    const bool reachable = remapVarAccess(state, function, frame.itemIndex);
    state.emission().blockMap.clear();
    if (!reachable) {
        // A micro-kernel that uses values it cannot reach would leave the module broken.
        function->eraseFromParent();
        return nullptr;
    }

    auto* info = new _MicroFunctionInfo(static_cast<uint32_t>(id), function, line, group, false);
    info->nextIdTrue = nextIdTrue;
    info->nextIdFalse = nextIdFalse;
    info->isBarrier = group.size() == 1 && isKernelBarrierCall(*group.front());
    return info;
}

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
