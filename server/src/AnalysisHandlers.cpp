// AnalysisHandlers.cpp - the calls that build the program, choose the kernel, device, iterations
// and sizes, bind and unbind variables, run the analysis and read a buffer back.
#include "server/Server.h"

#include "CallWatch.h"

#include "common/ClTexts.h"
#include "common/KitError.h"
#include "common/Platform.h"
#include "engine/KernelAnalyzer.h"
#include "engine/KernelArgument.h"
#include "engine/VornakBaseVariable.h"
#include "protocol/KernelCacheText.h"
#include "protocol/ResultsBlock.h"
#include "typedvalues/VornakTypedVariable.h"

#include <memory>
#include <optional>
#include <utility>

namespace Zavik::OpenCL::Tools {

namespace {

// An argument this large is bound under a watch (see SetKernelArgument).
constexpr std::size_t kWatchedBindingBytes = std::size_t(16) << 20;

} // namespace

void server::updateKernelAnalyzer() {
    // A large program builds for a long time: pings are answered meanwhile, and an abort or a stop
    // signal ends the server without waiting for the build.
    const CallWatch watch(*this, "a build", true);
    try {
        const std::string source = argText(0);
        const uint64_t deviceType = argUInt64(1);
        const std::string options = argText(2);
        // The debugger builds its own program from these when a session starts, so they are
        // stored before anything can fail.
        m_debugger.setSource(source);
        m_debugger.setDeviceType(deviceType);
        m_debugger.setBuildOptions(options);
        std::stringstream trace;
        trace << "performing --> updateKernelAnalyzer for " << GetDeviceTypeString(deviceType);
        DebugPrint(trace);
        std::string log;
        std::string cache;
        {
            const BuildWait building(*this);
            m_analyzer->VerifyProgramBuildFromString(source, log, cache, deviceType, options);
        }
        SendString(BuildReplyText(log, cache));
    } catch (const KitError& text) {
        SendString(text.text());
    }
}

void server::GetAllProgramKernels() {
    std::vector<std::string> names;
    m_analyzer->GetAllProgramKernels(names);
    buildResultMsg(names);
    writeAll(m_output.data(), m_output.size());
}

void server::SetAnalyzedKernel() {
    try {
        const std::string name = argText(0);
        m_analyzer->SetAnalyzedKernel(name);
        m_debugger.setKernelName(name);
        SendString("");
    } catch (const KitError& text) {
        SendString(text.text());
    }
}

void server::SetAnalysisDevice() {
    try {
        const uint64_t deviceType = argUInt64(0);
        (void)GetDeviceTypeString(deviceType);
        if (m_analyzerActive) {
            m_analyzer->SetAnalysisDevice(deviceType);
        }
        m_debugger.setDeviceType(deviceType);
        const bool powerVR =
            deviceType == CL_DEVICE_TYPE_GPU && GetOCLPlatform(kPowerVRPlatformName) != nullptr;
        const cl_ulong maximum = GetHostMaxMemAllocSizeByDevice(deviceType, powerVR);
        VornakTypedVariable::SetBufferMaxMemAllocSize(maximum, deviceType);
        // The arguments that follow are taken as large as this device takes them.
        m_deviceAllocLimit = maximum;
        SendString("");
    } catch (const KitError& text) {
        SendString(text.text());
    }
}

void server::SetIterations() {
    try {
        m_analyzer->SetIterations(argUInt32(0));
    } catch (const KitError& text) {
        SendString(text.text());
        return;
    }
    SendString("");
    m_analyzerActive = true;
}

void server::SetGroupSizes() {
    try {
        const int32_t dimension = argInt32(0);
        const std::string global = argText(1);
        const std::string local = argText(2);
        const auto dim = dimension == DIM_X ? DIM_X : dimension == DIM_Y ? DIM_Y : DIM_Z;
        m_analyzer->SetGroupSizes(dim, global, local);
        SendString("");
    } catch (const KitError& text) {
        SendString(text.text());
    }
}

void server::SetKernelArgument() {
    std::unique_ptr<VornakBaseVariable> variable;
    unsigned position = 0;
    // Whoever holds the variable when the call ends: a kernel argument that bound it owns it; a
    // failed binding keeps none, and a component that refused without trying keeps the earlier
    // binding. Only a variable no argument holds is freed here.
    const auto settle = [&]() {
        KernelArgument* bound = m_analyzer->GetKernelArg(position);
        if (variable && bound != nullptr && bound->GetVariable() == variable.get()) {
            (void)variable.release();
        }
        variable.reset();
    };
    // A refused binding leaves the debug session without a complete one.
    const auto refuseInSession = [&]() {
        if (!m_debuggerActive)
            return;
        const KernelArgument* argument = m_analyzer->GetKernelArg(position);
        m_debugger.refuseBinding(position, argument != nullptr ? argument->GetName()
                                           : variable          ? variable->Name()
                                                               : std::to_string(position));
    };
    // Binding a large argument takes seconds (an image's pixels are copied, the runtime makes
    // its object): pings are answered meanwhile, and an abort or a stop signal ends the server at
    // once, as during a build; a binding leaves nothing behind.
    std::optional<CallWatch> watch;
    std::optional<BuildWait> binding;
    if (m_args.size() > 1 && m_args[1]->data.size() >= kWatchedBindingBytes) {
        watch.emplace(*this, "a binding", true);
        binding.emplace(*this);
    }
    try {
        position = static_cast<unsigned>(argInt32(0));
        const argument& bytes = argAt(1, 0);
        // The analyzer's variable keeps a buffer's values in the received payload, and its
        // binding uses them there; nothing writes to them before the debugger's variable below
        // is read from the same bytes.
        variable.reset(
            VornakBaseVariable::DeSerializeVariable(bytes.data.block(), bytes.data.size()));
        if (!variable) {
            refuseInSession();
            SendString("Can't process variable");
            return;
        }
        cl_int result = CL_SUCCESS;
        if (m_analyzerActive) {
            result = m_analyzer->SetKernelArgument(position, variable.get());
        }
        if (m_debuggerActive) {
            if (const KernelArgument* kernelArgument = m_analyzer->GetKernelArg(position)) {
                // The debugger binds a variable of its own in its own context: the analyzer's
                // objects stay the analyzer's. It is a copy where the analyzer uses the
                // received values; else it uses them itself.
                std::unique_ptr<VornakBaseVariable> copy(
                    m_analyzerActive ? VornakBaseVariable::DeSerializeVariable(bytes.data.data(),
                                                                               bytes.data.size())
                                     : VornakBaseVariable::DeSerializeVariable(bytes.data.block(),
                                                                               bytes.data.size()));
                result = m_debugger.SetKernelArgument(kernelArgument, std::move(copy));
            }
        }
        binding.reset();
        const std::string text =
            result == CL_SUCCESS
                ? std::string()
                : FormatClError("Failed to set kernel argument with var '" + variable->Name() + "'",
                                result);
        if (result != CL_SUCCESS)
            refuseInSession();
        settle();
        SendString(text);
    } catch (const KitError& text) {
        binding.reset();
        refuseInSession();
        settle();
        SendString(text.text());
    }
}

void server::AnalyzeGroupSizes() {
    const CallWatch watch(*this);
    // The progress slot, the check between launches and the waits for the kernel belong to this
    // one run.
    struct RunHooks {
        KernelAnalyzer& analyzer;
        ~RunHooks() {
            analyzer.mProgressSignal.disconnect_all_slots();
            analyzer.mBetweenLaunches = nullptr;
            analyzer.mLaunchStarts = nullptr;
            analyzer.mLaunchEnded = nullptr;
            analyzer.mDumpStarts = nullptr;
        }
    } hooks{*m_analyzer};
    // The kernel and configuration of the latest launch, or the dump being written: what a stop
    // names.
    std::string running;
    // A dump of hundreds of megabytes takes seconds to write: it stops between two of its blocks
    // as the run stops between two launches.
    const DumpWriteCheck dumpStops([this] { checkRunCanGoOn(); });
    try {
        const uint64_t deviceType = argUInt64(0);
        // A run asked to stop reports no progress to a client that has been told to go: it stops.
        m_analyzer->mProgressSignal.connect([this](unsigned first, unsigned second) {
            checkRunCanGoOn();
            SendProgressReport(first, second);
        });
        m_analyzer->mBetweenLaunches = [this] { checkRunCanGoOn(); };
        m_analyzer->mLaunchStarts = [this, &running](const std::string& kernel,
                                                     const std::string& configuration) {
            running = "Kernel " + kernel + " was still running in configuration " + configuration;
            kernelWaitStarts(kernel, "configuration " + configuration);
        };
        m_analyzer->mLaunchEnded = [this] { kernelWaitEnds(); };
        m_analyzer->mDumpStarts = [&running](const std::string& argument,
                                             const std::string& configuration) {
            running = "Server was writing the dump of argument " + argument + " of configuration " +
                      configuration;
        };
        std::vector<KernelAnalysisResults> results;
        unsigned long dimensions = 0;
        unsigned long best = 0;
        unsigned long worst = 0;
        m_analyzer->AnalyzeGroupSizes(deviceType, results, dimensions, best, worst);
        buildResultMsg(results, static_cast<unsigned>(dimensions), static_cast<unsigned>(best),
                       static_cast<unsigned>(worst));
        writeAll(m_output.data(), m_output.size());
    } catch (const KitError& text) {
        SendString(text.text(), MSG_ERROR);
    } catch (const RunStopped& stop) {
        if (stop.reason == RunStopped::ClientGone) {
            m_replyLost = true;
            LOGLIMITED(LOG_CONNECTION, "Exception in thread: The analysis was stopped: its "
                                       "client is gone");
            return;
        }
        // Stopped by the abort or a signal: the log names what ran, once (a kernel that does not
        // return in time is named by the watch, which then ends the process).
        if (!running.empty()) {
            LOGERROR(running);
        }
        SendString("The analysis was aborted", MSG_ERROR);
    }
}

void server::UnSetKernelArgument() {
    try {
        m_analyzer->UnSetKernelArgument(static_cast<unsigned>(argInt32(0)));
        SendString("");
    } catch (const KitError& text) {
        SendString(text.text());
    }
}

void server::setSourceCode() {
    m_debugger.setSource(argText(0));
}

void server::ActivateComponent() {
    try {
        const int32_t component = argInt32(0);
        if (component == COMPONENT_ANALYZER) {
            m_analyzerActive = true;
        } else if (component == COMPONENT_DEBUGGER) {
            m_debuggerActive = true;
        }
        SendString("");
    } catch (const KitError& text) {
        SendString(text.text());
    }
}

void server::DeactivateComponent() {
    try {
        const int32_t component = argInt32(0);
        if (component == COMPONENT_ANALYZER) {
            m_analyzerActive = false;
        } else if (component == COMPONENT_DEBUGGER) {
            m_debuggerActive = false;
        }
        SendString("");
    } catch (const KitError& text) {
        SendString(text.text());
    }
}

void server::getBufferVariable() {
    // The bindings of a debug session went with it.
    if (m_debuggerActive && answerWithoutSession()) {
        return;
    }
    const std::string name = argText(0);
    // A debug session reads back what it ran on; otherwise the analyzer's argument is read.
    KernelArgument* kernelArgument = m_debuggerActive ? m_debugger.GetKernelArg(name) : nullptr;
    if (kernelArgument == nullptr) {
        kernelArgument = m_analyzer->GetKernelArg(name);
    }
    // An unknown name, or an argument with nothing bound, has nothing to read back.
    if (kernelArgument == nullptr || kernelArgument->GetVariable() == nullptr) {
        return;
    }
    m_debugger.loadVariable(kernelArgument);
    VornakBaseVariable* variable = kernelArgument->GetVariable();
    variable->serializeVariable();
    std::vector<char> bytes;
    variable->copySerializedData(bytes);
    m_output.clear();
    AppendReplyFrame(m_output, MSG_RESULT, bytes.data(), bytes.size());
    writeAll(m_output.data(), m_output.size());
}

} // namespace Zavik::OpenCL::Tools
