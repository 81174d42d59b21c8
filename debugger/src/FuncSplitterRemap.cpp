//===- FuncSplitterRemap.cpp - Variable accesses of a micro-kernel -------===//

#include "debugger/SplitterSteps.h"

#include "SplitEmission.h"

#include "StateBufferAddress.h"

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>
#include <llvm/Transforms/Utils/Cloning.h>
#include <llvm/Transforms/Utils/PromoteMemToReg.h>

using namespace llvm;

namespace Zavik {
namespace OpenCL {
namespace Tools {

Argument* parameterNamed(Function* microKernel, StringRef name) {
    for (Argument& argument : microKernel->args())
        if (argument.getName() == name)
            return &argument;
    return nullptr;
}

Value* stateBufferAddress(IRBuilder<>& builder, Function* microKernel, Value* itemIndex,
                          const StateBufferLayout& layout, uint64_t space, uint64_t offset,
                          const Twine& name) {
    const char* buffer = nullptr;
    uint64_t perItem = 0;
    switch (space) {
    case ADDRESS_SPACE_PRIVATE:
        buffer = "__private_srb";
        perItem = layout.privateSize;
        break;
    case ADDRESS_SPACE_LOCAL:
        buffer = "__local_srb";
        perItem = layout.localSize;
        break;
    case ADDRESS_SPACE_GLOBAL:
        buffer = "__global_srb";
        break;
    case ADDRESS_SPACE_CONSTANT:
        buffer = "__constant_srb";
        break;
    default:
        return nullptr;
    }
    Argument* base = parameterNamed(microKernel, buffer);
    if (!base)
        return nullptr;
    Value* element = builder.getInt64(offset);
    if (space == ADDRESS_SPACE_PRIVATE || space == ADDRESS_SPACE_LOCAL) {
        Value* slice = builder.CreateMul(builder.getInt64(perItem), itemIndex);
        element = builder.CreateAdd(slice, element);
    }
    return builder.CreateInBoundsGEP(builder.getInt8Ty(), base, element, name + "__gep_srb");
}

Value* castStateBufferAddress(IRBuilder<>& builder, Value* address, Type* type, const Twine& name) {
    return builder.CreatePointerBitCastOrAddrSpaceCast(address, type, name + "__cast_srb");
}

namespace {

// True for a load or store whose alias information names the sampler type.
bool isSamplerAccess(const Instruction* access) {
    const MDNode* tag = access->getMetadata(LLVMContext::MD_tbaa);
    if (!tag || tag->getNumOperands() < 2)
        return false;
    const auto* type = dyn_cast_or_null<MDNode>(tag->getOperand(1).get());
    if (!type || type->getNumOperands() < 1)
        return false;
    const auto* name = dyn_cast_or_null<MDString>(type->getOperand(0).get());
    return name && name->getString() == "sampler_t";
}

// True when `value` belongs to a function other than `function`.
bool isForeign(const Value* value, const Function* function) {
    if (const auto* instruction = dyn_cast<Instruction>(value))
        return instruction->getFunction() != function;
    if (const auto* argument = dyn_cast<Argument>(value))
        return argument->getParent() != function;
    if (const auto* block = dyn_cast<BasicBlock>(value))
        return block->getParent() != function;
    return false;
}

// One rewrite of a micro-kernel's accesses: the split's record, the values the micro-kernel
// defines so far, the instructions that go when the walk ends, and whether the micro-kernel
// defines every value it uses.
struct AccessRemap {
    explicit AccessRemap(SplitterState& splitState) : state(splitState) {}
    SplitterState& state;
    Function* microKernel = nullptr;
    Value* itemIndex = nullptr;
    StateBufferLayout layout;
    std::set<const Value*> defined;
    std::vector<Instruction*> erased;
    bool reachable = true;
    // Pointers the micro-kernel computes into a private array of the kernel, with the array's
    // place, record and element count.
    struct ArrayPointer {
        Value* place;
        const _VarInfo* record;
        uint64_t elements;
    };
    std::map<const Value*, ArrayPointer> arrayPointers;
};

// The state-buffer place of a kernel variable as a pointer of `type`; null for no variable.
Value* placeOf(AccessRemap& remap, IRBuilder<>& builder, const Value* variable, Type* type) {
    auto record = remap.state.plan().varInfos.find(variable);
    if (record == remap.state.plan().varInfos.end())
        return nullptr;
    const std::string name = variable->getName().str();
    Value* address = stateBufferAddress(builder, remap.microKernel, remap.itemIndex, remap.layout,
                                        record->second.addressSpace, record->second.offset, name);
    if (!address)
        return nullptr;
    Value* cast = castStateBufferAddress(builder, address, type, name);
    remap.defined.insert(address);
    remap.defined.insert(cast);
    return cast;
}

// A load of a sampler variable reads the constant last stored into it.
void readSamplerConstant(AccessRemap& remap, LoadInst* load) {
    Value* address = load->getPointerOperand();
    IRBuilder<> builder(load);
    const std::string name = address->getName().str();
    auto known = remap.state.emission().emitNames.find(name);
    const uint32_t value = known == remap.state.emission().emitNames.end() ? 0 : known->second;
    AllocaInst* holder = builder.CreateAlloca(builder.getInt32Ty(), nullptr, name + "_sampler");
    StoreInst* store = builder.CreateStore(builder.getInt32(value), holder);
    LoadInst* reload = builder.CreateLoad(builder.getInt32Ty(), holder, name + "_sampler");
    store->setMetadata(LLVMContext::MD_tbaa, load->getMetadata(LLVMContext::MD_tbaa));
    reload->setMetadata(LLVMContext::MD_tbaa, load->getMetadata(LLVMContext::MD_tbaa));
    remap.defined.insert({holder, store, reload});
    Value* replacement = reload;
    if (load->getType() != reload->getType())
        replacement = builder.CreateZExtOrTrunc(reload, load->getType());
    remap.defined.insert(replacement);
    load->replaceAllUsesWith(replacement);
    remap.erased.push_back(load);
}

void remapLoad(AccessRemap& remap, LoadInst* load) {
    if (isSamplerAccess(load)) {
        readSamplerConstant(remap, load);
        return;
    }
    Value* address = load->getPointerOperand();
    auto slot = remap.state.emission().slotLocals.find(address);
    if (slot != remap.state.emission().slotLocals.end() && slot->second) {
        IRBuilder<> builder(load->getNextNode());
        LoadInst* reload = builder.CreateLoad(load->getType(), slot->second);
        remap.defined.insert(reload);
        load->replaceAllUsesWith(reload);
        remap.erased.push_back(load);
        return;
    }
    IRBuilder<> builder(load->getNextNode());
    if (Value* place = placeOf(remap, builder, address, address->getType())) {
        LoadInst* reload =
            builder.CreateLoad(load->getType(), place, address->getName() + "__load_srb");
        reload->setAlignment(load->getAlign());
        remap.defined.insert(reload);
        load->replaceAllUsesWith(reload);
        remap.erased.push_back(load);
    }
}

void remapStore(AccessRemap& remap, StoreInst* store) {
    Value* address = store->getPointerOperand();
    Value* value = store->getValueOperand();
    IRBuilder<> builder(store);
    Value* newAddress = placeOf(remap, builder, address, address->getType());
    Value* newValue = placeOf(remap, builder, value, value->getType());
    if (!newAddress && !newValue)
        return;
    builder.SetInsertPoint(store->getNextNode());
    StoreInst* replacement =
        builder.CreateStore(newValue ? newValue : value, newAddress ? newAddress : address);
    replacement->setAlignment(store->getAlign());
    replacement->setVolatile(store->isVolatile());
    if (isSamplerAccess(store)) {
        replacement->setMetadata(LLVMContext::MD_tbaa, store->getMetadata(LLVMContext::MD_tbaa));
        if (auto* constant = dyn_cast<ConstantInt>(value))
            remap.state.emission().emitNames.emplace(
                address->getName().str(), static_cast<uint32_t>(constant->getZExtValue()));
    }
    remap.defined.insert(replacement);
    remap.erased.push_back(store);
}

// The number of elements of a private array of the kernel held in `variable`; 0 for any other
// variable.
uint64_t privateArrayElements(const Value* variable, const _VarInfo& record) {
    const auto* storage = dyn_cast<AllocaInst>(variable);
    const auto* array =
        storage != nullptr ? dyn_cast<ArrayType>(storage->getAllocatedType()) : nullptr;
    return record.addressSpace == ADDRESS_SPACE_PRIVATE && array != nullptr
               ? array->getNumElements()
               : 0;
}

void remapElementAddress(AccessRemap& remap, GetElementPtrInst* element) {
    Value* base = element->getPointerOperand();
    // Indexing further into an element of an array points into the array still.
    auto inArray = remap.arrayPointers.find(base);
    if (inArray != remap.arrayPointers.end()) {
        const AccessRemap::ArrayPointer array = inArray->second;
        remap.arrayPointers.emplace(element, array);
        return;
    }
    IRBuilder<> builder(element->getNextNode());
    Value* place = placeOf(remap, builder, base, base->getType());
    if (!place)
        return;
    std::vector<Value*> indices(element->idx_begin(), element->idx_end());
    Value* replacement =
        builder.CreateInBoundsGEP(element->getSourceElementType(), place, indices, "ttt");
    remap.defined.insert(replacement);
    element->replaceAllUsesWith(replacement);
    remap.erased.push_back(element);
    const _VarInfo& record = remap.state.plan().varInfos.find(base)->second;
    if (const uint64_t elements = privateArrayElements(base, record))
        remap.arrayPointers.emplace(replacement,
                                    AccessRemap::ArrayPointer{place, &record, elements});
}

// Checks the index of a load or store through a pointer into a private array before it runs: an
// access that would reach outside the array reads or writes the array's first element instead,
// and the micro-kernel reports where in the fault word, so that the array and its line are
// named and nothing beyond the array is touched.
void guardArrayAccess(AccessRemap& remap, Instruction* access, unsigned pointerOperand,
                      Type* accessed, bool write) {
    Value* address = access->getOperand(pointerOperand);
    const AccessRemap::ArrayPointer& array = remap.arrayPointers.at(address);
    const uint64_t bytes = access->getModule()->getDataLayout().getTypeStoreSize(accessed);
    Argument* faults = parameterNamed(remap.microKernel, "__local_sizes");
    if (faults == nullptr || bytes == 0 || bytes > array.record->size)
        return;
    const uint64_t site = remap.state.emission().arraySites.size();
    remap.state.emission().arraySites.push_back(
        {array.record->name, getCLinenoFromDbgMetadata(access), array.elements, write});
    IRBuilder<> builder(access);
    Type* const i64 = builder.getInt64Ty();
    Value* offset = builder.CreateSub(builder.CreatePtrToInt(address, i64),
                                      builder.CreatePtrToInt(array.place, i64));
    // Before the start the difference is negative, which compares as the largest.
    Value* outside = builder.CreateICmpUGT(offset, builder.getInt64(array.record->size - bytes));
    Value* fault = builder.CreateSelect(builder.CreateICmpSGE(offset, builder.getInt64(0)),
                                        builder.getInt32(static_cast<uint32_t>(2 * site + 2)),
                                        builder.getInt32(static_cast<uint32_t>(2 * site + 1)));
    IRBuilder<> reporting(SplitBlockAndInsertIfThen(outside, access, false));
    reporting.CreateStore(fault, reporting.CreateConstInBoundsGEP1_32(reporting.getInt32Ty(),
                                                                      faults, kArrayFaultWord));
    builder.SetInsertPoint(access);
    Value* first = builder.CreatePointerBitCastOrAddrSpaceCast(array.place, address->getType());
    access->setOperand(pointerOperand, builder.CreateSelect(outside, first, address));
}

// Every load and store through a pointer into a private array, checked.
void guardArrayAccesses(AccessRemap& remap) {
    std::vector<std::pair<Instruction*, unsigned>> accesses;
    for (BasicBlock& block : *remap.microKernel)
        for (Instruction& instruction : block) {
            const unsigned pointer = isa<StoreInst>(instruction) ? 1 : 0;
            if ((isa<LoadInst>(instruction) || isa<StoreInst>(instruction)) &&
                remap.arrayPointers.count(instruction.getOperand(pointer)) != 0)
                accesses.emplace_back(&instruction, pointer);
        }
    for (const auto& [access, pointer] : accesses) {
        if (auto* store = dyn_cast<StoreInst>(access))
            guardArrayAccess(remap, access, pointer, store->getValueOperand()->getType(), true);
        else
            guardArrayAccess(remap, access, pointer, access->getType(), false);
    }
}

// Where a pointer parameter of a called function points: the address and size in bytes of the
// kernel's private array passed to it, and the site its reads report (its writes report the next).
struct ArrayBounds {
    Value* address;
    Value* size;
    Value* site;
};

// Checks an access through `pointer` (operand `pointerOperand` of `access`) against `bounds`, as
// guardArrayAccess does in the kernel's own lines: outside the array it reaches the array's first
// element instead and reports the site in the fault word that `faults` points at.
void guardBoundedAccess(Instruction* access, unsigned pointerOperand, Type* accessed, bool write,
                        const ArrayBounds& bounds, Value* faults) {
    Value* pointer = access->getOperand(pointerOperand);
    const uint64_t bytes = access->getModule()->getDataLayout().getTypeStoreSize(accessed);
    if (bytes == 0)
        return;
    IRBuilder<> builder(access);
    Type* const i64 = builder.getInt64Ty();
    Value* offset = builder.CreateSub(builder.CreatePtrToInt(pointer, i64), bounds.address);
    Value* outside = builder.CreateOr(
        builder.CreateICmpSLT(offset, builder.getInt64(0)),
        builder.CreateICmpSGT(builder.CreateAdd(offset, builder.getInt64(bytes)), bounds.size));
    Value* site = write ? builder.CreateAdd(bounds.site, builder.getInt32(1)) : bounds.site;
    Value* twice = builder.CreateMul(site, builder.getInt32(2));
    Value* fault = builder.CreateSelect(builder.CreateICmpSGE(offset, builder.getInt64(0)),
                                        builder.CreateAdd(twice, builder.getInt32(2)),
                                        builder.CreateAdd(twice, builder.getInt32(1)));
    IRBuilder<> reporting(SplitBlockAndInsertIfThen(outside, access, false));
    reporting.CreateStore(fault, faults);
    builder.SetInsertPoint(access);
    Value* first = builder.CreateIntToPtr(bounds.address, pointer->getType());
    access->setOperand(pointerOperand, builder.CreateSelect(outside, first, pointer));
}

Function* checkedCallee(SplitterState& state, Function& callee, const std::vector<bool>& checked);

// A call of `callee` in place of `call`, with `bounds` for the arguments that have them and the
// fault word; the call itself when the callee's code is not the module's.
void callChecked(SplitterState& state, CallInst* call,
                 const std::vector<std::optional<ArrayBounds>>& bounds, Value* faults) {
    Function* callee = call->getCalledFunction();
    if (callee == nullptr || callee->isDeclaration() || callee->isVarArg() ||
        callee->arg_size() != call->arg_size())
        return;
    std::vector<bool> checked;
    for (const std::optional<ArrayBounds>& argument : bounds)
        checked.push_back(argument.has_value());
    Function* copy = checkedCallee(state, *callee, checked);
    std::vector<Value*> arguments(call->arg_begin(), call->arg_end());
    for (const std::optional<ArrayBounds>& argument : bounds)
        if (argument)
            arguments.insert(arguments.end(), {argument->address, argument->size, argument->site});
    arguments.push_back(faults);
    IRBuilder<> builder(call);
    CallInst* replacement = builder.CreateCall(copy, arguments);
    replacement->setCallingConv(call->getCallingConv());
    const AttributeList attributes = call->getAttributes();
    for (unsigned i = 0; i < call->arg_size(); ++i)
        for (const Attribute& attribute : attributes.getParamAttrs(i))
            replacement->addParamAttr(i, attribute);
    replacement->setDebugLoc(call->getDebugLoc());
    replacement->takeName(call);
    call->replaceAllUsesWith(replacement);
    call->eraseFromParent();
}

// True when `value` is a pointer computed from `base` alone (an element of it, or a cast).
bool stepsFrom(const Value* value, const Value* base) {
    if (const auto* element = dyn_cast<GetElementPtrInst>(value))
        return element->getPointerOperand() == base;
    if (const auto* cast = dyn_cast<CastInst>(value))
        return (isa<BitCastInst>(cast) || isa<AddrSpaceCastInst>(cast)) &&
               cast->getOperand(0) == base;
    return false;
}

// The copy of `callee` that checks the accesses through its parameters marked in `checked`, and
// passes the check on to the functions it hands their pointers to. After the callee's own
// parameters it takes an ArrayBounds for each checked one (address, size, site) and the pointer
// to the fault word.
Function* checkedCallee(SplitterState& state, Function& callee, const std::vector<bool>& checked) {
    const auto key = std::make_pair(&callee, checked);
    const auto known = state.emission().checkedCallees.find(key);
    if (known != state.emission().checkedCallees.end())
        return known->second;
    LLVMContext& context = callee.getContext();
    Type* const i64 = Type::getInt64Ty(context);
    Type* const i32 = Type::getInt32Ty(context);
    std::vector<Type*> types(callee.getFunctionType()->param_begin(),
                             callee.getFunctionType()->param_end());
    for (bool check : checked)
        if (check)
            types.insert(types.end(), {i64, i64, i32});
    types.push_back(PointerType::get(i32, ADDRESS_SPACE_GLOBAL));
    Function* copy =
        Function::Create(FunctionType::get(callee.getReturnType(), types, false),
                         callee.getLinkage(), callee.getName() + ".checked", callee.getParent());
    state.emission().checkedCallees[key] = copy;
    ValueToValueMapTy map;
    for (Argument& parameter : callee.args()) {
        copy->getArg(parameter.getArgNo())->setName(parameter.getName());
        map[&parameter] = copy->getArg(parameter.getArgNo());
    }
    SmallVector<ReturnInst*, 4> returns;
    CloneFunctionInto(copy, &callee, map, CloneFunctionChangeType::GlobalChanges, returns);
    copy->setCallingConv(callee.getCallingConv());

    // Unoptimised, the parameters go through variables of their own: in registers, the pointers
    // computed from them can be followed.
    std::vector<AllocaInst*> promotable;
    for (Instruction& instruction : copy->getEntryBlock())
        if (auto* variable = dyn_cast<AllocaInst>(&instruction))
            if (isAllocaPromotable(variable))
                promotable.push_back(variable);
    if (!promotable.empty()) {
        DominatorTree dominators(*copy);
        PromoteMemToReg(promotable, dominators);
    }

    std::map<const Value*, ArrayBounds> bounded;
    unsigned extra = callee.arg_size();
    for (unsigned i = 0; i < checked.size(); ++i) {
        if (!checked[i])
            continue;
        copy->getArg(extra)->setName(callee.getArg(i)->getName() + ".array");
        copy->getArg(extra + 1)->setName(callee.getArg(i)->getName() + ".bytes");
        copy->getArg(extra + 2)->setName(callee.getArg(i)->getName() + ".site");
        bounded[copy->getArg(i)] = {copy->getArg(extra), copy->getArg(extra + 1),
                                    copy->getArg(extra + 2)};
        extra += 3;
    }
    Value* faults = copy->getArg(extra);
    faults->setName("__array_fault");
    // Pointers computed from a checked one, a phi among them when every value it takes is one
    // (or steps from the phi itself, as a pointer moved along in a loop does).
    for (bool grew = true; grew;) {
        grew = false;
        for (BasicBlock& block : *copy)
            for (Instruction& instruction : block) {
                if (bounded.count(&instruction) != 0 || !instruction.getType()->isPointerTy() ||
                    instruction.getNumOperands() == 0)
                    continue;
                const ArrayBounds* from = nullptr;
                if (stepsFrom(&instruction, instruction.getOperand(0))) {
                    const auto found = bounded.find(instruction.getOperand(0));
                    from = found != bounded.end() ? &found->second : nullptr;
                } else if (auto* phi = dyn_cast<PHINode>(&instruction)) {
                    bool all = true;
                    for (Value* incoming : phi->incoming_values()) {
                        const auto found = bounded.find(incoming);
                        if (found != bounded.end() &&
                            (from == nullptr || from->address == found->second.address))
                            from = &found->second;
                        else if (!stepsFrom(incoming, phi))
                            all = false;
                    }
                    from = all ? from : nullptr;
                }
                if (from != nullptr) {
                    bounded[&instruction] = *from;
                    grew = true;
                }
            }
    }
    std::vector<Instruction*> accesses;
    std::vector<CallInst*> calls;
    for (BasicBlock& block : *copy)
        for (Instruction& instruction : block) {
            if (isa<LoadInst>(instruction) || isa<StoreInst>(instruction)) {
                const unsigned pointer = isa<StoreInst>(instruction) ? 1 : 0;
                if (bounded.count(instruction.getOperand(pointer)) != 0)
                    accesses.push_back(&instruction);
            } else if (auto* call = dyn_cast<CallInst>(&instruction)) {
                for (const Use& argument : call->args())
                    if (bounded.count(argument.get()) != 0 && !isa<IntrinsicInst>(call)) {
                        calls.push_back(call);
                        break;
                    }
            }
        }
    for (Instruction* access : accesses) {
        const unsigned pointer = isa<StoreInst>(access) ? 1 : 0;
        const ArrayBounds bounds = bounded.at(access->getOperand(pointer));
        if (auto* store = dyn_cast<StoreInst>(access))
            guardBoundedAccess(access, pointer, store->getValueOperand()->getType(), true, bounds,
                               faults);
        else
            guardBoundedAccess(access, pointer, access->getType(), false, bounds, faults);
    }
    for (CallInst* call : calls) {
        std::vector<std::optional<ArrayBounds>> bounds;
        for (const Use& argument : call->args()) {
            const auto found = bounded.find(argument.get());
            bounds.push_back(found != bounded.end() ? std::optional<ArrayBounds>(found->second)
                                                    : std::nullopt);
        }
        callChecked(state, call, bounds, faults);
    }
    return copy;
}

// A private array of the kernel passed to a function of the program is checked there as in the
// kernel's own lines: the call goes to the function's checked copy, with the array's place and
// size and two sites at the call's line (its reads, its writes).
void checkArrayArguments(AccessRemap& remap) {
    Argument* faultWords = parameterNamed(remap.microKernel, "__local_sizes");
    if (faultWords == nullptr)
        return;
    std::vector<CallInst*> calls;
    for (BasicBlock& block : *remap.microKernel)
        for (Instruction& instruction : block)
            if (auto* call = dyn_cast<CallInst>(&instruction)) {
                const Function* callee = call->getCalledFunction();
                if (callee == nullptr || callee->isDeclaration() || isa<IntrinsicInst>(call))
                    continue;
                for (const Use& argument : call->args())
                    if (remap.arrayPointers.count(argument.get()) != 0) {
                        calls.push_back(call);
                        break;
                    }
            }
    for (CallInst* call : calls) {
        IRBuilder<> builder(call);
        Value* faults =
            builder.CreateConstInBoundsGEP1_32(builder.getInt32Ty(), faultWords, kArrayFaultWord);
        std::vector<std::optional<ArrayBounds>> bounds;
        for (const Use& argument : call->args()) {
            const auto found = remap.arrayPointers.find(argument.get());
            if (found == remap.arrayPointers.end()) {
                bounds.push_back(std::nullopt);
                continue;
            }
            const AccessRemap::ArrayPointer& array = found->second;
            const uint64_t site = remap.state.emission().arraySites.size();
            const unsigned line = getCLinenoFromDbgMetadata(call);
            remap.state.emission().arraySites.push_back(
                {array.record->name, line, array.elements, false});
            remap.state.emission().arraySites.push_back(
                {array.record->name, line, array.elements, true});
            bounds.push_back(ArrayBounds{builder.CreatePtrToInt(array.place, builder.getInt64Ty()),
                                         builder.getInt64(array.record->size),
                                         builder.getInt32(static_cast<uint32_t>(site))});
        }
        callChecked(remap.state, call, bounds, faults);
    }
}

void remapPointerCast(AccessRemap& remap, CastInst* cast) {
    if (!isa<BitCastInst>(cast) && !isa<AddrSpaceCastInst>(cast))
        return;
    Value* base = cast->getOperand(0);
    auto inArray = remap.arrayPointers.find(base);
    if (inArray != remap.arrayPointers.end()) {
        const AccessRemap::ArrayPointer array = inArray->second;
        remap.arrayPointers.emplace(cast, array);
        return;
    }
    IRBuilder<> builder(cast->getNextNode());
    Value* place = placeOf(remap, builder, base, cast->getType());
    if (!place)
        return;
    cast->replaceAllUsesWith(place);
    remap.erased.push_back(cast);
}

// Variables passed to a call go by their places; any other argument must be a constant or a
// value the micro-kernel defines before the call (else the remap fails).
void remapCallArguments(AccessRemap& remap, CallInst* call) {
    for (unsigned i = 0; i < call->arg_size(); ++i) {
        Value* argument = call->getArgOperand(i);
        IRBuilder<> builder(call);
        if (Value* place = placeOf(remap, builder, argument, argument->getType())) {
            call->setArgOperand(i, place);
            continue;
        }
        if (!isa<Constant>(argument) && !remap.defined.count(argument))
            remap.reachable = false;
    }
}

// Phis and branches of copied blocks name the copies in place of the kernel's blocks.
void retargetCopiedBlocks(const SplitterState& state, Instruction* instruction) {
    if (auto* phi = dyn_cast<PHINode>(instruction)) {
        for (unsigned i = 0; i < phi->getNumIncomingValues(); ++i) {
            auto copy = state.emission().blockMap.find(phi->getIncomingBlock(i));
            if (copy != state.emission().blockMap.end())
                phi->setIncomingBlock(i, copy->second);
        }
        return;
    }
    if (auto* branch = dyn_cast<BranchInst>(instruction)) {
        for (unsigned i = 0; i < branch->getNumSuccessors(); ++i) {
            auto copy = state.emission().blockMap.find(branch->getSuccessor(i));
            if (copy != state.emission().blockMap.end())
                branch->setSuccessor(i, copy->second);
        }
    }
}

} // namespace

bool remapVarAccess(SplitterState& state, Function* microKernel, Value* itemIndex) {
    AccessRemap remap(state);
    remap.microKernel = microKernel;
    remap.itemIndex = itemIndex;
    remap.layout = {state.plan().privateSize, state.plan().localSize};
    for (Argument& argument : microKernel->args())
        remap.defined.insert(&argument);

    std::vector<Instruction*> walk;
    for (BasicBlock& block : *microKernel)
        for (Instruction& instruction : block)
            walk.push_back(&instruction);
    for (Instruction* instruction : walk) {
        remap.defined.insert(instruction);
        if (auto* load = dyn_cast<LoadInst>(instruction))
            remapLoad(remap, load);
        else if (auto* store = dyn_cast<StoreInst>(instruction))
            remapStore(remap, store);
        else if (auto* element = dyn_cast<GetElementPtrInst>(instruction))
            remapElementAddress(remap, element);
        else if (auto* cast = dyn_cast<CastInst>(instruction))
            remapPointerCast(remap, cast);
        else if (auto* call = dyn_cast<CallInst>(instruction))
            remapCallArguments(remap, call);
        else
            retargetCopiedBlocks(state, instruction);
    }
    for (Instruction* instruction : remap.erased)
        instruction->eraseFromParent();
    guardArrayAccesses(remap);
    checkArrayArguments(remap);

    // Code of another line that the copy still points into (a value computed by the kernel
    // outside this group) would leave the module broken: refuse such a group the same way.
    for (BasicBlock& block : *microKernel)
        for (Instruction& instruction : block)
            for (const Use& operand : instruction.operands())
                if (isForeign(operand.get(), microKernel))
                    remap.reachable = false;
    return remap.reachable;
}

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
