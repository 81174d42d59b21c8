//===- FuncSplitterPass.cpp - The pass and the analysis of the kernel ----===//

#include "debugger/FuncSplitterPass.h"

#include "common/KitError.h"
#include "engine/KernelArgTypes.h"

#include <array>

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

// Drives the split of one OpenCL kernel into micro-kernels that keep their variables in state
// buffers. runOnModule picks the kernel, readArguments collects its argument metadata,
// assignFuncId numbers its instructions and finds the slots of its memory arguments, and
// fillVarInfo gives the other variables their buffer places. All of them write into the shared
// SplitPlan, and each relies on what the earlier ones left there, so their order matters.
// cutKernel then works from the finished plan. A KitError raised on the way is kept for
// getLastError.
char FuncSplitterPass::ID = 0;

// readArguments puts these nine names ahead of the kernel's own arguments, in this order, and
// assignFuncId therefore numbers slots from 9. Adding or removing a name shifts both.
const char* const DEBUGGER_ARG_METADATA_NAMES[9] = {
    "private_srb",     "local_srb",     "global_srb",  "constant_srb",
    "work_item_id",    "local_work_id", "local_sizes", "local_work_group_size",
    "global_work_size"};

namespace {

// The kernel-argument metadata kinds a kernel function carries, in the order of the lists.
enum ArgList { kAddrSpace, kAccessQual, kType, kBaseType, kTypeQual, kName, kArgListCount };
// Indexed by ArgList, so the strings must stay in the order of that enum.
const char* const kArgListKinds[kArgListCount] = {"kernel_arg_addr_space", "kernel_arg_access_qual",
                                                  "kernel_arg_type",       "kernel_arg_base_type",
                                                  "kernel_arg_type_qual",  "kernel_arg_name"};

// Entry i of a metadata list, or an empty string when the list is shorter.
Metadata* entryOf(LLVMContext& context, const MDNode* list, unsigned i) {
    // Operands of a metadata node may themselves be null, hence the third test.
    if (list && i < list->getNumOperands() && list->getOperand(i))
        return list->getOperand(i).get();
    // A placeholder rather than null keeps the parallel lists equally long, so one index means the
    // same argument in each of them.
    return MDString::get(context, "");
}

std::string textOf(const Metadata* entry) {
    // Only string entries have text; an integer entry, such as an address space, gives an empty
    // string.
    if (const auto* text = dyn_cast_or_null<MDString>(entry))
        return text->getString().str();
    return std::string();
}

uint64_t alignUp(uint64_t value, uint64_t alignment) {
    // With value 13 and alignment 8 this is (13 + 7) / 8 * 8 = 16, and 16 stays 16. The test for 0
    // and 1 also avoids dividing by zero.
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

// The running size of the state buffer of a memory space; null for any other space.
uint64_t* bufferSizeOf(SplitPlan& plan, uint64_t space) {
    // The pointer leads into the plan itself: a caller places a variable by writing the new end of
    // the buffer through it.
    switch (space) {
    case ADDRESS_SPACE_PRIVATE:
        return &plan.privateSize;
    case ADDRESS_SPACE_GLOBAL:
        return &plan.globalSize;
    case ADDRESS_SPACE_CONSTANT:
        return &plan.constantSize;
    case ADDRESS_SPACE_LOCAL:
        return &plan.localSize;
    default:
        return nullptr;
    }
}

// True for the storage of an inlined function that no declaration names (its return value): it
// is used, where its users have a location, by inlined code only.
bool onlyInlinedCodeUses(const AllocaInst& alloca) {
    // Stays false when no user has a location, so such storage is not taken for inlined code.
    bool used = false;
    for (const User* user : alloca.users()) {
        const auto* instruction = dyn_cast<Instruction>(user);
        if (!instruction || !instruction->getDebugLoc())
            continue;
        // One located use outside inlined code settles the answer.
        if (!instruction->getDebugLoc().getInlinedAt())
            return false;
        used = true;
    }
    return used;
}

} // namespace

bool isBufferType(const Type* type) {
    // A null type or a non-pointer gives false, as does a pointer into an address space other than
    // 1 and 3.
    const auto* pointer = dyn_cast_or_null<PointerType>(type);
    return pointer && (pointer->getAddressSpace() == 1 || pointer->getAddressSpace() == 3);
}

int32_t argumentKindOf(const std::string& typeText, const Type* type) {
    // The type text is asked before the IR type, because an image can also be a pointer into
    // address space 1 and would then count as a buffer.
    switch (ShapeOfArgument(typeText, false).kind) {
    case ArgumentKind::Sampler:
        return ARG_KIND_SAMPLER;
    case ArgumentKind::Image:
        return ARG_KIND_IMAGE;
    default:
        return isBufferType(type) ? ARG_KIND_BUFFER : ARG_KIND_OTHER;
    }
}

bool isImageType(const Type* type) {
    const auto* pointer = dyn_cast_or_null<PointerType>(type);
    // An opaque pointer has no element type to ask for, so it must be turned away before the call
    // below.
    if (!pointer || pointer->isOpaque())
        return false;
    const auto* record = dyn_cast<StructType>(pointer->getNonOpaquePointerElementType());
    return record && record->hasName() && record->getName().startswith("opencl.image2d_t");
}

bool isSamplerType(const Type*) {
    return false;
}

FuncSplitterPass::FuncSplitterPass(const std::string& kernelName, unsigned long deviceType,
                                   DriverVersionType driverVersion)
    : ModulePass(ID), m_state(kernelName, deviceType, driverVersion) {}

FuncSplitterPass::~FuncSplitterPass() = default;

// Reports the module as changed whatever happened. After a refusal only the error is recorded;
// steps already carried out are not undone.
bool FuncSplitterPass::runOnModule(Module& m) {
    SplitTarget& target = m_state.m_target;
    SplitPlan& plan = m_state.m_plan;
    target.module = &m;
    Function* kernel = nullptr;
    // Without a requested name the module's first function is taken, and its name is stored in the
    // target so that later steps see a named kernel.
    if (target.kernelName.empty()) {
        if (!m.empty()) {
            kernel = &*m.begin();
            target.kernelName = kernel->getName().str();
        }
    } else {
        kernel = m.getFunction(target.kernelName);
        // A function of that name that is no kernel (a helper) is no kernel to split either.
        if (kernel != nullptr && kernel->getCallingConv() != CallingConv::SPIR_KERNEL &&
            !kernel->getMetadata(kArgListKinds[kAddrSpace]))
            kernel = nullptr;
    }
    // Safe to call with a null kernel, which yields a record without arguments.
    plan.arguments = readArguments(kernel, target.driverVersion);
    if (kernel) {
        m_errorCode = 0;
        m_errorText.clear();
        try {
            prepareKernel(target, kernel);
            // Must precede fillVarInfo, which skips the allocas found here; otherwise an
            // argument's slot would also get a place in a state buffer.
            assignFuncId(plan, kernel);
            fillVarInfo(plan, kernel);
            cutKernel(m_state, kernel);
            // A fault of the split would otherwise surface only when the runtime builds the
            // program.
            verifySplitModule(m_state);
        } catch (const KitError& refusal) {
            // Only KitError ends here; other exceptions leave the pass.
            m_errorCode = refusal.status();
            m_errorText = refusal.text();
        }
    }
    return true;
}

int FuncSplitterPass::getLastError(std::string& text) const {
    text = m_errorText;
    return m_errorCode;
}

unsigned FuncSplitterPass::getCLinenoFromDbgMetadata(const Instruction* instruction) const {
    return Tools::getCLinenoFromDbgMetadata(instruction);
}

// Builds two families of lists. The orig* lists hold one entry per kernel argument; the md* lists
// hold the nine debugger arguments and then only buffers, images and samplers. For a global
// pointer, a plain int and a local pointer, orig* has 3 entries and md* has 9 + 2 = 11.
SplitArguments readArguments(Function* kernel, DriverVersionType driverVersion) {
    SplitArguments arguments;
    // The kernel's argument metadata; a function without it is no kernel and gives nothing.
    if (!kernel || !kernel->getMetadata(kArgListKinds[kAddrSpace]))
        return arguments;
    LLVMContext& context = kernel->getContext();
    // Chooses the form of the debugger's qualifiers: strings for these two drivers, integers for
    // the others, which also get an mdImageAccess list headed by a label.
    const bool spirSpelling = driverVersion == DVT_CLPC || driverVersion == DVT_RAW;
    auto integer = [&](int value) {
        return ConstantAsMetadata::get(ConstantInt::get(Type::getInt32Ty(context), value));
    };
    auto text = [&](const char* value) { return MDString::get(context, value); };

    if (!spirSpelling)
        arguments.mdImageAccess.push_back(text("image_access_qualifier"));
    for (const char* name : DEBUGGER_ARG_METADATA_NAMES) {
        arguments.mdAddrSpaces.push_back(integer(3));
        arguments.mdTypes.push_back(text("int*"));
        arguments.mdBaseTypes.push_back(text("int*"));
        arguments.mdNames.push_back(text(name));
        if (spirSpelling) {
            arguments.mdAccessQuals.push_back(text("none"));
            arguments.mdTypeQuals.push_back(text(""));
        } else {
            arguments.mdAccessQuals.push_back(integer(3));
            arguments.mdTypeQuals.push_back(integer(0));
            arguments.mdImageAccess.push_back(integer(3));
        }
    }

    arguments.argCount = static_cast<int32_t>(kernel->arg_size());
    // A kind the kernel lacks leaves a null list here, which entryOf turns into empty strings.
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

        const int32_t kind = argumentKindOf(typeText, argument.getType());

        _BufferInfo info;
        info.type = argument.getType();
        info.kind = kind;
        info.name = name;
        info.argNo = static_cast<int32_t>(i);
        // An earlier argument of the same name keeps its record.
        arguments.argInfosByName.emplace(name, info);

        // The argument's entries go to the orig* lists, and for a memory object to the md* lists.
        auto append = [&entries](std::array<SmallVectorImpl<Metadata*>*, kArgListCount> targets) {
            for (int list = 0; list < kArgListCount; ++list)
                targets[list]->push_back(entries[list]);
        };
        // Targets are listed in ArgList order, because append pairs them with the entries by
        // position.
        append({&arguments.origAddrSpaces, &arguments.origAccessQuals, &arguments.origTypes,
                &arguments.origBaseTypes, &arguments.origTypeQuals, &arguments.origNames});
        if (kind != ARG_KIND_OTHER) {
            append({&arguments.mdAddrSpaces, &arguments.mdAccessQuals, &arguments.mdTypes,
                    &arguments.mdBaseTypes, &arguments.mdTypeQuals, &arguments.mdNames});
            if (driverVersion == DVT_MURV_ELF)
                arguments.mdImageAccess.push_back(entries[kAccessQual]);
        }
    }

    // Comes after the loop because each node takes the operands its list holds at this moment;
    // later additions to a list would not reach it.
    if (driverVersion == DVT_MURV_ELF) {
        arguments.mdArgInfo.push_back(text("cl_kernel_arg_info"));
        for (const auto* list : {&arguments.mdAddrSpaces, &arguments.mdAccessQuals,
                                 &arguments.mdTypes, &arguments.mdTypeQuals, &arguments.mdNames})
            arguments.mdArgInfo.push_back(MDNode::get(context, *list));
    }
    return arguments;
}

// Numbers instructions from 0 in block order. Instructions inserted into the kernel afterwards
// have no id.
void assignFuncId(SplitPlan& plan, Function* kernel) {
    int32_t counter = 0;
    for (BasicBlock& block : *kernel)
        for (Instruction& instruction : block)
            plan.instructionIds[&instruction] = counter++;

    for (BasicBlock& block : *kernel) {
        for (Instruction& instruction : block) {
            auto* store = dyn_cast<StoreInst>(&instruction);
            if (!store || !store->getValueOperand()->hasName())
                continue;
            // The map is keyed by metadata name but searched by IR name, so an argument is found
            // only where the two agree.
            auto found =
                plan.arguments.argInfosByName.find(store->getValueOperand()->getName().str());
            if (found == plan.arguments.argInfosByName.end() ||
                found->second.kind == ARG_KIND_OTHER)
                continue;
            // The slot is the local storage of the argument; a second store into it is no new slot.
            auto* slot = dyn_cast<AllocaInst>(store->getPointerOperand());
            if (!slot || plan.slotInfos.count(slot))
                continue;
            _BufferInfo info;
            // The first slot gets 9, the second 10. This follows the order of the stores, not of
            // the arguments; argNo keeps the argument's own position.
            info.argIndex = static_cast<int32_t>(9 + plan.slotCount);
            info.type = found->second.type;
            info.kind = found->second.kind;
            info.argNo = found->second.argNo;
            plan.slotInfos[slot] = info;
            plan.slotAllocas.push_back(slot);
            ++plan.slotCount;
        }
    }
}

// Appends a variable to the buffer of its space: at a size of 24, a 12-byte struct gets offset 24
// and the size becomes 36. A space without a buffer gives an empty record and moves nothing.
void createDebuggerVar(SplitPlan& plan, std::string name, Type* type, const DataLayout& layout,
                       _VarInfo& record) {
    const uint64_t size = layout.getTypeAllocSize(type).getFixedSize();
    const uint64_t space = type->isPointerTy() ? type->getPointerAddressSpace() : 0;
    uint64_t* bufferSize = bufferSizeOf(plan, space);
    if (!bufferSize) {
        record = _VarInfo();
        return;
    }
    const uint64_t offset = static_cast<uint32_t>(*bufferSize);
    record = _VarInfo(size, offset, space, std::move(name), nullptr);
    *bufferSize = offset + size;
}

// Needs the slots from assignFuncId, and the debug declarations still in place, so it has to run
// before removeDbgInfo.
void fillVarInfo(SplitPlan& plan, Function* kernel) {
    const DataLayout layout(kernel->getParent());

    // Structs passed by value: their copies live in the private buffer.
    for (Argument& argument : kernel->args()) {
        Type* record = argument.getParamByValType();
        auto* structType = dyn_cast_or_null<StructType>(record);
        // An opaque struct has no size to reserve.
        if (!structType || structType->isOpaque())
            continue;
        _VarInfo info;
        createDebuggerVar(plan, argument.getName().str(), structType, layout, info);
        plan.varInfos[&argument] = info;
        plan.varOrder.push_back(&argument);
        plan.structArgs.push_back(&argument);
    }

    for (BasicBlock& block : *kernel) {
        for (Instruction& instruction : block) {
            if (auto* alloca = dyn_cast<AllocaInst>(&instruction)) {
                if (plan.slotInfos.count(alloca) || plan.varInfos.count(alloca))
                    continue;
                Type* allocated = alloca->getAllocatedType();
                uint64_t size = layout.getTypeAllocSize(allocated).getFixedSize();
                // An alloca of four 4-byte integers by count takes 4 * 4 = 16 bytes.
                if (auto* count = dyn_cast<ConstantInt>(alloca->getArraySize()))
                    size *= count->getZExtValue();
                const uint64_t alignment = alloca->getAlign().value();
                // For a pointer variable this is the space it points into, not the one it is
                // stored in.
                uint64_t space = allocated->isPointerTy() ? allocated->getPointerAddressSpace() : 0;
                // The global and constant buffers hold one place for all work items, while a
                // pointer variable differs from item to item (out + gid): it stays private.
                if (space == ADDRESS_SPACE_GLOBAL || space == ADDRESS_SPACE_CONSTANT)
                    space = ADDRESS_SPACE_PRIVATE;
                uint64_t* bufferSize = bufferSizeOf(plan, space);
                _VarInfo info;
                if (bufferSize) {
                    // With 20 bytes in use and alignment 8, the variable starts at 24; if it takes
                    // 8 bytes, the buffer then ends at 32.
                    const uint64_t offset = alignUp(*bufferSize, alignment);
                    info = _VarInfo(size, offset, space, alloca->getName().str(), nullptr);
                    *bufferSize = offset + size;
                } else {
                    info.llvmName = alloca->getName().str();
                    info.setDescription(nullptr);
                }
                info.inlined = onlyInlinedCodeUses(*alloca);
                plan.varInfos[alloca] = info;
                plan.varOrder.push_back(alloca);
                continue;
            }
            auto* declare = dyn_cast<DbgDeclareInst>(&instruction);
            if (!declare || !isDbgDeclareCall(instruction))
                continue;
            // The address is null once the declared storage has been deleted.
            Value* storage = declare->getAddress();
            if (!storage)
                continue;
            if (isa<AllocaInst>(storage) && storage->getName().startswith("."))
                continue;
            if (plan.slotInfos.count(storage))
                continue;
            // Finds only storage already recorded, so an alloca must come before its declaration
            // in the walk.
            auto record = plan.varInfos.find(storage);
            if (record == plan.varInfos.end())
                continue;
            // The variable belongs to the inlined function, so the record is marked and gets no
            // description from it.
            if (declare->getDebugLoc().getInlinedAt()) {
                record->second.inlined = true;
                continue;
            }
            record->second.setDescription(declare->getVariable());
        }
    }

    // Private and local buffers hold one slice per work item, at size * item index. Rounding 20 up
    // to 32 starts item 1 at 32, which keeps alignments up to 16 valid in every slice.
    for (uint64_t* size :
         {&plan.privateSize, &plan.globalSize, &plan.constantSize, &plan.localSize})
        *size = alignUp(*size, 16);
}

void removeDbgInfo(Module* module) {
    if (!module)
        return;
    // Collected first, since erasing an instruction during the walk would invalidate the iterator.
    std::vector<Instruction*> declarations;
    for (Function& function : *module)
        for (BasicBlock& block : function)
            for (Instruction& instruction : block)
                if (isDbgDeclareCall(instruction))
                    declarations.push_back(&instruction);
    for (Instruction* declaration : declarations)
        declaration->eraseFromParent();
    if (NamedMDNode* units = module->getNamedMetadata("llvm.dbg.cu"))
        module->eraseNamedMetadata(units);
    // Locations and subprograms that still name a compile unit no longer listed make the module
    // invalid, so the rest of the debug information goes too. The metadata nodes themselves live
    // on in the context, where the records still find them.
    StripDebugInfo(*module);
}

// Makes branch decisions readable as a variable: each conditional branch stores its condition, as
// 1 or 0, just before it is taken. fillVarInfo gives the variable a place only if this has run
// first.
void injectConditionVar(Function* kernel) {
    if (!kernel || kernel->empty())
        return;
    BasicBlock& entry = kernel->getEntryBlock();
    // At the top of the entry block the alloca dominates every store added below.
    IRBuilder<> builder(&entry, entry.begin());
    AllocaInst* condition = builder.CreateAlloca(builder.getInt32Ty(), nullptr, kConditionVarName);
    condition->setAlignment(Align(4));
    for (BasicBlock& block : *kernel) {
        auto* branch = dyn_cast<BranchInst>(block.getTerminator());
        if (!branch || !branch->isConditional())
            continue;
        builder.SetInsertPoint(branch);
        // The added instructions take the branch's location and so count to its source line.
        builder.SetCurrentDebugLocation(branch->getDebugLoc());
        Value* widened = builder.CreateZExt(branch->getCondition(), builder.getInt32Ty());
        StoreInst* store = builder.CreateStore(widened, condition);
        store->setAlignment(Align(4));
    }
}

} // namespace Tools
} // namespace OpenCL
} // namespace Zavik
