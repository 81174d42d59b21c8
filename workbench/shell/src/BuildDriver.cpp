#include "shell/BuildDriver.h"

#include "common/AdbCommand.h"
#include "common/AndroidIncludes.h"
#include "common/DeviceStaging.h"
#include "common/HostUtils.h"
#include "common/KitError.h"
#include "common/Paths.h"
#include "support/EventWait.h"
#include "support/UserText.h"
#include "support/WaitCursor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTextStream>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

namespace Zavik::OpenCL::Tools {

namespace {

const QString kDeviceToolDir = QStringLiteral("/data/zavik/OpenCL/tools/");
const QString kSuccessColour = QStringLiteral("#6ee2a9");
const QString kFailureColour = QStringLiteral("#e38e9a");

// An output the compiler made of the source copy at `copy`, naming the user's file `user` as the
// compiler names a file it is given: the module's identifier as it is, a quoted name with LLVM's
// escapes, and the assembly's file by its name alone.
QString NamingUserFile(const QString& output, const QString& copy, const QString& user) {
    std::string text = UserBytes(output);
    const std::string copyBytes = UserBytes(copy);
    const std::string userBytes = UserBytes(user);
    const auto replace = [&text](const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    };
    replace("'" + copyBytes + "'", "'" + userBytes + "'");
    replace(LlvmQuoted(copyBytes), LlvmQuoted(userBytes));
    replace("\t.file\t" + AssemblyQuoted(UserBytes(QFileInfo(copy).fileName())),
            "\t.file\t" + AssemblyQuoted(UserBytes(QFileInfo(user).fileName())));
    return UserText(text);
}

} // namespace

BuildDriver::BuildDriver(BuildWindow& window) : mWindow(window) {
    createFiles();
}

BuildDriver::~BuildDriver() {
    deleteFiles();
}

void BuildDriver::createFiles() {
    mSourceDir = std::make_unique<QTemporaryDir>();
    std::unique_ptr<QTemporaryFile>* files[] = {&mSourceFile, &mLogFile,        &mAsmFile,
                                                &mLlvmFile,   &mIrFile,         &mSpir32File,
                                                &mSpir64File, &mSpir32TextFile, &mSpir64TextFile};
    for (std::unique_ptr<QTemporaryFile>* file : files) {
        *file =
            file == &mSourceFile
                ? std::make_unique<QTemporaryFile>(mSourceDir->filePath(QStringLiteral("XXXXXX")))
                : std::make_unique<QTemporaryFile>();
        // Opening gives the file its unique name on disk; the compiler writes it by that name.
        if ((*file)->open()) {
            (*file)->close();
        }
    }
}

void BuildDriver::deleteFiles() {
    mSourceFile.reset();
    mSourceDir.reset();
    mLogFile.reset();
    mAsmFile.reset();
    mLlvmFile.reset();
    mIrFile.reset();
    mSpir32File.reset();
    mSpir64File.reset();
    mSpir32TextFile.reset();
    mSpir64TextFile.reset();
}

void BuildDriver::initFiles() {
    deleteFiles();
    createFiles();
}

void BuildDriver::buildFile() {
    if (mRunning) {
        refuseWhileRunning(QStringLiteral("Build File"));
        return;
    }
    mWindow.showStatusMessage(QStringLiteral("Build in progress..."));
    mBuildCommand = 1;
    runCommandLine();
    mWindow.clearStatusMessage();
}

void BuildDriver::compileFile() {
    if (mRunning) {
        refuseWhileRunning(QStringLiteral("Compile File"));
        return;
    }
    mWindow.showStatusMessage(QStringLiteral("Compilation in progress..."));
    mBuildCommand = 2;
    runCommandLine();
    mWindow.clearStatusMessage();
}

void BuildDriver::linkFile() {
    if (mRunning) {
        refuseWhileRunning(QStringLiteral("Link Files"));
        return;
    }
    BuildTab* tab = mWindow.linkTab();
    if (!tab) {
        return;
    }
    VNOptions options;
    tab->getTabOptions(options);
    QString files;
    const bool accepted = mWindow.chooseLinkFiles(files, options);
    if (!accepted) {
        mWindow.setLinkTabOptions(options);
        return;
    }
    mLinkFiles = files;
    mWindow.setLinkTabOptions(options);
    if (files.isEmpty()) {
        return;
    }
    mWindow.showStatusMessage(QStringLiteral("Linking in progress..."));
    mBuildCommand = 3;
    runCommandLine();
    mWindow.clearStatusMessage();
    // A stopped link made no binary: the console says why, no dialog asks to save nothing.
    if (!mStopRequested) {
        mWindow.saveLinkBinary(QStringLiteral("IR files (*.ir);;All files (*)"),
                               QStringLiteral(".ir"));
    }
}

void BuildDriver::refuseWhileRunning(const QString& command) {
    // One compiler at a time: a second run would replace the exchange files under the first.
    mWindow.showStatusMessage(QStringLiteral("A build is in progress: %1 was not started. Wait "
                                             "for its end, or end it with Build > Stop.")
                                  .arg(command));
}

void BuildDriver::stop() {
    if (!mRunning || mStopRequested) {
        return;
    }
    mStopRequested = true;
    // The compiler may leave its temporary files when asked to end; one that does not end at
    // once is killed (runWithEvents), whatever it was doing.
    signalRunning(SIGTERM);
}

void BuildDriver::signalRunning(int signal) {
    if (mProcess == nullptr || mProcess->state() == QProcess::NotRunning) {
        return;
    }
    const pid_t pid = static_cast<pid_t>(mProcess->processId());
    if (pid <= 0) {
        return;
    }
    // The group is the program's own from its first instruction on; only a signal sent between
    // the fork and that instruction finds no group.
    if (::kill(-pid, signal) != 0) {
        ::kill(pid, signal);
    }
}

void BuildDriver::runCommandLine() {
    if (mRunning) {
        return;
    }
    mRunning = true;
    mStopRequested = false;
    mShownLog.clear();
    mWindow.buildRunning(true);
    struct RunningFlag {
        BuildDriver& driver;
        ~RunningFlag() {
            driver.mRunning = false;
            driver.mRunningTab = nullptr;
            driver.mRunCursor = nullptr;
            driver.mWindow.buildRunning(false);
        }
    } runningFlag{*this};
    WaitCursor cursor;
    mRunCursor = &cursor;
    const bool link = mBuildCommand == 3;
    BuildTab* tab = link ? mWindow.linkTab() : mWindow.currentTab();
    mRunningTab = tab;
    if (!tab) {
        cursor.restore();
        if (!link) {
            mWindow.showWarning(
                QStringLiteral("Warning!"),
                QStringLiteral("There are no open tabs.\nCan't ") +
                    (mBuildCommand == 1 ? QStringLiteral("build.") : QStringLiteral("compile.")));
        }
        return;
    }
    // A link has no source; the placeholder only lets the checks below pass.
    const QString code = link ? QStringLiteral("not empty") : tab->getTabSource();
    VNOptions options;
    tab->getTabOptions(options);
    if (!writeSourceFile(code)) {
        return;
    }
    QStringList arguments;
    const bool remote = options.remoteDevice;
    mRunFailure.clear();
    mDeviceOptions.clear();
    // Whatever ends the run, nothing it staged stays on the device.
    const auto unstage = qScopeGuard([this] { mStaging.reset(); });
    if (!prepareCompilerCommand(*tab, options, arguments)) {
        return;
    }
    const int exitCode = runCompiler(options, arguments);
    if (exitCode == kStopped) {
        showStopped(*tab, QString());
        return;
    }
    if (!compilerRan(exitCode, remote)) {
        return;
    }
    if (remote && exitCode == 0) {
        fetchRemoteOutputs(options.deviceSerial);
    }
    showRun(*tab, options, link);
}

int BuildDriver::runCompiler(const VNOptions& options, const QStringList& arguments) {
    const bool remote = options.remoteDevice;
    QByteArray printed;
    int signal = 0;
    const int exitCode = runWithEvents(
        mCompilerProgram, remote ? forDeviceShell(arguments) : arguments, &printed, &signal);
    if (exitCode == kStopped) {
        return exitCode;
    }
    if (remote && exitCode != 0) {
        // The exit code is adb's: its own end, or the compiler's on the device.
        std::string said = printed.toStdString();
        if (exitCode == -1) {
            said = "adb ended by signal " + std::to_string(signal) +
                   (said.empty() ? std::string() : "; it said: " + said);
        }
        mRunFailure = deviceFailure(options.deviceSerial,
                                    "ryx32 on the device " + options.deviceSerial, exitCode, said);
    } else if (exitCode > 0) {
        // The compiler tells why it could not build on its own output, not in the log.
        mRunFailure = QString::fromLocal8Bit(
            DescribeAdbFailure(QFileInfo(mCompilerProgram).fileName().toStdString(), exitCode,
                               printed.toStdString())
                .c_str());
    }
    return exitCode;
}

void BuildDriver::showRun(BuildTab& tab, const VNOptions& options, bool link) {
    if (showLog(tab)) {
        if (mBuildCommand == 1 && tab.isAnalyzerCreated()) {
            tab.refreshKernelAnalyzer();
        }
        if (!link && !runSpirGeneration(tab, options)) {
            return;
        }
    }
    showOutputs(tab, link);
}

void BuildDriver::showStopped(BuildTab& tab, const QString& log) {
    static const char* const kinds[] = {"Build", "Compilation", "Linkage"};
    const int kind = mBuildCommand == 2 ? 1 : (mBuildCommand == 3 ? 2 : 0);
    const QString stopped =
        QStringLiteral("%1 stopped: the compiler was ended before it finished. The outputs of "
                       "the last run are kept.")
            .arg(QLatin1String(kinds[kind]));
    tab.setConsoleOutput(log.isEmpty() ? stopped : log + QLatin1Char('\n') + stopped);
    tab.setConsoleOutputColor(kFailureColour);
    mWindow.showTabOutputs(tab);
}

bool BuildDriver::writeSourceFile(const QString& code) {
    initFiles();
    if (!mSourceFile->open()) {
        return false;
    }
    if (code.isEmpty()) {
        mSourceFile->close();
        restoreCursor();
        mWindow.showCritical(
            QStringLiteral("Error!"),
            QStringLiteral(
                "No OpenCL code available\nPlease enter code on the OpenCL code editor"));
        return false;
    }
    {
        QTextStream stream(mSourceFile.get());
        stream << code;
    }
    mSourceFile->close();
    return true;
}

bool BuildDriver::prepareCompilerCommand(BuildTab& tab, const VNOptions& options,
                                         QStringList& arguments) {
    buildRYXExecuteCommand(options, arguments);
    if (mCompilerProgram.isEmpty()) {
        restoreCursor();
        mWindow.showWarning(QStringLiteral("Warning!"),
                            QStringLiteral("Error occurred.\nCan't find RYX engine executable"));
        return false;
    }
    return getArgumentsForBuild(arguments, &tab, options);
}

bool BuildDriver::compilerRan(int exitCode, bool remote) {
    if (exitCode == -2 || (remote && exitCode == 1)) {
        restoreCursor();
        mWindow.showCritical(QStringLiteral("Error!"),
                             withCause(QStringLiteral("Failed to start RYX engine")));
        return false;
    }
    if (exitCode == -1) {
        restoreCursor();
        // On a device it is adb that ended so, not the compiler: the cause names both.
        mWindow.showCritical(QStringLiteral("Error!"),
                             remote ? QStringLiteral("Lost the RYX engine on the device\n") +
                                          mRunFailure
                                    : withCause(QStringLiteral("RYX engine crashed")));
        return false;
    }
    return true;
}

QString BuildDriver::withCause(const QString& text) const {
    return mRunFailure.isEmpty() ? text : text + QLatin1Char('\n') + mRunFailure;
}

bool BuildDriver::showLog(BuildTab& tab) {
    QString log;
    // A log of many diagnostics is read off the window's thread, as the other outputs.
    RunOnWorker([this, &log] { getStringFromTempFile(mLogFile.get(), log, CODE_LOG); });
    if (mStaging) {
        log = userPathsInDeviceLog(log, tab);
    }
    log.replace(mSourceFile->fileName(), tab.getFileName(), Qt::CaseSensitive);
    const bool succeeded = log.contains(QStringLiteral(" succeeded!"), Qt::CaseSensitive);
    // A run that failed tells why below whatever log it left.
    if (!mRunFailure.isEmpty()) {
        log += QLatin1Char('\n') + mRunFailure;
    }
    mShownLog = log;
    tab.setConsoleOutput(log);
    tab.setConsoleOutputColor(succeeded ? kSuccessColour : kFailureColour);
    mWindow.showTabOutputs(tab);
    return succeeded;
}

void BuildDriver::showOutputs(BuildTab& tab, bool link) {
    QString llvm;
    QString spir32;
    QString spir64;
    QString assembly;
    std::vector<char> binary;
    std::vector<char> spir32Binary;
    std::vector<char> spir64Binary;
    // The outputs of a large program run to hundreds of megabytes: they are read off the window's
    // thread. What cannot be read is thrown here, on the window's.
    std::string failure;
    const QString copy = mSourceFile->fileName();
    const QString user = tab.getFileName();
    RunOnWorker([&] {
        getStringFromTempFile(mLlvmFile.get(), llvm, CODE_LLVM);
        getStringFromTempFile(mSpir32TextFile.get(), spir32, CODE_SPIR32);
        getStringFromTempFile(mSpir64TextFile.get(), spir64, CODE_SPIR64);
        getStringFromTempFile(mAsmFile.get(), assembly, CODE_ASM);
        if (!link) {
            for (QString* text : {&llvm, &spir32, &spir64, &assembly}) {
                *text = NamingUserFile(*text, copy, user);
            }
        }
        try {
            getBinaryDataFromFile(mIrFile.get(), binary, CODE_IR);
            if (!link) {
                getBinaryDataFromFile(mSpir32File.get(), spir32Binary, CODE_SPIR32);
                getBinaryDataFromFile(mSpir64File.get(), spir64Binary, CODE_SPIR64);
            }
        } catch (const KitError& error) {
            failure = error.text();
        }
    });
    if (!failure.empty()) {
        throw KitError(failure);
    }
    tab.setBinary(binary, CODE_IR);
    if (!link) {
        tab.setBinary(spir32Binary, CODE_SPIR32);
        tab.setBinary(spir64Binary, CODE_SPIR64);
    }
    tab.setCode(llvm, CODE_LLVM);
    tab.setCode(spir32, CODE_SPIR32);
    tab.setCode(spir64, CODE_SPIR64);
    tab.setCode(assembly, CODE_ASM);
    mWindow.showTabOutputs(tab);
}

void BuildDriver::restoreCursor() {
    if (mRunCursor != nullptr) {
        mRunCursor->restore();
    }
}

int BuildDriver::runWithEvents(const QString& program, const QStringList& arguments,
                               QByteArray* output, int* crashSignal) {
    if (mStopRequested) {
        return kStopped;
    }
    QProcess process;
    if (output != nullptr) {
        process.setProcessChannelMode(QProcess::MergedChannels);
    } else {
        // The child's output goes where the workbench's own goes.
        process.setProcessChannelMode(QProcess::ForwardedChannels);
    }
    const pid_t workbench = ::getpid();
    process.setChildProcessModifier([workbench] {
        // In the child between fork and exec: plain system calls only. A group of its own, which
        // Stop ends with everything the compiler started; and the compiler ends with the
        // workbench (the kernel sends the signal when the GUI thread that started it ends, which
        // ends with the process).
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != workbench) {
            ::_exit(1);
        }
    });
    process.start(program, arguments, QIODevice::ReadWrite);
    const auto pid = static_cast<pid_t>(process.processId());
    mProcess = &process;
    // A compiler asked to end that is still there after this long is killed.
    constexpr int kStopGraceMs = 2000;
    QDeadlineTimer killAt(QDeadlineTimer::Forever);
    // The window keeps repainting and taking input while the compiler works.
    while (process.state() != QProcess::NotRunning) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (mStopRequested && killAt.isForever()) {
            killAt.setRemainingTime(kStopGraceMs);
        } else if (mStopRequested && killAt.hasExpired()) {
            signalRunning(SIGKILL);
        }
        process.waitForFinished(20);
        if (output != nullptr) {
            output->append(process.readAll());
        }
    }
    mProcess = nullptr;
    if (mStopRequested) {
        // Whatever the compiler started and left behind goes with it.
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
        }
        return kStopped;
    }
    if (output != nullptr) {
        output->append(process.readAll());
    }
    if (process.error() == QProcess::FailedToStart) {
        if (output != nullptr) {
            *output = process.errorString().toLocal8Bit();
        }
        return -2;
    }
    if (process.exitStatus() == QProcess::CrashExit) {
        // The process's exit code holds the signal that ended it.
        if (crashSignal != nullptr) {
            *crashSignal = process.exitCode();
        }
        return -1;
    }
    return process.exitCode();
}

std::string BuildDriver::headerSearchOptions(const BuildTab& tab, const VNOptions& options) {
    const QFileInfo file(tab.getFileName());
    if (!file.isAbsolute()) {
        return options.buildOptions;
    }
    // The compiler reads a copy of the source elsewhere: the folder of the tab's file is where a
    // quoted include is looked for first, as for the file itself. Before the tab's options, so
    // that none of them takes it as its value.
    const std::string folder = QuoteForDeviceShell(UserBytes(file.absolutePath()));
    return "-iquote " + folder + (options.buildOptions.empty() ? "" : " " + options.buildOptions);
}

bool BuildDriver::runSpirGeneration(BuildTab& tab, const VNOptions& options) {
    const QString program = QString::fromStdString(
        GetProgramFullPath("ryx64", mWindow.applicationFilePath().toStdString(), true));
    QStringList arguments;
    arguments << (mBuildCommand == 1 ? QStringLiteral("-cmd=build")
                                     : QStringLiteral("-cmd=compile"))
              << QStringLiteral("-input=") + mSourceFile->fileName()
              << QStringLiteral("-spir32=") + mSpir32File->fileName()
              << QStringLiteral("-spir64=") + mSpir64File->fileName()
              << QStringLiteral("-llvm-spir32=") + mSpir32TextFile->fileName()
              << QStringLiteral("-llvm-spir64=") + mSpir64TextFile->fileName();
    const std::string buildOptions = headerSearchOptions(tab, options);
    if (!buildOptions.empty()) {
        arguments << QStringLiteral("-bo=") + QString::fromStdString(buildOptions);
    }
    const int result = program.isEmpty() ? -2 : runWithEvents(program, arguments);
    if (result == kStopped) {
        showStopped(tab, mShownLog);
        return false;
    }
    if (result == -2 || (options.remoteDevice && result == 1)) {
        restoreCursor();
        mWindow.showCritical(QStringLiteral("Error!"),
                             QStringLiteral("Failed to start RYX engine for SPIR generation"));
        return false;
    }
    if (result == -1) {
        restoreCursor();
        mWindow.showCritical(QStringLiteral("Error!"),
                             QStringLiteral("RYX engine crashed on SPIR generation"));
        return false;
    }
    return true;
}

void BuildDriver::buildRYXExecuteCommand(const VNOptions& options, QStringList& arguments) {
    const std::string self = mWindow.applicationFilePath().toStdString();
    if (options.remoteDevice) {
        mCompilerProgram = mWindow.adbPath();
        arguments << QStringLiteral("-s") << QString::fromStdString(options.deviceSerial)
                  << QStringLiteral("shell") << kDeviceToolDir + QStringLiteral("ryx32");
    } else if (options.targetOS == kAndroidOperatingSystem) {
        mCompilerProgram = QString::fromStdString(Get32RYXFor64("ryx64", self));
    } else {
        mCompilerProgram = QString::fromStdString(GetProgramFullPath("ryx64", self, true));
    }
}

bool BuildDriver::getArgumentsForBuild(QStringList& arguments, BuildTab* tab,
                                       const VNOptions& options) {
    const bool remote = options.remoteDevice;
    if (mBuildCommand == 1) {
        arguments << QStringLiteral("-cmd=build");
    } else if (mBuildCommand == 2) {
        arguments << QStringLiteral("-cmd=compile");
    } else {
        arguments << QStringLiteral("-cmd=link");
    }
    if (!addInputArgument(arguments, *tab, options)) {
        return false;
    }

    auto name = [this, remote](const QTemporaryFile& file) {
        if (!remote) {
            return file.fileName();
        }
        // Listed before the compiler writes it, so that it goes with the run's folder whatever
        // ends the run.
        const QString device = deviceName(file.fileName());
        mStaging->expect(device.toStdString());
        return device;
    };
    arguments << QStringLiteral("-output=") + name(*mLogFile)
              << QStringLiteral("-llvm=") + name(*mLlvmFile)
              << QStringLiteral("-ir=") + name(*mIrFile)
              << QStringLiteral("-asm=") + name(*mAsmFile);
    arguments << DeviceArguments(options);

    const std::string buildOptions = buildOptionsForRun(*tab, options);
    if (!buildOptions.empty()) {
        arguments << QStringLiteral("-bo=") + QString::fromStdString(buildOptions);
    }
    if (options.strippedLLVM) {
        arguments << QStringLiteral("-stripped");
    }
    return true;
}

bool BuildDriver::addInputArgument(QStringList& arguments, BuildTab& tab,
                                   const VNOptions& options) {
    const bool remote = options.remoteDevice;
    const std::string& serial = options.deviceSerial;
    const bool link = mBuildCommand == 3;
    if (!remote) {
        arguments << (link ? QStringLiteral("-binary=") + mLinkFiles
                           : QStringLiteral("-input=") + mSourceFile->fileName());
        return true;
    }
    if (!stageOnDevice(serial, link ? mLinkFiles : mSourceFile->fileName())) {
        return false;
    }
    const std::string runOptions = headerSearchOptions(tab, options);
    if (link) {
        ConvertBuildOptionsToRemote(runOptions, mDeviceOptions, mStaging->headerRoot());
        QString devicePaths;
        convertFileNamesToRemote(mLinkFiles, devicePaths,
                                 QString::fromStdString(mStaging->folder()));
        arguments << QStringLiteral("-binary=") + devicePaths;
        return true;
    }
    // The headers the build on this machine reads, where the device's compiler finds them.
    std::string includeFailure;
    if (!mStaging->stageHeaders(tab.getTabSource().toStdString(), runOptions, mDeviceOptions,
                                includeFailure)) {
        restoreCursor();
        mWindow.showCritical(QStringLiteral("Error!"),
                             QStringLiteral("Failed to push include files to Android device\n") +
                                 QString::fromLocal8Bit(includeFailure.c_str()));
        return false;
    }
    arguments << QStringLiteral("-input=") + deviceSourceName();
    return true;
}

QStringList BuildDriver::DeviceArguments(const VNOptions& options) {
    if (options.device == DEVICE_GRAPHICS) {
        return {QStringLiteral("-device=gpu")};
    }
    if (options.device == DEVICE_COPROCESSOR) {
        return {QStringLiteral("-device=co")};
    }
    QStringList arguments;
    if (options.device != DEVICE_CPU || options.useCurrentArchitecture) {
        return arguments;
    }
    const bool android = options.targetOS == kAndroidOperatingSystem;
    switch (options.instructionSet) {
    case ARCH_SSSE3:
        arguments << QStringLiteral("-simd=ssse3");
        break;
    case ARCH_SSE42:
        if (!android) {
            arguments << QStringLiteral("-simd=sse42");
        }
        break;
    case ARCH_AVX:
        arguments << QStringLiteral("-simd=avx");
        break;
    case ARCH_AVX2:
        arguments << QStringLiteral("-simd=avx2");
        break;
    default:
        break;
    }
    if (options.targetOS != kCurrentOperatingSystem) {
        const QString os = QString::fromStdString(options.targetOS);
        arguments << QStringLiteral("-targetos=") +
                         os.split(QLatin1Char(' '), Qt::SkipEmptyParts).value(0).toLower();
    }
    return arguments;
}

std::string BuildDriver::buildOptionsForRun(const BuildTab& tab, const VNOptions& options) const {
    return options.remoteDevice ? mDeviceOptions : headerSearchOptions(tab, options);
}

void BuildDriver::getStringFromTempFile(QTemporaryFile* file, QString& text, CodeTypes type) {
    QFile in(file->fileName());
    if (!in.open(QIODevice::ReadWrite)) {
        return;
    }
    text = QTextStream(&in).readAll();
    if (text.isEmpty()) {
        text = QString::fromStdString(NoCodeAvailableStr(type));
    }
    in.close();
}

void BuildDriver::getBinaryDataFromFile(QTemporaryFile* file, std::vector<char>& data,
                                        CodeTypes type) {
    QFile in(file->fileName());
    const qint64 size = in.size();
    if (size <= 0) {
        return;
    }
    data.resize(static_cast<size_t>(size));
    if (!in.open(QIODevice::ReadWrite)) {
        throw KitError(NoCodeAvailableStr(type) + " - cannot open binary file for reading");
    }
    if (in.read(data.data(), size) != size) {
        throw KitError(NoCodeAvailableStr(type) + " - cannot read binary file");
    }
    in.close();
}

std::string BuildDriver::NoCodeAvailableStr(int type) {
    switch (type) {
    case CODE_LLVM:
        return "No LLVM code available";
    case CODE_SPIR32:
        return "No SPIR (32-bit) code available";
    case CODE_SPIR64:
        return "No SPIR (64-bit) code available";
    case CODE_ASM:
        return "No ASM code available";
    case CODE_LOG:
        return "No log text available";
    case CODE_IR:
        return "No binary IR available";
    default:
        return std::string();
    }
}

} // namespace Zavik::OpenCL::Tools
