// The splitting pass's analysis: argument metadata and kinds, memory-object slots, instruction
// numbering, state-buffer layout, refusals of local memory and removal of debug declarations.

#include "debugger/FuncSplitterPass.h"

#include <gtest/gtest.h>

#include <llvm/IR/DataLayout.h>
#include <llvm/IR/Verifier.h>

#include "IRFixtures.h"

using namespace Zavik::OpenCL::Tools;

namespace {

// The split's error code (0 for none).
int errorCodeOf(const FuncSplitterPass& pass) {
    // getLastError hands back two things, the code as its result and the message through the
    // reference. The text is dropped here, so a test that cares about the message calls
    // getLastError itself.
    std::string text;
    return pass.getLastError(text);
}

// One argument of each sort the classification must tell apart: global buffer, plain value,
// sampler, image and constant pointer. The body uses all five, and the compiler adds a temporary
// for the int2 literal, which turns up later as .compoundliteral.
const char* const kArgumentKinds = R"CL(__kernel void k(__global float* a, int n, sampler_t s,
                read_only image2d_t img, __constant int* c) {
  float4 v = read_imagef(img, s, (int2)(0, 0));
  a[0] = v.x + n + c[0];
}
)CL";

// The allocas are ordered so that alignment leaves gaps: one byte, then eight, then four. The data
// layout has no entry for pointers, so LLVM's default of 64 bits applies and both pointer
// variables take 8 bytes. Neither kernel has debug information or argument metadata.
const char* const kLayout = R"IR(
target datalayout = "e-i64:64-v16:16-v24:32-v32:32-v48:64-v96:128-v192:256-v256:256-v512:512-v1024:1024"
target triple = "spir64-unknown-unknown"
%struct.S = type { i32, i8 }

define spir_kernel void @layout() {
entry:
  %b1 = alloca i8, align 1
  %b8 = alloca i64, align 8
  %b4 = alloca i32, align 4
  %g = alloca ptr addrspace(1), align 8
  %l = alloca ptr addrspace(3), align 8
  %.hidden = alloca i32, align 4
  ret void
}

define spir_kernel void @bystruct(ptr byval(%struct.S) %st) {
entry:
  %x = alloca i8, align 1
  ret void
}
)IR";

// A null entry or a node of another kind yields the marker instead of a crash, so a wrong entry
// shows up as a readable mismatch in the test's output.
std::string textOf(llvm::Metadata* entry) {
    auto* text = llvm::dyn_cast_or_null<llvm::MDString>(entry);
    return text ? text->getString().str() : "<not a text>";
}

// Integers in metadata are wrapped in ConstantAsMetadata, so two casts are needed to reach the
// number. -999 marks an entry that is not an integer; no test here expects that value.
int64_t integerOf(llvm::Metadata* entry) {
    auto* constant = llvm::dyn_cast_or_null<llvm::ConstantAsMetadata>(entry);
    auto* value = constant ? llvm::dyn_cast<llvm::ConstantInt>(constant->getValue()) : nullptr;
    return value ? value->getSExtValue() : -999;
}

// The names of the variables the pass lists, in its order.
std::vector<std::string> listedNames(const FuncSplitterPass& pass) {
    // The order is kept because the tests compare whole lists, so a variable listed in the wrong
    // place fails as surely as a missing one.
    std::vector<std::string> names;
    for (const _VarInfo& info : pass.getVarsInfo())
        names.push_back(info.name);
    return names;
}

// The plan is keyed by the storage itself: an alloca, or the argument for a struct passed by
// value. A null result means the value has no state-buffer place. The pointer leads into the
// plan's map, so it is good only while the pass lives and the map is unchanged.
const _VarInfo* recordOf(FuncSplitterPass& pass, const llvm::Value* storage) {
    auto found = pass.plan().varInfos.find(storage);
    return found == pass.plan().varInfos.end() ? nullptr : &found->second;
}

// The search covers the entry block alone, where these kernels have their allocas, including the
// condition variable the pass inserts. Callers must expect null when no alloca has the name.
llvm::AllocaInst* allocaNamed(llvm::Function& function, const char* name) {
    for (llvm::Instruction& i : function.getEntryBlock())
        if (auto* alloca = llvm::dyn_cast<llvm::AllocaInst>(&i))
            if (alloca->getName() == name)
                return alloca;
    return nullptr;
}

TEST(SplitterAnalysisTest, ArgumentKindsSlotsAndMetadataOfAClangKernel) {
    // Declared before the module and therefore destroyed after it: an LLVM module must not outlive
    // its context.
    llvm::LLVMContext context;
    std::unique_ptr<llvm::Module> module = irfixtures::compileCl(context, kArgumentKinds, true);
    ASSERT_NE(module, nullptr);
    // The 2 selects the CPU, as kCpu does in the emission tests. It matters here because the
    // variable names checked below come with debug declarations that this device keeps.
    FuncSplitterPass pass("k", 2, DVT_RAW);
    EXPECT_TRUE(pass.runOnModule(*module));
    llvm::Function& kernel = *module->getFunction("k");
    EXPECT_EQ(errorCodeOf(pass), 0);
    EXPECT_EQ(pass.plan().arguments.argCount, 5);

    // argIndex is the place in the new parameter list, where the nine debugger arguments take 0 to
    // 8 and memory objects follow from 9 in kernel order. Both n and c have kind 0 and get no
    // slot, since the constant pointer is handled like a plain value.
    struct {
        const char* name;
        int32_t kind;
        int32_t argIndex; // -1: no slot
    } arguments[] = {{"a", 1, 9}, {"n", 0, -1}, {"s", 3, 10}, {"img", 2, 11}, {"c", 0, -1}};
    for (const auto& a : arguments) {
        // An ASSERT, because at() on the next line would throw for a missing name.
        ASSERT_EQ(pass.plan().arguments.argInfosByName.count(a.name), 1u) << a.name;
        EXPECT_EQ(pass.plan().arguments.argInfosByName.at(a.name).kind, a.kind) << a.name;
        // Clang stores a parameter into an alloca named after it with ".addr" added, so the slot
        // of a is a.addr. That alloca, not the argument, is the key in slotInfos.
        llvm::AllocaInst* slot = allocaNamed(kernel, (std::string(a.name) + ".addr").c_str());
        ASSERT_NE(slot, nullptr) << a.name;
        if (a.argIndex < 0) {
            EXPECT_EQ(pass.plan().slotInfos.count(slot), 0u) << a.name;
            continue;
        }
        ASSERT_EQ(pass.plan().slotInfos.count(slot), 1u) << a.name;
        EXPECT_EQ(pass.plan().slotInfos.find(slot)->second.argIndex, a.argIndex) << a.name;
        EXPECT_EQ(pass.plan().slotInfos.find(slot)->second.kind, a.kind) << a.name;
        // Converts the new index back to the kernel's own argument number. a is 9 and maps to 0; n
        // has no slot, so the later ones are shifted by one: s is 10 and maps to 2, img is 11 and
        // maps to 3.
        EXPECT_EQ(pass.plan().slotInfos.find(slot)->second.type,
                  kernel.getArg(a.argIndex == 9 ? 0 : a.argIndex - 8)->getType());
        // slotAllocas counts memory objects from 0, so the nine debugger arguments are subtracted:
        // img, at index 11, is entry 2.
        EXPECT_EQ(pass.plan().slotAllocas[a.argIndex - 9], slot);
        EXPECT_EQ(recordOf(pass, slot), nullptr) << "slots have no state-buffer place";
    }
    EXPECT_EQ(pass.plan().slotCount, 3u);

    // Nine debugger arguments, then the memory objects a, s and img.
    const char* names[] = {"private_srb",
                           "local_srb",
                           "global_srb",
                           "constant_srb",
                           "work_item_id",
                           "local_work_id",
                           "local_sizes",
                           "local_work_group_size",
                           "global_work_size",
                           "a",
                           "s",
                           "img"};
    // The size must be certain before the loops below index the lists directly.
    ASSERT_EQ(pass.plan().arguments.mdNames.size(), 12u);
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(textOf(pass.plan().arguments.mdNames[i]), names[i]);
    // The debugger's own arguments are all described alike, as int* in address space 3, whichever
    // buffer their name refers to.
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(integerOf(pass.plan().arguments.mdAddrSpaces[i]), 3);
        EXPECT_EQ(textOf(pass.plan().arguments.mdTypes[i]), "int*");
        EXPECT_EQ(textOf(pass.plan().arguments.mdAccessQuals[i]), "none");
        EXPECT_EQ(textOf(pass.plan().arguments.mdTypeQuals[i]), "");
    }
    // From entry 9 on, the descriptions are taken over from the kernel's arguments: a keeps its
    // global address space 1, and img at entry 11 keeps its type and access qualifier.
    EXPECT_EQ(integerOf(pass.plan().arguments.mdAddrSpaces[9]), 1);
    EXPECT_EQ(textOf(pass.plan().arguments.mdTypes[11]), "image2d_t");
    EXPECT_EQ(textOf(pass.plan().arguments.mdAccessQuals[11]), "read_only");
    // These two lists stay empty for the raw form; the MURV form fills them, as a later test
    // checks.
    EXPECT_TRUE(pass.plan().arguments.mdImageAccess.empty());
    EXPECT_TRUE(pass.plan().arguments.mdArgInfo.empty());
    // The orig lists describe the kernel as written, so they keep n and c, which the md lists
    // leave out. Entry 4 is therefore c here, while in the md lists entry 4 is a debugger
    // argument.
    ASSERT_EQ(pass.plan().arguments.origNames.size(), 5u);
    EXPECT_EQ(textOf(pass.plan().arguments.origNames[4]), "c");
    EXPECT_EQ(textOf(pass.plan().arguments.origTypeQuals[4]), "const");
    EXPECT_EQ(textOf(pass.plan().arguments.origTypes[1]), "int");
    EXPECT_EQ(pass.plan().arguments.origAddrSpaces.size(), 5u);

    // The constant pointer is an ordinary variable; like every pointer variable that differs from
    // work item to work item it is private: the private buffer holds the condition variable, n,
    // c, v and the compound literal.
    const _VarInfo* c = recordOf(pass, allocaNamed(kernel, "c.addr"));
    // The layout in bytes: condition 0 to 4, n 4 to 8, c 8 to 16, v 16 to 32 with its 16-byte
    // alignment, the int2 literal 32 to 40.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->addressSpace, 0u);
    EXPECT_EQ(c->offset, 8u);
    EXPECT_EQ(c->name, "c");
    EXPECT_EQ(pass.plan().constantSize, 0u);
    EXPECT_EQ(recordOf(pass, allocaNamed(kernel, "n.addr"))->offset, 4u);
    EXPECT_EQ(recordOf(pass, allocaNamed(kernel, "v"))->offset, 16u);
    EXPECT_EQ(recordOf(pass, allocaNamed(kernel, ".compoundliteral"))->offset, 32u);
    // The last variable ends at 40 and the total is rounded up to a multiple of 16, giving 48.
    EXPECT_EQ(pass.plan().privateSize, 48u);
    EXPECT_EQ(pass.plan().globalSize, 0u);
    EXPECT_EQ(pass.plan().localSize, 0u);

    // The list is narrower than the records: the condition variable and the compound literal have
    // places in the buffer but are not shown to the user. a, s and img are missing because slots
    // have no record.
    EXPECT_EQ(listedNames(pass), (std::vector<std::string>{"n", "c", "v"}));
    // verifyModule returns true when the module is broken, hence EXPECT_FALSE.
    EXPECT_FALSE(llvm::verifyModule(*module, &llvm::errs()));
}

TEST(SplitterAnalysisTest, InstructionsAreNumberedInOrderAfterTheConditionStores) {
    llvm::LLVMContext context;
    std::unique_ptr<llvm::Module> module =
        irfixtures::compileCl(context, irfixtures::kBranchKernel);
    ASSERT_NE(module, nullptr);
    FuncSplitterPass pass("", 2, DVT_RAW);
    pass.runOnModule(*module);
    EXPECT_EQ(pass.state().target().kernelName, "k");
    llvm::Function& kernel = *module->getFunction("k");

    // Walks the kernel after the pass has changed it, so the inserted alloca, widening and store
    // are counted too. Numbering before inserting them would leave gaps or unnumbered instructions
    // and break this sequence.
    int32_t expected = 0;
    for (llvm::BasicBlock& block : kernel)
        for (llvm::Instruction& instruction : block)
            EXPECT_EQ(pass.instructionId(&instruction), expected++);
    // expected now equals the number of instructions, so equal sizes prove that the map has no
    // entries for anything else.
    EXPECT_EQ(pass.plan().instructionIds.size(), size_t(expected));

    // The condition variable opens the kernel and takes the widened condition before the branch,
    // on the branch's line.
    llvm::Instruction& first = kernel.getEntryBlock().front();
    ASSERT_TRUE(llvm::isa<llvm::AllocaInst>(first));
    EXPECT_EQ(first.getName(), FuncSplitterPass::CONDITION_VAR_NAME);
    auto* branch = llvm::cast<llvm::BranchInst>(kernel.getEntryBlock().getTerminator());
    auto* store = llvm::dyn_cast<llvm::StoreInst>(branch->getPrevNode());
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->getPointerOperand(), &first);
    // The branch condition is a single bit while the variable is a 4-byte integer, so the value
    // must be extended before it can be stored.
    auto* widened = llvm::dyn_cast<llvm::ZExtInst>(store->getValueOperand());
    ASSERT_NE(widened, nullptr);
    EXPECT_EQ(widened->getOperand(0), branch->getCondition());
    // The split groups instructions by source line, so the added ones need the line of the branch
    // to land in the same micro-kernel.
    EXPECT_EQ(getCLinenoFromDbgMetadata(store), 3u);
    EXPECT_EQ(getCLinenoFromDbgMetadata(widened), 3u);

    // Being the first alloca, the condition variable also takes the first place in the private
    // buffer.
    const _VarInfo* condition = recordOf(pass, &first);
    ASSERT_NE(condition, nullptr);
    EXPECT_EQ(condition->offset, 0u);
    EXPECT_EQ(listedNames(pass), (std::vector<std::string>{"n", "x", "y"}));
    // The variable in the if's block carries that block as its scope.
    for (const _VarInfo& info : pass.getVarsInfo())
        if (info.name == "y") {
            EXPECT_TRUE(llvm::isa_and_nonnull<llvm::DILexicalBlock>(info.scope));
        }
    EXPECT_FALSE(llvm::verifyModule(*module, &llvm::errs()));
}

TEST(SplitterAnalysisTest, StateBuffersFollowAlignmentAndKeepPointerVariablesPerItem) {
    llvm::LLVMContext context;
    std::unique_ptr<llvm::Module> module = irfixtures::parseIR(context, kLayout);
    ASSERT_NE(module, nullptr);
    FuncSplitterPass pass("layout", 2, DVT_RAW);
    pass.runOnModule(*module);
    llvm::Function& kernel = *module->getFunction("layout");

    // The private places in order: condition 0 to 4, b1 at 4, b8 moved from 5 up to 8, b4 at 16, g
    // moved from 20 up to 24, .hidden at 32. l is the sole entry of the local buffer and starts at
    // 0 there.
    struct {
        const char* name;
        uint64_t space, offset, size;
    } places[] = {
        {"__condition_value", 0, 0, 4}, {"b1", 0, 4, 1}, {"b8", 0, 8, 8}, {"b4", 0, 16, 4},
        {".hidden", 0, 32, 4},          {"g", 0, 24, 8}, {"l", 3, 0, 8}};
    for (const auto& p : places) {
        const _VarInfo* record = recordOf(pass, allocaNamed(kernel, p.name));
        ASSERT_NE(record, nullptr) << p.name;
        EXPECT_EQ(record->addressSpace, p.space) << p.name;
        EXPECT_EQ(record->offset, p.offset) << p.name;
        EXPECT_EQ(record->size, p.size) << p.name;
        EXPECT_EQ(record->name, p.name) << "no description: the IR name";
    }
    // A pointer into global memory is private to its work item; one into local memory has its
    // per-item place in the local buffer.
    EXPECT_EQ(pass.plan().privateSize, 48u);
    // g points into global memory, yet nothing is reserved in the global buffer: what counts is
    // where the variable lives, not what it points to.
    EXPECT_EQ(pass.plan().globalSize, 0u);
    // The 8 bytes of l are rounded up to 16, by the same rule that takes the private buffer from
    // 36 to 48.
    EXPECT_EQ(pass.plan().localSize, 16u);
    EXPECT_EQ(pass.plan().constantSize, 0u);
    // .hidden has a place but is not listed, like the compound literal of the first test; the
    // compiler's temporaries have names that begin with a dot.
    EXPECT_EQ(listedNames(pass), (std::vector<std::string>{"b1", "b8", "b4", "g", "l"}));

    // A struct passed by value is placed first, without alignment.
    FuncSplitterPass byStruct("bystruct", 2, DVT_RAW);
    byStruct.runOnModule(*module);
    llvm::Function& other = *module->getFunction("bystruct");
    // A byval argument has no alloca of its own, so the argument itself is the key of its record.
    ASSERT_EQ(byStruct.plan().structArgs.size(), 1u);
    EXPECT_EQ(byStruct.plan().structArgs[0], other.getArg(0));
    const _VarInfo* st = recordOf(byStruct, other.getArg(0));
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->offset, 0u);
    // The i32 and the i8 take 5 bytes, padded to the struct's 4-byte alignment: 8. The condition
    // variable follows at 8 and x at 12.
    EXPECT_EQ(st->size, 8u);
    EXPECT_EQ(recordOf(byStruct, allocaNamed(other, "__condition_value"))->offset, 8u);
    EXPECT_EQ(recordOf(byStruct, allocaNamed(other, "x"))->offset, 12u);

    // On a plan of its own: a variable goes after what the buffer of its space holds.
    _VarInfo record;
    // A plan made by hand shows createDebuggerVar by itself, without the alignment that the pass
    // applies around it.
    SplitPlan plan;
    plan.privateSize = 3;
    llvm::DataLayout layout(module.get());
    createDebuggerVar(plan, "w", llvm::Type::getInt64Ty(context), layout, record);
    // An i64 would need offset 8 if aligned. It lands at 3, directly after what is there, and the
    // size grows by 8 to 11; aligning is thus left to the caller.
    EXPECT_EQ(record.offset, 3u);
    EXPECT_EQ(plan.privateSize, 11u);
    createDebuggerVar(plan, "far", llvm::PointerType::get(context, 5), layout, record);
    // Address space 5 has no state buffer, so nothing is reserved. The same record was filled for
    // "w" just before, so its empty name shows that the call resets it rather than leaving old
    // values.
    EXPECT_EQ(record.size, 0u);
    EXPECT_EQ(plan.privateSize, 11u);
    EXPECT_TRUE(record.name.empty());
    EXPECT_FALSE(llvm::verifyModule(*module, &llvm::errs()));
}

TEST(SplitterAnalysisTest, LocalMemoryIsRefusedBeforeAnythingIsLaidOut) {
    // The first case has both a local variable and a local pointer argument, and the variable is
    // the one reported. In the second the variable belongs to another kernel, told by the prefix
    // before the dot, so the argument is reported. The third shows that another kernel's variable
    // alone is no obstacle.
    struct Case {
        const char* globals;
        const char* kernelArgs;
        int code;
        const char* text;
    } cases[] = {
        {"@k.tile = internal addrspace(3) global [4 x i32] undef\n", "ptr addrspace(3) %scratch",
         -10, "Error: local variables not supported yet ( tile )"},
        {"@other.tile = internal addrspace(3) global [4 x i32] undef\n",
         "ptr addrspace(3) %scratch", -10, "Error: local buffers not supported yet ( scratch )"},
        {"@other.tile = internal addrspace(3) global [4 x i32] undef\n", "ptr addrspace(1) %data",
         0, ""},
    };
    for (const Case& c : cases) {
        // The kernel has an alloca in every case, so that a run which is not refused has something
        // to lay out and number.
        std::string text = std::string(c.globals) + "define spir_kernel void @k(" + c.kernelArgs +
                           ") {\nentry:\n  %v = alloca i32, align 4\n  ret void\n}\n";
        llvm::LLVMContext context;
        std::unique_ptr<llvm::Module> module = irfixtures::parseIR(context, text.c_str());
        ASSERT_NE(module, nullptr);
        FuncSplitterPass pass("k", 2, DVT_RAW);
        pass.runOnModule(*module);
        std::string error;
        EXPECT_EQ(pass.getLastError(error), c.code) << text;
        EXPECT_EQ(error, c.text);
        // Empty exactly when the split is refused: the check comes before the layout, and a
        // refused kernel leaves no half-filled plan behind.
        EXPECT_EQ(pass.plan().varInfos.empty(), c.code != 0) << text;
        EXPECT_EQ(pass.plan().instructionIds.empty(), c.code != 0) << text;
        EXPECT_FALSE(llvm::verifyModule(*module, &llvm::errs()));
    }
}

// Device 2 keeps the declarations and device 4 loses them. Since variable names come from the
// descriptions those declarations hold, the pass must read them before removing them; otherwise n
// would be listed under its IR name.
TEST(SplitterAnalysisTest, GraphicsDevicesLoseTheDebugDeclarations) {
    for (unsigned long device : {2ul, 4ul}) {
        llvm::LLVMContext context;
        std::unique_ptr<llvm::Module> module =
            irfixtures::compileCl(context, irfixtures::kBranchKernel);
        ASSERT_NE(module, nullptr);
        FuncSplitterPass pass("k", device, DVT_RAW);
        pass.runOnModule(*module);
        EXPECT_EQ(errorCodeOf(pass), 0);
        size_t declarations = 0;
        for (llvm::BasicBlock& block : *module->getFunction("k"))
            for (llvm::Instruction& instruction : block)
                declarations += llvm::isa<llvm::DbgDeclareInst>(instruction);
        EXPECT_EQ(declarations, device == 4 ? 0u : 4u) << device;
        // The list of compile units goes together with the declarations, so a graphics device's
        // module has neither.
        EXPECT_EQ(module->getNamedMetadata("llvm.dbg.cu") == nullptr, device == 4) << device;
        // The variables keep the names of their descriptions either way.
        EXPECT_EQ(listedNames(pass), (std::vector<std::string>{"n", "x", "y"})) << device;
        EXPECT_FALSE(llvm::verifyModule(*module, &llvm::errs()));
    }
}

TEST(SplitterAnalysisTest, SpellingsAndMetadataOfTheOtherContainers) {
    struct {
        DriverVersionType version;
        const char* globalId;
    } spellings[] = {{DVT_CLPC_2013, "get_global_id"},
                     {DVT_CLPC, "_Z13get_global_idj"},
                     {DVT_MURV_ELF, "get_global_id"},
                     {DVT_RAW, "_Z13get_global_idj"}};
    // Two container forms call the built-ins by their plain OpenCL names, the other two by mangled
    // ones. In _Z13get_global_idj, 13 is the length of the name and j stands for one unsigned int
    // parameter.
    for (const auto& s : spellings) {
        FuncSplitterPass pass("k", 2, s.version);
        // The names are C strings, so STREQ is needed to compare their characters rather than
        // their addresses.
        EXPECT_STREQ(pass.state().target().builtinNames[0], s.globalId);
        EXPECT_EQ(pass.getPassName(), "FuncSplitterPass");
    }
    FuncSplitterPass cpu("k", 2, DVT_RAW);
    EXPECT_STREQ(cpu.state().target().builtinNames[1], "_Z15get_global_sizej");
    EXPECT_STREQ(cpu.state().target().builtinNames[2], "_Z7barrierj");

    llvm::LLVMContext context;
    std::unique_ptr<llvm::Module> module = irfixtures::compileCl(context, kArgumentKinds, true);
    ASSERT_NE(module, nullptr);
    // The same kernel as in the first test, now in the MURV form and for the graphics device, to
    // show what differs in the metadata.
    FuncSplitterPass pass("k", 4, DVT_MURV_ELF);
    pass.runOnModule(*module);
    ASSERT_EQ(pass.plan().arguments.mdImageAccess.size(),
              13u); // the head, nine debugger arguments, three objects
    // This list begins with its own title, so its entries are shifted by one against the md lists:
    // the first debugger argument is entry 1 here and entry 0 there.
    EXPECT_EQ(textOf(pass.plan().arguments.mdImageAccess[0]), "image_access_qualifier");
    EXPECT_EQ(integerOf(pass.plan().arguments.mdImageAccess[1]), 3);
    // In this form the qualifiers are numbers, where the raw form has texts such as "none".
    EXPECT_EQ(integerOf(pass.plan().arguments.mdAccessQuals[0]), 3);
    EXPECT_EQ(integerOf(pass.plan().arguments.mdTypeQuals[0]), 0);
    // A title and five lists. The list checked below has no title of its own, so its 12 operands
    // are the nine debugger arguments and the three memory objects.
    ASSERT_EQ(pass.plan().arguments.mdArgInfo.size(), 6u);
    EXPECT_EQ(textOf(pass.plan().arguments.mdArgInfo[0]), "cl_kernel_arg_info");
    EXPECT_EQ(llvm::cast<llvm::MDNode>(pass.plan().arguments.mdArgInfo[5])->getNumOperands(), 12u);
    EXPECT_FALSE(llvm::verifyModule(*module, &llvm::errs()));
}

TEST(SplitterAnalysisTest, TypeTestsOfArgumentClassification) {
    llvm::LLVMContext context;
    // Global (1) and local (3) pointers count as buffers. Constant (2) does not, which is why c
    // has kind 0 in the first test.
    EXPECT_TRUE(isBufferType(llvm::PointerType::get(context, 1)));
    EXPECT_TRUE(isBufferType(llvm::PointerType::get(context, 3)));
    EXPECT_FALSE(isBufferType(llvm::PointerType::get(context, 2)));
    EXPECT_FALSE(isBufferType(llvm::PointerType::get(context, 0)));
    EXPECT_FALSE(isBufferType(llvm::Type::getInt32Ty(context)));
    // An opaque pointer does not say what it points to, so images and samplers can't be recognised
    // from it. Their kind then has to come from the type text in the metadata.
    EXPECT_FALSE(isImageType(llvm::PointerType::get(context, 1)));
    EXPECT_FALSE(isSamplerType(llvm::PointerType::get(context, 2)));

    llvm::LLVMContext typed;
    // The pointer mode belongs to the whole context and has to be chosen before pointer types are
    // made in it, so typed pointers need a context of their own.
    typed.setOpaquePointers(false);
    struct {
        const char* name;
        bool image;
    } names[] = {{"opencl.image2d_t", true},
                 {"opencl.image2d_t.12", true},
                 {"opencl.image3d_t", false},
                 {"opencl.image2d", false}};
    // The name of the struct decides, since all four pointers are in address space 1. LLVM adds a
    // numeric suffix when a struct name is already taken in the context, so opencl.image2d_t.12
    // must still count as an image.
    for (const auto& n : names) {
        auto* record = llvm::StructType::create(typed, n.name);
        EXPECT_EQ(isImageType(llvm::PointerType::get(record, 1)), n.image) << n.name;
    }
}

} // namespace

namespace {

// In dup the metadata disagrees with the function on purpose: both arguments are called buf
// although the IR names are p and q, and the type list has one entry for two arguments.
const char* const kMetadataEdges = R"IR(
define spir_kernel void @dup(ptr addrspace(1) %p, ptr addrspace(1) %q) !kernel_arg_addr_space !0 !kernel_arg_access_qual !1 !kernel_arg_type !2 !kernel_arg_base_type !2 !kernel_arg_type_qual !3 !kernel_arg_name !4 {
entry:
  %p.addr = alloca ptr addrspace(1), align 8
  store ptr addrspace(1) %p, ptr %p.addr, align 8
  ret void
}

define spir_kernel void @plain(i32 %n) {
entry:
  %n.addr = alloca i32, align 4
  ret void
}

!0 = !{i32 1, i32 1}
!1 = !{!"none", !"none"}
!2 = !{!"sampler_t"}
!3 = !{!"", !""}
!4 = !{!"buf", !"buf"}
)IR";

TEST(SplitterAnalysisTest, IncompleteOrMissingArgumentMetadata) {
    llvm::LLVMContext context;
    std::unique_ptr<llvm::Module> module = irfixtures::parseIR(context, kMetadataEdges);
    ASSERT_NE(module, nullptr);

    // Two arguments of one name: the first keeps its record. The type list is one entry short:
    // the second argument has an empty type text and is classified by its LLVM type.
    FuncSplitterPass dup("dup", 2, DVT_RAW);
    dup.runOnModule(*module);
    ASSERT_EQ(dup.plan().arguments.argInfosByName.size(), 1u);
    // The sampler kind comes from the first argument's type text. Were the record overwritten by
    // the second argument, a global pointer without a type text, the kind would be that of a
    // buffer.
    EXPECT_EQ(dup.plan().arguments.argInfosByName.at("buf").kind, ARG_KIND_SAMPLER);
    ASSERT_EQ(dup.plan().arguments.origTypes.size(), 2u);
    EXPECT_EQ(textOf(dup.plan().arguments.origTypes[1]), "");
    // Nine debugger arguments and both memory objects: the shared name merges the records in the
    // map but not the entries of the lists.
    EXPECT_EQ(dup.plan().arguments.mdNames.size(), 11u);
    // Slots are found by the stored value's name, which is not the metadata's name here.
    EXPECT_EQ(dup.plan().slotCount, 0u);

    // A function without argument metadata gives no lists; its variables are still laid out.
    FuncSplitterPass plain("plain", 2, DVT_RAW);
    plain.runOnModule(*module);
    // The function does have a parameter; the count comes from the metadata, not from the
    // signature.
    EXPECT_EQ(plain.plan().arguments.argCount, 0);
    EXPECT_TRUE(plain.plan().arguments.mdNames.empty() &&
                plain.plan().arguments.origNames.empty() &&
                plain.plan().arguments.argInfosByName.empty());
    // The condition variable and n.addr take 8 bytes, rounded up to 16.
    EXPECT_EQ(plain.plan().privateSize, 16u);

    // A kernel name that names no function: nothing is analysed and nothing fails.
    FuncSplitterPass absent("nothere", 2, DVT_RAW);
    // The result is true here as well, so it does not tell whether a kernel was split; callers
    // have to look at the error code and the micro-functions.
    EXPECT_TRUE(absent.runOnModule(*module));
    EXPECT_EQ(errorCodeOf(absent), 0);
    EXPECT_TRUE(absent.plan().instructionIds.empty() && absent.plan().varInfos.empty());
    EXPECT_TRUE(absent.getMicroFunctions().empty());
    EXPECT_FALSE(llvm::verifyModule(*module, &llvm::errs()));
}

} // namespace
