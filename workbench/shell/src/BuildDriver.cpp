#include "shell/BuildDriver.h"

#include "common/AdbCommand.h"
#include "common/AndroidIncludes.h"
#include "common/DeviceStaging.h"
#include "common/HostStrings.h"
#include "common/KitError.h"
#include "common/Paths.h"
#include "support/UserText.h"
#include "support/WaitCursor.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>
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

BuildDriver::BuildDriver(BuildWindow& window)
    : mWindow(window), mEvents(std::make_unique<QObject>()) {
    createFiles();
}

BuildDriver::~BuildDriver() {
    // A run still going ends here: its compiler and its adb steps are ended, what it staged on
    // the device is removed (within the adb limit), and no step of it comes back.
    if (mRunning) {
        stop();
        signalRunning(SIGKILL);
    }
    mEvents.reset();
    if (mAdbThread != nullptr) {
        mAdbThread->wait();
        delete mAdbThread;
    }
    {
        const AdbCallLimits limits(nullptr, kAdbStepLimitMs);
        mStaging.reset();
    }
    for (QThread* cleanup : mCleanups) {
        cleanup->wait();
        delete cleanup;
    }
    if (mProcess != nullptr) {
        mProcess->waitForFinished(kStopGraceMs);
    }
    mProcess.reset();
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
}

void BuildDriver::compileFile() {
    if (mRunning) {
        refuseWhileRunning(QStringLiteral("Compile File"));
        return;
    }
    mWindow.showStatusMessage(QStringLiteral("Compilation in progress..."));
    mBuildCommand = 2;
    runCommandLine();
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
        tab->setTabOptions(options);
        return;
    }
    mLinkFiles = files;
    tab->setTabOptions(options);
    if (files.isEmpty()) {
        return;
    }
    mWindow.showStatusMessage(QStringLiteral("Linking in progress..."));
    mBuildCommand = 3;
    runCommandLine();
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
    // An adb step of the run (a push that does not answer) is killed by its own thread.
    mStopAdb = true;
    // The compiler may leave its temporary files when asked to end; one that does not end at
    // once is killed, whatever it was doing.
    signalRunning(SIGTERM);
    QTimer::singleShot(kStopGraceMs, mEvents.get(), [this, run = mRunNumber] {
        if (mRunning && run == mRunNumber) {
            signalRunning(SIGKILL);
        }
    });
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

void BuildDriver::step(const std::function<void()>& work) {
    try {
        work();
    } catch (...) {
        // The run cannot go on; the event loop tells what ended it.
        if (mRunning) {
            endRun();
        }
        throw;
    }
}

void BuildDriver::runCommandLine() {
    if (mRunning) {
        return;
    }
    mRunning = true;
    ++mRunNumber;
    mStopRequested = false;
    mStopAdb = false;
    mShownLog.clear();
    mStageFailure.clear();
    mRunFailure.clear();
    mDeviceOptions.clear();
    mWindow.buildRunning(true);
    mRunCursor = std::make_unique<WaitCursor>();
    step([this] {
        const bool link = mBuildCommand == 3;
        BuildTab* tab = link ? mWindow.linkTab() : mWindow.currentTab();
        mRunningTab = tab;
        if (!tab) {
            restoreCursor();
            if (!link) {
                mWindow.showWarning(QStringLiteral("Warning!"),
                                    QStringLiteral("There are no open tabs.\nCan't ") +
                                        (mBuildCommand == 1 ? QStringLiteral("build.")
                                                            : QStringLiteral("compile.")));
            }
            endRun();
            return;
        }
        // A link has no source; the placeholder only lets the checks below pass.
        const QString code = link ? QStringLiteral("not empty") : tab->getTabSource();
        mRunOptions = VNOptions();
        tab->getTabOptions(mRunOptions);
        mRunArguments.clear();
        mRunAdb = mWindow.adbPath();
        if (!writeSourceFile(code) || !prepareCompilerCommand(mRunOptions, mRunArguments)) {
            endRun();
            return;
        }
        RunInputs inputs = InputsOf(*tab, mRunOptions);
        if (!mRunOptions.remoteDevice) {
            // Nothing to push: the arguments are made here.
            stageArguments(mRunArguments, inputs, mRunOptions);
            startCompiler();
            return;
        }
        // The pushes to the device wait on adb, which may not answer: off the window's thread.
        offWindowThread(
            [this, inputs] {
                if (!stageArguments(mRunArguments, inputs, mRunOptions)) {
                    mRunArguments.clear();
                }
            },
            [this] {
                if (mStopRequested) {
                    showStopped(*mRunningTab, QString(),
                                QStringLiteral("adb was ended while it pushed the files to "
                                               "the device ") +
                                    QString::fromStdString(mRunOptions.deviceSerial));
                    endRun();
                } else if (mRunArguments.isEmpty()) {
                    restoreCursor();
                    mWindow.showCritical(QStringLiteral("Error!"), mStageFailure);
                    endRun();
                } else {
                    startCompiler();
                }
            });
    });
}

void BuildDriver::offWindowThread(std::function<void()> work, std::function<void()> then) {
    QThread* thread = QThread::create([this, work = std::move(work)] {
        const AdbCallLimits limits(&mStopAdb, kAdbStepLimitMs);
        work();
    });
    mAdbThread = thread;
    QObject::connect(thread, &QThread::finished, mEvents.get(),
                     [this, thread, then = std::move(then)] {
                         thread->wait();
                         delete thread;
                         mAdbThread = nullptr;
                         step(then);
                     });
    thread->start();
}

void BuildDriver::startCompiler() {
    const bool remote = mRunOptions.remoteDevice;
    startProcess(mCompilerProgram, remote ? forDeviceShell(mRunArguments) : mRunArguments, true,
                 [this](int exitCode, int signal) { compilerEnded(exitCode, signal); });
}

void BuildDriver::compilerEnded(int exitCode, int signal) {
    if (exitCode == kStopped) {
        showStopped(*mRunningTab, QString());
        endRun();
        return;
    }
    if (!mRunOptions.remoteDevice) {
        describeCompilerFailure(exitCode, signal);
        outputsFetched(exitCode);
        return;
    }
    // Asking adb about the device and fetching the outputs wait on adb: off the window's thread.
    offWindowThread(
        [this, exitCode, signal] {
            describeCompilerFailure(exitCode, signal);
            if (exitCode == 0) {
                fetchRemoteOutputs(mRunOptions.deviceSerial);
            }
        },
        [this, exitCode] {
            if (mStopRequested) {
                showStopped(*mRunningTab, QString(),
                            QStringLiteral("adb was ended while it fetched the outputs from "
                                           "the device ") +
                                QString::fromStdString(mRunOptions.deviceSerial));
                endRun();
                return;
            }
            outputsFetched(exitCode);
        });
}

void BuildDriver::outputsFetched(int exitCode) {
    if (!compilerRan(exitCode, mRunOptions.remoteDevice)) {
        endRun();
        return;
    }
    showRun();
}

void BuildDriver::describeCompilerFailure(int exitCode, int signal) {
    const bool remote = mRunOptions.remoteDevice;
    const std::string said = mPrinted.toStdString();
    if (remote && exitCode != 0) {
        // The exit code is adb's: its own end, or the compiler's on the device.
        std::string cause = said;
        if (exitCode == -1) {
            cause = "adb ended by signal " + std::to_string(signal) +
                    (said.empty() ? std::string() : "; it said: " + said);
        }
        mRunFailure =
            deviceFailure(mRunOptions.deviceSerial,
                          "ryx32 on the device " + mRunOptions.deviceSerial, exitCode, cause);
    } else if (exitCode > 0) {
        // The compiler tells why it could not build on its own output, not in the log.
        mRunFailure = UserText(
            DescribeAdbFailure(QFileInfo(mCompilerProgram).fileName().toStdString(), exitCode, said)
                .c_str());
    }
}

void BuildDriver::showRun() {
    // A log of many diagnostics is read off the window's thread, as the other outputs.
    auto log = std::make_shared<QString>();
    offWindowThread([this, log] { getStringFromTempFile(mLogFile.get(), *log, CODE_LOG); },
                    [this, log] {
                        const bool link = mBuildCommand == 3;
                        BuildTab& tab = *mRunningTab;
                        if (showLog(tab, *log)) {
                            if (mBuildCommand == 1 && tab.isAnalyzerCreated()) {
                                tab.refreshKernelAnalyzer();
                            }
                            if (!link) {
                                runSpirGeneration();
                                return;
                            }
                        }
                        showOutputs(tab, link);
                    });
}

void BuildDriver::showStopped(BuildTab& tab, const QString& log, const QString& what) {
    static const char* const kinds[] = {"Build", "Compilation", "Linkage"};
    const int kind = mBuildCommand == 2 ? 1 : (mBuildCommand == 3 ? 2 : 0);
    const QString stopped =
        QStringLiteral("%1 stopped: %2. The outputs of the last run are kept.")
            .arg(QLatin1String(kinds[kind]),
                 what.isEmpty() ? QStringLiteral("the compiler was ended before it finished")
                                : what);
    tab.setConsoleOutput(log.isEmpty() ? stopped : log + QLatin1Char('\n') + stopped);
    tab.setConsoleOutputColor(kFailureColour);
    mWindow.showTabOutputs(tab);
}

void BuildDriver::endRun() {
    if (!mRunning) {
        return;
    }
    if (mStaging) {
        // What the run put on the device goes without the window waiting on adb; a removal that
        // does not answer leaves the staging's claim for the next run that reaches the device.
        QThread* cleanup =
            QThread::create([staging = std::shared_ptr<DeviceStaging>(std::move(mStaging))] {
                const AdbCallLimits limits(nullptr, kAdbStepLimitMs);
                staging->remove();
            });
        mCleanups.push_back(cleanup);
        QObject::connect(cleanup, &QThread::finished, mEvents.get(), [this, cleanup] {
            cleanup->wait();
            mCleanups.erase(std::remove(mCleanups.begin(), mCleanups.end(), cleanup),
                            mCleanups.end());
            delete cleanup;
        });
        cleanup->start();
    }
    const bool link = mBuildCommand == 3;
    mRunning = false;
    mRunningTab = nullptr;
    mRunCursor.reset();
    mWindow.clearStatusMessage();
    mWindow.buildRunning(false);
    // A stopped link made no binary: the console says why, no dialog asks to save nothing.
    if (link && !mStopRequested) {
        mWindow.saveLinkBinary(QStringLiteral("IR files (*.ir);;All files (*)"),
                               QStringLiteral(".ir"));
    }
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

bool BuildDriver::prepareCompilerCommand(const VNOptions& options, QStringList& arguments) {
    buildRYXExecuteCommand(options, arguments);
    if (mCompilerProgram.isEmpty()) {
        restoreCursor();
        mWindow.showWarning(QStringLiteral("Warning!"),
                            QStringLiteral("Error occurred.\nCan't find RYX engine executable"));
        return false;
    }
    return true;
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

bool BuildDriver::showLog(BuildTab& tab, QString log) {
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
    // The outputs of a large program run to hundreds of megabytes: they are read off the window's
    // thread. What cannot be read is thrown on the window's.
    struct Outputs {
        QString llvm;
        QString spir32;
        QString spir64;
        QString assembly;
        std::vector<char> binary;
        std::vector<char> spir32Binary;
        std::vector<char> spir64Binary;
        std::string failure;
    };
    auto read = std::make_shared<Outputs>();
    const QString copy = mSourceFile->fileName();
    const QString user = tab.getFileName();
    offWindowThread(
        [this, read, copy, user, link] {
            Outputs& out = *read;
            getStringFromTempFile(mLlvmFile.get(), out.llvm, CODE_LLVM);
            getStringFromTempFile(mSpir32TextFile.get(), out.spir32, CODE_SPIR32);
            getStringFromTempFile(mSpir64TextFile.get(), out.spir64, CODE_SPIR64);
            getStringFromTempFile(mAsmFile.get(), out.assembly, CODE_ASM);
            if (!link) {
                for (QString* text : {&out.llvm, &out.spir32, &out.spir64, &out.assembly}) {
                    *text = NamingUserFile(*text, copy, user);
                }
            }
            try {
                getBinaryDataFromFile(mIrFile.get(), out.binary, CODE_IR);
                if (!link) {
                    getBinaryDataFromFile(mSpir32File.get(), out.spir32Binary, CODE_SPIR32);
                    getBinaryDataFromFile(mSpir64File.get(), out.spir64Binary, CODE_SPIR64);
                }
            } catch (const KitError& error) {
                out.failure = error.text();
            }
        },
        [this, read, link] {
            const Outputs& out = *read;
            if (!out.failure.empty()) {
                throw KitError(out.failure);
            }
            BuildTab& shown = *mRunningTab;
            shown.setBinary(out.binary, CODE_IR);
            if (!link) {
                shown.setBinary(out.spir32Binary, CODE_SPIR32);
                shown.setBinary(out.spir64Binary, CODE_SPIR64);
            }
            shown.setCode(out.llvm, CODE_LLVM);
            shown.setCode(out.spir32, CODE_SPIR32);
            shown.setCode(out.spir64, CODE_SPIR64);
            shown.setCode(out.assembly, CODE_ASM);
            mWindow.showTabOutputs(shown);
            endRun();
        });
}

void BuildDriver::restoreCursor() {
    if (mRunCursor != nullptr) {
        mRunCursor->restore();
    }
}

void BuildDriver::startProcess(const QString& program, const QStringList& arguments, bool collect,
                               std::function<void(int, int)> then) {
    mProcessEnded = std::move(then);
    mPrinted.clear();
    if (mStopRequested) {
        QTimer::singleShot(0, mEvents.get(), [this] { step([this] { processEnded(); }); });
        return;
    }
    mProcess = std::make_unique<QProcess>();
    QProcess& process = *mProcess;
    if (collect) {
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyRead, mEvents.get(),
                         [this] { mPrinted.append(mProcess->readAll()); });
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
    QObject::connect(&process, &QProcess::finished, mEvents.get(),
                     [this] { step([this] { processEnded(); }); });
    QObject::connect(&process, &QProcess::errorOccurred, mEvents.get(),
                     [this](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart) {
                             step([this] { processEnded(); });
                         }
                     });
    process.start(program, arguments, QIODevice::ReadWrite);
}

void BuildDriver::processEnded() {
    int result = kStopped;
    int signal = 0;
    if (mProcess != nullptr) {
        QProcess& process = *mProcess;
        const auto pid = static_cast<pid_t>(process.processId());
        if (process.processChannelMode() == QProcess::MergedChannels) {
            mPrinted.append(process.readAll());
        }
        if (mStopRequested) {
            // Whatever the compiler started and left behind goes with it.
            if (pid > 0) {
                ::kill(-pid, SIGKILL);
            }
        } else if (process.error() == QProcess::FailedToStart) {
            mPrinted = QByteArray::fromStdString(UserBytes(process.errorString()));
            result = -2;
        } else if (process.exitStatus() == QProcess::CrashExit) {
            // The process's exit code holds the signal that ended it.
            signal = process.exitCode();
            result = -1;
        } else {
            result = process.exitCode();
        }
        // Its signals are this call's own: it goes once they have returned.
        process.disconnect(mEvents.get());
        mProcess.release()->deleteLater();
    }
    const std::function<void(int, int)> then = std::move(mProcessEnded);
    mProcessEnded = nullptr;
    if (then) {
        then(result, signal);
    }
}

std::string BuildDriver::headerSearchOptions(const BuildTab& tab, const VNOptions& options) {
    const QFileInfo file(tab.getFileName());
    if (!file.isAbsolute()) {
        return options.buildOptions;
    }
    const std::string tabOptions = options.buildOptions.empty() ? "" : " " + options.buildOptions;
    if (!options.remoteDevice && options.deviceSerial.empty()) {
        // The builds here are told the file the text stands for: the compiler reads that file
        // where it is while it holds the text (a header's quoted include is then looked for
        // beside that header alone), and the text beside it otherwise. First, so that no option
        // of the tab's takes it as its value.
        return "-source-file=" + QuoteForDeviceShell(UserBytes(file.absoluteFilePath())) +
               tabOptions;
    }
    // The device's compiler reads a copy of the source elsewhere: the folder of the tab's file is
    // where a quoted include is looked for first, as for the file itself.
    return "-iquote " + QuoteForDeviceShell(UserBytes(file.absolutePath())) + tabOptions;
}

void BuildDriver::runSpirGeneration() {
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
    const std::string buildOptions = headerSearchOptions(*mRunningTab, mRunOptions);
    if (!buildOptions.empty()) {
        arguments << QStringLiteral("-bo=") + QString::fromStdString(buildOptions);
    }
    const auto ended = [this](int result, int) {
        if (result == kStopped) {
            showStopped(*mRunningTab, mShownLog);
        } else if (result == -2 || (mRunOptions.remoteDevice && result == 1)) {
            restoreCursor();
            mWindow.showCritical(QStringLiteral("Error!"),
                                 QStringLiteral("Failed to start RYX engine for SPIR generation"));
        } else if (result == -1) {
            restoreCursor();
            mWindow.showCritical(QStringLiteral("Error!"),
                                 QStringLiteral("RYX engine crashed on SPIR generation"));
        } else {
            showOutputs(*mRunningTab, false);
            return;
        }
        endRun();
    };
    if (program.isEmpty()) {
        ended(-2, 0);
        return;
    }
    startProcess(program, arguments, false, ended);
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

BuildDriver::RunInputs BuildDriver::InputsOf(const BuildTab& tab, const VNOptions& options) {
    return {tab.getTabSource(), tab.getFileName(), headerSearchOptions(tab, options)};
}

bool BuildDriver::getArgumentsForBuild(QStringList& arguments, BuildTab* tab,
                                       const VNOptions& options) {
    mRunAdb = mWindow.adbPath();
    mStageFailure.clear();
    if (stageArguments(arguments, InputsOf(*tab, options), options)) {
        return true;
    }
    restoreCursor();
    mWindow.showCritical(QStringLiteral("Error!"), mStageFailure);
    return false;
}

bool BuildDriver::stageArguments(QStringList& arguments, const RunInputs& inputs,
                                 const VNOptions& options) {
    const bool remote = options.remoteDevice;
    if (mBuildCommand == 1) {
        arguments << QStringLiteral("-cmd=build");
    } else if (mBuildCommand == 2) {
        arguments << QStringLiteral("-cmd=compile");
    } else {
        arguments << QStringLiteral("-cmd=link");
    }
    if (!addInputArgument(arguments, inputs, options)) {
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

    const std::string buildOptions = buildOptionsForRun(inputs, options);
    if (!buildOptions.empty()) {
        arguments << QStringLiteral("-bo=") + QString::fromStdString(buildOptions);
    }
    if (options.strippedLLVM) {
        arguments << QStringLiteral("-stripped");
    }
    return true;
}

bool BuildDriver::addInputArgument(QStringList& arguments, const RunInputs& inputs,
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
    const std::string& runOptions = inputs.hostOptions;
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
    if (!mStaging->stageHeaders(inputs.source.toStdString(), runOptions, mDeviceOptions,
                                includeFailure)) {
        mStageFailure = QStringLiteral("Failed to push include files to Android device\n") +
                        UserText(includeFailure.c_str());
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

std::string BuildDriver::buildOptionsForRun(const RunInputs& inputs,
                                            const VNOptions& options) const {
    return options.remoteDevice ? mDeviceOptions : inputs.hostOptions;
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
