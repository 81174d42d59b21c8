// KernelDebuggerWatch.cpp - the commands that read a debug session: current lines, the chosen work
// item and group, the variables' names and values, and the lines that hold code.

#include "debugger/KernelDebugger.h"

#include "DebugSession.h"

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
    OclProgramModel* model = m_session->model();
    if (model == nullptr)
        return m_session->noSession(m_lastError);
    itemLine = model->getWorkItemLineNumber();
    groupLine = model->getWorkGroupLineNumber();
    return 0;
}

int KernelDebugger::getWorkItemIdx(std::string& text) {
    OclProgramModel* model = m_session->model();
    if (model == nullptr)
        return m_session->noSession(m_lastError);
    int x = 0, y = 0, z = 0;
    model->getWorkItemInd(x, y, z);
    char buffer[100];
    std::snprintf(buffer, sizeof(buffer), "%d:%d:%d", x, y, z);
    text = buffer;
    return 0;
}

int KernelDebugger::getWorkGroupIdx(std::string& text) {
    OclProgramModel* model = m_session->model();
    if (model == nullptr)
        return m_session->noSession(m_lastError);
    unsigned gx = 0, gy = 0, gz = 0, lx = 0, ly = 0, lz = 0;
    model->getWorkGroupInd(gx, gy, gz);
    model->getLocalWorkItemInd(lx, ly, lz);
    char buffer[100];
    std::snprintf(buffer, sizeof(buffer), "%u:%u:%u:%u:%u:%u", gx, gy, gz, lx, ly, lz);
    text = buffer;
    return 0;
}

int KernelDebugger::getVarName(std::string& text) {
    OclProgramModel* model = m_session->model();
    if (model == nullptr)
        return m_session->noSession(m_lastError);
    // Variables that share a name are told apart by the line of their declaration.
    std::string names;
    bool first = true;
    for (const std::string& label : model->watch().getVariableLabels()) {
        if (!first)
            names += ";";
        names += label;
        first = false;
    }
    text = names;
    return 0;
}

int KernelDebugger::getVarValues(std::string& text) {
    OclProgramModel* model = m_session->model();
    if (model == nullptr)
        return m_session->noSession(m_lastError);
    std::vector<std::pair<std::string, std::string>> values;
    const int code = guarded(m_lastError, [&] {
        model->getWatchValues(values);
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
    OclProgramModel* model = m_session->model();
    if (model == nullptr)
        return m_session->noSession(m_lastError);
    text = m_session->lineTable();
    return 0;
}

} // namespace Zavik::OpenCL::Tools
