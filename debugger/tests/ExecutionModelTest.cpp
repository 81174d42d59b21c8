// ExecutionModelTest.cpp - a debug session's start, ranges, selection, line table, breakpoints,
// argument positions and state buffers.
#include "SessionFixture.h"

#include "common/KitError.h"
#include "debugger/GlobalWorkGroupModel.h"
#include "debugger/LocalWorkGroupModel.h"
#include "debugger/MicroKernelModel.h"

using namespace Zavik::OpenCL::Tools;
using namespace debugger_test;

namespace {

using ExecutionModelTest = SessionTest;

TEST_F(ExecutionModelTest, StartsWithEveryKernelOrFailsOnTheLastOne) {
    // A session without micro-kernels still starts. It has no line of code, so its last line is 0.
    OclProgramModel& empty = session({});
    EXPECT_TRUE(empty.started());
    EXPECT_EQ(empty.kernels().getLastLine(), 0);
    EXPECT_EQ(empty.getWorkItemLineNumber(), -1) << "no selection yet";
    EXPECT_EQ(empty.getWorkGroupLineNumber(), -1);

    // A kernel that cannot be made is left out when a later one can be made.
    auto functions = fixtureMicroKernels();
    // The bad entry goes second, with good ones after it. Whether the session starts is decided by
    // the last entry, so this one is merely missing from the table.
    functions.insert(std::next(functions.begin()), microKernel(1, "__no_such_kernel__", 2, 2));
    OclProgramModel& skipped = session(functions);
    EXPECT_TRUE(skipped.started());
    EXPECT_FALSE(skipped.kernels().isValidMicroKernelId(1));
    EXPECT_TRUE(skipped.kernels().isValidMicroKernelId(9));
    EXPECT_FALSE(skipped.kernels().isValidMicroKernelId(-1));

    functions = fixtureMicroKernels();
    // The same bad name at the end of the list makes the start fail.
    functions.push_back(microKernel(11, "__no_such_kernel__", 6, 0));
    OclProgramModel& failed = session(functions);
    EXPECT_FALSE(failed.started());
    std::string text;
    EXPECT_EQ(failed.getLastError(text), -109);
    EXPECT_EQ(text, "Fail to start kernel debugger");
    // The start error sticks: later calls return -109 again instead of doing their work.
    EXPECT_EQ(failed.run(), -109);
    cl_mem* out = intBuffer(4);
    EXPECT_EQ(failed.arguments().SetBufferArgument(out, sizeof(cl_mem), 0), -109);
    std::vector<std::pair<std::string, std::string>> values = {{"kept", "1"}};
    failed.getWatchValues(values);
    ASSERT_EQ(values.size(), 1u) << "a session that did not start leaves the list alone";
    EXPECT_EQ(values[0].first, "kept");
}

TEST_F(ExecutionModelTest, RangesGroupCountsAndTheirRefusals) {
    OclProgramModel& model = session({});
    std::string text;
    // A zero in x is refused even though z is given; the cases below show that zeros in y and z
    // are accepted.
    EXPECT_EQ(model.ndRange().setGlobalRange(0, 0, 5), -107);
    model.getLastError(text);
    EXPECT_EQ(text, "Group size can't be 0");

    struct Case {
        int x, y, z;
        unsigned dim;
    };
    // The dimension is the position of the last size that is not zero. (4, 0, 2) has three
    // dimensions despite the zero in y, and the 1 in (8, 8, 1) counts as a given size.
    for (const Case& c : {Case{4, 0, 0, 1}, Case{4, 0, 2, 3}, Case{4, 2, 0, 2}, Case{8, 8, 1, 3}}) {
        EXPECT_EQ(model.ndRange().setGlobalRange(c.x, c.y, c.z), 0);
        EXPECT_EQ(model.ndRange().getDim(), c.dim) << c.x << "," << c.y << "," << c.z;
    }

    // The global range is still (8, 8, 1) from the last case. Zeros in the local range become 1,
    // so the counts are 8 / 4 = 2, 8 / 1 = 8 and 1, which makes 16 groups of 4 items.
    EXPECT_EQ(model.ndRange().setLocalRange(4, 0, 0), 0);
    const cl_int4& local = model.ndRange().getLocalRange();
    const cl_int4& counts = model.ndRange().getGroupCounts();
    EXPECT_EQ((std::vector<int>{local.s[0], local.s[1], local.s[2]}), (std::vector<int>{4, 1, 1}));
    EXPECT_EQ((std::vector<int>{counts.s[0], counts.s[1], counts.s[2]}),
              (std::vector<int>{2, 8, 1}));
    EXPECT_EQ(model.ndRange().getNumLocalWorkgroups(), 16);
    EXPECT_EQ(model.ndRange().getNumWorkItemsPerWorkGroup(), 4);
    EXPECT_EQ(model.run(), 0);

    struct Sizes {
        int global, local;
        bool ok;
    };
    // 10 is not a multiple of 4, and 4 is smaller than a group of 8. -4 divides evenly by 4 but is
    // negative, so a test of the remainder alone would pass it.
    for (const Sizes& s : {Sizes{10, 4, false}, Sizes{4, 8, false}, Sizes{-4, 4, false},
                           Sizes{8, 4, true}, Sizes{65536, 1, true}}) {
        model.ndRange().setGlobalRange(s.global, 1, 1);
        model.ndRange().setLocalRange(s.local, 1, 1);
        EXPECT_EQ(model.ndRange().workGroupSizesOk(), s.ok) << s.global << "/" << s.local;
    }
    // Counts whose product does not fit are refused, not wrapped.
    model.ndRange().setGlobalRange(65536, 65536, 65536);
    // 65536 cubed is 2^48, and its low 32 bits are zero, so a product taken in 32 bits would hide
    // the overflow.
    model.ndRange().setLocalRange(1, 1, 1);
    EXPECT_FALSE(model.ndRange().workGroupSizesOk());

    model.ndRange().setGlobalRange(10, 1, 1);
    model.ndRange().setLocalRange(4, 1, 1);
    // The mismatch is reported by run, when both ranges are known: 10 leaves a remainder of 2 when
    // divided by 4.
    EXPECT_EQ(model.run(), -108);
    model.getLastError(text);
    EXPECT_EQ(text, "Invalid work group sizes");
}

TEST_F(ExecutionModelTest, SelectionCorrectsTheGroupAndKeepsInvalidIndicesOut) {
    OclProgramModel& model = session(fixtureMicroKernels());
    model.ndRange().setGlobalRange(8, 1, 1);
    model.ndRange().setLocalRange(4, 1, 1);
    ASSERT_EQ(model.run(), 0);
    int x = -1, y = -1, z = -1;
    // 8 items in groups of 4 give two groups, and run selects the first item of the first group.
    model.getWorkItemInd(x, y, z);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(model.getWorkItemLineNumber(), 3) << "the prolog shows the line after it";
    EXPECT_EQ(model.getWorkGroupLineNumber(), 3);

    // Neither index exists: there are two groups, and 4 items in each.
    unsigned group[3] = {9, 0, 0};
    unsigned item[3] = {7, 0, 0};
    LocalWorkGroupModel* selected = model.selectLocalWorkGroup(group, item);
    ASSERT_NE(selected, nullptr);
    // The corrected group is written back into the caller's array, so the caller can show what was
    // really selected.
    EXPECT_EQ(group[0], 1u);
    // The outputs start at 9, a value no index here can have, so a getter that wrote nothing would
    // be noticed.
    unsigned gx = 9, gy = 9, gz = 9, wx = 9, wy = 9, wz = 9;
    model.getWorkGroupInd(gx, gy, gz);
    model.getLocalWorkItemInd(wx, wy, wz);
    model.getWorkItemInd(x, y, z);
    EXPECT_EQ(gx, 1u);
    EXPECT_EQ(wx, 0u);
    // The item falls back to 0 within group 1, which is global index 1 * 4 + 0 = 4.
    EXPECT_EQ(x, 4);

    // selectWorkItem takes a global index and finds the group itself: 6 lies in group 1 at local
    // index 6 - 4 = 2.
    model.selectWorkItem(6, 0, 0);
    model.getWorkItemInd(x, y, z);
    model.getLocalWorkItemInd(wx, wy, wz);
    EXPECT_EQ(x, 6);
    EXPECT_EQ(wx, 2u);
    // 8 is one past the last item and -1 one before the first.
    for (const cl_int4& bad : {cl_int4{{8, 0, 0, 0}}, cl_int4{{-1, 0, 0, 0}}}) {
        model.selectWorkItem(bad.s[0], bad.s[1], bad.s[2]);
        model.getWorkItemInd(x, y, z);
        EXPECT_EQ(x, 6) << "index " << bad.s[0] << " changes nothing";
    }
}

TEST_F(ExecutionModelTest, ARangeWithoutGroupsSelectsNothing) {
    OclProgramModel& model = session(fixtureMicroKernels());
    model.ndRange().setGlobalRange(4, 0, 0);
    model.ndRange().setLocalRange(4, 2, 0);
    // The local size 2 is larger than the global size in y, and whole division leaves no group
    // there.
    EXPECT_EQ(model.ndRange().getGroupCounts().s[1], 0);
    // Running over no groups is not an error. The stepping calls below also return 0 and have
    // nothing to do.
    ASSERT_EQ(model.run(), 0);
    EXPECT_EQ(model.getSelectedGroup(), nullptr);
    EXPECT_EQ(model.getWorkItemLineNumber(), -1);
    EXPECT_EQ(model.stepper().workItemStepOver(), 0);
    EXPECT_EQ(model.stepper().localWorkGroupStepOver(), 0);
}

TEST_F(ExecutionModelTest, BreakpointsMoveToTheNextLineWithCode) {
    // Code on lines 3 and 7 only.
    OclProgramModel& model =
        session({microKernel(0, "__k__micro_0__", 0, 2), microKernel(2, "__k__micro_3__", 3, 5),
                 microKernel(5, "__k__micro_4__", 7, 0)});
    EXPECT_EQ(model.kernels().getLastLine(), 7);
    model.kernels().setBreakPoint(0);
    model.kernels().setBreakPoint(8);
    model.kernels().setBreakPoint(4);
    for (int line = 0; line <= 7; ++line) {
        EXPECT_EQ(model.kernels().isBreakPoint(line), line == 7) << "line " << line;
    }
    EXPECT_TRUE(model.kernels().isMicroKernelIdAtBreakpoint(5));
    EXPECT_FALSE(model.kernels().isMicroKernelIdAtBreakpoint(2));
    EXPECT_FALSE(model.kernels().isMicroKernelIdAtBarrier(5));
    model.kernels().unsetBreakPoint(4);
    EXPECT_TRUE(model.kernels().isBreakPoint(7)) << "only the line named is cleared";
    model.kernels().unsetBreakPoint(7);
    EXPECT_FALSE(model.kernels().isBreakPoint(7));
}

TEST_F(ExecutionModelTest, UserArgumentsComeBeforeTheDebuggerArguments) {
    OclProgramModel& model = session(fixtureMicroKernels());
    const MicroKernelModel* prolog = model.kernels().getMicroKernel(0);
    ASSERT_NE(prolog, nullptr);
    cl_int x = 3;
    model.arguments().SetUserKernelArgument(&x, sizeof(x), 3);
    model.arguments().SetUserKernelArgument(&x, sizeof(x), 1);
    // The count is the highest index set plus one, 3 + 1 = 4. Setting index 1 afterwards does not
    // lower it, and the gaps at 0 and 2 are counted. Debugger arguments placed from this index on
    // cannot collide with the user's.
    EXPECT_EQ(prolog->getUserArgumentCount(), 4u);
    // Micro-kernel 2 did not receive the user's arguments, so its count stays 0.
    EXPECT_EQ(model.kernels().getMicroKernel(2)->getUserArgumentCount(), 0u);
    EXPECT_EQ(prolog->getNextuKernelId(true), 2);
    EXPECT_EQ(model.kernels().getMicroKernel(2)->getNextuKernelId(false), 9);
}

TEST_F(ExecutionModelTest, StateBuffersAreSizedPerSpaceAndPerWorkItem) {
    OclProgramModel& model = session({}, {variable("p", 0, 20, ADDRESS_SPACE_PRIVATE, nullptr),
                                          variable("g", 8, 8, ADDRESS_SPACE_GLOBAL, nullptr),
                                          variable("l", 0, 4, ADDRESS_SPACE_LOCAL, nullptr)});
    model.ndRange().setGlobalRange(8, 4, 1);
    model.ndRange().setLocalRange(4, 2, 1);
    ASSERT_EQ(model.run(), 0);
    LocalWorkGroupModel* group = model.getSelectedGroup();
    ASSERT_NE(group, nullptr);
    // The private variable needs 20 bytes, but the size per work item is 32, a multiple of 16. The
    // 4 bytes of the local variable become 16 in the same way.
    EXPECT_EQ(group->getPrivateMemSizePerWI(), 32);
    // Local-space variables are kept per work item like private ones.
    EXPECT_EQ(group->getLocalMemSizePerWI(), 16);
    // Items are numbered along x first: with a local range of 4 by 2, (1, 1, 0) is 1 * 4 + 1 = 5.
    EXPECT_EQ(group->getWorkItemOffsetFromwxyz({{1, 1, 0, 0}}), 5);

    GlobalWorkGroupModel* global = model.getGlobalWorkGroup();
    // The variable starts at offset 8 and takes 8 bytes, so the buffer reaches to 16.
    EXPECT_EQ(global->getGlobalSrbSize(), 16u);
    // OpenCL refuses to create a buffer of size zero, so a space without variables still needs a
    // few bytes.
    EXPECT_EQ(global->getConstantSrbSize(), 4u) << "a space without variables";
    const unsigned char* bytes = reinterpret_cast<unsigned char*>(global->mapGlobalMemSrb());
    ASSERT_NE(bytes, nullptr);
    // The global state holds 0xFF bytes before a step has run.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(bytes[i], 0xFF);
    }
    const cl_int* ids = group->mapWorkItemKernelIds();
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(group->mapWorkItemKernelIds(), ids) << "a mapped buffer is not mapped again";
    // The group has 4 * 2 = 8 work items, and their next micro-kernel id starts at 0.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(ids[i], 0);
    }
    EXPECT_FALSE(group->terminated());

    // Group (1, 2, 0) of counts (2, 2, 1) does not exist; (1, 1, 0) is the fourth.
    LocalWorkGroupModel* last = model.selectLocalWorkGroup(1, 1, 0);
    ASSERT_NE(last, nullptr);
    // Groups are numbered along x first as well: the counts are 8 / 4 = 2 and 4 / 2 = 2, so (1, 1,
    // 0) is 1 * 2 + 1 = 3.
    EXPECT_EQ(last->getOffset(), 3);
}

TEST_F(ExecutionModelTest, ARangeTooLargeForItsStateIsRefusedBeforeAnythingRuns) {
    OclProgramModel& model = session(fixtureMicroKernels(), fixtureVariables());
    // 2^30 work items: more next ids than one buffer may hold.
    ASSERT_EQ(model.ndRange().setGlobalRange(32768, 32768, 1), 0);
    // Both setters accept the range, and 32768 is a multiple of 4, so the refusal below is about
    // memory and not about sizes. The ids are cl_int, so 2^30 of them need 4 GiB.
    ASSERT_EQ(model.ndRange().setLocalRange(4, 4, 1), 0);
    EXPECT_EQ(model.run(), -102);
    std::string text;
    model.getLastError(text);
    EXPECT_EQ(text, "Not enough memory for the debugger's state of this range");
    // Stepping reports an error here, unlike a range without groups, where it returns 0.
    EXPECT_EQ(model.stepper().workItemStepOver(), CL_INVALID_WORK_GROUP_SIZE) << "nothing runs";

    // A range that fits runs afterwards.
    ASSERT_EQ(model.ndRange().setGlobalRange(8, 1, 1), 0);
    ASSERT_EQ(model.ndRange().setLocalRange(4, 1, 1), 0);
    EXPECT_EQ(model.run(), 0);
}

TEST_F(ExecutionModelTest, AGroupWithItemsLeftRefusesToEnd) {
    OclProgramModel& model = session(fixtureMicroKernels());
    model.ndRange().setGlobalRange(2, 1, 1);
    model.ndRange().setLocalRange(2, 1, 1);
    ASSERT_EQ(model.run(), 0);
    LocalWorkGroupModel* group = model.getSelectedGroup();
    ASSERT_NE(group, nullptr);
    try {
        // Nothing has been stepped, so both work items are unfinished. terminate reports this by
        // throwing, and reaching the next line means that it did not refuse.
        group->terminate();
        ADD_FAILURE() << "no refusal";
    } catch (const KitError& text) {
        EXPECT_EQ(text.text(), "Not all work items in this local group ended - cannot terminate");
    }
    // The refused call must not leave the run marked as ended.
    EXPECT_FALSE(model.runControl().terminated());
}

} // namespace
