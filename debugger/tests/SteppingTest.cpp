// SteppingTest.cpp - stepping one work item, one work group and the whole range over source
// lines, continuing to breakpoints and to the end, on hand-written micro-kernels.
#include "SessionFixture.h"

#include "debugger/GlobalWorkGroupModel.h"
#include "debugger/LocalWorkGroupModel.h"

#include <climits>
#include <cstring>

using namespace Zavik::OpenCL::Tools;
using namespace debugger_test;

namespace {

constexpr cl_int kX = 3;

class SteppingTest : public SessionTest {
protected:
    // A session of `global` work items in groups of `local`, its arguments bound and run.
    OclProgramModel& started(int global, int local) {
        OclProgramModel& model = session(fixtureMicroKernels(), fixtureVariables());
        // Each call points mOut at a new buffer, so a test that starts twice reads the output of
        // its latest session through it.
        mOut = intBuffer(static_cast<size_t>(global));
        bindArguments(model, mOut, kX);
        model.ndRange().setGlobalRange(global, 1, 1);
        model.ndRange().setLocalRange(local, 1, 1);
        // EXPECT rather than ASSERT, because a fatal gtest assertion needs a function that returns
        // void.
        EXPECT_EQ(model.run(), 0);
        return model;
    }
    // The item is an index inside the selected group, not a global one: global item 5 in groups of
    // 4 is item 1 of group 1.
    int nextIdOfItem(OclProgramModel& model, int item) {
        return model.getSelectedGroup()->mapWorkItemKernelIds()[item];
    }
    // Reads the first cl_int of the mapped global memory. It starts at -1 and each item adds one,
    // so n items leave n - 1.
    int counter(OclProgramModel& model) {
        cl_int value = 0;
        std::memcpy(&value, model.getGlobalWorkGroup()->mapGlobalMemSrb(), sizeof(value));
        return value;
    }

    cl_mem* mOut = nullptr;
};

TEST_F(SteppingTest, AWorkItemStepRunsEveryMicroKernelOfItsLine) {
    OclProgramModel& model = started(8, 4);
    // Global index 5 in groups of 4 selects group 1, local item 1, which is why the id checks
    // below ask for item 1, and for item 0 as an untouched neighbour.
    model.selectWorkItem(5, 0, 0);
    ASSERT_EQ(model.getWorkItemLineNumber(), 3);

    // The prolog and line 3 run; the item (odd) now stands before line 4.
    EXPECT_EQ(model.stepper().workItemStepOver(), CL_SUCCESS);
    EXPECT_EQ(model.getWorkItemLineNumber(), 4);
    EXPECT_EQ(nextIdOfItem(model, 1), 5);
    EXPECT_EQ(nextIdOfItem(model, 0), 0) << "the other items of the group did not run";

    // Both micro-kernels of line 4 run in one step.
    EXPECT_EQ(model.stepper().workItemStepOver(), CL_SUCCESS);
    EXPECT_EQ(model.getWorkItemLineNumber(), 5);
    EXPECT_EQ(nextIdOfItem(model, 1), 9);

    EXPECT_EQ(model.stepper().workItemStepOver(), CL_SUCCESS);
    EXPECT_EQ(nextIdOfItem(model, 1), -1);
    EXPECT_EQ(model.getWorkItemLineNumber(), 5) << "a finished item shows the line it ran last";
    EXPECT_FALSE(model.runControl().terminated()) << "other items have not run";
    // The one-item launch ran at the item's own global index.
    const std::vector<cl_int> out = readInts(*mOut, 8);
    for (int gid = 0; gid < 8; ++gid) {
        EXPECT_EQ(out[gid], gid == 5 ? expectedOut(5, kX) : 0) << "out[" << gid << "]";
    }
    EXPECT_EQ(counter(model), 0) << "starts at -1 (every byte set), one item added one";
    // CL_SUCCESS is also 0, so the return code alone does not tell a step that launched something
    // from one that found nothing left to run.
    EXPECT_EQ(model.stepper().workItemStepOver(), 0);
}

TEST_F(SteppingTest, TheLastItemOfTheLastGroupEndsTheSession) {
    OclProgramModel& model = started(1, 1);
    EXPECT_EQ(model.stepper().workItemStepOver(), CL_SUCCESS);
    EXPECT_EQ(model.getWorkItemLineNumber(), 5) << "item 0 is even: it skips line 4";
    EXPECT_EQ(model.getWorkGroupLineNumber(), 5) << "one item per group: the group moves too";
    EXPECT_FALSE(model.runControl().terminated());
    EXPECT_EQ(model.stepper().workItemStepOver(), CL_SUCCESS);
    EXPECT_TRUE(model.runControl().terminated());
    EXPECT_EQ(readInts(*mOut, 1)[0], expectedOut(0, kX));
    // Once the session has ended, steps and continues have nothing pending and return 0 rather
    // than an error.
    EXPECT_EQ(model.stepper().workItemStepOver(), 0);
    EXPECT_EQ(model.stepper().localWorkGroupStepOver(), 0);
    EXPECT_EQ(model.stepper().workItemContinue(), 0);
}

TEST_F(SteppingTest, AGroupStepRunsThePendingMicroKernelWithTheSmallestId) {
    OclProgramModel& model = started(4, 4);
    // From the prolog the step runs on to the end of the first line.
    EXPECT_EQ(model.stepper().localWorkGroupStepOver(), CL_SUCCESS);
    EXPECT_EQ(model.stepper().GetMinimumNextId(), 5);
    EXPECT_EQ(model.getWorkGroupLineNumber(), 4);
    EXPECT_EQ(model.getWorkItemLineNumber(), 5) << "item 0 is even and waits at line 5";

    EXPECT_EQ(model.stepper().localWorkGroupStepOver(), CL_SUCCESS);
    EXPECT_EQ(model.stepper().GetMinimumNextId(), 9);
    EXPECT_EQ(model.stepper().localWorkGroupStepOver(), CL_SUCCESS);
    // INT_MAX means no item of the group has a pending micro-kernel. The -1 of ended items is left
    // out of the minimum, or it would win.
    EXPECT_EQ(model.stepper().GetMinimumNextId(), INT_MAX);
    EXPECT_TRUE(model.getSelectedGroup()->terminated());
    EXPECT_TRUE(model.runControl().terminated()) << "the only group ended";
    const std::vector<cl_int> out = readInts(*mOut, 4);
    for (int gid = 0; gid < 4; ++gid) {
        EXPECT_EQ(out[gid], expectedOut(gid, kX));
    }
    EXPECT_EQ(counter(model), 3);
    EXPECT_EQ(model.stepper().localWorkGroupStepOver(), 0);
}

TEST_F(SteppingTest, AKernelStepVisitsEveryGroupAndRestoresTheSelection) {
    OclProgramModel& model = started(8, 4);
    // Item 6 is local item 2 of group 1. The step keeps the group but not the item, so the local
    // index read back is 0, not 2.
    model.selectWorkItem(6, 0, 0);
    EXPECT_EQ(model.stepper().globalWorkGroupStepOver(), CL_SUCCESS);
    // 9 lies outside both index ranges here, so an index that the getters failed to write could
    // not pass the checks on gx and wx.
    unsigned gx = 9, gy = 9, gz = 9, wx = 9, wy = 9, wz = 9;
    model.getWorkGroupInd(gx, gy, gz);
    model.getLocalWorkItemInd(wx, wy, wz);
    EXPECT_EQ(gx, 1u);
    EXPECT_EQ(wx, 0u) << "the group is selected again with item 0";
    for (int x : {0, 1}) {
        model.selectLocalWorkGroup(x, 0, 0);
        EXPECT_EQ(model.stepper().GetMinimumNextId(), 5) << "group " << x;
    }
    model.stepper().globalWorkGroupContinue();
    EXPECT_TRUE(model.runControl().terminated());
    const std::vector<cl_int> out = readInts(*mOut, 8);
    for (int gid = 0; gid < 8; ++gid) {
        EXPECT_EQ(out[gid], expectedOut(gid, kX));
    }
    EXPECT_EQ(counter(model), 7);
    model.getWorkGroupInd(gx, gy, gz);
    EXPECT_EQ(gx, 1u) << "a continue that ends the session leaves the last group selected";
}

TEST_F(SteppingTest, ContinuesStopBeforeBreakpointLinesAndStepOffThem) {
    OclProgramModel& model = started(4, 4);
    model.kernels().setBreakPoint(5);
    model.stepper().localWorkGroupContinue();
    EXPECT_EQ(model.stepper().GetMinimumNextId(), 9)
        << "stopped at the first micro-kernel of line 5";
    EXPECT_FALSE(model.runControl().terminated());
    model.stepper().localWorkGroupContinue();
    EXPECT_TRUE(model.runControl().terminated());

    OclProgramModel& items = started(4, 4);
    items.kernels().setBreakPoint(4);
    items.selectWorkItem(1, 0, 0);
    items.stepper().workItemContinue();
    EXPECT_EQ(items.getWorkItemLineNumber(), 4);
    EXPECT_EQ(nextIdOfItem(items, 1), 5);
    items.stepper().workItemContinue();
    EXPECT_EQ(nextIdOfItem(items, 1), -1) << "no breakpoint after line 4: the item ends";
    EXPECT_EQ(readInts(*mOut, 4)[1], expectedOut(1, kX));
    // Only item 1 has finished; the other three are still pending, so the group has not ended.
    EXPECT_EQ(items.getSelectedGroup()->terminated(), false);
}

TEST_F(SteppingTest, AFailedLaunchEndsAStepAndAContinue) {
    // The line micro-kernels' memory object is never bound: their launches fail.
    OclProgramModel& model = session(fixtureMicroKernels(), fixtureVariables());
    cl_int x = kX;
    ASSERT_EQ(model.arguments().SetUserKernelArgument(&x, sizeof(x), 1), CL_SUCCESS);
    cl_mem none = nullptr;
    ASSERT_EQ(model.arguments().SetUserKernelArgument(&none, sizeof(cl_mem), 0), CL_SUCCESS);
    model.ndRange().setGlobalRange(2, 1, 1);
    model.ndRange().setLocalRange(2, 1, 1);
    ASSERT_EQ(model.run(), 0);
    const int code = model.stepper().workItemStepOver();
    EXPECT_NE(code, CL_SUCCESS);
    EXPECT_EQ(nextIdOfItem(model, 0), 2) << "the prolog ran, line 3 did not";
    EXPECT_EQ(model.stepper().workItemContinue(), code);
    EXPECT_EQ(model.stepper().localWorkGroupContinue(), code);
    // Item 0 had its prolog from the item step, item 1 only from the group continue. A minimum of
    // 2 shows that both are past it.
    EXPECT_EQ(model.stepper().GetMinimumNextId(), 2)
        << "the group's prolog ran, its line 3 did not";
    EXPECT_FALSE(model.runControl().terminated());
}

TEST_F(SteppingTest, RebindingAnArgumentKeepsOneMemoryObject) {
    OclProgramModel& model = started(2, 2);
    cl_mem* second = intBuffer(2);
    // The buffer is swapped after run() and before any launch, with no second run(). The new
    // object must replace the old one in the list, and the launches must write to it alone.
    ASSERT_EQ(model.arguments().SetBufferArgument(second, sizeof(cl_mem), 0), CL_SUCCESS);
    EXPECT_EQ(model.getGlobalWorkGroup()->getMemoryObjects().size(), 1u);
    model.stepper().localWorkGroupContinue();
    EXPECT_TRUE(model.runControl().terminated());
    EXPECT_EQ(readInts(*second, 2), (std::vector<cl_int>{expectedOut(0, kX), expectedOut(1, kX)}));
    EXPECT_EQ(readInts(*mOut, 2), (std::vector<cl_int>{0, 0}));
}

TEST_F(SteppingTest, RunningAgainWithAnotherLocalRangeStartsTheGroupsAfresh) {
    OclProgramModel& model = started(8, 4);
    // Moves the group off id 0 first, so that the later check for 0 proves the progress was
    // discarded.
    model.stepper().localWorkGroupStepOver();
    EXPECT_EQ(model.stepper().GetMinimumNextId(), 5);
    model.ndRange().setLocalRange(8, 1, 1);
    ASSERT_EQ(model.run(), 0);
    ASSERT_NE(model.getSelectedGroup(), nullptr);
    EXPECT_EQ(model.getSelectedGroup()->getWorkItemCount(), 8);
    EXPECT_EQ(model.stepper().GetMinimumNextId(), 0);
    model.stepper().localWorkGroupContinue();
    EXPECT_TRUE(model.runControl().terminated());
    const std::vector<cl_int> out = readInts(*mOut, 8);
    for (int gid = 0; gid < 8; ++gid) {
        EXPECT_EQ(out[gid], expectedOut(gid, kX));
    }
}

TEST_F(SteppingTest, NothingRunsWhileTheRangesDifferFromTheLastRun) {
    OclProgramModel& model = started(8, 4);
    // 10 is not a multiple of the local range 4, so run() refuses it and the steps return an error
    // instead of launching with the earlier ranges.
    model.ndRange().setGlobalRange(10, 1, 1);
    EXPECT_EQ(model.run(), -108);
    EXPECT_EQ(model.stepper().workItemStepOver(), CL_INVALID_WORK_GROUP_SIZE);
    EXPECT_EQ(model.stepper().localWorkGroupStepOver(), CL_INVALID_WORK_GROUP_SIZE);
    EXPECT_EQ(model.stepper().globalWorkGroupContinue(), CL_INVALID_WORK_GROUP_SIZE);
    EXPECT_EQ(model.stepper().GetMinimumNextId(), 0) << "nothing was launched";
    model.ndRange().setGlobalRange(8, 1, 1);
    ASSERT_EQ(model.run(), 0);
    EXPECT_EQ(model.stepper().workItemStepOver(), CL_SUCCESS);
}

TEST_F(SteppingTest, AnOffsetRangeRunsAtItsOwnGlobalIndices) {
    OclProgramModel& model = session(fixtureMicroKernels(), fixtureVariables());
    // Offset 8 plus 8 items reaches global index 15, so the buffer holds 16 values and the first 8
    // must stay zero.
    cl_mem* out = intBuffer(16);
    bindArguments(model, out, kX);
    model.ndRange().setGlobalRange(8, 1, 1);
    model.ndRange().setLocalRange(4, 1, 1);
    model.ndRange().setOffset(8, 0, 0);
    ASSERT_EQ(model.run(), 0);
    EXPECT_EQ(model.stepper().globalWorkGroupContinue(), CL_SUCCESS);
    EXPECT_TRUE(model.runControl().terminated());
    const std::vector<cl_int> values = readInts(*out, 16);
    for (int gid = 0; gid < 16; ++gid) {
        EXPECT_EQ(values[gid], gid < 8 ? 0 : expectedOut(gid, kX)) << "out[" << gid << "]";
    }
}

TEST_F(SteppingTest, TwoSessionsOfOneProcessRunApart) {
    // Each session is made from the same program, with its own range, arguments and selection;
    // the second is made while the first is between steps, and goes before the first ends.
    OclProgramModel& first = started(8, 4);
    first.selectWorkItem(5, 0, 0);
    ASSERT_EQ(first.stepper().workItemStepOver(), CL_SUCCESS);
    ASSERT_EQ(first.getWorkItemLineNumber(), 4);

    // Differs from kX so that arguments mixed up between the sessions would show in the output
    // values.
    constexpr cl_int kOtherX = 7;
    auto second = std::make_unique<OclProgramModel>(mProgram, fixtureMicroKernels(),
                                                    fixtureVariables(), mQueue, mContext);
    ASSERT_TRUE(second->started());
    cl_mem* otherOut = intBuffer(4);
    bindArguments(*second, otherOut, kOtherX);
    second->ndRange().setGlobalRange(4, 1, 1);
    second->ndRange().setLocalRange(2, 1, 1);
    ASSERT_EQ(second->run(), 0);
    second->selectWorkItem(3, 0, 0);
    EXPECT_EQ(second->stepper().workItemStepOver(), CL_SUCCESS);
    EXPECT_EQ(second->getWorkItemLineNumber(), 4);
    EXPECT_EQ(first.getWorkItemLineNumber(), 4) << "the first session's item did not move";

    EXPECT_EQ(first.stepper().workItemStepOver(), CL_SUCCESS);
    EXPECT_EQ(first.getWorkItemLineNumber(), 5);
    EXPECT_EQ(second->stepper().globalWorkGroupContinue(), CL_SUCCESS);
    EXPECT_TRUE(second->runControl().terminated());
    EXPECT_FALSE(first.runControl().terminated());
    const std::vector<cl_int> other = readInts(*otherOut, 4);
    for (int gid = 0; gid < 4; ++gid) {
        EXPECT_EQ(other[gid], expectedOut(gid, kOtherX)) << "second out[" << gid << "]";
    }
    EXPECT_EQ(counter(*second), 3) << "starts at -1, four items added one each";
    // Destroyed while the first session still has work pending; the program, queue and context
    // they share must remain usable for the continue below.
    second.reset();

    EXPECT_EQ(first.stepper().globalWorkGroupContinue(), CL_SUCCESS);
    EXPECT_TRUE(first.runControl().terminated());
    const std::vector<cl_int> out = readInts(*mOut, 8);
    for (int gid = 0; gid < 8; ++gid) {
        EXPECT_EQ(out[gid], expectedOut(gid, kX)) << "first out[" << gid << "]";
    }
    EXPECT_EQ(counter(first), 7);
}

} // namespace
