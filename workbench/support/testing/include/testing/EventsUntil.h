// EventsUntil.h - waiting in a test for something the event loop brings about.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace workbenchtest {

// Processes events until `done` holds; false when it did not within `limitMs`. Between events the
// thread sleeps: a wait that polled would take a processor from the servers, builds and windows
// the test waits for, on a busy machine most of all. A tick wakes it now and then for conditions
// no event of this thread tells of (a file written, another thread's flag).
template <typename Condition> bool ProcessEventsUntil(Condition done, int limitMs = 120000) {
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(10);
    while (!done()) {
        if (clock.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

} // namespace workbenchtest
