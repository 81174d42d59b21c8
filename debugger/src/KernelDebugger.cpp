// KernelDebugger.cpp - the debugger: its device's set-up (DebugDevice.cpp), the start of a session
// (SessionBuilder.cpp), the running session and its bound arguments (DebugSession.cpp,
// ArgumentBindings.cpp). The commands are in KernelDebuggerStepping.cpp and
// KernelDebuggerWatch.cpp.

#include "debugger/KernelDebugger.h"

#include "DebugSession.h"
#include "SessionBuilder.h"

#include "debugger/OclProgramModel.h"

#include "engine/KernelArgument.h"
#include "engine/VornakBaseVariable.h"

#include <type_traits>
#include <utility>

namespace Zavik::OpenCL::Tools {

static_assert(!std::is_copy_constructible_v<KernelDebugger> &&
                  !std::is_copy_assignable_v<KernelDebugger>,
              "the debugger owns its OpenCL objects");

KernelDebugger::KernelDebugger()
    : DebugDevice([this](std::string text) { m_lastError = std::move(text); },
                  // The model unmaps its buffers through the queue and works in the context, so
                  // the session ends before either goes.
                  [this] { m_session->close(); }),
      m_session(std::make_unique<DebugSession>()),
      m_builder(std::make_unique<SessionBuilder>(*this, m_lastError)) {}

KernelDebugger::~KernelDebugger() {
    // The model unmaps its buffers through the queue, so the session ends before the queue and
    // the contexts go.
    endDebugSession();
    Cleanup_OpenCL();
}

void KernelDebugger::setSource(const std::string& source) {
    m_builder->setSource(source);
}

void KernelDebugger::setBuildOptions(const std::string& options) {
    m_builder->setBuildOptions(options);
}

void KernelDebugger::setKernelName(const std::string& name) {
    m_builder->setKernelName(name);
}

const std::string& KernelDebugger::getKernelName() const {
    return m_builder->kernelName();
}

void KernelDebugger::setBuildHooks(std::function<void()> starts, std::function<void()> ended) {
    m_builder->setBuildHooks(std::move(starts), std::move(ended));
}

int KernelDebugger::startDebugSession() {
    SplitSession split;
    const int built = m_builder->build(split);
    if (built != 0)
        return built;
    const int opened = openSession(split.program, std::move(split.functions),
                                   std::move(split.variables), split.layoutSizes);
    if (opened == 0)
        m_session->keepSplitFindings(std::move(split.memoryObjectArgs), split.scopes,
                                     std::move(split.arraySites));
    return opened;
}

int KernelDebugger::openSession(cl_program program, std::list<MicroFunctionInfo> functions,
                                std::list<VarInfo> variables, StateLayoutSizes layoutSizes) {
    return m_session->open(program, std::move(functions), std::move(variables), layoutSizes, *this,
                           m_lastError);
}

int KernelDebugger::endDebugSession() {
    endDebugSession("it was ended");
    return 0;
}

void KernelDebugger::endDebugSession(const std::string& reason) {
    m_session->end(reason);
    m_builder->releaseSplit();
}

std::string KernelDebugger::noSessionText() const {
    return m_session->noSessionText();
}

bool KernelDebugger::hasSession() const {
    return m_session->model() != nullptr;
}

OclProgramModel* KernelDebugger::getProgramModel() const {
    return m_session->model();
}

int KernelDebugger::SetKernelArgument(const KernelArgument* argument,
                                      std::unique_ptr<VornakBaseVariable> variable) {
    OclProgramModel* model = m_session->model();
    if (model == nullptr)
        return m_session->noSession(m_lastError);
    if (argument == nullptr || variable == nullptr)
        return -1;
    return m_session->bindings().bind(*argument, std::move(variable), *model, *this);
}

void KernelDebugger::refuseBinding(unsigned position, const std::string& name) {
    if (m_session->model() != nullptr)
        m_session->bindings().refuse(position, name);
}

bool KernelDebugger::bindingComplete() const {
    return m_session->bindings().complete();
}

KernelArgument* KernelDebugger::GetKernelArg(const std::string& name) const {
    return m_session->bindings().find(name);
}

int KernelDebugger::loadVariable(KernelArgument* argument) {
    if (argument == nullptr)
        return 0;
    cl_context context = getCurrentContext();
    cl_command_queue queue = getQueue();
    argument->LoadBuffer(context, queue);
    return 0;
}

int KernelDebugger::getLastError(std::string& text) {
    text = m_lastError;
    return 0;
}

} // namespace Zavik::OpenCL::Tools
