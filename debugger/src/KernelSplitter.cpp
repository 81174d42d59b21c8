//===- KernelSplitter.cpp - The kernel splitting driver ------------------===//

#include "debugger/KernelSplitter.h"

#include "debugger/DbgInfoCompletePass.h"
#include "debugger/FuncSplitterPass.h"
#include "debugger/SplitterRecords.h"
#include "debugger/TypeInfo.h"

#include <llvm/Analysis/TargetTransformInfo.h>
#include <llvm/Analysis/ValueTracking.h>
#include <llvm/IR/DebugInfo.h>
#include <llvm/IR/DebugInfoMetadata.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Transforms/Utils/BasicBlockUtils.h>
#include <llvm/Transforms/Utils/Cloning.h>
#include <llvm/Transforms/Utils/Local.h>
#include <llvm/Transforms/Utils/PromoteMemToReg.h>

#include <map>
#include <optional>
#include <vector>

using namespace llvm;

namespace Zavik::OpenCL::Tools {

namespace {

uint64_t identity(const void* node) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(node));
}

MicroFunctionInfo publicRecord(const _MicroFunctionInfo& record) {
    MicroFunctionInfo info;
    info.id = record.id;
    info.kernelName = record.function != nullptr ? record.function->getName().str() : std::string();
    info.reservedText = record.reservedText;
    info.line = record.line;
    info.scope = identity(record.scope);
    info.isConditional = record.isConditional;
    info.isSwitch = record.isSwitch;
    info.isReturn = record.isReturn;
    info.isBarrier = record.isBarrier;
    info.reservedFlag = record.reservedFlag;
    info.followsSameLineJump = record.followsSameLineJump;
    info.nextIdTrue = record.nextIdTrue;
    info.nextIdFalse = record.nextIdFalse;
    return info;
}

// A mangled built-in name split into its name and the mangled parameters after it.
struct MangledName {
    std::string name;
    std::string parameters;
};

std::optional<MangledName> demangledName(StringRef mangled) {
    if (!mangled.consume_front("_Z"))
        return std::nullopt;
    size_t length = 0;
    if (mangled.consumeInteger(10, length) || length == 0 || length > mangled.size())
        return std::nullopt;
    return MangledName{mangled.take_front(length).str(), mangled.drop_front(length).str()};
}

// The name under which the runtime defines the built-in declared as `mangled`, when the front end
// of the debug build spells it otherwise: the 32-bit atomics of the first OpenCL versions
// (atom_add) are the atomic_* built-ins, and the half-precision math built-ins (half_cos) take
// the native ones. Empty for every other name.
std::string runtimeSpelling(StringRef mangled) {
    const std::optional<MangledName> parts = demangledName(mangled);
    if (!parts)
        return std::string();
    std::string name;
    const StringRef original(parts->name);
    const StringRef parameters(parts->parameters);
    // Pointers to volatile int or unsigned int in global (1) or local (3) memory; the 64-bit
    // atom_* are the runtime's own.
    const bool int32Atomic = parameters.startswith("PU3AS1Vi") ||
                             parameters.startswith("PU3AS1Vj") ||
                             parameters.startswith("PU3AS3Vi") || parameters.startswith("PU3AS3Vj");
    if (original.startswith("atom_") && int32Atomic)
        name = "atomic_" + original.drop_front(5).str();
    else if (original.startswith("half_"))
        name = "native_" + original.drop_front(5).str();
    else
        return std::string();
    return "_Z" + std::to_string(name.size()) + name + parts->parameters;
}

bool isMemoryFence(StringRef name) {
    return name == "_Z9mem_fencej" || name == "_Z14read_mem_fencej" ||
           name == "_Z15write_mem_fencej";
}

// The runtime builds the debug program from its module alone, so everything it calls must be
// something the runtime defines: built-ins the front end declares under another spelling are
// called by the runtime's, and the memory fences become fence instructions.
void useRuntimeSpellings(Module& module) {
    std::vector<Function*> declarations;
    for (Function& function : module)
        if (function.isDeclaration() && !function.isIntrinsic() && !function.use_empty())
            declarations.push_back(&function);
    for (Function* function : declarations) {
        if (isMemoryFence(function->getName())) {
            std::vector<CallInst*> calls;
            for (User* user : function->users())
                if (auto* call = dyn_cast<CallInst>(user))
                    calls.push_back(call);
            for (CallInst* call : calls) {
                IRBuilder<> builder(call);
                builder.CreateFence(AtomicOrdering::SequentiallyConsistent);
                call->eraseFromParent();
            }
            if (function->use_empty())
                function->eraseFromParent();
            continue;
        }
        const std::string spelling = runtimeSpelling(function->getName());
        if (spelling.empty())
            continue;
        if (Function* existing = module.getFunction(spelling)) {
            if (existing->getFunctionType() != function->getFunctionType())
                continue;
            function->replaceAllUsesWith(existing);
            function->eraseFromParent();
        } else {
            function->setName(spelling);
        }
    }
}

// The metadata list `kind` of `prolog` with `extra` appended.
MDNode* listWith(const Function& prolog, const char* kind, ArrayRef<Metadata*> extra) {
    SmallVector<Metadata*, 16> entries;
    if (const MDNode* list = prolog.getMetadata(kind))
        entries.append(list->op_begin(), list->op_end());
    entries.append(extra.begin(), extra.end());
    return MDNode::get(prolog.getContext(), entries);
}

const char* const kArgumentLists[6] = {"kernel_arg_addr_space", "kernel_arg_access_qual",
                                       "kernel_arg_type",       "kernel_arg_base_type",
                                       "kernel_arg_type_qual",  "kernel_arg_name"};

// The parameters of the kernel that runs every micro-kernel (`kernel`, or the prolog's own while
// it is not made yet) that a call of `micro` passes; empty when they do not fit its parameters.
std::vector<Value*> callArguments(const Function& prolog, Function& kernel, const Function& micro,
                                  const std::vector<int>& slotArgs) {
    const unsigned kernelParams = prolog.arg_size() - kMicroKernelsDebuggerParams;
    std::vector<unsigned> positions;
    if (&micro == &prolog) {
        for (unsigned i = 0; i < prolog.arg_size(); ++i)
            positions.push_back(i);
    } else {
        for (unsigned i = 0; i < kMicroKernelsDebuggerParams; ++i)
            positions.push_back(kernelParams + i);
        for (int arg : slotArgs) {
            if (arg < 0 || static_cast<unsigned>(arg) >= kernelParams)
                return {};
            positions.push_back(static_cast<unsigned>(arg));
        }
    }
    if (positions.size() != micro.arg_size())
        return {};
    std::vector<Value*> arguments;
    for (unsigned i = 0; i < positions.size(); ++i) {
        Argument* argument = kernel.getArg(positions[i]);
        if (argument->getType() != micro.getArg(i)->getType())
            return {};
        arguments.push_back(argument);
    }
    return arguments;
}

// True for a call of the launch's built-ins that the micro-kernels start with: they read the
// launch and change nothing.
bool isLaunchQuery(const Instruction& instruction) {
    const auto* call = dyn_cast<CallInst>(&instruction);
    const Function* callee = call != nullptr ? call->getCalledFunction() : nullptr;
    if (callee == nullptr || !callee->isDeclaration())
        return false;
    const StringRef name = callee->getName();
    return name == "_Z13get_global_idj" || name == "_Z15get_global_sizej" ||
           name == "get_global_id" || name == "get_global_size";
}

// True when `instruction` of a branch of the kernel's switch computes what every micro-kernel
// computes before its line's code (the work item's indices, its state's place, its next id),
// from the kernel's parameters alone: it may run before the switch as well. Only the stores of
// the branch's own allocas come before it.
bool isFrameValue(const Instruction& instruction, const BasicBlock& entry) {
    for (const Use& operand : instruction.operands()) {
        const auto* defined = dyn_cast<Instruction>(operand.get());
        if (defined != nullptr && defined->getParent() != &entry)
            return false;
        if (defined != nullptr && isa<AllocaInst>(defined))
            return false;
    }
    if (const auto* load = dyn_cast<LoadInst>(&instruction))
        return load->isSimple() && load->getPointerAddressSpace() != 0;
    return isLaunchQuery(instruction) ||
           ((isa<BinaryOperator>(instruction) || isa<CastInst>(instruction) ||
             isa<CmpInst>(instruction) || isa<ExtractElementInst>(instruction) ||
             isa<InsertElementInst>(instruction) || isa<GetElementPtrInst>(instruction) ||
             isa<SelectInst>(instruction)) &&
            !instruction.mayHaveSideEffects());
}

// Takes the body of the void function `call` calls, which nothing else calls, into the caller in
// place of the call, its start in the call's own block; false, changing nothing, for any other
// call. What inlining does, without the copy: the kernel for them all calls each micro-kernel once.
bool moveCalleeInto(CallInst& call) {
    Function* callee = call.getCalledFunction();
    if (callee == nullptr || callee->isDeclaration() || callee->isVarArg() ||
        !callee->hasOneUse() || !callee->getReturnType()->isVoidTy() ||
        callee->arg_size() != call.arg_size())
        return false;
    Function& caller = *call.getFunction();
    BasicBlock* before = call.getParent();
    BasicBlock* after = before->splitBasicBlock(call.getIterator(), "after.call");
    IRBuilder<> atCall(before->getTerminator());
    IRBuilder<> atStart(&*caller.getEntryBlock().getFirstInsertionPt());
    for (Argument& parameter : callee->args()) {
        Value* value = call.getArgOperand(parameter.getArgNo());
        // A struct taken by value is the callee's own copy.
        if (Type* copied = parameter.getParamByValType()) {
            AllocaInst* copy = atStart.CreateAlloca(copied);
            copy->setAlignment(parameter.getParamAlign().valueOrOne());
            atCall.CreateMemCpy(copy, copy->getAlign(), value, parameter.getParamAlign(),
                                caller.getParent()->getDataLayout().getTypeAllocSize(copied));
            value = copy;
        }
        parameter.replaceAllUsesWith(value);
    }
    BasicBlock* start = &callee->getEntryBlock();
    for (auto it = start->begin(); it != start->end();) {
        Instruction& instruction = *it++;
        if (isa<AllocaInst>(instruction))
            instruction.moveBefore(&*atStart.GetInsertPoint());
    }
    for (BasicBlock& block : *callee)
        if (auto* done = dyn_cast<ReturnInst>(block.getTerminator())) {
            BranchInst::Create(after, done);
            done->eraseFromParent();
        }
    caller.getBasicBlockList().splice(after->getIterator(), callee->getBasicBlockList());
    before->getTerminator()->setSuccessor(0, start);
    call.eraseFromParent();
    MergeBlockIntoPredecessor(start);
    return true;
}

// Every micro-kernel begins by computing the same values from the launch and the debugger's
// parameters. Inlined into the kernel for them all, that start is computed once before the
// switch instead of once in each of its branches, so that the runtime compiles the kernel in
// time proportional to the kernel's own code rather than to its lines times that start.
void computeFramesOnce(Function& kernel, const std::vector<CallInst*>& calls) {
    std::vector<BasicBlock*> branches;
    for (CallInst* call : calls) {
        BasicBlock* branch = call->getParent();
        if (moveCalleeInto(*call))
            branches.push_back(branch);
    }
    BasicBlock& entry = kernel.getEntryBlock();
    Instruction* choice = entry.getTerminator();
    for (BasicBlock* branch : branches) {
        for (auto it = branch->begin(); it != branch->end();) {
            Instruction& instruction = *it++;
            if (instruction.isTerminator())
                break;
            const auto* store = dyn_cast<StoreInst>(&instruction);
            if (store != nullptr && isa<AllocaInst>(store->getPointerOperand()))
                continue;
            if (!isFrameValue(instruction, entry))
                break;
            instruction.moveBefore(choice);
        }
    }
    // A micro-kernel that ends in a condition waits for its whole group before the line's code,
    // so that the group's next-id slot ends up holding the branch its items took; nothing reads
    // that slot back (the host follows each work item's own next id), and in the kernel for them
    // all such a barrier makes the runtime keep every value of every branch per work item across
    // it, which multiplies the time it takes to compile the kernel.
    for (BasicBlock& block : kernel) {
        auto* call = dyn_cast<CallInst>(&block.front());
        const Function* callee = call != nullptr ? call->getCalledFunction() : nullptr;
        if (callee != nullptr && block.getName().startswith("check.WI.ID") &&
            (callee->getName() == "_Z7barrierj" || callee->getName() == "barrier"))
            call->eraseFromParent();
    }

    // The same value computed again is the one computed first.
    std::map<std::pair<unsigned, const Value*>, std::vector<Instruction*>> computed;
    for (auto it = entry.begin(); it != entry.end();) {
        Instruction& instruction = *it++;
        if (instruction.isTerminator() || isa<AllocaInst>(instruction))
            continue;
        const Value* first = instruction.getNumOperands() > 0 ? instruction.getOperand(0) : nullptr;
        std::vector<Instruction*>& same = computed[{instruction.getOpcode(), first}];
        Instruction* earlier = nullptr;
        for (Instruction* candidate : same)
            if (candidate->isIdenticalTo(&instruction))
                earlier = candidate;
        if (earlier == nullptr) {
            same.push_back(&instruction);
            continue;
        }
        instruction.replaceAllUsesWith(earlier);
        instruction.eraseFromParent();
    }
}

// Each micro-kernel begins by asking whether the work item's next id is its own; in the kernel for
// them all that is whether the item's next id is the one the launch names, asked once before the
// choice of micro-kernel (the items of a launch that are elsewhere skip it) instead of in every
// one of them.
void checkItemOnce(Function& kernel, const Argument& itemIds, Argument& selector) {
    BasicBlock& entry = kernel.getEntryBlock();
    auto* choice = dyn_cast<SwitchInst>(entry.getTerminator());
    if (choice == nullptr)
        return;
    LoadInst* itemId = nullptr;
    for (Instruction& instruction : entry)
        if (auto* load = dyn_cast<LoadInst>(&instruction))
            if (getUnderlyingObject(load->getPointerOperand()) == &itemIds)
                itemId = load;
    if (itemId == nullptr)
        return;
    std::vector<ICmpInst*> checks;
    for (User* user : itemId->users())
        if (auto* check = dyn_cast<ICmpInst>(user))
            if (check->getPredicate() == ICmpInst::ICMP_EQ &&
                isa<ConstantInt>(check->getOperand(1)))
                checks.push_back(check);
    for (ICmpInst* check : checks) {
        check->replaceAllUsesWith(ConstantInt::getTrue(kernel.getContext()));
        check->eraseFromParent();
    }
    BasicBlock* choosing = SplitBlock(&entry, choice);
    IRBuilder<> builder(entry.getTerminator());
    builder.CreateCondBr(builder.CreateICmpEQ(itemId, &selector), choosing,
                         choice->getDefaultDest());
    entry.getTerminator()->eraseFromParent();
}

bool isGlobalIdCall(const Instruction& instruction) {
    const auto* call = dyn_cast<CallInst>(&instruction);
    const Function* callee = call != nullptr ? call->getCalledFunction() : nullptr;
    return callee != nullptr &&
           (callee->getName() == "_Z13get_global_idj" || callee->getName() == "get_global_id");
}

// True when `function`, or a function of the file it calls, reads a global id. `known` keeps the
// answers; the file has no recursion (the split refuses it).
bool readsGlobalId(const Function& function, std::map<const Function*, bool>& known) {
    const auto found = known.find(&function);
    if (found != known.end())
        return found->second;
    known[&function] = false;
    bool reads = false;
    for (const BasicBlock& block : function)
        for (const Instruction& instruction : block) {
            if (isGlobalIdCall(instruction))
                reads = true;
            const auto* call = dyn_cast<CallInst>(&instruction);
            const Function* callee = call != nullptr ? call->getCalledFunction() : nullptr;
            if (!reads && callee != nullptr && !callee->isDeclaration())
                reads = readsGlobalId(*callee, known);
        }
    known[&function] = reads;
    return reads;
}

// The global id of dimension `dimension` among the three of `ids`, as a value of `type`; 0 beyond
// the third, as the built-in answers.
Value* idOfDimension(IRBuilder<>& builder, Value* dimension, Value* const ids[3], Type* type) {
    if (const auto* known = dyn_cast<ConstantInt>(dimension)) {
        const uint64_t d = known->getZExtValue();
        return d < 3 ? builder.CreateZExtOrTrunc(ids[d], type) : ConstantInt::get(type, 0);
    }
    Value* id = ConstantInt::get(type, 0);
    for (unsigned d = 3; d-- > 0;) {
        Value* isIt = builder.CreateICmpEQ(dimension, ConstantInt::get(dimension->getType(), d));
        id = builder.CreateSelect(isIt, builder.CreateZExtOrTrunc(ids[d], type), id);
    }
    return id;
}

// The global-id built-ins `function` calls itself, and its calls of functions of the file that
// read one.
struct GlobalIdUses {
    std::vector<CallInst*> reads;
    std::vector<CallInst*> calls;
};

GlobalIdUses globalIdUses(Function& function, std::map<const Function*, bool>& known) {
    GlobalIdUses uses;
    for (BasicBlock& block : function)
        for (Instruction& instruction : block) {
            auto* call = dyn_cast<CallInst>(&instruction);
            const Function* callee = call != nullptr ? call->getCalledFunction() : nullptr;
            if (isGlobalIdCall(instruction))
                uses.reads.push_back(call);
            else if (callee != nullptr && !callee->isDeclaration() && readsGlobalId(*callee, known))
                uses.calls.push_back(call);
        }
    return uses;
}

// Functions of the file that read a global id, each with a copy that takes the three ids.
struct GlobalIdCopies {
    std::map<const Function*, bool> reading;
    std::map<const Function*, Function*> copies;
};

void passGlobalIds(const GlobalIdUses& uses, Value* const ids[3], GlobalIdCopies& copies);

// The copy of `function` that takes the work item's three global ids after its own parameters
// and reads them in place of the built-in.
Function* withGlobalIds(Function& function, GlobalIdCopies& copies) {
    const auto known = copies.copies.find(&function);
    if (known != copies.copies.end())
        return known->second;
    Type* const i64 = Type::getInt64Ty(function.getContext());
    std::vector<Type*> types(function.getFunctionType()->param_begin(),
                             function.getFunctionType()->param_end());
    types.insert(types.end(), {i64, i64, i64});
    Function* copy =
        Function::Create(FunctionType::get(function.getReturnType(), types, false),
                         function.getLinkage(), function.getName() + ".ids", function.getParent());
    copies.copies[&function] = copy;
    ValueToValueMapTy map;
    for (Argument& parameter : function.args()) {
        copy->getArg(parameter.getArgNo())->setName(parameter.getName());
        map[&parameter] = copy->getArg(parameter.getArgNo());
    }
    SmallVector<ReturnInst*, 4> returns;
    CloneFunctionInto(copy, &function, map, CloneFunctionChangeType::LocalChangesOnly, returns);
    copy->setCallingConv(function.getCallingConv());
    const unsigned first = function.arg_size();
    Value* const ids[3] = {copy->getArg(first), copy->getArg(first + 1), copy->getArg(first + 2)};
    passGlobalIds(globalIdUses(*copy, copies.reading), ids, copies);
    return copy;
}

// The global ids `uses` reads become `ids`, and the functions it calls that read one are called
// with them.
void passGlobalIds(const GlobalIdUses& uses, Value* const ids[3], GlobalIdCopies& copies) {
    for (CallInst* read : uses.reads) {
        IRBuilder<> at(read);
        read->replaceAllUsesWith(idOfDimension(at, read->getArgOperand(0), ids, read->getType()));
        read->eraseFromParent();
    }
    for (CallInst* call : uses.calls) {
        Function* copy = withGlobalIds(*call->getCalledFunction(), copies);
        std::vector<Value*> arguments(call->arg_begin(), call->arg_end());
        arguments.insert(arguments.end(), ids, ids + 3);
        IRBuilder<> at(call);
        CallInst* replacement = at.CreateCall(copy, arguments);
        replacement->setCallingConv(call->getCallingConv());
        for (unsigned i = 0; i < call->arg_size(); ++i)
            for (const Attribute& attribute : call->getAttributes().getParamAttrs(i))
                replacement->addParamAttr(i, attribute);
        replacement->takeName(call);
        call->replaceAllUsesWith(replacement);
        call->eraseFromParent();
    }
}

// Every launch of the kernel for them all has work groups of one work item, each of which runs
// the chosen micro-kernel for a block of the range's work items, one after the other: the first
// at the place the next to last parameter gives plus the block's place, the block as large as the
// last parameter says (one work item for the step of a work item, a whole work group for a
// group's). The runtime compiles a kernel once for each work-group size and each kind of global
// offset it is launched with, and compiles it fastest for groups of one: one compilation serves
// every step and continue of the session. Every global id the kernel reads is the work item's of
// the block that runs, and so is every one that a function of the file it calls reads: such a
// function takes the ids from the kernel (withGlobalIds) and stays one function, compiled once
// however many lines call it.
void launchOverItems(Function& kernel, Argument& origin, Argument& extent) {
    GlobalIdCopies copies;
    const GlobalIdUses uses = globalIdUses(kernel, copies.reading);
    const std::vector<CallInst*>& reads = uses.reads;
    LLVMContext& context = kernel.getContext();
    Module& module = *kernel.getParent();
    Type* const i64 = Type::getInt64Ty(context);
    FunctionCallee globalId = reads.empty() ? module.getOrInsertFunction("_Z13get_global_idj", i64,
                                                                         Type::getInt32Ty(context))
                                            : FunctionCallee(reads.front()->getCalledFunction());

    BasicBlock* body = &kernel.getEntryBlock();
    std::vector<ReturnInst*> returns;
    for (BasicBlock& block : kernel)
        if (auto* done = dyn_cast<ReturnInst>(block.getTerminator()))
            returns.push_back(done);
    BasicBlock* launch = BasicBlock::Create(context, "launch", &kernel, body);
    BasicBlock* next = BasicBlock::Create(context, "item", &kernel, body);
    BasicBlock* place = BasicBlock::Create(context, "item.place", &kernel, body);
    BasicBlock* after = BasicBlock::Create(context, "item.done", &kernel);
    BasicBlock* end = BasicBlock::Create(context, "launch.done", &kernel);

    IRBuilder<> builder(launch);
    Value* firsts[3];
    Value* sizes[3];
    for (unsigned d = 0; d < 3; ++d) {
        Value* block = builder.CreateZExtOrTrunc(
            builder.CreateCall(globalId, {builder.getInt32(d)}), i64, ".block");
        sizes[d] = builder.CreateZExt(builder.CreateExtractElement(&extent, d), i64, ".extent");
        Value* start = builder.CreateZExt(builder.CreateExtractElement(&origin, d), i64, ".origin");
        firsts[d] = builder.CreateAdd(start, builder.CreateMul(block, sizes[d]), ".first");
    }
    Value* count = builder.CreateMul(builder.CreateMul(sizes[0], sizes[1]), sizes[2], ".items");
    builder.CreateBr(next);
    // The kernel's own variables stay where the runtime expects them, at the start.
    for (auto it = body->begin(); it != body->end();) {
        Instruction& instruction = *it++;
        if (isa<AllocaInst>(instruction))
            instruction.moveBefore(launch->getTerminator());
    }

    builder.SetInsertPoint(next);
    PHINode* item = builder.CreatePHI(i64, 2, ".item");
    item->addIncoming(builder.getInt64(0), launch);
    builder.CreateCondBr(builder.CreateICmpULT(item, count), place, end);
    // Only a block of at least one work item gets here: no size is 0.
    builder.SetInsertPoint(place);
    Value* row = builder.CreateUDiv(item, sizes[0]);
    Value* const within[3] = {builder.CreateURem(item, sizes[0]), builder.CreateURem(row, sizes[1]),
                              builder.CreateUDiv(row, sizes[1])};
    Value* ids[3];
    for (unsigned d = 0; d < 3; ++d)
        ids[d] = builder.CreateAdd(firsts[d], within[d], ".globalID");
    builder.CreateBr(body);
    builder.SetInsertPoint(after);
    item->addIncoming(builder.CreateAdd(item, builder.getInt64(1)), after);
    builder.CreateBr(next);
    ReturnInst::Create(context, end);

    for (ReturnInst* done : returns) {
        BranchInst::Create(after, done);
        done->eraseFromParent();
    }
    passGlobalIds(uses, ids, copies);
}

// Every line's code keeps the memory objects it uses in variables of its own; in the kernel for
// them all those are one value each, kept in registers rather than compiled as memory line after
// line.
void keepValuesInRegisters(Function& kernel) {
    std::vector<AllocaInst*> promotable;
    for (Instruction& instruction : kernel.getEntryBlock())
        if (auto* variable = dyn_cast<AllocaInst>(&instruction))
            if (isAllocaPromotable(variable))
                promotable.push_back(variable);
    if (!promotable.empty()) {
        DominatorTree dominators(kernel);
        PromoteMemToReg(promotable, dominators);
    }
}

// The variables' places in the state buffers are global memory that each line's code reaches
// through a cast to the private space the variables were declared in. Where a place is only read,
// written or indexed, the access goes to the global memory itself: the runtime compiles every
// such cast by its slowest means, and the kernel for them all has one in almost every line.
void accessStateBuffersDirectly(Function& kernel) {
    std::vector<AddrSpaceCastInst*> casts;
    for (BasicBlock& block : kernel)
        for (Instruction& instruction : block)
            if (auto* cast = dyn_cast<AddrSpaceCastInst>(&instruction))
                casts.push_back(cast);
    while (!casts.empty()) {
        AddrSpaceCastInst* cast = casts.back();
        casts.pop_back();
        if (cast->getDestAddressSpace() != 0)
            continue;
        Value* direct = cast->getPointerOperand();
        for (Use& use : make_early_inc_range(cast->uses())) {
            auto* user = dyn_cast<Instruction>(use.getUser());
            if (isa<LoadInst>(user) || (isa<StoreInst>(user) && use.getOperandNo() == 1)) {
                use.set(direct);
                continue;
            }
            auto* element = dyn_cast<GetElementPtrInst>(user);
            if (element == nullptr || use.getOperandNo() != 0)
                continue;
            IRBuilder<> builder(element);
            const std::vector<Value*> indices(element->idx_begin(), element->idx_end());
            Value* inGlobal =
                element->isInBounds()
                    ? builder.CreateInBoundsGEP(element->getSourceElementType(), direct, indices)
                    : builder.CreateGEP(element->getSourceElementType(), direct, indices);
            auto* again = cast_or_null<AddrSpaceCastInst>(
                builder.CreateAddrSpaceCast(inGlobal, element->getType()));
            if (again == nullptr)
                continue;
            again->takeName(element);
            element->replaceAllUsesWith(again);
            element->eraseFromParent();
            casts.push_back(again);
        }
        if (cast->use_empty())
            cast->eraseFromParent();
    }
}

// The runtime compiles the kernel without optimising it (the debug build asks so), and its time
// grows with the kernel's blocks: each line's code leaves a handful that only jump. Their jumps
// are followed here once. The stores into the group's next-id slot (`groupIds`) go first, which
// nothing reads back (the host follows each work item's own next id) and which take two blocks
// of every line.
void simplifyBlocks(Function& kernel, const Argument& groupIds) {
    std::vector<StoreInst*> unread;
    for (BasicBlock& block : kernel)
        for (Instruction& instruction : block)
            if (auto* store = dyn_cast<StoreInst>(&instruction))
                if (getUnderlyingObject(store->getPointerOperand()) == &groupIds)
                    unread.push_back(store);
    for (StoreInst* store : unread)
        store->eraseFromParent();
    const TargetTransformInfo costs(kernel.getParent()->getDataLayout());
    bool changed = true;
    while (changed) {
        changed = removeUnreachableBlocks(kernel);
        for (auto it = kernel.begin(); it != kernel.end();) {
            BasicBlock& block = *it++;
            changed = simplifyCFG(&block, costs) || changed;
        }
    }
}

// The prolog among the micro-kernels, when they can be made functions of one kernel: null when
// the prolog has no argument metadata, a micro-kernel's parameters do not fit, or the module lists
// its kernels by name.
Function* prologForMicroKernelsKernel(Module& module, const std::list<_MicroFunctionInfo>& records,
                                      const std::vector<int>& slotArgs) {
    Function* prolog = nullptr;
    for (const _MicroFunctionInfo& record : records)
        if (record.id == 0)
            prolog = record.function;
    if (prolog == nullptr || prolog->arg_size() < kMicroKernelsDebuggerParams ||
        module.getNamedMetadata("opencl.kernels"))
        return nullptr;
    for (const char* kind : kArgumentLists)
        if (!prolog->getMetadata(kind))
            return nullptr;
    for (const _MicroFunctionInfo& record : records)
        if (record.function == nullptr ||
            callArguments(*prolog, *prolog, *record.function, slotArgs).empty())
            return nullptr;
    return prolog;
}

// The kernel of the micro-kernels, without a body: the prolog's parameters, then the id of the
// micro-kernel to run, the launch's origin and the size of the block each of its work items
// runs, with the argument metadata of them all.
Function* declareMicroKernelsKernel(Module& module, Function& prolog) {
    LLVMContext& context = module.getContext();
    std::vector<Type*> types(prolog.getFunctionType()->param_begin(),
                             prolog.getFunctionType()->param_end());
    types.push_back(Type::getInt32Ty(context));
    types.push_back(FixedVectorType::get(Type::getInt32Ty(context), 4));
    types.push_back(FixedVectorType::get(Type::getInt32Ty(context), 4));
    Function* kernel = Function::Create(FunctionType::get(Type::getVoidTy(context), types, false),
                                        GlobalValue::ExternalLinkage, kMicroKernelsKernel, module);
    kernel->copyAttributesFrom(&prolog);
    for (unsigned i = 0; i < prolog.arg_size(); ++i)
        kernel->getArg(i)->setName(prolog.getArg(i)->getName());
    Argument* selector = kernel->getArg(prolog.arg_size());
    selector->setName("__micro_kernel_id");
    Argument* origin = kernel->getArg(prolog.arg_size() + 1);
    origin->setName("__launch_origin");
    Argument* extent = kernel->getArg(prolog.arg_size() + 2);
    extent->setName("__launch_extent");
    Metadata* const privateSpace =
        ConstantAsMetadata::get(ConstantInt::get(Type::getInt32Ty(context), 0));
    Metadata* const none = MDString::get(context, "none");
    Metadata* const noQualifier = MDString::get(context, "");
    Metadata* const intType = MDString::get(context, "int");
    Metadata* const int4Type = MDString::get(context, "int4");
    const std::vector<Metadata*> extra[6] = {{privateSpace, privateSpace, privateSpace},
                                             {none, none, none},
                                             {intType, int4Type, int4Type},
                                             {intType, int4Type, int4Type},
                                             {noQualifier, noQualifier, noQualifier},
                                             {MDString::get(context, selector->getName()),
                                              MDString::get(context, origin->getName()),
                                              MDString::get(context, extent->getName())}};
    for (unsigned i = 0; i < 6; ++i)
        kernel->setMetadata(kArgumentLists[i], listWith(prolog, kArgumentLists[i], extra[i]));
    return kernel;
}

// The kernel's body: a call of the micro-kernel its id names, each once; the calls made.
std::vector<CallInst*> callMicroKernels(Function& kernel, Function& prolog,
                                        const std::list<_MicroFunctionInfo>& records,
                                        const std::vector<int>& slotArgs) {
    LLVMContext& context = kernel.getContext();
    Argument* selector = kernel.getArg(prolog.arg_size());
    BasicBlock* entry = BasicBlock::Create(context, "entry", &kernel);
    BasicBlock* done = BasicBlock::Create(context, "done", &kernel);
    ReturnInst::Create(context, done);
    IRBuilder<> builder(entry);
    SwitchInst* choice = builder.CreateSwitch(selector, done);
    std::vector<CallInst*> calls;
    for (const _MicroFunctionInfo& record : records) {
        Function* micro = record.function;
        ConstantInt* id = builder.getInt32(record.id);
        if (choice->findCaseValue(id) != choice->case_default())
            continue;
        BasicBlock* run = BasicBlock::Create(context, micro->getName(), &kernel, done);
        builder.SetInsertPoint(run);
        CallInst* call = builder.CreateCall(micro, callArguments(prolog, kernel, *micro, slotArgs));
        builder.CreateBr(done);
        choice->addCase(id, run);
        // A struct the prolog takes by value is passed as the kernel received it.
        for (unsigned i = 0; i < micro->arg_size(); ++i)
            for (const Attribute& attribute : micro->getAttributes().getParamAttrs(i))
                call->addParamAttr(i, attribute);
        calls.push_back(call);
    }
    return calls;
}

// Makes the micro-kernels functions of one kernel that runs the one its parameter after the
// debugger's names (the two after it place the launch, see launchOverItems): the prolog takes the
// kernel's parameters and the debugger's, a line micro-kernel the debugger's and the kernel's
// memory objects behind its slots (`slotArgs`, in parameter order). Nothing changes when the prolog
// has no argument metadata, a micro-kernel's parameters do not fit, or the module lists its kernels
// by name.
void addMicroKernelsKernel(Module& module, const std::list<_MicroFunctionInfo>& records,
                           const std::vector<int>& slotArgs) {
    Function* prolog = prologForMicroKernelsKernel(module, records, slotArgs);
    if (prolog == nullptr)
        return;
    Function* kernel = declareMicroKernelsKernel(module, *prolog);
    const std::vector<CallInst*> calls = callMicroKernels(*kernel, *prolog, records, slotArgs);
    // They are functions of that kernel now, no kernels of their own.
    for (const _MicroFunctionInfo& record : records) {
        Function* micro = record.function;
        micro->setLinkage(GlobalValue::InternalLinkage);
        micro->setCallingConv(CallingConv::SPIR_FUNC);
        for (const char* kind : kArgumentLists)
            micro->setMetadata(kind, nullptr);
        for (User* user : micro->users())
            if (auto* call = dyn_cast<CallInst>(user))
                call->setCallingConv(CallingConv::SPIR_FUNC);
    }
    computeFramesOnce(*kernel, calls);
    // The next-id buffer is the fifth of the debugger's parameters.
    const unsigned debuggerParams = prolog->arg_size() - kMicroKernelsDebuggerParams;
    checkItemOnce(*kernel, *kernel->getArg(debuggerParams + 4),
                  *kernel->getArg(prolog->arg_size()));
    // Inlined, they are left without a caller: the runtime need not compile them again.
    for (const _MicroFunctionInfo& record : records)
        if (record.function->use_empty())
            record.function->deleteBody();
    launchOverItems(*kernel, *kernel->getArg(prolog->arg_size() + 1),
                    *kernel->getArg(prolog->arg_size() + 2));
    accessStateBuffersDirectly(*kernel);
    keepValuesInRegisters(*kernel);
    // The group-id buffer is the sixth of the debugger's parameters.
    simplifyBlocks(*kernel, *kernel->getArg(debuggerParams + 5));
}

// With the kernel for them all made, the program needs nothing else: the file's kernels and
// the functions only they called would be built by the runtime at every session start.
void dropUnusedCode(Module& module) {
    if (module.getFunction(kMicroKernelsKernel) == nullptr)
        return;
    bool dropped = true;
    while (dropped) {
        dropped = false;
        for (Function& function : make_early_inc_range(module)) {
            if (function.getName() == kMicroKernelsKernel || !function.use_empty())
                continue;
            function.eraseFromParent();
            dropped = true;
        }
    }
}

// The ids a micro-kernel can hand its work item on to: the constants it stores into the item's
// next-id slot, whatever its branches and copied blocks.
std::vector<int64_t> nextIdsOf(const Function& micro) {
    const Argument* itemIds = nullptr;
    for (const Argument& parameter : micro.args())
        if (parameter.getName() == "__work_item_ids")
            itemIds = &parameter;
    std::vector<int64_t> ids;
    for (const BasicBlock& block : micro)
        for (const Instruction& instruction : block)
            if (const auto* store = dyn_cast<StoreInst>(&instruction))
                if (const auto* id = dyn_cast<ConstantInt>(store->getValueOperand()))
                    if (itemIds != nullptr &&
                        getUnderlyingObject(store->getPointerOperand()) == itemIds)
                        ids.push_back(id->getSExtValue());
    return ids;
}

// Marks the micro-kernels a step can stop before: those some micro-kernel of another line (the
// prolog's is line 0) hands its work item on to. Steps run on over a line's own micro-kernels.
void markStops(const std::list<_MicroFunctionInfo>& records,
               std::map<uint64_t, MicroFunctionInfo>& byId) {
    for (auto& entry : byId)
        entry.second.canStop = entry.second.id == 0;
    for (const _MicroFunctionInfo& record : records) {
        if (record.function == nullptr)
            continue;
        for (const int64_t next : nextIdsOf(*record.function)) {
            auto target = next >= 0 ? byId.find(static_cast<uint64_t>(next)) : byId.end();
            if (target != byId.end() && target->second.line != record.line)
                target->second.canStop = true;
        }
    }
}

// The split's variable records as the debugger's callers see them, numbered in order, each
// with its type tree parsed (released by whoever ends up holding it).
std::vector<VarInfo> publicVariables(const std::list<_VarInfo>& records) {
    std::vector<VarInfo> variables;
    uint64_t index = 0;
    for (const _VarInfo& record : records) {
        VarInfo var;
        var.index = index++;
        var.name = record.name;
        var.size = record.size;
        var.offset = record.offset;
        var.addressSpace = record.addressSpace;
        var.scope = identity(record.scope);
        var.type =
            record.description != nullptr ? parseType(record.description->getType()) : nullptr;
        // Parameters are numbered from 1 in their description, other variables have 0.
        if (record.description != nullptr && record.description->getArg() != 0)
            var.argIndex = static_cast<int32_t>(record.description->getArg()) - 1;
        if (record.description != nullptr)
            var.line = record.description->getLine();
        variables.push_back(std::move(var));
    }
    return variables;
}

// The micro-kernels' records by id, and their scopes by identity, each scope with its parent,
// and the blocks that enclose them up to their function, so that whether a variable's scope
// encloses the code at a stop can be told from the list.
void publicMicroFunctions(const std::list<_MicroFunctionInfo>& records,
                          std::map<uint64_t, MicroFunctionInfo>& byId,
                          std::map<uint64_t, ScopeInfo>& scopeById) {
    for (const _MicroFunctionInfo& record : records) {
        byId[record.id] = publicRecord(record);
        // Records come in line order, so the last one of a scope names its parent.
        ScopeInfo& scope = scopeById[identity(record.scope)];
        scope.scope = identity(record.scope);
        scope.parent = identity(record.parentScope);
        const auto* block = dyn_cast_or_null<DILexicalBlockBase>(record.parentScope);
        while (block != nullptr && scopeById.count(identity(block)) == 0) {
            ScopeInfo& enclosing = scopeById[identity(block)];
            enclosing.scope = identity(block);
            enclosing.parent = identity(block->getScope());
            block = dyn_cast_or_null<DILexicalBlockBase>(block->getScope());
        }
    }
}

// The split module made ready for the runtime and written into a program container of
// `driverVersion` (its size in `size`); null with the refusal's code in `refusal` when the
// rewritten module is not valid or no container could hold it.
std::unique_ptr<char[]> runtimeBinary(Module& module,
                                      const std::list<_MicroFunctionInfo>& microFunctions,
                                      const std::vector<int>& slotArgs,
                                      DriverVersionType driverVersion, unsigned long& size,
                                      int& refusal) {
    // The records carry everything the debugger knows of lines and variables. The runtime needs
    // no debug information; without it the same source gives the same program whatever
    // directory it was compiled in (so the runtime's kernel cache finds it), and no debug
    // information of the runtime's own built-ins can clash with it.
    StripDebugInfo(module);
    useRuntimeSpellings(module);
    addMicroKernelsKernel(module, microFunctions, slotArgs);
    dropUnusedCode(module);
    if (verifyModule(module)) {
        KfcSetLastError(SPLIT_ERROR_INVALID_MODULE, "Error: the split kernel is not valid ( " +
                                                        std::string(kMicroKernelsKernel) + " )");
        refusal = SPLIT_ERROR_INVALID_MODULE;
        return nullptr;
    }
    module.setSourceFileName("src.cl");
    module.setModuleIdentifier("src.cl");
    std::unique_ptr<char[]> binary = module2oclBbinary(module, size, driverVersion);
    // No container could hold the rewritten module: reported, never a null success.
    if (!binary)
        refusal = -1;
    return binary;
}

} // namespace

std::unique_ptr<char[]>
splitKernel(const char* binary, unsigned long& size, const std::string& kernelName, int deviceType,
            DriverVersionType driverVersion, std::list<MicroFunctionInfo>& microFunctions,
            std::list<VarInfo>& variables, std::list<ScopeInfo>& scopes, int* error,
            std::vector<int>* memoryObjectArgs, StateLayoutSizes* layoutSizes,
            std::vector<ArrayAccessSite>* arraySites) {
    int ignored = 0;
    if (error == nullptr)
        error = &ignored;

    // One context per split: it takes the pointer mode of the bitcode it reads, and everything
    // made from it goes when the split ends.
    LLVMContext context;
    std::unique_ptr<Module> module =
        binary != nullptr ? oclBinary2module(binary, size, driverVersion, context) : nullptr;
    if (!module) {
        *error = -1;
        return nullptr;
    }

    std::unique_ptr<char[]> result;
    unsigned long resultSize = 0;
    std::map<uint64_t, MicroFunctionInfo> byId;
    std::map<uint64_t, ScopeInfo> scopeById;
    std::vector<VarInfo> newVariables;
    std::vector<int> slotArgs;
    std::vector<ArrayAccessSite> sites;
    StateLayoutSizes sizes;
    {
        legacy::PassManager passes;
        passes.add(new DbgInfoCompletePass());
        auto* splitter = new FuncSplitterPass(
            kernelName, static_cast<unsigned long>(static_cast<uint64_t>(deviceType)),
            driverVersion);
        passes.add(splitter);
        passes.run(*module);

        std::string text;
        const int code = splitter->getLastError(text);
        KfcSetLastError(code, text);
        if (code != 0) {
            *error = code;
            return nullptr;
        }

        publicMicroFunctions(splitter->getMicroFunctions(), byId, scopeById);
        markStops(splitter->getMicroFunctions(), byId);
        slotArgs = splitter->getMemoryObjectArgs();
        sites = splitter->state().arraySites();
        sizes = splitter->plan().layoutSizes();
        newVariables = publicVariables(splitter->getVarsInfo());

        int refusal = 0;
        result = runtimeBinary(*module, splitter->getMicroFunctions(), slotArgs, driverVersion,
                               resultSize, refusal);
        if (!result) {
            // A split refused from here on leaves the caller's lists untouched, so nothing else
            // would ever release the type trees parsed above.
            for (VarInfo& var : newVariables)
                releaseTypeInfo(var.type);
            *error = refusal;
            return nullptr;
        }
    }

    for (VarInfo& var : newVariables)
        variables.push_back(std::move(var));
    for (auto& entry : scopeById)
        scopes.push_back(entry.second);
    for (auto& entry : byId)
        microFunctions.push_back(std::move(entry.second));
    if (memoryObjectArgs != nullptr)
        *memoryObjectArgs = std::move(slotArgs);
    if (arraySites != nullptr)
        *arraySites = std::move(sites);
    if (layoutSizes != nullptr)
        *layoutSizes = sizes;
    size = resultSize;
    *error = 0;
    return result;
}

} // namespace Zavik::OpenCL::Tools
