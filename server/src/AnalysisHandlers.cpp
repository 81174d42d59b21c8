// AnalysisHandlers.cpp - the calls that build the program, choose the kernel, device, iterations
// and sizes, bind and unbind variables, run the analysis and read a buffer back.
#include "AnalysisHandlers.h"
#include "common/KitError.h"

#include "DebuggerHandlers.h"

#include "common/ClTexts.h"
#include "common/Platform.h"
#include "engine/AnalysisObserver.h"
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

// What one analysis run tells: its progress goes to the client, a run asked to stop stops
// between launches (and reports no progress to a client that has been told to go), the waits for
// the kernel are watched, and `running` names what a stop interrupts. The dumps go on to the
// observer the server gave the analyzer.
class RunObserver final : public AnalysisObserver {
public:
    RunObserver(RunningCall& running, Replies& replies, std::string& latest,
                AnalysisObserver* dumps)
        : m_running(running), m_replies(replies), m_latest(latest), m_dumps(dumps) {}

    void progress(unsigned int total, unsigned int current) override {
        m_running.checkRunCanGoOn();
        m_replies.SendProgressReport(total, current);
    }
    void betweenLaunches() override { m_running.checkRunCanGoOn(); }
    void launchStarts(const std::string& kernel, const std::string& configuration) override {
        m_latest = "Kernel " + kernel + " was still running in configuration " + configuration;
        m_running.kernelWaitStarts(kernel, "configuration " + configuration);
    }
    void launchEnded() override { m_running.kernelWaitEnds(); }
    void dumpStarts(const std::string& argument, const std::string& configuration) override {
        m_latest = "Server was writing the dump of argument " + argument + " of configuration " +
                   configuration;
    }
    void dumpWritten(const std::string& path) override {
        if (m_dumps != nullptr) {
            m_dumps->dumpWritten(path);
        }
    }
    std::string dumpDirectory() override {
        return m_dumps != nullptr ? m_dumps->dumpDirectory() : std::string();
    }

private:
    RunningCall& m_running;
    Replies& m_replies;
    std::string& m_latest;
    AnalysisObserver* m_dumps;
};

} // namespace

AnalysisHandlers::AnalysisHandlers(PendingCall& call, Replies& replies, RunningCall& running,
                                   ServerLog& log, KernelAnalyzer& analyzer,
                                   KernelDebugger& debugger, ActiveComponents& components)
    : m_call(call), m_replies(replies), m_running(running), m_log(log), m_analyzer(analyzer),
      m_debugger(debugger), m_components(components) {}

bool AnalysisHandlers::run(int32_t code) {
    static const HandlerEntry<AnalysisHandlers> kHandlers[] = {
        {FUNC_updateKernelAnalyzer, &AnalysisHandlers::updateKernelAnalyzer},
        {FUNC_GetAllProgramKernels, &AnalysisHandlers::GetAllProgramKernels},
        {FUNC_SetAnalyzedKernel, &AnalysisHandlers::SetAnalyzedKernel},
        {FUNC_SetAnalysisDevice, &AnalysisHandlers::SetAnalysisDevice},
        {FUNC_SetIterations, &AnalysisHandlers::SetIterations},
        {FUNC_SetGroupSizes, &AnalysisHandlers::SetGroupSizes},
        {FUNC_SetKernelArgument, &AnalysisHandlers::SetKernelArgument},
        {FUNC_AnalyzeGroupSizes, &AnalysisHandlers::AnalyzeGroupSizes},
        {FUNC_UnSetKernelArgument, &AnalysisHandlers::UnSetKernelArgument},
        {FUNC_SetSourceCode, &AnalysisHandlers::setSourceCode},
        {FUNC_ActivateComponent, &AnalysisHandlers::ActivateComponent},
        {FUNC_DeactivateComponent, &AnalysisHandlers::DeactivateComponent},
        {FUNC_GetBufferContent, &AnalysisHandlers::getBufferVariable},
    };
    return RunHandlerOf(*this, kHandlers, code);
}

void AnalysisHandlers::updateKernelAnalyzer() {
    // A large program builds for a long time: pings are answered meanwhile, and an abort or a stop
    // signal ends the server without waiting for the build.
    const CallWatch watch(m_running, "a build", true);
    try {
        const std::string source = m_call.argText(0);
        const uint64_t deviceType = m_call.argUInt64(1);
        const std::string options = m_call.argText(2);
        // The debugger builds its own program from these when a session starts, so they are
        // stored before anything can fail.
        m_debugger.setSource(source);
        m_debugger.setDeviceType(deviceType);
        m_debugger.setBuildOptions(options);
        std::stringstream trace;
        trace << "performing --> updateKernelAnalyzer for " << GetDeviceTypeString(deviceType);
        m_log.DebugPrint(trace);
        std::string log;
        std::string cache;
        {
            const BuildWait building(m_running);
            m_analyzer.VerifyProgramBuildFromString(source, log, cache, deviceType, options);
        }
        m_replies.SendString(BuildReplyText(log, cache));
    } catch (const KitError& text) {
        m_replies.SendString(text.text());
    }
}

void AnalysisHandlers::GetAllProgramKernels() {
    std::vector<std::string> names;
    m_analyzer.GetAllProgramKernels(names);
    m_replies.SendItems(names);
}

void AnalysisHandlers::SetAnalyzedKernel() {
    try {
        const std::string name = m_call.argText(0);
        m_analyzer.SetAnalyzedKernel(name);
        m_debugger.setKernelName(name);
        m_replies.SendString("");
    } catch (const KitError& text) {
        m_replies.SendString(text.text());
    }
}

void AnalysisHandlers::SetAnalysisDevice() {
    try {
        const uint64_t deviceType = m_call.argUInt64(0);
        (void)GetDeviceTypeString(deviceType);
        if (m_components.analyzer) {
            m_analyzer.SetAnalysisDevice(deviceType);
        }
        m_debugger.setDeviceType(deviceType);
        const bool powerVR =
            deviceType == CL_DEVICE_TYPE_GPU && GetOCLPlatform(kPowerVRPlatformName) != nullptr;
        const cl_ulong maximum = GetHostMaxMemAllocSizeByDevice(deviceType, powerVR);
        VornakTypedVariable::SetBufferMaxMemAllocSize(maximum, deviceType);
        // The arguments that follow are taken as large as this device takes them.
        m_call.setDeviceAllocLimit(maximum);
        m_replies.SendString("");
    } catch (const KitError& text) {
        m_replies.SendString(text.text());
    }
}

void AnalysisHandlers::SetIterations() {
    try {
        m_analyzer.SetIterations(m_call.argUInt32(0));
    } catch (const KitError& text) {
        m_replies.SendString(text.text());
        return;
    }
    m_replies.SendString("");
    m_components.analyzer = true;
}

void AnalysisHandlers::SetGroupSizes() {
    try {
        const int32_t dimension = m_call.argInt32(0);
        const std::string global = m_call.argText(1);
        const std::string local = m_call.argText(2);
        const auto dim = dimension == DIM_X ? DIM_X : dimension == DIM_Y ? DIM_Y : DIM_Z;
        m_analyzer.SetGroupSizes(dim, global, local);
        m_replies.SendString("");
    } catch (const KitError& text) {
        m_replies.SendString(text.text());
    }
}

void AnalysisHandlers::SetKernelArgument() {
    std::unique_ptr<VornakBaseVariable> variable;
    unsigned position = 0;
    // Whoever holds the variable when the call ends: a kernel argument that bound it owns it; a
    // failed binding keeps none, and a component that refused without trying keeps the earlier
    // binding. Only a variable no argument holds is freed here.
    const auto settle = [&]() {
        KernelArgument* bound = m_analyzer.GetKernelArg(position);
        if (variable && bound != nullptr && bound->GetVariable() == variable.get()) {
            (void)variable.release();
        }
        variable.reset();
    };
    // A refused binding leaves the debug session without a complete one.
    const auto refuseInSession = [&]() {
        if (!m_components.debugger)
            return;
        const KernelArgument* argument = m_analyzer.GetKernelArg(position);
        m_debugger.refuseBinding(position, argument != nullptr ? argument->GetName()
                                           : variable          ? variable->Name()
                                                               : std::to_string(position));
    };
    // Binding a large argument takes seconds (the runtime makes its object, an image's pixels
    // unaligned for it are copied): pings are answered meanwhile, and an abort or a stop signal
    // ends the server at once, as during a build; a binding leaves nothing behind.
    std::optional<CallWatch> watch;
    std::optional<BuildWait> binding;
    if (m_call.count() > 1 && m_call.argAt(1, 0).data.size() >= kWatchedBindingBytes) {
        watch.emplace(m_running, "a binding", true);
        binding.emplace(m_running);
    }
    try {
        position = static_cast<unsigned>(m_call.argInt32(0));
        const argument& bytes = m_call.argAt(1, 0);
        // The analyzer's variable keeps a buffer's values in the received payload, and its
        // binding uses them there; nothing writes to them before the debugger's variable below
        // is read from the same bytes.
        variable.reset(
            VornakBaseVariable::DeSerializeVariable(bytes.data.block(), bytes.data.size()));
        if (!variable) {
            refuseInSession();
            m_replies.SendString("Can't process variable");
            return;
        }
        cl_int result = CL_SUCCESS;
        if (m_components.analyzer) {
            result = m_analyzer.SetKernelArgument(position, variable.get());
        }
        if (m_components.debugger) {
            if (const KernelArgument* kernelArgument = m_analyzer.GetKernelArg(position)) {
                // The debugger binds a variable of its own in its own context: the analyzer's
                // objects stay the analyzer's. It is a copy where the analyzer uses the
                // received values; else it uses them itself.
                std::unique_ptr<VornakBaseVariable> copy(
                    m_components.analyzer ? VornakBaseVariable::DeSerializeVariable(
                                                bytes.data.data(), bytes.data.size())
                                          : VornakBaseVariable::DeSerializeVariable(
                                                bytes.data.block(), bytes.data.size()));
                result = m_debugger.SetKernelArgument(kernelArgument, std::move(copy));
            }
        }
        binding.reset();
        // Without a session the debugger's failure is no OpenCL error: it says why itself.
        const bool noSession = m_components.debugger && !m_debugger.hasSession();
        const std::string text =
            result == CL_SUCCESS ? std::string()
            : noSession
                ? m_debugger.noSessionText()
                : FormatClError("Failed to set kernel argument with var '" + variable->Name() + "'",
                                result);
        if (result != CL_SUCCESS)
            refuseInSession();
        settle();
        m_replies.SendString(text);
    } catch (const KitError& text) {
        binding.reset();
        refuseInSession();
        settle();
        m_replies.SendString(text.text());
    }
}

void AnalysisHandlers::AnalyzeGroupSizes() {
    const CallWatch watch(m_running);
    // The kernel and configuration of the latest launch, or the dump being written: what a stop
    // names.
    std::string running;
    // The progress reports, the check between launches and the waits for the kernel belong to
    // this one run; the dumps go on to the server's record.
    RunObserver observer(m_running, m_replies, running, m_analyzer.Observer());
    struct ObserverScope {
        KernelAnalyzer& analyzer;
        AnalysisObserver* previous;
        ~ObserverScope() { analyzer.SetObserver(previous); }
    } scope{m_analyzer, m_analyzer.SetObserver(&observer)};
    // A dump of hundreds of megabytes takes seconds to write: it stops between two of its blocks
    // as the run stops between two launches.
    const DumpWriteCheck dumpStops([this] { m_running.checkRunCanGoOn(); });
    try {
        const uint64_t deviceType = m_call.argUInt64(0);
        std::vector<KernelAnalysisResults> results;
        unsigned long dimensions = 0;
        unsigned long best = 0;
        unsigned long worst = 0;
        m_analyzer.AnalyzeGroupSizes(deviceType, results, dimensions, best, worst);
        m_replies.SendResults(results, static_cast<unsigned>(dimensions),
                              static_cast<unsigned>(best), static_cast<unsigned>(worst));
    } catch (const KitError& text) {
        m_replies.SendString(text.text(), MSG_ERROR);
    } catch (const RunStopped& stop) {
        if (stop.reason == RunStopped::ClientGone) {
            m_replies.loseReply();
            m_log.LOGLIMITED(ServerLog::LOG_CONNECTION,
                             "Exception in thread: The analysis was stopped: its "
                             "client is gone");
            return;
        }
        // Stopped by the abort or a signal: the log names what ran, once (a kernel that does not
        // return in time is named by the watch, which then ends the process).
        if (!running.empty()) {
            m_log.LOGERROR(running);
        }
        m_replies.SendString("The analysis was aborted", MSG_ERROR);
    }
}

void AnalysisHandlers::UnSetKernelArgument() {
    try {
        m_analyzer.UnSetKernelArgument(static_cast<unsigned>(m_call.argInt32(0)));
        m_replies.SendString("");
    } catch (const KitError& text) {
        m_replies.SendString(text.text());
    }
}

void AnalysisHandlers::setSourceCode() {
    m_debugger.setSource(m_call.argText(0));
}

void AnalysisHandlers::ActivateComponent() {
    try {
        const int32_t component = m_call.argInt32(0);
        if (component == COMPONENT_ANALYZER) {
            m_components.analyzer = true;
        } else if (component == COMPONENT_DEBUGGER) {
            m_components.debugger = true;
        }
        m_replies.SendString("");
    } catch (const KitError& text) {
        m_replies.SendString(text.text());
    }
}

void AnalysisHandlers::DeactivateComponent() {
    try {
        const int32_t component = m_call.argInt32(0);
        if (component == COMPONENT_ANALYZER) {
            m_components.analyzer = false;
        } else if (component == COMPONENT_DEBUGGER) {
            m_components.debugger = false;
        }
        m_replies.SendString("");
    } catch (const KitError& text) {
        m_replies.SendString(text.text());
    }
}

void AnalysisHandlers::getBufferVariable() {
    // The bindings of a debug session went with it.
    if (m_components.debugger && AnswerWithoutSession(m_debugger, m_replies)) {
        return;
    }
    const std::string name = m_call.argText(0);
    // A debug session reads back what it ran on; otherwise the analyzer's argument is read.
    KernelArgument* kernelArgument =
        m_components.debugger ? m_debugger.GetKernelArg(name) : nullptr;
    if (kernelArgument == nullptr) {
        kernelArgument = m_analyzer.GetKernelArg(name);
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
    m_replies.SendBytes(bytes);
}

} // namespace Zavik::OpenCL::Tools
