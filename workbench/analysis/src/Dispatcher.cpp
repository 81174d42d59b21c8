/*
 * Runs a compute server, either a local process or one started through adb on a remote device, and
 * exchanges byte messages with it. Each exchange fills mMessage, lets the messenger thread send
 * it, then reads mAck for the acknowledgement and mResult for the reply. These buffers are shared
 * by all the calls, so a reply has to be read before the next function index is sent. The device,
 * adb path and port range from config must be set before init, which the first function index
 * triggers if nothing has started the server yet. A server function is called by sending its index
 * first and then its arguments.
 */
#include "analysis/Dispatcher.h"

#include "analysis/AnalyzerConnection.h"
#include "analysis/PanelHooks.h"

#include "common/AndroidIncludes.h"
#include "common/Paths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>

namespace Zavik::OpenCL::Tools {

namespace {

// The Dispatcher shows nothing: the port choice, the device test and the log name it shares with
// the analysis panel's connection run with hooks that stay silent.
class SilentHooks : public PanelHooks {
public:
    void showCritical(const QString&, const QString&, bool) override {}
    void showWarning(const QString&, const QString&) override {}
    bool askKeepWaiting(const QString&, const QString&) override { return false; }
    void showErrorLog(const QString&) override {}
};

// Copies raw memory as it lies, with no change of byte order or width, so both ends must agree on
// the layout.
void appendBytes(std::vector<char>& out, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// Always four bytes: on a little-endian machine the value 1 goes out as 01 00 00 00.
void appendInt32(std::vector<char>& out, int32_t value) {
    appendBytes(out, &value, sizeof value);
}

constexpr int kPingStoppedTimeoutMs = 60000;
constexpr int kDefaultTimeoutMs = 10000;
constexpr int kForwardTimeoutMs = 30000;

} // namespace

// Static, so a change by stop_ping or start_ping on one Dispatcher holds for the waits of every
// other.
int Dispatcher::mMaxAckTimeout = kDefaultTimeoutMs;
const std::string Dispatcher::kDeviceIncludeDir = "/data/tmp/include/";

// The messenger works on these three buffers, which is why sendMessageToServer passes it no
// arguments.
Dispatcher::Dispatcher() : QObject(nullptr), mMessenger(nullptr, mMessage, mAck, mResult) {}

// The messenger thread ends first because it uses this object's buffers. The process signals are
// cut before the kill, so that no slot runs on an object being destroyed.
Dispatcher::~Dispatcher() {
    mMessenger.cancel();
    mMessenger.wait();
    if (mServerProcess != nullptr) {
        mServerProcess->disconnect(this);
        if (mServerProcess->state() != QProcess::NotRunning) {
            mServerProcess->kill();
            mServerProcess->waitForFinished(kDefaultTimeoutMs);
        }
    }
}

int Dispatcher::config(bool remote, QString serial, QString adbPath, int minPort, int maxPort) {
    mRemoteDevice = remote;
    mDeviceSerial = serial;
    mAdbPath = adbPath;
    mMinPort = static_cast<uint32_t>(minPort);
    mMaxPort = static_cast<uint32_t>(maxPort);
    return 0;
}

// The probe is a temporary connection given just these two values, so the configuration kept here
// is left as it is.
bool Dispatcher::checkRemoteDeviceIsOnline(QString const& serial, QString const& adbPath) {
    SilentHooks hooks;
    AnalyzerConnection probe(hooks);
    probe.mDeviceSerial = serial;
    probe.mAdbPath = adbPath;
    return probe.checkRemoteDeviceIsOnline();
}

// Searches the range kept by config; init takes 0 to mean that no port was found.
unsigned int Dispatcher::generateFreePortNumber() {
    SilentHooks hooks;
    AnalyzerConnection probe(hooks);
    probe.mMinPort = mMinPort;
    probe.mMaxPort = mMaxPort;
    return probe.generateFreePortNumber();
}

// Gives its result in two parts: the program is returned and its arguments are left in
// mServerArguments. For port 5000 a remote device gets "-s", the serial, "shell", the server's
// path and "5000"; a local server gets "5000" alone. The program is empty when the local server's
// path cannot be found.
QString Dispatcher::buildVNServerExecuteCommand(int port) {
    mServerArguments.clear();
    QString program;
    if (mRemoteDevice) {
        program = mAdbPath;
        mServerArguments << QStringLiteral("-s") << mDeviceSerial << QStringLiteral("shell")
                         << QStringLiteral("/data/zavik/OpenCL/tools/") +
                                QStringLiteral("VNServer32");
    } else {
        try {
            program = QString::fromStdString(GetProgramFullPath(
                "VNServer64", QCoreApplication::applicationFilePath().toStdString(), true));
        } catch (const std::exception&) {
            program.clear();
        } catch (const std::string&) {
            program.clear();
        }
    }
    mServerArguments << QString::number(port);
    return program;
}

// Returns 0 at once when the server is already active, -1 when there is no free port, and
// otherwise the result of the first ping.
int Dispatcher::init() {
    if (mServerActive) {
        return 0;
    }
    mPort = generateFreePortNumber();
    mMessenger.setPort(mPort);
    const QString program = buildVNServerExecuteCommand(static_cast<int>(mPort));
    if (mPort == 0) {
        return -1;
    }
    const QString port = QString::number(mPort);
    if (mRemoteDevice) {
        // Run from an argument list: the serial and the path never pass through a shell.
        QProcess forward;
        // The same port number is used at both ends, so the messenger connects to a local port
        // whether the server is local or on the device.
        forward.start(mAdbPath, {QStringLiteral("-s"), mDeviceSerial, QStringLiteral("forward"),
                                 QStringLiteral("tcp:") + port, QStringLiteral("tcp:") + port});
        if (forward.waitForStarted() && !forward.waitForFinished(kForwardTimeoutMs)) {
            forward.kill();
            forward.waitForFinished();
        }
    }
    // The process object is made and connected once and then reused, since connecting again would
    // run the slots twice for each signal.
    if (mServerProcess == nullptr) {
        mServerProcess = new QProcess(this);
        connect(mServerProcess, &QProcess::finished, this, &Dispatcher::handleVNServerFinished);
        connect(mServerProcess, &QProcess::errorOccurred, this, &Dispatcher::handleVNServerError);
        SilentHooks hooks;
        AnalyzerConnection names(hooks);
        names.mPort = mPort;
        try {
            mServerProcess->setStandardOutputFile(names.serverLogPath(), QIODevice::Truncate);
        } catch (const std::string&) {
            // Without a temporary directory the output is dropped; the server still runs.
            mServerProcess->setStandardOutputFile(QProcess::nullDevice());
        }
    }
    mServerProcess->start(program, mServerArguments, QIODevice::ReadWrite);
    // Starting the process does not wait for the server to listen, so it gets a second before the
    // ping.
    QThread::msleep(1000);
    const int ping = sendPingToServer();
    mServerActive = true;
    return ping;
}

// Besides halting the timer, this raises the acknowledgement limit from 10 to 60 seconds until
// start_ping puts it back.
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

// Sends what mMessage holds. With wait it returns 0 once the exchange has ended, or -2 after the
// time limit; without wait it returns 0 after 100 ms, whatever the exchange has reached.
int Dispatcher::sendMessageToServer(bool wait) {
    mMessenger.sendCommandToServer();
    if (!wait) {
        QThread::msleep(100);
        return 0;
    }
    if (mMessenger.wait(QDeadlineTimer(mMaxAckTimeout))) {
        return 0;
    }
    // The exchange is cut, so that it cannot write into the buffers of a later one.
    mMessenger.cancel();
    // This wait has no limit: the thread must have ended before the caller touches the buffers
    // again.
    mMessenger.wait();
    return -2;
}

void Dispatcher::buildFuncMsg(FunctionByIndex code) {
    mMessage.clear();
    appendInt32(mMessage, MSG_FUNCTION);
    appendInt32(mMessage, code);
}

// The order of the fields is the wire format: message type, function code, one byte of index, the
// size, then the data.
void Dispatcher::buildArgMsg(const argument* arg) {
    mMessage.clear();
    appendInt32(mMessage, MSG_ARGUMENT);
    appendInt32(mMessage, arg->function);
    mMessage.push_back(arg->index);
    appendBytes(mMessage, &arg->size, sizeof arg->size);
    mMessage.insert(mMessage.end(), arg->data.begin(), arg->data.end());
}

// Copies the caller's bytes. Null data with a size of 16 gives a size field of 0 and no data.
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

bool Dispatcher::sendFuntionIndexToServer(FunctionByIndex code, bool wait) {
    if (!mServerActive) {
        // Has to come before the message is built, because the ping in init overwrites mMessage.
        init();
    }
    buildFuncMsg(code);
    // Cleared so that neither an earlier acknowledgement nor an earlier reply can pass for this
    // call's.
    mAck.clear();
    mResult.clear();
    std::vector<char> expected;
    AnalyzerConnection::CreateExpectedAck(expected, code, static_cast<char>(kNoIndex));
    sendMessageToServer(wait);
    const std::vector<char> received = wait ? mAck : mMessenger.acknowledgement();
    if (!AnalyzerConnection::validateAck(received, expected)) {
        // A plain std::string is thrown, which a handler for std::exception does not catch.
        throw std::string("Failed sending function index to server");
    }
    return true;
}

// Reports a bad acknowledgement as -1 instead of throwing. It neither starts the server nor clears
// mResult, so sendFuntionIndexToServer comes first.
int Dispatcher::sendArgumentToServer(FunctionByIndex code, char index, const void* data,
                                     unsigned long size, bool wait) {
    argument arg;
    buildArgument(arg, code, index, data, size);
    buildArgMsg(&arg);
    std::vector<char> expected;
    AnalyzerConnection::CreateExpectedAck(expected, code, index);
    sendMessageToServer(wait);
    // Without waiting, the thread may still be writing: take the acknowledgement under its lock.
    const std::vector<char> received = wait ? mAck : mMessenger.acknowledgement();
    return AnalyzerConnection::validateAck(received, expected) ? 0 : -1;
}

int Dispatcher::sendPingToServer() {
    mMessage.clear();
    appendInt32(mMessage, MSG_PING);
    // The acknowledgement of a ping is a whole frame of zeros but for its first byte.
    std::vector<char> expected(kAckFrameSize, 0);
    expected[0] = MSG_PING;
    sendMessageToServer(true);
    return AnalyzerConnection::validateAck(mAck, expected) ? 0 : -1;
}

// Returns -1 when the includes cannot be pushed, and throws a std::string when there is no reply,
// no kernel or a failed build. log is written just for a failed build.
int Dispatcher::build(unsigned long deviceType, std::string const& source,
                      std::string const& options, std::string& log) {
    std::string sentOptions = options;
    if (mRemoteDevice) {
        if (PushIncludesToAndroidDevice(source, options, mAdbPath.toStdString(),
                                        mDeviceSerial.toStdString(), kDeviceIncludeDir) != 0) {
            return -1;
        }
        ConvertBuildOptionsToRemote(options, sentOptions, kDeviceIncludeDir);
    }
    sendFuntionIndexToServer(FUNC_updateKernelAnalyzer, true);
    // Widened to 64 bits because unsigned long is 4 bytes on some platforms and 8 on others.
    const uint64_t device = deviceType;
    // The extra byte is the terminating null, sent as part of the text.
    sendArgumentToServer(FUNC_updateKernelAnalyzer, 0, source.c_str(), source.size() + 1, true);
    sendArgumentToServer(FUNC_updateKernelAnalyzer, 1, &device, sizeof device, true);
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
    // A reply of "&k1" has an empty log and passes, while "error&" leaves "error" and throws.
    // Without any "&" the whole reply counts as log.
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
    // Empty parts are kept: "a;b;" gives three names, the last one empty, and an empty reply gives
    // one empty name.
    names = text.split(QLatin1Char(';'), Qt::KeepEmptyParts);
    return 0;
}

// Both arrays need three elements. Sizes 64, 64, 1 and 8, 8, 1 become "64:64:1:8:8:1"; six 32-bit
// integers of up to 11 characters and five colons take 71 at most, so the buffer is large enough.
int Dispatcher::setRange(const int* global, const int* local) {
    char text[101];
    std::snprintf(text, sizeof text, "%d:%d:%d:%d:%d:%d", global[0], global[1], global[2], local[0],
                  local[1], local[2]);
    sendFuntionIndexToServer(FUNC_SetRange, true);
    sendArgumentToServer(FUNC_SetRange, 1, text, std::strlen(text) + 1, true);
    return 0;
}

// Stops at the first null byte, or takes the whole reply if it has none.
std::string Dispatcher::getReturnedString(std::string& text) {
    const auto end = std::find(mResult.begin(), mResult.end(), '\0');
    text.assign(mResult.begin(), end);
    return text;
}

QString Dispatcher::getReturnedString(QString& text) {
    std::string bytes;
    getReturnedString(bytes);
    text = QString::fromStdString(bytes);
    return text;
}

// The pointer leads into mResult, so it holds only until that buffer next changes.
const char* Dispatcher::getReturnedDataPtr(unsigned long& size) {
    size = mResult.size();
    return mResult.data();
}

// Reads the reply as an error text, with an empty one meaning success.
int Dispatcher::checkResultForError(std::string& error) {
    std::string text;
    getReturnedString(text);
    if (text.empty()) {
        return 0;
    }
    error = text;
    return -1;
}

void Dispatcher::handleVNServerError(QProcess::ProcessError) {}

void Dispatcher::handleVNServerFinished(int, QProcess::ExitStatus) {}

} // namespace Zavik::OpenCL::Tools
