// KernelDebuggerWatch.cpp - the commands that read a debug session: current lines, the chosen work
// item and group, the variables' names and values, and the lines that hold code.

#include "debugger/KernelDebugger.h"

#include "debugger/MicroKernelModel.h"
#include "debugger/OclProgramModel.h"

#include "GuardedCommand.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace Zavik::OpenCL::Tools {

namespace {

// More watch values than this are not sent: the reply would grow without bound.
constexpr size_t kMaxWatchValues = 4000;

} // namespace

int KernelDebugger::getCurrLine(int& itemLine, int& groupLine) {
    if (m_programModel == nullptr)
        return noSession();
    itemLine = m_programModel->getWorkItemLineNumber();
    groupLine = m_programModel->getWorkGroupLineNumber();
    return 0;
}

int KernelDebugger::getWorkItemIdx(std::string& text) {
    if (m_programModel == nullptr)
        return noSession();
    int x = 0, y = 0, z = 0;
    m_programModel->getWorkItemInd(x, y, z);
    char buffer[100];
    std::snprintf(buffer, sizeof(buffer), "%d:%d:%d", x, y, z);
    text = buffer;
    return 0;
}

int KernelDebugger::getWorkGroupIdx(std::string& text) {
    if (m_programModel == nullptr)
        return noSession();
    unsigned gx = 0, gy = 0, gz = 0, lx = 0, ly = 0, lz = 0;
    m_programModel->getWorkGroupInd(gx, gy, gz);
    m_programModel->getLocalWorkItemInd(lx, ly, lz);
    char buffer[100];
    std::snprintf(buffer, sizeof(buffer), "%u:%u:%u:%u:%u:%u", gx, gy, gz, lx, ly, lz);
    text = buffer;
    return 0;
}

int KernelDebugger::getVarName(std::string& text) {
    if (m_programModel == nullptr)
        return noSession();
    // Variables that share a name are told apart by the line of their declaration.
    std::string names;
    bool first = true;
    for (const std::string& label : m_programModel->getVariableLabels()) {
        if (!first)
            names += ";";
        names += label;
        first = false;
    }
    text = names;
    return 0;
}

int KernelDebugger::getVarValues(std::string& text) {
    if (m_programModel == nullptr)
        return noSession();
    std::vector<std::pair<std::string, std::string>> values;
    const int code = guarded(m_lastError, [&] {
        m_programModel->getWatchValues(values);
        return 0;
    });
    if (code != 0)
        return code;
    if (values.size() >= kMaxWatchValues)
        return 0;
    for (const auto& value : values) {
        if (!text.empty())
            text += ";";
        text += value.first;
        text += "=";
        text += value.second;
    }
    return 0;
}

int KernelDebugger::getLineStatStr(std::string& text) {
    text.clear();
    if (m_programModel == nullptr)
        return noSession();
    // A line holds code when a micro-kernel of the session starts there that a step can stop
    // before.
    const int lastLine = m_programModel->getLastLine();
    std::vector<bool> hasCode(static_cast<size_t>(lastLine < 0 ? 0 : lastLine) + 1, false);
    for (const MicroFunctionInfo& info : m_sessionFunctions) {
        const MicroKernelModel* kernel = m_programModel->getMicroKernel(static_cast<int>(info.id));
        if (kernel != nullptr && kernel->canStop() && kernel->getFileLine() < hasCode.size())
            hasCode[kernel->getFileLine()] = true;
    }
    for (bool code : hasCode)
        text += code ? "1;" : "0;";
    return 0;
}

} // namespace Zavik::OpenCL::Tools
