//===- FuncSplitterPass.cpp - Analysis of the kernel to split ------------===//

#include "debugger/FuncSplitterPass.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DataLayout.h>
#include <llvm/IR/DebugInfo.h>
#include <llvm/IR/DebugInfoMetadata.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/Metadata.h>
#include <llvm/IR/Module.h>

using namespace llvm;

namespace Zavik {
namespace OpenCL {
namespace Tools {

char FuncSplitterPass::ID = 0;
const char* const FuncSplitterPass::CONDITION_VAR_NAME = "__condition_value";

const char* const DEBUGGER_ARG_METADATA_NAMES[9] = {
    "private_srb",     "local_srb",     "global_srb",  "constant_srb",
    "work_item_id",    "local_work_id", "local_sizes", "local_work_group_size",
    "global_work_size"};

namespace {

const char* const kDbgDeclare = "llvm.dbg.declare";

// The kernel-argument metadata kinds a kernel function carries, in the order of the lists.
enum ArgList { kAddrSpace, kAccessQual, kType, kBaseType, kTypeQual, kName, kArgListCount };
const char* const kArgListKinds[kArgListCount] = {"kernel_arg_addr_space", "kernel_arg_access_qual",
                                                  "kernel_arg_type",       "kernel_arg_base_type",
                                                  "kernel_arg_type_qual",  "kernel_arg_name"};

bool isDbgDeclare(const Instruction& instruction) {
    const auto* call = dyn_cast<CallInst>(&instruction);
    const Function* callee = call ? call->getCalledFunction() : nullptr;
    return callee && callee->getName() == kDbgDeclare;
}

// Entry i of a metadata list, or an empty string when the list is shorter.
Metadata* entryOf(LLVMContext& context, const MDNode* list, unsigned i) {
    if (list && i < list->getNumOperands() && list->getOperand(i))
        return list->getOperand(i).get();
    return MDString::get(context, "");
}

std::string textOf(const Metadata* entry) {
    if (const auto* text = dyn_cast_or_null<MDString>(entry))
        return text->getString().str();
    return std::string();
}

uint64_t alignUp(uint64_t value, uint64_t alignment) {
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

} // namespace

bool isBufferType(const Type* type) {
    const auto* pointer = dyn_cast_or_null<PointerType>(type);
    return pointer && (pointer->getAddressSpace() == 1 || pointer->getAddressSpace() == 3);
}

bool isImageType(const Type* type) {
    const auto* pointer = dyn_cast_or_null<PointerType>(type);
    if (!pointer || pointer->isOpaque())
        return false;
    const auto* record = dyn_cast<StructType>(pointer->getNonOpaquePointerElementType());
    return record && record->hasName() && record->getName().startswith("opencl.image2d_t");
}

bool isSamplerType(const Type*) {
    return false;
}

FuncSplitterPass::FuncSplitterPass(const std::string& name, unsigned long type,
                                   DriverVersionType version)
    : ModulePass(ID), kernelName(name), deviceType(type), driverVersion(version), varInfos(64),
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

FuncSplitterPass::~FuncSplitterPass() {
    for (auto& entry : microFunctions)
        delete entry.second;
}

bool FuncSplitterPass::runOnModule(Module& m) {
    module = &m;
    Function* kernel = nullptr;
    if (kernelName.empty()) {
        if (!m.empty()) {
            kernel = &*m.begin();
            kernelName = kernel->getName().str();
        }
    } else {
        kernel = m.getFunction(kernelName);
    }
    initMetadata(kernel);
    if (kernel) {
        splitFunction(kernel);
        // A fault of the split would otherwise surface only when the runtime builds the program.
        if (errorCode == 0)
            verifySplitModule();
    }
    return true;
}

unsigned FuncSplitterPass::getCLinenoFromDbgMetadata(const Instruction* instruction) const {
    return Tools::getCLinenoFromDbgMetadata(instruction);
}

int FuncSplitterPass::instructionId(const Instruction* instruction) const {
    auto found = instructionIds.find(instruction);
    return found == instructionIds.end() ? -1 : found->second;
}

void FuncSplitterPass::initMetadata(Function* kernel) {
    // The kernel's argument metadata; a function without it is no kernel and gives nothing.
    if (!kernel || !kernel->getMetadata(kArgListKinds[kAddrSpace]))
        return;
    LLVMContext& context = kernel->getContext();
    const bool spirSpelling = driverVersion == DVT_CLPC || driverVersion == DVT_RAW;
    auto integer = [&](int value) {
        return ConstantAsMetadata::get(ConstantInt::get(Type::getInt32Ty(context), value));
    };
    auto text = [&](const char* value) { return MDString::get(context, value); };

    if (!spirSpelling)
        mdImageAccess.push_back(text("image_access_qualifier"));
    for (const char* name : DEBUGGER_ARG_METADATA_NAMES) {
        mdAddrSpaces.push_back(integer(3));
        mdTypes.push_back(text("int*"));
        mdBaseTypes.push_back(text("int*"));
        mdNames.push_back(text(name));
        if (spirSpelling) {
            mdAccessQuals.push_back(text("none"));
            mdTypeQuals.push_back(text(""));
        } else {
            mdAccessQuals.push_back(integer(3));
            mdTypeQuals.push_back(integer(0));
            mdImageAccess.push_back(integer(3));
        }
    }

    argCount = static_cast<int32_t>(kernel->arg_size());
    const MDNode* lists[kArgListCount];
    for (int i = 0; i < kArgListCount; ++i)
        lists[i] = kernel->getMetadata(kArgListKinds[i]);

    for (Argument& argument : kernel->args()) {
        const unsigned i = argument.getArgNo();
        Metadata* entries[kArgListCount];
        for (int list = 0; list < kArgListCount; ++list)
            entries[list] = entryOf(context, lists[list], i);
        // Without argument names in the metadata the IR name stands in.
        if (!lists[kName])
            entries[kName] = MDString::get(context, argument.getName());
        const std::string name = textOf(entries[kName]);
        const std::string typeText = textOf(entries[kType]);

        int32_t kind = ARG_KIND_OTHER;
        if (typeText == "sampler_t")
            kind = ARG_KIND_SAMPLER;
        else if (typeText == "image2d_t" || typeText == "image1d_t" || typeText == "image3d_t")
            kind = ARG_KIND_IMAGE;
        else if (isBufferType(argument.getType()))
            kind = ARG_KIND_BUFFER;

        _BufferInfo info;
        info.type = argument.getType();
        info.kind = kind;
        info.name = name;
        info.argNo = static_cast<int32_t>(i);
        argInfosByName.emplace(name, info); // an earlier argument of the same name keeps its record

        origAddrSpaces.push_back(entries[kAddrSpace]);
        origAccessQuals.push_back(entries[kAccessQual]);
        origTypes.push_back(entries[kType]);
        origBaseTypes.push_back(entries[kBaseType]);
        origTypeQuals.push_back(entries[kTypeQual]);
        origNames.push_back(entries[kName]);
        if (kind != ARG_KIND_OTHER) {
            mdAddrSpaces.push_back(entries[kAddrSpace]);
            mdAccessQuals.push_back(entries[kAccessQual]);
            mdTypes.push_back(entries[kType]);
            mdBaseTypes.push_back(entries[kBaseType]);
            mdTypeQuals.push_back(entries[kTypeQual]);
            mdNames.push_back(entries[kName]);
            if (driverVersion == DVT_MURV_ELF)
                mdImageAccess.push_back(entries[kAccessQual]);
        }
    }

    if (driverVersion == DVT_MURV_ELF) {
        mdArgInfo.push_back(text("cl_kernel_arg_info"));
        for (const auto* list : {&mdAddrSpaces, &mdAccessQuals, &mdTypes, &mdTypeQuals, &mdNames})
            mdArgInfo.push_back(MDNode::get(context, *list));
    }
}

int FuncSplitterPass::assignFuncId(Function* kernel) {
    int32_t counter = 0;
    for (BasicBlock& block : *kernel)
        for (Instruction& instruction : block)
            instructionIds[&instruction] = counter++;

    for (BasicBlock& block : *kernel) {
        for (Instruction& instruction : block) {
            auto* store = dyn_cast<StoreInst>(&instruction);
            if (!store || !store->getValueOperand()->hasName())
                continue;
            auto found = argInfosByName.find(store->getValueOperand()->getName().str());
            if (found == argInfosByName.end() || found->second.kind == ARG_KIND_OTHER)
                continue;
            // The slot is the local storage of the argument; a second store into it is no new slot.
            auto* slot = dyn_cast<AllocaInst>(store->getPointerOperand());
            if (!slot || slotInfos.count(slot))
                continue;
            _BufferInfo info;
            info.argIndex = static_cast<int32_t>(9 + slotCount);
            info.type = found->second.type;
            info.kind = found->second.kind;
            info.argNo = found->second.argNo;
            slotInfos[slot] = info;
            slotAllocas.push_back(slot);
            ++slotCount;
        }
    }
    return 0;
}

uint64_t* FuncSplitterPass::bufferSizeOf(uint64_t space) {
    switch (space) {
    case ADDRESS_SPACE_PRIVATE:
        return &privateSize;
    case ADDRESS_SPACE_GLOBAL:
        return &globalSize;
    case ADDRESS_SPACE_CONSTANT:
        return &constantSize;
    case ADDRESS_SPACE_LOCAL:
        return &localSize;
    default:
        return nullptr;
    }
}

int FuncSplitterPass::createDebuggerVar(std::string name, Type* type, const DataLayout& layout,
                                        _VarInfo& record) {
    const uint64_t size = layout.getTypeAllocSize(type).getFixedSize();
    const uint64_t space = type->isPointerTy() ? type->getPointerAddressSpace() : 0;
    uint64_t* bufferSize = bufferSizeOf(space);
    if (!bufferSize) {
        record = _VarInfo();
        return 0;
    }
    const uint64_t offset = static_cast<uint32_t>(*bufferSize);
    record = _VarInfo(size, offset, space, std::move(name), nullptr);
    *bufferSize = offset + size;
    return 0;
}

int FuncSplitterPass::fillVarInfo(Function* kernel) {
    const DataLayout layout(kernel->getParent());

    // Structs passed by value: their copies live in the private buffer.
    for (Argument& argument : kernel->args()) {
        Type* record = argument.getParamByValType();
        auto* structType = dyn_cast_or_null<StructType>(record);
        if (!structType || structType->isOpaque())
            continue;
        _VarInfo info;
        createDebuggerVar(argument.getName().str(), structType, layout, info);
        varInfos[&argument] = info;
        varOrder.push_back(&argument);
        structArgs.push_back(&argument);
    }

    for (BasicBlock& block : *kernel) {
        for (Instruction& instruction : block) {
            if (auto* alloca = dyn_cast<AllocaInst>(&instruction)) {
                if (slotInfos.count(alloca) || varInfos.count(alloca))
                    continue;
                Type* allocated = alloca->getAllocatedType();
                uint64_t size = layout.getTypeAllocSize(allocated).getFixedSize();
                if (auto* count = dyn_cast<ConstantInt>(alloca->getArraySize()))
                    size *= count->getZExtValue();
                const uint64_t alignment = alloca->getAlign().value();
                uint64_t space = allocated->isPointerTy() ? allocated->getPointerAddressSpace() : 0;
                // The global and constant buffers hold one place for all work items, while a
                // pointer variable differs from item to item (out + gid): it stays private.
                if (space == ADDRESS_SPACE_GLOBAL || space == ADDRESS_SPACE_CONSTANT)
                    space = ADDRESS_SPACE_PRIVATE;
                uint64_t* bufferSize = bufferSizeOf(space);
                _VarInfo info;
                if (bufferSize) {
                    const uint64_t offset = alignUp(*bufferSize, alignment);
                    info = _VarInfo(size, offset, space, alloca->getName().str(), nullptr);
                    *bufferSize = offset + size;
                } else {
                    info.llvmName = alloca->getName().str();
                    info.setDescription(nullptr);
                }
                varInfos[alloca] = info;
                varOrder.push_back(alloca);
                continue;
            }
            auto* declare = dyn_cast<DbgDeclareInst>(&instruction);
            if (!declare || !isDbgDeclare(instruction))
                continue;
            Value* storage = declare->getAddress();
            if (!storage)
                continue;
            if (isa<AllocaInst>(storage) && storage->getName().startswith("."))
                continue;
            if (slotInfos.count(storage))
                continue;
            auto record = varInfos.find(storage);
            if (record == varInfos.end())
                continue;
            record->second.setDescription(declare->getVariable());
        }
    }

    for (uint64_t* size : {&privateSize, &globalSize, &constantSize, &localSize})
        *size = alignUp(*size, 16);
    return 0;
}

int FuncSplitterPass::removeDbgInfo() {
    if (!module)
        return 0;
    std::vector<Instruction*> declarations;
    for (Function& function : *module)
        for (BasicBlock& block : function)
            for (Instruction& instruction : block)
                if (isDbgDeclare(instruction))
                    declarations.push_back(&instruction);
    for (Instruction* declaration : declarations)
        declaration->eraseFromParent();
    if (NamedMDNode* units = module->getNamedMetadata("llvm.dbg.cu"))
        module->eraseNamedMetadata(units);
    // Locations and subprograms that still name a compile unit no longer listed make the module
    // invalid, so the rest of the debug information goes too. The metadata nodes themselves live
    // on in the context, where the records still find them.
    StripDebugInfo(*module);
    return 0;
}

void FuncSplitterPass::injectConditionVar(Function* kernel) {
    if (!kernel || kernel->empty())
        return;
    BasicBlock& entry = kernel->getEntryBlock();
    IRBuilder<> builder(&entry, entry.begin());
    AllocaInst* condition = builder.CreateAlloca(builder.getInt32Ty(), nullptr, CONDITION_VAR_NAME);
    condition->setAlignment(Align(4));
    for (BasicBlock& block : *kernel) {
        auto* branch = dyn_cast<BranchInst>(block.getTerminator());
        if (!branch || !branch->isConditional())
            continue;
        builder.SetInsertPoint(branch);
        builder.SetCurrentDebugLocation(branch->getDebugLoc());
        Value* widened = builder.CreateZExt(branch->getCondition(), builder.getInt32Ty());
        StoreInst* store = builder.CreateStore(widened, condition);
        store->setAlignment(Align(4));
    }
}

std::list<_MicroFunctionInfo> FuncSplitterPass::getMicroFunctions() const {
    std::list<_MicroFunctionInfo> records;
    for (const auto& entry : microFunctions)
        records.push_back(*entry.second);
    return records;
}

std::vector<int> FuncSplitterPass::getMemoryObjectArgs() const {
    std::vector<int> args;
    for (const Value* slot : slotAllocas) {
        auto found = slotInfos.find(slot);
        if (found != slotInfos.end())
            args.push_back(found->second.argNo);
    }
    return args;
}

std::list<_VarInfo> FuncSplitterPass::getVarsInfo() const {
    std::list<_VarInfo> records;
    for (const Value* storage : varOrder) {
        auto found = varInfos.find(storage);
        if (found == varInfos.end())
            continue;
        const _VarInfo& info = found->second;
        if (info.name.empty() || info.name == CONDITION_VAR_NAME || info.name[0] == '.')
            continue;
        records.push_back(info);
    }
    return records;
}

int FuncSplitterPass::getLastError(std::string& text) const {
    text = errorText;
    return errorCode;
}

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
