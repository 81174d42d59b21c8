// KernelDebuggerBinding.cpp - the kernel's arguments bound to a debug session, in the debugger's
// own context, and their buffers read back.

#include "debugger/KernelDebugger.h"

#include "debugger/OclProgramModel.h"
#include "debugger/TypeInfo.h"

#include "common/Platform.h"

#include "engine/KernelArgument.h"
#include "engine/VornakBaseVariable.h"
#include "engine/VornakUniformVariable.h"

namespace Zavik::OpenCL::Tools {

// Binds variables to the session's kernel arguments through the debugger's own copies of them,
// made in its own context and kept in m_arguments by index. SetKernelArgument prepares the copy,
// then hands its handle or value to the program model. A refused binding is noted by index and
// makes bindingIncomplete report the session as not ready until that argument is bound or the
// session ends. The copies also serve to look an argument up by name and to load its buffer.
CompiledStructPtr KernelDebugger::compiledStructOfArgument(unsigned argIndex,
                                                           CompiledStructPtr otherwise) const {
    for (const VarInfo& var : m_programModel->getVariables()) {
        if (var.argIndex != static_cast<int32_t>(argIndex))
            continue;
        // One pointer level is taken off, so an argument declared as a pointer to a struct yields
        // the struct's own layout.
        TypeInfo* type = followTypedefs(var.type);
        if (type != nullptr && type->kind == TYPE_POINTER)
            type = static_cast<PointerTypeInfo*>(type)->pointee;
        // A matching record without a compiled struct does not end the search; a later record of
        // the same index may still have one.
        if (CompiledStructPtr compiled = compiledStructOf(type))
            return compiled;
    }
    return otherwise;
}

int KernelDebugger::SetKernelArgument(const KernelArgument* argument,
                                      std::unique_ptr<VornakBaseVariable> variable) {
    if (m_programModel == nullptr)
        return noSession();
    if (argument == nullptr || variable == nullptr)
        return -1;
    const unsigned argIndex = argument->GetArgIndex();
    // The lookup adds an empty entry for a new index, filled just below. Binding the same argument
    // again reuses its copy.
    std::unique_ptr<KernelArgument>& own = m_arguments[argIndex];
    if (own == nullptr)
        own = argument->UnboundCopy();
    own->SetBaseAddrAlign(m_baseAddrAlign);
    own->SetCompiledStruct(compiledStructOfArgument(argIndex, argument->GetCompiledStruct()));
    cl_device_type deviceType = m_deviceType;
    const bool useCreateImage = DoesDeviceSupportKernelInfo(m_platform, deviceType);
    // The variable is only lent here. If the preparation fails, the unique_ptr still owns it and
    // frees it on return.
    const cl_int result =
        own->PrepareOpenCLKernelArgument(m_currentContext, m_queue, variable.get(), useCreateImage);
    if (result != CL_SUCCESS) {
        refuseBinding(argIndex, argument->GetName());
        return result;
    }
    // A binding that succeeds lifts an earlier refusal of the same argument.
    m_refusedBindings.erase(argIndex);
    // The argument holds the variable now.
    VornakBaseVariable* bound = variable.release();

    const int position = static_cast<int>(argIndex);
    switch (bound->Type()) {
    case VORNAK_VAR_BUFFER:
    case VORNAK_VAR_STRUCT_BUFFER:
    case VORNAK_VAR_IMAGE:
        if (own->GetMemSpace() == CL_KERNEL_ARG_ADDRESS_LOCAL)
            return m_programModel->SetUserKernelArgument(nullptr, 8, position);
        // The model gets the address of the handle inside the copy, so the copy must outlive the
        // model; cleanOCLProgramModel deletes the model before it clears m_arguments.
        return m_programModel->SetBufferArgument(&own->GetMemObject(), 8, position);
    case VORNAK_VAR_SAMPLER:
        return m_programModel->SetSamplerArgument(const_cast<cl_sampler*>(&own->GetSampler()),
                                                  position);
    case VORNAK_VAR_UNIFORM:
    case VORNAK_VAR_STRUCT_UNIFORM:
        // A struct by-value variable hands out its packed fields the same way.
        if (auto* uniform = dynamic_cast<VornakUniformVariable*>(bound))
            return m_programModel->SetUserKernelArgument(uniform->Value(), uniform->OCLElemSize(),
                                                         position);
        return CL_SUCCESS;
    default:
        return CL_SUCCESS;
    }
}

// Without a session nothing is noted, as the refusals belong to the session and are cleared with
// it.
void KernelDebugger::refuseBinding(unsigned position, const std::string& name) {
    if (m_programModel != nullptr)
        m_refusedBindings[position] = name;
}

bool KernelDebugger::bindingIncomplete() {
    if (m_refusedBindings.empty())
        return false;
    // Names a single argument even when several were refused; the others show up once this one is
    // bound.
    m_lastError = "The debug session has no complete binding: the binding of '" +
                  m_refusedBindings.begin()->second + "' was refused";
    return true;
}

// The result stays owned by m_arguments and dangles once the session is cleaned up, so callers
// must not keep it.
KernelArgument* KernelDebugger::GetKernelArg(const std::string& name) const {
    for (const auto& entry : m_arguments)
        if (entry.second != nullptr && entry.second->GetName() == name)
            return entry.second.get();
    return nullptr;
}

int KernelDebugger::loadVariable(KernelArgument* argument) {
    // Null counts as nothing to load, so GetKernelArg's result can be passed in even when the name
    // was not found.
    if (argument == nullptr)
        return 0;
    argument->LoadBuffer(m_currentContext, m_queue);
    return 0;
}

} // namespace Zavik::OpenCL::Tools
