// ArgumentBindings.cpp - the kernel's arguments bound to a debug session, in the debugger's own
// context.

#include "ArgumentBindings.h"

#include "debugger/DebugDevice.h"
#include "debugger/OclProgramModel.h"
#include "debugger/TypeInfo.h"

#include "common/Platform.h"

#include "engine/KernelArgument.h"
#include "engine/VornakBaseVariable.h"
#include "engine/VornakUniformVariable.h"

namespace Zavik::OpenCL::Tools {

// Looks the parameter up by position in the watch's variables and takes the layout from its debug
// type. A record that yields no struct does not end the search; `otherwise` is the answer only
// after the last one.
CompiledStructPtr ArgumentBindings::compiledStructOfArgument(const OclProgramModel& model,
                                                             unsigned argIndex,
                                                             CompiledStructPtr otherwise) {
    for (const VarInfo& var : model.watch().getVariables()) {
        if (var.argIndex != static_cast<int32_t>(argIndex))
            continue;
        TypeInfo* type = followTypedefs(var.type);
        // One pointer level is removed, so `S*` and `S` by value both give the layout of S, while
        // `S**` still leaves a pointer and gives none.
        if (type != nullptr && type->kind == TYPE_POINTER)
            type = static_cast<PointerTypeInfo*>(type)->pointee;
        if (CompiledStructPtr compiled = compiledStructOf(type))
            return compiled;
    }
    return otherwise;
}

int ArgumentBindings::bind(const KernelArgument& argument,
                           std::unique_ptr<VornakBaseVariable> variable, OclProgramModel& model,
                           const DebugDevice& device) {
    const unsigned argIndex = argument.GetArgIndex();
    // The entry is made on the first binding of a position and reused by later ones, so the
    // handles whose addresses the model was given stay in the same object when the argument is
    // bound again.
    std::unique_ptr<KernelArgument>& own = m_arguments[argIndex];
    if (own == nullptr)
        own = argument.UnboundCopy();
    // Set on every binding, not just when the copy is made, because the copy outlives a single
    // call.
    own->SetBaseAddrAlign(device.getBaseAddrAlign());
    own->SetCompiledStruct(compiledStructOfArgument(model, argIndex, argument.GetCompiledStruct()));
    // The engine's calls take the handles by reference; they only read them.
    cl_platform_id platform = device.getPlatform();
    cl_device_type deviceType = device.getDeviceType();
    cl_context context = device.getCurrentContext();
    cl_command_queue queue = device.getQueue();
    const bool useCreateImage = DoesDeviceSupportKernelInfo(platform, deviceType);
    // The call gets a bare pointer while `variable` keeps ownership, so the early return below
    // frees it on failure.
    const cl_int result =
        own->PrepareOpenCLKernelArgument(context, queue, variable.get(), useCreateImage);
    if (result != CL_SUCCESS) {
        refuse(argIndex, argument.GetName());
        return result;
    }
    // A success lifts an earlier refusal of this position; refusals of other positions stay.
    m_refused.erase(argIndex);
    // The argument holds the variable now.
    VornakBaseVariable* bound = variable.release();

    const int position = static_cast<int>(argIndex);
    switch (bound->Type()) {
    case VORNAK_VAR_BUFFER:
    case VORNAK_VAR_STRUCT_BUFFER:
    case VORNAK_VAR_IMAGE:
        // Local memory has no buffer handle to pass on, so the model gets a null value with a
        // size.
        if (own->GetMemSpace() == CL_KERNEL_ARG_ADDRESS_LOCAL)
            return model.arguments().SetUserKernelArgument(nullptr, 8, position);
        // The address of the handle inside the session's argument is passed, not a copy, so that
        // argument must outlive the model's use of it.
        return model.arguments().SetBufferArgument(&own->GetMemObject(), 8, position);
    case VORNAK_VAR_SAMPLER:
        return model.arguments().SetSamplerArgument(const_cast<cl_sampler*>(&own->GetSampler()),
                                                    position);
    case VORNAK_VAR_UNIFORM:
    case VORNAK_VAR_STRUCT_UNIFORM:
        // A struct by-value variable hands out its packed fields the same way.
        if (auto* uniform = dynamic_cast<VornakUniformVariable*>(bound))
            return model.arguments().SetUserKernelArgument(uniform->Value(), uniform->OCLElemSize(),
                                                           position);
        return CL_SUCCESS;
    default:
        return CL_SUCCESS;
    }
}

// Keeps one entry per position: refusing the same one again replaces the name.
void ArgumentBindings::refuse(unsigned position, const std::string& name) {
    m_refused[position] = name;
}

bool ArgumentBindings::incomplete(std::string& lastError) const {
    if (m_refused.empty())
        return false;
    // The map is ordered by position, so with 3 and 1 refused the text names argument 1.
    lastError = "The debug session has no complete binding: the binding of '" +
                m_refused.begin()->second + "' was refused";
    return true;
}

KernelArgument* ArgumentBindings::find(const std::string& name) const {
    // The map is keyed by position, so a name needs a walk; entries without an argument are
    // skipped.
    for (const auto& entry : m_arguments)
        if (entry.second != nullptr && entry.second->GetName() == name)
            return entry.second.get();
    return nullptr;
}

// DebugSession::close calls this after deleting the model, which reads the handles held here.
void ArgumentBindings::clear() {
    m_arguments.clear();
    m_refused.clear();
}

} // namespace Zavik::OpenCL::Tools
