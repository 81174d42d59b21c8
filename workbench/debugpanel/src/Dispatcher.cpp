#include "debugpanel/Dispatcher.h"

#include "serverclient/ServerCommands.h"

#include "common/AndroidIncludes.h"
#include "protocol/Frames.h"
#include "support/EventWait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <exception>

namespace Zavik::OpenCL::Tools {

namespace {

constexpr int kPingStoppedTimeoutMs = 60000;
constexpr int kDefaultTimeoutMs = 10000;
constexpr int kForwardTimeoutMs = 30000;
constexpr int kPingRetryMs = 200;

// Blocks the caller for `ms` milliseconds while the window goes on repainting and its timers
// firing; user input waits, so that nothing the user does lands in the middle.
void pauseRepainting(int ms) {
    if (QCoreApplication::instance() == nullptr) {
        QThread::msleep(static_cast<unsigned long>(ms));
        return;
    }
    const EventWait waiting;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

int Dispatcher::mMaxAckTimeout = kDefaultTimeoutMs;
const std::string Dispatcher::kDeviceIncludeDir = "/data/tmp/include/";

Dispatcher::Dispatcher() : QObject(nullptr), mMessenger(nullptr, mMessage, mAck, mResult) {}

Dispatcher::~Dispatcher() {
    mMessenger.cancel();
    mMessenger.wait();
    // No abort message: the server is killed at once.
    endServer(this, 0);
}

int Dispatcher::config(bool remote, QString serial, QString adbPath, int minPort, int maxPort) {
    mRemoteDevice = remote;
    mDeviceSerial = serial;
    mAdbPath = adbPath;
    mMinPort = static_cast<uint32_t>(minPort);
    mMaxPort = static_cast<uint32_t>(maxPort);
    return 0;
}

bool Dispatcher::checkRemoteDeviceIsOnline(QString const& serial, QString const& adbPath) {
    return CheckRemoteDeviceIsOnline(serial, adbPath);
}

QString Dispatcher::buildVNServerExecuteCommand(int port) {
    const QString program = ServerCommand(mRemoteDevice, mAdbPath, mDeviceSerial, mServerArguments);
    mServerArguments << QString::number(port);
    return program;
}

int Dispatcher::init() {
    if (mServerActive) {
        return 0;
    }
    mPort = generateFreePortNumber();
    const QString program = buildVNServerExecuteCommand(static_cast<int>(mPort));
    if (mPort == 0) {
        return -1;
    }
    // A server of an earlier start that never answered, or one that is gone, makes way at once
    // (its end still reaches handleVNServerFinished): the new one gets its own port, and the
    // exchanges follow it there.
    stopServerProcess(0);
    mMessenger.changePort(mPort);
    // The forward of the server that made way goes with it.
    removeForward();
    if (mRemoteDevice) {
        forwardServerPort(mAdbPath, mDeviceSerial, mPort, kForwardTimeoutMs);
    }
    // One process object serves every start.
    if (mServerProcess == nullptr) {
        makeServerProcess(this);
    }
    QString output;
    try {
        output = ServerLogPath(mPort);
    } catch (const std::string&) {
        // Without a temporary directory the output is dropped; the server still runs.
        output = QProcess::nullDevice();
    }
    startServerProcess(program, output);
    // A server slowed down by a busy machine gets until the wait limit to answer its first ping,
    // as long as its process runs; the window goes on repainting meanwhile.
    const bool answered =
        awaitServerAnswer({kServerStartMs, kPingRetryMs, mMaxAckTimeout}, pauseRepainting,
                          [this] { return sendPingToServer() == 0; });
    // Only a server that answered counts; one that did not is started again by the next call.
    mServerActive = answered && serverRunning();
    return mServerActive ? 0 : -1;
}

void Dispatcher::stop_ping() {
    if (mPingTimer != nullptr) {
        mPingTimer->stop();
    }
    mMaxAckTimeout = kPingStoppedTimeoutMs;
}

void Dispatcher::start_ping() {
    if (mPingTimer != nullptr) {
        mPingTimer->start();
    }
    mMaxAckTimeout = kDefaultTimeoutMs;
}

bool Dispatcher::waitForExchange() {
    if (QCoreApplication::instance() == nullptr) {
        return mMessenger.wait(QDeadlineTimer(mMaxAckTimeout));
    }
    return awaitExchangeEnd(mMessenger, mMaxAckTimeout);
}

void Dispatcher::cutExchange() {
    // The thread owns the reply buffers until it ends: it is stopped and waited for, never
    // restarted or destroyed while it runs.
    mMessenger.cancel();
    mMessenger.wait();
}

int Dispatcher::sendMessageToServer(bool wait) {
    // An exchange sent without waiting may still run; it gets the wait limit to end.
    if (mMessenger.isRunning() && !waitForExchange()) {
        cutExchange();
    }
    mMessenger.sendCommandToServer();
    if (!wait) {
        pauseRepainting(100);
        return 0;
    }
    if (waitForExchange()) {
        return 0;
    }
    cutExchange();
    return -2;
}

void Dispatcher::buildArgMsg(const argument* arg) {
    buildArgumentMsg(arg->function, arg->index, arg->data.data(), arg->data.size());
}

void Dispatcher::buildArgument(argument& arg, FunctionByIndex code, char index, const void* data,
                               unsigned long size) {
    arg.function = code;
    arg.index = index;
    // The size field always tells the bytes that follow it, or the server waits for the rest.
    const unsigned long count = data == nullptr ? 0 : size;
    arg.size = static_cast<uint32_t>(count);
    const char* bytes = static_cast<const char*>(data);
    arg.data.assign(bytes, bytes + count);
}

void Dispatcher::runExchange(Messenger&, bool wait) {
    // The only Messenger is mMessenger; the wait limit's -2 is left to the acknowledgement check.
    sendMessageToServer(wait);
}

bool Dispatcher::sendFuntionIndexToServer(FunctionByIndex code, bool wait) {
    if (!mServerActive) {
        init();
    }
    if (!exchangeFunction(mMessenger, code, wait)) {
        throw std::string("Failed sending function index to server");
    }
    return true;
}

int Dispatcher::sendArgumentToServer(FunctionByIndex code, char index, const void* data,
                                     unsigned long size, bool wait) {
    argument arg;
    buildArgument(arg, code, index, data, size);
    buildArgMsg(&arg);
    return exchangeArgument(mMessenger, code, index, wait) ? 0 : -1;
}

int Dispatcher::sendPingToServer() {
    return exchangePing(mMessenger) ? 0 : -1;
}

int Dispatcher::build(unsigned long deviceType, std::string const& source,
                      std::string const& options, std::string& log) {
    std::string sentOptions = options;
    // The headers pushed for the build leave the device once the server's build is over, also
    // when it failed or the push did.
    struct HeadersOnDevice {
        const Dispatcher& dispatcher;
        const std::string& source;
        const std::string& options;
        ~HeadersOnDevice() {
            if (dispatcher.mRemoteDevice) {
                RemoveIncludesFromAndroidDevice(source, options, dispatcher.mAdbPath.toStdString(),
                                                dispatcher.mDeviceSerial.toStdString(),
                                                kDeviceIncludeDir);
            }
        }
    } headers{*this, source, options};
    if (mRemoteDevice) {
        if (PushIncludesToAndroidDevice(source, options, mAdbPath.toStdString(),
                                        mDeviceSerial.toStdString(), kDeviceIncludeDir) != 0) {
            return -1;
        }
        ConvertBuildOptionsToRemote(options, sentOptions, kDeviceIncludeDir);
    }
    sendFuntionIndexToServer(FUNC_updateKernelAnalyzer, true);
    std::vector<char> device;
    AppendU64(device, deviceType);
    sendArgumentToServer(FUNC_updateKernelAnalyzer, 0, source.c_str(), source.size() + 1, true);
    sendArgumentToServer(FUNC_updateKernelAnalyzer, 1, device.data(), device.size(), true);
    sendArgumentToServer(FUNC_updateKernelAnalyzer, 2, sentOptions.c_str(), sentOptions.size() + 1,
                         true);
    if (mResult.empty()) {
        throw std::string("Could not read build results from server.");
    }
    std::string reply;
    getReturnedString(reply);
    if (reply == "&") {
        throw std::string("No kernels found in the code, can't analyze");
    }
    // The log may itself hold "&": the kernel text follows the last one.
    const std::string buildLog = reply.substr(0, reply.rfind('&'));
    if (!buildLog.empty()) {
        log = buildLog;
        throw "Build failed, can't analyze kernels\nBuild fail log:\n" + buildLog;
    }
    return 0;
}

int Dispatcher::getKernelList(QStringList& names) {
    sendFuntionIndexToServer(FUNC_GetAllProgramKernels, true);
    QString text;
    getReturnedString(text);
    names = text.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    return 0;
}

int Dispatcher::setRange(const int* global, const int* local) {
    char text[101];
    std::snprintf(text, sizeof text, "%d:%d:%d:%d:%d:%d", global[0], global[1], global[2], local[0],
                  local[1], local[2]);
    sendFuntionIndexToServer(FUNC_SetRange, true);
    sendArgumentToServer(FUNC_SetRange, 1, text, std::strlen(text) + 1, true);
    return 0;
}

std::string Dispatcher::getReturnedString(std::string& text) {
    text = resultText();
    return text;
}

QString Dispatcher::getReturnedString(QString& text) {
    std::string bytes;
    getReturnedString(bytes);
    text = QString::fromStdString(bytes);
    return text;
}

const char* Dispatcher::getReturnedDataPtr(unsigned long& size) {
    size = mResult.size();
    return mResult.data();
}

int Dispatcher::checkResultForError(std::string& error) {
    std::string text;
    getReturnedString(text);
    if (text.empty()) {
        return 0;
    }
    error = text;
    return -1;
}

void Dispatcher::handleVNServerError(QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) {
        mServerActive = false;
    }
}

void Dispatcher::handleVNServerFinished(int, QProcess::ExitStatus) {
    // A server that is gone is started again by the next call instead of being sent to.
    mServerActive = false;
    removeForward();
}

} // namespace Zavik::OpenCL::Tools
