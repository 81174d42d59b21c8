#include "debugpanel/DebugSessionController.h"

#include "arguments/KernelAnalyzerCache.h"
#include "common/AdbCommand.h"
#include "common/KitError.h"
#include "engine/VornakBaseVariable.h"
#include "protocol/Frames.h"
#include "support/UserText.h"

#include <cstdio>

namespace Zavik::OpenCL::Tools {

namespace {

// Splits at `separator`, keeping empty parts.
std::vector<std::string> splitKeepingEmpty(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

} // namespace

DebugSessionController::DebugSessionController()
    : mKernelCache(std::make_unique<KernelAnalyzerCache>()) {}

DebugSessionController::~DebugSessionController() = default;

// --- What the tab pushes in ---

void DebugSessionController::setDeviceType(E_DeviceOptions device) {
    switch (device) {
    case DEVICE_CPU:
        mDeviceType = 2;
        break;
    case DEVICE_GRAPHICS:
        mDeviceType = 4;
        break;
    case DEVICE_COPROCESSOR:
        mDeviceType = 8;
        break;
    default:
        mDeviceType = 1;
        break;
    }
}

void DebugSessionController::setDeviceSerial(const QString& serial) {
    mRemoteDevice = !serial.isEmpty();
    mDeviceSerial = serial;
}

void DebugSessionController::setPortsRange(unsigned int minPort, unsigned int maxPort) {
    mMinPort = minPort;
    mMaxPort = maxPort;
}

void DebugSessionController::setSourceCode(const QString& source) {
    if (source.isEmpty()) {
        return;
    }
    mSourceCode = source;
    mSourceChanged = true;
}

// --- Server and kernels ---

bool DebugSessionController::deviceOnline() {
    return !mRemoteDevice || mDispatcher.checkRemoteDeviceIsOnline(mDeviceSerial, mAdbPath);
}

QString DebugSessionController::deviceProblem() const {
    return UserText(DescribeUnusableDevice(UserBytes(mAdbPath), UserBytes(mDeviceSerial)));
}

void DebugSessionController::pushHeaders() {
    mDispatcher.config(mRemoteDevice, mDeviceSerial, mAdbPath, static_cast<int>(mMinPort),
                       static_cast<int>(mMaxPort));
    mDispatcher.pushHeaders(UserBytes(mSourceCode), UserBytes(mBuildOptions));
}

void DebugSessionController::removeHeaders() {
    mDispatcher.removeHeaders();
}

void DebugSessionController::startServer() {
    mKernelSelected = false;
    mBreakPoints.clear();
    mDispatcher.config(mRemoteDevice, mDeviceSerial, mAdbPath, static_cast<int>(mMinPort),
                       static_cast<int>(mMaxPort));
    mDispatcher.init();
}

std::vector<std::string> DebugSessionController::buildKernelList() {
    std::string log;
    mDispatcher.build(mDeviceType, UserBytes(mSourceCode), UserBytes(mBuildOptions), log);
    if (!mKernelCache->Update(UserText(replyText()))) {
        throw KitError("Failed to update cache with data from server");
    }
    mSourceChanged = false;
    std::vector<std::string> names;
    const unsigned long count = mKernelCache->KernelCount();
    for (unsigned int i = 0; i < count; ++i) {
        names.push_back(mKernelCache->getKernelName(i));
    }
    return names;
}

DebugSessionController::KernelArguments DebugSessionController::chooseKernel(const QString& name) {
    mKernelSelected = false;
    mDispatcher.call(FUNC_SetAnalyzedKernel, {TextPayload(UserBytes(name))},
                     Dispatcher::ResultCheck::Refusal);
    mSelectedKernelName = UserBytes(name);
    KernelArguments arguments = mKernelCache->GetDetails(mSelectedKernelName);
    mKernelSelected = true;
    return arguments;
}

// --- Breakpoints ---

int DebugSessionController::sendBreakPoint(unsigned int line, bool set) {
    mDispatcher.call(set ? FUNC_SetBreakpoint : FUNC_UnsetBreakpoint, {U32Payload(line)});
    return replyText().empty() ? 0 : -1;
}

void DebugSessionController::setBreakPoint(unsigned int line, bool state) {
    const int result = sendBreakPoint(line, state);
    if (state) {
        if (result == 0) {
            mBreakPoints.push_back(line);
        }
        return;
    }
    for (auto it = mBreakPoints.begin(); it != mBreakPoints.end(); ++it) {
        if (*it == line) {
            mBreakPoints.erase(it);
            break;
        }
    }
}

// --- Session ---

std::vector<bool> DebugSessionController::startSession() {
    // The server's answers to the device and the source are not looked at: a session it cannot
    // start is refused by the start itself.
    mDispatcher.call(FUNC_SetAnalysisDevice, {U64Payload(mDeviceType)});
    if (mSourceChanged) {
        mDispatcher.call(FUNC_SetSourceCode, {TextPayload(UserBytes(mSourceCode))});
        mSourceChanged = false;
    }
    mDispatcher.withoutPing(
        [this] { mDispatcher.call(FUNC_StartDebugSession, {}, Dispatcher::ResultCheck::Refusal); });

    mDispatcher.call(FUNC_GetLineNums);
    std::vector<bool> lines;
    for (const std::string& part : splitKeepingEmpty(replyText(), ';')) {
        lines.push_back(part == "1");
    }
    return lines;
}

std::vector<std::string> DebugSessionController::readVariableNames() {
    mDispatcher.call(FUNC_GetAllVariables);
    std::vector<std::string> names = splitKeepingEmpty(replyText(), ';');
    for (const std::string& name : names) {
        mWatchVariables.emplace(name, WatchValue{});
    }
    return names;
}

void DebugSessionController::endSession() {
    if (!mSessionStarted) {
        return;
    }
    mSessionStarted = false;
    mDispatcher.call(FUNC_EndDebugSession);
}

void DebugSessionController::step(FunctionByIndex code, bool longWait) {
    if (longWait) {
        mDispatcher.withoutPing([this, code] { mDispatcher.call(code); });
    } else {
        mDispatcher.call(code);
    }
}

void DebugSessionController::select(FunctionByIndex code, const std::string& text) {
    mDispatcher.call(code, {TextPayload(text)});
}

std::array<int, 3> DebugSessionController::readWorkItem() {
    mDispatcher.call(FUNC_getWorkItem);
    std::array<int, 3> item = {0, 0, 0};
    std::sscanf(replyText().c_str(), "%d:%d:%d", &item[0], &item[1], &item[2]);
    return item;
}

std::array<unsigned, 6> DebugSessionController::readWorkGroup() {
    mDispatcher.call(FUNC_getWorkGroup);
    std::array<unsigned, 6> group = {0, 0, 0, 0, 0, 0};
    std::sscanf(replyText().c_str(), "%u:%u:%u:%u:%u:%u", &group[0], &group[1], &group[2],
                &group[3], &group[4], &group[5]);
    return group;
}

std::pair<int, int> DebugSessionController::readCurrentLines() {
    mDispatcher.call(FUNC_GetCurrLineNum);
    int workItemLine = 0;
    int workGroupLine = 0;
    std::sscanf(replyText().c_str(), "%d:%d", &workItemLine, &workGroupLine);
    return {workItemLine, workGroupLine};
}

void DebugSessionController::readWatchValues() {
    mDispatcher.call(FUNC_GetAllVariableValues);
    for (const std::string& part : splitKeepingEmpty(replyText(), ';')) {
        const std::size_t equals = part.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        const auto found = mWatchVariables.find(part.substr(0, equals));
        if (found == mWatchVariables.end()) {
            continue;
        }
        const std::string value = part.substr(equals + 1);
        if (value != found->second.value) {
            found->second.changed = true;
        }
        found->second.value = value;
    }
}

std::unique_ptr<VornakBaseVariable> DebugSessionController::readBufferContent(const QString& name) {
    mDispatcher.call(FUNC_GetBufferContent, {TextPayload(UserBytes(name))});
    const std::vector<char>& content = mDispatcher.result();
    if (content.empty()) {
        return nullptr;
    }
    try {
        return std::unique_ptr<VornakBaseVariable>(
            VornakBaseVariable::DeSerializeVariable(content.data(), content.size()));
    } catch (const KitError&) {
        // Bytes that make no variable show nothing.
        return nullptr;
    }
}

std::string DebugSessionController::replyText() {
    return mDispatcher.resultText();
}

} // namespace Zavik::OpenCL::Tools
