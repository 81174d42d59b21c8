// SingleDialog.h - the lifetime of a dialog the workbench keeps one of (the variables and the
// structs windows).
#pragma once

class QWidget;

namespace Zavik::OpenCL::Tools {

// The base of a dialog class `Dialog` of which there is one instance at a time. `Dialog` makes
// this base a friend when its constructor (taking the parent) is private.
template <typename Dialog> class SingleDialog {
public:
    // The single instance; the first call creates it with `parent`, later calls ignore it. The
    // instance lives as long as its owner: it is destroyed with its Qt parent (the main window)
    // or by delete, and the next call after that creates a new one. Callers never keep the
    // pointer beyond their owner's life.
    static Dialog* GetInstance(QWidget* parent) {
        if (sInstance == nullptr) {
            sInstance = new Dialog(parent);
        }
        return static_cast<Dialog*>(sInstance);
    }

    SingleDialog(const SingleDialog&) = delete;
    SingleDialog& operator=(const SingleDialog&) = delete;

protected:
    SingleDialog() = default;
    ~SingleDialog() {
        if (sInstance == this) {
            sInstance = nullptr;
        }
    }

private:
    static inline SingleDialog* sInstance = nullptr;
};

} // namespace Zavik::OpenCL::Tools
