// AnalysisObserver.h - what an analysis run tells whoever owns it, in one interface: the analyzer
// holds one observer (or none) and calls it at each point of a run.
#pragma once

#include <string>

namespace Zavik::OpenCL::Tools {

class AnalysisObserver {
public:
    virtual ~AnalysisObserver() = default;

    // Progress of an analysis run: (total, current). The server's build reports it; the
    // workbench's prints it instead.
    virtual void progress(unsigned int /*total*/, unsigned int /*current*/) {}
    // Before every launch of a run, compiling launches included; the owner may throw from it to
    // stop the run there (the exception leaves AnalyzeGroupSizes as it was thrown).
    virtual void betweenLaunches() {}
    // Around the wait for every launch, compiling launches included: the kernel and its
    // configuration ("G(4,0,0):L(1,0,0)", every dimension, 0 for one not used) before the launch,
    // and when the wait is over. The owner can so name a kernel that faults or never returns.
    virtual void launchStarts(const std::string& /*kernel*/, const std::string& /*configuration*/) {
    }
    virtual void launchEnded() {}
    // Before each output dump is written: the argument and its configuration, for the owner to
    // name what the run does while a large dump is written.
    virtual void dumpStarts(const std::string& /*argument*/, const std::string& /*configuration*/) {
    }
    // Once each output dump is written, so that the owner can remove the dumps at any moment.
    virtual void dumpWritten(const std::string& /*path*/) {}
    // The directory output dumps are written to (ending in "/"), asked before each dump; it may
    // throw a text, which fails the configuration. An empty text: the per-user temporary
    // directory.
    virtual std::string dumpDirectory() { return std::string(); }
};

} // namespace Zavik::OpenCL::Tools
