// The mark of the waits that keep events flowing: a command held during them runs from the event
// loop only once the outermost wait has ended, is held again by a wait that begins before the
// loop reaches it, and is dropped when its context went meanwhile.
#include "support/EventWait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using Zavik::OpenCL::Tools::EventWait;
using Zavik::OpenCL::Tools::HoldDuringEventWait;

void Deliver() {
    QCoreApplication::sendPostedEvents();
}

TEST(EventWaitTest, HeldCommandRunsAfterTheOutermostWait) {
    QObject context;
    int runs = 0;
    // Like the window's commands: the command calls again what held it.
    std::function<void()> command = [&] {
        if (!HoldDuringEventWait(&context, command)) {
            ++runs;
        }
    };

    command();
    EXPECT_EQ(runs, 1) << "no wait runs: nothing is held";

    {
        const EventWait outer;
        {
            const EventWait inner;
            command();
            Deliver();
        }
        Deliver();
        EXPECT_EQ(runs, 1) << "the outer wait still runs";
    }
    EXPECT_EQ(runs, 1) << "the ending wait's frame is still on the stack";
    {
        // A wait that begins before the loop reaches the command holds it anew.
        const EventWait next;
        Deliver();
        EXPECT_EQ(runs, 1);
    }
    Deliver();
    EXPECT_EQ(runs, 2);
    Deliver();
    EXPECT_EQ(runs, 2) << "a held command runs once";
}

TEST(EventWaitTest, CommandOfAContextGoneMeanwhileIsDropped) {
    auto context = std::make_unique<QObject>();
    int runs = 0;
    {
        const EventWait wait;
        EXPECT_TRUE(HoldDuringEventWait(context.get(), [&runs] { ++runs; }));
        context.reset();
    }
    Deliver();
    EXPECT_EQ(runs, 0);

    context = std::make_unique<QObject>();
    {
        const EventWait wait;
        EXPECT_TRUE(HoldDuringEventWait(context.get(), [&runs] { ++runs; }));
    }
    // Handed to the loop, then the context goes before the loop reaches it.
    context.reset();
    Deliver();
    EXPECT_EQ(runs, 0);
}

} // namespace
