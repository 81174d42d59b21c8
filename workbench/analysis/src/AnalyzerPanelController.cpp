// The analysis panel's exchanges with its server: the kernel list and the chosen kernel, and the
// run: the checks before it, the calls that set the server up, the arguments, and the unwaited
// start whose replies end in the results.
#include "analysis/AnalyzerPanelController.h"

#include "analysis/AnalysisResultsView.h"
#include "analysis/AnalyzerPanelView.h"
#include "arguments/ArgumentUpload.h"
#include "arguments/KernelArgumentTable.h"
#include "support/UserText.h"

#include "arguments/KernelAnalyzerCache.h"
#include "common/AdbCommand.h"
#include "common/KitError.h"
#include "protocol/Frames.h"
#include "serverclient/BuildReply.h"
#include "support/WaitCursor.h"

#include <QApplication>
#include <QComboBox>
#include <QErrorMessage>
#include <QIcon>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include <exception>

namespace Zavik::OpenCL::Tools {

namespace {

const QString kPleaseSelect = QStringLiteral("--Please Select--");
const QString kAutoLocal = QStringLiteral("AutoLocalGroupSizeTest");

// The bytes of `result` up to its first NUL.
QString replyText(const std::vector<char>& result) {
    const auto end = std::find(result.begin(), result.end(), '\0');
    return UserText(std::string(result.begin(), end));
}

void restoreCursor() {
    if (QApplication::overrideCursor() != nullptr) {
        QApplication::restoreOverrideCursor();
    }
}

} // namespace

AnalyzerPanelController::AnalyzerPanelController(QWidget* panel, AnalyzerPanelView& view,
                                                 AnalyzerConnection& connection,
                                                 KernelAnalyzerCache& cache,
                                                 KernelArgumentTable& argumentTable,
                                                 AnalysisResultsView& results)
    : mPanel(panel), mView(view), mConnection(connection), mCache(cache),
      mArgumentTable(argumentTable), mResults(results),
      mArguments(std::make_unique<ArgumentUpload>(panel, connection)) {
    // Closing the progress window (its close button, Escape) stops the run.
    QProgressDialog* progress = mView.progressDialog();
    connect(progress, &QProgressDialog::canceled, this, &AnalyzerPanelController::stopRun);
    connect(progress, &QDialog::rejected, this, &AnalyzerPanelController::stopRun);
    // A press that met an exchange is taken up once that is over (queued: a call of several
    // exchanges has started its next one by then, and the press waits on).
    connect(
        &mConnection, &AnalyzerConnection::exchangeOver, this,
        [this] {
            if (mAnalyzePending) {
                runAnalysis();
            }
        },
        Qt::QueuedConnection);
}

AnalyzerPanelController::~AnalyzerPanelController() = default;

void AnalyzerPanelController::setRunState(RunState state) {
    if (mRunState != RunState::Closing) {
        mRunState = state;
    }
}

void AnalyzerPanelController::close() {
    setRunState(RunState::Closing);
    // A server still starting goes with the panel; nothing of its start comes back.
    mConnection.cancelStart();
    // The server of a run is asked to end before the run's connection goes, as a stop asks it:
    // its client leaving first would end it on a lost client instead.
    if (mAnalysisMessenger != nullptr && mAnalysisMessenger->isRunning()) {
        mConnection.sendAbortMessage();
    }
    delete mAnalysisMessenger.data();
    // An unbinding under way ends here; nothing of it comes back.
    mUnbinding.reset();
    mRunPingHold.reset();
}

void AnalyzerPanelController::setBuildInputs(E_DeviceOptions device, const QString& buildOptions,
                                             const QString& source, const QString& serial,
                                             unsigned minPort, unsigned maxPort) {
    mConnection.setDevice(!serial.isEmpty(), serial);
    if (device != mDeviceType) {
        mDeviceType = device;
        mDeviceChanged = true;
    }
    // Profiling is never enabled on the kit's devices: the points go with every new input.
    mProfilingPoints.clear();
    emit ILProfilingPointsChanged();
    if (buildOptions != mBuildOptions) {
        mBuildOptions = buildOptions;
        mOptionsChanged = true;
    }
    mConnection.setPortRange(minPort, maxPort);
    if (!source.isEmpty() && source != mSourceCode) {
        mSourceCode = source;
        mSourceChanged = true;
    }
}

unsigned long AnalyzerPanelController::deviceTypeValue() const {
    switch (mDeviceType) {
    case DEVICE_GRAPHICS:
        return 4;
    case DEVICE_COPROCESSOR:
        return 8;
    default:
        return 2;
    }
}

// --- Kernels ---

void AnalyzerPanelController::refreshKernelAnalyzer() {
    refreshThen(nullptr);
}

void AnalyzerPanelController::refreshThen(const std::function<void()>& then) {
    // A command that reaches the panel while one of its exchanges runs (input is held back
    // then, but assistive tools act directly) waits for nothing: it is dropped.
    // A run whose results are in, or that is being stopped, ends without the user: a refresh
    // asked meanwhile comes once it has ended.
    if (mRunState == RunState::Finishing || mRunState == RunState::Stopping) {
        mRefreshPending = true;
        return;
    }
    const auto over = [this, then] {
        if (then && !isClosing()) {
            then();
        }
    };
    // A refresh that waits for its server builds the kernel list once the server is up.
    if (isRunning() || mConnection.exchangeUnderWay() || mConnection.serverStarting()) {
        over();
        return;
    }
    if (mConnection.remoteDevice() && !mConnection.checkRemoteDeviceIsOnline()) {
        // The state adb gives the device tells the user what to do about it.
        const std::string cause = DescribeUnusableDevice(UserBytes(mConnection.adbPath()),
                                                         UserBytes(mConnection.deviceSerial()));
        QMessageBox::critical(mPanel, QStringLiteral("Error!"), UserText(cause), QMessageBox::Ok);
        over();
        return;
    }
    mKernelSelected = false;
    // On a device the headers go there before a server is started for the build, which cannot
    // succeed without them; they leave the device once the build is over, however it ended.
    std::string options;
    if (!buildOptionsForServer(options)) {
        over();
        return;
    }
    if (!mConnection.serverActive()) {
        // The panel waits for its server, the window does not: the refresh goes on from the
        // server's first answer, and ends with the start's box when none came.
        const QPointer<AnalyzerPanelController> panel(this);
        mConnection.createKernelAnalyzer([panel, over, options] {
            if (panel == nullptr || panel->isClosing()) {
                return;
            }
            if (panel->mConnection.serverActive()) {
                panel->buildKernelList(options);
            }
            panel->removeIncludesFromDevice();
            over();
        });
        return;
    }
    buildKernelList(options);
    removeIncludesFromDevice();
    over();
}

void AnalyzerPanelController::buildKernelList(const std::string& options) {
    WaitCursor cursor;
    try {
        emit ServerCreated();
        mView.clearForm();
        mView.kernelComboBox()->clear();
        mKernelSelected = false;
        // No ping inside the refresh; from its successful end on the server is pinged.
        mConnection.withoutPing([this, &options] {
            buildOnServer(options);
            mView.analyzeButton()->setEnabled(true);
        });
        mOptionsChanged = false;
        mDeviceChanged = false;
        mSourceChanged = false;
    } catch (const KitError& failure) {
        cursor.restore();
        showCallFailure(failure.text());
    }
}

QString AnalyzerPanelController::sourceForServer() const {
    QString source = mSourceCode;
    if (source.contains(QStringLiteral("struct"))) {
        if (source.contains(QStringLiteral("#pragma pack"))) {
            restoreCursor();
            mView.errorMessage()->showMessage(
                QStringLiteral("Please note - Currently #pragma pack(x) where x != 1 is not "
                               "supported. \nAnalyses with structs might not work properly"));
        }
        // The line directive numbers the user's lines from 1 again, so that the build's
        // diagnostics name the lines the editor shows.
        source.prepend(QStringLiteral("#pragma pack(1)\n#line 1\n"));
    }
    return source;
}

bool AnalyzerPanelController::buildOptionsForServer(std::string& options) {
    options = UserBytes(mBuildOptions);
    try {
        mConnection.pushHeaders(UserBytes(mSourceCode), options);
    } catch (const KitError& failure) {
        restoreCursor();
        QMessageBox::critical(mPanel, QStringLiteral("Error!"), UserText(failure.text()),
                              QMessageBox::Ok);
        return false;
    }
    options = mConnection.serverBuildOptions(options);
    return true;
}

void AnalyzerPanelController::removeIncludesFromDevice() {
    mConnection.removeHeaders();
}

void AnalyzerPanelController::updateKernelAnalyzer() {
    std::string options;
    if (!buildOptionsForServer(options)) {
        return;
    }
    const auto headers = qScopeGuard([this] { removeIncludesFromDevice(); });
    buildOnServer(options);
}

void AnalyzerPanelController::buildOnServer(const std::string& options) {
    const QString source = sourceForServer();
    const unsigned long device = deviceTypeValue();
    std::unique_ptr<Messenger> messenger(mConnection.makeMessenger());
    mConnection.call(*messenger, FUNC_updateKernelAnalyzer,
                     {TextPayload(UserBytes(source)), U64Payload(device), TextPayload(options)});
    const QString reply = replyText(mConnection.result());
    const QString failure = mConnection.hostPathsIn(
        BuildReplyFailure(!mConnection.result().empty(), reply, mSourceName));
    if (!failure.isEmpty()) {
        throw KitError(UserBytes(failure));
    }
    if (!mCache.Update(reply)) {
        throw KitError("Failed to update cache with data from server");
    }
    mConnection.call(*messenger, FUNC_GetAllProgramKernels, {});
    fillKernelChooser(replyText(mConnection.result()).split(QLatin1Char(';')));
}

void AnalyzerPanelController::showCallFailure(const std::string& failure) {
    // A call its device's loss broke: that loss has been told, in the one box it gets.
    if (mConnection.deviceLossTold() && !mConnection.serverActive()) {
        return;
    }
    QMessageBox::critical(mPanel, QStringLiteral("Error!"), UserText(failure), QMessageBox::Ok);
}

void AnalyzerPanelController::fillKernelChooser(const QStringList& names) {
    QComboBox* chooser = mView.kernelComboBox();
    chooser->clear();
    chooser->addItem(kPleaseSelect);
    for (const QString& name : names) {
        chooser->addItem(QIcon(QStringLiteral(":images/kernel.png")), name);
    }
    if (names.size() == 1) {
        chooser->setCurrentIndex(1);
        setKernelToAnalyze();
    } else if (!mSelectedKernel.isEmpty()) {
        setSelectedKernel(mSelectedKernel);
    }
}

void AnalyzerPanelController::UnSetKernelArgument(Messenger* messenger, int index) {
    mConnection.call(*messenger, FUNC_UnSetKernelArgument,
                     {U32Payload(static_cast<uint32_t>(index))},
                     AnalyzerConnection::ResultCheck::Error);
}

void AnalyzerPanelController::setKernelToAnalyze() {
    // Inside a run or another exchange the server is busy; the table is rebuilt with the next
    // choice.
    if (isRunning() || isClosing() || mConnection.exchangeUnderWay()) {
        return;
    }
    // A box without a kernel leaves the server unpinged until the next call.
    mConnection.stopPing();
    const QString current = mView.kernelComboBox()->currentText();
    if (current.isEmpty()) {
        mSelectedKernel.clear();
        return;
    }
    if (current == kPleaseSelect) {
        mSelectedKernel.clear();
        mView.clearForm();
        mKernelSelected = false;
        return;
    }
    if (!mConnection.serverActive()) {
        // No server to choose it on: the table shows the kernel's arguments and bindings as the
        // cache keeps them, and the next server is given them (see runAnalysis).
        try {
            const std::vector<ArgumentBinding>& arguments = mCache.GetDetails(mView.kernelName());
            mSelectedKernel = current;
            mView.clearForm();
            mArgumentTable.addArgsToTable(arguments);
            mResults.showCachedResults();
        } catch (const KitError& failure) {
            showCallFailure(failure.text());
        }
        mKernelSelected = false;
        return;
    }
    std::unique_ptr<Messenger> messenger(mConnection.makeMessenger());
    try {
        mConnection.call(*messenger, FUNC_SetAnalyzedKernel, {TextPayload(UserBytes(current))},
                         AnalyzerConnection::ResultCheck::Refusal);
        mSelectedKernel = current;
        const std::vector<ArgumentBinding>& arguments = mCache.GetDetails(mView.kernelName());
        mView.clearForm();
        mArgumentTable.addArgsToTable(arguments);
        mResults.showCachedResults();
        mKernelSelected = true;
        if (mDeviceType == DEVICE_GRAPHICS && !mConnection.remoteDevice()) {
            GetProfilingPoints(UserBytes(mBuildOptions), true);
        }
    } catch (const KitError& failure) {
        mKernelSelected = false;
        showCallFailure(failure.text());
    }
}

void AnalyzerPanelController::setSelectedKernel(const QString& name) {
    QComboBox* chooser = mView.kernelComboBox();
    const int found = chooser->findText(name, Qt::MatchCaseSensitive);
    if (found < 0) {
        chooser->setCurrentIndex(0);
        return;
    }
    chooser->setCurrentIndex(found);
    setKernelToAnalyze();
}

void AnalyzerPanelController::showStoredKernels(const QString& name) {
    QComboBox* chooser = mView.kernelComboBox();
    chooser->clear();
    if (mCache.KernelCount() == 0) {
        return;
    }
    chooser->addItem(kPleaseSelect);
    for (unsigned int i = 0; i < mCache.KernelCount(); ++i) {
        chooser->addItem(QIcon(QStringLiteral(":images/kernel.png")),
                         UserText(mCache.getKernelName(i)));
    }
    setSelectedKernel(name);
}

void AnalyzerPanelController::GetProfilingPoints(const std::string&, bool) {
    if (!mKernelSelected) {
        QMessageBox::warning(
            mPanel, QStringLiteral("Warning!"),
            QStringLiteral("No kernel was set to profile\nPlease select a kernel first."),
            QMessageBox::Ok);
        return;
    }
    // Profiling is never enabled on the kit's devices: no profiler is asked for points.
    mProfilingPoints.clear();
    emit ILProfilingPointsChanged();
}

// --- The run ---

void AnalyzerPanelController::runAnalysis() {
    if (isRunning() || isClosing()) {
        return;
    }
    if (mConnection.exchangeUnderWay()) {
        // An exchange of the panel is under way (an assistive tool acts while the window waits):
        // the press is the user's and is never dropped; the run starts once the exchange is
        // over. A ping of the idle server is no such exchange: the run's first call cuts it.
        mAnalyzePending = true;
        return;
    }
    mAnalyzePending = false;
    mView.disableAnalyzeForRun();
    if (!mConnection.serverActive() && !mSelectedKernel.isEmpty()) {
        // The server the kernel list was made on has ended: a new one builds the program and
        // chooses the kernel again, its arguments bound as the table shows them (what the cells
        // show kept first, as the table is made anew).
        mArgumentTable.commitPendingValues();
        // The run goes on once the refresh is over, with the server that came up.
        refreshThen([this] {
            if (mConnection.serverActive()) {
                runAnalysis();
            } else {
                mView.analyzeButton()->setEnabled(true);
            }
        });
        return;
    }
    if (!checkBeforeRun()) {
        return;
    }
    setRunState(RunState::Starting);
    try {
        if (!runAnalysisSteps()) {
            endRun();
        }
    } catch (const KitError& failure) {
        endRun();
        showCallFailure(failure.text());
    } catch (const std::exception& failure) {
        endRun();
        QMessageBox::critical(mPanel, QStringLiteral("Error!"), UserText(failure.what()),
                              QMessageBox::Ok);
    }
}

bool AnalyzerPanelController::checkBeforeRun() {
    if (!mKernelSelected) {
        QMessageBox::warning(
            mPanel, QStringLiteral("Warning!"),
            QStringLiteral("No kernel was set to analyze.\nPlease select a kernel first."),
            QMessageBox::Ok);
        mView.analyzeButton()->setEnabled(true);
        return false;
    }
    if (!mSourceChanged && !mOptionsChanged && !mDeviceChanged) {
        return true;
    }
    const auto answer = QMessageBox::warning(
        mPanel, QStringLiteral("Warning!"),
        QStringLiteral("Source code, build options or device was changed.\nRebuild?"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Yes) {
        QComboBox* chooser = mView.kernelComboBox();
        const QString kernel = chooser->currentText();
        refreshKernelAnalyzer();
        for (int i = 0; i < chooser->count(); ++i) {
            if (chooser->itemText(i) == kernel) {
                chooser->setCurrentIndex(i);
                setKernelToAnalyze();
            }
        }
    }
    if (isClosing()) {
        return false;
    }
    if (!mKernelSelected || answer == QMessageBox::Cancel) {
        mView.analyzeButton()->setEnabled(true);
        return false;
    }
    return true;
}

bool AnalyzerPanelController::runAnalysisSteps() {
    emit NeedToSaveSession();
    const unsigned long device = deviceTypeValue();
    // No ping from here until the run's results are in.
    mRunPingHold.emplace(mConnection);
    // The upload reads the kernel cache alone: what the cells show goes there first.
    mArgumentTable.commitPendingValues();

    dropAnalysisMessenger();
    mAnalysisMessenger = mConnection.makeMessenger();
    Messenger* messenger = mAnalysisMessenger.data();
    connect(messenger, &Messenger::sendProgressToGUI, this,
            &AnalyzerPanelController::updateProgressDialog);
    sendRunSettings(messenger, device);

    for (int row = 0; row < mView.argumentsTable()->rowCount(); ++row) {
        if (!mArguments->sendArgument(*messenger, row, mArgumentTable.binding(row))) {
            return false;
        }
        if (isClosing()) {
            return false;
        }
    }

    mRunLogStart = mConnection.serverErrorLogSize();
    mView.showRunProgress();
    // A stop asked while the start's own exchange is waited for comes once it is over.
    const auto started = qScopeGuard([this] {
        if (mRunState == RunState::Starting) {
            setRunState(RunState::Running);
        }
        if (mStopPending) {
            mStopPending = false;
            QTimer::singleShot(0, this, &AnalyzerPanelController::stopRun);
        }
    });
    mConnection.startCall(*messenger, FUNC_AnalyzeGroupSizes, U64Payload(device),
                          [this, messenger] {
                              connect(messenger, &Messenger::sendResultToGUI, this,
                                      &AnalyzerPanelController::handleAnalysisResults);
                              // From here on the thread's end is the run's end (an error text ends
                              // it without results).
                              connect(messenger, &QThread::finished, this,
                                      &AnalyzerPanelController::analysisMessengerFinished);
                          });
    return true;
}

void AnalyzerPanelController::sendRunSettings(Messenger* messenger, unsigned long device) {
    using Check = AnalyzerConnection::ResultCheck;
    mConnection.call(*messenger, FUNC_ActivateComponent, {I32Payload(COMPONENT_ANALYZER)},
                     Check::Error);
    mConnection.call(*messenger, FUNC_SetAnalysisDevice, {U64Payload(device)}, Check::Error);
    const unsigned int iterations = mView.iterationsEdit()->text().toUInt(nullptr, 10);
    mConnection.call(*messenger, FUNC_SetIterations, {U32Payload(iterations)}, Check::Error);

    mView.ValidateAllWorkGroupSizes();
    for (int d = 0; d < 3; ++d) {
        QLineEdit* local = mView.localSizeEdit(d);
        const QString localText =
            local->isEnabled() ? local->text().simplified().remove(QLatin1Char(' ')) : kAutoLocal;
        setGroupSizes(static_cast<EKernelAnalyzerDimensions>(d),
                      UserBytes(mView.globalSizeEdit(d)->text()), UserBytes(localText));
    }
}

void AnalyzerPanelController::setGroupSizes(EKernelAnalyzerDimensions dimension,
                                            const std::string& global, const std::string& local) {
    mConnection.call(
        *mAnalysisMessenger.data(), FUNC_SetGroupSizes,
        {I32Payload(static_cast<int32_t>(dimension)), TextPayload(global), TextPayload(local)},
        AnalyzerConnection::ResultCheck::Error);
}

void AnalyzerPanelController::updateProgressDialog(unsigned int max, unsigned int value) {
    QProgressDialog* progress = mView.progressDialog();
    if (mRunState == RunState::Running && max > value && progress->isVisible()) {
        // The results that follow are handled once this update has returned.
        mView.showRunProgressValue(static_cast<int>(max), static_cast<int>(value + 1));
    }
}

void AnalyzerPanelController::handleAnalysisResults() {
    Messenger* run = mAnalysisMessenger.data();
    if (run == nullptr || isClosing() || mRunResults) {
        return;
    }
    // The results are in: the progress window has nothing more to stop.
    setRunState(RunState::Finishing);
    mView.progressDialog()->cancel();
    // The thread has written the block before it said so; it only reads the done record now. The
    // rest of the run waits for its end (the exchanges after it share its buffers), which comes
    // after this as an event (analysisMessengerFinished): the window never waits for it.
    mRunResults = mConnection.result();
    // A server that sends no done record after its results does not hold the run.
    QTimer::singleShot(mConnection.ackWait().ms(), run, &Messenger::cancel);
}

void AnalyzerPanelController::showRunResults() {
    if (!mRunResults || isClosing()) {
        return;
    }
    const std::vector<char> block = std::move(*mRunResults);
    mRunResults.reset();
    try {
        mResults.showResultsBlock(block);
    } catch (const KitError& failure) {
        endRun();
        QMessageBox::critical(mPanel, QStringLiteral("Error!"), UserText(failure.text()),
                              QMessageBox::Ok);
        return;
    }
    mView.mainTabs()->setCurrentIndex(1);
    unsetArgumentAfterRun(0);
}

void AnalyzerPanelController::unsetArgumentAfterRun(int row) {
    if (isClosing()) {
        return;
    }
    if (row >= mView.argumentsTable()->rowCount()) {
        endRun();
        mConnection.startPing();
        return;
    }
    if (!mUnbinding) {
        mUnbinding.reset(mConnection.makeMessenger());
    }
    mConnection.callLater(
        *mUnbinding, FUNC_UnSetKernelArgument, {U32Payload(static_cast<uint32_t>(row))},
        AnalyzerConnection::ResultCheck::Error, [this, row](const std::string& failure) {
            if (!failure.empty()) {
                endRun();
                showCallFailure(failure);
                return;
            }
            unsetArgumentAfterRun(row + 1);
        });
}

void AnalyzerPanelController::stopRun() {
    Messenger* run = mAnalysisMessenger.data();
    if (run == nullptr) {
        return;
    }
    switch (mRunState) {
    case RunState::Starting:
        mStopPending = true;
        return;
    case RunState::Running:
        break;
    default:
        // Nothing runs; or the results are in, or the run is being stopped or the panel going:
        // the run is ending by itself.
        return;
    }
    // A run whose exchange has ended is ending by itself (its error is on the way): there is
    // nothing left to stop.
    if (run->isFinished()) {
        return;
    }
    setRunState(RunState::Stopping);
    // Nothing the run's connection says from here on is the run's to report.
    run->disconnect(this);
    run->disconnect(&mConnection);
    mStopCursor.emplace();
    const QPointer<AnalyzerPanelController> panel(this);
    mConnection.stopRunningServer(run, mRunLogStart, [panel](const QString& unstopped) {
        if (panel != nullptr) {
            panel->runStopped(unstopped);
        }
    });
}

void AnalyzerPanelController::runStopped(const QString& unstopped) {
    mStopCursor.reset();
    endRun();
    // What ran is told once, and never holds up a panel or a program on its way out.
    if (!unstopped.isEmpty() && !isClosing() && !QCoreApplication::closingDown()) {
        mConnection.showErrorLog(unstopped);
    } else if (!unstopped.isEmpty()) {
        qWarning("%s", qPrintable(unstopped));
    }
}

void AnalyzerPanelController::endRun() {
    // A run that failed leaves the ping stopped, as a failed call does.
    mRunPingHold.reset();
    // The unbinding's thread has ended (its end may be what ends the run): it goes once the end
    // has been delivered.
    if (mUnbinding) {
        mUnbinding.release()->deleteLater();
    }
    mRunResults.reset();
    mView.progressDialog()->cancel();
    mView.analyzeButton()->setEnabled(true);
    setRunState(RunState::Idle);
    dropAnalysisMessenger();
    if (mRefreshPending && !isClosing()) {
        mRefreshPending = false;
        QTimer::singleShot(0, this, &AnalyzerPanelController::refreshKernelAnalyzer);
    }
}

void AnalyzerPanelController::dropAnalysisMessenger() {
    Messenger* messenger = mAnalysisMessenger.data();
    // A thread that still reads the replies of an unwaited start ends on its own; its end
    // comes back here.
    if (messenger == nullptr || messenger->isRunning()) {
        return;
    }
    mAnalysisMessenger = nullptr;
    delete messenger;
}

void AnalyzerPanelController::analysisMessengerFinished() {
    if (mAnalysisMessenger == nullptr || isClosing()) {
        return;
    }
    if (mRunResults) {
        showRunResults();
        return;
    }
    // The results were not handled (an error text or a lost connection ended the exchange,
    // and the connection has shown it): back to idle.
    endRun();
}

} // namespace Zavik::OpenCL::Tools
