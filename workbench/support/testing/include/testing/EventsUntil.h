// EventsUntil.h - waiting in a test for something the event loop brings about.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

namespace workbenchtest {

// Processes events until `done` holds; false when it did not within `limitMs`.
template <typename Condition> bool ProcessEventsUntil(Condition done, int limitMs = 120000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace workbenchtest
