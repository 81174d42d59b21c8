// AckWait.h - how long an exchange of an analysis panel runs before the panel asks whether
// to keep waiting. The panels of one window share one (the window owns it), so that a wait the
// user has let grow holds for all of them.
#pragma once

namespace Zavik::OpenCL::Tools {

class AckWait {
public:
    // In milliseconds: 10000 at start.
    int ms() const { return mMs; }
    // The user kept waiting: the next wait is twice as long. It is never made shorter again.
    void grow() { mMs *= 2; }
    // A test or a benchmark sets its own wait; it holds until the next growth.
    void set(int ms) { mMs = ms; }

private:
    int mMs = 10000;
};

} // namespace Zavik::OpenCL::Tools
