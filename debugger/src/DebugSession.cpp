// DebugSession.cpp - a debug session's lifetime: its opening over a split program, its end, and
// what it tells from its records (the lines that hold code, a private array indexed outside).

#include "DebugSession.h"

#include "debugger/DebugDevice.h"
#include "debugger/MicroKernelModel.h"
#include "debugger/OclProgramModel.h"
#include "debugger/TypeInfo.h"

#include "engine/KernelArgument.h"

#include <exception>
#include <new>
#include <utility>

namespace Zavik::OpenCL::Tools {

namespace {

// The start of what a failed start says; its reason follows.
const char* const kStartFailed = "Failed to initialize debugger: ";

} // namespace

void releaseTypeTrees(std::list<VarInfo>& variables) {
    for (VarInfo& var : variables) {
        TypeInfo* type = var.type;
        if (type == nullptr)
            continue;
        for (VarInfo& other : variables)
            if (other.type == type)
                other.type = nullptr;
        releaseTypeInfo(type);
    }
}

DebugSession::~DebugSession() {
    close();
}

int DebugSession::open(cl_program program, std::list<MicroFunctionInfo> functions,
                       std::list<VarInfo> variables, StateLayoutSizes layoutSizes,
                       const DebugDevice& device, std::string& lastError) {
    close();
    m_program = program;
    m_functions = functions;
    m_variables = variables;
    OclProgramModel* model = nullptr;
    std::string reason = "out of host memory";
    try {
        model = new (std::nothrow)
            OclProgramModel(program, std::move(functions), std::move(variables), device.getQueue(),
                            device.getCurrentContext(), layoutSizes);
    } catch (const std::bad_alloc&) {
        model = nullptr;
    } catch (const std::exception& failure) {
        model = nullptr;
        reason = failure.what();
    }
    // A model that could not make its kernels or its state is no session: the start fails with
    // its reason rather than answering success and failing at the next command.
    if (model != nullptr && !model->started()) {
        model->getLastError(reason);
        delete model;
        model = nullptr;
    }
    if (model == nullptr) {
        releaseRecords();
        lastError = kStartFailed + reason;
        return -1;
    }
    m_model = model;
    m_arraySites.clear();
    m_end.clear();
    lastError.clear();
    return 0;
}

void DebugSession::keepSplitFindings(std::vector<int> memoryObjectArgs,
                                     const std::list<ScopeInfo>& scopes,
                                     std::vector<ArrayAccessSite> arraySites) {
    m_model->arguments().setMemoryObjectArgs(std::move(memoryObjectArgs));
    m_model->watch().setScopes(scopes);
    m_arraySites = std::move(arraySites);
}

void DebugSession::releaseRecords() {
    releaseTypeTrees(m_variables);
    m_variables.clear();
    m_functions.clear();
    if (m_program != nullptr)
        clReleaseProgram(m_program);
    m_program = nullptr;
}

void DebugSession::end(const std::string& reason) {
    if (m_model != nullptr)
        m_end = reason;
    close();
    m_arraySites.clear();
}

void DebugSession::close() {
    if (m_model != nullptr) {
        m_model->runControl().terminate();
        delete m_model;
        m_model = nullptr;
    }
    // The model read the arguments' handles; they go with it.
    m_bindings.clear();
    releaseRecords();
}

std::string DebugSession::noSessionText() const {
    const std::string text = "No debug session is running";
    return m_end.empty() ? text : text + ": " + m_end;
}

int DebugSession::noSession(std::string& lastError) const {
    lastError = noSessionText();
    return -1;
}

bool DebugSession::takeArrayFault(std::string& what) {
    const int fault = m_model != nullptr ? m_model->runControl().takeArrayFault() : 0;
    if (fault <= 0)
        return false;
    const auto site = static_cast<size_t>((fault - 1) / 2);
    const bool pastEnd = (fault - 1) % 2 == 1;
    if (site >= m_arraySites.size()) {
        what = "indexed a private array outside the array";
        return true;
    }
    const ArrayAccessSite& access = m_arraySites[site];
    what = std::string(access.write ? "wrote " : "read ") +
           (pastEnd ? "past the end of" : "before the start of") + " private array " +
           access.array + " (" + std::to_string(access.elements) + " elements) at line " +
           std::to_string(access.line);
    return true;
}

std::string DebugSession::lineTable() const {
    // A line holds code when a micro-kernel of the session starts there that a step can stop
    // before.
    const int lastLine = m_model->kernels().getLastLine();
    std::vector<bool> hasCode(static_cast<size_t>(lastLine < 0 ? 0 : lastLine) + 1, false);
    for (const MicroFunctionInfo& info : m_functions) {
        const MicroKernelModel* kernel =
            m_model->kernels().getMicroKernel(static_cast<int>(info.id));
        if (kernel != nullptr && kernel->canStop() && kernel->getFileLine() < hasCode.size())
            hasCode[kernel->getFileLine()] = true;
    }
    std::string text;
    for (bool code : hasCode)
        text += code ? "1;" : "0;";
    return text;
}

} // namespace Zavik::OpenCL::Tools
