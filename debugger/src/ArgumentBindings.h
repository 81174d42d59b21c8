// ArgumentBindings.h - the kernel's arguments bound to a debug session, in the debugger's own
// context, and the bindings that were refused.
#pragma once

#include "engine/CompiledStruct.h"

#include <map>
#include <memory>
#include <string>

namespace Zavik::OpenCL::Tools {

class DebugDevice;
class KernelArgument;
class OclProgramModel;
class VornakBaseVariable;

class ArgumentBindings {
public:
    // Binds `variable` to the session's own argument described by `argument` and hands it to
    // `model`; the session's argument owns the variable once bound, a failed binding frees it and
    // is refused. Both must be given.
    int bind(const KernelArgument& argument, std::unique_ptr<VornakBaseVariable> variable,
             OclProgramModel& model, const DebugDevice& device);
    // Argument `position` (named `name`) has no binding the session can run with.
    void refuse(unsigned position, const std::string& name);
    bool complete() const { return m_refused.empty(); }
    // True, with `lastError` saying so, when a binding was refused and its argument has not been
    // bound since.
    bool incomplete(std::string& lastError) const;
    // The session's argument of that name, null when none was bound.
    KernelArgument* find(const std::string& name) const;
    // The arguments go (their buffers with them) and the refusals are forgotten.
    void clear();

private:
    // The struct parameter at `argIndex` (by value, or what its pointer points to) as the
    // session's debug types give it, else `otherwise`.
    static CompiledStructPtr compiledStructOfArgument(const OclProgramModel& model,
                                                      unsigned argIndex,
                                                      CompiledStructPtr otherwise);

    // The arguments bound to the session, by position; the micro-kernels keep the addresses of
    // their handles, so they outlive the session's model.
    std::map<unsigned, std::unique_ptr<KernelArgument>> m_arguments;
    // The names of the arguments whose last binding was refused, by position.
    std::map<unsigned, std::string> m_refused;
};

} // namespace Zavik::OpenCL::Tools
