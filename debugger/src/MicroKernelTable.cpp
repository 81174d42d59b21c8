// MicroKernelTable.cpp - finding micro-kernels by id, the lines they stand for, and breakpoints.
#include "debugger/MicroKernelTable.h"

#include "debugger/MicroKernelModel.h"

namespace Zavik::OpenCL::Tools {

void MicroKernelTable::add(uint64_t id, MicroKernelModel* model) {
    auto found = m_microKernels.find(id);
    if (found != m_microKernels.end()) {
        delete found->second;
    }
    m_microKernels[id] = model;
}

void MicroKernelTable::clear() {
    for (auto& entry : m_microKernels) {
        delete entry.second;
    }
    m_microKernels.clear();
    if (m_microKernelsKernel != nullptr) {
        clReleaseKernel(m_microKernelsKernel);
        m_microKernelsKernel = nullptr;
    }
}

MicroKernelModel* MicroKernelTable::kernelOf(int id) const {
    if (id < 0) {
        return nullptr;
    }
    auto found = m_microKernels.find(static_cast<uint64_t>(id));
    return found == m_microKernels.end() ? nullptr : found->second;
}

int MicroKernelTable::lineOf(int id) const {
    const MicroKernelModel* model = kernelOf(id);
    return model == nullptr ? 0 : static_cast<int>(model->getFileLine());
}

void MicroKernelTable::initializeLineNumbers() {
    m_lastLine = 0;
    for (const auto& entry : m_microKernels) {
        const int line = static_cast<int>(entry.second->getFileLine());
        if (line > m_lastLine) {
            m_lastLine = line;
        }
    }
    m_breakpoints.resize(static_cast<size_t>(m_lastLine) + 1, false);
    m_lineHasCode.resize(static_cast<size_t>(m_lastLine) + 1, false);
    // Only a line a step can stop on holds code for the user: a breakpoint on any other is one on
    // the next line that does.
    for (const auto& entry : m_microKernels) {
        if (entry.second->canStop()) {
            m_lineHasCode[entry.second->getFileLine()] = true;
        }
    }
}

// The line a next id stands for: the prolog shows the line of the micro-kernel after it, and a
// finished item or group the line it ran last.
int MicroKernelTable::lineForNextId(int id, int lastId) const {
    const MicroKernelModel* model = kernelOf(id);
    if (model != nullptr) {
        const int line = static_cast<int>(model->getFileLine());
        return line != 0 ? line : lineOf(model->getNextuKernelId(true));
    }
    return lineOf(lastId);
}

void MicroKernelTable::setBreakPoint(int line) {
    if (line <= 0 || line > m_lastLine) {
        return;
    }
    for (int at = line; at <= m_lastLine; ++at) {
        if (m_lineHasCode[static_cast<size_t>(at)]) {
            m_breakpoints[static_cast<size_t>(at)] = true;
            return;
        }
    }
}

void MicroKernelTable::unsetBreakPoint(int line) {
    if (line >= 0 && line <= m_lastLine) {
        m_breakpoints[static_cast<size_t>(line)] = false;
    }
}

bool MicroKernelTable::isBreakPoint(int line) const {
    return line >= 0 && line <= m_lastLine && m_breakpoints[static_cast<size_t>(line)];
}

bool MicroKernelTable::isMicroKernelIdAtBreakpoint(int id) const {
    const MicroKernelModel* model = kernelOf(id);
    return model != nullptr && isBreakPoint(static_cast<int>(model->getFileLine()));
}

bool MicroKernelTable::isMicroKernelIdAtBarrier(int id) const {
    const MicroKernelModel* model = kernelOf(id);
    return model != nullptr && model->getBarrierType() != 0;
}

} // namespace Zavik::OpenCL::Tools
