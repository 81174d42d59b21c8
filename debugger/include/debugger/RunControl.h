// RunControl.h - what a debug session's launches answer to: the hooks around each launch, the
// check that cuts a continue short, the array fault of the last launch, and the end of the run.
#pragma once

#include <functional>
#include <utility>

namespace Zavik::OpenCL::Tools {

class RunControl {
public:
    // Called around every launch of a micro-kernel while set: `before` may throw to stop a step or
    // continue between two launches (the exception leaves the command as thrown, the session as
    // the launches so far left it), `after` follows each launch that `before` let start.
    void setLaunchHooks(std::function<void()> before, std::function<void()> after) {
        m_beforeLaunch = std::move(before);
        m_afterLaunch = std::move(after);
    }
    void beforeLaunch() const {
        if (m_beforeLaunch) {
            m_beforeLaunch();
        }
    }
    void afterLaunch() const {
        if (m_afterLaunch) {
            m_afterLaunch();
        }
    }

    // What a launch returns when the micro-kernel's code indexed a private array outside the
    // array (ArrayAccessSite); takeArrayFault then gives the launch's fault word, once.
    static constexpr int kArrayFault = -110;
    void noteArrayFault(int fault) {
        if (m_arrayFault == 0) {
            m_arrayFault = fault;
        }
    }
    int takeArrayFault() { return std::exchange(m_arrayFault, 0); }

    // Asked at the end of every line a continue runs, while set: true stops the continue there,
    // every work item and group standing before a line, as a breakpoint would leave them.
    void setStopCheck(std::function<bool()> check) { m_stopCheck = std::move(check); }
    bool stopAsked() const { return m_stopCheck && m_stopCheck(); }

    // The run ended: every work item finished. A new run or work-group state starts it again.
    void terminate() { m_terminated = true; }
    void restart() { m_terminated = false; }
    bool terminated() const { return m_terminated; }

private:
    std::function<void()> m_beforeLaunch;
    std::function<void()> m_afterLaunch;
    std::function<bool()> m_stopCheck;
    int m_arrayFault = 0;
    bool m_terminated = false;
};

} // namespace Zavik::OpenCL::Tools
