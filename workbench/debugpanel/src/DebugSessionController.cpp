#include "debugpanel/DebugSessionController.h"

#include "common/AdbCommand.h"
#include "engine/VornakBaseVariable.h"
#include "protocol/Frames.h"
#include "variables/KernelAnalyzerCache.h"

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
    return QString::fromLocal8Bit(
        DescribeUnusableDevice(mAdbPath.toStdString(), mDeviceSerial.toStdString()).c_str());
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
    mDispatcher.build(mDeviceType, mSourceCode.toStdString(), mBuildOptions.toStdString(), log);
    QString reply;
    mDispatcher.getReturnedString(reply);
    if (!mKernelCache->Update(reply)) {
        throw std::string("Failed to update cache with data from server");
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
    const QByteArray bytes = name.toLatin1();
    sendCall(FUNC_SetAnalyzedKernel, bytes.constData(),
             static_cast<unsigned long>(bytes.size()) + 1);
    std::string error;
    if (mDispatcher.checkResultForError(error) != 0) {
        throw error;
    }
    mSelectedKernelName = name.toStdString();
    KernelArguments arguments = mKernelCache->GetDetails(mSelectedKernelName);
    mKernelSelected = true;
    return arguments;
}

// --- Breakpoints ---

int DebugSessionController::sendBreakPoint(unsigned int line, bool set) {
    std::vector<char> value;
    AppendU32(value, line);
    sendCall(set ? FUNC_SetBreakpoint : FUNC_UnsetBreakpoint, value.data(), value.size());
    std::string error;
    return mDispatcher.checkResultForError(error);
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
    std::vector<char> device;
    AppendU64(device, mDeviceType);
    sendCall(FUNC_SetAnalysisDevice, device.data(), device.size());
    std::string ignored;
    mDispatcher.checkResultForError(ignored);
    if (mSourceChanged) {
        const QByteArray source = mSourceCode.toLocal8Bit();
        sendCall(FUNC_SetSourceCode, source.constData(),
                 static_cast<unsigned long>(source.size()) + 1);
        mDispatcher.checkResultForError(ignored);
        mSourceChanged = false;
    }
    withoutPing([this] { sendCall(FUNC_StartDebugSession); });
    const std::string refusal = replyText();
    if (!refusal.empty()) {
        throw refusal;
    }

    sendCall(FUNC_GetLineNums);
    std::vector<bool> lines;
    for (const std::string& part : splitKeepingEmpty(replyText(), ';')) {
        lines.push_back(part == "1");
    }
    return lines;
}

std::vector<std::string> DebugSessionController::readVariableNames() {
    sendCall(FUNC_GetAllVariables);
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
    sendCall(FUNC_EndDebugSession);
}

void DebugSessionController::step(FunctionByIndex code, bool longWait) {
    if (longWait) {
        withoutPing([this, code] { sendCall(code); });
    } else {
        sendCall(code);
    }
}

void DebugSessionController::select(FunctionByIndex code, const std::string& text) {
    sendCall(code, text.c_str(), text.size() + 1);
}

std::array<int, 3> DebugSessionController::readWorkItem() {
    sendCall(FUNC_getWorkItem);
    std::array<int, 3> item = {0, 0, 0};
    std::sscanf(replyText().c_str(), "%d:%d:%d", &item[0], &item[1], &item[2]);
    return item;
}

std::array<unsigned, 6> DebugSessionController::readWorkGroup() {
    sendCall(FUNC_getWorkGroup);
    std::array<unsigned, 6> group = {0, 0, 0, 0, 0, 0};
    std::sscanf(replyText().c_str(), "%u:%u:%u:%u:%u:%u", &group[0], &group[1], &group[2],
                &group[3], &group[4], &group[5]);
    return group;
}

std::pair<int, int> DebugSessionController::readCurrentLines() {
    sendCall(FUNC_GetCurrLineNum);
    int workItemLine = 0;
    int workGroupLine = 0;
    std::sscanf(replyText().c_str(), "%d:%d", &workItemLine, &workGroupLine);
    return {workItemLine, workGroupLine};
}

void DebugSessionController::readWatchValues() {
    sendCall(FUNC_GetAllVariableValues);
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
    const QByteArray bytes = name.toLatin1();
    sendCall(FUNC_GetBufferContent, bytes.constData(),
             static_cast<unsigned long>(bytes.size()) + 1);
    unsigned long size = 0;
    const char* content = mDispatcher.getReturnedDataPtr(size);
    if (size == 0) {
        return nullptr;
    }
    try {
        return std::unique_ptr<VornakBaseVariable>(
            VornakBaseVariable::DeSerializeVariable(content, size));
    } catch (const std::string&) {
        // Bytes that make no variable show nothing.
        return nullptr;
    }
}

// --- Server calls ---

void DebugSessionController::sendCall(FunctionByIndex code) {
    mDispatcher.sendFuntionIndexToServer(code, true);
}

void DebugSessionController::sendCall(FunctionByIndex code, const void* data, unsigned long size) {
    mDispatcher.sendFuntionIndexToServer(code, true);
    mDispatcher.sendArgumentToServer(code, 0, data, size, true);
}

std::string DebugSessionController::replyText() {
    std::string text;
    return mDispatcher.getReturnedString(text);
}

} // namespace Zavik::OpenCL::Tools
