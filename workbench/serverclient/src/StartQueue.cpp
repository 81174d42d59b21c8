/*
 * Limits how many starts run side by side on one thread. enter() queues a callback under a fresh
 * id, letIn() moves entries from the front of the queue into the set of running ids while there is
 * room, and leave() takes the id out of both and lets in the next. A place stays taken until
 * leave() is called, not just until the callback returns. All StartPlace objects share one state
 * without a lock.
 */
#include "serverclient/StartQueue.h"

#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <set>
#include <utility>

namespace Zavik::OpenCL::Tools {

namespace {

// The places of the window's thread: every panel starts its server there.
struct Places {
    int limit = 0;
    uint64_t lastId = 0;
    std::set<uint64_t> underWay;
    struct Waiting {
        uint64_t id;
        QPointer<QObject> context;
        std::function<void()> go;
    };
    std::deque<Waiting> waiting;

    int currentLimit() const {
        return limit > 0 ? limit : std::max(1, QThread::idealThreadCount());
    }

    // Lets in whoever waits while places are free; each start goes on from an event of its own.
    void letIn() {
        while (static_cast<int>(underWay.size()) < currentLimit() && !waiting.empty()) {
            Waiting next = std::move(waiting.front());
            waiting.pop_front();
            // An entry whose context died while it waited is dropped before it takes a place.
            if (next.context == nullptr) {
                continue;
            }
            underWay.insert(next.id);
            QTimer::singleShot(0, next.context.data(), std::move(next.go));
        }
    }
};

Places& places() {
    static Places all;
    return all;
}

} // namespace

void StartPlace::enter(QObject* context, std::function<void()> go) {
    // Entering again first gives up the earlier place or queue entry, so one object never counts
    // twice.
    leave();
    Places& all = places();
    // Ids start at 1, which leaves 0 to mean that nothing is held.
    mId = ++all.lastId;
    all.waiting.push_back({mId, context, std::move(go)});
    all.letIn();
}

void StartPlace::leave() {
    if (mId == 0) {
        return;
    }
    Places& all = places();
    all.underWay.erase(mId);
    all.waiting.erase(std::remove_if(all.waiting.begin(), all.waiting.end(),
                                     [this](const Places::Waiting& w) { return w.id == mId; }),
                      all.waiting.end());
    mId = 0;
    all.letIn();
}

int StartPlace::startLimit() {
    return places().currentLimit();
}

void StartPlace::setStartLimit(int limit) {
    // Zero or less brings back the thread count; a lower limit stops no start already under way.
    places().limit = std::max(0, limit);
    places().letIn();
}

int StartPlace::startsUnderWay() {
    return static_cast<int>(places().underWay.size());
}

int StartPlace::startsWaiting() {
    return static_cast<int>(places().waiting.size());
}

} // namespace Zavik::OpenCL::Tools
