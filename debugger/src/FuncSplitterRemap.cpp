//===- FuncSplitterRemap.cpp - Variable accesses of a micro-kernel -------===//

#include "debugger/FuncSplitterPass.h"

#include "StateBufferAddress.h"

#include <set>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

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

} // namespace

int FuncSplitterPass::remapVarAccess(Function* microKernel, Value* itemIndex) {
    int status = 0;
    std::set<const Value*> defined;
    for (Argument& argument : microKernel->args())
        defined.insert(&argument);
    std::vector<Instruction*> erased;
    const StateBufferLayout layout{privateSize, localSize};

    // The state-buffer place of a variable, as a pointer of `type`; null for no variable.
    auto placeOf = [&](IRBuilder<>& builder, const Value* variable, Type* type) -> Value* {
        auto record = varInfos.find(variable);
        if (record == varInfos.end())
            return nullptr;
        const std::string name = variable->getName().str();
        Value* address =
            stateBufferAddress(builder, microKernel, itemIndex, layout, record->second.addressSpace,
                               record->second.offset, name);
        if (!address)
            return nullptr;
        Value* cast = castStateBufferAddress(builder, address, type, name);
        defined.insert(address);
        defined.insert(cast);
        return cast;
    };

    std::vector<Instruction*> walk;
    for (BasicBlock& block : *microKernel)
        for (Instruction& instruction : block)
            walk.push_back(&instruction);

    for (Instruction* instruction : walk) {
        defined.insert(instruction);
        if (auto* load = dyn_cast<LoadInst>(instruction)) {
            Value* address = load->getPointerOperand();
            if (isSamplerAccess(load)) {
                IRBuilder<> builder(load);
                const std::string name = address->getName().str();
                auto known = emitNames.find(name);
                const uint32_t value = known == emitNames.end() ? 0 : known->second;
                AllocaInst* holder =
                    builder.CreateAlloca(builder.getInt32Ty(), nullptr, name + "_sampler");
                StoreInst* store = builder.CreateStore(builder.getInt32(value), holder);
                LoadInst* reload =
                    builder.CreateLoad(builder.getInt32Ty(), holder, name + "_sampler");
                store->setMetadata(LLVMContext::MD_tbaa, load->getMetadata(LLVMContext::MD_tbaa));
                reload->setMetadata(LLVMContext::MD_tbaa, load->getMetadata(LLVMContext::MD_tbaa));
                defined.insert({holder, store, reload});
                Value* replacement = reload;
                if (load->getType() != reload->getType())
                    replacement = builder.CreateZExtOrTrunc(reload, load->getType());
                defined.insert(replacement);
                load->replaceAllUsesWith(replacement);
                erased.push_back(load);
                continue;
            }
            auto slot = slotInfos.find(address);
            if (slot != slotInfos.end() && slot->second.localSlot) {
                IRBuilder<> builder(load->getNextNode());
                LoadInst* reload = builder.CreateLoad(load->getType(), slot->second.localSlot);
                defined.insert(reload);
                load->replaceAllUsesWith(reload);
                erased.push_back(load);
                continue;
            }
            IRBuilder<> builder(load->getNextNode());
            if (Value* place = placeOf(builder, address, address->getType())) {
                LoadInst* reload =
                    builder.CreateLoad(load->getType(), place, address->getName() + "__load_srb");
                reload->setAlignment(load->getAlign());
                defined.insert(reload);
                load->replaceAllUsesWith(reload);
                erased.push_back(load);
            }
            continue;
        }
        if (auto* store = dyn_cast<StoreInst>(instruction)) {
            Value* address = store->getPointerOperand();
            Value* value = store->getValueOperand();
            IRBuilder<> builder(store);
            Value* newAddress = placeOf(builder, address, address->getType());
            Value* newValue = placeOf(builder, value, value->getType());
            if (!newAddress && !newValue)
                continue;
            builder.SetInsertPoint(store->getNextNode());
            StoreInst* replacement =
                builder.CreateStore(newValue ? newValue : value, newAddress ? newAddress : address);
            replacement->setAlignment(store->getAlign());
            replacement->setVolatile(store->isVolatile());
            if (isSamplerAccess(store)) {
                replacement->setMetadata(LLVMContext::MD_tbaa,
                                         store->getMetadata(LLVMContext::MD_tbaa));
                if (auto* constant = dyn_cast<ConstantInt>(value))
                    emitNames.emplace(address->getName().str(),
                                      static_cast<uint32_t>(constant->getZExtValue()));
            }
            defined.insert(replacement);
            erased.push_back(store);
            continue;
        }
        if (auto* element = dyn_cast<GetElementPtrInst>(instruction)) {
            Value* base = element->getPointerOperand();
            IRBuilder<> builder(element->getNextNode());
            Value* place = placeOf(builder, base, base->getType());
            if (!place)
                continue;
            std::vector<Value*> indices(element->idx_begin(), element->idx_end());
            Value* replacement =
                builder.CreateInBoundsGEP(element->getSourceElementType(), place, indices, "ttt");
            defined.insert(replacement);
            element->replaceAllUsesWith(replacement);
            erased.push_back(element);
            continue;
        }
        if (auto* cast = dyn_cast<CastInst>(instruction)) {
            if (!isa<BitCastInst>(cast) && !isa<AddrSpaceCastInst>(cast))
                continue;
            Value* base = cast->getOperand(0);
            IRBuilder<> builder(cast->getNextNode());
            Value* place = placeOf(builder, base, cast->getType());
            if (!place)
                continue;
            cast->replaceAllUsesWith(place);
            erased.push_back(cast);
            continue;
        }
        if (auto* call = dyn_cast<CallInst>(instruction)) {
            for (unsigned i = 0; i < call->arg_size(); ++i) {
                Value* argument = call->getArgOperand(i);
                IRBuilder<> builder(call);
                if (Value* place = placeOf(builder, argument, argument->getType())) {
                    call->setArgOperand(i, place);
                    continue;
                }
                if (!isa<Constant>(argument) && !defined.count(argument))
                    status = -11;
            }
            continue;
        }
        if (auto* phi = dyn_cast<PHINode>(instruction)) {
            for (unsigned i = 0; i < phi->getNumIncomingValues(); ++i) {
                auto copy = blockMap.find(phi->getIncomingBlock(i));
                if (copy != blockMap.end())
                    phi->setIncomingBlock(i, copy->second);
            }
            continue;
        }
        if (auto* branch = dyn_cast<BranchInst>(instruction)) {
            for (unsigned i = 0; i < branch->getNumSuccessors(); ++i) {
                auto copy = blockMap.find(branch->getSuccessor(i));
                if (copy != blockMap.end())
                    branch->setSuccessor(i, copy->second);
            }
        }
    }
    for (Instruction* instruction : erased)
        instruction->eraseFromParent();

    // Code of another line that the copy still points into (a value computed by the kernel
    // outside this group) would leave the module broken: refuse such a group the same way.
    for (BasicBlock& block : *microKernel)
        for (Instruction& instruction : block)
            for (const Use& operand : instruction.operands())
                if (isForeign(operand.get(), microKernel))
                    status = -11;
    return status;
}

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
