// EventWait.h - marks a wait on the GUI thread that keeps events flowing (an exchange with a
// server, work handed to another thread) while the frame of whoever waits stays on the stack.
// A command that destroys what such a frame works on (closing a tab, ending the program) must not
// run inside the wait, whichever way it arrives (assistive tools and the window manager are not
// held back with the user's input): HoldDuringEventWait keeps it until the last wait has ended.
#pragma once

#include <functional>

class QObject;
class QThreadPool;

namespace Zavik::OpenCL::Tools {

class EventWait {
public:
    EventWait();
    // The last wait to end hands the held commands back to the event loop.
    ~EventWait();
    EventWait(const EventWait&) = delete;
    EventWait& operator=(const EventWait&) = delete;
};

// False while no wait runs. Otherwise holds `command` and gives true: once the last wait has
// ended, the event loop runs it, unless `context` is gone by then. A command that calls again
// what held it is held anew when another wait has begun meanwhile.
bool HoldDuringEventWait(QObject* context, std::function<void()> command);

// The threads of the workbench's own work (reading and preparing values, building texts,
// writing files). Qt's painting hands work to QThreadPool::globalInstance() and waits for it: on a
// machine of one processor that pool has one thread, and the window could not paint while the
// kit's work held it.
QThreadPool* KitWorkers();

// Runs `work` on a thread of KitWorkers() and returns when it has ended; the GUI thread keeps
// repainting and serving its timers meanwhile (without user input, so that nothing touches what
// the work is on), as an event wait.
void RunOnWorker(const std::function<void()>& work);

} // namespace Zavik::OpenCL::Tools
