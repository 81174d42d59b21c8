/*
 * Turns each request of the debugger panel into a Call: a function code, its payloads, a check of
 * the reply and, where the reply matters, a `read` that parses it into this object's members.
 * Making a Call sends nothing; run() passes a list to the Dispatcher one Call at a time and reads
 * each reply before the next Call goes out. The setters only store values, which are used when a
 * Call is made, the headers are pushed or the server is started. A failure ends the list, and its
 * text reaches the caller's `done`.
 */
#include "debugpanel/DebugSessionController.h"

#include "arguments/KernelAnalyzerCache.h"
#include "common/AdbCommand.h"
#include "common/KitError.h"
#include "engine/VornakBaseVariable.h"
#include "protocol/Frames.h"
#include "serverclient/DeviceAdb.h"
#include "serverclient/DeviceWork.h"
#include "support/UserText.h"

#include <cstdio>

namespace Zavik::OpenCL::Tools {

namespace {

// Splits at `separator`, keeping empty parts.
std::vector<std::string> splitKeepingEmpty(const std::string& text, char separator) {
    // "a;;b" gives "a", "" and "b". The last part is added even when it is empty, so "1;0;" gives
    // three parts and an empty text gives one empty part, never none.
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

// Defaulted here rather than in a header because deleting what the unique_ptr members hold needs
// the complete types, which the includes above provide.
DebugSessionController::~DebugSessionController() = default;

// --- What the tab pushes in ---

void DebugSessionController::setDeviceType(E_DeviceOptions device) {
    // The number is sent as it stands, in a build's arguments and in the first call of
    // startSession(). An option without a case of its own becomes 1.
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
    // The flag follows from the serial, so the two cannot disagree: an empty serial means no
    // remote device, and checkDeviceLater() then has nothing to ask adb.
    mRemoteDevice = !serial.isEmpty();
    mDeviceSerial = serial;
}

void DebugSessionController::setPortsRange(unsigned int minPort, unsigned int maxPort) {
    mMinPort = minPort;
    mMaxPort = maxPort;
}

void DebugSessionController::setSourceCode(const QString& source) {
    // An empty text leaves the earlier source and its flag alone. Any other text counts as
    // changed, even when it equals the one held, until a build or a session start has delivered
    // it.
    if (source.isEmpty()) {
        return;
    }
    mSourceCode = source;
    mSourceChanged = true;
}

// --- Server and kernels ---

void DebugSessionController::checkDeviceLater(QObject* context,
                                              std::function<void(const QString& problem)> then) {
    // Without a remote device `then` runs before this function returns, so the caller must be
    // ready for it at once. An empty problem means that none was found.
    if (!mRemoteDevice) {
        then(QString());
        return;
    }
    auto problem = std::make_shared<std::string>();
    // The work gets its own copies of the adb path and the serial and no pointer to this object,
    // so later setter calls cannot change them under it. The shared string carries its finding to
    // the second function.
    RunDeviceWork(
        context, kDeviceWorkLimitMs,
        [problem, adb = UserBytes(mAdbPath), serial = UserBytes(mDeviceSerial)] {
            if (!CheckRemoteDeviceIsOnline(QString::fromStdString(serial),
                                           QString::fromStdString(adb))) {
                // The state adb gives the device tells the user what to do about it.
                *problem = DescribeUnusableDevice(adb, serial);
            }
        },
        [problem, then = std::move(then)] { then(UserText(*problem)); });
}

void DebugSessionController::pushHeadersLater(
    std::function<void(const std::string& failure)> done) {
    // The Dispatcher learns the serial, adb path and ports only through config(), so they are
    // handed over before the device is used.
    mDispatcher.config(mRemoteDevice, mDeviceSerial, mAdbPath, static_cast<int>(mMinPort),
                       static_cast<int>(mMaxPort));
    mDispatcher.client().device().pushHeadersLater(UserBytes(mSourceCode), UserBytes(mBuildOptions),
                                                   std::move(done));
}

void DebugSessionController::removeHeaders() {
    mDispatcher.client().device().removeHeaders();
}

void DebugSessionController::startServer(std::function<void()> over) {
    // A kernel choice and breakpoints recorded earlier must not count for the server about to be
    // used, so they go before the start and not in its callback.
    mKernelSelected = false;
    mBreakPoints.clear();
    mDispatcher.config(mRemoteDevice, mDeviceSerial, mAdbPath, static_cast<int>(mMinPort),
                       static_cast<int>(mMaxPort));
    mDispatcher.init(std::move(over));
}

DebugSessionController::Call DebugSessionController::buildKernelList() {
    // The build alone may take the long wait.
    Call call(
        FUNC_updateKernelAnalyzer,
        mDispatcher.buildArguments(mDeviceType, UserBytes(mSourceCode), UserBytes(mBuildOptions)),
        ServerClient::ResultCheck::None, true);
    call.read = [this] {
        // Cleared before the reply is checked, so a failed build leaves no kernels to choose from.
        // It also leaves mSourceChanged as it was, and startSession() still sends the source;
        // after a good build it need not.
        mKernelNames.clear();
        std::string log;
        mDispatcher.checkBuildReply(log);
        if (!mKernelCache->Update(UserText(replyText()))) {
            throw KitError("Failed to update cache with data from server");
        }
        mSourceChanged = false;
        const unsigned long count = mKernelCache->KernelCount();
        for (unsigned int i = 0; i < count; ++i) {
            mKernelNames.push_back(mKernelCache->getKernelName(i));
        }
    };
    return call;
}

DebugSessionController::KernelArguments DebugSessionController::chosenKernelArguments() const {
    return mKernelCache->GetDetails(mSelectedKernelName);
}

// --- Sequences ---

void DebugSessionController::run(std::vector<Call> calls, Done done) {
    // The list is shared because run() returns while calls are still pending; each callback keeps
    // it alive until the sequence is over.
    runFrom(std::make_shared<std::vector<Call>>(std::move(calls)), 0, std::move(done));
}

void DebugSessionController::runFrom(std::shared_ptr<std::vector<Call>> calls, std::size_t next,
                                     Done done) {
    // Also the way out for an empty list, such as endSession() gives without a session: `done`
    // then gets "" before run() returns.
    if (next == calls->size()) {
        done(std::string());
        return;
    }
    Call& call = (*calls)[next];
    // The long limit belongs to this call alone: a failed one must not leave every later
    // exchange of the panel waiting a minute.
    if (call.longWait) {
        // Raises the limit from 10000 to 60000 ms. It has to come before callLater(), whose
        // exchanges are cut at that limit.
        mDispatcher.stop_ping();
    }
    // The arguments are moved out, so a list can be run only once. The element itself stays in
    // place because the callback still needs its `longWait`, `read` and `then`.
    mDispatcher.callLater(call.code, std::move(call.arguments), call.check,
                          [this, calls, next, done = std::move(done)](const std::string& failure) {
                              const Call& over = (*calls)[next];
                              if (over.longWait) {
                                  // Done before the failure is looked at, so every way out of the
                                  // callback has the short limit back.
                                  mDispatcher.start_ping();
                              }
                              if (!failure.empty()) {
                                  done(failure);
                                  return;
                              }
                              // A KitError from `read` ends the sequence like a failed call, with
                              // its text as the failure. `then` runs only after a good read and
                              // outside this block, so its own exceptions are not turned into
                              // texts.
                              try {
                                  if (over.read) {
                                      over.read();
                                  }
                              } catch (const KitError& unread) {
                                  done(unread.text());
                                  return;
                              }
                              if (over.then) {
                                  over.then();
                              }
                              // The next call may start here because the Dispatcher reports a call
                              // only once it is over, and it takes one at a time.
                              runFrom(calls, next + 1, done);
                          });
}

DebugSessionController::Call DebugSessionController::chooseKernel(const QString& name) {
    // Cleared as soon as the Call is made, so no kernel counts as selected until the server
    // accepts this one. After a refusal mSelectedKernelName still holds the earlier name;
    // mKernelSelected tells whether it is valid.
    mKernelSelected = false;
    const std::string kernel = UserBytes(name);
    Call call{FUNC_SetAnalyzedKernel, {TextPayload(kernel)}, ServerClient::ResultCheck::Refusal};
    call.read = [this, kernel] {
        mSelectedKernelName = kernel;
        mKernelSelected = true;
    };
    return call;
}

// --- Breakpoints ---

DebugSessionController::Call DebugSessionController::setBreakPoint(unsigned int line, bool state) {
    Call call{state ? FUNC_SetBreakpoint : FUNC_UnsetBreakpoint, {U32Payload(line)}};
    call.read = [this, line, state] {
        if (state) {
            // The server refuses a line with a text.
            if (replyText().empty()) {
                mBreakPoints.push_back(line);
            }
            return;
        }
        // The list changes only after the server has answered, and a line that is not in it
        // changes nothing. The loop must stop after erase(), which invalidates `it`.
        for (auto it = mBreakPoints.begin(); it != mBreakPoints.end(); ++it) {
            if (*it == line) {
                mBreakPoints.erase(it);
                break;
            }
        }
    };
    return call;
}

// --- Session ---

std::vector<DebugSessionController::Call> DebugSessionController::startSession() {
    // The server's answers to the device and the source are not looked at: a session it cannot
    // start is refused by the start itself.
    std::vector<Call> calls;
    calls.push_back(Call{FUNC_SetAnalysisDevice, {U64Payload(mDeviceType)}});
    // Decided when the list is made: after a successful buildKernelList() the source has been sent
    // already and this call is left out.
    if (mSourceChanged) {
        Call source{FUNC_SetSourceCode, {TextPayload(UserBytes(mSourceCode))}};
        source.read = [this] { mSourceChanged = false; };
        calls.push_back(std::move(source));
    }
    // The Refusal check ends the sequence when the server declines, so the line query behind it is
    // not sent.
    calls.push_back(Call{FUNC_StartDebugSession, {}, ServerClient::ResultCheck::Refusal, true});
    Call lines{FUNC_GetLineNums};
    lines.read = [this] {
        mValidLines.clear();
        for (const std::string& part : splitKeepingEmpty(replyText(), ';')) {
            // The position in the reply is the index: "0;1;1" gives false, true, true. Anything
            // but "1", an empty part included, counts as not valid.
            mValidLines.push_back(part == "1");
        }
    };
    calls.push_back(std::move(lines));
    return calls;
}

DebugSessionController::Call DebugSessionController::readVariableNames() {
    Call call{FUNC_GetAllVariables};
    call.read = [this] {
        mVariableNames = splitKeepingEmpty(replyText(), ';');
        for (const std::string& name : mVariableNames) {
            // emplace() leaves an entry that exists untouched, so a second reading of the names
            // keeps the values and change marks collected so far.
            mWatchVariables.emplace(name, WatchValue{});
        }
    };
    return call;
}

std::vector<DebugSessionController::Call> DebugSessionController::endSession() {
    if (!mSessionStarted) {
        return {};
    }
    // Cleared when the Call is made, so a second request before the first is sent yields an empty
    // list and the session is ended once.
    mSessionStarted = false;
    return {Call{FUNC_EndDebugSession}};
}

DebugSessionController::Call DebugSessionController::step(FunctionByIndex code, bool longWait) {
    // There is no `read` here: where the kernel stands afterwards has to be asked with
    // readWorkItem(), readWorkGroup(), readCurrentLines() and readWatchValues().
    return Call{code, {}, ServerClient::ResultCheck::None, longWait};
}

DebugSessionController::Call DebugSessionController::select(FunctionByIndex code,
                                                            const std::string& text) {
    return Call{code, {TextPayload(text)}};
}

DebugSessionController::Call DebugSessionController::readWorkItem() {
    Call call{FUNC_getWorkItem};
    call.read = [this] {
        // sscanf leaves the fields it does not reach alone, so they are zeroed first: "3:1" gives
        // 3, 1, 0 and not a leftover Z.
        mWorkItem = {0, 0, 0};
        std::sscanf(replyText().c_str(), "%d:%d:%d", &mWorkItem[0], &mWorkItem[1], &mWorkItem[2]);
    };
    return call;
}

DebugSessionController::Call DebugSessionController::readWorkGroup() {
    Call call{FUNC_getWorkGroup};
    call.read = [this] {
        mWorkGroup = {0, 0, 0, 0, 0, 0};
        std::sscanf(replyText().c_str(), "%u:%u:%u:%u:%u:%u", &mWorkGroup[0], &mWorkGroup[1],
                    &mWorkGroup[2], &mWorkGroup[3], &mWorkGroup[4], &mWorkGroup[5]);
    };
    return call;
}

DebugSessionController::Call DebugSessionController::readCurrentLines() {
    Call call{FUNC_GetCurrLineNum};
    call.read = [this] {
        // Zeroed for the same reason: "12" alone gives 12 and 0.
        mCurrentLines = {0, 0};
        std::sscanf(replyText().c_str(), "%d:%d", &mCurrentLines.first, &mCurrentLines.second);
    };
    return call;
}

DebugSessionController::Call DebugSessionController::readWatchValues() {
    Call call{FUNC_GetAllVariableValues};
    call.read = [this] {
        for (const std::string& part : splitKeepingEmpty(replyText(), ';')) {
            const std::size_t equals = part.find('=');
            if (equals == std::string::npos) {
                continue;
            }
            // Only names already in the map are updated, so readVariableNames() has to come first.
            // The split is at the first '=', so "a=b=c" sets `a` to "b=c".
            const auto found = mWatchVariables.find(part.substr(0, equals));
            if (found == mWatchVariables.end()) {
                continue;
            }
            const std::string value = part.substr(equals + 1);
            // The mark is only set here, never cleared; showing the values does that. A value read
            // as 1, 2 and 2 again before it is shown therefore still counts as changed.
            if (value != found->second.value) {
                found->second.changed = true;
            }
            found->second.value = value;
        }
    };
    return call;
}

DebugSessionController::Call DebugSessionController::readBufferContent(const QString& name) {
    Call call{FUNC_GetBufferContent, {TextPayload(UserBytes(name))}};
    call.read = [this] {
        // Dropped first, so an empty or unreadable reply leaves null and the content of a buffer
        // read earlier cannot pass for this one.
        mBufferContent.reset();
        const std::vector<char>& content = mDispatcher.client().result();
        if (content.empty()) {
            return;
        }
        try {
            mBufferContent.reset(
                VornakBaseVariable::DeSerializeVariable(content.data(), content.size()));
        } catch (const KitError&) {
            // Bytes that make no variable show nothing.
        }
    };
    return call;
}

std::unique_ptr<VornakBaseVariable> DebugSessionController::takeBufferContent() {
    // Ownership goes to the caller and the member is left null, so a second call gives null until
    // another buffer is read.
    return std::move(mBufferContent);
}

std::string DebugSessionController::replyText() {
    return mDispatcher.client().resultText();
}

} // namespace Zavik::OpenCL::Tools
