// WaitCursor.h - the wait cursor for the length of a long operation on the GUI thread (a file
// read, a compiler run, a blocking exchange), restored on every way out: a return, a throw, or an
// early restore() before a message box that the user must answer with the normal cursor.
#pragma once

namespace Zavik::OpenCL::Tools {

class WaitCursor {
public:
    // Shows the wait cursor over every window of the application.
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

    // Puts back the cursor shown before; later calls and the destructor do nothing more.
    void restore();

private:
    bool mShown = true;
};

} // namespace Zavik::OpenCL::Tools
