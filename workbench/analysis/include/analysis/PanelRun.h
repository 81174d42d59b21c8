// PanelRun.h - where the analysis panel's work stands: one state, changed in one place, and the
// presses that met work under way, held until it is over. What a command does while work is
// under way (another press, a stop, the panel's end) follows from it: a press is never polled
// for and never dropped.
#pragma once

namespace Zavik::OpenCL::Tools {

class PanelRun {
public:
    enum class State {
        Idle,
        Refreshing, // the kernel list is being built on the server
        Choosing,   // the chosen kernel is being made the server's
        Unbinding,  // arguments the user unassigned are being unbound on the server
        Starting,   // from the press until the run's start has been sent (checks, calls, arguments)
        Running,    // the server runs the kernel; the progress window shows it
        Finishing,  // the results are in; they are shown and the arguments unbound
        Stopping,   // the user stopped the run: its server is being ended
        Closing,    // the panel goes; nothing starts any more
    };

    // A press held for later:
    // - Choice: a kernel choice asked while another was under way; the chooser's kernel is
    //   chosen after it.
    // - Refresh: a refresh asked while a run was Finishing or Stopping, or while kernels were
    //   listed or chosen.
    // - Analyze: an Analyze press that met an exchange of the panel; the run starts once the
    //   exchange is over.
    // - Stop: a stop asked while the run was Starting; it comes once the start has been sent.
    enum class Press { Choice, Refresh, Analyze, Stop };

    State state() const { return mState; }
    // The one place the state changes; nothing leaves Closing.
    void set(State state) {
        if (mState != State::Closing) {
            mState = state;
        }
    }

    void hold(Press press) { mHeld[index(press)] = true; }
    void drop(Press press) { mHeld[index(press)] = false; }
    bool held(Press press) const { return mHeld[index(press)]; }
    // The panel goes: nothing held comes back.
    void dropAll() {
        for (bool& press : mHeld) {
            press = false;
        }
    }

    bool isRunning() const {
        return mState == State::Starting || mState == State::Running ||
               mState == State::Finishing || mState == State::Stopping;
    }
    bool isClosing() const { return mState == State::Closing; }
    // From an Analyze press (taken up after the exchange it met) to the end of its run.
    bool analysisUnderWay() const { return isRunning() || held(Press::Analyze); }
    // Anything under way: an exchange, a run, or a press that waits for one to end.
    bool busy() const {
        return (mState != State::Idle && mState != State::Closing) || held(Press::Analyze) ||
               held(Press::Refresh) || held(Press::Choice);
    }

private:
    static constexpr int index(Press press) { return static_cast<int>(press); }

    State mState = State::Idle;
    bool mHeld[4] = {false, false, false, false};
};

} // namespace Zavik::OpenCL::Tools
