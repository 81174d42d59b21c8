// BuildDriver.h - the Build, Compile and Link commands of the workbench: one run of the offline
// compiler per command, its outputs read back into the editor tab and the output views.
//
// The driver knows the window and the tab only through the two small interfaces below, so that it
// can run without them (and be tested against the real compiler without a main window).
#pragma once

#include "options/VNOptions.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QObject;
class QProcess;
class QTemporaryDir;
class QTemporaryFile;
class QThread;

namespace Zavik::OpenCL::Tools {

class DeviceStaging;
class WaitCursor;

// The output kinds of a run, as the tab indexes them.
enum CodeTypes {
    CODE_LLVM = 0,
    CODE_SPIR32 = 1,
    CODE_SPIR64 = 2,
    CODE_ASM = 3,
    CODE_LOG = 4,
    CODE_IR = 5,
};

// What a run needs of one editor tab; the workbench's editor tab implements it with the same
// names, so the driver and the window share one tab type.
class BuildTab {
public:
    virtual ~BuildTab() = default;
    virtual void getTabOptions(VNOptions& options) const = 0;
    virtual void setTabOptions(const VNOptions& options) = 0;
    virtual QString getTabSource() const = 0;
    // The name the build log shows in place of the temporary source path.
    virtual QString getFileName() const = 0;
    virtual void setConsoleOutput(const QString& text) = 0;
    virtual void setConsoleOutputColor(const QString& colour) = 0;
    virtual void setCode(const QString& text, CodeTypes type) = 0;
    virtual void setBinary(const std::vector<char>& data, CodeTypes type) = 0;
    virtual bool isAnalyzerCreated() const = 0;
    virtual void refreshKernelAnalyzer() = 0;
};

// What a run needs of the main window.
class BuildWindow {
public:
    virtual ~BuildWindow() = default;
    // Null when no editor tab is open.
    virtual BuildTab* currentTab() = 0;
    virtual BuildTab* linkTab() = 0;
    virtual QString applicationFilePath() const = 0;
    virtual QString adbPath() const = 0;
    virtual void showStatusMessage(const QString& text) = 0;
    virtual void clearStatusMessage() = 0;
    virtual void showWarning(const QString& title, const QString& text) = 0;
    virtual void showCritical(const QString& title, const QString& text) = 0;
    // `tab` holds a run's log and outputs now: the console and the views show them when they
    // show that tab (the current tab; after a link, the link tab).
    virtual void showTabOutputs(BuildTab& tab) = 0;
    // A run has begun (true) or ended (false): while it runs it can be stopped. A run goes on
    // after the command that began it has returned; its end is told here.
    virtual void buildRunning(bool running) = 0;
    // The link-files dialog on the link tab's options: true when accepted; `files` are the chosen
    // binaries joined by ",", `options` the options as edited (also when cancelled).
    virtual bool chooseLinkFiles(QString& files, VNOptions& options) = 0;
    virtual void saveLinkBinary(const QString& filter, const QString& extension) = 0;
};

class BuildDriver {
public:
    explicit BuildDriver(BuildWindow& window);
    ~BuildDriver();
    BuildDriver(const BuildDriver&) = delete;
    BuildDriver& operator=(const BuildDriver&) = delete;

    // Each begins a run and returns: the window's thread never waits for the compiler or adb.
    // The run's steps (the pushes to a device, the compiler, the pulls) go on in the background,
    // and each step's end takes the run on from the event loop; buildRunning(false) tells its end.
    void buildFile();
    void compileFile();
    void linkFile();

    // True while a run goes on; the tab it builds must stay alive until it ends.
    bool isRunning() const { return mRunning; }
    const BuildTab* runningTab() const { return mRunningTab; }
    // True while what ended runs staged on a device is being removed (after the run's end, so
    // that no adb the device does not answer holds the run).
    bool cleaningUp() const { return !mCleanups.empty(); }
    // Ends the running compiler and everything it started (the whole process group), or the adb
    // the run waits on (a push to the device that does not answer); the run then ends saying so
    // in the console, and the tab keeps the outputs of its last run. Nothing happens without a
    // run.
    void stop();
    // Whether the last run was ended by stop().
    bool wasStopped() const { return mStopRequested; }

    // Begins one run of the current command. A command given while a run goes on is refused with
    // a status message: it would replace the temporary files under the running compiler.
    void runCommandLine();
    void buildRYXExecuteCommand(const VNOptions& options, QStringList& arguments);
    // False when the include files could not be pushed to the Android device. Pushes on the
    // calling thread: a run does it on a thread of its own (stageArguments).
    bool getArgumentsForBuild(QStringList& arguments, BuildTab* tab, const VNOptions& options);
    void getStringFromTempFile(QTemporaryFile* file, QString& text, CodeTypes type);
    void getBinaryDataFromFile(QTemporaryFile* file, std::vector<char>& data, CodeTypes type);
    static std::string NoCodeAvailableStr(int type);
    // The options of a build from the tab's text, the tab's own after the driver's -source-file=
    // of the tab's file (when it is saved): on this machine the compiler reads that file where it
    // is while it holds the text. For a device (whose compiler reads a copy of the source
    // elsewhere) the file's folder is instead the folder a quoted include is looked for in
    // first; the device run builds with them pointed at the device's copies of the headers. The
    // panels' servers build with them too.
    static std::string headerSearchOptions(const BuildTab& tab, const VNOptions& options);

    void createFiles();
    void deleteFiles();
    void initFiles();

    // Android staging (BuildStaging.cpp). Everything a device run writes there lies in a folder
    // of the run's own (DeviceStaging), removed when the run ends, however it ends.
    // The device names of a list of local paths (joined by ","): `deviceFolder` followed by each
    // path's file name.
    static void
    convertFileNamesToRemote(const QString& localPaths, QString& devicePaths,
                             const QString& deviceFolder = QStringLiteral("/data/tmp/"));
    // Pushes each file of the list into the run's folder on the device; every file is pushed, also
    // after a failed push; `failure` (when given and still empty) gets the cause of the first
    // failure.
    void pushFilesToAndroidDevice(const std::string& serial, const QString& localPaths,
                                  QString* failure = nullptr);
    // Pulls the device's copies of the listed local files into `localDirectory`.
    void pullFilesFromAndroidDevice(const std::string& serial, const QString& localPaths,
                                    const QString& localDirectory);
    static void convertPulledFileToTemp(QTemporaryFile* file);
    // Where the pull puts the copy of a temporary file's output.
    static QString pulledCopyPath(const QTemporaryFile* file);
    // The compiler's arguments as adb hands them to the device's shell: the words after "-s",
    // the serial and "shell" quoted, so that each reaches the compiler as it is.
    static QStringList forDeviceShell(const QStringList& arguments);

    // 0 before the first run, 1 build, 2 compile, 3 link.
    int mBuildCommand = 0;
    QString mLinkFiles;
    QString mCompilerProgram;

    // The folder of the source copy: the compiler searches the source's folder for headers, so
    // it is one of this run alone, never the shared temporary folder.
    std::unique_ptr<QTemporaryDir> mSourceDir;
    // Exchanged with the compiler, in creation order.
    std::unique_ptr<QTemporaryFile> mSourceFile;
    std::unique_ptr<QTemporaryFile> mLogFile;
    std::unique_ptr<QTemporaryFile> mAsmFile;
    std::unique_ptr<QTemporaryFile> mLlvmFile;
    std::unique_ptr<QTemporaryFile> mIrFile;
    std::unique_ptr<QTemporaryFile> mSpir32File;
    std::unique_ptr<QTemporaryFile> mSpir64File;
    std::unique_ptr<QTemporaryFile> mSpir32TextFile;
    std::unique_ptr<QTemporaryFile> mSpir64TextFile;

    // How long one adb step of a run (a push, a pull, a listing, a removal) may take before it is
    // given up as hanging.
    static constexpr int kAdbStepLimitMs = 60000;

private:
    // What a run takes from its tab on the window's thread before its steps go elsewhere.
    struct RunInputs {
        QString source;
        QString fileName;
        // The options of a build on this machine (headerSearchOptions).
        std::string hostOptions;
    };
    static RunInputs InputsOf(const BuildTab& tab, const VNOptions& options);
    // getArgumentsForBuild without a word to the user: the cause of a failure, as its box says
    // it, in mStageFailure. Touches nothing of the window (it runs off the window's thread).
    bool stageArguments(QStringList& arguments, const RunInputs& inputs, const VNOptions& options);
    // Runs `work` (adb steps, reading outputs) on a thread of its own under the run's adb limits
    // (stopped by stop(), each command at most kAdbStepLimitMs), then `then` on the window's
    // thread.
    void offWindowThread(std::function<void()> work, std::function<void()> then);
    // Runs a step of the run on the window's thread; a step that throws ends the run first.
    void step(const std::function<void()>& work);
    // The run after its arguments are made: the compiler, then what it made.
    void startCompiler();
    void compilerEnded(int exitCode, int signal);
    void outputsFetched(int exitCode);
    // Ends the run: what it staged on the device goes (off the window's thread), the cursor and
    // the status go back, the window is told.
    void endRun();
    // Starts `program` with `arguments` as the run's process (collecting what it prints in
    // mPrinted when `collect`), in a process group of its own that stop() ends. `then` gets its
    // exit code, -2 when it could not start, -1 when it crashed (with the signal), kStopped when
    // stop() ended it (or came before it started).
    void startProcess(const QString& program, const QStringList& arguments, bool collect,
                      std::function<void(int, int)> then);
    void processEnded();

    // The steps of runCommandLine. Each that can end the run returns false when it must end,
    // having told the user why where there is something to tell.
    // Writes the source the compiler reads into fresh exchange files; refuses an empty source.
    bool writeSourceFile(const QString& code);
    // The compiler program and its arguments; refuses a missing compiler.
    bool prepareCompilerCommand(const VNOptions& options, QStringList& arguments);
    // The cause of a failed compiler run in mRunFailure (for a device, adb's state of it: on the
    // run's adb thread).
    void describeCompilerFailure(int exitCode, int signal);
    // Tells the user of a compiler that did not start or crashed.
    bool compilerRan(int exitCode, bool remote);
    // What a run that ended shows: its log, then after a success a build's refresh of the
    // analysis panel and the SPIR outputs, and the code outputs and binaries.
    void showRun();
    // Pulls the outputs of a successful run from the device into the temporary files; the
    // pulled copies go.
    void fetchRemoteOutputs(const std::string& serial);
    // Makes the run's folder on the device and pushes the run's source or link files there; false,
    // the cause of the first push that failed in mStageFailure, when the run must end. What did
    // arrive goes with the folder when the run ends.
    bool stageOnDevice(const std::string& serial, const QString& localPaths);
    // Why a device step failed: the device's state when adb does not list it online, then the
    // step with its exit code and what it printed.
    QString deviceFailure(const std::string& serial, const std::string& step, int exitCode,
                          const std::string& printed) const;
    // adb's line on the device followed by a line end when adb ran (`exitCode` not negative)
    // and does not list the device online; empty otherwise.
    QString deviceStateLine(const std::string& serial, int exitCode) const;
    // `text` followed by the cause of the run's device failure, when there is one.
    QString withCause(const QString& text) const;
    // The parts of getArgumentsForBuild. The source file to build or the binaries to link, on
    // the device staged first (with the source's headers); false, the cause in mStageFailure,
    // when a push failed.
    bool addInputArgument(QStringList& arguments, const RunInputs& inputs,
                          const VNOptions& options);
    // The device to build for, and for the processor its instruction set and operating system
    // unless the current ones are asked for.
    static QStringList DeviceArguments(const VNOptions& options);
    // The run's build options (empty: none): on the device those of the run on this machine,
    // pointed at the device's copies of the headers.
    std::string buildOptionsForRun(const RunInputs& inputs, const VNOptions& options) const;
    // Shows the run's log (`log`, as read) in the console and the tab; true when it tells of
    // success.
    bool showLog(BuildTab& tab, QString log);
    // Reads the run's code outputs and binaries (off the window's thread) into the views and the
    // tab, and ends the run.
    void showOutputs(BuildTab& tab, bool link);
    // adb with "-s", the serial and `arguments`; its exit code, what it printed in `printed`.
    int runAdb(const std::string& serial, const QStringList& arguments,
               std::string* printed = nullptr);
    // The run's log with the device's paths named as the user knows them: the source by the
    // tab's file name, the headers by their paths here.
    QString userPathsInDeviceLog(const QString& log, const BuildTab& tab) const;
    // The SPIR outputs after a successful build or compile, then the outputs shown.
    void runSpirGeneration();
    // Sends `signal` to the running program's process group.
    void signalRunning(int signal);
    // Shows that the run was stopped, after the log it left (when there is one); `what` says
    // what was ended and when (empty: the compiler, before it finished).
    void showStopped(BuildTab& tab, const QString& log, const QString& what = QString());
    // Tells the user that `command` was not started because a run is going on.
    void refuseWhileRunning(const QString& command);
    void restoreCursor();

    static constexpr int kStopped = -3;
    // A compiler asked to end that is still there after this long is killed.
    static constexpr int kStopGraceMs = 2000;

    // The device name of a run's file at `localPath`, in the run's folder there; the source lies
    // in a folder of its own within it, as its copy here does.
    QString deviceName(const QString& localPath) const;
    QString deviceSourceName() const;

    BuildWindow& mWindow;
    // The receiver of the run's steps on the window's thread; gone with the driver.
    std::unique_ptr<QObject> mEvents;
    // Set while a run goes on.
    bool mRunning = false;
    BuildTab* mRunningTab = nullptr;
    // Counts the runs, so that a late timer of an earlier one does nothing.
    unsigned mRunNumber = 0;
    // The run's wait cursor, taken off before a message box.
    std::unique_ptr<WaitCursor> mRunCursor;
    // The run's options and compiler arguments, taken when it began.
    VNOptions mRunOptions;
    QStringList mRunArguments;
    QString mRunAdb;
    // The program the run waits for, while it runs, and what it printed.
    std::unique_ptr<QProcess> mProcess;
    QByteArray mPrinted;
    std::function<void(int, int)> mProcessEnded;
    // The run's thread of adb steps or output reading, while one runs.
    QThread* mAdbThread = nullptr;
    // The threads removing what ended runs staged on a device, waited for at the driver's end.
    std::vector<QThread*> mCleanups;
    // Why staging on the device failed, as the box says it.
    QString mStageFailure;
    // Set by stop() until the next run begins; the flag the run's adb commands watch.
    bool mStopRequested = false;
    std::atomic<bool> mStopAdb{false};
    // The log the run has shown, for what a stop adds to it.
    QString mShownLog;
    // The device run's folder there, from its first push until the run ends.
    std::unique_ptr<DeviceStaging> mStaging;
    // The options the device's compiler builds with: the run's, pointed at the staged headers.
    std::string mDeviceOptions;
    // Why the run's compiler failed (on the device, or here with an exit code of its own);
    // empty when it did not.
    QString mRunFailure;
};

} // namespace Zavik::OpenCL::Tools
