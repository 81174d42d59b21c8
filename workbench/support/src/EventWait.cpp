#include "support/EventWait.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>
#include <vector>

namespace Zavik::OpenCL::Tools {

namespace {

struct Held {
    QPointer<QObject> context;
    std::function<void()> command;
};

// GUI thread only, like the waits themselves.
int gDepth = 0;
std::vector<Held> gHeld;

Q_GLOBAL_STATIC(QThreadPool, gKitWorkers)

} // namespace

QThreadPool* KitWorkers() {
    return gKitWorkers();
}

EventWait::EventWait() {
    ++gDepth;
}

EventWait::~EventWait() {
    if (--gDepth > 0) {
        return;
    }
    // The waiting frame is still on the stack here: the commands go to the event loop, which
    // reaches them after that frame has returned, or inside the next wait.
    std::vector<Held> held;
    held.swap(gHeld);
    for (Held& entry : held) {
        if (entry.context.isNull()) {
            continue;
        }
        QMetaObject::invokeMethod(entry.context.data(), std::move(entry.command),
                                  Qt::QueuedConnection);
    }
}

bool HoldDuringEventWait(QObject* context, std::function<void()> command) {
    if (gDepth == 0) {
        return false;
    }
    gHeld.push_back(Held{context, std::move(command)});
    return true;
}

void RunOnWorker(const std::function<void()>& work) {
    const EventWait waiting;
    QFutureWatcher<void> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run(KitWorkers(), work));
    if (!watcher.isFinished()) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    watcher.waitForFinished();
}

} // namespace Zavik::OpenCL::Tools
