// PanelRunEnd.h - what the benchmarks that run an analysis through the analysis panel share: a
// panel with its own server and program, the bindings of the one-buffer sum kernel, and the end of
// a run, told by the panel's Analyze button coming back.
#pragma once

#include "analysis/KernelAnalyzerFacade.h"
#include "variables/CachedVariable.h"
#include "variables/VariableStore.h"

#include "engine/VornakBufferVariable.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QWidget>

#include <memory>
#include <stdexcept>
#include <string>

namespace panelbench {

using namespace Zavik::OpenCL::Tools;

// A kernel that reads its whole input buffer's first and last values into one output value.
inline const char* const kSumSource = R"CL(
__kernel void sum(__global const float* data, __global float* out) {
    size_t i = get_global_id(0);
    if (i == 0) {
        out[0] = data[0] + data[get_global_size(0) - 1];
    }
}
)CL";

// Runs the events until nothing of `panel` is under way (its kernel list, its kernel choice).
inline void Settle(KernelAnalyzerFacade& panel) {
    while (panel.isBusy()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
}

// A panel whose own server, started by its refresh on a port from `firstPort` on, built `source`;
// its variables are those of `variables`. Its time-out wait is long enough that no question stops
// a measured run.
inline std::unique_ptr<KernelAnalyzerFacade>
StartedPanel(QWidget* parent, const char* source, unsigned firstPort, VariableStore& variables) {
    auto panel = std::make_unique<KernelAnalyzerFacade>(parent);
    panel->connection().ackWait().set(600000);
    panel->setKernelAnalyzerFacadeData(DEVICE_CPU, "", "", source, "", firstPort, firstPort + 400);
    panel->setVariableLists(&variables);
    panel->refreshKernelAnalyzer();
    Settle(*panel);
    if (!panel->isServerActive() || !panel->kernelSelected()) {
        throw std::runtime_error("the panel's server did not start or build");
    }
    return panel;
}

// The sum kernel of `panel` bound to an input of `count` floats read from the file at `values`
// and a one-float output, both made in `variables`: one run of `count` items in groups of 64.
inline void BindSum(KernelAnalyzerFacade& panel, VariableStore& variables, unsigned count,
                    const std::string& values) {
    variables.add(VariableStore::BuffersCategory,
                  new CachedVariable(new VornakBufferVariable(
                      "data", "__global", "READ_ONLY", VORNAK_FLOAT, 1, "float", count, values,
                      false, false, ARG_INPUT, "CL_MEM_USE_HOST_PTR", false)));
    variables.add(VariableStore::BuffersCategory,
                  new CachedVariable(new VornakBufferVariable(
                      "out", "__global", "READ_WRITE", VORNAK_FLOAT, 1, "float", 1, "", false, true,
                      ARG_INPUT, "CL_MEM_USE_HOST_PTR", false)));
    panel.kernelCache()->AssignVariable("sum", 0, variables.buffers()[0]);
    panel.kernelCache()->AssignVariable("sum", 1, variables.buffers()[1]);
    panel.setSelectedKernel("sum");
    Settle(panel);
    panel.setGroupSizesFromString(QString("%1;0;0;64;0;0").arg(count));
    panel.setIterationsText("1");
}

} // namespace panelbench

using panelbench::BindSum;
using panelbench::kSumSource;
using panelbench::Settle;
using panelbench::StartedPanel;

// Ends a wait on the panel when its Analyze button comes back.
class RunEnd : public QObject {
public:
    explicit RunEnd(QEventLoop& loop) : mLoop(loop) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange && static_cast<QWidget*>(watched)->isEnabled()) {
            mLoop.quit();
        }
        return false;
    }

private:
    QEventLoop& mLoop;
};
