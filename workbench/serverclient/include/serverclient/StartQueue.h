// StartQueue.h - how many servers the workbench's panels start at once: about one per core, the
// others waiting their turn, so that a session of many tabs starts its servers side by side
// without a start that waits for its server's first answer holding up another.
#pragma once

#include <QObject>

#include <cstdint>
#include <functional>

namespace Zavik::OpenCL::Tools {

// A place among the starts under way. Asked for with enter(); `go` runs once the place is the
// start's (from an event of `context`'s thread, never inside enter), and the place is the start's
// until leave() or the place's end, when the next start waiting is let in.
class StartPlace {
public:
    StartPlace() = default;
    ~StartPlace() { leave(); }
    StartPlace(const StartPlace&) = delete;
    StartPlace& operator=(const StartPlace&) = delete;

    // Asks for a place (leaving one held first); `go` does not run once `context` is gone or the
    // place was left.
    void enter(QObject* context, std::function<void()> go);
    void leave();

    // At most this many starts are under way at once: the machine's cores, or what
    // setStartLimit() set (0: the cores again).
    static int startLimit();
    static void setStartLimit(int limit);
    // The starts under way now, and those waiting for a place.
    static int startsUnderWay();
    static int startsWaiting();

private:
    uint64_t mId = 0;
};

} // namespace Zavik::OpenCL::Tools
