// DebugSessionController.h - the debugger panel's conversation with its own server (through a
// Dispatcher): the device and source it builds for, the server's start, the kernel list and
// choice, breakpoints, and a debug session's steps, selections and readings.
//
// Nothing of it waits for the server: its start is told when it is over, and every exchange is a
// Call that the panel runs in a sequence (run): each reply is read as its call ends, and the
// sequence's end is told with the text the server or the Dispatcher gave for a failure. It shows
// nothing: the panel decides how to show the failures and what to show of the replies.
#pragma once

#include "debugpanel/Dispatcher.h"

#include "arguments/ArgumentBinding.h"
#include "options/VNOptions.h"

#include <QString>

#include <array>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Zavik::OpenCL::Tools {

class KernelAnalyzerCache;
class VornakBaseVariable;

class DebugSessionController {
public:
    // The last value text received for a watched variable, and whether it differs from the one
    // before and has not been shown yet.
    struct WatchValue {
        std::string value;
        bool changed = false;
    };

    // A kernel's arguments as the kernel cache describes them, one record per argument.
    using KernelArguments = std::vector<ArgumentBinding>;

    // One call of a sequence: what it sends, what is read of its reply once it succeeded, and
    // what the panel makes of that. A call with `longWait` may take the long wait limit.
    struct Call {
        explicit Call(FunctionByIndex function, std::vector<std::vector<char>> bytes = {},
                      ServerClient::ResultCheck replyCheck = ServerClient::ResultCheck::None,
                      bool mayTakeLong = false)
            : code(function), arguments(std::move(bytes)), check(replyCheck),
              longWait(mayTakeLong) {}
        FunctionByIndex code;
        std::vector<std::vector<char>> arguments;
        ServerClient::ResultCheck check;
        bool longWait;
        std::function<void()> read;
        std::function<void()> then;
    };
    // The end of a sequence: the first failure's text (the calls after it are not sent), or "".
    using Done = std::function<void(const std::string& failure)>;

    DebugSessionController();
    ~DebugSessionController();
    DebugSessionController(const DebugSessionController&) = delete;
    DebugSessionController& operator=(const DebugSessionController&) = delete;

    // --- What the tab pushes in (see DebuggerFacade) ---
    void setDeviceType(E_DeviceOptions device);
    void setBuildOptions(const QString& options) { mBuildOptions = options; }
    void setDeviceSerial(const QString& serial);
    void setPortsRange(unsigned int minPort, unsigned int maxPort);
    void setSourceCode(const QString& source);
    // The name a failed build's diagnostics give the source.
    void setSourceName(const QString& name) { mDispatcher.setSourceName(name); }
    void setAdbPath(const QString& path) { mAdbPath = path; }

    Dispatcher& dispatcher() { return mDispatcher; }
    KernelAnalyzerCache* kernelCache() const { return mKernelCache.get(); }
    const QString& deviceSerial() const { return mDeviceSerial; }

    // --- Server and kernels ---
    // Asks adb off the window's thread whether the remote device is online; `then` is told on
    // the window's thread, unless `context` has gone: with nothing for this machine and for a
    // device adb lists as online, else the message of the device's state, its cause first.
    void checkDeviceLater(QObject* context, std::function<void(const QString& problem)> then);
    // On a device, the headers the source includes go there before a server is started for the
    // build, which cannot succeed without them, and leave it once the build is over (see
    // DeviceLink::pushHeadersLater); `done` is told the push's failure, empty when it went.
    void pushHeadersLater(std::function<void(const std::string& failure)> done);
    void removeHeaders();
    // Starts the panel's server for the device in the port range (a running one is kept) without
    // waiting for it; `over` is told once it answered or its start failed (Dispatcher::init). The
    // kernel choice and the breakpoints of the server before are forgotten.
    void startServer(std::function<void()> over);
    // Builds the source on the server (a failed build fails the call with its text); its
    // kernels' names in kernelNames() once it has. The server holds the source from then on.
    Call buildKernelList();
    const std::vector<std::string>& kernelNames() const { return mKernelNames; }
    void forgetKernel() { mKernelSelected = false; }
    bool kernelSelected() const { return mKernelSelected; }
    // The arguments of the chosen kernel.
    KernelArguments chosenKernelArguments() const;

    // --- Sequences ---
    // Runs `calls` one after another on the server without waiting for them; `done` once the
    // last has been read and shown, or at the first failure (a reading may throw one). Nothing
    // of it runs once this controller is gone.
    void run(std::vector<Call> calls, Done done);
    // Makes `name` the server's analysed kernel; chosenKernelArguments() once it has.
    Call chooseKernel(const QString& name);
    // Sets or clears a breakpoint on the server, keeping the list of the lines it accepted.
    Call setBreakPoint(unsigned int line, bool state);
    const std::list<unsigned int>& breakPoints() const { return mBreakPoints; }

    // --- Session ---
    bool sessionStarted() const { return mSessionStarted; }
    // A session's start: device, source (when it changed), the session's start (a refusal
    // fails it), and the lines that may hold breakpoints (validLines()).
    std::vector<Call> startSession();
    const std::vector<bool>& validLines() const { return mValidLines; }
    // The session's variable names (variableNames()); each is watched from then on.
    Call readVariableNames();
    const std::vector<std::string>& variableNames() const { return mVariableNames; }
    // Ends a running session; it counts as ended whether or not the server still answers. None
    // when no session runs.
    std::vector<Call> endSession();
    // A step or continue; one with `longWait` may take the long wait limit.
    Call step(FunctionByIndex code, bool longWait);
    // Sends a work item or work group selection in the server's text form.
    Call select(FunctionByIndex code, const std::string& text);
    // The followed work item (X, Y, Z) and work group (group X, Y, Z, then local item X, Y, Z).
    Call readWorkItem();
    Call readWorkGroup();
    const std::array<int, 3>& workItem() const { return mWorkItem; }
    const std::array<unsigned, 6>& workGroup() const { return mWorkGroup; }
    // The current lines of the followed work item and work group.
    Call readCurrentLines();
    const std::pair<int, int>& currentLines() const { return mCurrentLines; }
    // Reads the watched variables' values, marking those that changed.
    Call readWatchValues();
    std::map<std::string, WatchValue>& watchVariables() { return mWatchVariables; }
    // The buffer or image `name` as the server holds it (takeBufferContent(); null when its
    // bytes make no variable).
    Call readBufferContent(const QString& name);
    std::unique_ptr<VornakBaseVariable> takeBufferContent();

private:
    std::string replyText();
    void runFrom(std::shared_ptr<std::vector<Call>> calls, std::size_t next, Done done);

    unsigned long mDeviceType = 2;
    QString mBuildOptions;
    QString mSourceCode;
    bool mSourceChanged = false;
    bool mRemoteDevice = false;
    QString mDeviceSerial;
    QString mAdbPath;
    unsigned int mMinPort = 5010;
    unsigned int mMaxPort = 5999;

    Dispatcher mDispatcher;
    // Declared after the Dispatcher so that it goes first.
    std::unique_ptr<KernelAnalyzerCache> mKernelCache;
    std::string mSelectedKernelName;
    bool mKernelSelected = false;
    std::list<unsigned int> mBreakPoints;
    // Nothing sets it: a session is begun by the Debug action, which this platform refuses.
    bool mSessionStarted = false;
    std::map<std::string, WatchValue> mWatchVariables;
    // What the latest readings gave.
    std::vector<std::string> mKernelNames;
    std::vector<bool> mValidLines;
    std::vector<std::string> mVariableNames;
    std::array<int, 3> mWorkItem = {0, 0, 0};
    std::array<unsigned, 6> mWorkGroup = {0, 0, 0, 0, 0, 0};
    std::pair<int, int> mCurrentLines = {0, 0};
    std::unique_ptr<VornakBaseVariable> mBufferContent;
};

} // namespace Zavik::OpenCL::Tools
