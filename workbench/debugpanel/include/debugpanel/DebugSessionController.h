// DebugSessionController.h - the debugger panel's conversation with its own server (through a
// Dispatcher): the device and source it builds for, the server's start, the kernel list and
// choice, breakpoints, and a debug session's steps, selections and readings.
//
// It shows nothing: a failed exchange is thrown as the text the server or the Dispatcher gave,
// and the panel decides how to show it and what to show of the replies.
#pragma once

#include "debugpanel/Dispatcher.h"

#include "arguments/ArgumentBinding.h"
#include "options/VNOptions.h"

#include <QString>

#include <array>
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
    // True for this machine, and for a remote device that adb lists as online.
    bool deviceOnline();
    // The message of a remote device that is not online, its cause first.
    QString deviceProblem() const;
    // On a device, the headers the source includes go there before a server is started for the
    // build, which cannot succeed without them, and leave it once the build is over (see
    // ServerClient::pushHeaders). The push throws its failure.
    void pushHeaders();
    void removeHeaders();
    // Starts the panel's server for the device in the port range (a running one is kept); the
    // kernel choice and the breakpoints of the server before are forgotten.
    void startServer();
    // Builds the source on the server and returns its kernels' names; the server holds the
    // source from then on.
    std::vector<std::string> buildKernelList();
    // Makes `name` the server's analysed kernel and returns its arguments.
    KernelArguments chooseKernel(const QString& name);
    void forgetKernel() { mKernelSelected = false; }
    bool kernelSelected() const { return mKernelSelected; }

    // --- Breakpoints ---
    // Sets or clears a breakpoint on the server; the server's result code.
    int sendBreakPoint(unsigned int line, bool set);
    // As sendBreakPoint, keeping the list of the lines the server accepted.
    void setBreakPoint(unsigned int line, bool state);
    const std::list<unsigned int>& breakPoints() const { return mBreakPoints; }

    // --- Session ---
    bool sessionStarted() const { return mSessionStarted; }
    // Starts a session: device, source (when it changed), session start. Returns the lines that
    // may hold breakpoints. Throws the server's refusal.
    std::vector<bool> startSession();
    // The session's variable names; each is watched from then on.
    std::vector<std::string> readVariableNames();
    // Ends a running session; it counts as ended whether or not the server still answers.
    void endSession();
    // A step or continue; one with `longWait` runs without the ping.
    void step(FunctionByIndex code, bool longWait);
    // Sends a work item or work group selection in the server's text form.
    void select(FunctionByIndex code, const std::string& text);
    // The followed work item (X, Y, Z) and work group (group X, Y, Z, then local item X, Y, Z).
    std::array<int, 3> readWorkItem();
    std::array<unsigned, 6> readWorkGroup();
    // The current lines of the followed work item and work group.
    std::pair<int, int> readCurrentLines();
    // Reads the watched variables' values, marking those that changed.
    void readWatchValues();
    std::map<std::string, WatchValue>& watchVariables() { return mWatchVariables; }
    // The buffer or image `name` as the server holds it; null when its bytes make no variable.
    std::unique_ptr<VornakBaseVariable> readBufferContent(const QString& name);

private:
    std::string replyText();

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
};

} // namespace Zavik::OpenCL::Tools
