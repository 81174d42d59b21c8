// Records of a split kernel: the micro-kernel record made from an instruction group of a real
// kernel, the variable record and its description, the public records and the last-error store.

#include "debugger/DebuggerRecords.h"
#include "debugger/SplitterRecords.h"

#include <gtest/gtest.h>

#include <llvm/IR/Verifier.h>

#include "IRFixtures.h"

using namespace Zavik::OpenCL::Tools;

namespace {

class RecordsTest : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = irfixtures::compileCl(context_, irfixtures::kBranchKernel);
        ASSERT_NE(module_, nullptr);
        kernel_ = module_->getFunction("k");
        ASSERT_NE(kernel_, nullptr);
    }
    void TearDown() override {
        if (module_) {
            EXPECT_FALSE(llvm::verifyModule(*module_, &llvm::errs()));
        }
    }

    llvm::BasicBlock* block(const char* name) {
        for (llvm::BasicBlock& b : *kernel_)
            if (b.getName() == name)
                return &b;
        ADD_FAILURE() << name;
        return nullptr;
    }

    // The instructions of the kernel on `line`, in order (the group of that line).
    std::vector<llvm::Instruction*> lineGroup(unsigned line) {
        std::vector<llvm::Instruction*> group;
        for (llvm::BasicBlock& b : *kernel_)
            for (llvm::Instruction& i : b)
                if (getCLinenoFromDbgMetadata(&i) == line)
                    group.push_back(&i);
        return group;
    }

    llvm::LLVMContext context_;
    std::unique_ptr<llvm::Module> module_;
    llvm::Function* kernel_ = nullptr;
};

TEST_F(RecordsTest, GroupEndingDecidesFlagsAndFollowingLines) {
    struct Case {
        unsigned line;
        bool conditional, isReturn;
        int32_t nextLine, elseLine;
    } cases[] = {
        {2, false, false, 3, -1}, // ends in a store: the next instruction of its block is on line 3
        {3, true, false, 4, 7},   // the if: its body starts on line 4, the code after it on line 7
        {5, false, false, 6, -1}, // the next instruction in the block is the closing brace's jump
        {6, false, false, 7, -1}, // the body's jump to the code after the if
        {8, false, true, -1, -1}, // the return
    };
    for (const Case& c : cases) {
        std::vector<llvm::Instruction*> group = lineGroup(c.line);
        ASSERT_FALSE(group.empty()) << c.line;
        _MicroFunctionInfo record(17, kernel_, c.line, group);
        EXPECT_EQ(record.id, 17u);
        EXPECT_EQ(record.function, kernel_);
        EXPECT_EQ(record.line, c.line);
        EXPECT_EQ(record.isConditional, c.conditional) << c.line;
        EXPECT_EQ(record.isReturn, c.isReturn) << c.line;
        EXPECT_EQ(record.nextLine, c.nextLine) << c.line;
        EXPECT_EQ(record.elseLine, c.elseLine) << c.line;
        EXPECT_FALSE(record.isSwitch || record.isBarrier || record.reservedFlag ||
                     record.followsSameLineJump);
        EXPECT_TRUE(record.reservedText.empty());
        EXPECT_EQ(record.nextIdTrue, 0);
        EXPECT_EQ(record.nextIdFalse, 0);
    }
}

TEST_F(RecordsTest, ScopesOfTheFirstLocatedInstruction) {
    // Line 2 lies in the function's own scope: no parent.
    _MicroFunctionInfo body(1, kernel_, 2, lineGroup(2));
    ASSERT_NE(body.scope, nullptr);
    EXPECT_EQ(body.scope, kernel_->getSubprogram());
    EXPECT_EQ(body.parentScope, nullptr);

    // Line 5 lies in the if's block, which lies in the block of the if statement.
    _MicroFunctionInfo inner(2, kernel_, 5, lineGroup(5));
    ASSERT_TRUE(llvm::isa<llvm::DILexicalBlock>(inner.scope));
    EXPECT_EQ(inner.parentScope, llvm::cast<llvm::DILexicalBlock>(inner.scope)->getScope());

    // The allocas at the start have no location: no scope; line 0 keeps no following lines even
    // though the group ends in a store.
    std::vector<llvm::Instruction*> unlocated;
    for (llvm::Instruction& i : kernel_->getEntryBlock())
        if (!i.getDebugLoc())
            unlocated.push_back(&i);
    ASSERT_FALSE(unlocated.empty());
    _MicroFunctionInfo prolog(0, kernel_, 0, unlocated);
    EXPECT_EQ(prolog.scope, nullptr);
    EXPECT_EQ(prolog.parentScope, nullptr);
    EXPECT_EQ(prolog.nextLine, -1);
    EXPECT_EQ(prolog.elseLine, -1);
    EXPECT_FALSE(prolog.isConditional || prolog.isReturn);

    // A line group whose instructions carry no location at all.
    _MicroFunctionInfo none(3, kernel_, 9, unlocated);
    EXPECT_EQ(none.scope, nullptr);

    // Without a function the record stays as made.
    _MicroFunctionInfo empty(4, nullptr, 3, lineGroup(3));
    EXPECT_FALSE(empty.isConditional);
    EXPECT_EQ(empty.nextLine, -1);
    EXPECT_EQ(empty.scope, nullptr);
}

TEST_F(RecordsTest, JumpToAnUnlocatedInstructionGivesLineZero) {
    llvm::BasicBlock* end = block("if.end");
    ASSERT_NE(end, nullptr);
    end->front().setDebugLoc(llvm::DebugLoc());
    _MicroFunctionInfo record(5, kernel_, 6, lineGroup(6));
    EXPECT_EQ(record.nextLine, 0);
    EXPECT_EQ(getCLinenoFromDbgMetadata(nullptr), 0u);
}

TEST_F(RecordsTest, VariableRecordsTakeNameAndScopeFromTheirDescription) {
    const llvm::DILocalVariable* x = irfixtures::findVariable(*module_, "x");
    const llvm::DILocalVariable* y = irfixtures::findVariable(*module_, "y");
    ASSERT_TRUE(x && y);

    _VarInfo record(4, 12, ADDRESS_SPACE_PRIVATE, "x.storage", x);
    EXPECT_EQ(record.size, 4u);
    EXPECT_EQ(record.offset, 12u);
    EXPECT_EQ(record.addressSpace, 0u);
    EXPECT_EQ(record.name, "x");
    EXPECT_EQ(record.scope, kernel_->getSubprogram());
    EXPECT_EQ(record.description, x);

    record.setDescription(y);
    EXPECT_EQ(record.name, "y");
    EXPECT_TRUE(llvm::isa<llvm::DILexicalBlock>(record.scope));

    record.setDescription(nullptr);
    EXPECT_EQ(record.name, "x.storage");
    EXPECT_EQ(record.scope, nullptr);
    EXPECT_EQ(record.description, nullptr);

    _VarInfo empty;
    EXPECT_EQ(empty.size, 0u);
    EXPECT_TRUE(empty.name.empty() && empty.llvmName.empty());
    EXPECT_EQ(empty.scope, nullptr);
}

TEST(PublicRecordsTest, NextIdsAddressSpaceNamesAndTheLastError) {
    MicroFunctionInfo info;
    info.nextIdTrue = 12;
    info.nextIdFalse = 30;
    EXPECT_EQ(info.getNextId(true), 12);
    EXPECT_EQ(info.getNextId(false), 30);

    struct {
        uint64_t space;
        const char* name;
    } names[] = {{0, "private"}, {1, "global"}, {2, "constant"}, {3, "local"}, {4, ""}};
    for (const auto& n : names)
        EXPECT_STREQ(addressSpaceName(n.space), n.name);

    std::string text = "stale";
    EXPECT_EQ(KfcGetLastError(), 0);
    EXPECT_EQ(KfcGetLastError(text), 0);
    EXPECT_EQ(text, "");
    KfcSetLastError(-11, "Can't process line: 4 check that the instruction begins and ends at the "
                         "same line");
    EXPECT_EQ(KfcGetLastError(), -11);
    EXPECT_EQ(KfcGetLastError(text), -11);
    EXPECT_EQ(text, "Can't process line: 4 check that the instruction begins and ends at the same "
                    "line");
    KfcSetLastError(0, "");
    EXPECT_EQ(KfcGetLastError(text), 0);
    EXPECT_EQ(text, "");
}

} // namespace
